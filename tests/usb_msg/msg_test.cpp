// Blocking control, bulk and interrupt messages and the standard reads
// built on them, over the scripted device.
#include <gtest/gtest.h>
#include "bench.h"
#include "fake_sched.h"
#include <orvane/errno.h>

using namespace bench;

namespace {

struct usb_msg : ::testing::Test {
	void SetUp() override { device_up({}); }
	void TearDown() override { device_down(); }
};

fault stall(uint8_t request, int value = -1, int times = -1) { return {request, value, -EPIPE, false, false, {}, times}; }
fault hang(uint8_t request) { return {request, -1, 0, true, false, {}, 1}; }
fault reply(uint8_t request, bytes data, int times = -1) { return {request, -1, 0, false, true, data, times}; }

} // namespace

TEST_F(usb_msg, control_message_returns_the_bytes_moved_and_sends_the_setup_as_given)
{
	uint8_t buf[64];
	int n = usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, 0x0100, 0, buf,
				sizeof(buf), 1000);
	EXPECT_EQ(n, 18);
	ASSERT_EQ(model.log.size(), 1u);
	EXPECT_EQ(model.log[0].type, USB_DIR_IN);
	EXPECT_EQ(model.log[0].value, 0x0100);
	EXPECT_EQ(model.log[0].length, 64);
	EXPECT_EQ(buf[1], USB_DT_DEVICE);
}

TEST_F(usb_msg, a_stall_and_a_submission_error_are_returned_as_they_are)
{
	model.faults.push_back(stall(USB_REQ_SET_FEATURE));
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000),
		  -EPIPE);
	submit_status = -ESHUTDOWN;
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 1000),
		  -ESHUTDOWN);
}

TEST_F(usb_msg, a_request_that_times_out_is_killed_before_the_call_returns)
{
	model.faults.push_back(hang(USB_REQ_GET_STATUS));
	allow_timeouts(true);
	uint8_t buf[2];
	EXPECT_EQ(usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_STATUS, USB_DIR_IN, 0, 0, buf, 2, 50),
		  -ETIMEDOUT);
	EXPECT_TRUE(hung.empty()); // no longer queued: the buffer is the caller's again
}

TEST_F(usb_msg, timeout_zero_waits_until_the_device_answers)
{
	model.faults.push_back(hang(USB_REQ_SET_FEATURE));
	int sleeps = 0;
	unsigned long start = jiffies;
	fake_schedule_hook = [&] {
		if (++sleeps == 1)
			answer_queued(); // the device takes the request and sits on it
		else if (sleeps == 50)
			release_hung(0);
	};
	EXPECT_EQ(usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0, 0), 0);
	EXPECT_EQ(sleeps, 50);
	EXPECT_EQ(jiffies, start); // no timer was in play
}

TEST_F(usb_msg, get_descriptor_retries_a_wrong_type_and_gives_enodata_after_the_third)
{
	uint8_t buf[18];
	model.faults.push_back(reply(USB_REQ_GET_DESCRIPTOR, {18, USB_DT_CONFIG, 0, 2}));
	EXPECT_EQ(usb_get_descriptor(udev, USB_DT_DEVICE, 0, buf, sizeof(buf)), -ENODATA);
	EXPECT_EQ(count(USB_REQ_GET_DESCRIPTOR), 3);
}

TEST_F(usb_msg, get_descriptor_outcomes)
{
	struct row {
		const char *what;
		std::vector<fault> faults;
		int result;
		int requests;
	};
	const row rows[] = {
		{"good at once", {}, 18, 1},
		{"wrong type once", {reply(USB_REQ_GET_DESCRIPTOR, {18, 2}, 1)}, 18, 2},
		{"one byte is accepted", {reply(USB_REQ_GET_DESCRIPTOR, {18}, 1)}, 1, 1},
		{"stalls are retried", {stall(USB_REQ_GET_DESCRIPTOR, -1, 2)}, 18, 3},
		{"empty answers are retried", {reply(USB_REQ_GET_DESCRIPTOR, {}, 1)}, 18, 2},
		{"three stalls", {stall(USB_REQ_GET_DESCRIPTOR)}, -EPIPE, 3},
		{"timeout returns at once", {hang(USB_REQ_GET_DESCRIPTOR)}, -ETIMEDOUT, 1},
	};
	for (const row &r : rows) {
		model.log.clear();
		model.faults.assign(r.faults.begin(), r.faults.end());
		allow_timeouts(true);
		uint8_t buf[18];
		EXPECT_EQ(usb_get_descriptor(udev, USB_DT_DEVICE, 0, buf, sizeof(buf)), r.result) << r.what;
		EXPECT_EQ(count(USB_REQ_GET_DESCRIPTOR), r.requests) << r.what;
	}
}

