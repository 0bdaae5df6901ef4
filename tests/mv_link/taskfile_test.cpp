// Polled taskfile commands with their wait limits, signatures and software
// resets, IDENTIFY and the device set-up, port-multiplier registers and
// port spin-up, and the interrupt-driven start and block moves.
#include <gtest/gtest.h>
#include <string.h>
#include "fixture.h"

namespace {

constexpr u8 ATA_READ = 0x20, ATA_WRITE = 0x30, ATA_SET_FEATURES = 0xEF;

// A disk on channel 0, up and showing its signature.
struct disk_fixture : link_fixture {
	mv_model_device *d;
	mv_sata_channel *c0;
	explicit disk_fixture(u16 chip = MV_DEV_6081, u8 rev = 9) : link_fixture(chip, rev)
	{
		d = mv_sata_model_disk(m, 0, 64);
		c0 = channel(0);
		bring_up(0);
	}
};

u32 tf_writes(const link_fixture &f)
{
	u32 n = 0;
	for (u32 i = 0; i < f.m->log_count; i++) {
		const auto &e = f.m->log[i];
		u32 r = e.offset - mv_channel_base(0);
		n += e.write && r >= MV_ATA_DATA && r <= MV_ATA_CTL;
	}
	return n;
}

TEST(mv_taskfile, pio_out_and_in_over_several_blocks)
{
	for (u16 chip : { MV_DEV_5081, MV_DEV_6081, MV_DEV_6042 }) {
		disk_fixture f(chip, chip == MV_DEV_5081 ? 0 : 9);
		f.d->block_busy_us = 300;	// the device takes a while between blocks
		u16 out[768], in[768];
		for (u32 i = 0; i < 768; i++)
			out[i] = (u16)(i * 0x0101 + 7);
		ASSERT_EQ(mv_channel_exec_polled(f.a, 0, 0, MV_PROTO_PIO_OUT, 0, out, 768, 0, 3, 5, 0, 0, 0x40, ATA_WRITE),
			1) << std::hex << chip;
		// Words reach the medium little-endian, as the device stores them.
		EXPECT_EQ(f.d->media[5 * 512], out[0] & 0xFF);
		EXPECT_EQ(f.d->media[5 * 512 + 1], out[0] >> 8);
		memset(in, 0, sizeof(in));
		ASSERT_EQ(mv_channel_exec_polled(f.a, 0, 0, MV_PROTO_PIO_IN, 0, in, 768, 0, 3, 5, 0, 0, 0x40, ATA_READ), 1)
			<< std::hex << chip;
		EXPECT_EQ(memcmp(in, out, sizeof(in)), 0) << std::hex << chip;
		// The later generations take each block's interrupt as they go:
		// none is left for the interrupt service.
		if (chip != MV_DEV_5081) {
			EXPECT_EQ(f.reg(mv_hc_base(0) + MV_HC_IRQ_CAUSE) & (1u << MV_HC_IRQ_DEV_SHIFT), 0u) << std::hex << chip;
		}
		EXPECT_EQ(f.d->log[1].lba, 5u);
		EXPECT_EQ(f.d->log[1].count, 3u);
	}
}

TEST(mv_taskfile, lba48_writes_previous_bytes_first)
{
	disk_fixture f;
	u16 buf[256];
	ASSERT_EQ(mv_channel_exec_polled(f.a, 0, 0, MV_PROTO_PIO_IN, 1, buf, 256, 0, 0x0001, 0x0102, 0x0000, 0x0000,
		0x40, 0x24), 0);	// LBA 0x1000002 is past the disk's end: IDNF
	EXPECT_EQ(f.d->log[0].lba, 0x01000002u);
	EXPECT_EQ(f.d->log[0].count, 1u);
	struct mv_ata_regs r = {};
	mv_channel_read_registers(f.a, 0, 1, &r);
	EXPECT_EQ(r.status & MV_ATA_ERR, MV_ATA_ERR);
	EXPECT_EQ(r.error, 0x10);
	EXPECT_EQ(r.lba_low, 0x0102);
}

TEST(mv_taskfile, polled_command_refusals_touch_nothing)
{
	disk_fixture f;
	struct refusal {
		const char *what;
		u8 port;
		u32 protocol;
		u16 *buf;
		u16 lbal;
		u16 device;
	};
	u16 buf[256];
	const refusal cases[] = {
		{ "28-bit LBA low 0x100", 0, MV_PROTO_NON_DATA, nullptr, 0x100, 0 },
		{ "port without a port multiplier", 3, MV_PROTO_NON_DATA, nullptr, 0, 0 },
		{ "protocol 3", 0, 3, buf, 0, 0 },
		{ "data without a buffer", 0, MV_PROTO_PIO_IN, nullptr, 0, 0 },
		{ "device over 8 bits", 0, MV_PROTO_NON_DATA, nullptr, 0, 0x140 },
	};
	for (const auto &k : cases) {
		mv_sata_model_clear_log(f.m);
		EXPECT_EQ(mv_channel_exec_polled(f.a, 0, k.port, k.protocol, 0, k.buf, 256, 0, 1, k.lbal, 0, 0, k.device,
			0xE7), 0) << k.what;
		EXPECT_EQ(f.total_writes(), 0u) << k.what;
	}
	// The masked form cuts first: the same LBA low is still refused.
	EXPECT_EQ(mv_channel_exec_polled_masked(f.a, 0, 0, 0, 0, nullptr, 0, 0, 1, 0x100, 0, 0, 0x1E0, 0x1E7), 0);
	EXPECT_EQ(mv_channel_exec_polled_masked(f.a, 0, 0, 0, 0, nullptr, 0, 0, 1, 0x10020, 0, 0, 0x1E0, 0x1E7), 1);
	EXPECT_EQ(f.d->log[f.d->commands - 1].cmd, 0xE7);
	EXPECT_EQ(f.d->log[f.d->commands - 1].device, 0xE0);
	EXPECT_EQ(mv_channel_exec_polled_masked(f.a, 1, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0xE7), 0);

	// EDMA on, or a device still busy: nothing written.
	f.c0->edma_enabled = 1;
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_channel_set_features(f.a, 0, 0, 0x02, 0, 0, 0, 0), 0);
	EXPECT_EQ(f.total_writes(), 0u);
	f.c0->edma_enabled = 0;
	f.d->status = MV_ATA_BUSY;
	f.d->pending = 0;
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_channel_set_features(f.a, 0, 0, 0x02, 0, 0, 0, 0), 0);
	EXPECT_EQ(f.total_writes(), 0u);
}

