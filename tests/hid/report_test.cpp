// Report processing: received reports become per-usage events for the
// bound driver (and the input layer), output reports are assembled from
// the stored values, and nothing is read or written past a report.
#include "hid_fixture.h"

namespace {

struct event_rec {
	u32 usage;
	s32 value;
	bool operator==(const event_rec &o) const { return usage == o.usage && value == o.value; }
};

// A driver bound by hand that records the events and raw reports it sees.
struct recorder {
	static inline std::vector<event_rec> events;
	static inline std::vector<std::vector<u8>> raws;
	static inline int raw_answer = 0, event_answer = 0;
	struct hid_driver drv = {};
	recorder()
	{
		events.clear();
		raws.clear();
		raw_answer = event_answer = 0;
		drv.name = "recorder";
		drv.event = [](struct hid_device *, struct hid_field *, struct hid_usage *u, s32 v) {
			events.push_back({u->hid, v});
			return event_answer;
		};
		drv.raw_event = [](struct hid_device *, struct hid_report *, u8 *data, int size) {
			raws.emplace_back(data, data + size);
			return raw_answer;
		};
	}
};

class HidReport : public Hid {
protected:
	recorder rec;
	struct hid_device *bound(const std::vector<u8> &desc)
	{
		struct hid_device *h = parsed(desc);
		h->driver = &rec.drv;
		return h;
	}
	int send(struct hid_device *h, std::vector<u8> data, int type = HID_INPUT_REPORT)
	{
		return hid_input_report(h, type, data.data(), (int)data.size(), 1);
	}
	void TearDown() override
	{
		for (struct hid_device *h : made)
			h->driver = nullptr;
		Hid::TearDown();
	}
};

TEST_F(HidReport, BootKeyboardPressAndRelease)
{
	struct hid_device *h = bound(boot_keyboard);
	ASSERT_EQ(send(h, {0, 0, 4, 0, 0, 0, 0, 0}), 0);
	std::vector<event_rec> want;
	for (u32 m = 0xe0; m <= 0xe7; m++)
		want.push_back({0x00070000 | m, 0});
	want.push_back({0x00070004, 1});
	EXPECT_EQ(recorder::events, want);

	recorder::events.clear();
	ASSERT_EQ(send(h, {0x02, 0, 0, 0, 0, 0, 0, 0}), 0);
	want.clear();
	for (u32 m = 0xe0; m <= 0xe7; m++)
		want.push_back({0x00070000 | m, m == 0xe1});
	want.push_back({0x00070004, 0});
	EXPECT_EQ(recorder::events, want);
	EXPECT_EQ(recorder::raws.size(), 2u);
}

TEST_F(HidReport, ArrayChangesGiveOnlyPressesAndReleases)
{
	struct hid_device *h = bound(boot_keyboard);
	send(h, {0, 0, 4, 5, 0, 0, 0, 0});
	recorder::events.clear();
	// 4 stays down (moved to another slot), 6 comes down, 5 goes up:
	// slot by slot, the new value's press before the next slot's release.
	send(h, {0, 0, 6, 4, 0, 0, 0, 0});
	std::vector<event_rec> keys;
	for (const auto &e : recorder::events)
		if ((e.usage & 0xff) < 0xe0)
			keys.push_back(e);
	EXPECT_EQ(keys, (std::vector<event_rec>{{0x00070006, 1}, {0x00070005, 0}}));
	struct hid_field *f = h->reports[HID_INPUT_REPORT].by_id[0]->field[1];
	EXPECT_EQ(f->value[0], 6);
	EXPECT_EQ(f->value[1], 4);
}

TEST_F(HidReport, RolloverCarriesNoKeyState)
{
	struct hid_device *h = bound(boot_keyboard);
	send(h, {0, 0, 4, 0, 0, 0, 0, 0});
	for (unsigned slot = 2; slot < 8; slot++) {
		recorder::events.clear();
		std::vector<u8> r = {0, 0, 0, 0, 0, 0, 0, 0};
		r[slot] = 0x01;
		ASSERT_EQ(send(h, r), 0);
		for (const auto &e : recorder::events)
			EXPECT_GE(e.usage & 0xff, 0xe0u) << "slot " << slot;
		EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[1]->value[0], 4) << "slot " << slot;
	}
}

