// Read/write taskfiles, the opcode table, block numbers back from result
// taskfiles, and the FIS form.
#include <gtest/gtest.h>
#include "qc_fixture.h"
#include "fake_printk.h"
#include <orvane/errno.h>

namespace {

// One request and its expected answer. When rc is nonzero the test stops at the return code, so
// refused rows leave the remaining expectations at 0.
struct rw_case {
	const char *what;
	unsigned dev_flags;
	unsigned multi;
	unsigned pcap;
	u64 block;
	u32 n;
	unsigned tff;
	unsigned tag;
	int rc;
	// For NCQ rows count expects the tag shifted left by 3 (tag 5 gives 0x28), because the sector
	// count then travels in the feature pair and is compared with n.
	u8 command, protocol, device, count;
	unsigned tf_flags; // LBA and LBA48 bits expected
};

constexpr unsigned LBA = ATA_DEVF_LBA, L48 = ATA_DEVF_LBA | ATA_DEVF_LBA48;
constexpr unsigned NCQ = L48 | ATA_DEVF_NCQ;
constexpr unsigned W = ATA_TFF_WRITE, FUA = ATA_TFF_FUA;
constexpr unsigned T28 = ATA_TFF_LBA, T48 = ATA_TFF_LBA | ATA_TFF_LBA48;

// LBA28 rows put block bits 27:24 in the device byte: 0x1234567 gives 0xE0 | 1 = 0xE1. An 8-bit
// count holds 256 as 0, while 257 (0x101) needs LBA48 and leaves 1 in the low byte. The row at
// 0x0FFFFFFE plus one sector ends at 0x0FFFFFFF, which already selects LBA48.
const rw_case rw_cases[] = {
	{"lba28 dma read", L48, 0, 0, 0x1234567, 8, 0, 0, 0, 0xC8, ATA_PROTO_DMA, 0xE1, 8, T28},
	{"last lba28 block goes lba48", L48, 0, 0, 0x0FFFFFFE, 1, 0, 0, 0, 0x25, ATA_PROTO_DMA, 0xE0, 1, T48},
	{"257 sectors go lba48", L48, 0, 0, 0, 257, 0, 0, 0, 0x25, ATA_PROTO_DMA, 0xE0, 1, T48},
	{"256 sectors stay lba28", L48, 0, 0, 0, 256, 0, 0, 0, 0xC8, ATA_PROTO_DMA, 0xE0, 0, T28},
	{"no lba48 for 257", LBA, 0, 0, 0, 257, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
	{"beyond 48 bits", L48, 0, 0, (1ULL << 48) - 1, 2, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
	{"block near 2^64 does not wrap", L48, 0, 0, ~0ULL, 2, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
	{"zero count", L48, 0, 0, 0, 0, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
	{"65537 sectors", L48, 0, 0, 0, 65537, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
	{"dma write fua lba48", L48, 0, 0, 0x10000000, 4, W | FUA, 0, 0, 0x3D, ATA_PROTO_DMA, 0xE0, 4, T48},
	{"fua without lba48", L48, 0, 0, 0, 4, W | FUA, 0, -EINVAL, 0, 0, 0, 0, 0},
	{"pio write fua", L48 | ATA_DEVF_PIO, 0, 0, 0x10000000, 4, W | FUA, 0, -EINVAL, 0, 0, 0, 0, 0},
	{"pio multiple write fua", L48 | ATA_DEVF_PIO, 16, 0, 0x10000000, 4, W | FUA, 0, 0, 0xCE, ATA_PROTO_PIO, 0xE0, 4, T48},
	{"pio read", LBA | ATA_DEVF_PIO, 0, 0, 5, 1, 0, 0, 0, 0x20, ATA_PROTO_PIO, 0xE0, 1, T28},
	{"pio multiple write", LBA | ATA_DEVF_PIO, 8, 0, 5, 1, W, 0, 0, 0xC5, ATA_PROTO_PIO, 0xE0, 1, T28},
	{"port forces pio for lba48", L48, 0, ATA_PCAP_PIO_LBA48, 0x10000000, 1, W, 0, 0, 0x34, ATA_PROTO_PIO, 0xE0, 1, T48},
	{"port pio lba48 leaves lba28 dma", L48, 0, ATA_PCAP_PIO_LBA48, 0, 1, W, 0, 0, 0xCA, ATA_PROTO_DMA, 0xE0, 1, T28},
	{"ncq write fua", NCQ, 0, 0, 0x123456789AULL, 300, W | FUA, 5, 0, 0x61, ATA_PROTO_NCQ, 0xC0, 5 << 3, T48},
	{"ncq read", NCQ, 0, 0, 0, 8, 0, 3, 0, 0x60, ATA_PROTO_NCQ, 0x40, 3 << 3, T48},
	{"ncq off uses dma", NCQ | ATA_DEVF_NCQ_OFF, 0, 0, 0, 8, 0, 3, 0, 0xC8, ATA_PROTO_DMA, 0xE0, 8, T28},
	{"internal tag never ncq", NCQ, 0, 0, 0, 8, 0, ATA_INTERNAL_TAG, 0, 0xC8, ATA_PROTO_DMA, 0xE0, 8, T28},
	{"ncq beyond 48 bits", NCQ, 0, 0, 1ULL << 48, 1, 0, 1, -ERANGE, 0, 0, 0, 0, 0},
	{"chs block 0", 0, 0, 0, 0, 1, 0, 0, 0, 0xC8, ATA_PROTO_DMA, 0xA0, 1, 0},
	{"chs beyond lba28", 0, 0, 0, 0x0FFFFFFF, 1, 0, 0, -ERANGE, 0, 0, 0, 0, 0},
};

} // namespace

TEST(ata_rw_taskfile, table)
{
	// All rows share this port, so the loop assigns every device and port input outright instead
	// of adding to it; otherwise a flag from one row would reach the next.
	qc_port p;
	for (const auto &c : rw_cases) {
		struct ata_dev *dev = p.dev0();
		dev->flags = c.dev_flags;
		dev->multi_count = c.multi;
		dev->heads = 16;
		dev->sectors = 63;
		p.ap->flags = c.pcap;
		struct ata_taskfile tf;
		ata_taskfile_init(dev, &tf);
		int rc = ata_rw_taskfile_build(&tf, dev, c.block, c.n, c.tff, c.tag);
		EXPECT_EQ(rc, c.rc) << c.what;
		// A refused build promises nothing about the taskfile contents, so they are not looked at.
		if (rc)
			continue;
		EXPECT_EQ(tf.command, c.command) << c.what;
		EXPECT_EQ(tf.protocol, c.protocol) << c.what;
		EXPECT_EQ(tf.device, c.device) << c.what;
		EXPECT_EQ(tf.flags & (ATA_TFF_LBA | ATA_TFF_LBA48), c.tf_flags) << c.what;
		EXPECT_EQ(tf.flags & (ATA_TFF_ISADDR | ATA_TFF_DEVICE), ATA_TFF_ISADDR | ATA_TFF_DEVICE) << c.what;
		// NCQ moves the sector count to feature: 300 is 0x12C, so feature is 0x2C and feature_hi
		// 0x01. The address is read back as a plain 48-bit value.
		if (c.protocol == ATA_PROTO_NCQ) {
			EXPECT_EQ(tf.count, c.count) << c.what;
			EXPECT_EQ(tf.feature | tf.feature_hi << 8, (int)c.n) << c.what;
			EXPECT_EQ(ata_taskfile_lba48(&tf), c.block) << c.what;
			continue;
		}
		EXPECT_EQ(tf.count, c.count) << c.what;
		// Rows with no address flags are CHS; chs_geometry checks their conversion back.
		if (c.tf_flags)
			EXPECT_EQ(ata_taskfile_block(&tf, dev), c.block) << c.what;
	}
}

// The conversion divides the block by sectors per track, then the track by heads. 1,000,000 / 63
// is track 15873 with remainder 1, hence sector 2; 15873 / 16 is cylinder 992 with remainder 1,
// hence head 1.
TEST(ata_rw_taskfile, chs_geometry)
{
	qc_port p;
	struct ata_dev *dev = p.dev0();
	dev->flags = 0;
	dev->heads = 16;
	dev->sectors = 63;
	struct ata_taskfile tf;

	ata_taskfile_init(dev, &tf);
	ASSERT_EQ(ata_rw_taskfile_build(&tf, dev, 0, 1, 0, 0), 0);
	// CHS sectors count from 1, so block 0 is sector 1 while cylinder and head are 0.
	EXPECT_EQ(tf.lba_low, 1); // sector
	EXPECT_EQ(tf.device & 0xf, 0);
	EXPECT_EQ(tf.lba_mid | tf.lba_high << 8, 0);

	// Block 1,000,000: track 15873, cylinder 992, head 1, sector 2.
	ata_taskfile_init(dev, &tf);
	ASSERT_EQ(ata_rw_taskfile_build(&tf, dev, 1000000, 1, 0, 0), 0);
	EXPECT_EQ(tf.lba_low, 2);
	EXPECT_EQ(tf.device & 0xf, 1);
	EXPECT_EQ(tf.lba_mid | tf.lba_high << 8, 992);
	// The way back: (992 * 16 + 1) * 63 + 2 - 1 = 1,000,000.
	EXPECT_EQ(ata_taskfile_block(&tf, dev), 1000000u);

	// Cylinders past 16 bits do not fit.
	dev->heads = 1;
	// With one head and one sector the cylinder equals the block number, so 0x10000 is the first
	// block that needs 17 bits.
	dev->sectors = 1;
	ata_taskfile_init(dev, &tf);
	EXPECT_EQ(ata_rw_taskfile_build(&tf, dev, 0x10000, 1, 0, 0), -ERANGE);
	// A device that reports no geometry cannot be addressed by CHS.
	dev->sectors = 0;
	// Even block 0 must be refused here, before anything divides by the zero sector count.
	ata_taskfile_init(dev, &tf);
	EXPECT_EQ(ata_rw_taskfile_build(&tf, dev, 0, 1, 0, 0), -ERANGE);
}

// Sector 0 does not exist in CHS and is taken as sector 1, so the block is that of the track
// start: (2 * 16 + 3) * 63 = 2205. Head 3 is the low nibble of device 0xA3.
TEST(ata_taskfile_block, chs_sector_zero_counts_as_one)
{
	qc_port p;
	struct ata_dev *dev = p.dev0();
	dev->heads = 16;
	dev->sectors = 63;
	// Zeroed flags select the CHS reading of the registers.
	struct ata_taskfile tf = {};
	tf.lba_low = 0;
	tf.lba_mid = 2;
	tf.device = 0xA3;
	fake_printk_clear();
	EXPECT_EQ(ata_taskfile_block(&tf, dev), (2u * 16 + 3) * 63);
	EXPECT_NE(strstr(fake_printk_log, "ata1.00: device reported invalid CHS sector 0"), nullptr) << fake_printk_log;
}

TEST(ata_taskfile, init_and_fis)
{
	qc_port p;
	struct ata_taskfile tf;
	ata_taskfile_init(p.dev1(), &tf);
	// Device 1 differs from device 0 only in bit 4: 0xA0 | 0x10.
	EXPECT_EQ(tf.device, 0xB0);
	EXPECT_EQ(tf.ctl, 0x08);
	ata_taskfile_init(p.dev0(), &tf);
	EXPECT_EQ(tf.device, 0xA0);
	EXPECT_EQ(tf.flags, 0u);

	tf.command = 0x25;
	tf.feature = 0x11;
	tf.lba_low = 1;
	tf.lba_mid = 2;
	tf.lba_high = 3;
	tf.device = 0xE0;
	tf.lba_low_hi = 4;
	tf.lba_mid_hi = 5;
	tf.lba_high_hi = 6;
	tf.feature_hi = 0x22;
	tf.count = 7;
	tf.count_hi = 8;
	u8 fis[20];
	// The 0xAA fill exposes any byte the encoder fails to write; bytes 14 and 16 to 19 have to
	// come out as 0.
	memset(fis, 0xAA, sizeof(fis));
	// Byte 1 combines the low nibble of 0x13 with bit 7 for a command, giving 0x83. With the
	// command argument 0, as in the second call, bit 7 stays clear.
	ata_tf_to_fis(&tf, 0x13, 1, fis);
	const u8 want[20] = {0x27, 0x83, 0x25, 0x11, 1, 2, 3, 0xE0, 4, 5, 6, 0x22, 7, 8, 0, 0x08, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(fis, want, sizeof(want)), 0);
	ata_tf_to_fis(&tf, 2, 0, fis);
	EXPECT_EQ(fis[1], 0x02);

	// Back from a device-to-host FIS: status and error, address and count;
	// flags, protocol, ctl and feature_hi stay.
	struct ata_taskfile r = {};
	r.flags = ATA_TFF_LBA;
	r.ctl = 0x5A;
	r.feature_hi = 0x77;
	// The bytes just encoded serve as input. Byte 11 holds 0x22 and byte 15 holds 0x08, so the
	// unchanged 0x77 and 0x5A below show that neither is copied back.
	ata_tf_from_fis(want, &r);
	EXPECT_EQ(r.command, 0x25);
	EXPECT_EQ(r.feature, 0x11);
	EXPECT_EQ(ata_taskfile_lba48(&r), 0x060504030201ULL);
	EXPECT_EQ(r.count | r.count_hi << 8, 0x0807);
	EXPECT_EQ(r.flags, ATA_TFF_LBA);
	EXPECT_EQ(r.ctl, 0x5A);
	EXPECT_EQ(r.feature_hi, 0x77);
}

TEST(atapi_cmd_type, kinds)
{
	EXPECT_EQ(atapi_cmd_type(0x28), ATAPI_KIND_READ);
	EXPECT_EQ(atapi_cmd_type(0xA8), ATAPI_KIND_READ);
	EXPECT_EQ(atapi_cmd_type(0x2E), ATAPI_KIND_WRITE);
	EXPECT_EQ(atapi_cmd_type(0xB9), ATAPI_KIND_READ_CD);
	EXPECT_EQ(atapi_cmd_type(0x00), ATAPI_KIND_OTHER);
	// The parameter is global to the process, so it is put back at the end. The checks between are
	// EXPECT, which carry on after a failure and so still reach the restore.
	int saved = ata_atapi_passthru16;
	ata_atapi_passthru16 = 1;
	EXPECT_EQ(atapi_cmd_type(0x85), ATAPI_KIND_PASSTHRU);
	ata_atapi_passthru16 = 0;
	EXPECT_EQ(atapi_cmd_type(0xA1), ATAPI_KIND_OTHER);
	ata_atapi_passthru16 = saved;
}
