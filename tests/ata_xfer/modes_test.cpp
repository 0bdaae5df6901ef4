// Transfer modes: masks, names, modes read from IDENTIFY, bus timings and
// speed-down, over a port and device built by hand.
#include <gtest/gtest.h>
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/errno.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A port with two devices and no driver behind it. The memory is zeroed, so a test sets just the
// fields its case depends on.
struct port_fixture {
	struct ata_port *ap;
	struct ata_dev *dev;

	port_fixture()
	{
		ap = static_cast<struct ata_port *>(calloc(1, sizeof(*ap)));
		ap->link.ap = ap;
		for (unsigned i = 0; i < 2; i++) {
			ap->link.device[i].link = &ap->link;
			ap->link.device[i].devno = i;
			// All ones means no limit; tests of lowering put their own masks in.
			ap->link.device[i].pio_mask = ap->link.device[i].mwdma_mask =
				ap->link.device[i].udma_mask = ~0u;
		}
		dev = &ap->link.device[0];
		dev->class_ = ATA_CLASS_ATA;
	}
	~port_fixture() { free(ap); }
	// dev points into the block that the destructor frees, so a copy would free it twice.
	port_fixture(const port_fixture &) = delete;
	port_fixture &operator=(const port_fixture &) = delete;
};

TEST(ata_xfer, pack_and_unpack)
{
	// The packed mask has 7 PIO bits from bit 0, 5 MWDMA bits from bit 7 and 8 UDMA bits from bit
	// 12, 20 bits in all.
	EXPECT_EQ(ata_pack_xfermask(0x1F, 0x07, 0x7F), 0x1F | 0x07u << 7 | 0x7Fu << 12);
	// Bits beyond each class are dropped, not spilled into the next one.
	EXPECT_EQ(ata_pack_xfermask(0xFF, 0x3F, 0x1FF), 0xFFFFFu);
	EXPECT_EQ(ata_pack_xfermask(0x80, 0x20, 0x100), 0u);

	unsigned int pio = 0, mwdma = 0, udma = 0;
	ata_unpack_xfermask(0xFFFFF, &pio, &mwdma, &udma);
	EXPECT_EQ(pio, 0x7Fu);
	EXPECT_EQ(mwdma, 0x1Fu);
	EXPECT_EQ(udma, 0xFFu);
	// PIO and UDMA bits only, so the MWDMA part is 0. A null pointer skips a class the caller does
	// not want.
	ata_unpack_xfermask(0x3F07F, nullptr, &mwdma, nullptr);
	EXPECT_EQ(mwdma, 0u);
}

// The mask holds a mode and all slower ones of its class: 0x42 is the third UDMA mode, so three
// bits from bit 12, 0x7000. The shift is where the class begins.
struct mode_case {
	u8 mode;
	unsigned int mask;
	int shift;
	const char *name;
};

TEST(ata_xfer, mode_mask_shift_and_name)
{
	const mode_case cases[] = {
		{ 0x08, 0x1, 0, "PIO0" },
		{ 0x0C, 0x1F, 0, "PIO4" },
		{ 0x0E, 0x7F, 0, "PIO6" },
		{ 0x20, 0x80, 7, "MWDMA0" },
		{ 0x22, 0x380, 7, "MWDMA2" },
		{ 0x24, 0xF80, 7, "MWDMA4" },
		{ 0x40, 0x1000, 12, "UDMA/16" },
		{ 0x42, 0x7000, 12, "UDMA/33" },
		{ 0x45, 0x3F000, 12, "UDMA/100" },
		{ 0x46, 0x7F000, 12, "UDMA/133" },
		{ 0x47, 0xFF000, 12, "UDMA7" },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ata_xfer_mode2mask(c.mode), c.mask) << std::hex << int(c.mode);
		EXPECT_EQ(ata_xfer_mode2shift(c.mode), c.shift) << std::hex << int(c.mode);
		// The way back takes the highest bit set, so the whole mask returns the mode it was made
		// from.
		EXPECT_EQ(ata_xfer_mask2mode(c.mask), c.mode) << std::hex << c.mask;
		EXPECT_STREQ(ata_mode_string(c.mask), c.name) << std::hex << c.mask;
	}
	// Not modes: single-word DMA is only in the timing table, and the
	// numbers past each class.
	for (u8 mode : { 0x00, 0x07, 0x0F, 0x10, 0x12, 0x25, 0x48, 0xFF }) {
		EXPECT_EQ(ata_xfer_mode2mask(mode), 0u) << std::hex << int(mode);
		EXPECT_EQ(ata_xfer_mode2shift(mode), -1) << std::hex << int(mode);
	}
	EXPECT_EQ(ata_xfer_mask2mode(0), 0xFF);
	EXPECT_EQ(ata_xfer_mask2mode(1u << 20), 0xFF);
	EXPECT_STREQ(ata_mode_string(0), "<n/a>");
	// The highest bit decides. Bit 20 belongs to no class, and the PIO0 bit below it does not
	// help.
	EXPECT_STREQ(ata_mode_string(1u << 20 | 1), "<n/a>");
	EXPECT_STREQ(ata_mode_string(0x80000000u), "<n/a>");
}