TEST_F(HidReport, ArrayValuesPastTheUsagesSelectNothing)
{
	// Logical range 0-255 over three usages: values 3-255 name no usage.
	// The stored zeros select the first usage, so they are released first.
	struct hid_device *h = bound({0x05, 0x07, 0x19, 0x04, 0x29, 0x06, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
				      0x95, 0x02, 0x81, 0x00});
	ASSERT_EQ(send(h, {0xfe, 0x02}), 0);
	EXPECT_EQ(recorder::events, (std::vector<event_rec>{{0x00070004, 0}, {0x00070004, 0}, {0x00070006, 1}}));
	recorder::events.clear();
	ASSERT_EQ(send(h, {0x00, 0xff}), 0);
	EXPECT_EQ(recorder::events, (std::vector<event_rec>{{0x00070004, 1}, {0x00070006, 0}}));
}

TEST_F(HidReport, NumberedReportsAreFoundById)
{
	struct hid_device *h = bound(consumer);
	ASSERT_EQ(send(h, {0x02, 0x05}), 0);
	EXPECT_EQ(recorder::events,
		  (std::vector<event_rec>{{0x000c00e9, 1}, {0x000c00ea, 0}, {0x000c00e2, 1}}));
	recorder::events.clear();
	// The array's stored 0 selects usage 0 of the page, released first.
	ASSERT_EQ(send(h, {0x03, 0xe9, 0x00}), 0);
	EXPECT_EQ(recorder::events, (std::vector<event_rec>{{0x000c0000, 0}, {0x000c00e9, 1}}));

	// Report 4 is not defined: dropped before the driver sees it.
	fake_printk_clear();
	recorder::raws.clear();
	EXPECT_EQ(send(h, {0x04, 0x01}), -1);
	EXPECT_EQ(logged("undefined report_id 4 received"), 1u);
	EXPECT_TRUE(recorder::raws.empty());
}

TEST_F(HidReport, ShortReportIsZeroExtended)
{
	struct hid_device *h = bound(boot_mouse);
	// Four bytes in the buffer, three of them the report: the wheel reads 0.
	std::vector<u8> buf = {0x01, 0x05, 0xfb, 0x55};
	ASSERT_EQ(hid_input_report(h, HID_INPUT_REPORT, buf.data(), 3, 1), 0);
	EXPECT_EQ(logged("report 0 is too short, (3 < 4)"), 1u);
	EXPECT_EQ(recorder::events,
		  (std::vector<event_rec>{{0x00090001, 1}, {0x00090002, 0}, {0x00090003, 0}, {0x00010030, 5},
					  {0x00010031, -5}, {0x00010038, 0}}));
	EXPECT_EQ(buf[3], 0x55);
}

TEST_F(HidReport, EmptyReportsAndUnboundDevices)
{
	struct hid_device *h = bound(boot_mouse);
	std::vector<u8> b = {1};
	EXPECT_EQ(hid_input_report(h, HID_INPUT_REPORT, b.data(), 0, 1), -1);
	EXPECT_EQ(logged("empty report"), 1u);
	EXPECT_EQ(hid_input_report(h, 7, b.data(), 1, 1), -EINVAL);
	h->driver = nullptr;
	EXPECT_EQ(hid_input_report(h, HID_INPUT_REPORT, b.data(), 1, 1), -ENODEV);
	EXPECT_EQ(hid_input_report(nullptr, HID_INPUT_REPORT, b.data(), 1, 1), -ENODEV);
	EXPECT_TRUE(recorder::events.empty());
}

TEST_F(HidReport, DriverHooksCanEndProcessing)
{
	struct hid_device *h = bound(boot_mouse);
	struct answer_case {
		int raw, event, ret;
		size_t events;
	} cases[] = {
		{1, 0, 0, 0},       // the raw hook took the report
		{-5, 0, -5, 0},     // and failed it
		{0, 1, 0, 6},       // every event taken by the driver
		{0, -3, 0, 6},      // failed events are logged
	};
	for (const auto &c : cases) {
		recorder::raw_answer = c.raw;
		recorder::event_answer = c.event;
		recorder::events.clear();
		fake_printk_clear();
		EXPECT_EQ(send(h, {0, 1, 1, 0}), c.ret) << c.raw << " " << c.event;
		EXPECT_EQ(recorder::events.size(), c.events) << c.raw << " " << c.event;
		EXPECT_EQ(logged("recorder's event failed with -3"), c.event == -3 ? 6u : 0u);
	}
}

