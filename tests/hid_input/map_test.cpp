// The mapping of HID usages to input devices and events: HID devices made
// from real-world descriptors on the "hid" bus with a test driver and a
// transport of the test's own, their input devices watched by a recording
// handler of the input core.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "../input/input_fixture.h"
#include "fake_printk.h"
#include <orvane/debugfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/hid.h>

#include "../../drivers/hid/hid-internal.h"

namespace {

using bytes = std::vector<u8>;

// A boot keyboard: modifiers, a reserved byte, 6 key slots; 5 LEDs out.
const bytes boot_keyboard = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
	0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
	0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0,
};

// A mouse: buttons 1-5 and a sixth usage 17, X, Y and the wheel.
const bytes mouse = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x05,
	0x09, 0x11, 0x15, 0x00, 0x25, 0x01, 0x95, 0x06, 0x75, 0x01, 0x81, 0x02, 0x95, 0x02, 0x75, 0x01,
	0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x03, 0x81, 0x06, 0xc0, 0xc0,
};

// A joystick: X and Y 0-255, a hat 0-7 with a null state.
const bytes joystick = {
	0x05, 0x01, 0x09, 0x04, 0xa1, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75,
	0x08, 0x95, 0x02, 0x81, 0x02, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x81,
	0x42, 0x75, 0x04, 0x95, 0x01, 0x81, 0x01, 0xc0,
};

// Consumer keys: a relative volume (-1..1, 2 bits) and Volume Up.
const bytes consumer = {
	0x05, 0x0c, 0x09, 0x01, 0xa1, 0x01, 0x09, 0xe0, 0x15, 0xff, 0x25, 0x01, 0x75, 0x02, 0x95, 0x01,
	0x81, 0x06, 0x09, 0xe9, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x05,
	0x95, 0x01, 0x81, 0x01, 0xc0,
};

// Keyboard usages 0x31 and 0x32, which share a key code.
const bytes shared_key = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x09, 0x31, 0x09, 0x32, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x02, 0x81, 0x02, 0x75, 0x06, 0x95, 0x01, 0x81, 0x01, 0xc0,
};

// Two numbered reports in one keyboard collection: id 1 keys, id 2 buttons.
const bytes two_reports = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00,
	0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08,
	0x81, 0x02, 0xc0,
};

// A vendor collection: nothing for input.
const bytes vendor_only = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
	0x95, 0x04, 0x81, 0x02, 0xc0,
};

// A pen: tip pressure 0-1023 without a touch usage, in range.
const bytes pen = {
	0x05, 0x0d, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x20, 0xa1, 0x00, 0x09, 0x32, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, 0xff,
	0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xc0, 0xc0,
};

struct map_transport {
	static inline bytes rdesc;
	static inline u32 quirks;
	static inline int opens, closes;
	static inline std::vector<ev> output_events;
	static int parse(struct hid_device *hdev)
	{
		int ret = hid_parse_report(hdev, rdesc.data(), (unsigned)rdesc.size());
		if (!ret)
			hdev->quirks |= quirks;
		return ret;
	}
	static int start(struct hid_device *) { return 0; }
	static void stop(struct hid_device *) {}
	static int open(struct hid_device *) { return opens++, 0; }
	static void close(struct hid_device *) { closes++; }
	static int event(struct input_dev *, unsigned type, unsigned code, int value)
	{
		output_events.push_back({type, code, value});
		return 0;
	}
	static constexpr struct hid_transport_ops ops = {
		.start = start, .stop = stop, .open = open, .close = close, .power = nullptr,
		.hidinput_input_event = event, .parse = parse,
	};
};

const struct hid_id_entry map_ids[] = {{BUS_USB, HID_ANY_ID, HID_ANY_ID, 0}, {}};
struct hid_driver map_driver = {.name = "hid-map-test", .id_table = map_ids};

rec_handler recorder("hid-map-rec");

class HidInput : public ::testing::Test {
protected:
	struct hid_device *hid = nullptr;

	static void SetUpTestSuite()
	{
		input_test_boot();
		ASSERT_EQ(debugfs_boot_init(), 0);
		ASSERT_EQ(hid_init(), 0);
		ASSERT_EQ(__hid_register_driver(&map_driver, nullptr, "hid-map-test"), 0);
		ASSERT_EQ(input_register_handler(&recorder.handler), 0);
	}
	void TearDown() override
	{
		if (hid)
			hid_destroy_device(hid);
		map_transport::quirks = 0;
		map_transport::output_events.clear();
	}

