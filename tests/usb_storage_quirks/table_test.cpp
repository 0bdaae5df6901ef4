// The id table and its parallel unusual-device table: their shape, the rows
// whose contents are fixed, and which row a plugged device's interface
// matches (vendor, product, bcdDevice range, interface triple) and what the
// first probe stage takes from it.
#include "quirks_fixture.h"
#include <cstring>
#include <set>
#include <orvane/errno.h>

namespace {

// Checks two tables that are tied together by index: row i of usb_stor_id_table decides which
// device matches, and row i of usb_stor_unusual_table how it is driven. The QuirkTable tests read
// the tables alone, while InterfaceMatchesItsRow plugs simulated devices and follows the matched
// row into usb_stor_probe1. They rely on one layout: 272 device rows, then 18 generic rows, then
// an all-zero end entry at index 290. Adding or removing a device row means changing device_rows,
// or the end and the generic rows are looked for in the wrong place.
constexpr int device_rows = 272;
// Six command sets for each of three transports.
constexpr int generic_rows = 18;
constexpr int all_rows = device_rows + generic_rows;

bool is_end(const usb_id_entry *e)
{
	// A blank row in the middle would look just like the end, so the shape test asserts that no
	// row before all_rows is blank.
	return !e->match_flags && !e->idVendor && !e->idProduct && !e->bcdDevice_lo && !e->bcdDevice_hi &&
	       !e->bInterfaceClass && !e->driver_info;
}

// Finds the device row of vendor:product whose range starts at lo.
int row_of(u16 vid, u16 pid, u16 lo)
{
	// Only device rows are searched, and lo must equal the row's low bound, not merely fall in its
	// range. It is part of the key because one product can have several rows, as 054c:0010 has at
	// 0x0106 and 0x0500.
	for (int i = 0; i < device_rows; i++) {
		const usb_id_entry &e = usb_stor_id_table[i];
		if (e.idVendor == vid && e.idProduct == pid && e.bcdDevice_lo == lo)
			return i;
	}
	return -1;
}

TEST(QuirkTable, ShapeAndRowKinds)
{
	// Both tables end after the same entry with an all-zero one.
	EXPECT_TRUE(is_end(&usb_stor_id_table[all_rows]));
	// Generic rows have null names too, but their subclass is never 0, so they differ from the end
	// entry.
	const usb_stor_unusual_dev &end = usb_stor_unusual_table[all_rows];
	EXPECT_TRUE(!end.vendor_name && !end.product_name && !end.subclass && !end.transport && !end.initializer);

	int other_type = 0;
	// Vendor, product and low bound must be unique, because row_of returns the first hit and would
	// hide a second row with the same key.
	std::set<std::tuple<u16, u16, u16>> keys;
	for (int i = 0; i < all_rows; i++) {
		const usb_id_entry &e = usb_stor_id_table[i];
		const usb_stor_unusual_dev &u = usb_stor_unusual_table[i];
		ASSERT_FALSE(is_end(&e)) << i;
		// driver_info packs two things: the type from bit 24 up, and the quirk flags in the bits
		// under US_FL_ID_MASK. 1ul << 24 is therefore type 1 with no flags.
		unsigned type = (unsigned)(e.driver_info >> 24);
		EXPECT_LE(type, 1u) << i;
		other_type += type == 0;
		// Overrides the driver can run: a command set 1-6, a transport
		// 0x00, 0x01 or 0x50, or the interface's own value.
		EXPECT_TRUE(u.subclass == US_USE_INTERFACE || (u.subclass >= US_SC_RBC && u.subclass <= US_SC_SCSI)) << i;
		EXPECT_TRUE(u.transport == US_USE_INTERFACE || u.transport == US_PR_CBI || u.transport == US_PR_CB ||
			    u.transport == US_PR_BULK)
			<< i;
		if (i < device_rows) {
			// This mask shares no bit with the 0x0380 of the generic rows: a row selects either by
			// device or by interface, not by both.
			EXPECT_EQ(e.match_flags, 0x000f) << i;
			EXPECT_LE(e.bcdDevice_lo, e.bcdDevice_hi) << i;
			EXPECT_TRUE(u.vendor_name && u.product_name && *u.vendor_name && *u.product_name) << i;
			// Only named flags.
			EXPECT_EQ(e.driver_info & US_FL_ID_MASK & ~((1ul << US_FL_COUNT) - 1), 0u) << i;
			// insert reports false in second when the key is already there.
			EXPECT_TRUE(keys.insert({e.idVendor, e.idProduct, e.bcdDevice_lo}).second) << i;
		} else {
			// Generic rows: subclass 1-6 of CB, then CBI, then Bulk-only.
			int g = i - device_rows;
			static const u8 protos[3] = {US_PR_CB, US_PR_CBI, US_PR_BULK};
			EXPECT_EQ(e.match_flags, 0x0380) << i;
			EXPECT_EQ(e.bInterfaceClass, 8) << i;
			// With g = 17 this gives subclass 17 % 6 + 1 = 6 and protocol index 17 / 6 = 2,
			// Bulk-only SCSI.
			EXPECT_EQ(e.bInterfaceSubClass, g % 6 + 1) << i;
			EXPECT_EQ(e.bInterfaceProtocol, protos[g / 6]) << i;
			EXPECT_EQ(e.driver_info, 1ul << 24) << i;
			EXPECT_TRUE(!u.vendor_name && !u.product_name && !u.initializer) << i;
			// A generic row repeats the values it matched on, so applying it as an override
			// changes nothing.
			EXPECT_EQ(u.subclass, e.bInterfaceSubClass) << i;
			EXPECT_EQ(u.transport, e.bInterfaceProtocol) << i;
		}
	}
	// Exactly two rows in the whole table have type 0; the others have type 1.
	EXPECT_EQ(other_type, 2);
}

// The expected contents of one device row. In sub and proto, 0xff stands for the interface's own
// value, and a null init means that no initialiser runs.
struct fixed_row {
	u16 vid, pid, lo, hi;
	const char *vname, *pname;
	u8 sub, proto;
	int (*init)(usb_stor_data *);
	u32 flags;
};

const fixed_row fixed_rows[] = {
	{0x03eb, 0x2002, 0x0100, 0x0100, "ATMEL", "SND1 Storage", 0xff, 0xff, nullptr, US_FL_IGNORE_RESIDUE},
	{0x03f0, 0x0107, 0x0200, 0x0200, "HP", "CD-Writer+", 0x05, 0x01, nullptr, 0},
	{0x0411, 0x001c, 0x0113, 0x0113, "Buffalo", "DUB-P40G HDD", 0xff, 0xff, nullptr, US_FL_FIX_INQUIRY},
	{0x0451, 0x5416, 0x0100, 0x0100, "Neuros Audio", "USB 2.0 HD 2.5", 0xff, 0x50, nullptr, US_FL_NEED_OVERRIDE},
	{0x04b3, 0x4001, 0x0110, 0x0110, "IBM", "IBM RSA2", 0xff, 0x01, nullptr, US_FL_MAX_SECTORS_MIN},
	{0x04e6, 0x0002, 0x0100, 0x0100, "Shuttle", "eUSCSI Bridge", 0xff, 0xff, usb_stor_bridge_init,
	 US_FL_SCM_MULT_TARG},
	{0x04e6, 0x000b, 0x0100, 0x0100, "Shuttle", "eUSCSI Bridge", 0x06, 0x50, usb_stor_bridge_init,
	 US_FL_SCM_MULT_TARG},
	{0x04e8, 0x5122, 0x0000, 0x9999, "Samsung", "YP-CP3", 0xff, 0xff, nullptr,
	 US_FL_MAX_SECTORS_64 | US_FL_BULK_IGNORE_TAG},
	{0x054c, 0x0010, 0x0106, 0x0450, "Sony", "DSC-S30/S70/S75/505V/F505/F707/F717/P8", 0x06, 0xff, nullptr,
	 US_FL_SINGLE_LUN | US_FL_NOT_LOCKABLE | US_FL_NO_WP_DETECT},
	{0x05c6, 0x1000, 0x0000, 0x9999, "Option N.V.", "Mass Storage", 0xff, 0xff, usb_stor_zero_cd_init, 0},
	{0x05e3, 0x0701, 0x0000, 0xffff, "Genesys Logic", "USB to IDE Optical", 0xff, 0xff, nullptr,
	 US_FL_IGNORE_RESIDUE | US_FL_GO_SLOW | US_FL_MAX_SECTORS_64},
	{0x0af0, 0x6971, 0x0000, 0x9999, "Option N.V.", "Mass Storage", 0xff, 0xff, usb_stor_zero_cd_init, 0},
	{0x1019, 0x0c55, 0x0000, 0x0110, "Desknote", "UCR-61S2B", 0xff, 0xff, usb_stor_card_reader_init, 0},
	{0x1186, 0x3e04, 0x0000, 0x0000, "D-Link", "USB Mass Storage", 0xff, 0xff, usb_stor_zero_cd_init,
	 US_FL_IGNORE_DEVICE},
	{0x1199, 0x0fff, 0x0000, 0x9999, "Sierra Wireless", "USB MMC Storage", 0xff, 0xff, usb_stor_tru_install_init, 0},
	{0x12d1, 0x1001, 0x0000, 0x0000, "HUAWEI MOBILE", "Mass Storage", 0xff, 0xff, usb_stor_modem_wake_init, 0},
};

TEST(QuirkTable, FixedRows)
{
	// The first and last device rows bracket the table order.
	EXPECT_EQ(row_of(0x03eb, 0x2002, 0x0100), 0);
	// Being found at the last index also shows that device_rows matches the real number of device
	// rows.
	EXPECT_EQ(row_of(0xed10, 0x7636, 0x0001), device_rows - 1);
	for (const auto &r : fixed_rows) {
		// vid, pid and lo are the search key and so already proved by the hit; the high bound and
		// the paired row remain to be checked.
		int i = row_of(r.vid, r.pid, r.lo);
		ASSERT_GE(i, 0) << std::hex << r.vid << ":" << r.pid;
		const usb_id_entry &e = usb_stor_id_table[i];
		const usb_stor_unusual_dev &u = usb_stor_unusual_table[i];
		EXPECT_EQ(e.bcdDevice_hi, r.hi) << r.pname;
		EXPECT_STREQ(u.vendor_name, r.vname);
		EXPECT_STREQ(u.product_name, r.pname);
		EXPECT_EQ(u.subclass, r.sub) << r.pname;
		EXPECT_EQ(u.transport, r.proto) << r.pname;
		EXPECT_EQ(u.initializer, r.init) << r.pname;
		// The mask takes off the type bits, which the shape test covers.
		EXPECT_EQ((u32)(e.driver_info & US_FL_ID_MASK), r.flags) << r.pname;
	}
}

// One plugged device and the row it should get. generic counts only when row_vid is 0.
struct match_case {
	const char *what;
	quirk_dev_spec dev;
	u16 row_vid, row_pid, row_lo; // the device row expected, or 0
	int generic; // else the generic row (0-17), or -1: no match
};

// A generic index is 6 times the transport's place (CB 0, CBI 1, Bulk-only 2) plus subclass minus
// 1: CB with subclass 4 gives 3, CBI with 5 gives 6 + 4 = 10, Bulk-only with 6 gives 12 + 5 = 17.
// The seventh value in a device, where given, is its device class.
const match_case match_cases[] = {
	{"Bulk-only SCSI of an unknown product", {0x1234, 0x5678, 0x0100, 8, 6, 0x50}, 0, 0, 0, 17},
	{"CB floppy of an unknown product", {0x1234, 0x5678, 0x0100, 8, 4, 0x01}, 0, 0, 0, 3},
	{"CBI 8070i of an unknown product", {0x1234, 0x5678, 0x0100, 8, 5, 0x00}, 0, 0, 0, 10},
	{"unknown command set", {0x1234, 0x5678, 0x0100, 8, 7, 0x50}, 0, 0, 0, -1},
	{"unknown transport", {0x1234, 0x5678, 0x0100, 8, 6, 0x62}, 0, 0, 0, -1},
	{"not mass storage", {0x1234, 0x5678, 0x0100, 3, 0, 0}, 0, 0, 0, -1},
	// A vendor-specific device's interface class means nothing alone.
	{"class 8 on a vendor-specific device", {0x1234, 0x5678, 0x0100, 8, 6, 0x50, 0xff}, 0, 0, 0, -1},
	{"bridge at its one revision", {0x04e6, 0x000b, 0x0100, 8, 6, 0x50}, 0x04e6, 0x000b, 0x0100, 0},
	{"bridge's overrides replace the interface's", {0x04e6, 0x000b, 0x0100, 8, 2, 0x01}, 0x04e6, 0x000b, 0x0100, 0},
	{"CD writer's overrides", {0x03f0, 0x0107, 0x0200, 8, 6, 0x50}, 0x03f0, 0x0107, 0x0200, 0},
	{"bridge one revision later", {0x04e6, 0x000b, 0x0101, 8, 6, 0x50}, 0, 0, 0, 17},
	// A device row matches whatever the interface is.
	{"bridge with a vendor interface", {0x04e6, 0x0002, 0x0100, 0xff, 0, 0}, 0x04e6, 0x0002, 0x0100, 0},
	{"camera at the low bound", {0x054c, 0x0010, 0x0106, 8, 6, 0x01}, 0x054c, 0x0010, 0x0106, 0},
	{"camera at the high bound", {0x054c, 0x0010, 0x0450, 8, 6, 0x01}, 0x054c, 0x0010, 0x0106, 0},
	{"camera between its two ranges", {0x054c, 0x0010, 0x0451, 8, 6, 0x01}, 0, 0, 0, 5},
	{"camera in its second range", {0x054c, 0x0010, 0x0500, 8, 6, 0x01}, 0x054c, 0x0010, 0x0500, 0},
	{"camera below both", {0x054c, 0x0010, 0x0105, 8, 6, 0x01}, 0, 0, 0, 5},
	{"range up to ffff", {0x05e3, 0x0701, 0xffff, 8, 6, 0x50}, 0x05e3, 0x0701, 0x0000, 0},
	// Ranges compare as numbers, not as decimal digits.
	{"range up to 9999 at 9a00", {0x04e8, 0x5122, 0x9a00, 8, 6, 0x50}, 0, 0, 0, 17},
	{"range up to 9999 at 9999", {0x04e8, 0x5122, 0x9999, 8, 6, 0x50}, 0x04e8, 0x5122, 0x0000, 0},
	{"same product, other vendor", {0x04e7, 0x000b, 0x0100, 8, 6, 0x50}, 0, 0, 0, 17},
	{"ignored D-Link", {0x1186, 0x3e04, 0x0000, 8, 6, 0x50}, 0x1186, 0x3e04, 0x0000, 0},
};

TEST_F(Quirks, InterfaceMatchesItsRow)
{
	for (const auto &c : match_cases) {
		struct usb_interface *intf = plug(c.dev);
		ASSERT_NE(intf, nullptr) << c.what;
		int want = c.row_vid ? row_of(c.row_vid, c.row_pid, c.row_lo)
				     : c.generic < 0 ? -1 : device_rows + c.generic;
		// Without this check a mistyped device row would give want = -1 and pass for a case that
		// expects no match.
		ASSERT_TRUE(!c.row_vid || want >= 0) << c.what;
		const struct usb_id_entry *id = usb_match_id(intf, usb_stor_id_table);
		// A known device with a standard interface fits a generic row as well: the bridge
		// 04e6:000b with 6/0x50 also fits row 17. The device row must win, which depends on the
		// device rows coming first.
		EXPECT_EQ(id_index(id), want) << c.what;
		if (id) {
			// The first probe stage applies the row: its flags, and each
			// override unless it says to use the interface's value.
			const usb_stor_unusual_dev *u = &usb_stor_unusual_table[id_index(id)];
			u32 flags = (u32)(id->driver_info & US_FL_ID_MASK);
			// Starts as null, so a probe that hands back no record skips the checks on its fields.
			struct usb_stor_data *us = nullptr;
			int r = usb_stor_probe1(&us, intf, id, u);
			// The ignore flag alone turns the result into -ENODEV.
			EXPECT_EQ(r, flags & US_FL_IGNORE_DEVICE ? -ENODEV : 0) << c.what;
			if (us) {
				EXPECT_EQ(us->quirks, flags) << c.what;
				EXPECT_EQ(us->unusual, u) << c.what;
				// The bridge plugged with 2/0x01 ends up with its row's 6/0x50, while a row
				// without overrides keeps what the interface reported.
				EXPECT_EQ(us->if_subclass, u->subclass == US_USE_INTERFACE ? c.dev.sub : u->subclass) << c.what;
				EXPECT_EQ(us->if_protocol, u->transport == US_USE_INTERFACE ? c.dev.proto : u->transport)
					<< c.what;
				drop_us(us);
			}
		}
		// Nothing is on the ignore list.
		EXPECT_EQ(usb_usual_ignore_device(intf), 0) << c.what;
		// Every case uses the same root port, so it has to be free before the next plug.
		unplug();
	}
}

} // namespace
