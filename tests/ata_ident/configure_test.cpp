// Configuration from IDENTIFY data (addressing, capacity, host protected
// area, multiple count, NCQ, ATAPI options, limits) and mode setting.
#include "ident_fixture.h"

using namespace identt;

namespace {

TEST(ata_configure, lba28_disk)
{
	rig r;
	r.attach(0, ATA_CLASS_ATA, id_words::disk());
	r.dev()->flags = 0xFFF;   // stale results are recomputed
	ASSERT_EQ(ata_dev_configure(r.dev()), 0);
	EXPECT_EQ(r.dev()->flags, ATA_DEVF_LBA);
	EXPECT_EQ(r.dev()->n_sectors, 1000000u);
	// An LBA28 command has an 8-bit sector count in which 0 stands for 256, hence this limit.
	EXPECT_EQ(r.dev()->max_sectors, 256u);
	EXPECT_EQ(r.dev()->cdb_len, 16u);
	EXPECT_EQ(r.dev()->multi_count, 0u);
	EXPECT_TRUE(r.printed("<6>ata1.00: ATA-6: TEST DISK, 1.0, max UDMA/100\n"));
	EXPECT_TRUE(r.printed("<6>ata1.00: 1000000 sectors, multi 0: LBA \n"));
	EXPECT_TRUE(r.log.empty());
}

TEST(ata_configure, lba48_disk)
{
	rig r;
	id_words id = id_words::disk(1ULL << 30);
	// Bit 13 of word 83 announces FLUSH CACHE EXT. The 2^30 sectors exceed the 2^28 that LBA28 can
	// address, so the disk depends on LBA48 with its 16-bit sector count.
	id.w[83] |= 1 << 13;
	r.attach(0, ATA_CLASS_ATA, id);
	ASSERT_EQ(ata_dev_configure(r.dev()), 0);
	EXPECT_EQ(r.dev()->flags, ATA_DEVF_LBA | ATA_DEVF_LBA48 | ATA_DEVF_FLUSH_EXT);
	EXPECT_EQ(r.dev()->n_sectors, 1ULL << 30);
	EXPECT_EQ(r.dev()->max_sectors, 65535u);
	EXPECT_TRUE(r.printed("1073741824 sectors, multi 0: LBA48 "));
}

TEST(ata_configure, capacity_past_48_bits_is_refused)
{
	rig r;
	id_words id = id_words::disk();
	id.lba48(0xFFFFFFFFFFFFFFFFULL);
	r.attach(0, ATA_CLASS_ATA, id);
	EXPECT_EQ(ata_dev_configure(r.dev()), -EINVAL);
	EXPECT_EQ(r.dev()->n_sectors, 0u);
	EXPECT_TRUE(r.printed("impossible capacity"));
}

TEST(ata_configure, chs_disk)
{
	rig r;
	id_words id = id_words::disk();
	// Word 49 without its LBA bit forces CHS addressing. Bit 0 of word 53 declares the geometry in
	// words 54 to 56 valid, and the capacity is their product, 256000.
	id.w[49] = 0;
	id.w[53] |= 1;
	id.w[54] = 1000; id.w[55] = 8; id.w[56] = 32;
	r.attach(0, ATA_CLASS_ATA, id);
	ASSERT_EQ(ata_dev_configure(r.dev()), 0);
	EXPECT_EQ(r.dev()->flags, 0u);
	EXPECT_EQ(r.dev()->cylinders, 1000);
	EXPECT_EQ(r.dev()->heads, 8);
	EXPECT_EQ(r.dev()->sectors, 32);
	EXPECT_EQ(r.dev()->n_sectors, 1000u * 8 * 32);
	EXPECT_TRUE(r.printed("256000 sectors, multi 0, CHS 1000/8/32"));
}

TEST(ata_configure, multiple_count)
{
	// Word 47 has the signature 0x80 in its high byte and the largest block in the low one; word
	// 59 has the current setting, valid when bit 8 is set. 0x8010 with 0x0108 gives 8 out of at
	// most 16. The maximum in 0x8018 is 24 and the current count in 0x0106 is 6, so both rows end
	// at 0.
	struct { u16 w47, w59; unsigned multi; } cases[] = {
		{ 0x8010, 0x0108, 8 }, { 0x8010, 0x0110, 16 }, { 0x8010, 0x0008, 0 },  // not valid
		{ 0x0010, 0x0108, 0 },  // no 0x80 signature
		{ 0x8010, 0x0120, 0 },  // current above max
		{ 0x8018, 0x0108, 0 },  // max not a power of two
		{ 0x8010, 0x0106, 0 },  // current not a power of two
		{ 0x8010, 0x0100, 0 },
	};
	for (const auto &c : cases) {
		rig r;
		id_words id = id_words::disk();
		id.w[47] = c.w47;
		id.w[59] = c.w59;
		r.attach(0, ATA_CLASS_ATA, id);
		ASSERT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_EQ(r.dev()->multi_count, c.multi) << std::hex << c.w47 << "/" << c.w59;
	}
}

TEST(ata_configure, ncq_text)
{
	// Word 75 holds the queue depth minus one, so 31 means 32. The text shows host depth/drive
	// depth, or one number when the host can fill the drive's queue: 31 against 16 gives 16, 1
	// against 16 gives 1/16. Without the port flag the host side counts as 0.
	struct { const char *model; unsigned port_flags; int can_queue; u16 w75; const char *text; bool ncq; } cases[] = {
		{ "TEST DISK", ATA_PCAP_NCQ, 31, 31, "NCQ (depth 31/32)", true },
		{ "TEST DISK", ATA_PCAP_NCQ, 31, 15, "NCQ (depth 16)", true },
		{ "TEST DISK", ATA_PCAP_NCQ, 1, 15, "NCQ (depth 1/16)", true },
		{ "TEST DISK", 0, 31, 31, "NCQ (depth 0/32)", false },
		{ "FUJITSU MHT2060BH", ATA_PCAP_NCQ, 31, 31, "NCQ (not used)", false },
	};
	for (const auto &c : cases) {
		rig r;
		id_words id = id_words::disk();
		// Word 93 at 0 marks a native SATA drive, and bit 8 of word 76 says that it supports NCQ.
		id.w[93] = 0;
		id.w[76] = 1 << 8;
		id.w[75] = c.w75;
		id.model(c.model);
		r.attach(0, ATA_CLASS_ATA, id);
		r.ap->flags |= c.port_flags;
		r.shost->can_queue = c.can_queue;
		ASSERT_EQ(ata_dev_configure(r.dev()), 0) << c.text;
		EXPECT_TRUE(r.printed(c.text)) << c.text << ": " << fake_printk_log;
		EXPECT_EQ(!!(r.dev()->flags & ATA_DEVF_NCQ), c.ncq) << c.text;
	}
}

TEST(ata_configure, ncq_auto_activate)
{
	// A device error means the drive refuses auto-activate, so it is used without it; the newline
	// in the expected text proves that AA is not printed. After a timeout configuration fails and
	// the feature is marked broken.
	struct { unsigned err_mask; int rc; const char *text; bool broken; } cases[] = {
		{ 0, 0, "NCQ (depth 31/32), AA", false },
		{ ATA_EMASK_DEV, 0, "NCQ (depth 31/32)\n", false },
		{ ATA_EMASK_TIMEOUT, -EIO, "failed to enable AA(error_mask=0x4)", true },
	};
	for (const auto &c : cases) {
		rig r;
		id_words id = id_words::disk();
		id.w[76] = 1 << 8;
		id.w[75] = 31;
		id.w[78] = 1 << 2;
		r.attach(0, ATA_CLASS_ATA, id);
		r.ap->flags |= ATA_PCAP_NCQ | ATA_PCAP_FPDMA_AA;
		if (c.err_mask)
			r.answer_err(ATA_CMD_SET_FEATURES, c.err_mask);
		EXPECT_EQ(ata_dev_configure(r.dev()), c.rc) << c.text;
		EXPECT_TRUE(r.printed(c.text)) << c.text << ": " << fake_printk_log;
		ASSERT_EQ(r.count(ATA_CMD_SET_FEATURES), 1u);
		EXPECT_EQ(r.log[0].feature, ATA_SETFEAT_SATA_ENABLE);
		EXPECT_EQ(r.log[0].count, ATA_SATAFEAT_FPDMA_AA);
		EXPECT_EQ(!!(r.dev()->horkage & ATA_DEVQUIRK_BROKEN_FPDMA_AA), c.broken) << c.text;
	}
}

TEST(ata_configure, bridge_limits)
{
	// A nonzero word 93 on a SATA cable gives away a PATA drive behind a bridge. It is held to
	// UDMA/100 (0x3F, modes 0 to 5) and 256 sectors, unless its model is exempt.
	struct { const char *model; unsigned cable; u16 w93; bool limited; } cases[] = {
		{ "TEST DISK", ATA_CABLE_SATA, 0x600B, true },
		{ "MTRON MSP-SATA7035", ATA_CABLE_SATA, 0x600B, false },
		{ "TEST DISK", ATA_CABLE_SATA, 0, false },   // a real SATA drive
		{ "TEST DISK", ATA_CABLE_PATA80, 0x600B, false },
	};
	for (const auto &c : cases) {
		rig r;
		// 2^29 sectors need LBA48, which allows 65535 sectors per command. A small disk would show
		// 256 either way and hide the bridge limit.
		id_words id = id_words::disk(1ULL << 29);
		id.w[93] = c.w93;
		id.model(c.model);
		r.attach(0, ATA_CLASS_ATA, id);
		r.ap->cable = c.cable;
		ASSERT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_EQ(r.dev()->udma_mask, c.limited ? 0x3Fu : ~0u) << c.model;
		EXPECT_EQ(r.dev()->max_sectors, c.limited ? 256u : 65535u) << c.model;
		EXPECT_EQ(r.printed("applying bridge limits"), c.limited) << c.model;
	}
}

TEST(ata_configure, atapi_options)
{
	// The two low bits of word 0 give the packet size: 0 for 12 bytes, 1 for 16, and 2 is refused.
	// Bit 5, set in 0x85A0, announces an interrupt when the drive is ready for the packet. Bit 15
	// of word 62 is DMADIR, and bit 7 of word 80 is ATA-7, present in 0xFE but not in 0x7E. A text
	// ending in a newline also rules out further options.
	struct { u16 w0, w62, w80; int rc; unsigned cdb_len, flags; const char *text; } cases[] = {
		{ 0x85C0, 0, 0x7E, 0, 12, 0, "ATAPI: TEST CDROM, 2.0, max PIO4\n" },
		{ 0x85C1, 0, 0x7E, 0, 16, 0, "ATAPI: TEST CDROM, 2.0, max PIO4\n" },
		{ 0x85A0, 0, 0x7E, 0, 12, ATA_DEVF_CDB_INTR, "max PIO4, CDB intr\n" },
		{ 0x85C0, 0x8000, 0xFE, 0, 12, ATA_DEVF_DMADIR, "max PIO4, DMADIR\n" },
		{ 0x85C0, 0x8000, 0x7E, 0, 12, 0, "max PIO4\n" },   // DMADIR needs ATA-7
		{ 0x85C2, 0, 0x7E, -EINVAL, 0, 0, "unsupported CDB len" },
	};
	for (const auto &c : cases) {
		rig r;
		id_words id = id_words::cdrom();
		id.w[0] = c.w0;
		id.w[62] = c.w62;
		id.w[80] = c.w80;
		r.attach(0, ATA_CLASS_ATAPI, id);
		EXPECT_EQ(ata_dev_configure(r.dev()), c.rc) << c.text;
		EXPECT_TRUE(r.printed(c.text)) << c.text << ": " << fake_printk_log;
		if (c.rc)
			continue;
		EXPECT_EQ(r.dev()->cdb_len, c.cdb_len) << c.text;
		EXPECT_EQ(r.dev()->flags, c.flags) << c.text;
		EXPECT_EQ(r.dev()->max_sectors, 256u) << c.text;
	}
}

TEST(ata_configure, atapi_tape)
{
	rig r;
	id_words id = id_words::cdrom();
	// Bits 8 to 12 of word 0 give the device type: 5 in 0x85C0 is a CD-ROM, 1 in 0x8180 a tape.
	// The tape gets 65535 sectors where the CD-ROM gets 256.
	id.w[0] = 0x8180;
	r.attach(0, ATA_CLASS_ATAPI, id);
	ASSERT_EQ(ata_dev_configure(r.dev()), 0);
	EXPECT_EQ(r.dev()->max_sectors, 65535u);
	EXPECT_TRUE(r.dev()->horkage & ATA_DEVQUIRK_STUCK_ERR);
}

TEST(ata_configure, quirks_applied)
{
	{
		rig r;
		id_words id = id_words::cdrom();
		id.model("TORiSAN DVD-ROM DRD-N216");
		r.attach(0, ATA_CLASS_ATAPI, id);
		ASSERT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_EQ(r.dev()->max_sectors, 128u);
	}
	{
		rig r;
		id_words id = id_words::disk();
		id.model("ST31000333AS").rev("SD15");
		r.attach(0, ATA_CLASS_ATA, id);
		ASSERT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_TRUE(r.printed("WARNING: device requires firmware update to be fully functional."));
		EXPECT_TRUE(r.printed("         contact the vendor or visit "));
	}
	{
		// Without PRINTINFO the descriptive lines stay quiet.
		rig r;
		r.ap->link.eh_state.i.flags = 0;
		id_words id = id_words::disk();
		id.model("ST31000333AS").rev("SD15");
		r.attach(0, ATA_CLASS_ATA, id);
		ASSERT_EQ(ata_dev_configure(r.dev()), 0);
		// The firmware warning goes quiet as well, so the whole log is empty.
		EXPECT_STREQ(fake_printk_log, "");
	}
}

TEST(ata_configure, disabled_devices)
{
	{
		rig r;
		id_words id = id_words::disk();
		id.model("Config  Disk");
		r.attach(0, ATA_CLASS_ATA, id);
		// Disabling is not an error: the call returns 0, and a caller has to ask ata_dev_enabled
		// to learn that the device is out of use. The two cases below behave alike.
		EXPECT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_FALSE(ata_dev_enabled(r.dev()));
		EXPECT_TRUE(r.printed("unsupported device, disabling"));
	}
	{
		rig r;
		r.attach(0, ATA_CLASS_ATAPI, id_words::cdrom());
		ata_atapi_enabled = 0;
		int rc = ata_dev_configure(r.dev());
		ata_atapi_enabled = 1;
		EXPECT_EQ(rc, 0);
		EXPECT_FALSE(ata_dev_enabled(r.dev()));
		EXPECT_TRUE(r.printed("WARNING: ATAPI is disabled, device ignored."));
	}
	{
		rig r;
		r.attach(0, ATA_CLASS_ATAPI, id_words::cdrom());
		r.ap->flags |= ATA_PCAP_NO_ATAPI;
		EXPECT_EQ(ata_dev_configure(r.dev()), 0);
		EXPECT_FALSE(ata_dev_enabled(r.dev()));
		EXPECT_TRUE(r.printed("WARNING: ATAPI is not supported with this driver, device ignored."));
	}
}

TEST(ata_configure, link_speed_quirk)
{
	rig r;
	id_words id = id_words::disk();
	id.model("WD My Book");
	r.attach(0, ATA_CLASS_ATA, id);
	r.ap->flags |= ATA_PCAP_SATA;
	// An SStatus of 0 means offline, so the step down goes by the stored link_speed 2 and cuts the
	// limit from 3 to 1. -EAGAIN tells the caller to start over so that the new limit can take
	// effect.
	r.ops.scr_read = [](struct ata_link *, unsigned int, u32 *v) { *v = 0; return 0; };
	r.ap->link.speed_limit = 3;
	r.ap->link.link_speed = 2;
	EXPECT_EQ(ata_dev_configure(r.dev()), -EAGAIN);
	EXPECT_EQ(r.ap->link.speed_limit, 1u);
	EXPECT_TRUE(r.printed("applying link speed limit horkage to 1.5 Gbps"));
	// At 1.5 Gbps already: configuration goes on.
	r.ap->link.link_speed = 1;
	EXPECT_EQ(ata_dev_configure(r.dev()), 0);
}

// Builds a disk of cur sectors with a host protected area. Bit 10 of word 82 says the feature is
// supported, and bit 10 of word 85 that it is enabled. Words 83 and 87 count as valid when their
// two top bits are 01, hence 0x4000.
id_words hpa_disk(u32 cur)
{
	id_words id = id_words::disk(cur);
	id.w[82] |= 1 << 10;
	id.w[83] = (id.w[83] & ~0xC000) | 0x4000;
	id.w[85] |= 1 << 10;
	id.w[87] = 0x4000;
	return id;
}

TEST(ata_configure, hpa_reported)
{
	rig r;
	r.attach(0, ATA_CLASS_ATA, hpa_disk(1000000));
	r.answer_lba(ATA_CMD_READ_NATIVE_MAX, 1999999);
	ASSERT_EQ(ata_dev_configure(r.dev()), 0);
	// READ NATIVE MAX returns the last address and not a count, so 1999999 becomes 2000000.
	EXPECT_EQ(r.dev()->native_sectors, 2000000u);
	EXPECT_EQ(r.dev()->n_sectors, 1000000u);
	EXPECT_TRUE(r.printed("HPA detected: current 1000000, native 2000000"));
	// A single command means the area is reported but no SET MAX is sent. Bit 0x40 of the device
	// register selects LBA addressing.
	ASSERT_EQ(r.log.size(), 1u);
	EXPECT_EQ(r.log[0].device & 0x40, 0x40);
}

TEST(ata_configure, hpa_unlocked_when_asked)
{
	rig r;
	ata_ignore_hpa = 1;
	r.attach(0, ATA_CLASS_ATA, hpa_disk(1000000));
	r.answer_lba(ATA_CMD_READ_NATIVE_MAX, 1999999);
	// After SET MAX the disk is identified again, and n_sectors must follow this new answer.
	r.answer_id(ATA_CMD_ID_ATA, hpa_disk(2000000));
	int rc = ata_dev_configure(r.dev());
	ata_ignore_hpa = 0;
	ASSERT_EQ(rc, 0);
	ASSERT_EQ(r.count(ATA_CMD_SET_MAX), 1u);
	// An LBA28 address has its low 24 bits in the LBA registers and its top four in the device
	// register. 1999999 is below 2^24, so those four bits are 0 here.
	EXPECT_EQ(r.log[1].lba & 0x00FFFFFF, 1999999u & 0x00FFFFFF);
	EXPECT_EQ(r.log[1].device & 0x0F, (1999999u >> 24) & 0x0F);
	EXPECT_EQ(r.dev()->n_sectors, 2000000u);
	EXPECT_TRUE(r.printed("HPA unlocked: 1000000 -> 2000000, native 2000000"));
}

TEST(ata_configure, hpa_failures)
{
	// When the drive itself rejects a command, the quirk is set and configuration goes on.
	// Timeouts and protocol errors fail with -EIO. A timeout in READ NATIVE MAX sets the quirk too
	// when ignore is 0, but leaves it clear when unlocking was asked for.
	struct { u8 cmd; unsigned err_mask; u8 error; int ignore; int rc; bool broken; const char *text; } cases[] = {
		{ ATA_CMD_READ_NATIVE_MAX, ATA_EMASK_DEV, ATA_ERR_ABRT, 0, 0, true, "HPA support seems broken" },
		{ ATA_CMD_READ_NATIVE_MAX, ATA_EMASK_TIMEOUT, 0, 0, -EIO, true, "HPA support seems broken" },
		{ ATA_CMD_READ_NATIVE_MAX, ATA_EMASK_TIMEOUT, 0, 1, -EIO, false,
		  "failed to read native max address (err_mask=0x4)" },
		{ ATA_CMD_SET_MAX, ATA_EMASK_DEV, ATA_ERR_IDNF, 1, 0, true,
		  "device aborted resize (1000000 -> 2000000), skipping HPA handling" },
		{ ATA_CMD_SET_MAX, ATA_EMASK_HSM, 0, 1, -EIO, false, "failed to set max address (err_mask=0x2)" },
	};
	for (const auto &c : cases) {
		rig r;
		ata_ignore_hpa = c.ignore;
		r.attach(0, ATA_CLASS_ATA, hpa_disk(1000000));
		// SET MAX is sent once a native size above the current one is known, so these rows need a
		// good first answer.
		if (c.cmd == ATA_CMD_SET_MAX)
			r.answer_lba(ATA_CMD_READ_NATIVE_MAX, 1999999);
		r.answer_err(c.cmd, c.err_mask, c.error);
		int rc = ata_dev_configure(r.dev());
		ata_ignore_hpa = 0;
		EXPECT_EQ(rc, c.rc) << c.text;
		EXPECT_EQ(!!(r.dev()->horkage & ATA_DEVQUIRK_BROKEN_HPA), c.broken) << c.text;
		EXPECT_TRUE(r.printed(c.text)) << c.text << ": " << fake_printk_log;
	}
}

// Two PATA disks on one cable, ready for mode setting.
struct pair_rig : rig {
	pair_rig(unsigned cable) : rig(true)
	{
		ap->cable = cable;
		attach(0, ATA_CLASS_ATA, id_words::disk());
		attach(1, ATA_CLASS_ATA, id_words::disk());
		// Each disk is identified again after its mode is set, so one answer per disk is queued.
		answer_id(ATA_CMD_ID_ATA, id_words::disk());
		answer_id(ATA_CMD_ID_ATA, id_words::disk());
	}
};

TEST(ata_set_mode, cable_rule)
{
	// Bit 13 of word 93 is the drive's own view of the cable: 0x600B saw 80 wires, 0x400B did not.
	// A known cable type overrules it. For an unknown cable one drive that saw 80 wires is enough
	// for UDMA/100; when both saw 40, the pair falls to UDMA/33.
	struct { unsigned cable; u16 w93_0, w93_1; u8 mode; } cases[] = {
		{ ATA_CABLE_PATA80, 0, 0, ATA_XFER_UDMA_5 },
		{ ATA_CABLE_PATA40, 0x600B, 0x600B, ATA_XFER_UDMA_2 },
		{ ATA_CABLE_PATA40_SHORT, 0, 0, ATA_XFER_UDMA_5 },
		{ ATA_CABLE_PATA_UNK, 0x600B, 0x400B, ATA_XFER_UDMA_5 },
		{ ATA_CABLE_PATA_UNK, 0x400B, 0x400B, ATA_XFER_UDMA_2 },
		{ ATA_CABLE_NONE, 0x400B, 0x600B, ATA_XFER_UDMA_5 },
	};
	for (const auto &c : cases) {
		pair_rig r(c.cable);
		struct ata_dev *failed = nullptr;
		r.dev(0)->id[93] = c.w93_0;
		r.dev(1)->id[93] = c.w93_1;
		// The answers queued by pair_rig carry the default word 93. They are replaced so that the
		// data read back after the mode change agrees with the words set above.
		r.script.clear();
		id_words d0 = id_words::disk(), d1 = id_words::disk();
		d0.w[93] = c.w93_0;
		d1.w[93] = c.w93_1;
		r.answer_id(ATA_CMD_ID_ATA, d0);
		r.answer_id(ATA_CMD_ID_ATA, d1);
		ASSERT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0) << c.cable << ": " << fake_printk_log;
		for (unsigned i = 0; i < 2; i++) {
			EXPECT_EQ(r.dev(i)->dma_mode, c.mode) << c.cable;
			EXPECT_EQ(r.dev(i)->xfer_mode, c.mode) << c.cable;
			EXPECT_EQ(r.dev(i)->pio_mode, ATA_XFER_PIO_4) << c.cable;
		}
		EXPECT_EQ(r.printed("limited to UDMA/33 due to 40-wire cable"), c.mode == ATA_XFER_UDMA_2) << c.cable;
	}
}