	// Adds a device with the descriptor; the bus binds and connects it.
	void add(const bytes &rdesc, u32 quirks = 0)
	{
		map_transport::rdesc = rdesc;
		map_transport::quirks = quirks;
		hid = hid_allocate_device();
		ASSERT_FALSE(IS_ERR(hid));
		hid->bus = BUS_USB;
		hid->vendor = 0x1234;
		hid->product = 0x5678;
		strcpy(hid->name, "Test HID");
		strcpy(hid->phys, "test/input0");
		hid->transport = &map_transport::ops;
		ASSERT_EQ(hid_add_device(hid), 0);
	}
	std::vector<struct input_dev *> inputs()
	{
		std::vector<struct input_dev *> v;
		struct hid_input *hi;
		list_for_each_entry(hi, &hid->input_list, list)
			v.push_back(hi->input);
		return v;
	}
	struct input_dev *input() { return inputs().at(0); }
	std::vector<ev> &events(struct input_dev *dev = nullptr)
	{
		rec_handle *h = recorder.handle_of(dev ? dev : input());
		EXPECT_NE(h, nullptr);
		return h->events;
	}
	void report(const bytes &data) { hid_input_report(hid, HID_INPUT_REPORT, (u8 *)data.data(), (int)data.size(), 1); }
	// The events of one report, the closing sync dropped and checked.
	std::vector<ev> send(const bytes &data, struct input_dev *dev = nullptr)
	{
		events(dev).clear();
		report(data);
		std::vector<ev> got = events(dev);
		EXPECT_FALSE(got.empty());
		if (!got.empty()) {
			EXPECT_EQ(got.back(), (ev{EV_SYN, SYN_REPORT, 0}));
			got.pop_back();
		}
		return got;
	}
	struct hid_usage *usage_of(u32 usage_hid)
	{
		for (u32 k = 0; k < 2; k++) {
			struct hid_report *r;
			list_for_each_entry(r, &hid->reports[k].list, list)
				for (u32 i = 0; i < r->field_count; i++)
					for (u32 j = 0; j < r->field[i]->usage_count; j++)
						if (r->field[i]->usage[j].hid == usage_hid)
							return &r->field[i]->usage[j];
		}
		return nullptr;
	}
};

TEST_F(HidInput, BootKeyboardTypesKeysWithScanCodes)
{
	add(boot_keyboard);
	ASSERT_TRUE(hid->claimed & HID_CLAIMED_INPUT);
	struct input_dev *dev = input();
	EXPECT_STREQ(dev->name, "Test HID");
	EXPECT_EQ(dev->id.vendor, 0x1234);
	EXPECT_TRUE(input_test_bit(EV_REP, dev->evbit));
	EXPECT_TRUE(input_test_bit(4, dev->mscbit));
	EXPECT_GE(map_transport::opens, 1) << "the recorder's open reaches the transport";
	const struct {
		u32 usage;
		u32 code;
	} keys[] = {{0x04, 30}, {0x1d, 44}, {0x1e, 2}, {0x27, 11}, {0x28, 28}, {0x29, 1}, {0x2c, 57}, {0xe0, 29},
		    {0xe7, 126}};
	for (auto k : keys) {
		struct hid_usage *u = usage_of(HID_UP_KEYBOARD | k.usage);
		ASSERT_NE(u, nullptr) << std::hex << k.usage;
		EXPECT_EQ(u->type, EV_KEY) << std::hex << k.usage;
		EXPECT_EQ(u->code, k.code) << std::hex << k.usage;
	}
	// "a" pressed, then shift added, then everything released.
	EXPECT_EQ(send({0, 0, 0x04, 0, 0, 0, 0, 0}),
		  (std::vector<ev>{{EV_MSC, 4, 0x70004}, {EV_KEY, 30, 1}}));
	EXPECT_EQ(send({0x02, 0, 0x04, 0, 0, 0, 0, 0}),
		  (std::vector<ev>{{EV_MSC, 4, 0x700e1}, {EV_KEY, 42, 1}}));
	EXPECT_EQ(send({0, 0, 0, 0, 0, 0, 0, 0}),
		  (std::vector<ev>{{EV_MSC, 4, 0x700e1}, {EV_KEY, 42, 0}, {EV_MSC, 4, 0x70004}, {EV_KEY, 30, 0}}));
	EXPECT_EQ(hid_check_keys_pressed(hid), 0);

	// The LEDs of the output report: found by event, sent through the transport.
	struct hid_field *field = nullptr;
	EXPECT_EQ(hidinput_find_field(hid, EV_LED, 1, &field), 1); // Caps Lock, the second usage
	ASSERT_NE(field, nullptr);
	EXPECT_EQ(field->report->type, (u32)HID_OUTPUT_REPORT);
	EXPECT_EQ(hidinput_find_field(hid, EV_LED, 7, &field), -1);
	EXPECT_TRUE(input_test_bit(EV_LED, dev->evbit));
	map_transport::output_events.clear();
	input_event(dev, EV_LED, 1, 1);
	EXPECT_EQ(map_transport::output_events, (std::vector<ev>{{EV_LED, 1, 1}}));
}

