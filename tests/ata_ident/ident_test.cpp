// Identification: signatures, IDENTIFY strings and capacity, the quirk
// table, reading IDENTIFY with its retries, and revalidation.
#include "ident_fixture.h"

using namespace identt;

namespace {

// Runs the library's identification functions against hand-made IDENTIFY words and scripted
// drives. The first tests call helpers for signature, strings, capacity and quirk matching; the
// later ones go through ata_dev_read_id, ata_dev_is_same and ata_dev_recheck on a rig, then
// compare return code, class, log or printed messages. Many are tables of cases, where a fresh rig
// per case keeps answers and log from leaking into the next one. Answers must be queued before the
// call under test, since commands are answered while it runs.
TEST(ata_ident, classify_by_signature)
{
	// Both bytes have to match: 0x14 with 0x00 and 0x00 with 0xEB are each half of the ATAPI
	// signature and stay unknown.
	struct { u8 mid, high; unsigned cls; } cases[] = {
		{ 0x00, 0x00, ATA_CLASS_ATA }, { 0x14, 0xEB, ATA_CLASS_ATAPI }, { 0x69, 0x96, ATA_CLASS_PMP },
		{ 0x3C, 0xC3, ATA_CLASS_SEMB }, { 0xFF, 0xFF, ATA_CLASS_UNKNOWN }, { 0x14, 0x00, ATA_CLASS_UNKNOWN },
		{ 0x00, 0xEB, ATA_CLASS_UNKNOWN },
	};
	for (const auto &c : cases) {
		struct ata_taskfile tf = {};
		tf.lba_mid = c.mid;
		tf.lba_high = c.high;
		EXPECT_EQ(ata_dev_classify(&tf), c.cls) << std::hex << int(c.mid) << "/" << int(c.high);
	}
}

TEST(ata_ident, strings)
{
	id_words id;
	unsigned char buf[41];

	id.model("HAS PADDING");
	ata_id_c_string(id.w, buf, ATA_ID_PROD, sizeof(buf));
	EXPECT_STREQ((char *)buf, "HAS PADDING");

	// All 40 characters used: no padding and no NUL in the words.
	id.model("0123456789012345678901234567890123456789");
	// Filling the buffer first makes a missing terminator show up as stray x characters.
	memset(buf, 'x', sizeof(buf));
	ata_id_c_string(id.w, buf, ATA_ID_PROD, sizeof(buf));
	EXPECT_STREQ((char *)buf, "0123456789012345678901234567890123456789");

	// NUL padding ends the string early, spaces before it go too.
	id.string(ATA_ID_FW_REV, 8, "AB  ", '\0');
	unsigned char rev[9];
	ata_id_c_string(id.w, rev, ATA_ID_FW_REV, sizeof(rev));
	EXPECT_STREQ((char *)rev, "AB");

	id.string(ATA_ID_SERNO, 20, "");
	unsigned char sn[21];
	ata_id_c_string(id.w, sn, ATA_ID_SERNO, sizeof(sn));
	EXPECT_STREQ((char *)sn, "");

	unsigned char raw[4];
	// The first character sits in the high byte, so a plain memcpy on a little-endian machine
	// would give BADC.
	id.w[ATA_ID_PROD] = 'A' << 8 | 'B';
	id.w[ATA_ID_PROD + 1] = 'C' << 8 | 'D';
	ata_id_string(id.w, raw, ATA_ID_PROD, 4);
	EXPECT_EQ(memcmp(raw, "ABCD", 4), 0);
	// Characters come in pairs, so an odd length must stop the program; the death test runs the
	// call in a child process and this test goes on.
	EXPECT_DEATH(ata_id_string(id.w, raw, ATA_ID_PROD, 3), "");
}

TEST(ata_ident, capacity)
{
	// The order of preference is LBA48, LBA28, current CHS, then default CHS. Words 54 to 56 count
	// only with bit 0 of word 53 set and plausible values: 200 * 15 * 63 gives 189000, while 17
	// heads or 0 sectors fall back to 100 * 16 * 63 = 100800.
	struct { const char *what; u16 w49, w53, w54, w55, w56, w1, w3, w6; bool lba48; u64 n48; u32 n28; u64 expect; } cases[] = {
		{ "LBA28", 1 << 9, 0, 0, 0, 0, 0, 0, 0, false, 0, 1000000, 1000000 },
		{ "LBA48", 1 << 9, 0, 0, 0, 0, 0, 0, 0, true, 0x123456789AULL, 0x0FFFFFFF, 0x123456789AULL },
		{ "LBA48 words but no LBA", 0, 0, 0, 0, 0, 100, 16, 63, true, 5000000, 0, 100 * 16 * 63 },
		{ "current CHS", 0, 1, 200, 15, 63, 100, 16, 63, false, 0, 0, 200 * 15 * 63 },
		{ "current CHS not valid", 0, 0, 200, 15, 63, 100, 16, 63, false, 0, 0, 100 * 16 * 63 },
		{ "current heads above 16", 0, 1, 200, 17, 63, 100, 16, 63, false, 0, 0, 100 * 16 * 63 },
		{ "current sectors zero", 0, 1, 200, 15, 0, 100, 16, 63, false, 0, 0, 100 * 16 * 63 },
	};
	for (const auto &c : cases) {
		id_words id;
		id.w[49] = c.w49;
		id.w[53] = c.w53;
		id.w[54] = c.w54; id.w[55] = c.w55; id.w[56] = c.w56;
		id.w[1] = c.w1; id.w[3] = c.w3; id.w[6] = c.w6;
		id.w[60] = c.n28 & 0xFFFF;
		id.w[61] = c.n28 >> 16;
		if (c.lba48)
			id.lba48(c.n48);
		EXPECT_EQ(ata_id_n_sectors(id.w), c.expect) << c.what;
	}
}

TEST(ata_ident, quirk_lookup)
{
	// The revision can decide: BANC1G10 loses NCQ, YAR41BW0 on the same model does not. Spaces
	// inside a model count, as the two Config rows show, and an empty model matches no row.
	struct { const char *model, *rev; unsigned quirks; } cases[] = {
		{ "Maxtor 6Y080L0", "BANC1G10", ATA_DEVQUIRK_NONCQ },
		{ "Maxtor 6Y080L0", "YAR41BW0", 0 },
		{ "CRD-8", "1.0", ATA_DEVQUIRK_NODMA },  // a prefix of a row's model
		{ "CRD-8400B", "1.0", ATA_DEVQUIRK_NODMA },
		{ "CRD-8400BX", "1.0", 0 },
		{ "", "", 0 },
		{ "WDC AC32100H", "24.09P07", ATA_DEVQUIRK_NODMA },
		{ "WDC AC32100H", "24.09P08", 0 },
		{ "ST31500341AS", "SD17", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },
		{ "ST3320613AS", "SD19", ATA_DEVQUIRK_NONCQ | ATA_DEVQUIRK_FIRMWARE_WARN },
		{ "ST3320613AS", "SD1A", 0 },
		{ "MTRON MSP-SATA7035", "0.19", ATA_DEVQUIRK_BRIDGE_OK },
		{ "Config  Disk", "", ATA_DEVQUIRK_DISABLE },
		{ "Config Disk", "", 0 },
		{ "TSSTcorp CDDVDW SH-S202J", "SB01", ATA_DEVQUIRK_IVB },
		{ "PIONEER DVD-RW  DVRTD08", "1.00", ATA_DEVQUIRK_NOSETXFER },
		{ "TEST DISK", "1.0", 0 },
	};
	for (const auto &c : cases) {
		rig r;
		id_words id;
		id.model(c.model).rev(c.rev);
		r.attach(0, ATA_CLASS_ATA, id);
		EXPECT_EQ(ata_dev_quirk_lookup(r.dev()), c.quirks) << c.model << " / " << c.rev;
	}
}

TEST(ata_ident, pattern_rule)
{
	// A trailing star stands for any rest, including none, but the text before it must be present
	// in full.
	EXPECT_TRUE(ata_model_pattern_match("MTRON MSP-SATA*", "MTRON MSP-SATA"));
	EXPECT_FALSE(ata_model_pattern_match("MTRON MSP-SATA*", "MTRON MSP-SAT"));
	EXPECT_TRUE(ata_model_pattern_match("*", "anything"));
	// A star that is not last is an ordinary character.
	EXPECT_FALSE(ata_model_pattern_match("A*B", "AxB"));
	EXPECT_TRUE(ata_model_pattern_match("", ""));
	EXPECT_FALSE(ata_model_pattern_match("X", ""));
}

TEST(ata_ident, read_id_plain_disk)
{
	rig r;
	u16 id[256];
	unsigned cls = ATA_CLASS_ATA;

	r.answer_id(ATA_CMD_ID_ATA, id_words::disk());
	ASSERT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), 0);
	EXPECT_EQ(cls, ATA_CLASS_ATA);
	EXPECT_EQ(id[60], 1000000 & 0xFFFF);   // converted to host order
	ASSERT_EQ(r.log.size(), 1u);
	EXPECT_EQ(r.log[0].command, ATA_CMD_ID_ATA);
}