TEST(ata_set_mode, programs_controller_and_device)
{
	pair_rig r(ATA_CABLE_PATA80);
	struct ata_dev *failed = nullptr;
	// The lambdas capture nothing, so the list they fill has to be static, and it is cleared
	// because it outlives a run.
	static std::vector<std::pair<char, u8>> calls;
	calls.clear();
	r.ops.pio_mode_set = [](struct ata_port *, struct ata_dev *d) { calls.push_back({'p', d->xfer_mode}); };
	r.ops.dma_mode_set = [](struct ata_port *, struct ata_dev *d) { calls.push_back({'d', d->xfer_mode}); };
	// The disks could do UDMA/100, but 0x1F leaves the port modes 0 to 4, so UDMA/66 is the best
	// common mode.
	r.ap->udma_mask = 0x1F;
	ASSERT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0) << fake_printk_log;
	// PIO timing is set for both disks before DMA timing for either. The hooks note xfer_mode as
	// it stands during the call, hence PIO 4 in the first round and UDMA 4 in the second.
	std::vector<std::pair<char, u8>> expect = { { 'p', ATA_XFER_PIO_4 }, { 'p', ATA_XFER_PIO_4 },
						    { 'd', ATA_XFER_UDMA_4 }, { 'd', ATA_XFER_UDMA_4 } };
	EXPECT_EQ(calls, expect);
	ASSERT_EQ(r.count(ATA_CMD_SET_FEATURES), 2u);
	EXPECT_EQ(r.log[0].feature, ATA_SETFEAT_XFER);
	EXPECT_EQ(r.log[0].count, ATA_XFER_UDMA_4);
	EXPECT_EQ(r.dev(0)->xfer_shift, 12u);
	EXPECT_FALSE(r.dev(0)->flags & ATA_DEVF_PIO);
	EXPECT_TRUE(r.printed("<6>ata1.00: configured for UDMA/66\n"));
	EXPECT_TRUE(r.printed("<6>ata1.01: configured for UDMA/66\n"));
}

