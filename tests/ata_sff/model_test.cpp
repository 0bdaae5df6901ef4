// The register model itself, through its register numbers: what the other
// ATA programs build on.
#include "fixture.h"
#include <cstring>

namespace {

// Issues one command through the registers alone. The command byte goes last because writing it
// starts the command with whatever the other registers hold by then.
void cmd(ata_sff_model *m, u8 dev, u8 command, u8 feature = 0, u8 nsect = 0, u64 lba = 0, bool ext = false)
{
	if (ext) {
		// Each LBA48 register keeps the previous byte beneath the current one, so the high half
		// goes in first and the low writes below push it down. Sector 99 writes 0 and then 99 to
		// LBAL.
		ata_sff_model_write(m, ATA_SFF_MODEL_NSECT, 0);
		ata_sff_model_write(m, ATA_SFF_MODEL_LBAL, lba >> 24);
		ata_sff_model_write(m, ATA_SFF_MODEL_LBAM, lba >> 32);
		ata_sff_model_write(m, ATA_SFF_MODEL_LBAH, lba >> 40);
	}
	ata_sff_model_write(m, ATA_SFF_MODEL_ERROR, feature);
	ata_sff_model_write(m, ATA_SFF_MODEL_NSECT, nsect);
	ata_sff_model_write(m, ATA_SFF_MODEL_LBAL, lba);
	ata_sff_model_write(m, ATA_SFF_MODEL_LBAM, lba >> 8);
	ata_sff_model_write(m, ATA_SFF_MODEL_LBAH, lba >> 16);
	// Bit 4 selects the device. LBA bits 24 to 27 go in the low nibble for LBA28 only: sector
	// 0x1234567 on device 0 gives 0xe1.
	ata_sff_model_write(m, ATA_SFF_MODEL_DEVICE, 0xe0 | (dev ? 0x10 : 0) | (ext ? 0 : (lba >> 24) & 0xf));
	ata_sff_model_write(m, ATA_SFF_MODEL_STATUS, command);
}

u8 checksum(const u8 *id)
{
	// The sum wraps at 256, and a correct IDENTIFY block wraps to exactly 0 because its last byte
	// is chosen for that.
	u8 s = 0;
	for (int i = 0; i < 512; i++)
		s += id[i];
	return s;
}

TEST(SffModel, IdentifyDataAndChecksum)
{
	for (bool bad : {false, true}) {
		ata_sff_model *m = ata_sff_model_create();
		ata_sff_model_disk(m, 0, 0x10000000ull); // past LBA28: LBA48 words
		m->dev[0].fault = bad ? ATA_SFF_MODEL_F_BAD_CSUM : 0;
		cmd(m, 0, 0xec);
		// 0x89 keeps BSY, DRQ and ERR, so 0x08 means data is waiting with neither busy nor error.
		EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_STATUS) & 0x89, 0x08u);
		u8 id[512];
		ata_sff_model_data_in(m, id, 256, 2);
		EXPECT_EQ(id[510], 0xa5);
		EXPECT_EQ(checksum(id) == 0, !bad);
		EXPECT_EQ(id[83 * 2 + 1] & 0x04, 0x04) << "LBA48 not offered";
		EXPECT_EQ(id[100 * 2 + 3], 0x10); // words 100-103: 0x10000000
		EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_STATUS) & 0x89, 0u);
		// IDENTIFY PACKET on a disk is aborted.
		cmd(m, 0, 0xa1);
		EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_STATUS) & 0x01, 0x01u);
		EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_ERROR), 0x04u);
		ata_sff_model_destroy(m);
	}
}

TEST(SffModel, RangeMultipleAndFeatures)
{
	ata_sff_model *m = ata_sff_model_create();
	ata_sff_model_disk(m, 0, 100);
	struct {
		u8 command, feature, nsect;
		u64 lba;
		bool ext;
		u8 error; // 0: accepted
	} cases[] = {
		{0x20, 0, 1, 100, false, 0x10}, // past the end: IDNF
		{0x24, 0, 1, 99, true, 0}, // LBA48 read of the last sector
		{0xc4, 0, 1, 0, false, 0x04}, // READ MULTIPLE without SET MULTIPLE
		{0xc6, 0, 3, 0, false, 0x04}, // not a power of two
		{0xc6, 0, 8, 0, false, 0},
		{0xef, 0x03, 0x45, 0, false, 0}, // UDMA 5
		{0xef, 0x03, 0x46, 0, false, 0x04}, // UDMA 6: not offered
		{0xe7, 0, 0, 0, false, 0},
		{0x2f, 0, 0, 0, false, 0x04}, // unknown: aborted
	};
	// The cases share one model and their order counts: READ MULTIPLE has to come before the
	// accepted SET MULTIPLE, and a refused setting must leave the values checked after the loop
	// alone.
	for (auto &c : cases) {
		cmd(m, 0, c.command, c.feature, c.nsect, c.lba, c.ext);
		u8 st = ata_sff_model_read(m, ATA_SFF_MODEL_STATUS);
		EXPECT_EQ(st & 0x01, c.error ? 1 : 0) << std::hex << (int)c.command;
		if (c.error)
			EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_ERROR), c.error) << std::hex << (int)c.command;
		if (st & 0x08) { // drain a data phase
			u8 junk[512];
			ata_sff_model_data_in(m, junk, 256, 2);
		}
	}
	EXPECT_EQ(m->dev[0].multi, 8);
	EXPECT_EQ(m->dev[0].id[88] >> 8, 0x20); // UDMA 5 selected
	ata_sff_model_destroy(m);
}

TEST(SffModel, ResetSignaturesAndAbsentDevice)
{
	ata_sff_model *m = ata_sff_model_create();
	EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_STATUS), 0xffu); // floating bus
	ata_sff_model_cdrom(m, 1, 10);
	// Bit 2 is the soft reset: set here, released by the next write. The released device then
	// shows its signature, 0x14 and 0xeb for ATAPI.
	ata_sff_model_write(m, ATA_SFF_MODEL_ALTSTATUS, 0x0c);
	ata_sff_model_write(m, ATA_SFF_MODEL_ALTSTATUS, 0x08);
	ata_sff_model_write(m, ATA_SFF_MODEL_DEVICE, 0xb0);
	EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_LBAM), 0x14u);
	EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_LBAH), 0xebu);
	EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_NSECT), 1u);
	ata_sff_model_write(m, ATA_SFF_MODEL_DEVICE, 0xa0);
	// An empty bus reads 0xff, but a lone device 1 answers for the absent device 0 with 0.
	EXPECT_EQ(ata_sff_model_read(m, ATA_SFF_MODEL_STATUS), 0u); // device 0 absent beside device 1
	ata_sff_model_destroy(m);
}

} // namespace