TEST(ata_ident, read_id_falls_back_to_packet_once)
{
	{
		rig r;
		u16 id[256];
		unsigned cls = ATA_CLASS_ATA;

		// After an aborted ATA IDENTIFY the read tries the packet command, and cls comes back as
		// the class that answered.
		r.answer_err(ATA_CMD_ID_ATA, ATA_EMASK_DEV, ATA_ERR_ABRT);
		r.answer_id(ATA_CMD_ID_ATAPI, id_words::cdrom());
		ASSERT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), 0);
		EXPECT_EQ(cls, ATA_CLASS_ATAPI);
	}
	{
		rig r;
		u16 id[256];
		unsigned cls = ATA_CLASS_ATA;

		r.answer_err(ATA_CMD_ID_ATA, ATA_EMASK_DEV, ATA_ERR_ABRT);
		r.answer_err(ATA_CMD_ID_ATAPI, ATA_EMASK_DEV, ATA_ERR_ABRT);
		// This answer must stay unused: a log of two commands shows that the fallback is made once
		// and does not bounce back to the first opcode.
		r.answer_err(ATA_CMD_ID_ATA, ATA_EMASK_DEV, ATA_ERR_ABRT);
		EXPECT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), -ENOENT);
		EXPECT_EQ(r.log.size(), 2u);
		EXPECT_TRUE(r.printed("both IDENTIFYs aborted"));
	}
}

