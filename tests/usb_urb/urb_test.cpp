// URBs over the controller framework and the tests' controller: the
// checks of a submission, unlinking, killing, poisoning and anchors.
#include "../usb_dev/usb_bench.h"
#include <cstring>
#include "fake_sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

namespace {

// A configured device with bulk 1 IN and 2 OUT, interrupt 3 IN and
// isochronous 4 IN (1024 bytes, 3 transactions at high speed).
struct urb_bench : usb_bench {
	// In the order of the tables below: eps[0] is bulk IN 1, the endpoint that the submission
	// cases disable or give a packet size of 0.
	struct usb_host_endpoint eps[4] {};
	// Filled by record() in the order of completion. The status is copied at that moment, because
	// a later submission of the same URB overwrites it.
	std::vector<std::pair<struct urb *, int>> completions;

	explicit urb_bench(enum usb_device_speed speed = USB_SPEED_HIGH) : usb_bench(speed)
	{
		const u8 addr[] = {0x81, 0x02, 0x83, 0x84};
		const u8 type[] = {USB_ENDPOINT_XFER_BULK, USB_ENDPOINT_XFER_BULK, USB_ENDPOINT_XFER_INT,
				   USB_ENDPOINT_XFER_ISOC};
		// 0x1400 is 1024 bytes plus 2 extra transactions, so a packet may carry 3 x 1024 = 3072
		// bytes at high speed.
		const u16 maxp[] = {512, 512, 64, 0x1400};
		for (int i = 0; i < 4; i++) {
			eps[i].desc.bLength = USB_DT_ENDPOINT_SIZE;
			eps[i].desc.bDescriptorType = USB_DT_ENDPOINT;
			eps[i].desc.bEndpointAddress = addr[i];
			eps[i].desc.bmAttributes = type[i];
			eps[i].desc.wMaxPacketSize = cpu_to_le16(maxp[i]);
			// The list has to be initialised before the endpoint is enabled and can take URBs.
			INIT_LIST_HEAD(&eps[i].urb_list);
			usb_enable_endpoint(udev, &eps[i], true);
		}
		usb_set_device_state(udev, USB_STATE_CONFIGURED);
		// The device answers every transfer in full, unless told to NAK.
		data_handler = [this](struct urb *urb) {
			// This result leaves the URB pending, so a test can unlink or kill it in flight.
			if (nak)
				return -EINPROGRESS;
			urb->actual_length = urb->transfer_buffer_length;
			return 0;
		};
		// Tests such as KillWaitsForTheCompletion block in a wait without calling run()
		// themselves, so they depend on the controller being run while the caller sleeps.
		run_on_schedule();
	}
	// Looked at for each transfer, so a test can change it while URBs are pending.
	bool nak = false;
};

// A completion callback receives only the URB, so it finds the bench through this pointer. It has
// to be set before a URB can complete.
urb_bench *ub;

void record(struct urb *urb) { ub->completions.push_back({urb, urb->status}); }

// The caller owns the one reference and has to free it. The length is fixed at 64, so a buffer
// passed in must hold that much.
struct urb *bulk_urb(urb_bench &b, bool in = true, void *buf = nullptr)
{
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	// Shared by the URBs that bring no buffer; the tests look at status and order, not at the
	// data.
	static unsigned char data[64];
	usb_fill_bulk_urb(urb, b.udev, in ? usb_rcvbulkpipe(b.udev, 1) : usb_sndbulkpipe(b.udev, 2),
			  buf ? buf : data, 64, record, nullptr);
	return urb;
}

// One row of the submission table. set_up alters an otherwise acceptable bulk IN URB or its bench,
// result is what usb_submit_urb() must return, and check, where given, inspects the URB
// afterwards.
struct submit_case {
	const char *name;
	std::function<void(urb_bench &, struct urb *)> set_up;
	int result;
	std::function<void(struct urb *)> check = nullptr;
	enum usb_device_speed speed = USB_SPEED_HIGH;
};

struct usb_ctrl_setup get_status_in = {USB_DIR_IN, USB_REQ_GET_STATUS, 0, 0, cpu_to_le16(2)};
// The direction bit says IN, but a length of 0 means there is no data stage, and the submission
// then treats the transfer as OUT.
struct usb_ctrl_setup set_config_out = {USB_DIR_IN, USB_REQ_SET_CONFIGURATION, cpu_to_le16(1), 0, 0};

void int_urb(urb_bench &b, struct urb *urb, int interval)
{
	urb->pipe = usb_rcvintpipe(b.udev, 3);
	urb->interval = interval;
}

// packets may be at most 2, the number Case allocates room for.
void iso_urb(urb_bench &b, struct urb *urb, int packets, u32 len)
{
	urb->pipe = usb_rcvisocpipe(b.udev, 4);
	urb->interval = 1;
	urb->number_of_packets = packets;
	// 99 and 5 are stale values for actual_length and status, which an accepted submission has to
	// replace with 0 and -EXDEV.
	for (int i = 0; i < packets; i++)
		urb->iso_frame_desc[i] = {0, len, 99, 5};
}

// Built on first use, so the table is ready whenever its size is asked for while the suite is
// being set up.
const std::vector<submit_case> &submit_cases()
{
	// The range is checked before an interval is rounded down to a power of two: at full speed 256
	// is refused, while 255 and 200 both become 128. Too large a value is capped where the speed
	// allows it, 9000 becoming 8192 at high speed. Wireless intervals are kept as given, so 7
	// stays 7.
	static const std::vector<submit_case> all = {
		{"accepted", [](urb_bench &, struct urb *) {}, 0,
		 [](struct urb *u) { EXPECT_EQ(u->transfer_flags & URB_DIR_MASK, URB_DIR_IN); }},
		{"no completion", [](urb_bench &, struct urb *u) { u->complete = nullptr; u->status = 77; }, -EINVAL,
		 [](struct urb *u) { EXPECT_EQ(u->status, 77); }},
		{"already queued", [](urb_bench &, struct urb *u) { u->hcpriv = u; }, -EINVAL},
		{"no device", [](urb_bench &, struct urb *u) { u->dev = nullptr; }, -ENODEV},
		{"device only powered", [](urb_bench &b, struct urb *) { b.udev->state = USB_STATE_POWERED; }, -ENODEV},
		{"no such endpoint", [](urb_bench &b, struct urb *u) { u->pipe = usb_rcvbulkpipe(b.udev, 5); }, -ENOENT},
		{"wrong direction", [](urb_bench &b, struct urb *u) { u->pipe = usb_sndbulkpipe(b.udev, 1); }, -ENOENT},
		{"bulk before configuration", [](urb_bench &b, struct urb *) { b.udev->state = USB_STATE_ADDRESS; },
		 -ENODEV},
		{"control before configuration",
		 [](urb_bench &b, struct urb *u) {
			 // The same state makes the bulk row above fail with -ENODEV; endpoint 0 already works
			 // before a configuration is chosen.
			 b.udev->state = USB_STATE_ADDRESS;
			 u->pipe = usb_rcvctrlpipe(b.udev, 0);
			 u->setup_packet = (unsigned char *)&get_status_in;
			 u->transfer_flags = URB_DMA_MAP_SG | URB_SETUP_MAP_LOCAL;
		 },
		 0,
		 [](struct urb *u) {
			 // Mapping flags set by the caller are dropped, and the direction, which set_up left
			 // out, is filled in from the setup packet.
			 EXPECT_EQ(u->transfer_flags & (URB_DMA_MAP_SG | URB_SETUP_MAP_LOCAL), 0u);
			 EXPECT_EQ(u->transfer_flags & URB_DIR_MASK, URB_DIR_IN);
		 }},
		{"control IN without data is OUT",
		 [](urb_bench &b, struct urb *u) {
			 u->pipe = usb_rcvctrlpipe(b.udev, 0);
			 u->setup_packet = (unsigned char *)&set_config_out;
			 // Kept in step with the setup packet's length of 0.
			 u->transfer_buffer_length = 0;
		 },
		 0, [](struct urb *u) { EXPECT_EQ(u->transfer_flags & URB_DIR_MASK, URB_DIR_OUT); }},
		{"control without setup", [](urb_bench &b, struct urb *u) { u->pipe = usb_sndctrlpipe(b.udev, 0); },
		 -ENOEXEC},
		{"maxpacket 0", [](urb_bench &b, struct urb *) { b.eps[0].desc.wMaxPacketSize = 0; }, -EMSGSIZE},
		{"buffer length past 2^31 - 1", [](urb_bench &, struct urb *u) { u->transfer_buffer_length = 0x80000000u; },
		 -EMSGSIZE},
		{"high-speed iso 3072 bytes", [](urb_bench &b, struct urb *u) { iso_urb(b, u, 2, 3072); }, 0,
		 [](struct urb *u) {
			 // Looks at the second packet, to show that the reset covers more than the first.
			 EXPECT_EQ(u->iso_frame_desc[1].status, -EXDEV);
			 EXPECT_EQ(u->iso_frame_desc[1].actual_length, 0u);
		 }},
		{"high-speed iso 3073 bytes", [](urb_bench &b, struct urb *u) { iso_urb(b, u, 2, 3073); }, -EMSGSIZE},
		{"iso without packets", [](urb_bench &b, struct urb *u) { iso_urb(b, u, 0, 0); }, -EINVAL},
		{"full-speed interrupt 256", [](urb_bench &b, struct urb *u) { int_urb(b, u, 256); }, -EINVAL, nullptr,
		 USB_SPEED_FULL},
		{"full-speed interrupt 255", [](urb_bench &b, struct urb *u) { int_urb(b, u, 255); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 128); }, USB_SPEED_FULL},
		{"full-speed interrupt 200", [](urb_bench &b, struct urb *u) { int_urb(b, u, 200); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 128); }, USB_SPEED_FULL},
		{"low-speed interrupt 10", [](urb_bench &b, struct urb *u) { int_urb(b, u, 10); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 8); }, USB_SPEED_LOW},
		{"full-speed iso 2000", [](urb_bench &b, struct urb *u) { iso_urb(b, u, 1, 8); u->interval = 2000; }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 1024); }, USB_SPEED_FULL},
		{"high-speed interrupt 10", [](urb_bench &b, struct urb *u) { int_urb(b, u, 10); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 8); }},
		{"high-speed interrupt 9000", [](urb_bench &b, struct urb *u) { int_urb(b, u, 9000); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 8192); }},
		{"SuperSpeed interrupt 40000", [](urb_bench &b, struct urb *u) { int_urb(b, u, 40000); }, -EINVAL, nullptr,
		 USB_SPEED_SUPER},
		{"SuperSpeed interrupt 32768", [](urb_bench &b, struct urb *u) { int_urb(b, u, 32768); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 32768); }, USB_SPEED_SUPER},
		{"wireless interrupt 5", [](urb_bench &b, struct urb *u) { int_urb(b, u, 5); }, -EINVAL, nullptr,
		 USB_SPEED_WIRELESS},
		{"wireless interrupt 7 kept", [](urb_bench &b, struct urb *u) { int_urb(b, u, 7); }, 0,
		 [](struct urb *u) { EXPECT_EQ(u->interval, 7); }, USB_SPEED_WIRELESS},
		{"interval 0", [](urb_bench &b, struct urb *u) { int_urb(b, u, 0); }, -EINVAL},
		{"speed unknown", [](urb_bench &b, struct urb *u) { int_urb(b, u, 1); b.udev->speed = USB_SPEED_UNKNOWN; },
		 -EINVAL},
		{"endpoint disabled", [](urb_bench &b, struct urb *) { b.eps[0].enabled = 0; }, -ENOENT},
	};
	return all;
}

