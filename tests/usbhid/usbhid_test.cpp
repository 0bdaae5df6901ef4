// The USB HID transport over the scripted controller: HID interfaces
// enumerated by the hub driver, bound by "usbhid", parsed by the HID core
// and mapped to input devices that a recording handler opens. Answers are
// held until the test's "interrupt" (defer mode), as a real controller's.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "../input/input_fixture.h"
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include <orvane/debugfs.h>
#include <orvane/errno.h>
#include <orvane/hid.h>
#include "../../drivers/usb/core/usb_core.h"
#include "../../drivers/hid/usbhid/usbhid.h"

#include "../../drivers/hid/hid-internal.h"

namespace {

using bytes = std::vector<u8>;

// Used with subclass 1 and protocol 1, which make the interface a boot keyboard. The tests feed it
// eight-byte input reports, and its LED report is one byte without an id.
const bytes boot_keyboard = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
	0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
	0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0,
};

// Not a boot device: input report 1 (8 buttons), output report 2 (8 LEDs),
// feature report 3 (one byte).
const bytes numbered = {
	0x05, 0x01, 0x09, 0x05, 0xa1, 0x01, 0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00,
	0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x05, 0x08, 0x19, 0x01, 0x29, 0x08,
	0x91, 0x02, 0x85, 0x03, 0x06, 0x00, 0xff, 0x09, 0x01, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x01,
	0xb1, 0x02, 0xc0,
};

// One input report of 5000 bytes: longer than the transport's buffers.
const bytes huge_report = {
	0x05, 0x01, 0x09, 0x05, 0xa1, 0x01, 0x06, 0x00, 0xff, 0x09, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
	0x75, 0x08, 0x96, 0x88, 0x13, 0x81, 0x02, 0xc0,
};

// What a scripted HID device saw and answers.
struct hid_script {
	// Sent as the report descriptor; its size is also the length announced in the class
	// descriptor, unless make() is given another.
	bytes rdesc;
	std::vector<std::pair<u16, bytes>> set_reports; // wValue, data
	std::vector<u16> get_reports;                  // wValue
	std::map<u16, bytes> answers;                  // Get_Report answers by wValue
	unsigned set_idles = 0;
	int rdesc_error = 0; // the report descriptor read fails with it
};

// Shared by the whole run: it is registered once, and each test finds its own device's events
// through the handle of that input device.
rec_handler recorder("usbhid-rec");

// Brings the subsystems up once per process, each after those it builds on. The recorder is
// registered last but before any device is plugged, so it is there when input devices appear.
void usbhid_test_boot()
{
	static bool done;
	// Stays ahead of the early return so that it runs for each test: TearDown sets the schedule
	// hook to null, and SetUp wraps whatever hook it finds.
	usb_sim_virtual_sleeps();
	if (done)
		return;
	// Set before the steps below, so a failed boot is not tried again by the next test.
	done = true;
	model_test_boot();
	ASSERT_EQ(debugfs_boot_init(), 0);
	ASSERT_EQ(usb_init(), 0);
	ASSERT_EQ(input_init(), 0);
	ASSERT_EQ(hid_init(), 0);
	ASSERT_EQ(usbhid_init(), 0);
	ASSERT_EQ(input_register_handler(&recorder.handler), 0);
}

// Counts matches that do not overlap, as the search goes on after the end of each. The text must
// not be empty, or the search would never advance.
unsigned logged(const char *text)
{
	unsigned n = 0;
	for (const char *p = fake_printk_log; (p = std::strstr(p, text)); p += std::strlen(text))
		n++;
	return n;
}

// Each test scripts a device with make(), plugs it in and lets settle() carry it through
// enumeration, probe and input setup. Since the controller holds its answers, nothing completes
// until a deliver call, a sleeper or settle() lets it. Timers move only through run_ms(),
// usb_sim_run_timers() or a sleep, so retries and timeouts happen exactly when a test asks for
// them.
class UsbHid : public ::testing::Test {
protected:
	usb_sim *sim = nullptr;
	std::vector<hid_script *> scripts;