TEST(mv_taskfile, polled_waits_end_at_their_limits)
{
	disk_fixture f;
	// A no-data command whose device never finishes: 3100 polls 10 ms apart.
	f.d->fault = MV_MODEL_F_BSY_STUCK;
	clock_mark t;
	EXPECT_EQ(mv_channel_set_features(f.a, 0, 0, 0x02, 0, 0, 0, 0), 0);
	EXPECT_GE(t.elapsed(), 30990000u);
	EXPECT_LE(t.elapsed(), 31000000u);

	// A data command that never offers data: 5 s of DRQ polls.
	disk_fixture g;
	g.d->fault = MV_MODEL_F_NO_DRQ;
	u16 buf[256];
	clock_mark t2;
	EXPECT_EQ(mv_ata_identify(g.a, 0, 0, buf), 0);
	EXPECT_GE(t2.elapsed(), 4990000u);
	EXPECT_LE(t2.elapsed(), 5000000u);
	// Error status fails the command, and the device control is left at 0.
	g.d->fault = MV_MODEL_F_FAIL_CMD;
	g.d->fail_cmd = ATA_SET_FEATURES;
	g.d->fail_error = 0x04;
	EXPECT_EQ(mv_channel_set_features(g.a, 0, 0, 0x03, 0x46, 0, 0, 0), 0);
	EXPECT_EQ(mv_sata_model_last_write(g.m, g.port_reg(0, MV_ATA_CTL)), 0u);
	// Success clears the channel's error count.
	g.d->fault = 0;
	g.c0->error_count = 5;
	EXPECT_EQ(mv_channel_set_features(g.a, 0, 0, 0x03, 0x46, 0, 0, 0), 1);
	EXPECT_EQ(g.c0->error_count, 0);
}