// The parameter is an index into submit_cases() and also the test's name, so a row inserted in the
// middle renumbers those after it. The trace in Case gives the readable name on a failure.
class UrbSubmit : public ::testing::TestWithParam<size_t> {};

TEST_P(UrbSubmit, Case)
{
	const submit_case &c = submit_cases()[GetParam()];
	SCOPED_TRACE(c.name);
	// The speed has to be known here, since the endpoints are enabled while the bench is
	// constructed.
	urb_bench b(c.speed);
	ub = &b;
	struct urb *urb = usb_alloc_urb(2, GFP_KERNEL);
	static unsigned char data[64];
	usb_fill_bulk_urb(urb, b.udev, usb_rcvbulkpipe(b.udev, 1), data, 64, record, nullptr);
	// The flags start as an earlier mapped submission could have left them; such leftovers must
	// not get a URB refused.
	urb->transfer_flags = URB_DMA_MAP_SINGLE | URB_DIR_IN;
	c.set_up(b, urb);
	int rc = usb_submit_urb(urb, GFP_KERNEL);
	EXPECT_EQ(rc, c.result);
	// Runs before the controller does, so it sees the URB as the submission left it and not as the
	// completion did.
	if (c.check)
		c.check(urb);
	b.run();
	// Refused URBs never complete; accepted ones once.
	EXPECT_EQ(b.completions.size(), rc == 0 ? 1u : 0u);
	// The "already queued" row pointed hcpriv at the URB itself; the mark is cleared before the
	// URB is freed.
	urb->hcpriv = nullptr;
	usb_free_urb(urb);
	ub = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Checks, UrbSubmit, ::testing::Range<size_t>(0, submit_cases().size()),
			 [](const ::testing::TestParamInfo<size_t> &i) { return std::to_string(i.param); });