	void SetUp() override
	{
		usbhid_test_boot();
		fake_printk_clear();
		usb_sim_options opt;
		opt.nports = 4;
		opt.has_tt = true; // full-speed devices on the root ports, as on the board
		sim = usb_sim_create_opts(opt);
		// Set before the start, so that the transfers of enumeration are held as well.
		sim->defer = true;
		// A sleeper lets the clock run and the held answers come.
		fake_schedule_hook = [this, tick = fake_schedule_hook] {
			// Deliver before the tick, so that a sleeper waiting for a held answer is woken by it
			// rather than by its timeout.
			usb_sim_deliver(sim);
			tick();
		};
		ASSERT_EQ(usb_sim_start(sim), 0);
		settle();
	}
	void TearDown() override
	{
		// The controller goes first, with khubd and the work run after it to finish the
		// disconnects. Scripts are deleted later because each device's on_control keeps a plain
		// pointer to its script.
		usb_sim_destroy(sim);
		usb_sim_run_khubd();
		fake_workqueue_run();
		fake_schedule_hook = nullptr;
		for (hid_script *s : scripts)
			delete s;
		// Quirks added by one test must not reach the next: 0x046d:0xc01d gets different flags in
		// two of them.
		usbhid_quirks_exit();
	}
	// Runs the interrupts, the work and khubd until all is quiet.
	void settle()
	{
		// A round counts what was delivered and the work that was run. Khubd itself is not
		// counted, but a second delivery picks up what it submitted. The first round with a zero
		// count ends the loop; 50 busy rounds are a failure, which catches endless resubmission.
		for (int i = 0; i < 50; i++) {
			unsigned n = usb_sim_deliver(sim) + fake_workqueue_run();
			usb_sim_run_khubd();
			n += usb_sim_deliver(sim);
			if (!n)
				return;
		}
		ADD_FAILURE() << "never settled";
	}
	// Steps one timer tick per millisecond and delivers after each, so a retry started by a timer
	// can complete before the next tick. Neither work nor khubd runs here, so anything handed to
	// them waits for settle().
	void run_ms(unsigned ms)
	{
		for (unsigned i = 0; i < ms; i++) {
			usb_sim_run_timers(1);
			usb_sim_deliver(sim);
		}
	}