// Each w field goes into the IDENTIFY word of that number; mask is the packed result.
struct id_case {
	const char *what;
	u16 w53, w51, w64, w63, w88, w0, w83, w163;
	unsigned int mask;
};

TEST(ata_xfer, modes_from_identify)
{
	const id_case cases[] = {
		{ "PIO4 MWDMA2 UDMA5", 0x6, 0, 0x3, 0x7, 0x3F, 0, 0, 0, 0x1F | 0x7u << 7 | 0x3Fu << 12 },
		{ "UDMA without word 53 bit 2", 0x2, 0, 0x3, 0x7, 0x3F, 0, 0, 0, 0x1F | 0x7u << 7 },
		{ "word 64 only PIO3", 0x2, 0, 0x1, 0, 0, 0, 0, 0, 0x0F },
		{ "old PIO 2", 0, 0x200, 0x3, 0, 0, 0, 0, 0, 0x07 },
		{ "old PIO 4", 0, 0x400, 0, 0, 0, 0, 0, 0, 0x1F },
		{ "old PIO 5 is not believed", 0, 0x500, 0, 0, 0, 0, 0, 0, 0x01 },
		{ "old PIO 0xFF", 0, 0xFF00, 0, 0, 0, 0, 0, 0, 0x01 },
		{ "MWDMA high bits ignored", 0x2, 0, 0, 0xFFFF, 0, 0, 0, 0, 0x07 | 0x7u << 7 },
		{ "UDMA high byte ignored", 0x6, 0, 0, 0, 0xFF01, 0, 0, 0, 0x07 | 0x1u << 12 },
		{ "CFA PIO5 MWDMA3", 0x2, 0, 0x3, 0x7, 0, 0x848A, 0, 0x09, 0x3F | 0xFu << 7 },
		{ "CFA PIO6 MWDMA4", 0x2, 0, 0x3, 0x7, 0, 0x848A, 0, 0x12, 0x7F | 0x1Fu << 7 },
		{ "CFA by word 83", 0x2, 0, 0x3, 0, 0, 0, 0x4004, 0x01, 0x3F },
		{ "CFA word 163 on plain ATA", 0x2, 0, 0x3, 0, 0, 0, 0x4000, 0x12, 0x1F },
	};
	// Word 53 says which words count: bit 1 covers 63 and 64, bit 2 covers 88. Word 64 adds modes
	// above PIO2, so 0x3 gives 0x3 << 3 | 0x7 = 0x1F. Without bit 1 the high byte of word 51 is
	// the PIO mode number, and a number above 4 falls back to PIO0.
	for (const auto &c : cases) {
		u16 id[256] = {};
		id[53] = c.w53;
		id[51] = c.w51;
		id[64] = c.w64;
		id[63] = c.w63;
		id[88] = c.w88;
		id[0] = c.w0;
		id[83] = c.w83;
		// Counts only for CompactFlash, known by word 0 or by bit 2 of word 83. Bits 0 to 2 add
		// PIO modes and bits 3 to 5 MWDMA modes: 0x12 is 2 and 2, for PIO6 and MWDMA4.
		id[163] = c.w163;
		EXPECT_EQ(ata_id_xfermask(id), c.mask) << c.what;
	}
}

