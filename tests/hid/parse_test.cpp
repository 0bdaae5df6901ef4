// The report-descriptor parser over descriptors of real devices and over
// malformed ones: every refusal names its reason, every limit holds.
#include "hid_fixture.h"

namespace {

struct report_shape {
	unsigned kind, id, size, fields;
};

struct real_case {
	const char *name;
	const std::vector<u8> *desc;
	u32 collections, applications;
	std::vector<report_shape> reports;
};

TEST_F(Hid, RealDescriptorsParse)
{
	const real_case cases[] = {
		{"boot keyboard", &boot_keyboard, 1, 1,
		 {{HID_INPUT_REPORT, 0, 64, 2}, {HID_OUTPUT_REPORT, 0, 8, 1}}},
		{"boot mouse", &boot_mouse, 2, 1, {{HID_INPUT_REPORT, 0, 32, 2}}},
		{"tablet", &tablet, 2, 1, {{HID_INPUT_REPORT, 0, 48, 3}}},
		{"consumer", &consumer, 1, 1, {{HID_INPUT_REPORT, 2, 8, 1}, {HID_INPUT_REPORT, 3, 16, 1}}},
	};
	for (const auto &c : cases) {
		int err = -1;
		struct hid_device *h = parsed(*c.desc, &err);
		ASSERT_EQ(err, 0) << c.name;
		EXPECT_EQ(h->collection_count, c.collections) << c.name;
		EXPECT_EQ(h->application_count, c.applications) << c.name;
		EXPECT_EQ(h->rdesc_size, c.desc->size()) << c.name;
		EXPECT_EQ(std::memcmp(h->rdesc, c.desc->data(), c.desc->size()), 0) << c.name;
		for (const auto &r : c.reports) {
			struct hid_report *rep = h->reports[r.kind].by_id[r.id];
			ASSERT_NE(rep, nullptr) << c.name << " report " << r.id;
			EXPECT_EQ(rep->size, r.size) << c.name;
			EXPECT_EQ(rep->field_count, r.fields) << c.name;
			EXPECT_EQ(h->reports[r.kind].has_ids, r.id != 0) << c.name;
		}
	}
}

TEST_F(Hid, FieldsTakeTheirCollectionsAndRanges)
{
	struct hid_device *h = parsed(boot_mouse);
	struct hid_report *r = h->reports[HID_INPUT_REPORT].by_id[0];
	ASSERT_EQ(r->field_count, 2u);
	struct hid_field *buttons = r->field[0], *axes = r->field[1];
	EXPECT_EQ(buttons->application, HID_GD_MOUSE);
	EXPECT_EQ(buttons->physical, HID_GD_POINTER);
	EXPECT_EQ(buttons->logical, 0u);
	EXPECT_EQ(buttons->usage_count, 3u);
	EXPECT_EQ(buttons->usage[2].hid, 0x00090003u);
	EXPECT_EQ(buttons->flags, (u32)HID_MAIN_ITEM_VARIABLE);
	// The padding before the axes is bits without a field.
	EXPECT_EQ(axes->bit_offset, 8u);
	EXPECT_EQ(axes->index, 1u);
	EXPECT_EQ(axes->logical_minimum, -127);
	EXPECT_EQ(axes->logical_maximum, 127);
	EXPECT_EQ(axes->flags, (u32)(HID_MAIN_ITEM_VARIABLE | HID_MAIN_ITEM_RELATIVE));
	EXPECT_EQ(axes->usage[0].hid, 0x00010030u);
	EXPECT_EQ(axes->usage[2].hid, 0x00010038u);
	// Usages remember the collection they were declared in.
	EXPECT_EQ(axes->usage[0].owner_collection, 1u);
	EXPECT_EQ(h->collection[1].type, (u32)HID_COLLECTION_PHYSICAL);
	EXPECT_EQ(h->collection[1].level, 1u);

	struct hid_field *keys = parsed(boot_keyboard)->reports[HID_INPUT_REPORT].by_id[0]->field[1];
	EXPECT_EQ(keys->usage_count, 102u); // usages 0-101 for a count of 6
	EXPECT_EQ(keys->report_count, 6u);
	EXPECT_EQ(keys->usage[4].hid, 0x00070004u);
}

// Builds a descriptor from pieces.
std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts)
{
	std::vector<u8> d;
	for (const auto &p : parts)
		d.insert(d.end(), p.begin(), p.end());
	return d;
}
std::vector<u8> repeat(const std::vector<u8> &p, unsigned n)
{
	std::vector<u8> d;
	while (n--)
		d.insert(d.end(), p.begin(), p.end());
	return d;
}

