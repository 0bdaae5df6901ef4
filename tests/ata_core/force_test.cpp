// "zevuzo.force": parsing, its refusals, and the four places the table is
// applied (cable, link limits, quirks, transfer mode).
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "ata_fixture.h"
#include <orvane/errno.h>

extern "C" {
// Set to 0, the next allocation fails; -1 switches the failure off again.
extern int fake_slab_fail_after;
}

namespace {

// Copies the text into a writable buffer for the parser. The last byte of the static buffer is not
// written and stays zero, so the text is terminated even when cut. The log is cleared too, so
// later checks see only messages since the latest parse.
int parse(const char *text)
{
	static char buf[4096];
	std::strncpy(buf, text, sizeof(buf) - 1);
	fake_printk_clear();
	return ata_force_parse(buf);
}

// A port whose link counts as SATA or not by the constructor's argument: the port flag and the
// register read operation are given together or both left out.
struct sata_fixture : ata_fixture {
	struct ata_port_ops ops = {};
	static int scr_read(struct ata_link *, unsigned int, u32 *val)
	{
		*val = 0x300;
		return 0;
	}
	explicit sata_fixture(bool sata)
	{
		if (sata) {
			ap->flags |= ATA_PCAP_SATA;
			ops.scr_read = scr_read;
		}
		ap->ops = &ops;
	}
};

TEST(AtaForce, ParsesEntriesAndRemembersIds)
{
	struct row {
		const char *text;
		int n;
		struct {
			int port, device;
			const char *name;
		} ent[3];
	};
	// An entry without an id takes over the last one given, so "1:40c,80c" puts both on port 1;
	// with none before it, -1 stands for every port. Spaces and letter case do not matter, and an
	// unambiguous start of a name is enough: "short" finds "short40c" and "1.5" finds "1.5Gbps".
	const row rows[] = {
		{"1:udma5,2:noncq", 2, {{1, -1, "udma5"}, {2, -1, "noncq"}}},
		{"udma5", 1, {{-1, -1, "udma5"}}},
		{"1:40c,80c", 2, {{1, -1, "40c"}, {1, -1, "80c"}}},
		{" 2.1 : NoRst , 1.5", 2, {{2, 1, "norst"}, {2, 1, "1.5Gbps"}}},
		{"1.00:udma2,1.15:udma/33", 2, {{1, 0, "udma2"}, {1, 15, "udma/33"}}},
		{"udma1", 1, {{-1, -1, "udma1"}}},
		{"3:short", 1, {{3, -1, "short40c"}}},
	};
	for (const row &r : rows) {
		ASSERT_EQ(parse(r.text), 0) << r.text;
		// Stops the test here on a mismatch, because the loop below reads that many table entries.
		ASSERT_EQ(ata_force_tbl_size, r.n) << r.text << " " << fake_printk_log;
		for (int i = 0; i < r.n; i++) {
			EXPECT_EQ(ata_force_tbl[i].port, r.ent[i].port) << r.text;
			EXPECT_EQ(ata_force_tbl[i].device, r.ent[i].device) << r.text;
			EXPECT_STREQ(ata_force_tbl[i].param.name, r.ent[i].name) << r.text;
		}
		EXPECT_EQ(fake_printk_len, 0u) << r.text << ": " << fake_printk_log;
	}
	// The table is global and would otherwise stay in force for the next test.
	ata_force_free();
}

TEST(AtaForce, RefusesBadEntriesAndKeepsTheRest)
{
	struct row {
		const char *text;
		const char *message;
		int n;
	};
	// A bad entry costs only itself: parsing still returns 0, logs the reason and goes on. In
	// "1:nox,2:80c" the second entry is kept, which makes a table of one.
	const row rows[] = {
		{"u", "failed to parse force parameter \"u\" (ambigious value)", 0},
		{"x:40c", "failed to parse force parameter \"x\" (invalid port/link)", 0},
		{"1.y:40c", "failed to parse force parameter \"1\" (invalid device)", 0},
		{"1.:40c", "(invalid device)", 0},
		{":40c", "(invalid port/link)", 0},
		{"udma/1", "(ambigious value)", 0},
		{"1:fast", "failed to parse force parameter \"1\" (unknown value)", 0},
		// A number too big for an id must not wrap to "every port".
		{"4294967295:40c,2:80c", "(invalid port/link)", 1},
		{"1:nox,2:80c", "(unknown value)", 1},
	};
	for (const row &r : rows) {
		ASSERT_EQ(parse(r.text), 0) << r.text;
		EXPECT_NE(std::strstr(fake_printk_log, r.message), nullptr) << r.text << ": " << fake_printk_log;
		EXPECT_EQ(ata_force_tbl_size, r.n) << r.text;
		// -1 means every port, so a refused id must not end up in the table in that form.
		for (int i = 0; i < ata_force_tbl_size; i++)
			EXPECT_NE(ata_force_tbl[i].port, -1) << r.text;
	}
	ata_force_free();
}

TEST(AtaForce, AllocationFailureIgnoresTheParameter)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(parse("1:40c"), -ENOMEM);
	// Restored at once, since the next parse has to allocate normally.
	fake_slab_fail_after = -1;
	EXPECT_EQ(ata_force_tbl_size, 0);
	EXPECT_NE(std::strstr(fake_printk_log, "ata: failed to extend force table, zevuzo.force ignored"), nullptr);
	EXPECT_EQ(parse(""), 0);
	EXPECT_EQ(ata_force_tbl_size, 0);
}