TEST(mv_taskfile, signatures)
{
	struct sig_case {
		u16 n, l, m, h;
		u32 cls;
	};
	static const sig_case cases[] = {
		{ 1, 1, 0, 0, MV_SIG_ATA },
		{ 1, 1, 0x14, 0xEB, MV_SIG_ATAPI },
		{ 1, 1, 0x69, 0x96, MV_SIG_PM },
		{ 0, 1, 0x69, 0x96, MV_SIG_UNKNOWN },	// sector count must be 1
		{ 1, 0, 0, 0, MV_SIG_UNKNOWN },
		{ 1, 1, 0x3C, 0xC3, MV_SIG_UNKNOWN },
		{ 0x7F, 0x7F, 0x7F, 0x7F, MV_SIG_UNKNOWN },
	};
	for (const auto &k : cases) {
		mv_ata_regs r = {};
		r.sector_count = k.n;
		r.lba_low = k.l;
		r.lba_mid = k.m;
		r.lba_high = k.h;
		EXPECT_EQ(mv_ata_classify_signature(&r), k.cls) << k.m << "/" << k.h;
	}
	EXPECT_EQ(mv_ata_classify_signature(nullptr), (u32)MV_SIG_UNKNOWN);

	// Through a software reset of each kind of device.
	for (u32 kind : { MV_MODEL_DISK, MV_MODEL_ATAPI, MV_MODEL_PM }) {
		link_fixture f;
		if (kind == MV_MODEL_DISK)
			mv_sata_model_disk(f.m, 2, 100);
		else if (kind == MV_MODEL_ATAPI)
			mv_sata_model_atapi(f.m, 2);
		else
			mv_sata_model_pm(f.m, 2, 0x11AB, 0x1116, 0, 4);
		f.bring_up(2);
		f.link(2)->dev.ready_us = 40000;
		ASSERT_EQ(mv_channel_start_soft_reset(f.a, 2, MV_PM_CONTROL_PORT), 1);
		mv_ata_regs r = {};
		EXPECT_EQ(mv_channel_read_status(f.a, 2, &r), 0) << kind;	// still busy
		mv_os_delay_us(f.a, 40000);
		EXPECT_EQ(mv_channel_read_status(f.a, 2, &r), 1) << kind;
		EXPECT_EQ(mv_ata_classify_signature(&r), kind) << kind;
		EXPECT_EQ(f.link(2)->dev.srsts, 1u);
		// The full reset waits for BSY to clear.
		clock_mark t;
		EXPECT_EQ(mv_channel_port_soft_reset(f.a, 2, MV_PM_CONTROL_PORT, &r), 1) << kind;
		EXPECT_GE(t.elapsed(), 40000u);
		EXPECT_EQ(mv_ata_classify_signature(&r), kind) << kind;
	}
}

TEST(mv_taskfile, soft_reset_limits_and_refusals)
{
	disk_fixture f;
	f.d->fault = MV_MODEL_F_BSY_STUCK;
	clock_mark t;
	EXPECT_EQ(mv_channel_soft_reset(f.c0), 0);
	EXPECT_GE(t.elapsed(), 31000000u);
	EXPECT_LT(t.elapsed(), 31100000u);
	f.c0->edma_enabled = 1;
	EXPECT_EQ(mv_channel_start_soft_reset(f.a, 0, 0), 0);
	EXPECT_EQ(mv_channel_start_soft_reset(f.a, 1, 0), 0);	// no channel record
	EXPECT_EQ(mv_channel_idle_immediate(f.a, 0), 0);
}

