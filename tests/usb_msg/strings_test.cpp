// String descriptors: the language table read once, the retries and
// repairs for broken devices, and the conversion to UTF-8.
#include <gtest/gtest.h>
#include <cstring>
#include "bench.h"
#include <orvane/errno.h>
#include <orvane/slab.h>

using namespace bench;

namespace {

// A device without strings in its device descriptor: nothing has read
// its language table yet.
struct usb_strings : ::testing::Test {
	void SetUp() override
	{
		device_up({{1, 50, {{{0, 0, 8, 6, 0x50, {}}}}, 0, {}}});
		// The tests below count reads of the language table, so they need a start where
		// have_langid is still false; a read during bring-up would make those counts wrong.
		ASSERT_FALSE(udev->have_langid);
	}
	void TearDown() override { device_down(); }
};

// The high byte of the value is descriptor type 3 and the low byte the string index, so index 1
// looks for 0x0301 and index 0 for the language table.
int string_reads(int index) { return count(USB_REQ_GET_DESCRIPTOR, 0x0300 | index); }
void set_lang(const bytes &raw) { set_string(0, raw); }

} // namespace

TEST_F(usb_strings, a_string_is_read_in_the_devices_first_language)
{
	// Length 6, type 3, then two little-endian codes, 0x0407 and 0x0409; the first one is taken
	// even though English is also offered.
	set_lang({6, 3, 0x07, 0x04, 0x09, 0x04});
	set_string(2, string_desc("Stick"));
	char buf[32];
	EXPECT_EQ(usb_string(udev, 2, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "Stick");
	EXPECT_EQ(udev->string_langid, 0x0407);
	EXPECT_EQ(log().back().wIndex, 0x0407);
	EXPECT_EQ(log().back().wLength, 255);
}

TEST_F(usb_strings, descriptor_contents_and_what_comes_out)
{
	struct row {
		const char *what;
		bytes desc;
		int result;
		const char *text;
	};
	const row rows[] = {
		{"odd length loses its last byte", {5, 3, 'A', 0, 'B'}, 1, "A"},
		{"length beyond what arrived", {40, 3, 'O', 0, 'K', 0}, 2, "OK"},
		{"zeroed header is repaired", {0, 0, 'A', 0, 'B', 0}, 2, "AB"},
		{"repair stops at a non-printable pair", {0, 0, 'A', 0, 1, 0, 'C', 0}, 1, "A"},
		{"zeroed header, not text", {0, 0, 1, 0, 'B', 0}, -EINVAL, ""},
		{"only a header", {2, 3}, 0, ""},
		{"a length below the header", {1, 3, 'A', 0}, -EINVAL, ""},
		{"non-ASCII becomes UTF-8", {6, 3, 0xe9, 0x00, 0xac, 0x20}, 5, "\xc3\xa9\xe2\x82\xac"},
	};
	for (const row &r : rows) {
		// Index 1 is replaced for each row. The result counts UTF-8 bytes, not characters: 0x00e9
		// takes two bytes and 0x20ac three, hence 5 for two characters.
		set_string(1, r.desc);
		char buf[32];
		// The filler shows whether a terminator was written: the rows that fail expect an empty
		// string, not a buffer left as it was.
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), r.result) << r.what;
		EXPECT_STREQ(buf, r.text) << r.what;
	}
}

TEST_F(usb_strings, the_text_is_cut_to_the_callers_buffer)
{
	set_string(1, string_desc("Hello"));
	char buf[4];
	// Three characters and the terminator fill the four bytes, and the result leaves the
	// terminator out.
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "Hel");
	// A multi-byte character that does not fit whole is left out.
	set_string(1, {6, 3, 'a', 0, 0xac, 0x20});
	// After 'a' and the terminator one byte is left, too little for the three bytes of 0x20ac.
	EXPECT_EQ(usb_string(udev, 1, buf, 3), 1);
	EXPECT_STREQ(buf, "a");
}

TEST_F(usb_strings, a_two_byte_language_table_defaults_to_english_once)
{
	// A bare header is a valid answer that names no language.
	set_lang({2, 3});
	set_string(1, string_desc("A"));
	set_string(2, string_desc("B"));
	char buf[8];
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), 1);
	EXPECT_EQ(usb_string(udev, 2, buf, sizeof(buf)), 1);
	EXPECT_EQ(udev->string_langid, 0x0409);
	EXPECT_EQ(log().back().wIndex, 0x0409);
	EXPECT_EQ(string_reads(0), 1);
	std::string log = log_text();
	size_t at = log.find("string descriptor 0 malformed (err = 2), defaulting to 0x0409");
	ASSERT_NE(at, std::string::npos) << log;
	// "malformed" begins 20 characters into the message, so a search from 30 on finds it again
	// only if the warning was logged twice.
	EXPECT_EQ(log.find("malformed", at + 30), std::string::npos);
}

