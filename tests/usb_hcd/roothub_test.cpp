// The emulated root hub: its standard requests, the hand-over of hub-class
// requests to the controller driver, and the status endpoint.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/utsname.h>
#include <orvane/bitops.h>
#include <cstdlib>
#include <string>

namespace {

// Sends requests to the core's emulated root hub on a started four-port controller and checks the
// replies. ctrl() runs one synchronous control transfer and hands back its result and data.
// RootHubStatus builds on this for the status endpoint: it removes the hub driver's own URB and
// prepares one whose completion lands in static fields. Port changes are then made on the
// simulator, and the tests advance its timers themselves to see when that URB completes.
struct RootHub : ::testing::Test {
	usb_sim *sim = nullptr;
	void SetUp() override
	{
		usb_sim_boot();
		sim = usb_sim_create(4);
		ASSERT_EQ(usb_sim_start(sim), 0);
	}
	void TearDown() override { usb_sim_destroy(sim); }

	// One control request to the root hub; returns the status and the bytes.
	int ctrl(u8 type, u8 req, u16 value, u16 index, u16 length, std::vector<u8> *out,
		 unsigned buflen = 0)
	{
		struct usb_device *rh = usb_sim_root_hub(sim);
		// The buffer is as long as the request unless buflen makes it longer. A zero-length
		// request still gets one byte, so the pointer is a real allocation.
		unsigned n = buflen ? buflen : (length ? length : 1);
		u8 *buf = (u8 *)kzalloc(n, GFP_KERNEL);
		int r = usb_control_msg(rh, (type & USB_DIR_IN) ? usb_rcvctrlpipe(rh, 0) : usb_sndctrlpipe(rh, 0), req,
					type, value, index, buf, length, 1000);
		// On an error or an empty reply, out keeps what it held before, so check the result before
		// reading it.
		if (out && r > 0)
			out->assign(buf, buf + r);
		kfree(buf);
		return r;
	}
};

TEST_F(RootHub, device_descriptor_round_trips)
{
	std::vector<u8> d;
	// The descriptor type goes in the high byte of the value and the index in the low byte.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, &d), 18);
	EXPECT_EQ(d[0], 18);
	EXPECT_EQ(d[1], USB_DT_DEVICE);
	// Two-byte fields are little-endian, so bytes 0x00, 0x02 read as release 2.00.
	EXPECT_EQ(d[2] | d[3] << 8, 0x0200);
	EXPECT_EQ(d[4], USB_CLASS_HUB);
	EXPECT_EQ(d[7], 64);
	EXPECT_EQ(d[10] | d[11] << 8, 0x0002);
	// String indexes for manufacturer, product and serial number; strings_spell_names reads the
	// same three.
	EXPECT_EQ(d[14], 3);
	EXPECT_EQ(d[15], 2);
	EXPECT_EQ(d[16], 1);
	EXPECT_EQ(d[17], 1);
}

} // namespace