TEST_F(HidInput, MouseButtonsAxesAndAReusedButton)
{
	add(mouse);
	struct input_dev *dev = input();
	for (u32 b = 1; b <= 5; b++)
		EXPECT_EQ(usage_of(HID_UP_BUTTON | b)->code, 0x110 + b - 1);
	// Usage 17 wraps to 0x110, which is taken: the next free key.
	EXPECT_EQ(usage_of(HID_UP_BUTTON | 17)->code, 0x115);
	EXPECT_EQ(usage_of(HID_UP_GENDESK | 0x38)->type, EV_REL);
	EXPECT_EQ(usage_of(HID_UP_GENDESK | 0x38)->code, 8);
	EXPECT_TRUE(input_test_bit(0, dev->relbit) && input_test_bit(1, dev->relbit) && input_test_bit(8, dev->relbit));
	EXPECT_FALSE(input_test_bit(EV_REP, dev->evbit));

	EXPECT_EQ(send({0x01, 10, 0xfb, 0}), (std::vector<ev>{{EV_MSC, 4, 0x90001}, {EV_KEY, 0x110, 1},
							     {EV_REL, 0, 10}, {EV_REL, 1, -5}}));
	EXPECT_EQ(send({0x00, 0, 0, 1}), (std::vector<ev>{{EV_MSC, 4, 0x90001}, {EV_KEY, 0x110, 0}, {EV_REL, 8, 1}}));
}

TEST_F(HidInput, JoystickAxesAndHat)
{
	add(joystick);
	struct input_dev *dev = input();
	EXPECT_EQ(dev->absmin[0], 0);
	EXPECT_EQ(dev->absmax[0], 255);
	EXPECT_EQ(dev->absflat[0], 255 >> 4) << "joysticks get a flat zone";
	struct hid_usage *hat = usage_of(HID_UP_GENDESK | 0x39);
	EXPECT_EQ(hat->code, 0x10);
	EXPECT_EQ(dev->absmin[0x10], -1);
	EXPECT_EQ(dev->absmax[0x11], 1);
	EXPECT_TRUE(input_test_bit(0x11, dev->absbit));

	const struct {
		u8 value;
		s32 x, y;
	} cases[] = {{0, 0, -1}, {2, 1, 0}, {5, -1, 1}, {8, 0, 0}}; // 8: the null state
	events().clear();
	for (auto c : cases) {
		report({0x80, 0x80, c.value});
		std::vector<ev> &got = events();
		auto has = [&](ev e) { return std::find(got.begin(), got.end(), e) != got.end(); };
		// The input core drops repeats, so a changed axis shows, an unchanged one may not.
		EXPECT_TRUE(dev->abs[0x10] == c.x && dev->abs[0x11] == c.y) << (int)c.value;
		if (c.value == 0)
			EXPECT_TRUE(has({EV_ABS, 0x11, -1}));
		got.clear();
	}
}

TEST_F(HidInput, RelativeVolumeBecomesKeyPresses)
{
	add(consumer);
	struct input_dev *dev = input();
	EXPECT_EQ(usage_of(HID_UP_CONSUMER | 0xe0)->type, EV_ABS);
	EXPECT_EQ(usage_of(HID_UP_CONSUMER | 0xe9)->code, 115);
	EXPECT_TRUE(input_test_bit(114, dev->keybit) && input_test_bit(115, dev->keybit));
	// -1 in the 2-bit field: one press and release of Volume Down, each
	// synced (the report's own sync then has nothing left to close).
	EXPECT_EQ(send({0x03}), (std::vector<ev>{{EV_KEY, 114, 1}, {EV_SYN, 0, 0}, {EV_KEY, 114, 0}}));
	EXPECT_EQ(send({0x01}), (std::vector<ev>{{EV_KEY, 115, 1}, {EV_SYN, 0, 0}, {EV_KEY, 115, 0}}));
}