	// Builds a full-speed device with one HID interface, not yet plugged in. The fixture takes
	// ownership of the script. An rdesc_len of -1 announces the true descriptor size; other values
	// make the announced length differ from what is served, and class_desc = false leaves the HID
	// descriptor out.
	usb_sim_dev *make(hid_script *s, u8 sub, u8 proto, bool out_ep, u16 vid = 0x1234, u16 pid = 0x5678,
			  int rdesc_len = -1, bool class_desc = true)
	{
		scripts.push_back(s);
		usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_FULL);
		usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 8, vid, pid, 1, 1, 2, 3));
		usb_sim_dev_set_langids(d, {0x0409});
		usb_sim_dev_set_string(d, 1, "Orvane");
		usb_sim_dev_set_string(d, 2, "Test HID");
		usb_sim_dev_set_string(d, 3, "SER42");
		// Split into low and high byte below: 4097 is 0x1001 and goes out as 0x01, 0x10.
		u16 len = (u16)(rdesc_len >= 0 ? rdesc_len : (int)s->rdesc.size());
		usb_sim_config_builder c(1);
		c.intf(0, 0, out_ep ? 2 : 1, USB_CLASS_HID, sub, proto);
		if (class_desc)
			c.raw({9, 0x21, 0x11, 0x01, 0, 1, 0x22, (u8)len, (u8)(len >> 8)});
		c.ep(0x81, USB_ENDPOINT_XFER_INT, 8, 10);
		if (out_ep)
			c.ep(0x02, USB_ENDPOINT_XFER_INT, 8, 10);
		usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, c.done());
		d->on_control = [s](usb_sim_dev *, const usb_ctrl_setup &st, u8 *data, unsigned n) -> int {
			u16 value = le16_to_cpu(st.wValue);
			// The high byte of wValue is the descriptor type, 0x22 for a report descriptor, and
			// the low byte is index 0.
			if (st.bRequestType == 0x81 && st.bRequest == USB_REQ_GET_DESCRIPTOR && value == 0x2200) {
				if (s->rdesc_error)
					return s->rdesc_error;
				// Never copies more than the host asked for, nor more than the script has.
				unsigned k = std::min(n, (unsigned)s->rdesc.size());
				memcpy(data, s->rdesc.data(), k);
				return (int)k;
			}
			if (st.bRequestType == 0x21 && st.bRequest == HID_REQ_SET_IDLE) {
				s->set_idles++;
				return 0;
			}
			if (st.bRequestType == 0x21 && st.bRequest == HID_REQ_SET_REPORT) {
				s->set_reports.push_back({value, bytes(data, data + n)});
				return (int)n;
			}
			if (st.bRequestType == 0xa1 && st.bRequest == HID_REQ_GET_REPORT) {
				s->get_reports.push_back(value);
				auto it = s->answers.find(value);
				// A report without a scripted answer stalls, as on a device that does not support
				// it.
				if (it == s->answers.end())
					return -EPIPE;
				unsigned k = std::min(n, (unsigned)it->second.size());
				memcpy(data, it->second.data(), k);
				return (int)k;
			}
			// Requests not scripted here are left to the simulator's own handling.
			return USB_SIM_PASS;
		};
		return d;
	}
	// On return the device has been enumerated and its driver has bound or refused it. Ports count
	// from 1.
	void plug(usb_sim_dev *d, unsigned port = 1)
	{
		ASSERT_EQ(usb_sim_plug(sim, nullptr, port, d), 0);
		settle();
	}
	struct usb_interface *intf_of(usb_sim_dev *d)
	{
		// Ports count from 1 but the children array from 0. The result is null once the device is
		// unplugged or while it has no configuration.
		struct usb_device *udev = usb_sim_root_hub(sim)->children[d->portnum - 1];
		return udev && udev->actconfig ? udev->actconfig->interface[0] : nullptr;
	}
	struct hid_device *hid_of(usb_sim_dev *d)
	{
		struct usb_interface *intf = intf_of(d);
		return intf ? (struct hid_device *)usb_get_intfdata(intf) : nullptr;
	}
	// Needs a bound device: neither the HID device nor its driver data is checked.
	struct usbhid_state *state_of(usb_sim_dev *d) { return (struct usbhid_state *)hid_of(d)->driver_data; }
	struct input_dev *input_of(usb_sim_dev *d)
	{
		struct hid_device *hid = hid_of(d);
		if (!hid || list_empty(&hid->input_list))
			return nullptr;
		// The first input device only; with the multi-input quirk there are more on the list.
		return list_first_entry(&hid->input_list, struct hid_input, list)->input;
	}
	std::vector<ev> &events_of(usb_sim_dev *d) { return recorder.handle_of(input_of(d))->events; }
};