namespace {

TEST_F(RootHub, standard_requests)
{
	// length is what the request asks for and result is what comes back. The language list is
	// asked for with 255 bytes and answers 4. String 3 is asked for with 2 and returns just its
	// header, whose first byte still gives the full size: 2 plus 2 for each character.
	struct {
		u8 type, req;
		u16 value, index, length;
		int result;
		std::vector<u8> reply;
	} cases[] = {
		{USB_DIR_IN, USB_REQ_GET_STATUS, 0, 0, 2, 2, {1, 0}},
		{USB_DIR_IN | USB_RECIP_INTERFACE, USB_REQ_GET_STATUS, 0, 0, 2, 2, {0, 0}},
		{USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, 1, 1, {1}},
		{USB_DIR_IN, USB_REQ_GET_INTERFACE, 0, 0, 1, 1, {0}},
		{0, USB_REQ_SET_CONFIGURATION, 1, 0, 0, 0, {}},
		{0, USB_REQ_SET_INTERFACE, 0, 0, 0, 0, {}},
		{0, USB_REQ_SET_ADDRESS, 1, 0, 0, 0, {}},
		{0, USB_REQ_CLEAR_FEATURE, USB_DEVICE_REMOTE_WAKEUP, 0, 0, 0, {}},
		{0, USB_REQ_CLEAR_FEATURE, USB_DEVICE_TEST_MODE, 0, 0, -EPIPE, {}},
		{0, USB_REQ_SET_FEATURE, USB_DEVICE_REMOTE_WAKEUP, 0, 0, 0, {}}, // may wake the system
		{0, USB_REQ_SET_FEATURE, USB_DEVICE_TEST_MODE, 0, 0, -EPIPE, {}},
		{USB_RECIP_INTERFACE, USB_REQ_SET_FEATURE, 0, 0, 0, 0, {}},
		{USB_RECIP_INTERFACE, USB_REQ_CLEAR_FEATURE, 0, 0, 0, 0, {}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE_QUALIFIER << 8, 0, 10, -EPIPE, {}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_OTHER_SPEED_CONFIG << 8, 0, 9, -EPIPE, {}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) | 4, 0x409, 255, -EPIPE, {}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_STRING << 8, 0, 255, 4, {4, 3, 0x09, 0x04}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) | 3, 0x409, 2, 2,
		 {(u8)(2 + 2 * (strlen("Orvane  usb-sim") + strlen(init_uts_ns.name.release))), 3}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) | 1, 0x409, 6, 6,
		 {(u8)(2 + 2 * strlen(usb_sim_hcd(sim)->self.bus_name)), 3, 'u', 0, 's', 0}},
		{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) | 1, 0x409, 0, 0, {}},
		// A vendor request goes to the driver, which stalls it.
		{USB_DIR_IN | USB_TYPE_VENDOR, 1, 0, 0, 4, -EPIPE, {}},
	};
	for (auto &c : cases) {
		std::vector<u8> reply;
		EXPECT_EQ(ctrl(c.type, c.req, c.value, c.index, c.length, &reply), c.result)
			<< std::hex << (int)c.type << " " << (int)c.req << " " << c.value;
		// Stalled and empty requests leave reply untouched, so there are no bytes to compare.
		if (c.result > 0) {
			EXPECT_EQ(reply, c.reply) << std::hex << (int)c.type << " " << (int)c.req << " " << c.value;
		}
	}
}

TEST_F(RootHub, strings_spell_names)
{
	auto text = [&](u8 index) {
		std::vector<u8> d;
		int n = ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, (USB_DT_STRING << 8) | index, 0x409, 255, &d);
		std::string s;
		EXPECT_GE(n, 2);
		// EXPECT_GE does not leave the lambda, so this return keeps a failed request from indexing
		// an empty vector.
		if (n < 2)
			return s;
		EXPECT_EQ(d[0], n);
		EXPECT_EQ(d[1], USB_DT_STRING);
		// Characters are 16-bit little-endian units after the two header bytes; for plain ASCII
		// names the high byte is 0.
		for (int i = 2; i + 1 < n; i += 2) {
			EXPECT_EQ(d[i + 1], 0);
			s += (char)d[i];
		}
		return s;
	};
	// The controller's number starts after six characters of its device name. atoi() stops at the
	// first non-digit, so a suffix there is not expected in the string.
	EXPECT_EQ(text(1), "usbsim" + std::to_string(atoi(dev_name(usb_sim_hcd(sim)->self.controller) + 6)));
	EXPECT_EQ(text(2), "Scripted USB controller");
	EXPECT_EQ(text(3), std::string("Orvane ") + init_uts_ns.name.release + " usb-sim");
	// What the core cached at registration.
	EXPECT_STREQ(usb_sim_root_hub(sim)->product, "Scripted USB controller");
}