TEST(ata_set_mode, device_errors)
{
	{
		// Refused, but the drive already runs its fastest mode.
		pair_rig r(ATA_CABLE_PATA80);
		struct ata_dev *failed = nullptr;
		r.answer_err(ATA_CMD_SET_FEATURES, ATA_EMASK_DEV, ATA_ERR_ABRT);
		ASSERT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0);
		EXPECT_TRUE(r.printed("ata1.00: configured for UDMA/100 (device error ignored)"));
	}
	{
		// The 40-wire cable holds the pair to UDMA/33, below the drive's fastest mode, so here the
		// refusal counts and failed names the disk.
		pair_rig r(ATA_CABLE_PATA40);
		struct ata_dev *failed = nullptr;
		r.answer_err(ATA_CMD_SET_FEATURES, ATA_EMASK_DEV, ATA_ERR_ABRT);
		r.answer_err(ATA_CMD_SET_FEATURES, ATA_EMASK_DEV, ATA_ERR_ABRT);
		EXPECT_EQ(ata_do_set_mode(&r.ap->link, &failed), -EIO);
		EXPECT_EQ(failed, r.dev(0));
		EXPECT_TRUE(r.printed("failed to set xfermode (err_mask=0x1)"));
	}
	{
		pair_rig r(ATA_CABLE_PATA80);
		struct ata_dev *failed = nullptr;
		// A timeout is not a refusal by the drive, so it is fatal even at the fastest mode.
		r.answer_err(ATA_CMD_SET_FEATURES, ATA_EMASK_TIMEOUT);
		EXPECT_EQ(ata_do_set_mode(&r.ap->link, &failed), -EIO);
		EXPECT_EQ(failed, r.dev(0));
	}
}