TEST_F(HidReport, DriverTablesChooseWhatTheHooksSee)
{
	struct hid_device *h = bound(boot_mouse);
	static const struct hid_report_id features_only[] = {{HID_FEATURE_REPORT}, {HID_TERMINATOR}};
	static const struct hid_usage_id x_only[] = {{0x00010030, HID_ANY_ID, HID_ANY_ID},
						     {0, HID_TERMINATOR, 0}};
	rec.drv.report_table = features_only;
	rec.drv.usage_table = x_only;
	ASSERT_EQ(send(h, {0, 7, 1, 0}), 0);
	EXPECT_TRUE(recorder::raws.empty());
	EXPECT_EQ(recorder::events, (std::vector<event_rec>{{0x00010030, 7}}));
}

TEST_F(HidReport, OutputReportAssembly)
{
	struct hid_device *h = parsed(boot_keyboard);
	struct hid_report *leds = h->reports[HID_OUTPUT_REPORT].by_id[0];
	ASSERT_NE(leds, nullptr);
	struct hid_field *f = leds->field[0];
	for (unsigned i = 0; i < 5; i++)
		ASSERT_EQ(hid_set_field(f, i, i == 0 || i == 2), 0);
	// The one byte of the report, with stale padding bits above the LEDs.
	std::vector<u8> out = {0xe0};
	hid_output_report(leds, out.data());
	EXPECT_EQ(out[0], 0x05);

	// Numbered, signed and spread over bytes: id 1, then -2 in 4 bits and
	// 0x123 in 12 bits.
	h = parsed({0x85, 0x01, 0x15, 0xf8, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x09, 0x30, 0x91, 0x02, 0x15, 0x00,
		    0x26, 0xff, 0x0f, 0x75, 0x0c, 0x09, 0x31, 0x91, 0x02});
	struct hid_report *r = h->reports[HID_OUTPUT_REPORT].by_id[1];
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(hid_set_field(r->field[0], 0, -2), 0);
	ASSERT_EQ(hid_set_field(r->field[1], 0, 0x123), 0);
	std::vector<u8> buf(3, 0xaa);
	hid_output_report(r, buf.data());
	EXPECT_EQ(buf, (std::vector<u8>{0x01, 0x3e, 0x12}));
}

TEST_F(HidReport, OutputValueTooLargeIsMasked)
{
	struct hid_device *h = parsed({0x15, 0x00, 0x25, 0x07, 0x75, 0x03, 0x95, 0x02, 0x09, 0x30, 0x91, 0x02});
	struct hid_report *r = h->reports[HID_OUTPUT_REPORT].by_id[0];
	r->field[0]->value[0] = 9; // past 3 bits, stored without hid_set_field's check
	r->field[0]->value[1] = 2;
	std::vector<u8> buf(1, 0xff);
	hid_output_report(r, buf.data());
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(logged("HID: implement() called with too large value 9!"), 1u);
}

TEST_F(HidReport, SetFieldChecksOffsetAndRange)
{
	struct hid_device *h = parsed({0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x09, 0x30, 0x91, 0x02});
	struct hid_field *f = h->reports[HID_OUTPUT_REPORT].by_id[0]->field[0];
	EXPECT_EQ(hid_set_field(f, 0, 200), -1);
	EXPECT_EQ(logged("value 200 is out of range"), 1u);
	EXPECT_EQ(hid_set_field(f, 0, 100), 0);
	EXPECT_EQ(hid_set_field(f, 1, -128), 0);
	EXPECT_EQ(f->value[0], 100);
	EXPECT_EQ(hid_set_field(f, 2, 1), -1);
	EXPECT_EQ(logged("offset (2) exceeds report_count (2)"), 1u);
	EXPECT_EQ(hid_set_field(nullptr, 0, 1), -1);
}

TEST_F(HidReport, WideValuesAreCutToThirtyTwoBits)
{
	struct hid_device *h = bound({0x75, 0x28, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02});
	ASSERT_EQ(send(h, {0x78, 0x56, 0x34, 0x12, 0xff}), 0);
	EXPECT_EQ(logged("HID: extract() called with n (40) > 32!"), 1u);
	EXPECT_EQ(recorder::events, (std::vector<event_rec>{{0x00000030, 0x12345678}}));
}

} // namespace