TEST_F(RootHub, configuration_wakeup_bit_needs_eight_bytes)
{
	std::vector<u8> c;
	// The full set is 25 bytes: configuration 9, interface 9, endpoint 7. The interface therefore
	// starts at offset 9 and the endpoint at 18, the bases used below.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 255, &c), 25);
	EXPECT_EQ(c[2], 25);
	EXPECT_EQ(c[7], 0xc0 | USB_CONFIG_ATT_WAKEUP);
	EXPECT_EQ(c[9 + 5], USB_CLASS_HUB);
	EXPECT_EQ(c[18 + 2], 0x81);
	EXPECT_EQ(c[18 + 3], USB_ENDPOINT_XFER_INT);
	EXPECT_EQ(c[18 + 4], 4);
	EXPECT_EQ(c[18 + 6], 12);
	// Four bytes end before the attribute byte at offset 7, so the wakeup patch must leave this
	// reply alone.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 4, &c), 4);
	EXPECT_EQ(c, (std::vector<u8>{9, USB_DT_CONFIG, 25, 0}));
	// Eight bytes is the shortest reply that holds offset 7, so here the bit must be present.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 8, &c), 8);
	EXPECT_EQ(c[7], 0xc0 | USB_CONFIG_ATT_WAKEUP);

	// Without wakeup capability neither the bit nor SET_FEATURE(wakeup).
	usb_sim_root_hub(sim)->dev.power.flags &= ~DEVICE_POWER_CAN_WAKEUP;
	// The capability is looked up for each request, so clearing the flag after registration
	// already changes the next reply.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 9, &c), 9);
	EXPECT_EQ(c[7], 0xc0);
	EXPECT_EQ(ctrl(0, USB_REQ_SET_FEATURE, USB_DEVICE_REMOTE_WAKEUP, 0, 0, nullptr), -EPIPE);
}

TEST_F(RootHub, tt_patches_the_protocol)
{
	// With a transaction translator the hub reports protocol 1 at offset 6 of the device
	// descriptor.
	usb_sim_hcd(sim)->has_tt = 1;
	std::vector<u8> d;
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, &d), 18);
	EXPECT_EQ(d[6], 1);
	// Six bytes stop just short of the protocol field, so there is nothing to patch in this reply.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 6, &d), 6);
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 8, &d), 8);
	EXPECT_EQ(d[6], 1);
	usb_sim_hcd(sim)->has_tt = 0;
	// Protocol 0 is back, so the earlier patch changed the reply and not the shared descriptor.
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, &d), 18);
	EXPECT_EQ(d[6], 0);
}

TEST_F(RootHub, length_beyond_the_buffer_stalls)
{
	struct usb_device *rh = usb_sim_root_hub(sim);
	// The last two bytes ask for 18 while the buffer holds 8. The hub has to refuse before
	// copying, or it would write past buf.
	u8 setup[8] = {USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, 0, USB_DT_DEVICE, 0, 0, 18, 0};
	u8 buf[8];
	static int status;
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	usb_fill_control_urb(urb, rh, usb_rcvctrlpipe(rh, 0), setup, buf, sizeof(buf),
			     [](struct urb *u) { status = u->status; }, nullptr);
	// A value of 1 is not a completion status, so it shows whether the callback ran.
	status = 1;
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(status, -EPIPE); // completed before the submission returned
	EXPECT_EQ(urb->actual_length, 0u);
	usb_free_urb(urb);
}

TEST_F(RootHub, hub_class_requests_reach_the_driver)
{
	usb_sim_port_event(sim, nullptr, 2, USB_PORT_STAT_POWER | USB_PORT_STAT_CONNECTION, 0,
			   USB_PORT_STAT_C_CONNECTION);
	std::vector<u8> r;
	// The index is the port number. The reply holds the port status in bytes 0 and 1 and the
	// change bits in bytes 2 and 3.
	ASSERT_EQ(ctrl(USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 2, 4, &r), 4);
	EXPECT_EQ(r[0] & USB_PORT_STAT_CONNECTION, USB_PORT_STAT_CONNECTION);
	EXPECT_EQ(r[2] & USB_PORT_STAT_C_CONNECTION, USB_PORT_STAT_C_CONNECTION);
	EXPECT_EQ(ctrl(USB_RT_PORT, USB_REQ_CLEAR_FEATURE, USB_PORT_FEAT_C_CONNECTION, 2, 0, nullptr), 0);
	// Read from the simulator itself, to show that the request reached the driver's port state.
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 2)->change, 0);
	// Port 9 does not exist: the driver stalls.
	EXPECT_EQ(ctrl(USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 9, 4, &r), -EPIPE);
	// The hub descriptor is copied as 15 bytes, whatever the driver wrote.
	ASSERT_EQ(ctrl(USB_DIR_IN | USB_RT_HUB, USB_REQ_GET_DESCRIPTOR, USB_DT_HUB << 8, 0, 64, &r), 15);
	// Seven fixed bytes plus two one-byte port maps, since four ports fit in one byte.
	EXPECT_EQ(r[0], 9);
	EXPECT_EQ(r[1], USB_DT_HUB);
	EXPECT_EQ(r[2], 4);
	// The bytes between the driver's 9 and the copied 15 must be zero, not leftover memory.
	for (int i = 9; i < 15; ++i)
		EXPECT_EQ(r[i], 0) << i;
	// The copy is cut at what the request asked for.
	ASSERT_EQ(ctrl(USB_DIR_IN | USB_RT_HUB, USB_REQ_GET_STATUS, 0, 0, 2, &r, 4), 2);
}