TEST_F(UsbHid, BootKeyboardFromProbeToKeys)
{
	auto *s = new hid_script{boot_keyboard};
	usb_sim_dev *d = make(s, 1, 1, false);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	EXPECT_STREQ(hid->name, "Orvane Test HID");
	// Port 1 and interface 0 give the "-1/input0" part.
	EXPECT_STREQ(hid->phys, "usb-usbsim0-1/input0") << hid->phys;
	EXPECT_STREQ(hid->uniq, "SER42");
	EXPECT_EQ(hid->version, 0x0111u);
	EXPECT_TRUE(hid->quirks & HID_QUIRK_NOGET) << "boot keyboards are not asked for reports";
	EXPECT_TRUE(hid->claimed & HID_CLAIMED_INPUT);
	EXPECT_EQ(s->set_idles, 1u);
	EXPECT_TRUE(s->get_reports.empty());
	// Num Lock off at start: the LED report by Set_Report (no OUT endpoint).
	ASSERT_EQ(s->set_reports.size(), 1u);
	// wValue is (kind + 1) << 8 | id: output is kind 1 and the report has no id, hence 0x0200.
	EXPECT_EQ(s->set_reports[0], (std::pair<u16, bytes>{0x0200, {0x00}}));
	struct usbhid_state *u = state_of(d);
	EXPECT_TRUE(usbhid_test(u, HID_STARTED));
	EXPECT_TRUE(usbhid_test(u, HID_IN_RUNNING)) << "the recorder opened the device";
	EXPECT_EQ(usb_sim_pending(sim, d, 0x81), 1u);

	// Usage 0x04 pressed, then released. Each report yields a scan event of page 7 and usage 4,
	// 0x70004, then key 30 going to 1 or 0, then a sync.
	usb_sim_ep_queue_in(d, 0x81, {0, 0, 0x04, 0, 0, 0, 0, 0});
	usb_sim_ep_queue_in(d, 0x81, {0, 0, 0, 0, 0, 0, 0, 0});
	settle();
	std::vector<ev> &got = events_of(d);
	EXPECT_EQ(got, (std::vector<ev>{{EV_MSC, 4, 0x70004}, {EV_KEY, 30, 1}, {EV_SYN, 0, 0},
					{EV_MSC, 4, 0x70004}, {EV_KEY, 30, 0}, {EV_SYN, 0, 0}}));
	EXPECT_EQ(usb_sim_pending(sim, d, 0x81), 1u) << "resubmitted after each report";

	// Caps Lock from the input side goes out as the LED report.
	input_event(input_of(d), EV_LED, 1, 1);
	settle();
	ASSERT_EQ(s->set_reports.size(), 2u);
	// LED code 1 is bit 1 of the report, hence 0x02.
	EXPECT_EQ(s->set_reports[1], (std::pair<u16, bytes>{0x0200, {0x02}}));
	EXPECT_EQ(u->leds_on, 1);
}

TEST_F(UsbHid, NumberedReportsReadAtStartAndOutputOverTheInterruptPipe)
{
	auto *s = new hid_script{numbered};
	// The keys are the wValues of input report 1 and feature report 3, and each answer begins with
	// its report id.
	s->answers[0x0101] = {0x01, 0x05};
	s->answers[0x0303] = {0x03, 0x7f};
	usb_sim_dev *d = make(s, 0, 0, true);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	// Input reports first, then feature reports: (kind + 1) << 8 | id.
	EXPECT_EQ(s->get_reports, (std::vector<u16>{0x0101, 0x0303}));
	EXPECT_EQ(hid->reports[HID_FEATURE_REPORT].by_id[3]->field[0]->value[0], 0x7f);
	// The longest report here is two bytes with its id, so 64 is a lower bound on the buffer and
	// not a report length.
	EXPECT_EQ(state_of(d)->bufsize, 64u);

	struct hid_report *out = hid->reports[HID_OUTPUT_REPORT].by_id[2];
	ASSERT_NE(out, nullptr);
	// LED 3 sets bit 3, so the report leaves as its id 0x02 followed by 0x08.
	hid_set_field(out->field[0], 3, 1);
	usbhid_submit_report(hid, out, USB_DIR_OUT);
	settle();
	EXPECT_EQ(d->eps[0x02].out_data, (bytes{0x02, 0x08}));
	EXPECT_TRUE(s->set_reports.empty()) << "output reports take the interrupt pipe";
	// A feature report still goes by Set_Report.
	usbhid_submit_report(hid, hid->reports[HID_FEATURE_REPORT].by_id[3], USB_DIR_OUT);
	settle();
	ASSERT_EQ(s->set_reports.size(), 1u);
	// The 0x7f read at the start is still the field's value and is written back unchanged.
	EXPECT_EQ(s->set_reports[0], (std::pair<u16, bytes>{0x0303, {0x03, 0x7f}}));

	// The raw path: Set_Report with the id from the first byte.
	u8 raw[] = {0x02, 0xaa};
	// The result counts the id byte, so it is 2 although only 0xaa travels as data.
	EXPECT_EQ(hid->hid_output_raw_report(hid, raw, 2, HID_OUTPUT_REPORT), 2);
	EXPECT_EQ(s->set_reports.back(), (std::pair<u16, bytes>{0x0202, {0xaa}}));
	// With no bytes there is no id to take.
	EXPECT_EQ(hid->hid_output_raw_report(hid, raw, 0, HID_OUTPUT_REPORT), -EINVAL);
}