TEST(ata_set_mode, no_pio_left)
{
	pair_rig r(ATA_CABLE_PATA80);
	struct ata_dev *failed = nullptr;
	r.dev(1)->pio_mask = 0;
	// The second disk fails the PIO check before anything is sent, so no command reaches the first
	// one either.
	EXPECT_EQ(ata_do_set_mode(&r.ap->link, &failed), -EINVAL);
	EXPECT_EQ(failed, r.dev(1));
	EXPECT_TRUE(r.printed("ata1.01: no PIO support"));
	EXPECT_TRUE(r.log.empty());
}

TEST(ata_set_mode, dma_by_kind_and_blacklist)
{
	{
		rig r(true);
		struct ata_dev *failed = nullptr;
		id_words cd = id_words::cdrom();
		// Words 63 and 88 offer multiword and Ultra DMA, so the global mask alone keeps this drive
		// on PIO. A dma_mode of 0xFF stands for none.
		cd.w[63] = 0x7;
		cd.w[88] = 0x1F;
		r.attach(0, ATA_CLASS_ATA, id_words::disk());
		r.attach(1, ATA_CLASS_ATAPI, cd);
		r.answer_id(ATA_CMD_ID_ATA, id_words::disk());
		r.answer_id(ATA_CMD_ID_ATAPI, cd);
		ata_dma_mask = ATA_DMAUSE_ATA;
		int rc = ata_do_set_mode(&r.ap->link, &failed);
		// The global mask is restored before the ASSERT, which would leave the test on failure and
		// pass the setting on to later tests.
		ata_dma_mask = 7;
		ASSERT_EQ(rc, 0) << fake_printk_log;
		EXPECT_EQ(r.dev(0)->dma_mode, ATA_XFER_UDMA_5);
		EXPECT_EQ(r.dev(1)->dma_mode, 0xFF);
		EXPECT_EQ(r.dev(1)->xfer_mode, ATA_XFER_PIO_4);
		EXPECT_TRUE(r.dev(1)->flags & ATA_DEVF_PIO);
	}
	{
		rig r;
		struct ata_dev *failed = nullptr;
		id_words id = id_words::disk();
		id.model("WDC AC11000H");
		r.attach(0, ATA_CLASS_ATA, id);
		r.dev()->horkage = ATA_DEVQUIRK_NODMA;
		r.answer_id(ATA_CMD_ID_ATA, id);
		ASSERT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0);
		EXPECT_EQ(r.dev()->dma_mode, 0xFF);
		EXPECT_TRUE(r.printed("device is on DMA blacklist, disabling DMA"));
	}
}