TEST_F(RootHub, usb11_descriptors)
{
	usb_sim_destroy(sim);
	// Replaces the fixture's controller; TearDown() destroys whichever one sim points at.
	sim = usb_sim_create(2, HCD_USB11);
	ASSERT_EQ(usb_sim_start(sim), 0);
	EXPECT_EQ(usb_sim_root_hub(sim)->speed, USB_SPEED_FULL);
	std::vector<u8> d;
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, &d), 18);
	EXPECT_EQ(d[2] | d[3] << 8, 0x0110);
	EXPECT_EQ(d[10] | d[11] << 8, 0x0001);
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 25, &d), 25);
	EXPECT_EQ(d[18 + 4], 2);
	EXPECT_EQ(d[18 + 6], 255);
}

// The status endpoint, with the hub driver's own status URB taken away.
struct RootHubStatus : RootHub {
	// Static because record() is a plain completion callback without access to the fixture.
	static inline int status;
	static inline unsigned actual;
	static void record(struct urb *u)
	{
		status = u->status;
		actual = u->actual_length;
	}
	struct urb *urb = nullptr;
	u8 buf[4];
	void SetUp() override
	{
		RootHub::SetUp();
		// The hub driver submits its status URB from queued work, so without this run there would
		// be none to take away.
		fake_workqueue_run(); // the hub driver's activation
		struct urb *hub_urb = usb_sim_hcd(sim)->status_urb;
		ASSERT_NE(hub_urb, nullptr);
		// Poisoning cancels the URB and also refuses later submissions, so the hub driver cannot
		// take back the single status slot.
		usb_poison_urb(hub_urb); // the hub driver's own, kept off while we test
		ASSERT_EQ(usb_sim_hcd(sim)->status_urb, nullptr);
		struct usb_device *rh = usb_sim_root_hub(sim);
		urb = usb_alloc_urb(0, GFP_KERNEL);
		usb_fill_int_urb(urb, rh, usb_rcvintpipe(rh, 1), buf, sizeof(buf), record, nullptr, 12);
		status = 1;
		actual = 0;
	}
	void TearDown() override
	{
		// A test may end with the URB still pending. It has to be cancelled before it is freed,
		// and both must happen while the controller exists.
		usb_kill_urb(urb);
		usb_free_urb(urb);
		RootHub::TearDown();
	}
};

TEST_F(RootHubStatus, change_completes_the_pending_urb)
{
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(usb_sim_hcd(sim)->status_urb, urb);
	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_std(d, 1, 2);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 3, d), 0);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(actual, 1u);
	// Bit 0 stands for the hub itself, so port n is bit n and port 3 gives 8. Four ports need 1 +
	// 4 / 8 = 1 byte.
	EXPECT_EQ(buf[0], 1 << 3);
	EXPECT_EQ(usb_sim_hcd(sim)->status_urb, nullptr);

	// A change without a pending URB waits for the next one, which the
	// timer then completes at once.
	status = 1;
	usb_sim_port_event(sim, nullptr, 1, 0, 0, USB_PORT_STAT_C_ENABLE);
	EXPECT_TRUE(test_bit(HCD_FLAG_POLL_PENDING, &usb_sim_hcd(sim)->flags));
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	// Submission alone does not complete the URB, even with a change waiting; that is left to the
	// timer one jiffy later.
	EXPECT_EQ(status, 1);
	usb_sim_run_timers(1);
	EXPECT_EQ(status, 0);
	// Port 3's change was not cleared, so it is reported again with port 1: 2 + 8 = 10.
	EXPECT_EQ(buf[0], (1 << 1) | (1 << 3));
	EXPECT_FALSE(test_bit(HCD_FLAG_POLL_PENDING, &usb_sim_hcd(sim)->flags));
}