const std::vector<u8> app_open = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01};
const std::vector<u8> close_c = {0xc0};
const std::vector<u8> byte_input = {0x75, 0x08, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02};

struct bad_case {
	const char *name;
	std::vector<u8> desc;
	const char *message;
};

TEST_F(Hid, MalformedDescriptorsAreRefused)
{
	const bad_case cases[] = {
		{"five nested collections", cat({repeat({0xa1, 0x00}, 5), repeat(close_c, 5)}),
		 "collection stack overflow"},
		{"collection left open", cat({app_open, byte_input}), "unbalanced collection at end of report description"},
		{"close without open", {0xc0}, "collection stack underflow"},
		{"pop without push", {0xb4}, "global enviroment stack underflow"},
		{"five pushes", repeat({0xa4}, 5), "global enviroment stack overflow"},
		{"report size 97", {0x75, 0x61}, "invalid report_size 97"},
		{"report count 12289", {0x96, 0x01, 0x30}, "invalid report_count 12289"},
		{"report id 0", {0x85, 0x00}, "report_id 0 is invalid"},
		{"report id 256", {0x86, 0x00, 0x01}, "report_id 256 is invalid"},
		{"unknown global tag", {0xc5, 0x00}, "unknown global tag 0xc"},
		{"local item without data", {0x08}, "item data expected for local item"},
		{"too many usages", cat({{0x05, 0x01, 0x19, 0x00, 0x2a, 0xff, 0xff}}), "usage index exceeded"},
		{"nested delimiters", {0xa9, 0x01, 0xa9, 0x01}, "nested delimiters"},
		{"bogus close delimiter", {0xa9, 0x00}, "bogus close delimiter"},
		{"delimiter left open", {0xa9, 0x01}, "unbalanced delimiter at end of report description"},
		{"long item", {0xfe, 0x01, 0x10, 0xaa}, "unexpected long global item"},
		{"item cut short", cat({app_open, {0x26, 0xff}}), "item fetching failed at offset 6"},
		{"long item cut short", {0xfe, 0x05, 0x10, 0xaa}, "item fetching failed at offset 0"},
		{"empty", {}, "item fetching failed at offset 0"},
		{"maximum below minimum", cat({app_open, {0x15, 0x05, 0x25, 0x01}, byte_input, close_c}),
		 "logical range invalid 5 1"},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		int err = 0;
		parsed(c.desc, &err);
		EXPECT_EQ(err, -EINVAL) << c.name;
		EXPECT_EQ(logged(c.message), 1u) << c.name << ": " << fake_printk_log;
	}
}

TEST_F(Hid, ParserMessagesNeedTheDebugParameter)
{
	hid_debug = 0;
	int err = 0;
	parsed({0xc0}, &err);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	hid_debug = 1;
	parsed({0xc0}, &err);
	EXPECT_EQ(logged("<7>drivers/hid/hid-core: collection stack underflow\n"), 1u) << fake_printk_log;
}

TEST_F(Hid, AcceptedEdges)
{
	int err = -1;
	// Report count 12288 is the largest accepted.
	parsed(cat({app_open, {0x75, 0x01, 0x96, 0x00, 0x30, 0x81, 0x01}, close_c}), &err);
	EXPECT_EQ(err, 0);
	// Reserved item types and unknown local and main tags are passed over.
	parsed(cat({app_open, {0x0c, 0x39, 0x01, 0xd0}, close_c}), &err);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(logged("reserved item type, tag 0x0"), 1u);
	EXPECT_EQ(logged("unknown local item tag 0x3"), 1u);
	EXPECT_EQ(logged("unknown main item tag 0xd"), 1u);
	// The second branch of a delimiter is an alternative, ignored.
	struct hid_device *h = parsed(cat({app_open, {0xa9, 0x01, 0x09, 0x30, 0xa9, 0x00, 0xa9, 0x01, 0x09, 0x31,
						      0xa9, 0x00},
					   {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, close_c}),
				      &err);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(logged("alternative usage ignored"), 1u);
	EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[0]->usage[0].hid, 0x00010030u);
}

TEST_F(Hid, CollectionArrayGrows)
{
	// Seventeen collections, never more than two open.
	int err = -1;
	struct hid_device *h = parsed(cat({app_open, repeat({0xa1, 0x00, 0xc0}, 16), close_c}), &err);
	ASSERT_EQ(err, 0);
	EXPECT_EQ(h->collection_count, 17u);
	EXPECT_EQ(h->collection_slots, 32u);
	EXPECT_EQ(h->collection[16].level, 1u);
	EXPECT_EQ(h->collection[0].type, (u32)HID_COLLECTION_APPLICATION);
	EXPECT_EQ(h->collection[0].usage, HID_GD_MOUSE);
}

