// URBs end to end: a device enumerated over the scripted controller, its
// bulk endpoints driven through submit, unlink, kill, anchors and an
// unplug in the middle of a transfer.
#include "../usb_dev/sim_run.h"
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace {

std::vector<std::pair<struct urb *, int>> done;

void note(struct urb *urb) { done.push_back({urb, urb->status}); }

class SimUrbs : public ::testing::Test {
protected:
	sim_plugged p{USB_SPEED_HIGH, [](usb_sim_dev *d) { usb_sim_dev_std(d, 0x1234, 0x5678); }};
	struct usb_device *udev = nullptr;
	unsigned char buf[64] {};

	void SetUp() override
	{
		done.clear();
		udev = p.udev();
		ASSERT_NE(udev, nullptr);
		ASSERT_EQ(udev->state, USB_STATE_CONFIGURED);
	}
	struct urb *bulk_in()
	{
		struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
		usb_fill_bulk_urb(urb, udev, usb_rcvbulkpipe(udev, 1), buf, sizeof(buf), note, nullptr);
		return urb;
	}
};

TEST_F(SimUrbs, InCompletesWhenDataArrives)
{
	struct urb *urb = bulk_in();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(usb_sim_pending(p.sim, p.dev, 0x81), 1u);
	usb_sim_ep_queue_in(p.dev, 0x81, {1, 2, 3});
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, 0);
	EXPECT_EQ(urb->actual_length, 3u);
	EXPECT_EQ(buf[2], 3);

	// A short read with "short not OK" fails.
	urb->transfer_flags |= URB_SHORT_NOT_OK;
	usb_sim_ep_queue_in(p.dev, 0x81, {9});
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(done[1].second, -EREMOTEIO);
	usb_free_urb(urb);
}

TEST_F(SimUrbs, KillAndUnlinkPending)
{
	struct urb *urb = bulk_in();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	usb_kill_urb(urb);
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, -ENOENT);
	EXPECT_EQ(usb_sim_pending(p.sim, p.dev), 0u);

	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(usb_unlink_urb(urb), -EINPROGRESS);
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[1].second, -ECONNRESET);
	EXPECT_EQ(usb_unlink_urb(urb), -EIDRM);
	usb_free_urb(urb);
}

TEST_F(SimUrbs, AnchorKillAndPoison)
{
	struct usb_anchor anchor;
	init_usb_anchor(&anchor);
	struct urb *u[2] = {bulk_in(), bulk_in()};
	for (auto urb : u) {
		usb_anchor_urb(urb, &anchor);
		ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	}
	usb_kill_anchored_urbs(&anchor);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[0].first, u[1]);

	usb_anchor_urb(u[0], &anchor);
	ASSERT_EQ(usb_submit_urb(u[0], GFP_KERNEL), 0);
	usb_poison_anchored_urbs(&anchor);
	usb_anchor_urb(u[1], &anchor);
	EXPECT_EQ(usb_submit_urb(u[1], GFP_KERNEL), -EPERM);
	EXPECT_EQ(usb_submit_urb(u[0], GFP_KERNEL), -EPERM);
	EXPECT_EQ(usb_sim_pending(p.sim, p.dev), 0u);
	usb_unpoison_anchored_urbs(&anchor);
	usb_unpoison_urb(u[0]);
	usb_scuttle_anchored_urbs(&anchor);
	for (auto urb : u)
		usb_free_urb(urb);
}

// The transfer fails, the hub driver takes the device away, and the record
// stays valid for whoever still holds it: no new URB gets through.
TEST_F(SimUrbs, UnplugInTheMiddleOfATransfer)
{
	struct urb *urb = bulk_in();
	struct usb_device *held = usb_get_dev(udev);
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	usb_sim_unplug(p.sim, p.dev);
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, -EPROTO);
	usb_sim_run_khubd();
	EXPECT_EQ(usb_sim_root_hub(p.sim)->children[0], nullptr);
	EXPECT_EQ(held->state, USB_STATE_NOTATTACHED);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -ENODEV);
	usb_kill_urb(urb);
	usb_free_urb(urb);
	usb_put_dev(held);
}

} // namespace