class Urbs : public ::testing::Test {
protected:
	urb_bench b;
	void SetUp() override { ub = &b; }
	// ub is cleared while b still exists, so it is not left pointing at a destroyed bench.
	void TearDown() override { ub = nullptr; }
};

TEST_F(Urbs, KillIdleReturnsAtOnce)
{
	struct urb *urb = bulk_urb(b);
	// The count of sleeps stays the same if the kill returns without waiting.
	int schedules = fake_schedules;
	usb_kill_urb(urb);
	usb_kill_urb(nullptr);
	EXPECT_EQ(fake_schedules, schedules);
	// reject is raised only while a kill is under way; a count left behind would refuse the next
	// submission.
	EXPECT_EQ(atomic_read(&urb->reject), 0);
	// Once submitted and completed it is idle again.
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	b.run();
	usb_kill_urb(urb);
	EXPECT_EQ(b.completions.size(), 1u);
	usb_free_urb(urb);
}

TEST_F(Urbs, KillWaitsForTheCompletion)
{
	b.nak = true;
	struct urb *urb = bulk_urb(b);
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	b.run();
	EXPECT_TRUE(b.completions.empty());
	EXPECT_EQ(urb->status, -EINPROGRESS);
	// Returns only after the callback has run, so the completion is there without another run(). A
	// kill reports -ENOENT, where an unlink reports -ECONNRESET.
	usb_kill_urb(urb);
	ASSERT_EQ(b.completions.size(), 1u);
	EXPECT_EQ(b.completions[0].second, -ENOENT);
	EXPECT_EQ(atomic_read(&urb->use_count), 0);
	EXPECT_EQ(atomic_read(&urb->reject), 0);
	// Idle and reusable.
	b.nak = false;
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	b.run();
	EXPECT_EQ(b.completions[1].second, 0);
	usb_free_urb(urb);
}