TEST_F(usb_msg, device_descriptor_reads_copy_only_what_was_asked)
{
	EXPECT_EQ(usb_get_device_descriptor(udev, 19), -EINVAL);
	EXPECT_TRUE(model.log.empty());

	model.device_desc[4] = 0x09; // class in the device's answer
	model.device_desc[7] = 0x40;
	udev->descriptor.bDeviceClass = 0;
	EXPECT_EQ(usb_get_device_descriptor(udev, 8), 8);
	EXPECT_EQ(model.log[0].length, 8);
	EXPECT_EQ(udev->descriptor.bDeviceClass, 0x09);
	EXPECT_EQ(udev->descriptor.bMaxPacketSize0, 0x40);

	// A failed read leaves the record alone.
	udev->descriptor.bDeviceClass = 0;
	model.faults.push_back(stall(USB_REQ_GET_DESCRIPTOR));
	EXPECT_EQ(usb_get_device_descriptor(udev, 18), -EPIPE);
	EXPECT_EQ(udev->descriptor.bDeviceClass, 0);
}

TEST_F(usb_msg, get_status_hands_back_the_two_bytes_and_zeros_on_failure)
{
	u16 st = 0xffff;
	EXPECT_EQ(usb_get_status(udev, USB_RECIP_DEVICE, 0, &st), 2);
	EXPECT_EQ(le16_to_cpu(st), 1);
	EXPECT_EQ(model.log[0].type, USB_DIR_IN | USB_RECIP_DEVICE);

	st = 0xffff;
	model.faults.push_back(stall(USB_REQ_GET_STATUS));
	EXPECT_EQ(usb_get_status(udev, USB_RECIP_ENDPOINT, 0x81, &st), -EPIPE);
	EXPECT_EQ(st, 0);
}

TEST_F(usb_msg, clear_halt_resets_the_toggles_only_when_the_device_took_it)
{
	struct usb_host_endpoint ep = {};
	ep.desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_BULK, cpu_to_le16(512), 0, 0, 0};
	INIT_LIST_HEAD(&ep.urb_list);
	usb_enable_endpoint(udev, &ep, false);
	model.ep_halted[0x11] = 1;

	EXPECT_EQ(usb_clear_halt(udev, usb_rcvbulkpipe(udev, 1)), 0);
	ASSERT_EQ(model.log.size(), 1u);
	EXPECT_EQ(model.log[0].type, USB_RECIP_ENDPOINT);
	EXPECT_EQ(model.log[0].request, USB_REQ_CLEAR_FEATURE);
	EXPECT_EQ(model.log[0].value, USB_ENDPOINT_HALT);
	EXPECT_EQ(model.log[0].index, 0x81);
	EXPECT_EQ(model.ep_halted[0x11], 0);
	EXPECT_EQ(reset_eps, (std::vector<unsigned>{0x81}));

	reset_eps.clear();
	model.faults.push_back(stall(USB_REQ_CLEAR_FEATURE));
	EXPECT_EQ(usb_clear_halt(udev, usb_rcvbulkpipe(udev, 1)), -EPIPE);
	EXPECT_TRUE(reset_eps.empty());
	usb_disable_endpoint(udev, 0x81, true);
}

TEST_F(usb_msg, bulk_message_checks_its_endpoint_and_turns_into_interrupt_for_interrupt_endpoints)
{
	uint8_t buf[64];
	int actual = -1;
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 2), buf, 64, &actual, 100), -EINVAL); // no endpoint

	struct usb_host_endpoint bulk_in = {}, int_in = {};
	bulk_in.desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x82, USB_ENDPOINT_XFER_BULK, cpu_to_le16(512), 0, 0, 0};
	int_in.desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x83, USB_ENDPOINT_XFER_INT, cpu_to_le16(8), 4, 0, 0};
	INIT_LIST_HEAD(&bulk_in.urb_list);
	INIT_LIST_HEAD(&int_in.urb_list);
	usb_enable_endpoint(udev, &bulk_in, false);
	usb_enable_endpoint(udev, &int_in, false);
	usb_set_device_state(udev, USB_STATE_CONFIGURED);

	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 2), buf, -1, &actual, 100), -EINVAL);
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 2), buf, 64, &actual, 100), 0);
	EXPECT_EQ(actual, 64);
	EXPECT_TRUE(usb_pipebulk(last_pipe));

	// The pipe names bulk; the endpoint says interrupt, with its interval
	// in microframes at high speed.
	EXPECT_EQ(usb_interrupt_msg(udev, usb_rcvbulkpipe(udev, 3), buf, 8, &actual, 100), 0);
	EXPECT_TRUE(usb_pipeint(last_pipe));
	EXPECT_EQ(last_interval, 8);

	// The bytes moved are reported on failure too.
	bulk.push_back({-EPIPE, 10, false});
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 2), buf, 64, &actual, 100), -EPIPE);
	EXPECT_EQ(actual, 10);

	// A timed-out transfer is killed and reports what it had.
	bulk.push_back({0, 0, true});
	allow_timeouts(true);
	EXPECT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 2), buf, 64, &actual, 100), -ETIMEDOUT);
	EXPECT_EQ(actual, 0);
	EXPECT_TRUE(hung.empty());

	usb_disable_endpoint(udev, 0x82, true);
	usb_disable_endpoint(udev, 0x83, true);
	usb_set_device_state(udev, USB_STATE_ADDRESS);
}