TEST(mv_taskfile, configure_device_sets_caches_and_modes)
{
	disk_fixture f;
	mv_identify_info info = {};
	u16 id[256];
	ASSERT_EQ(mv_ata_configure_device(f.a, 0, 0, &info, id), 1);
	EXPECT_EQ(info.ata_version, 7);
	EXPECT_EQ(memcmp(info.model, "MVMODEL SATA DISK       ", 24), 0);
	EXPECT_EQ(memcmp(info.firmware, "1.00", 4), 0);
	EXPECT_EQ(info.udma_mode, 0x46);
	EXPECT_EQ(info.pio_mode, 0x0C);
	EXPECT_EQ(info.flags, MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA);
	EXPECT_EQ(info.queue_depth, 32);
	EXPECT_EQ(info.capacity, 64u);
	EXPECT_EQ(info.sata_caps, MV_SATA_CAP_GEN1 | MV_SATA_CAP_GEN2 | MV_SATA_CAP_NCQ);
	// IDENTIFY, then the caches, then the transfer modes.
	const u8 want[][2] = { { 0xEC, 0 }, { 0xEF, 0x02 }, { 0xEF, 0xAA }, { 0xEF, 0x03 }, { 0xEF, 0x03 }, { 0xEF, 0x03 } };
	ASSERT_EQ(f.d->commands, 6u);
	for (u32 i = 0; i < 6; i++) {
		EXPECT_EQ(f.d->log[i].cmd, want[i][0]) << i;
		EXPECT_EQ(f.d->log[i].feature, want[i][1]) << i;
	}
	EXPECT_EQ(f.d->log[3].count, 0u);
	EXPECT_EQ(f.d->log[4].count, 0x0Cu);
	EXPECT_EQ(f.d->log[5].count, 0x46u);
	EXPECT_TRUE(f.d->wcache && f.d->rla);
	EXPECT_EQ(f.d->xfer_mode, 0x46);

	// Caches already on: no cache commands. A failing mode command fails it all.
	f.d->id[85] = 0x0060;
	f.d->commands = 0;
	ASSERT_EQ(mv_ata_configure_device(f.a, 0, 0, &info, id), 1);
	EXPECT_EQ(f.d->commands, 4u);
	f.d->fault = MV_MODEL_F_FAIL_CMD;
	f.d->fail_cmd = ATA_SET_FEATURES;
	f.d->fail_error = 0x04;
	EXPECT_EQ(mv_ata_configure_device(f.a, 0, 0, &info, id), 0);
	// An ATAPI device aborts IDENTIFY DEVICE.
	link_fixture g;
	mv_sata_model_atapi(g.m, 1);
	g.bring_up(1);
	EXPECT_EQ(mv_ata_configure_device(g.a, 1, 0, &info, id), 0);
}

TEST(mv_taskfile, identify_checksum)
{
	disk_fixture f;
	u16 id[256];
	EXPECT_EQ(mv_ata_identify(f.a, 0, 0, id), 1);
	EXPECT_EQ(id[255] & 0xFF, 0xA5);
	EXPECT_EQ(id[0], 0x0040);	// words in host order
	f.d->fault = MV_MODEL_F_BAD_CSUM;
	EXPECT_EQ(mv_ata_identify(f.a, 0, 0, id), 0);
	// Not signed, or older than ATA-5: the sum is not checked.
	f.d->id[80] = 0x0010;
	EXPECT_EQ(mv_ata_identify(f.a, 0, 0, id), 1);
	EXPECT_EQ(mv_ata_identify(f.a, 0, 0, nullptr), 0);
}

struct id_case {
	const char *what;
	void (*change)(u16 *w);
	int ok;
	u8 version, udma, pio, flags;
	u32 capacity;
};

const id_case id_cases[] = {
	{ "ATA-7 disk", [](u16 *) {}, 1, 7, 0x46, 0x0C, MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA, 5000000 },
	{ "UDMA 1 only", [](u16 *w) { w[88] = 0x0002; }, 0, 7, 0, 0, 0, 0 },
	{ "ATA-6: UDMA 5 best", [](u16 *w) { w[80] = 0x0070; }, 1, 6, 0x45, 0x0C, MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA,
		5000000 },
	{ "ATA-5 with UDMA 6 and 5 only", [](u16 *w) { w[80] = 0x0030; w[88] = 0x0060; }, 0, 5, 0, 0, 0, 0 },
	{ "ATA-5: 28-bit capacity, UDMA 4", [](u16 *w) { w[80] = 0x0030; }, 1, 5, 0x44, 0x0C, MV_ID_WCACHE | MV_ID_RLA,
		5000000 },
	{ "ATA-4: no tagged queuing, UDMA 3 best", [](u16 *w) { w[80] = 0x0010; w[83] |= 2; w[53] = 0x0006; }, 1, 4, 0x43,
		0x0C,
		MV_ID_WCACHE | MV_ID_RLA, 5000000 },
	{ "ATA-7 tagged queuing", [](u16 *w) { w[83] |= 2; }, 1, 7, 0x46, 0x0C,
		MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA | MV_ID_TCQ, 5000000 },
	{ "PIO 3 only", [](u16 *w) { w[64] = 1; w[85] = 0x60; }, 1, 7, 0x46, 0x0B,
		MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA | MV_ID_WCACHE_ON | MV_ID_RLA_ON, 5000000 },
	{ "no version", [](u16 *w) { w[80] = 0; }, 0, 0, 0, 0, 0, 0 },
	{ "floating bus", [](u16 *w) { for (int i = 0; i < 256; i++) w[i] = 0xFFFF; }, 0, 0, 0, 0, 0, 0 },
	{ "ATA-6 without LBA", [](u16 *w) { w[49] &= ~0x200; w[80] = 0x70; }, 0, 6, 0, 0, 0, 0 },
	{ "ATA-7 without DMA", [](u16 *w) { w[49] &= ~0x100; }, 0, 7, 0, 0, 0, 0 },
	{ "word 64 not valid", [](u16 *w) { w[53] &= ~2; }, 0, 7, 0, 0, 0, 0 },
	{ "no PIO 3 or 4", [](u16 *w) { w[64] = 0; }, 0, 7, 0, 0, 0, 0 },
	{ "word 88 not valid", [](u16 *w) { w[53] &= ~4; }, 0, 7, 0, 0, 0, 0 },
	{ "48-bit capacity over 32 bits", [](u16 *w) { w[102] = 1; }, 1, 7, 0x46, 0x0C,
		MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA, 0xFFFFFFFF },
	{ "28-bit capacity past 28 bits", [](u16 *w) { w[83] &= ~0x400; w[60] = 0xFFFF; w[61] = 0xFFFF; }, 1, 7, 0x46,
		0x0C, MV_ID_WCACHE | MV_ID_RLA, 0x0FFFFFFF },
	{ "no sectors", [](u16 *w) { w[100] = w[101] = 0; }, 0, 7, 0, 0, 0, 0 },
};