TEST_F(UsbHid, NoInitialReportsForTheQuirkedRange)
{
	auto *s = new hid_script{numbered};
	// Same descriptor as the test before, so only the vendor and product ids can account for the
	// missing reads.
	usb_sim_dev *d = make(s, 0, 0, true, 0x0404, 0x0310);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	EXPECT_TRUE(hid->quirks & HID_QUIRK_NO_INIT_REPORTS);
	EXPECT_TRUE(usbhid_test(state_of(d), HID_STARTED));
	EXPECT_TRUE(s->get_reports.empty());
}

TEST_F(UsbHid, AStuckUrbUnlinkedAndTheOutputQueueFull)
{
	auto *s = new hid_script{numbered};
	usb_sim_dev *d = make(s, 0, 0, true);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	struct hid_report *out = hid->reports[HID_OUTPUT_REPORT].by_id[2];

	// The first hangs, two wait behind it; five seconds on, the next report
	// unlinks the stuck transfer and the queue drains.
	usb_sim_ep_nak(d, 0x02, true);
	for (int i = 0; i < 3; i++)
		usbhid_submit_report(hid, out, USB_DIR_OUT);
	// One tick past five seconds, so the limit is clearly exceeded when the next report is
	// submitted.
	usb_sim_run_timers(5 * HZ + 1);
	// Lifted before the fourth report, so that what follows the unlinked transfer can go through.
	usb_sim_ep_nak(d, 0x02, false);
	usbhid_submit_report(hid, out, USB_DIR_OUT);
	settle();
	EXPECT_EQ(usbhid_drain_wait(hid), 0);
	// Four were submitted in all; the first is the one lost.
	EXPECT_EQ(d->eps[0x02].out_transfers, 3u) << "the unlinked one is lost, the rest sent";

	// 64 slots, one kept free: with one hanging, the 64th report finds the queue full.
	usb_sim_ep_nak(d, 0x02, true);
	fake_printk_clear();
	for (int i = 0; i < 63; i++)
		usbhid_submit_report(hid, out, USB_DIR_OUT);
	EXPECT_EQ(logged("output queue full"), 0u);
	usbhid_submit_report(hid, out, USB_DIR_OUT);
	EXPECT_EQ(logged("output queue full"), 1u);
	// Only one transfer is with the controller; the others wait in the driver's own queue.
	EXPECT_EQ(usb_sim_pending(sim, d, 0x02), 1u);
	EXPECT_EQ(usbhid_drain_wait(hid), -1) << "ten seconds pass with the URB hanging";
	EXPECT_EQ(logged("timeout waiting for ctrl or out queue to clear"), 1u);
	// Unplugged now, the queued copies are given back (the sanitizer checks).
}