TEST_F(Urbs, UnlinkTwice)
{
	b.nak = true;
	struct urb *urb = bulk_urb(b);
	EXPECT_EQ(usb_unlink_urb(urb), -EIDRM); // never submitted
	EXPECT_EQ(usb_unlink_urb(nullptr), -EINVAL);
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	// An unlink only starts the cancellation. The first call reports it as begun, the second finds
	// it under way and gets -EBUSY, and the callback comes with the next run.
	EXPECT_EQ(usb_unlink_urb(urb), -EINPROGRESS);
	EXPECT_EQ(usb_unlink_urb(urb), -EBUSY);
	EXPECT_TRUE(b.completions.empty()); // completes later
	b.run();
	ASSERT_EQ(b.completions.size(), 1u);
	EXPECT_EQ(b.completions[0].second, -ECONNRESET);
	EXPECT_EQ(usb_unlink_urb(urb), -EIDRM); // not in use any more
	struct usb_device *dev = urb->dev;
	// The missing device is reported ahead of the idle state, which gave -EIDRM a moment ago.
	urb->dev = nullptr;
	EXPECT_EQ(usb_unlink_urb(urb), -ENODEV);
	urb->dev = dev;
	usb_free_urb(urb);
}

TEST_F(Urbs, PoisonRefusesUntilUnpoisoned)
{
	b.nak = true;
	struct urb *urb = bulk_urb(b);
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	// Works like a kill, waiting for the callback, but goes on refusing submissions afterwards.
	usb_poison_urb(urb);
	ASSERT_EQ(b.completions.size(), 1u);
	EXPECT_EQ(b.completions[0].second, -ENOENT);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -EPERM);
	usb_unpoison_urb(urb);
	b.nak = false;
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	b.run();
	usb_unpoison_urb(nullptr);
	usb_free_urb(urb);
}

// A poison before the first submission holds too, and one unpoison too
// many does not lock the URB out for good.
TEST_F(Urbs, PoisonCountsStayBalanced)
{
	struct urb *fresh = bulk_urb(b);
	usb_poison_urb(fresh);
	EXPECT_EQ(usb_submit_urb(fresh, GFP_KERNEL), -EPERM);
	usb_unpoison_urb(fresh);
	// The count went from 0 to 1 and back to 0; this extra call has to leave it at 0.
	usb_unpoison_urb(fresh);
	EXPECT_EQ(atomic_read(&fresh->reject), 0);
	EXPECT_EQ(usb_submit_urb(fresh, GFP_KERNEL), 0);
	b.run();
	usb_free_urb(fresh);
}