TEST_F(RootHubStatus, one_pending_urb_with_room_for_the_ports)
{
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	struct usb_device *rh = usb_sim_root_hub(sim);
	struct urb *second = usb_alloc_urb(0, GFP_KERNEL);
	u8 b2[4];
	usb_fill_int_urb(second, rh, usb_rcvintpipe(rh, 1), b2, sizeof(b2), record, nullptr, 12);
	// The endpoint has one slot, and a second URB is refused while the first holds it.
	EXPECT_EQ(usb_submit_urb(second, GFP_KERNEL), -EINVAL);
	usb_kill_urb(urb);
	// Killing completes with -ENOENT, whereas the unlink at the end completes with -ECONNRESET.
	EXPECT_EQ(status, -ENOENT);
	EXPECT_EQ(usb_sim_hcd(sim)->status_urb, nullptr);
	// 1 + ports / 8 bytes are needed: 8 ports need two.
	rh->maxchild = 8;
	// The room check uses the port count set just above: 1 + 8 / 8 = 2, so one byte is too short
	// and two are enough.
	second->transfer_buffer_length = 1;
	EXPECT_EQ(usb_submit_urb(second, GFP_KERNEL), -EINVAL);
	second->transfer_buffer_length = 2;
	EXPECT_EQ(usb_submit_urb(second, GFP_KERNEL), 0);
	// The controller has four ports, so the count is put back before teardown; the pending URB was
	// already checked when it was submitted.
	rh->maxchild = 4;
	EXPECT_EQ(usb_unlink_urb(second), -EINPROGRESS);
	EXPECT_EQ(status, -ECONNRESET);
	usb_free_urb(second);
}

TEST_F(RootHubStatus, polling_timer_keeps_250_jiffy_boundaries)
{
	struct usb_hcd *hcd = usb_sim_hcd(sim);
	ASSERT_TRUE(hcd->uses_new_polling);
	usb_hcd_poll_rh_status(hcd);
	ASSERT_TRUE(timer_pending(&hcd->rh_timer));
	// Expiry is rounded up to a multiple of 250: from jiffy 1010 the timer would go off at 1250.
	// It must lie ahead of now, by at most one full period.
	EXPECT_EQ(hcd->rh_timer.expiry % 250, 0u);
	EXPECT_GT(hcd->rh_timer.expiry, (u32)jiffies);
	EXPECT_LE(hcd->rh_timer.expiry, (u32)jiffies + 250);

	// Without the poll flag the timer is not re-armed.
	del_timer_sync(&hcd->rh_timer);
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	usb_hcd_poll_rh_status(hcd);
	EXPECT_FALSE(timer_pending(&hcd->rh_timer));

	// An old-style driver arms it only while a status URB waits.
	hcd->uses_new_polling = 0;
	// No status URB is pending yet, so the old-style rule leaves the timer off; the submission
	// below arms it.
	usb_hcd_poll_rh_status(hcd);
	EXPECT_FALSE(timer_pending(&hcd->rh_timer));
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	ASSERT_TRUE(timer_pending(&hcd->rh_timer));
	EXPECT_EQ(hcd->rh_timer.expiry % 250, 0u);
	// A change the driver does not report itself: the timer finds it.
	usb_sim_port_get(sim, nullptr, 4)->change |= USB_PORT_STAT_C_SUSPEND;
	// Running one jiffy less than the time left must not complete the URB, and the next jiffy
	// must, which pins completion to the timer's expiry.
	u32 left = hcd->rh_timer.expiry - (u32)jiffies;
	usb_sim_run_timers(left - 1);
	EXPECT_EQ(status, 1);
	usb_sim_run_timers(1);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(buf[0], 1 << 4);
	// Restores the polling mode and flag that the controller started with before the fixture tears
	// it down.
	hcd->uses_new_polling = 1;
	set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
}

} // namespace