TEST_F(usb_strings, a_device_that_stalls_the_language_table_is_never_asked_again)
{
	usb_sim_dev_rule(sdev, stall(USB_REQ_GET_DESCRIPTOR, 0x0300));
	set_string(1, string_desc("A"));
	char buf[8];
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), -EPIPE);
	// The failure is remembered as -1, unlike a malformed table, which gives 0x0409. The second
	// call must return the same error without any traffic.
	EXPECT_EQ(udev->string_langid, -1);
	EXPECT_NE(log_text().find("string descriptor 0 read error: -32"), std::string::npos);
	size_t before = log().size();
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), -EPIPE);
	EXPECT_EQ(log().size(), before);
	EXPECT_EQ(string_reads(1), 0);
}

TEST_F(usb_strings, a_language_table_of_the_wrong_type_defaults_to_english)
{
	// The type byte is 2 where a string descriptor has 3. The read counts as failed, yet the
	// device did answer, so English is assumed instead of giving up on strings.
	usb_sim_dev_rule(sdev, answer(USB_REQ_GET_DESCRIPTOR, 0x0300, {4, 2, 9, 4}));
	set_string(1, string_desc("A"));
	char buf[8];
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), 1);
	EXPECT_EQ(udev->string_langid, 0x0409);
	EXPECT_NE(log_text().find("malformed (err = -61)"), std::string::npos);
}

TEST_F(usb_strings, a_failed_long_read_falls_back_to_the_length_first)
{
	set_string(3, string_desc("Flaky"));
	usb_sim_dev_rule(sdev, stall(USB_REQ_GET_DESCRIPTOR, 0x0303, 3)); // the three 255-byte tries
	char buf[16];
	EXPECT_EQ(usb_string(udev, 3, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "Flaky");
	std::vector<int> lengths;
	for (const usb_sim_req &r : log())
		if (r.wValue == 0x0303)
			lengths.push_back(r.wLength);
	// Three full-size tries fail, two bytes then fetch the header, and its length byte gives the
	// exact size: 2 + 5 * 2 = 12.
	EXPECT_EQ(lengths, (std::vector<int>{255, 255, 255, 2, 12}));
}

TEST_F(usb_strings, the_no_255_quirk_reads_the_length_first)
{
	// Set before the first string read, so the read of the language table has to obey it too.
	udev->quirks = USB_QUIRK_NO_255_STRING_READ;
	set_string(3, string_desc("Q"));
	char buf[16];
	EXPECT_EQ(usb_string(udev, 3, buf, sizeof(buf)), 1);
	// Without this check the loop would pass on an empty log.
	ASSERT_FALSE(log().empty());
	for (const usb_sim_req &r : log())
		EXPECT_NE(r.wLength, 255);
}

TEST_F(usb_strings, bad_arguments_and_suspended_devices)
{
	char buf[8];
	EXPECT_EQ(usb_string(udev, 0, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(usb_string(udev, 1, nullptr, 8), -EINVAL);
	EXPECT_EQ(usb_string(udev, 1, buf, 0), -EINVAL);
	// The index has one byte in the request, so 256 cannot be asked for. Index 0 is refused as
	// well, being the language table and not a text.
	EXPECT_EQ(usb_string(udev, 256, buf, sizeof(buf)), -EINVAL);
	EXPECT_TRUE(log().empty());
	usb_set_device_state(udev, USB_STATE_SUSPENDED);
	EXPECT_EQ(usb_string(udev, 1, buf, sizeof(buf)), -EHOSTUNREACH);
	// Puts the state back so that TearDown() does not meet a suspended device.
	usb_set_device_state(udev, USB_STATE_ADDRESS);
}

TEST_F(usb_strings, cached_strings_are_exactly_sized_copies)
{
	set_string(4, string_desc("Maker"));
	// The copy belongs to the caller, who releases it with kfree().
	char *s = usb_cache_string(udev, 4);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "Maker");
	kfree(s);
	EXPECT_EQ(usb_cache_string(udev, 0), nullptr);
	EXPECT_EQ(usb_cache_string(udev, 9), nullptr); // the device has none
	set_string(5, {2, 3});
	EXPECT_EQ(usb_cache_string(udev, 5), nullptr); // empty
}