// One way for reading IDENTIFY to fail or be ignored. A nonzero err_mask decides the answer by
// itself; packet_data counts only when it is 0 and picks CD drive words instead of disk words.
struct read_fail_case {
	const char *what;
	unsigned cls;
	unsigned err_mask;
	u8 error;
	bool packet_data;
	unsigned host_flags;
	int rc;
	unsigned cls_after;
	const char *message;
};

TEST(ata_ident, read_id_failures)
{
	// A return of 0 does not always mean a usable device: the SEMB row succeeds but leaves the
	// class in its unsupported form. The other rows leave the class as it came in.
	const read_fail_case cases[] = {
		{ "no device after polling", ATA_CLASS_ATA, ATA_EMASK_NODEV_HINT | ATA_EMASK_TIMEOUT, 0, false, 0, -ENOENT,
		  ATA_CLASS_ATA, "NODEV after polling detection" },
		{ "SEMB that fails", ATA_CLASS_SEMB, ATA_EMASK_DEV, ATA_ERR_ABRT, false, 0, 0, ATA_CLASS_SEMB_UNSUP,
		  "IDENTIFY failed on device w/ SEMB sig, disabled" },
		{ "timeout", ATA_CLASS_ATA, ATA_EMASK_TIMEOUT, 0, false, 0, -EIO, ATA_CLASS_ATA,
		  "failed to IDENTIFY (I/O error, err_mask=0x4)" },
		{ "error without abort", ATA_CLASS_ATA, ATA_EMASK_DEV, ATA_ERR_UNC, false, 0, -EIO, ATA_CLASS_ATA,
		  "failed to IDENTIFY (I/O error, err_mask=0x1)" },
		{ "packet data for a disk", ATA_CLASS_ATA, 0, 0, true, 0, -EINVAL, ATA_CLASS_ATA,
		  "failed to IDENTIFY (device reports invalid type, err_mask=0x0)" },
		{ "disk data for a packet device", ATA_CLASS_ATAPI, 0, 0, false, 0, -EINVAL, ATA_CLASS_ATAPI,
		  "device reports invalid type" },
		{ "host ignores disks", ATA_CLASS_ATA, 0, 0, false, ATA_HOSTF_IGNORE_ATA, -ENOENT, ATA_CLASS_ATA,
		  "host indicates ignore ATA devices, ignored" },
		{ "port multiplier", ATA_CLASS_PMP, 0, 0, false, 0, -ENODEV, ATA_CLASS_PMP, "unsupported class" },
	};
	for (const auto &c : cases) {
		rig r;
		u16 id[256];
		unsigned cls = c.cls;

		r.ap->msg_classes |= ATA_MSGCLASS_CTL;
		r.host->flags = c.host_flags;
		if (c.err_mask) {
			// Both opcodes get the same answer, so the row holds whichever one the class leads to.
			r.answer_err(ATA_CMD_ID_ATA, c.err_mask, c.error);
			r.answer_err(ATA_CMD_ID_ATAPI, c.err_mask, c.error);
		} else {
			id_words d = c.packet_data ? id_words::cdrom() : id_words::disk();
			r.answer_id(ATA_CMD_ID_ATA, d);
			r.answer_id(ATA_CMD_ID_ATAPI, d);
		}
		EXPECT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), c.rc) << c.what;
		EXPECT_EQ(cls, c.cls_after) << c.what;
		EXPECT_TRUE(r.printed(c.message)) << c.what << ": " << fake_printk_log;
	}
}