// A completion that resubmits while being killed is refused, so the kill
// ends.
TEST_F(Urbs, ResubmitDuringKillIsRefused)
{
	// Static because the callback is a plain function pointer, so the lambda can capture nothing.
	static int resubmit_result;
	b.nak = true;
	struct urb *urb = bulk_urb(b);
	urb->complete = [](struct urb *u) {
		record(u);
		// GFP_ATOMIC, since a completion callback may not sleep.
		resubmit_result = usb_submit_urb(u, GFP_ATOMIC);
	};
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	usb_kill_urb(urb);
	EXPECT_EQ(resubmit_result, -EPERM);
	// Had the resubmission been accepted, the URB would be in use again and the kill would have
	// had to go on waiting.
	EXPECT_EQ(atomic_read(&urb->use_count), 0);
	usb_free_urb(urb);
}

TEST_F(Urbs, FreeBufferGoesWithTheUrb)
{
	struct urb *urb = bulk_urb(b, true, kmalloc(64, GFP_KERNEL));
	urb->transfer_flags |= URB_FREE_BUFFER;
	// With two references, the first usb_free_urb() only drops one and URB and buffer live on; the
	// second frees both.
	usb_get_urb(urb);
	usb_free_urb(urb);
	usb_free_urb(urb); // the sanitizer's leak check sees the buffer go
	usb_free_urb(nullptr);
	EXPECT_EQ(usb_get_urb(nullptr), nullptr);
	// A negative packet count yields no URB.
	EXPECT_EQ(usb_alloc_urb(-1, GFP_KERNEL), nullptr);
}

// Adds three bulk IN URBs and an empty anchor. The fixture holds one reference to each URB until
// TearDown, so tests can still look at them after the queue and the anchor have let go.
struct Anchors : Urbs {
	struct usb_anchor anchor;
	struct urb *urbs[3] {};
	void SetUp() override
	{
		// The base goes first, as it sets ub, which the callbacks need.
		Urbs::SetUp();
		init_usb_anchor(&anchor);
		for (auto &u : urbs)
			u = bulk_urb(b);
	}
	void TearDown() override
	{
		// Freeing drops the fixture's reference and cancels nothing, so a test has to leave its
		// URBs idle.
		for (auto u : urbs)
			usb_free_urb(u);
		Urbs::TearDown();
	}
	void anchor_all(bool submit)
	{
		for (auto u : urbs) {
			// Anchored before the submission, because the completion takes the URB off its anchor;
			// anchoring afterwards could come too late.
			usb_anchor_urb(u, &anchor);
			if (submit)
				ASSERT_EQ(usb_submit_urb(u, GFP_KERNEL), 0);
		}
	}
	std::vector<struct urb *> completed() const
	{
		std::vector<struct urb *> v;
		for (auto &c : b.completions)
			v.push_back(c.first);
		return v;
	}
};

TEST_F(Anchors, CompletionUnanchors)
{
	anchor_all(true);
	EXPECT_FALSE(usb_anchor_empty(&anchor));
	EXPECT_EQ(atomic_read(&urbs[0]->kref.refcount), 3); // ours, the anchor's, the queue's
	b.run();
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_EQ(urbs[1]->anchor, nullptr);
	// The completion released the references of the queue and the anchor, leaving the fixture's.
	EXPECT_EQ(atomic_read(&urbs[0]->kref.refcount), 1);
}

TEST_F(Anchors, KillNewestFirst)
{
	b.nak = true;
	anchor_all(true);
	usb_kill_anchored_urbs(&anchor);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	// The kill starts at the anchor's newest URB and waits for each completion before taking the
	// next, hence the reverse order.
	EXPECT_EQ(completed(), (std::vector<struct urb *>{urbs[2], urbs[1], urbs[0]}));
	for (auto &c : b.completions)
		EXPECT_EQ(c.second, -ENOENT);
	// Killed, not poisoned: they may go again.
	b.nak = false;
	EXPECT_EQ(usb_submit_urb(urbs[0], GFP_KERNEL), 0);
	b.run();
}

TEST_F(Anchors, KillEndsWithIdleUrbsAnchored)
{
	b.nak = true;
	anchor_all(false);
	ASSERT_EQ(usb_submit_urb(urbs[1], GFP_KERNEL), 0);
	usb_kill_anchored_urbs(&anchor);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	// The two idle URBs have no completion that would unanchor them, so the kill has to take them
	// off itself and drop the anchor's references. Without that the anchor would not become empty.
	EXPECT_EQ(completed(), (std::vector<struct urb *>{urbs[1]}));
	EXPECT_EQ(atomic_read(&urbs[0]->kref.refcount), 1);
	EXPECT_EQ(atomic_read(&urbs[2]->kref.refcount), 1);
}