TEST_F(UsbHid, InputErrorsRetryThenResetThePort)
{
	auto *s = new hid_script{boot_keyboard};
	usb_sim_dev *d = make(s, 1, 1, false);
	plug(d);
	struct usbhid_state *u = state_of(d);
	// Taken after the plug, so that resets made during enumeration do not count.
	unsigned resets = d->resets;

	// Every transfer fails with a protocol error: 13, 26, 52, 104, 104 ... ms.
	for (int i = 0; i < 40; i++)
		usb_sim_ep_queue_in(d, 0x81, {}, -EPROTO);
	std::vector<u32> delays;
	for (int i = 0; i < 6; i++) {
		usb_sim_deliver(sim);
		delays.push_back(u->retry_ms);
		// Waits exactly the delay just set, so the next failing transfer is in flight when the
		// loop delivers again.
		run_ms(u->retry_ms);
	}
	EXPECT_EQ(delays, (std::vector<u32>{13, 26, 52, 104, 104, 104}));
	// The six delays add up to 13 + 26 + 52 + 3 * 104 = 403 ms.
	EXPECT_EQ(d->resets, resets) << "no reset within the first second";
	run_ms(1000);
	// Pending only, since run_ms() does not run the work that carries out the reset.
	EXPECT_TRUE(usbhid_test(u, HID_RESET_PENDING));
	// The leftover errors must go first, or the input restarted after the reset would fail again.
	d->eps[0x81].in_queue.clear();
	d->eps[0x81].in_status.clear();
	settle();
	EXPECT_GT(d->resets, resets);
	EXPECT_FALSE(usbhid_test(u, HID_RESET_PENDING));
	EXPECT_TRUE(usbhid_test(u, HID_IN_RUNNING)) << "the post-reset hook restarts the input";
	ASSERT_EQ(hid_of(d)->driver_data, u) << "the reset kept the binding";

	// A stall is cleared by clear-halt and the input restarted.
	usb_sim_ep_queue_in(d, 0x81, {}, -EPIPE);
	settle();
	EXPECT_EQ(usb_sim_dev_count(d, USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE), 1u);
	EXPECT_TRUE(usbhid_test(u, HID_IN_RUNNING));
}

TEST_F(UsbHid, UnplugWithTransfersPending)
{
	auto *s = new hid_script{numbered};
	usb_sim_dev *d = make(s, 0, 0, true);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	usb_sim_ep_nak(d, 0x02, true);
	usbhid_submit_report(hid, hid->reports[HID_OUTPUT_REPORT].by_id[2], USB_DIR_OUT);
	// The input poll on 0x81 and the stuck output on 0x02.
	ASSERT_EQ(usb_sim_pending(sim, d), 2u);
	size_t before = recorder.handles.size();
	usb_sim_unplug(sim, d);
	settle();
	EXPECT_EQ(recorder.handles.size(), before - 1) << "the input device went with the interface";
	EXPECT_EQ(usb_sim_pending(sim, d), 0u);
}

TEST_F(UsbHid, ParseRefusals)
{
	// Each row changes one thing about a boot keyboard that would otherwise bind. A null message
	// means that the log is not checked.
	const struct {
		const char *what;
		bool class_desc;
		int rdesc_len;
		int rdesc_error;
		u16 pid;
		const char *message;
	} cases[] = {
		{"no class descriptor", false, -1, 0, 0x5678, "class descriptor not present"},
		{"descriptor too long", true, 4097, 0, 0x5678, "weird size of report descriptor (4097)"},
		{"descriptor empty", true, 0, 0, 0x5678, "weird size of report descriptor (0)"},
		{"read stalls", true, -1, -EPIPE, 0x5678, "reading report descriptor failed"},
		{"ignored by quirk", true, -1, 0, 0x0101, nullptr},
	};
	// Added before the plug, because the quirk has to be known when the device is probed.
	ASSERT_EQ(usbhid_modify_dquirk(0x1234, 0x0101, HID_QUIRK_IGNORE), 0);
	unsigned port = 1;
	for (const auto &c : cases) {
		fake_printk_clear();
		auto *s = new hid_script{boot_keyboard};
		s->rdesc_error = c.rdesc_error;
		usb_sim_dev *d = make(s, 1, 1, false, 0x1234, c.pid, c.rdesc_len, c.class_desc);
		plug(d, port++);
		struct hid_device *hid = hid_of(d);
		ASSERT_NE(hid, nullptr) << c.what << ": the HID device stays, unbound";
		EXPECT_EQ(hid->driver, nullptr) << c.what;
		EXPECT_TRUE(list_empty(&hid->input_list)) << c.what;
		if (c.message)
			EXPECT_NE(strstr(fake_printk_log, c.message), nullptr) << c.what;
		usb_sim_unplug(sim, d);
		settle();
		// Five cases share four ports, so the last one reuses port 1, which its earlier device has
		// left.
		if (port > 4)
			port = 1;
	}
}