TEST_F(Hid, UsageRangesFillAndRepeat)
{
	for (unsigned count : {8u, 10u}) {
		int err = -1;
		struct hid_device *h = parsed(cat({{0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x75, 0x01, 0x95, (u8)count,
						    0x81, 0x02}}),
					      &err);
		ASSERT_EQ(err, 0);
		struct hid_field *f = h->reports[HID_INPUT_REPORT].by_id[0]->field[0];
		ASSERT_EQ(f->usage_count, count);
		for (unsigned i = 0; i < count; i++)
			EXPECT_EQ(f->usage[i].hid, 0x00090000u + (i < 8 ? i + 1 : 8)) << count << " usage " << i;
	}
	// A four-byte usage is taken whole, ignoring the page.
	struct hid_device *h = parsed({0x05, 0x01, 0x0b, 0x01, 0x00, 0x0c, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02});
	EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[0]->usage[0].hid, 0x000c0001u);
}

TEST_F(Hid, InputWithoutUsagesOnlyReservesBits)
{
	int err = -1;
	struct hid_device *h = parsed({0x75, 0x04, 0x95, 0x08, 0x81, 0x01}, &err);
	ASSERT_EQ(err, 0);
	struct hid_report *r = h->reports[HID_INPUT_REPORT].by_id[0];
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->size, 32u);
	EXPECT_EQ(r->field_count, 0u);
}

TEST_F(Hid, SixtyFifthFieldIsDropped)
{
	int err = -1;
	struct hid_device *h = parsed(repeat(byte_input, 65), &err);
	ASSERT_EQ(err, 0);
	struct hid_report *r = h->reports[HID_INPUT_REPORT].by_id[0];
	EXPECT_EQ(r->field_count, 64u);
	EXPECT_EQ(r->size, 65u * 8);
	EXPECT_EQ(logged("too many fields in report"), 1u);
}

TEST_F(Hid, LogicalMaximumSignFollowsMinimum)
{
	struct sign_case {
		u8 min;
		s32 max;
	} cases[] = {{0x81, -1}, {0x00, 255}};
	for (const auto &c : cases) {
		struct hid_device *h = parsed({0x15, c.min, 0x25, 0xff, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02});
		EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[0]->logical_maximum, c.max) << (int)c.min;
	}
	// The physical range follows the same rule.
	struct hid_device *h = parsed({0x35, 0x81, 0x45, 0xff, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02});
	EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[0]->physical_maximum, -1);
}

TEST_F(Hid, ReportLongerThanThirtyTwoBitsOfOffsetIsRefused)
{
	// 12288 x 96 bits per item: 3800 of them would wrap a 32-bit size.
	int err = 0;
	parsed(cat({{0x75, 0x60, 0x96, 0x00, 0x30}, repeat({0x81, 0x01}, 3800)}), &err);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(logged("report 0 is too long"), 1u);
}

TEST_F(Hid, SecondParseStartsAfresh)
{
	// A failed parse leaves a report behind; the next parse does not add to it.
	struct hid_device *h = parsed(cat({byte_input, {0xc0}}));
	ASSERT_NE(h->reports[HID_INPUT_REPORT].by_id[0], nullptr);
	std::vector<u8> d = boot_mouse;
	ASSERT_EQ(hid_parse_report(h, d.data(), (unsigned)d.size()), 0);
	EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field_count, 2u);
	EXPECT_EQ(h->collection_count, 2u);
	EXPECT_EQ(h->rdesc_size, boot_mouse.size());
}

TEST_F(Hid, DriverFixupSeesTheDescriptorFirst)
{
	static struct hid_driver fixer = {};
	fixer.name = "fixer";
	// Turns the mouse's wheel usage into Z before the parse.
	fixer.report_fixup = [](struct hid_device *, u8 *data, unsigned size) {
		for (unsigned i = 0; i + 1 < size; i++)
			if (data[i] == 0x09 && data[i + 1] == 0x38)
				data[i + 1] = 0x32;
	};
	struct hid_device *h = hid_allocate_device();
	made.push_back(h);
	h->driver = &fixer;
	std::vector<u8> d = boot_mouse;
	ASSERT_EQ(hid_parse_report(h, d.data(), (unsigned)d.size()), 0);
	h->driver = nullptr;
	EXPECT_EQ(h->reports[HID_INPUT_REPORT].by_id[0]->field[1]->usage[2].hid, 0x00010032u);
}

} // namespace
