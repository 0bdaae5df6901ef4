// Blocking control, bulk and interrupt messages and the standard reads
// built on them, over the scripted device.
#include <gtest/gtest.h>
#include "bench.h"
#include "fake_sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>

using namespace bench;

namespace {

struct usb_msg : ::testing::Test {
	void SetUp() override
	{
		alt_spec a = {0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}, {0x83, 3, 8, 4}}};
		options o;
		// The messages need working bulk and interrupt endpoints, and these exist only while the
		// interface's configuration is active.
		o.keep_configuration = true;
		device_up({{1, 50, {{a}}, 0, {}}}, o);
	}
	void TearDown() override { device_down(); }
};

} // namespace

TEST_F(usb_msg, control_message_returns_the_bytes_moved_and_sends_the_setup_as_given)
{
	uint8_t buf[64];
	int n = usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, 0x0100, 0, buf,
				sizeof(buf), 1000);
	// The buffer offers 64 bytes but a device descriptor has 18. The return value is what was
	// moved, while wLength below shows that the full 64 were asked for.
	EXPECT_EQ(n, 18);
	ASSERT_EQ(log().size(), 1u);
	EXPECT_EQ(log()[0].bRequestType, USB_DIR_IN);
	EXPECT_EQ(log()[0].wValue, 0x0100);
	EXPECT_EQ(log()[0].wLength, 64);
	EXPECT_EQ(buf[1], USB_DT_DEVICE);
}

TEST_F(usb_msg, a_stall_and_a_submission_error_are_returned_as_they_are)
{
	usb_sim_dev_rule(sdev, stall(USB_REQ_SET_FEATURE));
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000),
		  -EPIPE);
	// The stall rule is still in place, so -ESHUTDOWN instead of -EPIPE shows that the request
	// failed at submission and never reached the device.
	enqueue_status = -ESHUTDOWN;
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000),
		  -ESHUTDOWN);
	// No endpoint 5: refused before the controller sees it.
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 5), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000),
		  -ENOENT);
}

TEST_F(usb_msg, a_request_that_times_out_is_killed_before_the_call_returns)
{
	// A NAK leaves the request pending for good, so only the 50 ms limit can end the call.
	// Timeouts have to be allowed first, as a sleep that runs out otherwise fails the test.
	usb_sim_dev_rule(sdev, nak(USB_REQ_GET_STATUS));
	allow_timeouts(true);
	uint8_t buf[2];
	EXPECT_EQ(usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_STATUS, USB_DIR_IN, 0, 0, buf, 2, 50),
		  -ETIMEDOUT);
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u); // the buffer is the caller's again
}

TEST_F(usb_msg, timeout_zero_waits_until_the_device_answers)
{
	int sleeps = 0;
	unsigned long start = jiffies;
	// Runs at each sleep of the waiter. The 49 sleeps before the answer make sure that a zero
	// timeout means no limit rather than an immediate return.
	fake_schedule_hook = [&] {
		if (++sleeps == 50)
			usb_sim_ep_queue_in(sdev, 0x81, bytes(13, 7));
	};
	uint8_t buf[64];
	int actual = 0;
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 1), buf, sizeof(buf), &actual, 0), 0);
	EXPECT_EQ(sleeps, 50);
	EXPECT_EQ(actual, 13);
	EXPECT_EQ(jiffies, start); // no timer was in play
}

