// Identification and configuration of ATA and ATAPI devices over the
// channel model, through the library's own probe.
#include "model_env.h"
#include "../../drivers/ata/libata.h"

namespace {

std::string inq_field(amh_host &h, unsigned devno, unsigned off, unsigned len)
{
	u8 inq[96] = {};
	amh_result r = h.exec(devno, {0x12, 0, 0, 0, 96, 0}, DIR_FROM_DEVICE, inq, sizeof(inq));
	EXPECT_EQ(r.result, 0);
	return std::string((const char *)inq + off, len);
}

TEST(ident, disk_and_cd_drive_on_one_channel)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
	ASSERT_EQ(ata_sff_model_cdrom(h.m, 1, 300), 0);
	ASSERT_EQ(h.start(), 0);

	struct ata_dev *disk = h.adev(0), *cd = h.adev(1);
	ASSERT_NE(disk, nullptr);
	ASSERT_NE(cd, nullptr);
	EXPECT_EQ(disk->class_, ATA_CLASS_ATA);
	EXPECT_EQ(disk->n_sectors, 8192u);
	EXPECT_TRUE(disk->flags & ATA_DEVF_LBA);
	EXPECT_FALSE(disk->flags & ATA_DEVF_LBA48);
	EXPECT_EQ(disk->max_sectors, 256u);
	EXPECT_EQ(cd->class_, ATA_CLASS_ATAPI);
	EXPECT_EQ(cd->cdb_len, 12u);
	// Each got the fastest mode both ends allow, and the drive was told.
	EXPECT_EQ(disk->xfer_mode, ATA_XFER_UDMA_5);
	EXPECT_EQ(h.m->dev[0].xfer_mode, ATA_XFER_UDMA_5);
	EXPECT_EQ(h.m->dev[1].xfer_mode, cd->xfer_mode);

	ASSERT_NE(h.sdev(0), nullptr);
	ASSERT_NE(h.sdev(1), nullptr);
	EXPECT_EQ(h.sdev(0)->type, 0u);
	EXPECT_EQ(h.sdev(1)->type, 5u);
	EXPECT_EQ(h.sdev(1)->id, 1u);
	// The disk's INQUIRY is the library's; the drive's comes from the drive.
	EXPECT_EQ(inq_field(h, 0, 8, 24), "ATA     ORVANE SFF DISK ");
	unsigned packets = h.count(1, 0xA0);
	u8 inq[36] = {};
	EXPECT_EQ(h.exec(1, {0x12, 0, 0, 0, 36, 0}, DIR_FROM_DEVICE, inq, sizeof(inq)).result, 0);
	EXPECT_EQ(h.count(1, 0xA0), packets + 1);
	EXPECT_EQ(inq[0] & 0x1f, 5);
}

// The port's modes, its cable and the device's words meet in one mode.
TEST(ident, transfer_mode_is_the_best_both_ends_allow)
{
	struct row {
		bool dma, cable_80, polling;
		unsigned udma_mask;
		u16 w53, w64;
		u8 mode;
	} rows[] = {
		{true, true, false, 0x3f, 0x0006, 0x0003, ATA_XFER_UDMA_5},
		{true, false, false, 0x3f, 0x0006, 0x0003, ATA_XFER_UDMA_2}, // 40 wires
		{true, true, false, 0x00, 0x0006, 0x0003, ATA_XFER_MW_DMA_2}, // no UDMA on the port
		{true, true, false, 0x3f, 0x0002, 0x0003, ATA_XFER_MW_DMA_2}, // word 88 not valid
		{false, true, false, 0x3f, 0x0006, 0x0003, ATA_XFER_PIO_4},
		{false, true, true, 0x3f, 0x0006, 0x0001, ATA_XFER_PIO_3},
		{false, true, false, 0x3f, 0x0000, 0x0003, ATA_XFER_PIO_2}, // word 64 not valid: old PIO word
	};
	for (const row &r : rows) {
		amh_opts o;
		o.dma = r.dma;
		o.cable_80 = r.cable_80;
		o.polling = r.polling;
		o.udma_mask = r.udma_mask;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 2048), 0);
		h.m->dev[0].id[53] = r.w53;
		h.m->dev[0].id[64] = r.w64;
		h.m->dev[0].id[51] = 0x0200; // old PIO mode number 2
		ASSERT_EQ(h.start(), 0);
		ASSERT_NE(h.adev(0), nullptr);
		EXPECT_EQ(h.adev(0)->xfer_mode, r.mode) << "row with mode 0x" << std::hex << (unsigned)r.mode;
		// PIO 2 and below need no IORDY: a drive without it keeps its default.
		EXPECT_EQ(h.m->dev[0].xfer_mode, r.mode > ATA_XFER_PIO_2 ? r.mode : 0);
	}
}

