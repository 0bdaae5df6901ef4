// The debug files: usage and unit names, the "rdesc" dump of a parsed
// device, and the "events" ring with its readers.
#include "hid_fixture.h"
#include <orvane/poll.h>
#include <orvane/slab.h>
#include <orvane/abi/input.h>
#include <orvane/seq_file.h>

namespace {

class HidDebug : public Hid {
protected:
	struct hid_driver drv = {};
	struct hid_device *added_with(const std::vector<u8> &desc)
	{
		struct hid_device *h = fresh(BUS_USB, 0x1234, 0x5678);
		std::vector<u8> d = desc;
		EXPECT_EQ(hid_parse_report(h, d.data(), (unsigned)d.size()), 0);
		EXPECT_EQ(hid_add_device(h), 0);
		drv.name = "debugtest";
		h->driver = &drv; // bound by hand: reports are processed
		return h;
	}
	void TearDown() override
	{
		for (struct hid_device *h : made)
			h->driver = nullptr;
		Hid::TearDown();
	}
	std::string resolv(unsigned usage)
	{
		char *s = hid_resolv_usage(usage, nullptr);
		std::string r = s ? s : "<null>";
		kfree(s);
		return r;
	}
	std::string rdesc_of(struct hid_device *h)
	{
		debug_file df;
		EXPECT_EQ(open_debug(h->debug_rdesc, &df), 0);
		std::string s = read_all(&df);
		close_debug(&df);
		return s;
	}
};

TEST_F(HidDebug, UsageNames)
{
	struct name_case {
		unsigned usage;
		const char *text;
	} cases[] = {
		{0x00010030, "GenericDesktop.X"},   {0xff000001, "ff00.0001"},
		{0x00090003, "Button.0003"},        {0x000c00e9, "Consumer.VolumeUp"},
		{0x00010002, "GenericDesktop.Mouse"}, {0x00000005, "Undefined.0005"},
		{0xffff0001, "Vendor-specific-FF.0001"}, {0x00840004, "Power Device.UPS"},
		{0x00010999, "GenericDesktop.0999"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(resolv(c.usage), c.text) << std::hex << c.usage;
}

TEST_F(HidDebug, UnitNames)
{
	struct unit_case {
		u32 unit;
		const char *text;
	} cases[] = {
		{0x0011, "Unit(SI Linear : Centimeter)\n"},
		{0xf011, "Unit(SI Linear : Centimeter*Seconds^-1)\n"},
		{0x0014, "Unit(English Rotation : Degrees)\n"},
		{0x0e121, "Unit(SI Linear : Centimeter^2*Gram*Seconds^-2)\n"},
		{0x10000001, "Unit(SI Linear : None)\n"},
		{0x0005, "Unit(Invalid)\n"},
		{0x0010, "Unit(None : None)\n"},
	};
	for (const auto &c : cases) {
		// Physical range, exponent and unit on one variable field.
		struct hid_device *h = parsed({0x09, 0x30, 0x55, 0xfe, 0x67, (u8)c.unit, (u8)(c.unit >> 8),
					       (u8)(c.unit >> 16), (u8)(c.unit >> 24), 0x75, 0x08, 0x95, 0x01, 0x81,
					       0x02});
		ASSERT_EQ(hid_add_device(h), 0);
		std::string s = rdesc_of(h);
		EXPECT_NE(s.find("      " + std::string(c.text)), std::string::npos) << std::hex << c.unit << "\n" << s;
		EXPECT_NE(s.find("      Unit Exponent(-2)\n"), std::string::npos) << s;
	}
}

TEST_F(HidDebug, RdescShowsBytesReportsAndMapping)
{
	struct hid_device *h = added_with(boot_mouse);
	std::string s = rdesc_of(h);
	EXPECT_EQ(s.substr(0, 18), "05 01 09 02 a1 01 ");
	const char *expect =
		"\n\n"
		"  INPUT[INPUT]\n"
		"    Field(0)\n"
		"      Physical(GenericDesktop.Pointer)\n"
		"      Usage(3)\n"
		"        Button.0001\n"
		"        Button.0002\n"
		"        Button.0003\n"
		"      Logical Minimum(0)\n"
		"      Logical Maximum(1)\n"
		"      Report Size(1)\n"
		"      Report Count(3)\n"
		"      Report Offset(0)\n"
		"      Flags( Variable Absolute )\n"
		"    Field(1)\n"
		"      Physical(GenericDesktop.Pointer)\n"
		"      Usage(3)\n"
		"        GenericDesktop.X\n"
		"        GenericDesktop.Y\n"
		"        GenericDesktop.Wheel\n"
		"      Logical Minimum(-127)\n"
		"      Logical Maximum(127)\n"
		"      Report Size(8)\n"
		"      Report Count(3)\n"
		"      Report Offset(8)\n"
		"      Flags( Variable Relative )\n"
		"\n"
		"Button.0001 ---> Sync.Report\n";
	size_t at = s.find("\n\n");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(s.substr(at, std::strlen(expect)), expect) << s;

	// A mapped usage shows its event; an unknown code shows "?".
	struct hid_field *f = h->reports[HID_INPUT_REPORT].by_id[0]->field[1];
	f->usage[0].type = EV_REL;
	f->usage[0].code = 0;
	f->usage[2].type = EV_REL;
	f->usage[2].code = 15;
	f->usage[1].type = 30;
	s = rdesc_of(h);
	EXPECT_NE(s.find("GenericDesktop.X ---> Relative.X\n"), std::string::npos) << s;
	EXPECT_NE(s.find("GenericDesktop.Y ---> ?.?\n"), std::string::npos) << s;
	EXPECT_NE(s.find("GenericDesktop.Wheel ---> Relative.?\n"), std::string::npos) << s;
}

// Input report 2: a consumer array; output report 4: one field with every
// data bit of the main item set.
std::vector<u8> cat_consumer_output()
{
	return {0x05, 0x0c, 0x09, 0x01, 0xa1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x25, 0x03, 0x19, 0x00,
		0x29, 0x03, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0x85, 0x04, 0x09, 0xe0, 0x92, 0xff, 0x01, 0xc0};
}

TEST_F(HidDebug, NumberedReportsAndFlags)
{
	struct hid_device *h = added_with(cat_consumer_output());
	std::string s = rdesc_of(h);
	EXPECT_NE(s.find("  INPUT(2)[INPUT]\n"), std::string::npos) << s;
	EXPECT_NE(s.find("  OUTPUT(4)[OUTPUT]\n"), std::string::npos) << s;
	EXPECT_NE(s.find("      Flags( Constant Variable Relative Wrap NonLinear NoPreferredState NullState "
			 "Volatile BufferedByte )\n"),
		  std::string::npos)
		<< s;
	EXPECT_NE(s.find("      Flags( Array Absolute )\n"), std::string::npos) << s;
}

TEST_F(HidDebug, EventsStreamReportsAndValues)
{
	struct hid_device *h = added_with(boot_mouse);
	debug_file df;
	ASSERT_EQ(open_debug(h->debug_events, &df), 0);
	std::vector<u8> r = {0x01, 0x02, 0xff, 0x00};
	ASSERT_EQ(hid_input_report(h, HID_INPUT_REPORT, r.data(), 4, 1), 0);
	std::string s = read_all(&df);
	// Each piece of text keeps its zero byte in the stream.
	std::string want = std::string("\nreport (size 4) (unnumbered)\n") + '\0' + "report 0 (size 4) = " + '\0' +
			   " 01" + '\0' + " 02" + '\0' + " ff" + '\0' + " 00" + '\0' + "\n" + '\0' +
			   "Button.0001 = 1\n" + '\0' + "Button.0002 = 0\n" + '\0' + "Button.0003 = 0\n" + '\0' +
			   "GenericDesktop.X = 2\n" + '\0' + "GenericDesktop.Y = -1\n" + '\0' +
			   "GenericDesktop.Wheel = 0\n" + '\0';
	EXPECT_EQ(s, want);
	close_debug(&df);
}

TEST_F(HidDebug, ReadsTakeWhatIsAskedAndNoMore)
{
	struct hid_device *h = added_with(boot_mouse);
	debug_file df;
	ASSERT_EQ(open_debug(h->debug_events, &df), 0);
	char buf[64];
	EXPECT_EQ(read_debug(&df, buf, sizeof(buf)), -EAGAIN);
	hid_debug_event(h, "0123456789012345678901234567890123456789" + 1); // 39 bytes and the zero
	EXPECT_EQ(read_debug(&df, buf, 10), 10);
	EXPECT_EQ(std::string(buf, 10), "1234567890");
	EXPECT_EQ(read_debug(&df, buf, sizeof(buf)), 30);
	EXPECT_EQ(buf[29], '\0');
	EXPECT_EQ(read_debug(&df, buf, sizeof(buf)), -EAGAIN);
	close_debug(&df);
}

TEST_F(HidDebug, RingWrapsAndSlowReadersLoseOldText)
{
	struct hid_device *h = added_with(boot_mouse);
	debug_file df;
	ASSERT_EQ(open_debug(h->debug_events, &df), 0);
	char buf[600];
	// 300 bytes read, then 300 more written across the end of the ring.
	std::string a(299, 'a'), b(299, 'b');
	hid_debug_event(h, a.c_str());
	ASSERT_EQ(read_debug(&df, buf, sizeof(buf)), 300);
	hid_debug_event(h, b.c_str());
	ASSERT_EQ(read_debug(&df, buf, sizeof(buf)), 300);
	EXPECT_EQ(std::string(buf, 299), b);
	// 600 bytes unread: the writer laps the reader, who sees only the rest.
	hid_debug_event(h, b.c_str());
	hid_debug_event(h, a.c_str());
	ssize_t n = read_debug(&df, buf, sizeof(buf));
	EXPECT_EQ(n, 600 - 511);
	close_debug(&df);
}

TEST_F(HidDebug, RemovedDeviceEndsReaders)
{
	struct hid_device *h = added_with(boot_mouse);
	debug_file blocking, polled;
	ASSERT_EQ(open_debug(h->debug_events, &blocking, 0), 0);
	ASSERT_EQ(open_debug(h->debug_events, &polled), 0);
	EXPECT_EQ(polled.file.f_op->poll(&polled.file, nullptr), 0u);
	hid_debug_event(h, "x");
	EXPECT_EQ(polled.file.f_op->poll(&polled.file, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	char buf[8];
	EXPECT_EQ(read_debug(&polled, buf, sizeof(buf)), 2);
	EXPECT_EQ(read_debug(&blocking, buf, sizeof(buf)), 2);

	// The open files keep the device's records after it is gone.
	h->driver = nullptr;
	hid_destroy_device(h);
	forget(h);
	EXPECT_EQ(read_debug(&blocking, buf, sizeof(buf)), -EIO);
	EXPECT_EQ(polled.file.f_op->poll(&polled.file, nullptr), (unsigned)(POLLERR | POLLHUP));
	EXPECT_EQ(read_debug(&polled, buf, sizeof(buf)), -EAGAIN);
	close_debug(&blocking);
	close_debug(&polled);
}

TEST_F(HidDebug, SetFieldValuesReachTheStream)
{
	struct hid_device *h = added_with(boot_keyboard);
	debug_file df;
	ASSERT_EQ(open_debug(h->debug_events, &df), 0);
	ASSERT_EQ(hid_set_field(h->reports[HID_OUTPUT_REPORT].by_id[0]->field[0], 1, 1), 0);
	std::string s = read_all(&df);
	EXPECT_EQ(s, std::string("LED.CapsLock = 1\n") + '\0');
	close_debug(&df);
}

} // namespace