TEST(ata_xfer, iordy_need)
{
	port_fixture f;
	struct ata_dev *dev = f.dev;

	dev->pio_mode = 0x0B;
	EXPECT_EQ(ata_pio_need_iordy(dev), 1);
	dev->pio_mode = 0x0A;
	EXPECT_EQ(ata_pio_need_iordy(dev), 0);
	// Word 49 bit 11 says the device supports IORDY, which is enough even for PIO2. It stays set
	// for the rest of the test, so each 0 below comes from another rule that wins over it.
	dev->id[49] = 1 << 11;
	EXPECT_EQ(ata_pio_need_iordy(dev), 1);
	dev->pio_mode = 0x0C;
	f.ap->flags = ATA_PCAP_NO_IORDY;
	EXPECT_EQ(ata_pio_need_iordy(dev), 0);
	f.ap->flags = 0;
	f.ap->pstate = ATA_PSTATE_RESETTING;
	EXPECT_EQ(ata_pio_need_iordy(dev), 0);
	f.ap->pstate = 0;
	// On CompactFlash, PIO5 and up go without IORDY; PIO4 on the same device still needs it.
	dev->id[0] = 0x848A;
	dev->pio_mode = 0x0D;
	EXPECT_EQ(ata_pio_need_iordy(dev), 0);
	dev->pio_mode = 0x0C;
	EXPECT_EQ(ata_pio_need_iordy(dev), 1);
}

TEST(ata_xfer, timing_rows_and_merge)
{
	const struct ata_timing *t = ata_timing_find_mode(0x0C);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->setup, 25);
	EXPECT_EQ(t->cycle, 120);
	t = ata_timing_find_mode(0x11);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->dmack_hold, 30);
	t = ata_timing_find_mode(0x46);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->udma, 15);
	// Mode 0x47 has a mask and a name but no timing row, so callers must expect null even for a
	// mode that converts.
	EXPECT_EQ(ata_timing_find_mode(0x47), nullptr);
	EXPECT_EQ(ata_timing_find_mode(0xFF), nullptr);
	EXPECT_EQ(ata_timing_find_mode(0x13), nullptr);

	struct ata_timing a = {}, b = {}, m = {};
	a.setup = 10; b.setup = 20;
	a.cycle = 300; b.cycle = 100;
	a.udma = 7; b.udma = 9;
	m.udma = 1;
	// Each flagged field becomes the larger, slower one of the two: 20 from b and 300 from a.
	ata_timing_merge(&a, &b, &m, ATA_TIMEF_SETUP | ATA_TIMEF_CYCLE);
	EXPECT_EQ(m.setup, 20);
	EXPECT_EQ(m.cycle, 300);
	EXPECT_EQ(m.udma, 1);   // not flagged: untouched
}

// T and UT are clock periods in picoseconds, 30000 for 30 ns. The expected values are counts of
// clocks, rounded up.
struct compute_case {
	const char *what;
	u8 mode, pio_mode;
	int T, UT;
	u16 w53, w65, w67, w68;
	int rc;
	u16 setup, act8b, rec8b, cyc8b, active, recover, cycle, udma;
};