TEST(AtaForce, CableLastMatchWins)
{
	ata_fixture f;
	f.ap->cable = ATA_CABLE_PATA_UNK;
	// Two entries fit port 1, and the later one decides. The third names port 2 and must be passed
	// over.
	parse("1:40c,80c,2:sata");
	ata_force_apply_cable(f.ap);
	EXPECT_EQ(f.ap->cable, (unsigned)ATA_CABLE_PATA80);
	EXPECT_NE(std::strstr(fake_printk_log, "ata1: FORCE: cable set to 80c\n"), nullptr) << fake_printk_log;
	// Entries are matched against log_id, the number shown in messages. No entry names 3, so the
	// cable type stays as it was.
	f.ap->log_id = 3;
	f.ap->cable = ATA_CABLE_PATA_UNK;
	ata_force_apply_cable(f.ap);
	EXPECT_EQ(f.ap->cable, (unsigned)ATA_CABLE_PATA_UNK);
	ata_force_free();
}

TEST(AtaForce, LinkLimitsOnlyOnSataLinks)
{
	{
		sata_fixture f(false);
		parse("1:norst,1:1.5Gbps");
		ata_force_link_limits(&f.ap->link);
		// The entries do name this port, but link limits are skipped when the link is not SATA.
		EXPECT_EQ(f.ap->link.flags, 0u);
		EXPECT_EQ(f.ap->link.hw_speed_limit, ~0u);
	}
	{
		sata_fixture f(true);
		parse("1:1.5Gbps");
		ata_force_link_limits(&f.ap->link);
		EXPECT_EQ(f.ap->link.hw_speed_limit, 1u);
		EXPECT_NE(std::strstr(fake_printk_log, "ata1: FORCE: PHY spd limit set to 1.5Gbps\n"), nullptr);
	}
	{
		// A device id names no link.
		sata_fixture f(true);
		parse("1.0:1.5Gbps");
		ata_force_link_limits(&f.ap->link);
		EXPECT_EQ(f.ap->link.hw_speed_limit, ~0u);
	}
	{
		// Latest speed wins; every link-flag entry adds its flags; port-wide
		// entries reach the slave link too, which also answers to 16 and
		// prints its own number.
		sata_fixture f(true);
		f.add_slave_link();
		parse("1:1.5Gbps,1:3.0Gbps,1:nohrst,1.16:nosrst");
		ata_force_link_limits(&f.ap->link);
		// The limit is a mask of allowed speeds: 1 is 1.5Gbps alone, while 3 allows 1.5 and
		// 3.0Gbps. ~0u means no limit.
		EXPECT_EQ(f.ap->link.hw_speed_limit, 3u);
		EXPECT_EQ(f.ap->link.flags, ATA_LINKF_NO_HRST);
		ata_force_link_limits(f.slave);
		EXPECT_EQ(f.slave->flags, ATA_LINKF_NO_HRST | ATA_LINKF_NO_SRST);
		EXPECT_EQ(f.slave->hw_speed_limit, 3u);
		// Forcing 0x2 ends at 0x6 because the earlier nohrst entry had already set 0x4, so flags
		// add up in table order.
		EXPECT_NE(std::strstr(fake_printk_log, "ata1.01: FORCE: link flag 0x2 forced -> 0x6\n"), nullptr)
			<< fake_printk_log;
	}
	ata_force_free();
}