TEST_F(Anchors, UnlinkOldestFirst)
{
	b.nak = true;
	anchor_all(true);
	usb_unlink_anchored_urbs(&anchor);
	// The anchor is empty at once, although the URBs are still pending and complete only in the
	// run below, in the order they were anchored.
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_TRUE(b.completions.empty());
	b.run();
	EXPECT_EQ(completed(), (std::vector<struct urb *>{urbs[0], urbs[1], urbs[2]}));
	for (auto &c : b.completions)
		EXPECT_EQ(c.second, -ECONNRESET);
}

TEST_F(Anchors, PoisonedAnchorRefusesNewcomers)
{
	b.nak = true;
	usb_anchor_urb(urbs[0], &anchor);
	ASSERT_EQ(usb_submit_urb(urbs[0], GFP_KERNEL), 0);
	usb_poison_anchored_urbs(&anchor);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_EQ(b.completions.size(), 1u);
	EXPECT_EQ(usb_submit_urb(urbs[0], GFP_KERNEL), -EPERM);

	// Joining a poisoned anchor poisons the URB too, although this one was not there when the
	// poison was given.
	usb_anchor_urb(urbs[1], &anchor);
	EXPECT_EQ(usb_submit_urb(urbs[1], GFP_KERNEL), -EPERM);
	// Lifts the poison from the anchor and from the URBs on it now, here urbs[1], so urbs[2] can
	// join and be submitted normally.
	usb_unpoison_anchored_urbs(&anchor);
	EXPECT_EQ(usb_submit_urb(urbs[1], GFP_KERNEL), 0);
	usb_anchor_urb(urbs[2], &anchor);
	EXPECT_EQ(usb_submit_urb(urbs[2], GFP_KERNEL), 0);
	// urbs[0] left the anchor before the unpoison: still poisoned.
	EXPECT_EQ(usb_submit_urb(urbs[0], GFP_KERNEL), -EPERM);
	usb_unpoison_urb(urbs[0]);
	// nak is still set, so the two accepted URBs are pending and have to be killed before TearDown
	// frees them.
	usb_kill_anchored_urbs(&anchor);
}

TEST_F(Anchors, TakeAndScuttle)
{
	anchor_all(false);
	// Takes the oldest URB off the anchor and hands the caller a reference, dropped again below.
	struct urb *first = usb_get_from_anchor(&anchor);
	EXPECT_EQ(first, urbs[0]);
	EXPECT_EQ(first->anchor, nullptr);
	usb_free_urb(first);
	// Empties the anchor without cancelling or completing anything; only its references go.
	usb_scuttle_anchored_urbs(&anchor);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_EQ(usb_get_from_anchor(&anchor), nullptr);
	for (auto u : urbs)
		EXPECT_EQ(atomic_read(&u->kref.refcount), 1);
	usb_anchor_urb(urbs[0], &anchor);
	usb_unanchor_urb(urbs[0]);
	// The second call finds no anchor and must not drop another reference, or the fixture's own
	// would be gone before TearDown.
	usb_unanchor_urb(urbs[0]);
	usb_unanchor_urb(nullptr);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_TRUE(b.completions.empty());
}

TEST_F(Anchors, WaitForEmpty)
{
	// An anchor that is already empty gives back the whole timeout, converted to jiffies.
	EXPECT_EQ(usb_wait_anchor_empty_timeout(&anchor, 250), (long)msecs_to_jiffies(250));

	b.nak = true;
	anchor_all(true);
	u32 start = jiffies;
	// 0 means the time ran out; the URBs stay anchored and pending.
	EXPECT_EQ(usb_wait_anchor_empty_timeout(&anchor, 50), 0);
	EXPECT_GE(jiffies - start, 50u);
	EXPECT_FALSE(usb_anchor_empty(&anchor));

	b.nak = false; // the next run completes them all
	start = jiffies;
	long left = usb_wait_anchor_empty_timeout(&anchor, 100);
	// More than 90 of the 100 being left shows that the wait ended when the anchor became empty
	// and did not sleep out its time.
	EXPECT_GT(left, 90);
	EXPECT_TRUE(usb_anchor_empty(&anchor));
	EXPECT_EQ(b.completions.size(), 3u);
}

} // namespace
