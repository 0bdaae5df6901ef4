// The device initialisers: the bytes each puts on the wire, what a device
// that stalls, fails or answers short makes of them, the two mode-switch
// parameters, and the "truinst" attribute; then the probe path itself for an
// ignored device and a mode switch.
#include "quirks_fixture.h"
#include <cstring>
#include <orvane/errno.h>
#include "fake_crypto_deps.h"

namespace {

using bytes = std::vector<u8>;

// A Bulk-only command block as the device receives it (31 bytes).
bytes cbw(const bytes &tag, u32 len, u8 flags, u8 cdb_len, const bytes &cdb)
{
	// The tag is given as raw bytes in wire order, while len is written low byte first: 36 becomes
	// 24 00 00 00.
	bytes b = {'U', 'S', 'B', 'C'};
	b.insert(b.end(), tag.begin(), tag.end());
	for (int i = 0; i < 4; i++)
		b.push_back((u8)(len >> (8 * i)));
	b.push_back(flags);
	b.push_back(0); // LUN
	b.push_back(cdb_len);
	bytes c = cdb;
	// Short commands are padded with zeros to the fixed 16 bytes, which gives 4 + 4 + 4 + 3 + 16 =
	// 31.
	c.resize(16);
	b.insert(b.end(), c.begin(), c.end());
	return b;
}

bytes csw(const bytes &tag)
{
	// Signature 4, tag 4, residue 4 and status 1 make 13 bytes; the zeros mean no residue and
	// success.
	bytes b = {'U', 'S', 'B', 'S'};
	b.insert(b.end(), tag.begin(), tag.end());
	b.insert(b.end(), {0, 0, 0, 0, 0});
	return b;
}

// The requests of one kind the device saw.
unsigned requests(usb_sim_dev *d, u8 type, u8 req) { return usb_sim_dev_count(d, type, req); }

TEST_F(Quirks, BridgeEnableAndModemWakeIgnoreTheAnswer)
{
	// Both passes expect 0 from the two initialisers: a stalled request must not fail the probe.
	for (bool stall : {false, true}) {
		struct usb_interface *intf = plug({0x04e6, 0x0002, 0x0100});
		ASSERT_NE(intf, nullptr);
		struct usb_stor_data *us = make_us(intf);
		ASSERT_NE(us, nullptr);
		// Stays -1 unless the device really receives a data byte, so a missing data stage cannot
		// pass for a byte of 0.
		int data_byte = -1;
		sdev->on_control = [&](usb_sim_dev *, const usb_ctrl_setup &s, u8 *data, unsigned len) -> int {
			if (s.bRequestType == 0x41 && s.bRequest == 0x0c) {
				data_byte = len ? data[0] : -1;
				return stall ? -EPIPE : (int)len;
			}
			if (s.bRequestType == 0 && s.bRequest == USB_REQ_SET_FEATURE && stall)
				return -EPIPE;
			return USB_SIM_PASS;
		};
		EXPECT_EQ(usb_stor_bridge_init(us), 0) << stall;
		// make_us clears the log after enumeration, so the initialiser's request is entry 0. A
		// size of 1 in the stalling pass also shows that the request is not repeated.
		ASSERT_EQ(sdev->log.size(), 1u);
		const usb_sim_req &b = sdev->log[0];
		EXPECT_EQ(b.bRequestType, 0x41);
		EXPECT_EQ(b.bRequest, 0x0c);
		EXPECT_EQ(b.wValue, 1);
		EXPECT_EQ(b.wIndex, 0);
		EXPECT_EQ(b.wLength, 1);
		EXPECT_EQ(data_byte, 1);

		EXPECT_EQ(usb_stor_modem_wake_init(us), 0) << stall;
		ASSERT_EQ(sdev->log.size(), 2u);
		const usb_sim_req &w = sdev->log[1];
		EXPECT_EQ(w.bRequestType, 0);
		EXPECT_EQ(w.bRequest, USB_REQ_SET_FEATURE);
		EXPECT_EQ(w.wValue, 1);
		EXPECT_EQ(w.wIndex, 0);
		EXPECT_EQ(w.wLength, 0);
		// Both initialisers work over the control pipe alone.
		EXPECT_TRUE(outs.empty());
		drop_us(us);
		unplug();
	}
}

// One way the exchange of command block and status can go, with the initialiser's result for it.
struct card_case {
	const char *what;
	bool stall_out;
	int status_len; // bytes of status the device sends; -1: it stalls
	int result;
};

const card_case card_cases[] = {
	{"status block comes back", false, 13, 0},
	{"command block stalled", true, 13, -EIO},
	{"status stalled", false, -1, -EIO},
	{"status cut short", false, 5, -EIO},
};

TEST_F(Quirks, CardReaderSendsTheSlotEnableCommand)
{
	// Tag and data length are both zero, so no data stage follows and the status block is the only
	// answer the device owes.
	const bytes want = cbw({0, 0, 0, 0}, 0, 0, 12, {0xec, 0x0a, 0x06, 0x00, '$', 'P', 'C', 'C', 'H', 'I', 'P', 'S'});
	ASSERT_EQ(want.size(), 31u);
	for (const auto &c : card_cases) {
		struct usb_interface *intf = plug({0x1019, 0x0c55, 0x0100});
		ASSERT_NE(intf, nullptr);
		struct usb_stor_data *us = make_us(intf);
		ASSERT_NE(us, nullptr);
		EXPECT_EQ(us->unusual->initializer, usb_stor_card_reader_init);
		// A halted endpoint refuses the block before on_bulk_out can see it, which is why outs is
		// checked only for the other cases.
		if (c.stall_out)
			usb_sim_ep_halt(sdev, 0x02, true);
		on_bulk_out = [&](const bytes &) {
			if (c.status_len < 0)
				answer_in({}, -EPIPE);
			else {
				bytes st = csw({0, 0, 0, 0});
				// 13 leaves the block whole; 5 leaves the signature and one byte of the tag.
				st.resize((size_t)c.status_len);
				answer_in(st);
			}
		};
		EXPECT_EQ(usb_stor_card_reader_init(us), c.result) << c.what;
		if (!c.stall_out) {
			ASSERT_EQ(outs.size(), 1u) << c.what;
			EXPECT_EQ(outs[0], want) << c.what;
		}
		// No transfer may be outstanding, after a failure either, because drop_us frees the URB
		// next.
		EXPECT_EQ(usb_sim_pending(sim, sdev), 0u) << c.what;
		drop_us(us);
		unplug();
	}
}

// The information block with a revision, SKU and version.
bytes swi_info(u8 rev, u16 sku, u16 ver)
{
	// SKU and version are stored low byte first: SKU 0x2100 puts 00 in byte 9 and 21 in byte 10.
	// An answer of ten bytes therefore ends in the middle of the SKU.
	bytes b(60, 0);
	b[0] = rev;
	b[9] = (u8)sku;
	b[10] = (u8)(sku >> 8);
	b[11] = (u8)ver;
	b[12] = (u8)(ver >> 8);
	return b;
}

// One parameter value and one script of answers. reads and modem_requests count what the
// initialiser alone sends, before the attribute is shown.
struct swi_case {
	const char *what;
	unsigned param;
	std::vector<int> skus; // one answer per read: a SKU, -1 a stall, -2 ten bytes only
	int result;
	unsigned reads, modem_requests;
	const char *truinst; // what the attribute shows, or null: no attribute
};

// An answered SKU outside the storage ranges sends the modem request once, while three failed
// reads give -EIO without sending it. A row may leave skus empty only when its parameter never
// asks the device, because the handler falls back to skus.back().
const swi_case swi_cases[] = {
	{"storage SKU at the bottom of the first range", 1, {0x2100}, 0, 1, 0, "REV=03 SKU=2100 VER=0A1B\n"},
	{"storage SKU at the top of the second range", 1, {0x7fff}, 0, 1, 0, "REV=03 SKU=7FFF VER=0A1B\n"},
	{"modem SKU", 1, {0x3000}, -EIO, 1, 1, nullptr},
	{"just below the first range", 1, {0x20ff}, -EIO, 1, 1, nullptr},
	{"two failed reads, then a storage SKU", 1, {-1, -1, 0x2fff}, 0, 3, 0, "REV=03 SKU=2FFF VER=0A1B\n"},
	{"every read fails", 1, {-1, -1, -1}, -EIO, 3, 0, nullptr},
	// Ten bytes hold no SKU: counted as failures, not as SKU 0.
	{"every answer too short", 1, {-2, -2, -2}, -EIO, 3, 0, nullptr},
	{"unknown value asks the device", 7, {0x3000}, -EIO, 1, 1, nullptr},
	{"forced storage", 2, {}, 0, 0, 0, "Forced Mass Storage\n"},
	{"forced modem", 3, {}, -EIO, 0, 1, nullptr},
};

TEST_F(Quirks, TruInstallModes)
{
	for (const auto &c : swi_cases) {
		struct usb_interface *intf = plug({0x1199, 0x0fff, 0x0100});
		ASSERT_NE(intf, nullptr);
		struct usb_stor_data *us = make_us(intf);
		ASSERT_NE(us, nullptr);
		size_t next = 0;
		bool fail_reads = false;
		sdev->on_control = [&](usb_sim_dev *, const usb_ctrl_setup &s, u8 *data, unsigned len) -> int {
			if (s.bRequestType == 0xc0 && s.bRequest == 0x0a) {
				// The handler gets the setup packet in wire order, so its 16-bit fields are
				// converted before they are compared.
				EXPECT_EQ(le16_to_cpu(s.wValue), 0);
				EXPECT_EQ(le16_to_cpu(s.wIndex), 0);
				EXPECT_EQ(len, 60u);
				// After the script, the last answer again (the attribute's reads).
				int sku = fail_reads ? -1 : next < c.skus.size() ? c.skus[next++] : c.skus.back();
				if (sku == -1)
					return -EPIPE;
				// For -2 the block is built with SKU 0 and then cut to ten bytes, so a driver that
				// ignored the length would take it for a real SKU.
				bytes b = swi_info(3, sku < 0 ? 0 : (u16)sku, 0x0a1b);
				unsigned n = sku == -2 ? 10 : 60;
				std::memcpy(data, b.data(), n);
				return (int)n;
			}
			if (s.bRequestType == 0x40 && s.bRequest == 0x0b) {
				EXPECT_EQ(le16_to_cpu(s.wValue), 1);
				EXPECT_EQ(le16_to_cpu(s.wIndex), 0);
				EXPECT_EQ(len, 0u);
				return 0;
			}
			return USB_SIM_PASS;
		};
		swi_tru_install = c.param;
		EXPECT_EQ(usb_stor_tru_install_init(us), c.result) << c.what;
		// Counted before show_attr runs, since showing the attribute can read the device again.
		EXPECT_EQ(requests(sdev, 0xc0, 0x0a), c.reads) << c.what;
		EXPECT_EQ(requests(sdev, 0x40, 0x0b), c.modem_requests) << c.what;
		EXPECT_EQ(has_attr(intf, "truinst"), c.truinst != nullptr) << c.what;
		if (c.truinst) {
			std::string text;
			umode_t mode = 0;
			// The show result is the length of the text without its terminating zero.
			EXPECT_EQ(show_attr(intf, "truinst", &text, &mode), (ssize_t)std::strlen(c.truinst)) << c.what;
			EXPECT_EQ(text, c.truinst) << c.what;
			EXPECT_EQ(mode, 0444) << c.what;
			// A device that no longer answers shows the error.
			fail_reads = true;
			ssize_t r = show_attr(intf, "truinst", &text);
			// The forced text does not depend on the device, so it stays the same when reads fail.
			if (c.param == 2) {
				EXPECT_EQ(text, "Forced Mass Storage\n");
			} else {
				// The failing show does both: it returns the error and leaves a text in the
				// buffer, which show_attr copies whatever the result.
				EXPECT_EQ(r, -EIO) << c.what;
				EXPECT_EQ(text, "Error\n") << c.what;
			}
		}
		// The attribute goes with the record.
		drop_us(us);
		// Checked while the device is still plugged in, so it is drop_us and not the unplug that
		// removed the attribute.
		EXPECT_FALSE(has_attr(intf, "truinst")) << c.what;
		unplug();
	}
	// The parameter is a global of the driver; the later probe test needs 1 so that the
	// initialiser asks the device.
	swi_tru_install = 1;
}

// The two commands carry different tags, and each status block must echo the tag of its own
// command.
const bytes inquiry_tag = {0x12, 0x34, 0x56, 0x78};
const bytes rezero_tag = {0x78, 0x56, 0x34, 0x12};

// An INQUIRY answer with this text at byte 8, cut to len bytes.
bytes inquiry_reply(const char *vendor, unsigned len = 36)
{
	bytes b(36, 0);
	b[0] = 5; // CD-ROM
	std::memcpy(&b[8], vendor, std::strlen(vendor));
	// The text starts at byte 8, so a cut to 12 leaves "Opti" and a cut to 14 leaves "Option",
	// which is enough for a switch.
	b.resize(len);
	return b;
}

// One INQUIRY answer under one parameter value, and whether the second command follows it.
struct zcd_case {
	const char *what;
	unsigned param;
	bytes reply; // empty: the INQUIRY data stalls
	bool stall_out;
	int result;
	bool switched; // the REZERO UNIT block was sent
};

// A switch goes with -EIO in these rows, so the probe ends there; a failed INQUIRY gives 0 and the
// device stays a storage device. Parameters 0 and 2 still send the INQUIRY and only hold back the
// second command.
const zcd_case zcd_cases[] = {
	{"Option", 1, inquiry_reply("Option  "), false, -EIO, true},
	{"ZCOPTION", 1, inquiry_reply("ZCOPTION"), false, -EIO, true},
	{"other vendor", 1, inquiry_reply("SanDisk "), false, 0, false},
	{"ZCOPTIO and another letter", 1, inquiry_reply("ZCOPTIOX"), false, 0, false},
	{"parameter 2 keeps storage", 2, inquiry_reply("Option  "), false, 0, false},
	{"parameter 0 keeps storage", 0, inquiry_reply("ZCOPTION"), false, 0, false},
	// Only the bytes the device sent are compared.
	{"answer ends before the vendor", 1, inquiry_reply("Option  ", 12), false, 0, false},
	{"short answer still names Option", 1, inquiry_reply("Option  ", 14), false, -EIO, true},
	{"INQUIRY data stalls", 1, {}, false, 0, false},
	{"command block stalls", 1, inquiry_reply("Option  "), true, 0, false},
};

TEST_F(Quirks, ZeroCdSwitchesOptionDevices)
{
	// The 0x24 inside the command is the same 36 bytes that the block announces as its data
	// length.
	const bytes want_inquiry = cbw(inquiry_tag, 36, 0x80, 6, {0x12, 0, 0, 0, 0x24, 0});
	// This block announces one byte of IN data, so the handler below answers with a single byte
	// before the status.
	const bytes want_rezero = cbw(rezero_tag, 1, 0x80, 6, {0x01});
	for (const auto &c : zcd_cases) {
		struct usb_interface *intf = plug({0x05c6, 0x1000, 0x0100});
		ASSERT_NE(intf, nullptr);
		struct usb_stor_data *us = make_us(intf);
		ASSERT_NE(us, nullptr);
		if (c.stall_out)
			usb_sim_ep_halt(sdev, 0x02, true);
		// The whole block is compared, tag and padding included. Anything else is answered as the
		// second command, and the checks on outs then catch a wrong block.
		on_bulk_out = [&](const bytes &b) {
			if (b == want_inquiry) {
				if (c.reply.empty()) {
					// Only the stall is queued, with no status block behind it.
					answer_in({}, -EPIPE);
					return;
				}
				answer_in(c.reply);
				answer_in(csw(inquiry_tag));
			} else {
				answer_in({0});
				answer_in(csw(rezero_tag));
			}
		};
		option_zero_cd = c.param;
		EXPECT_EQ(usb_stor_zero_cd_init(us), c.result) << c.what;
		if (!c.stall_out) {
			ASSERT_GE(outs.size(), 1u) << c.what;
			EXPECT_EQ(outs[0], want_inquiry) << c.what;
		}
		// Two blocks after a switch, none when the endpoint was halted, otherwise the INQUIRY
		// alone.
		ASSERT_EQ(outs.size(), c.switched ? 2u : c.stall_out ? 0u : 1u) << c.what;
		if (c.switched)
			EXPECT_EQ(outs[1], want_rezero) << c.what;
		// Every answer was read: nothing is left queued or pending.
		if (!c.reply.empty() && !c.stall_out)
			EXPECT_TRUE(sdev->eps[0x81].in_queue.empty()) << c.what;
		EXPECT_EQ(usb_sim_pending(sim, sdev), 0u) << c.what;
		drop_us(us);
		unplug();
	}
	// Restored for ModeSwitchFailsTheProbe, which needs the value that allows the switch.
	option_zero_cd = 1;
}

// The probe path with the driver's own stages.
TEST_F(Quirks, IgnoredDeviceIsRefusedBeforeItsInitialiser)
{
	struct usb_interface *intf = plug({0x1186, 0x3e04, 0x0000});
	ASSERT_NE(intf, nullptr);
	script_bulk();
	const struct usb_id_entry *id = usb_match_id(intf, usb_stor_id_table);
	ASSERT_NE(id, nullptr);
	// The row does name an initialiser, so the empty outs below shows that it was held back, not
	// that there was none to run.
	EXPECT_EQ(usb_stor_unusual_table[id_index(id)].initializer, usb_stor_zero_cd_init);
	// Drops earlier messages so that the count of 1 belongs to this probe.
	fake_printk_clear();
	EXPECT_EQ(usb_stor_probe(intf, id), -ENODEV);
	EXPECT_EQ(logged("usb-storage: device ignored"), 1u);
	EXPECT_TRUE(outs.empty());
	// A refused probe must leave no record attached to the interface.
	EXPECT_EQ(usb_get_intfdata(intf), nullptr);
	unplug();
}

TEST_F(Quirks, ModeSwitchFailsTheProbe)
{
	struct usb_interface *intf = plug({0x0af0, 0x6971, 0x0000});
	ASSERT_NE(intf, nullptr);
	script_bulk();
	on_bulk_out = [&](const bytes &b) {
		// Byte 14 is the command length and byte 15 the first command byte, after 4 + 4 + 4 + 1 +
		// 1 bytes of header; 0x12 is INQUIRY.
		if (b[14] == 6 && b[15] == 0x12) {
			answer_in(inquiry_reply("ZCOPTION"));
			answer_in(csw(inquiry_tag));
		} else {
			answer_in({0});
			answer_in(csw(rezero_tag));
		}
	};
	const struct usb_id_entry *id = usb_match_id(intf, usb_stor_id_table);
	ASSERT_NE(id, nullptr);
	// The initialiser's -EIO comes out of the probe unchanged.
	EXPECT_EQ(usb_stor_probe(intf, id), -EIO);
	EXPECT_EQ(outs.size(), 2u);
	EXPECT_EQ(usb_get_intfdata(intf), nullptr);
	unplug();
}

TEST_F(Quirks, TruInstallAttributeGoesWithAFailedProbe)
{
	struct usb_interface *intf = plug({0x1199, 0x0fff, 0x0100});
	ASSERT_NE(intf, nullptr);
	sdev->on_control = [&](usb_sim_dev *, const usb_ctrl_setup &s, u8 *data, unsigned len) -> int {
		if (s.bRequestType == 0xc0 && s.bRequest == 0x0a) {
			// The initialiser succeeds; the command thread cannot be made.
			fake_kthread_fail = 1;
			// SKU 0x2100 counts as storage, so the initialiser creates the attribute and returns 0
			// before the thread fails.
			bytes b = swi_info(1, 0x2100, 1);
			std::memcpy(data, b.data(), len < 60 ? len : 60);
			return len < 60 ? (int)len : 60;
		}
		return USB_SIM_PASS;
	};
	const struct usb_id_entry *id = usb_match_id(intf, usb_stor_id_table);
	ASSERT_NE(id, nullptr);
	// -ENOMEM comes from the thread, where a failed initialiser would give -EIO; the probe had got
	// past the initialiser.
	EXPECT_EQ(usb_stor_probe(intf, id), -ENOMEM);
	// The failure switch is global to the fakes, so it is cleared before anything else needs a
	// thread.
	fake_kthread_fail = 0;
	// One read shows that the initialiser ran, which gives the check for the missing attribute its
	// meaning.
	EXPECT_EQ(requests(sdev, 0xc0, 0x0a), 1u);
	EXPECT_FALSE(has_attr(intf, "truinst"));
	unplug();
}

} // namespace