TEST(AtaForce, QuirksFirstToLast)
{
	ata_fixture f;
	struct ata_dev *dev = &f.ap->link.device[0];
	parse("1:noncq,1:ncq");
	ata_force_horkage(dev);
	// Both entries are applied in turn: the first sets the quirk and the second clears it again.
	EXPECT_EQ(dev->horkage & ATA_DEVQUIRK_NONCQ, 0u);
	EXPECT_NE(std::strstr(fake_printk_log, "ata1.00: FORCE: horkage modified (noncq)\n"), nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "ata1.00: FORCE: horkage modified (ncq)\n"), nullptr);

	// An entry that changes nothing says nothing.
	parse("2:noncq,1.1:noncq,ncq");
	// None of the three entries reaches device 0 of port 1: one is for port 2, one for device 1,
	// and the bare "ncq" inherits 1.1 from the entry before it.
	ata_force_horkage(dev);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	ata_force_horkage(&f.ap->link.device[1]);
	EXPECT_EQ(f.ap->link.device[1].horkage & ATA_DEVQUIRK_NONCQ, 0u);
	EXPECT_NE(std::strstr(fake_printk_log, "ata1.01: FORCE: horkage modified (ncq)\n"), nullptr);
	ata_force_free();
}

TEST(AtaForce, TransferModeReplacesItsClass)
{
	struct row {
		const char *text;
		unsigned int devno;
		unsigned int pio, mwdma, udma;
	};
	// The last matching entry decides, and its class shrinks to the one mode: udma2 is 1 << 2 =
	// 0x04. Slower classes stay and faster ones are emptied, so a final pio3 leaves 0x08, 0 and 0.
	// Device id 15 also reaches slot 0 and id 16 slot 1.
	const row rows[] = {
		{"1.00:udma2", 0, 0x1F, 0x07, 0x04},
		{"1.15:udma2", 0, 0x1F, 0x07, 0x04},
		{"1.15:udma2", 1, 0x1F, 0x07, 0x3F},
		{"1.16:mwdma1", 1, 0x1F, 0x02, 0},
		{"1:pio3,1:udma4", 0, 0x1F, 0x07, 0x10},
		{"1:udma4,1:pio3", 0, 0x08, 0, 0},
		{"2:pio0", 0, 0x1F, 0x07, 0x3F},
	};
	for (const row &r : rows) {
		ata_fixture f;
		struct ata_dev *dev = &f.ap->link.device[r.devno];
		dev->pio_mask = 0x1F;
		dev->mwdma_mask = 0x07;
		dev->udma_mask = 0x3F;
		parse(r.text);
		ata_force_xfermask(dev);
		EXPECT_EQ(dev->pio_mask, r.pio) << r.text;
		EXPECT_EQ(dev->mwdma_mask, r.mwdma) << r.text;
		EXPECT_EQ(dev->udma_mask, r.udma) << r.text;
	}
	// Each parse clears the log, so this looks at the last row, whose entry is for port 2.
	EXPECT_EQ(std::strstr(fake_printk_log, "FORCE: xfer_mask set to pio0"), nullptr);
	ata_force_free();
}

TEST(AtaForce, LibraryStart)
{
	fake_printk_clear();
	ASSERT_EQ(ata_init(), 0);
	EXPECT_NE(ata_wq, nullptr);
	EXPECT_NE(ata_aux_wq, nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "libata version 3.00 loaded.\n"), nullptr);
	EXPECT_EQ(ata_force_tbl_size, 0);
	ata_exit();
	// Clean-up also resets the queue pointers, so none is left pointing at a destroyed queue.
	EXPECT_EQ(ata_wq, nullptr);
	EXPECT_EQ(ata_aux_wq, nullptr);
}

} // namespace