TEST_F(usb_msg, get_descriptor_outcomes)
{
	struct row {
		const char *what;
		std::vector<usb_sim_rule> rules;
		int result;
		int requests;
	};
	// A lone byte carries the length but not the type, so there is no wrong type to find and the
	// read counts as a success of one byte.
	usb_sim_rule one_byte = answer(USB_REQ_GET_DESCRIPTOR, -1, {18}, 1);
	usb_sim_rule empty = answer(USB_REQ_GET_DESCRIPTOR, -1, {}, 1);
	// At most three tries are made. Two stalls cost 2 + 1 = 3 requests and still give 18 bytes.
	// The answer {18, 2} has the type of a configuration descriptor where 1, a device descriptor,
	// was wanted; if that persists, the result is -ENODATA. A timeout is not retried, since each
	// further try could take the full wait again.
	const row rows[] = {
		{"good at once", {}, 18, 1},
		{"wrong type once", {answer(USB_REQ_GET_DESCRIPTOR, -1, {18, 2}, 1)}, 18, 2},
		{"wrong type thrice", {answer(USB_REQ_GET_DESCRIPTOR, -1, {18, 2})}, -ENODATA, 3},
		{"one byte is accepted", {one_byte}, 1, 1},
		{"stalls are retried", {stall(USB_REQ_GET_DESCRIPTOR, -1, 2)}, 18, 3},
		{"empty answers are retried", {empty}, 18, 2},
		{"three stalls", {stall(USB_REQ_GET_DESCRIPTOR)}, -EPIPE, 3},
		{"timeout returns at once", {nak(USB_REQ_GET_DESCRIPTOR)}, -ETIMEDOUT, 1},
	};
	for (const row &r : rows) {
		log().clear();
		// Replaces the previous row's rules, so that a rule without a limit does not carry over.
		sdev->rules.assign(r.rules.begin(), r.rules.end());
		allow_timeouts(true);
		uint8_t buf[18];
		EXPECT_EQ(usb_get_descriptor(udev, USB_DT_DEVICE, 0, buf, sizeof(buf)), r.result) << r.what;
		EXPECT_EQ(count(USB_REQ_GET_DESCRIPTOR), r.requests) << r.what;
	}
}

TEST_F(usb_msg, device_descriptor_reads_copy_only_what_was_asked)
{
	// The device descriptor is 18 bytes long, so 19 would run past the record in udev; it is
	// refused without a request.
	EXPECT_EQ(usb_get_device_descriptor(udev, 19), -EINVAL);
	uint8_t big[8];
	EXPECT_EQ(usb_get_descriptor(udev, USB_DT_DEVICE, 0, big, -1), -EINVAL); // wLength cannot say it
	EXPECT_TRUE(log().empty());

	// Descriptors are keyed like wValue, with the type in the high byte and the index in the low
	// one: the device descriptor is 0x0100. Changing d changes what the device will answer.
	auto &d = sdev->descs[USB_DT_DEVICE << 8];
	d[4] = 0x09; // class in the device's answer
	d[7] = 0x40;
	udev->descriptor.bDeviceClass = 0;
	udev->descriptor.bMaxPacketSize0 = 0;
	EXPECT_EQ(usb_get_device_descriptor(udev, 8), 8);
	EXPECT_EQ(log()[0].wLength, 8);
	EXPECT_EQ(udev->descriptor.bDeviceClass, 0x09);
	EXPECT_EQ(udev->descriptor.bMaxPacketSize0, 0x40);
	// The vendor id sits at offsets 8 and 9, just beyond what was asked for.
	EXPECT_EQ(le16_to_cpu(udev->descriptor.idVendor), 0x1234); // past the 8 bytes: kept

	// A short answer: what did not come is zero, not stale.
	usb_sim_dev_short_desc(sdev, USB_DT_DEVICE, 4);
	// Four bytes cover offsets 0 to 3. The packet size at offset 7 was asked for but did not
	// arrive, so the earlier 0x40 has to give way to 0.
	EXPECT_EQ(usb_get_device_descriptor(udev, 8), 4);
	EXPECT_EQ(udev->descriptor.bMaxPacketSize0, 0);

	// A failed read leaves the record alone.
	sdev->rules.clear();
	// Differs from the 0x09 the device holds and from 0, so both an overwrite and a clearing would
	// show.
	udev->descriptor.bDeviceClass = 3;
	usb_sim_dev_rule(sdev, stall(USB_REQ_GET_DESCRIPTOR));
	EXPECT_EQ(usb_get_device_descriptor(udev, 18), -EPIPE);
	EXPECT_EQ(udev->descriptor.bDeviceClass, 3);
}

