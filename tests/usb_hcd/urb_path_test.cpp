// The URB path between the core and a controller driver: linking rules,
// unlinking, give-back, flushing, a dead controller, and the endpoint
// toggles and frame number.
#include "hcd_fixture.h"
#include <orvane/irqflags.h>

namespace {

// Follows URBs from submission to completion at two levels: the usb_submit_urb and usb_unlink_urb
// calls of a device driver, and the usb_hcd_* helpers of a controller driver. SetUp makes one
// device, sdev in the simulator and udev in the core, then clears done so that nothing from the
// setup is counted. A read from IN endpoint 1 with no data queued stays pending, which is how
// several tests keep a URB in flight. Two tests replace entries in sim->ops to make the driver
// fail or to see that it was called.
struct UrbPath : HcdFixture {
	void SetUp() override
	{
		HcdFixture::SetUp();
		make_device();
		done.clear();
	}
};

TEST_F(UrbPath, link_rules)
{
	struct urb *urb = bulk_urb(true, nullptr, 0);
	// The link helper is called directly here, without a submission, so the endpoint is filled in
	// by hand.
	urb->ep = &bulk_in;
	unsigned long flags;
	// Each case breaks one precondition and mends it again, so the next case meets only its own
	// fault.
	struct {
		const char *what;
		void (*spoil)(UrbPath *, struct urb *);
		void (*mend)(UrbPath *, struct urb *);
		int err;
	} cases[] = {
		{"rejected", [](UrbPath *, struct urb *u) { atomic_inc(&u->reject); },
		 [](UrbPath *, struct urb *u) { atomic_dec(&u->reject); }, -EPERM},
		{"endpoint disabled", [](UrbPath *t, struct urb *) { t->bulk_in.enabled = 0; },
		 [](UrbPath *t, struct urb *) { t->bulk_in.enabled = 1; }, -ENOENT},
		{"device may not submit", [](UrbPath *t, struct urb *) { t->udev->can_submit = 0; },
		 [](UrbPath *t, struct urb *) { t->udev->can_submit = 1; }, -EHOSTUNREACH},
		{"root hub stopped", [](UrbPath *t, struct urb *) { clear_bit(HCD_FLAG_RH_RUNNING, &t->hcd()->flags); },
		 [](UrbPath *t, struct urb *) { set_bit(HCD_FLAG_RH_RUNNING, &t->hcd()->flags); }, -ESHUTDOWN},
	};
	for (auto &c : cases) {
		c.spoil(this, urb);
		// The link and unlink helpers are called with interrupts off, as a controller driver calls
		// them.
		local_irq_save(flags);
		EXPECT_EQ(usb_hcd_link_urb_to_ep(hcd(), urb), c.err) << c.what;
		local_irq_restore(flags);
		// A refused URB must not stay on the endpoint's queue, where a later flush would find it.
		EXPECT_TRUE(list_empty(&bulk_in.urb_list)) << c.what;
		c.mend(this, urb);
	}

	// Linked, it can be unlinked once; a second unlink is refused.
	urb->unlinked = -1;
	local_irq_save(flags);
	ASSERT_EQ(usb_hcd_link_urb_to_ep(hcd(), urb), 0);
	EXPECT_EQ(urb->unlinked, 0);
	EXPECT_EQ(usb_hcd_check_unlink_urb(hcd(), urb, -ECONNRESET), 0);
	EXPECT_EQ(urb->unlinked, -ECONNRESET);
	// The first unlink status sticks, and -EBUSY tells the second caller that someone else got
	// there first.
	EXPECT_EQ(usb_hcd_check_unlink_urb(hcd(), urb, -ENOENT), -EBUSY);
	usb_hcd_unlink_urb_from_ep(hcd(), urb);
	// Off the queue the answer becomes -EIDRM: no longer in flight, as opposed to already being
	// unlinked.
	EXPECT_EQ(usb_hcd_check_unlink_urb(hcd(), urb, -ENOENT), -EIDRM);
	local_irq_restore(flags);
	usb_free_urb(urb);
}

TEST_F(UrbPath, first_unlink_without_interrupts_warns_once)
{
	struct usb_hcd *h = hcd();
	// Starts as if the controller had never interrupted. The first unlink warns and sets the flag,
	// which keeps the second one quiet.
	clear_bit(HCD_FLAG_SAW_IRQ, &h->flags);
	u8 buf[8];
	struct urb *a = bulk_urb(true, buf, sizeof(buf));
	struct urb *b = bulk_urb(true, buf, sizeof(buf));
	ASSERT_EQ(usb_submit_urb(a, GFP_KERNEL), 0);
	ASSERT_EQ(usb_submit_urb(b, GFP_KERNEL), 0);
	fake_printk_clear();
	EXPECT_EQ(usb_unlink_urb(a), -EINPROGRESS);
	EXPECT_EQ(usb_unlink_urb(b), -EINPROGRESS);
	std::string log = fake_printk_log;
	size_t first = log.find("Unlink after no-IRQ?  Controller is probably using the wrong IRQ.");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find("Unlink after no-IRQ?", first + 1), std::string::npos);
	EXPECT_TRUE(test_bit(HCD_FLAG_SAW_IRQ, &h->flags));
	EXPECT_EQ(done, (std::vector<int>{-ECONNRESET, -ECONNRESET}));
	// Given back: a further unlink finds nothing in flight.
	EXPECT_EQ(usb_unlink_urb(a), -EIDRM);
	usb_free_urb(a);
	usb_free_urb(b);
}