TEST(ata_set_mode, simplex_dma_owner)
{
	rig r;
	struct ata_dev *failed = nullptr;
	// Only the address of this port matters: a simplex host lets one port use DMA, and a different
	// owner forces the disk to PIO.
	struct ata_port other = {};
	r.attach(0, ATA_CLASS_ATA, id_words::disk());
	r.answer_id(ATA_CMD_ID_ATA, id_words::disk());
	r.host->flags = ATA_HOSTF_SIMPLEX;
	r.host->simplex_owner = &other;
	ASSERT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0);
	EXPECT_EQ(r.dev()->dma_mode, 0xFF);
	EXPECT_TRUE(r.printed("simplex DMA is claimed by other device, disabling DMA"));

	rig s;
	s.attach(0, ATA_CLASS_ATA, id_words::disk());
	s.answer_id(ATA_CMD_ID_ATA, id_words::disk());
	s.host->flags = ATA_HOSTF_SIMPLEX;
	// With no owner yet, choosing a DMA mode claims the host for this port.
	ASSERT_EQ(ata_do_set_mode(&s.ap->link, &failed), 0);
	EXPECT_EQ(s.host->simplex_owner, s.ap);
}

TEST(ata_set_mode, nothing_enabled)
{
	rig r;
	struct ata_dev *failed = nullptr;
	// A link without enabled devices counts as success, and no command is sent.
	EXPECT_EQ(ata_do_set_mode(&r.ap->link, &failed), 0);
	EXPECT_TRUE(r.log.empty());
}

}