// Word 255: the signature 0xA5 and a sum that brings all 512 bytes to zero.
static void seal(id_words &id, u8 spoil = 0)
{
	// Starts from the signature byte, which belongs to the sum, so the loop stops before word 255.
	u8 sum = 0xA5;
	for (unsigned i = 0; i < 255; i++)
		sum += (id.w[i] & 0xFF) + (id.w[i] >> 8);
	// The negated sum brings the total to zero modulo 256: a sum of 0xF0 gives 0x10. A nonzero
	// spoil flips bits of that byte and so forces a mismatch. Any later change to the words needs
	// a new seal.
	id.w[255] = (u8)(-sum ^ spoil) << 8 | 0xA5;
}

TEST(ata_ident, read_id_checksum)
{
	struct { const char *what; bool sealed; u8 spoil; int rc; } cases[] = {
		{ "no signature", false, 0, 0 },
		{ "good sum", true, 0, 0 },
		{ "bad sum", true, 0x5A, -EIO },
	};
	for (const auto &c : cases) {
		rig r;
		u16 id[256];
		unsigned cls = ATA_CLASS_ATA;
		id_words d = id_words::disk();
		if (c.sealed)
			seal(d, c.spoil);
		r.answer_id(ATA_CMD_ID_ATA, d);
		EXPECT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), c.rc) << c.what;
		// Comparing with rc also proves that the message is absent when the read succeeds.
		EXPECT_EQ(r.printed("failed to IDENTIFY (IDENTIFY checksum mismatch, err_mask=0x0)"), c.rc != 0) << c.what;
		EXPECT_EQ(r.log.size(), 1u) << c.what;   // no retry with the other command
	}
}

// IDENTIFY words a case changes in the plain disk's data.
struct word_change {
	unsigned word;
	u16 value;
};

static id_words disk_with(std::initializer_list<word_change> changes)
{
	id_words d = id_words::disk();
	for (const auto &c : changes)
		d.w[c.word] = c.value;
	return d;
}