TEST(mv_taskfile, parse_identify_table)
{
	for (const auto &k : id_cases) {
		u16 w[256];
		mv_sata_model_identify_disk(w, 5000000);
		k.change(w);
		mv_identify_info info;
		memset(&info, 0x5A, sizeof(info));
		EXPECT_EQ(mv_ata_parse_identify(w, &info), k.ok) << k.what;
		if (!k.ok)
			continue;
		EXPECT_EQ(info.ata_version, k.version) << k.what;
		EXPECT_EQ(info.udma_mode, k.udma) << k.what;
		EXPECT_EQ(info.pio_mode, k.pio) << k.what;
		EXPECT_EQ(info.flags, k.flags) << k.what;
		EXPECT_EQ(info.capacity, k.capacity) << k.what;
		// Bits 21:0 of the SATA word are not the parser's.
		EXPECT_EQ(info.sata_caps & 0x3FFFFF, 0x5A5A5A5Au & 0x3FFFFF) << k.what;
		if (k.version < 6) {
			EXPECT_EQ(info.sata_caps & 0xFFC00000, 0u) << k.what;
		}
	}
}

TEST(mv_taskfile, identify_strings_are_copied_verbatim)
{
	u16 w[256];
	mv_sata_model_identify_disk(w, 1000);
	// Garbage and short strings: bytes as sent, first character first.
	for (int i = 27; i <= 46; i++)
		w[i] = 0;
	w[27] = 0x4142;	// "AB"
	w[28] = 0xFF01;
	w[38] = 0x7A00;
	w[39] = 0x5858;	// past the 24 characters kept
	w[23] = 0x0000;
	w[24] = 0x3132;
	mv_identify_info info;
	memset(&info, 0, sizeof(info));
	ASSERT_EQ(mv_ata_parse_identify(w, &info), 1);
	EXPECT_EQ(info.model[0], 'A');
	EXPECT_EQ(info.model[1], 'B');
	EXPECT_EQ((u8)info.model[2], 0xFF);
	EXPECT_EQ(info.model[3], 1);
	EXPECT_EQ(info.model[22], 'z');
	EXPECT_EQ(info.model[23], 0);
	EXPECT_EQ(memcmp(info.firmware, "\0\0" "12", 4), 0);
	EXPECT_EQ(mv_ata_parse_identify(nullptr, &info), 0);
	EXPECT_EQ(mv_ata_parse_identify(w, nullptr), 0);
}

// ---- port multipliers ----

struct pm_fixture : link_fixture {
	mv_model_pm *pm;
	explicit pm_fixture(u16 vendor = 0x11AB, u16 device = 0x1116, u8 rev = 0, u32 ports = 4,
		u16 chip = MV_DEV_6081, u8 chip_rev = 9)
		: link_fixture(chip, chip_rev)
	{
		pm = mv_sata_model_pm(m, 0, vendor, device, rev, ports);
		channel(0, MV_DEVICE_PM);
		bring_up(0);
	}
};