TEST_F(usb_msg, get_status_hands_back_the_two_bytes_and_zeros_on_failure)
{
	sdev->dev_status = 1;
	// Starts with all bits set, so that a result left unwritten cannot pass for a real one.
	u16 st = 0xffff;
	EXPECT_EQ(usb_get_status(udev, USB_RECIP_DEVICE, 0, &st), 2);
	EXPECT_EQ(le16_to_cpu(st), 1);
	EXPECT_EQ(log()[0].bRequestType, USB_DIR_IN | USB_RECIP_DEVICE);

	st = 0xffff;
	usb_sim_dev_rule(sdev, stall(USB_REQ_GET_STATUS));
	EXPECT_EQ(usb_get_status(udev, USB_RECIP_ENDPOINT, 0x81, &st), -EPIPE);
	// Index 1 is the second call's request: each call sends one and does not retry a stall.
	EXPECT_EQ(log()[1].wIndex, 0x81);
	EXPECT_EQ(st, 0);
}

TEST_F(usb_msg, clear_halt_resets_the_toggles_only_when_the_device_took_it)
{
	usb_sim_ep_halt(sdev, 0x81, true);
	EXPECT_EQ(usb_clear_halt(udev, usb_rcvbulkpipe(udev, 1)), 0);
	ASSERT_EQ(log().size(), 1u);
	EXPECT_EQ(log()[0].bRequestType, USB_RECIP_ENDPOINT);
	EXPECT_EQ(log()[0].bRequest, USB_REQ_CLEAR_FEATURE);
	EXPECT_EQ(log()[0].wValue, USB_ENDPOINT_HALT);
	// wIndex is the endpoint address rebuilt from the pipe, number 1 with the IN bit 0x80.
	EXPECT_EQ(log()[0].wIndex, 0x81);
	EXPECT_FALSE(sdev->eps[0x81].halted);
	EXPECT_EQ(calls.reset_eps, (std::vector<unsigned>{0x81}));

	calls.reset_eps.clear();
	usb_sim_dev_rule(sdev, stall(USB_REQ_CLEAR_FEATURE));
	EXPECT_EQ(usb_clear_halt(udev, usb_sndbulkpipe(udev, 2)), -EPIPE);
	EXPECT_EQ(log()[1].wIndex, 0x02);
	// The device kept its toggle when it refused, so the host must keep its own too; resetting one
	// side alone would put them out of step and packets could be dropped as repeats.
	EXPECT_TRUE(calls.reset_eps.empty());
}

TEST_F(usb_msg, bulk_message_checks_its_endpoint_and_turns_into_interrupt_for_interrupt_endpoints)
{
	uint8_t buf[64] = {1, 2, 3};
	int actual = -1;
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 4), buf, 64, &actual, 100), -EINVAL); // no endpoint
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 1), buf, -1, &actual, 100), -EINVAL);

	EXPECT_EQ(usb_bulk_msg(udev, usb_sndbulkpipe(udev, 2), buf, 3, &actual, 100), 0);
	EXPECT_EQ(actual, 3);
	EXPECT_EQ(sdev->eps[0x02].out_data, (bytes{1, 2, 3}));
	EXPECT_TRUE(usb_pipebulk(last_pipe));

	// The pipe names bulk; the endpoint says interrupt, with its interval
	// in microframes at high speed.
	usb_sim_ep_queue_in(sdev, 0x83, bytes(8, 1));
	// Both the call and the pipe leave the choice to the endpoint descriptor, which says
	// interrupt.
	EXPECT_EQ(usb_interrupt_msg(udev, usb_rcvbulkpipe(udev, 3), buf, 8, &actual, 100), 0);
	EXPECT_TRUE(usb_pipeint(last_pipe));
	// At high speed the interval is an exponent: bInterval 4 gives 2^(4-1) = 8 microframes.
	EXPECT_EQ(last_interval, 8);
	EXPECT_EQ(actual, 8);

	// The bytes moved are reported on failure too.
	usb_sim_ep_queue_in(sdev, 0x81, bytes(10, 2), -EPROTO);
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 1), buf, 64, &actual, 100), -EPROTO);
	EXPECT_EQ(actual, 10);

	// A halted endpoint stalls.
	usb_sim_ep_halt(sdev, 0x02, true);
	EXPECT_EQ(usb_bulk_msg(udev, usb_sndbulkpipe(udev, 2), buf, 3, &actual, 100), -EPIPE);

	// A timed-out transfer is killed.
	allow_timeouts(true);
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 1), buf, 64, &actual, 100), -ETIMEDOUT);
	EXPECT_EQ(actual, 0);
	// Nothing may stay queued, because buf lives on this stack frame and a late transfer would
	// write into it.
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u);
}