// Word 2 reports a drive in standby: incomplete data (0x37C8) is read again
// after the spin-up, complete data (0x738C) is not.
TEST(ata_ident, read_id_spin_up)
{
	struct {
		const char *what;
		u16 w2;
		bool stays_standby;      // the second IDENTIFY still reports standby
		unsigned spinup_err_mask; // the spin-up's failure, 0 for none
		u8 spinup_error;
		int rc;
		unsigned ids, spinups;
		const char *message;
	} cases[] = {
		{ "incomplete data: spin up, then read again", 0x37C8, false, 0, 0, 0, 2, 1, nullptr },
		{ "complete data: the spin-up may fail, no second read", 0x738C, false, ATA_EMASK_DEV, ATA_ERR_ABRT, 0, 1,
		  1, nullptr },
		{ "a drive that keeps reporting standby is spun up only once", 0x37C8, true, 0, 0, 0, 2, 1, nullptr },
		{ "a spin-up that times out", 0x37C8, false, ATA_EMASK_TIMEOUT, 0, -EIO, 1, 1,
		  "failed to IDENTIFY (SPINUP failed, err_mask=0x4)" },
	};
	for (const auto &c : cases) {
		rig r;
		u16 id[256];
		unsigned cls = ATA_CLASS_ATA;
		id_words standby = disk_with({{2, c.w2}});
		// Answers for one opcode are used in turn, first the standby words, then what a second
		// read would see. A case that reads once leaves the other in the script; an unscripted SET
		// FEATURES succeeds.
		r.answer_id(ATA_CMD_ID_ATA, standby);
		if (c.spinup_err_mask)
			r.answer_err(ATA_CMD_SET_FEATURES, c.spinup_err_mask, c.spinup_error);
		r.answer_id(ATA_CMD_ID_ATA, c.stays_standby ? standby : id_words::disk());
		EXPECT_EQ(ata_dev_read_id(r.dev(), &cls, 0, id), c.rc) << c.what;
		EXPECT_EQ(r.count(ATA_CMD_ID_ATA), c.ids) << c.what;
		// Has to be an ASSERT, since log[1] is read next and exists only if a second command was
		// sent.
		ASSERT_EQ(r.count(ATA_CMD_SET_FEATURES), c.spinups) << c.what;
		EXPECT_EQ(r.log[1].feature, ATA_SETFEAT_SPINUP) << c.what;
		if (c.message)
			EXPECT_TRUE(r.printed(c.message)) << c.what << ": " << fake_printk_log;
	}
}

// After a reset, a drive below ATA-4 (word 80) or without LBA (word 49) is
// given its default geometry (words 3 and 6) and read again.
TEST(ata_ident, read_id_after_reset_sets_geometry)
{
	// Word 80 of 0xFFFF reports no version and counts as 0. With 17 heads, one more than the
	// command can carry, the request is rejected before it is sent, so the log holds the IDENTIFY
	// alone.
	struct {
		const char *what;
		std::initializer_list<word_change> words;
		bool refused; // the drive refuses INITIALIZE DEVICE PARAMETERS
		int rc;
		unsigned ids, inits, sent;
		const char *message;
	} cases[] = {
		{ "major version 0", {{80, 0xFFFF}}, false, 0, 2, 1, 3, nullptr },
		{ "a refusal keeps the drive's own geometry", {{49, 0}}, true, 0, 2, 1, 3, nullptr },
		{ "impossible geometry: no command at all", {{80, 0xFFFF}, {3, 17}}, false, -EIO, 1, 0, 1,
		  "INIT_DEV_PARAMS failed, err_mask=0x80" },
		{ "modern drives get no geometry", {}, false, 0, 1, 0, 1, nullptr },
	};
	for (const auto &c : cases) {
		rig r;
		u16 id[256];
		unsigned cls = ATA_CLASS_ATA;
		id_words old = disk_with(c.words);
		r.answer_id(ATA_CMD_ID_ATA, old);
		if (c.refused)
			r.answer_err(ATA_CMD_INIT_DEV_PARAMS, ATA_EMASK_DEV, ATA_ERR_ABRT);
		// The second read returns the same old words, so a count of 2 also shows that geometry is
		// set once and not in a loop.
		r.answer_id(ATA_CMD_ID_ATA, old);
		EXPECT_EQ(ata_dev_read_id(r.dev(), &cls, ATA_IDREAD_AFTER_RESET, id), c.rc) << c.what;
		EXPECT_EQ(r.count(ATA_CMD_ID_ATA), c.ids) << c.what;
		ASSERT_EQ(r.count(ATA_CMD_INIT_DEV_PARAMS), c.inits) << c.what;
		EXPECT_EQ(r.log.size(), c.sent) << c.what;
		if (c.inits) {
			// The command carries sectors per track in the count and the highest head number in
			// the low device bits: 63 sectors, and 16 heads give 15.
			EXPECT_EQ(r.log[1].count, 63) << c.what;
			EXPECT_EQ(r.log[1].device & 0x0F, 15) << c.what;
		}
		if (c.message)
			EXPECT_TRUE(r.printed(c.message)) << c.what << ": " << fake_printk_log;
	}
}