TEST(mv_taskfile, pm_identity_and_port_count)
{
	struct pm_case {
		u16 vendor, device;
		u8 rev;
		u32 gscr_ports;
		u8 ports;
	};
	static const pm_case cases[] = {
		{ 0x11AB, 0x1116, 0, 4, 4 },
		{ 0x1095, 0x4726, 2, 7, 5 },	// counts two ports of its own
		{ 0x1095, 0x4726, 1, 7, 6 },
		{ 0x1095, 0x3726, 0, 9, 5 },
		{ 0x1095, 0x4726, 2, 1, 15 },	// modulo 16, as the count is kept
		{ 0x1234, 0x4726, 2, 7, 7 },	// another vendor's part
	};
	for (const auto &k : cases) {
		pm_fixture f(k.vendor, k.device, k.rev, k.gscr_ports);
		mv_pm_info info = {};
		ASSERT_EQ(mv_pm_read_info(f.a, 0, &info), 1) << std::hex << k.device;
		EXPECT_EQ(info.vendor_id, k.vendor);
		EXPECT_EQ(info.device_id, k.device);
		EXPECT_EQ(info.revision, k.rev);
		EXPECT_EQ(info.spec_ports >> 4, 3) << std::hex << k.device;
		EXPECT_EQ(info.spec_ports & 0xF, k.ports) << std::hex << k.device << " rev " << (int)k.rev;
	}
	pm_fixture f;
	f.pm->fail_after = 1;
	mv_pm_info info = {};
	EXPECT_EQ(mv_pm_read_info(f.a, 0, &info), 0);
}

TEST(mv_taskfile, pm_registers)
{
	pm_fixture f;
	mv_sata_model_pm_disk(f.m, 0, 2, 100);
	u32 v = 0;
	mv_ata_regs r = {};
	ASSERT_EQ(mv_pm_write_register(f.a, 0, MV_PM_CONTROL_PORT, 33, 0x04010000, &r), 1);
	EXPECT_EQ(f.pm->gscr[33], 0x04010000u);
	ASSERT_EQ(mv_pm_write_register(f.a, 0, MV_PM_CONTROL_PORT, 96, 0x8badf00d, nullptr), 1);
	ASSERT_EQ(mv_pm_read_register(f.a, 0, MV_PM_CONTROL_PORT, 96, &v, &r), 1);
	EXPECT_EQ(v, 0x8badf00du);
	EXPECT_EQ(r.sector_count, 0x0Du);
	EXPECT_EQ(r.lba_high, 0x8Bu);
	// Each device port's SStatus and SError.
	ASSERT_EQ(mv_pm_read_register(f.a, 0, 2, 0, &v, nullptr), 1);
	EXPECT_EQ(v, 0x123u);
	ASSERT_EQ(mv_pm_read_register(f.a, 0, 1, 0, &v, nullptr), 1);
	EXPECT_EQ(v, 0u);
	f.pm->port[2].serror = 0x04010000;
	ASSERT_EQ(mv_pm_write_register(f.a, 0, 2, 1, 0xFFFFFFFF, nullptr), 1);
	EXPECT_EQ(f.pm->port[2].serror, 0u);
	// The commands went to the control port, with the port in the device register.
	EXPECT_EQ(f.link(0)->dev.log[f.link(0)->dev.commands - 1].port, 15);
	EXPECT_EQ(f.link(0)->dev.log[f.link(0)->dev.commands - 1].device, 2);
	// A port the multiplier has not: the command fails.
	EXPECT_EQ(mv_pm_read_register(f.a, 0, 9, 0, &v, nullptr), 0);
	// Refused: EDMA on, no channel record.
	f.ch[0].edma_enabled = 1;
	u32 before = f.pm->reads;
	EXPECT_EQ(mv_pm_read_register(f.a, 0, 2, 0, &v, nullptr), 0);
	EXPECT_EQ(f.pm->reads, before);
	f.ch[0].edma_enabled = 0;
	EXPECT_EQ(mv_pm_read_register(f.a, 1, 2, 0, &v, nullptr), 0);

	// The first generation has no port field: nothing is sent.
	link_fixture g(MV_DEV_5081, 0);
	mv_sata_model_pm(g.m, 0, 0x11AB, 0x1116, 0, 4);
	g.channel(0, MV_DEVICE_PM);
	g.bring_up(0);
	EXPECT_EQ(mv_pm_read_register(g.a, 0, MV_PM_CONTROL_PORT, 0, &v, nullptr), 0);
	EXPECT_EQ(g.link(0)->pm.reads, 0u);
}