TEST_F(UrbPath, giveback_status_rules)
{
	u8 buf[16];
	// A short read with URB_SHORT_NOT_OK is an error; without, success.
	usb_sim_ep_queue_in(sdev, 0x81, {1, 2, 3});
	usb_sim_ep_queue_in(sdev, 0x81, {1, 2, 3});
	struct urb *urb = bulk_urb(true, buf, sizeof(buf));
	// Both reads get 3 bytes for the 16 asked. Only the flag differs, and it alone turns the first
	// into -EREMOTEIO.
	urb->transfer_flags = URB_SHORT_NOT_OK;
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	urb->transfer_flags = 0;
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(done, (std::vector<int>{-EREMOTEIO, 0}));
	EXPECT_EQ(urb->actual_length, 3u);
	// A zero use count and an empty hcpriv mean that the core and the driver are both finished
	// with the URB, so it can be submitted again.
	EXPECT_EQ(atomic_read(&urb->use_count), 0);
	EXPECT_EQ(urb->hcpriv, nullptr);

	// A pending URB unlinked: its unlink status wins over what the driver says.
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -EINVAL); // already in flight
	// Still 1: the refused second submission left no count behind.
	EXPECT_EQ(atomic_read(&urb->use_count), 1);
	EXPECT_EQ(usb_hcd_unlink_urb(urb, -ENOENT), -EINPROGRESS);
	EXPECT_EQ(done, (std::vector<int>{-ENOENT}));
	EXPECT_EQ(atomic_read(&urb->use_count), 0);
	// Three submissions were accepted, the two short reads and the one unlinked. The -EINVAL one
	// doesn't count.
	EXPECT_EQ(atomic_read(&udev->urbnum), 3);
	usb_free_urb(urb);
}

TEST_F(UrbPath, failed_submission_leaves_nothing_behind)
{
	u8 buf[8];
	// The failure comes from the driver, late in the submission, so the core has to take back what
	// it had already counted.
	sim->ops.urb_enqueue = [](struct usb_hcd *, struct urb *, gfp_t) { return -ENOMEM; };
	struct urb *urb = bulk_urb(false, buf, sizeof(buf));
	int before = atomic_read(&udev->urbnum);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(atomic_read(&urb->use_count), 0);
	EXPECT_EQ(atomic_read(&udev->urbnum), before);
	EXPECT_TRUE(list_empty(&urb->urb_list));
	EXPECT_EQ(urb->hcpriv, nullptr);
	// A failed submission is reported by its return value alone. Running the completion too would
	// make the caller clean up twice.
	EXPECT_TRUE(done.empty());
	usb_free_urb(urb);
}

TEST_F(UrbPath, flush_endpoint_ends_every_pending_urb)
{
	u8 buf[3][8];
	struct urb *urbs[3];
	for (int i = 0; i < 3; ++i) {
		urbs[i] = bulk_urb(true, buf[i], sizeof(buf[i]));
		ASSERT_EQ(usb_submit_urb(urbs[i], GFP_KERNEL), 0);
	}
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x81), 3u);
	usb_hcd_flush_endpoint(udev, &bulk_in);
	EXPECT_TRUE(list_empty(&bulk_in.urb_list));
	// Each of the three completes exactly once.
	EXPECT_EQ(done, (std::vector<int>{-ESHUTDOWN, -ESHUTDOWN, -ESHUTDOWN}));
	EXPECT_EQ(usb_sim_pending(sim), 0u);
	for (auto *u : urbs)
		usb_free_urb(u);
	usb_hcd_flush_endpoint(udev, nullptr); // no endpoint: nothing to do
}