TEST_F(HidInput, KeycodesGetAndSet)
{
	add(shared_key);
	struct input_dev *dev = input();
	EXPECT_EQ(usage_of(HID_UP_KEYBOARD | 0x31)->code, 43);
	EXPECT_EQ(usage_of(HID_UP_KEYBOARD | 0x32)->code, 43) << "the second clears the bit and keeps the code";

	int code = 0;
	EXPECT_EQ(input_get_keycode(dev, 0x70031, &code), 0);
	EXPECT_EQ(code, 43);
	EXPECT_EQ(input_get_keycode(dev, 0x70099, &code), -EINVAL);
	EXPECT_EQ(input_set_keycode(dev, 0x70031, 768), -EINVAL);
	EXPECT_EQ(input_set_keycode(dev, 0x70099, 30), -EINVAL);
	// The old code stays on while the other usage still sends it.
	EXPECT_EQ(input_set_keycode(dev, 0x70031, 44), 0);
	EXPECT_TRUE(input_test_bit(44, dev->keybit));
	EXPECT_TRUE(input_test_bit(43, dev->keybit));
	EXPECT_EQ(input_set_keycode(dev, 0x70032, 45), 0);
	EXPECT_FALSE(input_test_bit(43, dev->keybit));
	EXPECT_EQ(send({0x01}), (std::vector<ev>{{EV_MSC, 4, 0x70031}, {EV_KEY, 44, 1}}));
}

TEST_F(HidInput, OneInputDevicePerReportWithTheQuirk)
{
	add(two_reports, HID_QUIRK_MULTI_INPUT);
	std::vector<struct input_dev *> devs = inputs();
	ASSERT_EQ(devs.size(), 2u);
	EXPECT_TRUE(input_test_bit(29, devs[0]->keybit));
	EXPECT_FALSE(input_test_bit(0x100, devs[0]->keybit));
	EXPECT_TRUE(input_test_bit(0x100, devs[1]->keybit)) << "buttons of a keyboard application: BTN_MISC + n";
	EXPECT_EQ(send({0x02, 0x01}, devs[1]), (std::vector<ev>{{EV_MSC, 4, 0x90001}, {EV_KEY, 0x100, 1}}));
	hid_destroy_device(hid);
	hid = nullptr;
	EXPECT_EQ(recorder.handles.size(), 0u) << "both input devices went with the HID device";

	add(two_reports);
	EXPECT_EQ(inputs().size(), 1u);
}

TEST_F(HidInput, DeviceWithoutAnInputCollectionIsNotClaimed)
{
	fake_printk_clear();
	add(vendor_only);
	EXPECT_EQ(hid->claimed, 0u);
	EXPECT_TRUE(list_empty(&hid->input_list));
	EXPECT_NE(strstr(fake_printk_log, "claimed by neither input, hiddev nor hidraw"), nullptr);
	EXPECT_EQ(hidinput_connect(hid, 1), 0) << "forced, any device gets its input device";
	EXPECT_EQ(inputs().size(), 1u);
	hidinput_disconnect(hid);
	EXPECT_TRUE(list_empty(&hid->input_list));
}

TEST_F(HidInput, PenPressureGivesTheTouchKey)
{
	add(pen);
	struct input_dev *dev = input();
	EXPECT_TRUE(hid->quirks & HID_QUIRK_NOTOUCH);
	EXPECT_TRUE(input_test_bit(0x14a, dev->keybit));
	EXPECT_EQ(usage_of(HID_UP_DIGITIZER | 0x32)->code, 0x140);
	EXPECT_EQ(dev->absmax[0x18], 1023);
	// In range, pressure above an eighth of the range: tool and touch.
	std::vector<ev> got = send({0x01, 0x00, 0x02});
	EXPECT_NE(std::find(got.begin(), got.end(), ev{EV_KEY, 0x140, 1}), got.end());
	EXPECT_NE(std::find(got.begin(), got.end(), ev{EV_KEY, 0x14a, 1}), got.end());
	EXPECT_NE(std::find(got.begin(), got.end(), ev{EV_ABS, 0x18, 512}), got.end());
	// Out of range: the tool and the rubber released.
	got = send({0x00, 0x00, 0x00});
	EXPECT_NE(std::find(got.begin(), got.end(), ev{EV_KEY, 0x140, 0}), got.end());
	EXPECT_NE(std::find(got.begin(), got.end(), ev{EV_KEY, 0x14a, 0}), got.end());
}

} // namespace