TEST(mv_taskfile, pm_port_comreset_and_spin_up)
{
	pm_fixture f(0x11AB, 0x1116, 0, 5);
	mv_sata_model_pm_disk(f.m, 0, 1, 100);
	mv_sata_model_pm_disk(f.m, 0, 3, 100);
	mv_sata_model_pm_disk(f.m, 0, 4, 100);
	f.pm->port[4].never_up = 1;
	f.pm->port[3].scontrol = 0x301;	// held in reset: DET 1 until a COMRESET
	u16 bitmap = 0;
	ASSERT_EQ(mv_pm_enable_ports(f.a, 0, 5, &bitmap), 1);
	// Port 2 has nothing (DET 0: done), port 4 never settles.
	EXPECT_EQ(bitmap, 0x0Fu);
	EXPECT_EQ(f.pm->port[1].comresets, 0u);
	EXPECT_EQ(f.pm->port[3].comresets, 1u);
	EXPECT_EQ(f.pm->port[4].comresets, 1u);
	EXPECT_EQ(f.pm->port[3].scontrol, 0x300u);

	// One port: port 0 only, after the 20 ms wait and no register access.
	pm_fixture g;
	u32 accesses = g.pm->reads + g.pm->writes;
	clock_mark t;
	ASSERT_EQ(mv_pm_enable_ports(g.a, 0, 1, &bitmap), 1);
	EXPECT_EQ(bitmap, 1u);
	EXPECT_EQ(t.elapsed(), 20000u);
	EXPECT_EQ(g.pm->reads + g.pm->writes, accesses);
	EXPECT_EQ(mv_pm_enable_ports(g.a, 0, 16, &bitmap), 0);
	// A COMRESET that cannot be written fails the spin-up.
	g.pm->fail_after = g.pm->reads + g.pm->writes + 1;
	g.pm->port[1].scontrol = 0x301;
	mv_sata_model_pm_disk(g.m, 0, 1, 100);
	EXPECT_EQ(mv_pm_enable_ports(g.a, 0, 2, &bitmap), 0);
}

TEST(mv_taskfile, device_behind_a_port_multiplier)
{
	pm_fixture f;
	mv_model_device *d = mv_sata_model_pm_disk(f.m, 0, 2, 100);
	mv_ata_regs r = {};
	ASSERT_EQ(mv_channel_port_soft_reset(f.a, 0, 2, &r), 1);
	EXPECT_EQ(mv_ata_classify_signature(&r), (u32)MV_SIG_ATA);
	mv_identify_info info = {};
	u16 id[256];
	ASSERT_EQ(mv_ata_configure_device(f.a, 0, 2, &info, id), 1);
	EXPECT_EQ(info.capacity, 100u);
	EXPECT_EQ(d->commands, 6u);
	EXPECT_EQ(f.link(0)->dev.identifies, 0u);
	EXPECT_EQ(f.reg(f.port_reg(0, MV_SATA_IF_CTRL)) & 0xF, 2u);
	// Without the port multiplier device type, port 2 is refused.
	f.ch[0].device_type = MV_DEVICE_ATA;
	EXPECT_EQ(mv_ata_identify(f.a, 0, 2, id), 0);
}

// ---- interrupt-driven commands ----