TEST(ata_xfer, timing_compute)
{
	const compute_case cases[] = {
		{ "PIO4 at 30 ns", 0x0C, 0x0C, 30000, 30000, 0, 0, 0, 0, 0, 1, 3, 1, 4, 3, 1, 4, 0 },
		// 165+150 ns against a 600 ns cycle: active and recovery stretched.
		{ "PIO0 at 30 ns", 0x08, 0x08, 30000, 30000, 0, 0, 0, 0, 0, 3, 11, 9, 20, 10, 10, 20, 0 },
		// Word 68 asks for a 200 ns cycle in PIO4.
		{ "PIO4 drive minimum", 0x0C, 0x0C, 30000, 30000, 0x2, 0, 0, 200, 0, 1, 4, 3, 7, 4, 3, 7, 0 },
		// The drive minimum of word 67 is below the table's: the table wins.
		{ "PIO2 drive minimum below table", 0x0A, 0x0A, 30000, 30000, 0x2, 0, 100, 0, 0, 1, 10, 2, 11, 4, 4, 8, 0 },
		// DMA never goes faster than the PIO timing of commands (PIO0 here).
		{ "UDMA2 over PIO0", 0x42, 0x08, 30000, 15000, 0, 0, 0, 0, 0, 3, 11, 9, 20, 10, 10, 20, 4 },
		{ "MWDMA2 over PIO4", 0x22, 0x0C, 30000, 30000, 0, 0, 0, 0, 0, 1, 3, 1, 4, 3, 1, 4, 0 },
		{ "MWDMA2 word 65", 0x22, 0x0C, 30000, 30000, 0x2, 150, 0, 120, 0, 1, 3, 1, 4, 3, 2, 5, 0 },
		{ "unknown mode", 0x47, 0x0C, 30000, 30000, 0, 0, 0, 0, -EINVAL },
		{ "DMA with no PIO mode", 0x42, 0xFF, 30000, 30000, 0, 0, 0, 0, -EINVAL },
		{ "zero clock", 0x0C, 0x0C, 0, 30000, 0, 0, 0, 0, -EINVAL },
	};
	// PIO4 at 30 ns: 25 ns of setup takes 1 clock and the 120 ns cycle 4, split 3 + 1. PIO0 needs
	// 6 active and 5 recovery clocks against a cycle of 20; half of the missing 9 goes to active,
	// making 10, and recovery takes the other 10.
	for (const auto &c : cases) {
		port_fixture f;
		struct ata_timing t = {};

		f.dev->pio_mode = c.pio_mode;
		// Words 65 to 68 count only with bit 1 of word 53 set. Word 68 at 200 ns then turns PIO4's
		// 4-clock cycle into 7.
		f.dev->id[53] = c.w53;
		f.dev->id[65] = c.w65;
		f.dev->id[67] = c.w67;
		f.dev->id[68] = c.w68;
		int rc = ata_timing_compute(f.dev, c.mode, &t, c.T, c.UT);
		EXPECT_EQ(rc, c.rc) << c.what;
		// After an error there are no timings to compare; those rows leave the remaining fields at
		// 0.
		if (rc)
			continue;
		EXPECT_EQ(t.setup, c.setup) << c.what;
		EXPECT_EQ(t.active_8bit, c.act8b) << c.what;
		EXPECT_EQ(t.recover_8bit, c.rec8b) << c.what;
		EXPECT_EQ(t.cycle_8bit, c.cyc8b) << c.what;
		EXPECT_EQ(t.active, c.active) << c.what;
		EXPECT_EQ(t.recover, c.recover) << c.what;
		EXPECT_EQ(t.cycle, c.cycle) << c.what;
		EXPECT_EQ(t.udma, c.udma) << c.what;
	}
}

TEST(ata_xfer, cycle_to_mode)
{
	struct { unsigned int shift; int cycle; u8 mode; } cases[] = {
		{ 0, 600, 0x08 }, { 0, 700, 0xFF }, { 0, 599, 0x08 }, { 0, 383, 0x09 }, { 0, 120, 0x0C },
		{ 0, 80, 0x0E }, { 0, 1, 0x0E },
		{ 7, 480, 0x20 }, { 7, 150, 0x21 }, { 7, 100, 0x23 }, { 7, 1000, 0xFF },
		{ 12, 120, 0x40 }, { 12, 30, 0x44 }, { 12, 16, 0x45 }, { 12, 15, 0x46 }, { 12, 121, 0xFF },
		{ 3, 100, 0xFF },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ata_timing_cycle2mode(c.shift, c.cycle), c.mode) << c.shift << "/" << c.cycle;
}

// Masks before and after one lowering step. Where rc is -ENOENT the masks after equal those
// before, as a refused step changes nothing.
struct lower_case {
	const char *what;
	unsigned int pio, mwdma, udma, sel;
	int rc;
	unsigned int pio_after, mwdma_after, udma_after;
};