TEST(ata_ident, same_device)
{
	rig r;
	r.attach(0, ATA_CLASS_ATA, id_words::disk());
	id_words other = id_words::disk();

	EXPECT_EQ(ata_dev_is_same(r.dev(), ATA_CLASS_ATA, other.w), 1);
	EXPECT_EQ(ata_dev_is_same(r.dev(), ATA_CLASS_ATAPI, other.w), 0);
	EXPECT_TRUE(r.printed("class mismatch 1 != 3"));
	other.serial("SN0002");
	EXPECT_EQ(ata_dev_is_same(r.dev(), ATA_CLASS_ATA, other.w), 0);
	EXPECT_TRUE(r.printed("serial number mismatch 'SN0001' != 'SN0002'"));
	// The serial is put back first, so that only the model differs.
	other.serial("SN0001").model("OTHER DISK");
	EXPECT_EQ(ata_dev_is_same(r.dev(), ATA_CLASS_ATA, other.w), 0);
	EXPECT_TRUE(r.printed("model number mismatch 'TEST DISK' != 'OTHER DISK'"));
}

// A disk that reads back another size fails revalidation, unless it grew
// to the native size that was already known: a late unlock. Either way the
// size in use stays.
TEST(ata_ident, recheck)
{
	// A native size of 0 means it is not known, so growth has nothing to match and fails. With
	// 2000000 known and 2000000 reported the change is accepted, yet n_sectors stays at 1000000.
	struct {
		const char *what;
		u64 native, reported;
		int rc;
		std::initializer_list<const char *> messages;
	} sizes[] = {
		{ "the same size", 0, 1000000, 0, {} },
		{ "another size", 0, 2000000, -ENODEV,
		  { "n_sectors mismatch 1000000 != 2000000", "revalidation failed (errno=-19)" } },
		{ "grown to the native size", 2000000, 2000000, 0, { "probably late HPA unlock" } },
	};
	for (const auto &c : sizes) {
		rig r;
		r.attach(0, ATA_CLASS_ATA, id_words::disk());
		// attach fills in class and words only; the size in use has to be set by hand to match the
		// 1000000 sectors of disk().
		r.dev()->n_sectors = 1000000;
		r.dev()->native_sectors = c.native;
		r.answer_id(ATA_CMD_ID_ATA, id_words::disk(c.reported));
		EXPECT_EQ(ata_dev_recheck(r.dev(), ATA_CLASS_ATA, 0), c.rc) << c.what;
		EXPECT_EQ(r.dev()->n_sectors, 1000000u) << c.what;
		for (const char *m : c.messages)
			EXPECT_TRUE(r.printed(m)) << c.what << ": " << m;
	}
	{
		rig r;
		r.attach(0, ATA_CLASS_ATA, id_words::disk());
		id_words swapped = id_words::disk();
		swapped.serial("SN0099");
		r.answer_id(ATA_CMD_ID_ATA, swapped);
		EXPECT_EQ(ata_dev_recheck(r.dev(), ATA_CLASS_ATA, 0), -ENODEV);
		// The serial's third word holds its last two digits, 01 against 99, so this shows that a
		// failed check leaves the stored words untouched.
		EXPECT_EQ(r.dev()->id[ATA_ID_SERNO + 2], id_words::disk().w[ATA_ID_SERNO + 2]);
	}
	{
		rig r;
		r.attach(0, ATA_CLASS_ATA, id_words::disk());
		EXPECT_EQ(ata_dev_recheck(r.dev(), ATA_CLASS_PMP, 0), -ENODEV);
		EXPECT_TRUE(r.printed("class mismatch 1 != 5"));
		// The class is refused before any IDENTIFY is sent.
		EXPECT_TRUE(r.log.empty());
		r.dev()->class_ = ATA_CLASS_NONE;
		EXPECT_EQ(ata_dev_recheck(r.dev(), ATA_CLASS_ATA, 0), -ENODEV);
	}
}

}