TEST(mv_taskfile, interrupt_driven_pio)
{
	disk_fixture f;
	u16 out[512], in[512];
	for (u32 i = 0; i < 512; i++)
		out[i] = (u16)(0xBEEF ^ i);
	mv_cmd_slot slot = {};
	slot.command = &slot.copy;
	slot.copy.taskfile = 1;
	mv_taskfile_command &tf = slot.copy.tf;
	tf = { MV_PROTO_PIO_OUT, 0, out, 512, 0, 2, 9, 0, 0, 0x40, ATA_WRITE, nullptr, nullptr };
	u32 dev_bit = 1u << MV_HC_IRQ_DEV_SHIFT;
	u32 cause = mv_hc_base(0) + MV_HC_IRQ_CAUSE;
	ASSERT_EQ(mv_channel_start_taskfile(f.c0, &slot), 1);
	EXPECT_EQ(tf.word_count, 256u);
	EXPECT_EQ(tf.buffer, out + 256);
	// The device asks for the second block by interrupt.
	EXPECT_TRUE(f.reg(cause) & dev_bit);
	mv_sata_model_poke(f.m, cause, 0);
	ASSERT_EQ(mv_channel_pio_transfer(f.c0, &slot.copy), 1);
	EXPECT_EQ(tf.word_count, 0u);
	EXPECT_TRUE(f.reg(cause) & dev_bit);	// and ends with one
	for (u32 i = 0; i < 512; i++)
		ASSERT_EQ(f.d->media[9 * 512 + 2 * i] | f.d->media[9 * 512 + 2 * i + 1] << 8, out[i]) << i;

	mv_sata_model_poke(f.m, cause, 0);
	tf = { MV_PROTO_PIO_IN, 0, in, 512, 0, 2, 9, 0, 0, 0x40, ATA_READ, nullptr, nullptr };
	ASSERT_EQ(mv_channel_start_taskfile(f.c0, &slot), 1);
	EXPECT_EQ(tf.word_count, 512u);	// data-in moves in the interrupt service
	EXPECT_TRUE(f.reg(cause) & dev_bit);
	ASSERT_EQ(mv_channel_pio_transfer(f.c0, &slot.copy), 1);
	ASSERT_EQ(mv_channel_pio_transfer(f.c0, &slot.copy), 1);
	EXPECT_EQ(tf.word_count, 0u);
	EXPECT_EQ(memcmp(in, out, sizeof(in)), 0);
	// Nothing left: nothing is moved past the buffer.
	ASSERT_EQ(mv_channel_pio_transfer(f.c0, &slot.copy), 1);
	EXPECT_EQ(tf.buffer, in + 512);
	EXPECT_TRUE(mv_channel_is_not_busy(f.c0));

	tf.protocol = MV_PROTO_NON_DATA;
	EXPECT_EQ(mv_channel_pio_transfer(f.c0, &slot.copy), 0);
	// A 28-bit register value over a byte, or a busy device: not started.
	tf = { MV_PROTO_NON_DATA, 0, nullptr, 0, 0, 0x100, 0, 0, 0, 0x40, 0xE7, nullptr, nullptr };
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_channel_start_taskfile(f.c0, &slot), 0);
	EXPECT_EQ(tf_writes(f), 0u);
	tf.sector_count = 0;
	f.d->status = MV_ATA_BUSY;
	EXPECT_EQ(mv_channel_start_taskfile(f.c0, &slot), 0);
	EXPECT_EQ(tf_writes(f), 0u);
}

TEST(mv_taskfile, idle_immediate_and_device_control)
{
	disk_fixture f;
	EXPECT_EQ(mv_channel_idle_immediate(f.a, 0), 1);
	EXPECT_EQ(f.d->log[0].cmd, 0xE1);
	EXPECT_EQ(mv_sata_model_last_write(f.m, f.port_reg(0, MV_ATA_CTL)), 0u);
	f.d->fault = MV_MODEL_F_FAIL_CMD;
	f.d->fail_cmd = 0xE1;
	EXPECT_EQ(mv_channel_idle_immediate(f.a, 0), 0);
	// nIEN keeps the device's interrupt out of the HC cause.
	f.d->fault = 0;
	u32 cause = mv_hc_base(0) + MV_HC_IRQ_CAUSE;
	mv_channel_irq_disable(f.c0);
	mv_sata_model_poke(f.m, cause, 0);
	EXPECT_EQ(mv_channel_exec_polled(f.a, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0xE7), 1);
	mv_channel_irq_disable(f.c0);
	mv_sata_model_poke(f.m, cause, 0);
	mv_model_device *d = f.d;
	d->status = MV_ATA_DRDY;
	mv_sata_model_write(f.m, f.port_reg(0, MV_ATA_COMMAND), 4, 0xE7);
	EXPECT_EQ(f.reg(cause), 0u);
	mv_channel_irq_enable(f.c0);
	EXPECT_EQ(mv_sata_model_last_write(f.m, f.port_reg(0, MV_ATA_CTL)), 0u);
}

} // namespace