TEST(ata_xfer, lowering)
{
	const lower_case cases[] = {
		{ "PIO drops highest", 0x1F, 0x7, 0x3F, ATA_XFERDOWN_PIO, 0, 0x0F, 0x7, 0x3F },
		{ "PIO from PIO0 only", 0x01, 0, 0, ATA_XFERDOWN_PIO, -ENOENT, 0x01, 0, 0 },
		{ "DMA drops UDMA first", 0x1F, 0x7, 0x3F, ATA_XFERDOWN_DMA, 0, 0x1F, 0x7, 0x1F },
		{ "DMA with UDMA0 only", 0x1F, 0x7, 0x01, ATA_XFERDOWN_DMA, -ENOENT, 0x1F, 0x7, 0x01 },
		{ "DMA then MWDMA", 0x1F, 0x7, 0, ATA_XFERDOWN_DMA, 0, 0x1F, 0x3, 0 },
		{ "DMA with MWDMA0 only", 0x1F, 0x1, 0, ATA_XFERDOWN_DMA, -ENOENT, 0x1F, 0x1, 0 },
		{ "DMA with no DMA", 0x1F, 0, 0, ATA_XFERDOWN_DMA, -ENOENT, 0x1F, 0, 0 },
		{ "40-wire", 0x1F, 0x7, 0x3F, ATA_XFERDOWN_40C, 0, 0x1F, 0x7, 0x07 },
		{ "40-wire already", 0x1F, 0x7, 0x07, ATA_XFERDOWN_40C, -ENOENT, 0x1F, 0x7, 0x07 },
		{ "force PIO", 0x1F, 0x7, 0x3F, ATA_XFERDOWN_FORCE_PIO, 0, 0x1F, 0, 0 },
		{ "force PIO0", 0x1F, 0x7, 0x3F, ATA_XFERDOWN_FORCE_PIO0 | ATA_XFERDOWN_QUIET, 0, 0x01, 0, 0 },
		{ "no PIO at all", 0, 0x7, 0x3F, ATA_XFERDOWN_FORCE_PIO, -ENOENT, 0, 0x7, 0x3F },
	};
	for (const auto &c : cases) {
		port_fixture f;

		f.dev->pio_mask = c.pio;
		f.dev->mwdma_mask = c.mwdma;
		f.dev->udma_mask = c.udma;
		// One call takes one step. DMA drops the top UDMA bit, 0x3F to 0x1F, and touches MWDMA
		// only when there is no UDMA at all; the last mode of a class is never removed that way.
		// The 40-wire step cuts UDMA to 0x07, and forcing PIO clears both DMA masks but needs a
		// PIO mode to fall back on.
		EXPECT_EQ(ata_xfermask_lower(f.dev, c.sel), c.rc) << c.what;
		EXPECT_EQ(f.dev->pio_mask, c.pio_after) << c.what;
		EXPECT_EQ(f.dev->mwdma_mask, c.mwdma_after) << c.what;
		EXPECT_EQ(f.dev->udma_mask, c.udma_after) << c.what;
	}
}

TEST(ata_xfer, lowering_bad_selector_is_fatal)
{
	port_fixture f;
	f.dev->pio_mask = 0x1F;
	// The call runs in a child process, so its death does not end the test run. The empty pattern
	// accepts whatever it prints.
	EXPECT_DEATH(ata_xfermask_lower(f.dev, 5), "");
}

TEST(ata_xfer, cable_ops)
{
	// A null port will do, because the answer is a constant and the port is not looked at.
	EXPECT_EQ(ata_cable_40wire(nullptr), ATA_CABLE_PATA40);
	EXPECT_EQ(ata_cable_80wire(nullptr), ATA_CABLE_PATA80);
	EXPECT_EQ(ata_cable_unknown(nullptr), ATA_CABLE_PATA_UNK);
	EXPECT_EQ(ata_cable_ignore(nullptr), ATA_CABLE_PATA_IGN);
	EXPECT_EQ(ata_cable_sata(nullptr), ATA_CABLE_SATA);
}

}