TEST_F(UrbPath, dead_controller_refuses_submissions)
{
	u8 buf[8];
	struct urb *pending = bulk_urb(true, buf, sizeof(buf));
	ASSERT_EQ(usb_submit_urb(pending, GFP_KERNEL), 0);
	fake_printk_clear();
	usb_sim_die(sim);
	EXPECT_NE(strstr(fake_printk_log, "HC died; cleaning up"), nullptr) << fake_printk_log;
	// Dying has to stop new work at several levels: the dead flag, the running and polling flags
	// of the root hub, and the root hub's device state.
	EXPECT_TRUE(HCD_DEAD(hcd()));
	EXPECT_FALSE(HCD_RH_RUNNING(hcd()));
	EXPECT_FALSE(HCD_POLL_RH(hcd()));
	EXPECT_EQ(usb_sim_root_hub(sim)->state, USB_STATE_NOTATTACHED);
	EXPECT_EQ(done, (std::vector<int>{-ESHUTDOWN}));

	struct urb *urb = bulk_urb(false, buf, sizeof(buf));
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -ESHUTDOWN);
	EXPECT_EQ(usb_hcd_get_frame_number(udev), -ESHUTDOWN);
	// The interrupt handler no longer reaches the driver.
	EXPECT_EQ(usb_hcd_irq(0, hcd()), IRQ_NONE);
	usb_free_urb(urb);
	usb_free_urb(pending);
}

TEST_F(UrbPath, endpoint_reset_clears_toggles)
{
	// One bit per endpoint number, with IN endpoints in toggle[0] and OUT endpoints in toggle[1].
	// Clearing bit 1 of 0xffff gives 0xfffd.
	udev->toggle[0] = udev->toggle[1] = 0xffff;
	usb_hcd_reset_endpoint(udev, &bulk_in);
	EXPECT_EQ(udev->toggle[0], 0xfffdu); // IN endpoint 1
	EXPECT_EQ(udev->toggle[1], 0xffffu);
	usb_hcd_reset_endpoint(udev, &udev->ep0); // control: both directions
	// Endpoint 0 is bit 0 in both words: 0xfffd becomes 0xfffc and 0xffff becomes 0xfffe.
	EXPECT_EQ(udev->toggle[0], 0xfffcu);
	EXPECT_EQ(udev->toggle[1], 0xfffeu);

	// A driver with its own reset gets the call instead.
	static struct usb_host_endpoint *seen;
	sim->ops.endpoint_reset = [](struct usb_hcd *, struct usb_host_endpoint *ep) { seen = ep; };
	usb_hcd_reset_endpoint(udev, &bulk_out);
	EXPECT_EQ(seen, &bulk_out);
	// Same value as before the call: when the driver has its own reset, the core leaves the
	// toggles alone.
	EXPECT_EQ(udev->toggle[1], 0xfffeu);
}

TEST_F(UrbPath, frame_number_comes_from_the_driver)
{
	int a = usb_hcd_get_frame_number(udev);
	int b = usb_hcd_get_frame_number(udev);
	EXPECT_GE(a, 0);
	// Exactly one apart for two calls in a row, so here the number moves with each call and not
	// with elapsed time.
	EXPECT_EQ(b, a + 1);
}

TEST_F(UrbPath, unplug_mid_transfer_fails_the_transfer)
{
	u8 buf[8];
	struct urb *urb = bulk_urb(true, buf, sizeof(buf));
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	usb_sim_unplug(sim, sdev);
	// The pending read ends with the unplug itself. No timeout or unlink is needed.
	EXPECT_EQ(done, (std::vector<int>{-EPROTO}));
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->change & USB_PORT_STAT_C_CONNECTION, USB_PORT_STAT_C_CONNECTION);
	// Nothing answers now: a control request fails, a bulk one waits.
	u8 d[18];
	EXPECT_EQ(usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
				  USB_DT_DEVICE << 8, 0, d, sizeof(d), 100),
		  -EPROTO);
	usb_free_urb(urb);
}

} // namespace