// A row of the quirk table matched by model (and revision) changes what
// the device gets: the limits apply to the commands that reach it.
TEST(ident, quirk_rows_change_the_configuration)
{
	struct row {
		const char *model, *rev;
		bool cd;
		bool attached, dma;
		unsigned max_sectors, quirk;
	} rows[] = {
		{"WDC AC11000H", "1.0", false, true, false, 256, 0x2},
		{"WDC AC32100H", "24.09P07", false, true, false, 256, 0x2},
		{"WDC AC32100H", "24.09P08", false, true, true, 256, 0}, // other firmware: no row
		{"CRD-8", "1.0", true, true, false, 0, 0x2}, // a prefix of a row's model
		{"Config  Disk", "1.0", false, false, false, 0, 0},
		{"TORiSAN DVD-ROM DRD-N216", "1.0", false, true, true, 128, 0x8},
		{"Maxtor 6Y080L0", "BANC1B10", false, true, true, 256, 0x4},
		{"Maxtor 6Y080L0", "BAND1B10", false, true, true, 256, 0},
	};
	for (const row &r : rows) {
		amh_host h;
		ASSERT_EQ(r.cd ? ata_sff_model_cdrom(h.m, 0, 100) : ata_sff_model_disk(h.m, 0, 2048), 0);
		set_model(h.m, 0, r.model, r.rev);
		ASSERT_EQ(h.start(), 0);
		SCOPED_TRACE(std::string(r.model) + " / " + r.rev);
		if (!r.attached) {
			EXPECT_EQ(h.adev(0), nullptr);
			EXPECT_EQ(h.sdev(0), nullptr);
			EXPECT_NE(amh_log().find("unsupported device, disabling"), std::string::npos);
			continue;
		}
		struct ata_dev *d = h.adev(0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->horkage & 0xf, r.quirk);
		EXPECT_EQ(d->xfer_mode >= ATA_XFER_MW_DMA_0, r.dma);
		if (r.cd)
			continue;
		EXPECT_EQ(d->max_sectors, r.max_sectors);
		// The read of the disk goes by DMA only where DMA is allowed.
		u8 buf[4096];
		EXPECT_EQ(run(h, 0, cdb10(0x28, 0, 8), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
		EXPECT_EQ(h.count(0, 0xC8) != 0, r.dma);
	}
}

// IDENTIFY data a device should not give ends in an error (the device is
// left out, the other one keeps working) or in a sane configuration.
TEST(ident, bad_identify_data)
{
	enum outcome { LEFT_OUT, CONFIGURED };
	struct row {
		const char *what;
		void (*spoil)(struct ata_sff_model_dev *d);
		outcome out;
		const char *msg;
	} rows[] = {
		{"bad checksum", [](struct ata_sff_model_dev *d) { d->fault |= ATA_SFF_MODEL_F_BAD_CSUM; }, LEFT_OUT,
		 "IDENTIFY checksum mismatch"},
		{"capacity past 48 bits",
		 [](struct ata_sff_model_dev *d) {
			 d->id[83] |= 0x0400;
			 d->id[86] |= 0x0400;
			 d->id[100] = d->id[101] = d->id[102] = 0xffff;
			 d->id[103] = 0x0001;
		 },
		 LEFT_OUT, "impossible capacity"},
		{"packet device data for an ATA signature", [](struct ata_sff_model_dev *d) { d->id[0] = 0x8580; },
		 LEFT_OUT, "device reports invalid type"},
		{"UDMA word selecting two modes, MWDMA word none",
		 [](struct ata_sff_model_dev *d) {
			 d->id[88] = 0x0c07;
			 d->id[63] = 0x0000;
		 },
		 CONFIGURED, nullptr},
		{"strings without padding",
		 [](struct ata_sff_model_dev *d) {
			 ata_sff_model_id_string(d->id, 27, 20, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
			 ata_sff_model_id_string(d->id, 23, 4, "FW345678");
			 ata_sff_model_id_string(d->id, 10, 10, "SN345678901234567890");
		 },
		 CONFIGURED, nullptr},
		{"multiple count not a power of two",
		 [](struct ata_sff_model_dev *d) {
			 d->id[47] = 0x8010;
			 d->id[59] = 0x0103;
		 },
		 CONFIGURED, nullptr},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		amh_host h;
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 2048), 0);
		ASSERT_EQ(ata_sff_model_disk(h.m, 1, 2048), 0);
		r.spoil(&h.m->dev[1]);
		amh_log_clear();
		ASSERT_EQ(h.start(), 0);
		ASSERT_NE(h.sdev(0), nullptr);
		u8 buf[512];
		EXPECT_EQ(run(h, 0, cdb10(0x28, 1, 1), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
		if (r.out == LEFT_OUT) {
			EXPECT_EQ(h.sdev(1), nullptr);
			EXPECT_NE(amh_log().find(r.msg), std::string::npos) << amh_log();
			continue;
		}
		struct ata_dev *d = h.adev(1);
		ASSERT_NE(d, nullptr);
		ASSERT_NE(h.sdev(1), nullptr);
		EXPECT_EQ(d->multi_count, 0u);
		// Whatever mode was chosen is one the device claims, and it works.
		unsigned claimed = ata_id_xfermask(d->id);
		EXPECT_TRUE(ata_xfer_mode2mask(d->xfer_mode) & claimed);
		EXPECT_EQ(run(h, 1, cdb10(0x28, 1, 1), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
		u8 inq[96] = {};
		EXPECT_EQ(h.exec(1, {0x12, 0, 0, 0, 96, 0}, DIR_FROM_DEVICE, inq, sizeof(inq)).result, 0);
		u8 sn[24] = {};
		EXPECT_EQ(h.exec(1, {0x12, 1, 0x80, 0, 24, 0}, DIR_FROM_DEVICE, sn, sizeof(sn)).result, 0);
		if (!strcmp(r.what, "strings without padding")) {
			EXPECT_EQ(std::string((char *)inq + 16, 16), "ABCDEFGHIJKLMNOP");
			EXPECT_EQ(std::string((char *)inq + 32, 4), "FW34");
			EXPECT_EQ(std::string((char *)sn + 4, 20), "SN345678901234567890");
		}
	}
}

TEST(ident, multiple_count_from_valid_words)
{
	amh_opts o;
	o.dma = false;
	amh_host h(o);
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 2048), 0);
	h.m->dev[0].id[59] = 0x0108;
	h.m->dev[0].multi = 8;
	ASSERT_EQ(h.start(), 0);
	ASSERT_NE(h.adev(0), nullptr);
	EXPECT_EQ(h.adev(0)->multi_count, 8u);
	u8 buf[16 * 512];
	EXPECT_EQ(run(h, 0, cdb10(0x28, 0, 16), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
	EXPECT_EQ(h.count(0, 0xC4), 1u); // READ MULTIPLE
}

} // namespace

namespace {

// Word 76 of 0 or 0xFFFF reports no SATA capabilities: neither it nor word
// 78 turns NCQ or power management on, even on a port that queues.
TEST(ident, sata_capability_words_count_only_when_reported)
{
	struct row {
		u16 w76, w78;
		bool ncq, hipm, dipm;
	} rows[] = {
		{0x0000, 0x0000, false, false, false},
		{0xFFFF, 0xFFFF, false, false, false},
		{0x0306, 0x0008, true, true, true},
		{0x0006, 0x0000, false, false, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.w76);
		amh_opts o;
		o.port_flags = ATA_PCAP_NCQ;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 2048), 0);
		h.m->dev[0].id[75] = 31;
		h.m->dev[0].id[76] = r.w76;
		h.m->dev[0].id[78] = r.w78;
		ASSERT_EQ(h.start(), 0);
		struct ata_dev *d = h.adev(0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ((d->flags & ATA_DEVF_NCQ) != 0, r.ncq);
		EXPECT_EQ((d->flags & ATA_DEVF_HIPM) != 0, r.hipm);
		EXPECT_EQ((d->flags & ATA_DEVF_DIPM) != 0, r.dipm);
		if (r.ncq)
			continue;
		// Reads go as the commands the drive knows, not as queued ones.
		u8 buf[1024];
		EXPECT_EQ(run(h, 0, cdb10(0x28, 4, 2), DIR_FROM_DEVICE, buf, sizeof(buf)).result, 0);
		EXPECT_EQ(h.count(0, 0x60), 0u);
		EXPECT_EQ(h.count(0, 0xC8), 1u);
	}
}

} // namespace

namespace {

// A packet device's word 0: its packet length and whether it interrupts
// for the packet; the drive then works by the configuration it got.
TEST(ident, packet_device_configuration)
{
	struct row {
		const char *what;
		u16 len_bits;
		bool cdb_intr, dma;
		unsigned cdb_len; // 0: left out
	} rows[] = {
		{"12-byte packets", 0, false, true, 12},
		{"16-byte packets", 1, false, true, 16},
		{"interrupt for the packet, PIO", 0, true, false, 12},
		{"interrupt for the packet, DMA", 0, true, true, 12},
		{"packet length not defined", 2, false, true, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		amh_opts o;
		o.dma = r.dma;
		amh_host h(o);
		ASSERT_EQ(ata_sff_model_cdrom(h.m, 0, 32), 0);
		h.m->dev[0].cdb_intr = r.cdb_intr;
		h.m->dev[0].id[0] = (h.m->dev[0].id[0] & ~3) | r.len_bits;
		fill_media(h.m, 0, 9);
		amh_log_clear();
		ASSERT_EQ(h.start(), 0);
		if (!r.cdb_len) {
			EXPECT_EQ(h.sdev(0), nullptr);
			EXPECT_NE(amh_log().find("unsupported CDB len"), std::string::npos);
			continue;
		}
		struct ata_dev *d = h.adev(0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->cdb_len, r.cdb_len);
		EXPECT_EQ((d->flags & ATA_DEVF_CDB_INTR) != 0, r.cdb_intr);
		std::vector<u8> buf(2 * 2048);
		unsigned runs = h.m->dma_runs;
		EXPECT_EQ(run(h, 0, cdb10(0x28, 5, 2), DIR_FROM_DEVICE, buf.data(), (unsigned)buf.size()).result, 0);
		EXPECT_EQ(memcmp(buf.data(), h.m->dev[0].media + 5 * 2048, buf.size()), 0);
		EXPECT_EQ(h.m->dma_runs - runs, r.dma ? 1u : 0u);
		// A 16-byte CDB reaches only a drive of 16-byte packets.
		amh_result res = run(h, 0, cdb16(0x88, 5, 1), DIR_FROM_DEVICE, buf.data(), 2048);
		if (r.cdb_len == 16)
			EXPECT_EQ(res.key(), 0x05); // the drive's own answer: it does not know the command
		else
			EXPECT_EQ(res.result, 0x00070000);
	}
}

} // namespace

namespace {

// A host protected area: the native size is read from the drive; the disk
// keeps its reported size unless unlocking is asked for and works.
TEST(ident, host_protected_area)
{
	struct row {
		const char *what;
		int ignore_hpa;
		u8 fail_error; // READ NATIVE MAX fails with it
		u64 native; // 0: not known
		bool broken;
		const char *msg;
	} rows[] = {
		{"kept", 0, 0, 8192, false, "HPA detected: current 4096, native 8192"},
		{"unlock refused by the drive", 1, 0, 8192, true, "device aborted resize (4096 -> 8192)"},
		{"native size refused", 0, 0x04, 0, true, "HPA support seems broken"},
		{"native size failing", 0, 0x40, 0, true, "HPA support seems broken"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		amh_host h;
		ASSERT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
		u16 *id = h.m->dev[0].id;
		id[60] = 4096;
		id[61] = 0;
		id[82] |= 0x0400;
		id[85] |= 0x0400;
		if (r.fail_error) {
			h.m->dev[0].fault = ATA_SFF_MODEL_F_FAIL_CMD;
			h.m->dev[0].fail_cmd = 0xF8;
			h.m->dev[0].fail_error = r.fail_error;
		}
		ata_ignore_hpa = r.ignore_hpa;
		amh_log_clear();
		int rc = h.start();
		ata_ignore_hpa = 0;
		ASSERT_EQ(rc, 0);
		struct ata_dev *d = h.adev(0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->n_sectors, 4096u);
		if (r.native)
			EXPECT_EQ(d->native_sectors, r.native);
		EXPECT_EQ((d->horkage & ATA_DEVQUIRK_BROKEN_HPA) != 0, r.broken);
		EXPECT_NE(amh_log().find(r.msg), std::string::npos) << amh_log();
		u8 rc10[8];
		EXPECT_EQ(h.exec(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DIR_FROM_DEVICE, rc10, 8).result, 0);
		EXPECT_EQ(rc10[2] << 8 | rc10[3], 4095);
	}
}

} // namespace