TEST_F(UsbHid, ReportsLongerThanTheBuffersAreRefused)
{
	auto *s = new hid_script{huge_report};
	usb_sim_dev *d = make(s, 0, 0, false);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	// As with the parse refusals, the HID device exists but no driver is bound to it.
	EXPECT_EQ(hid->driver, nullptr);
	EXPECT_NE(strstr(fake_printk_log, "report of 5000 bytes exceeds the 4096-byte buffer"), nullptr);
}

TEST_F(UsbHid, QuirkLookup)
{
	// The list ends with a null pointer. "junk" does not parse and p3 has vendor 0; these two are
	// logged and skipped, and the call still returns 0.
	char p1[] = "0x046d:0xc01d:0x40", p2[] = "junk", p3[] = "0x0000:0x0001:0x4", p4[] = "0x0557:0x2004:0x1";
	char *params[] = {p1, p2, p3, p4, nullptr};
	fake_printk_clear();
	EXPECT_EQ(usbhid_quirks_init(params), 0);
	EXPECT_EQ(logged("Could not parse HID quirk module param"), 2u);
	const struct {
		u16 vendor, product;
		u32 quirks;
	} cases[] = {
		{0x046d, 0xc01d, 0x40},       // from the parameter
		{0x0557, 0x2004, 0x1},        // the parameter wins over the table
		{0x0557, 0x2202, 0x8},        // the table
		{0x0925, 0x8866, 0x10048},
		{0x1c4f, 0x0002, 0x20000000},
		{0x0404, 0x0310, 0x20000000}, // the whole 0x03xx range of that vendor
		{0x0404, 0x0400, 0},
		{0x1234, 0x5678, 0},
	};
	for (auto c : cases)
		EXPECT_EQ(usbhid_lookup_quirk(c.vendor, c.product), c.quirks) << std::hex << c.vendor << ":" << c.product;
	EXPECT_EQ(usbhid_modify_dquirk(0x046d, 0xc01d, 0x4), 0);
	// The new value replaces 0x40 and is not merged with it, which would give 0x44.
	EXPECT_EQ(usbhid_lookup_quirk(0x046d, 0xc01d), 0x4u) << "a second entry replaces the first";
}

TEST_F(UsbHid, MultiInputQuirkFromTheParameter)
{
	ASSERT_EQ(usbhid_modify_dquirk(0x046d, 0xc01d, HID_QUIRK_MULTI_INPUT), 0);
	auto *s = new hid_script{numbered};
	usb_sim_dev *d = make(s, 0, 0, true, 0x046d, 0xc01d);
	plug(d);
	struct hid_device *hid = hid_of(d);
	ASSERT_NE(hid, nullptr);
	unsigned n = 0;
	struct hid_input *hi;
	list_for_each_entry(hi, &hid->input_list, list)
		n++;
	EXPECT_EQ(n, 2u) << "one input device for the input report, one for the LEDs";
}

} // namespace
