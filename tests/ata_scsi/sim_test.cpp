// The commands answered from IDENTIFY data.
#include "ata_scsi_fixture.h"
#include <cstring>

namespace {

u32 be32(const u8 *p) { return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// Takes a fixed width, so padding spaces and stray NULs take part in the comparison.
std::string str(const u8 *p, size_t n) { return std::string((const char *)p, n); }

using sim = ata_scsi_test;

TEST_F(sim, standard_inquiry_from_identify)
{
	dev->id[ATA_ID_CONFIG] = 0x0080; // removable
	EXPECT_EQ(send({0x12, 0, 0, 0, 96, 0}, 96, DIR_FROM_DEVICE), 0);
	EXPECT_EQ(done_calls, 1);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(data[0], 0x00);
	EXPECT_EQ(data[1], 0x80);
	EXPECT_EQ(data[2], 0x05);
	EXPECT_EQ(data[3], 0x02);
	// The additional length does not count the first five bytes: 5 + 0x5B (91) = 96.
	EXPECT_EQ(data[4], 0x5B);
	EXPECT_EQ(str(&data[8], 8), "ATA     ");
	// The inquiry field has room for only the first 16 of the model's 40 characters.
	EXPECT_EQ(str(&data[16], 16), "ORVANE TEST DISK");
	EXPECT_EQ(str(&data[32], 4), "FW1.");
	const u8 versions[5] = {0x60, 0x03, 0x20, 0x02, 0x60};
	EXPECT_EQ(memcmp(&data[59], versions, 5), 0);
	EXPECT_EQ(ats_submitted, nullptr) << "the device is not reached";
}

// Inquiry replaces a revision that begins with a space, but page 0x89 passes on the text from
// IDENTIFY, leading space included.
TEST_F(sim, firmware_starting_with_a_space_is_na_in_inquiry_but_kept_in_page_89)
{
	set_string(ATA_ID_FW_REV, 8, " 1.0");
	send({0x12, 0, 0, 0, 96, 0}, 96, DIR_FROM_DEVICE);
	EXPECT_EQ(str(&data[32], 4), "n/a ");
	send({0x12, 1, 0x89, 0x02, 0x3C, 0}, 572, DIR_FROM_DEVICE);
	EXPECT_EQ(str(&data[32], 4), " 1.0");
}

// The length byte still announces the full 96-byte answer after truncation, so a caller can see
// how much to ask for.
TEST_F(sim, a_short_allocation_truncates_the_answer)
{
	send({0x12, 0, 0, 0, 5, 0}, 5, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(data.size(), 5u);
	EXPECT_EQ(data[4], 0x5B);
}

TEST_F(sim, vpd_pages)
{
	send({0x12, 1, 0x00, 0, 64, 0}, 64, DIR_FROM_DEVICE);
	// A four-byte header whose length, 6, counts the page codes that follow.
	const u8 list[10] = {0, 0, 0, 6, 0x00, 0x80, 0x83, 0x89, 0xB0, 0xB1};
	EXPECT_EQ(memcmp(data.data(), list, 10), 0);

	send({0x12, 1, 0x80, 0, 64, 0}, 64, DIR_FROM_DEVICE);
	EXPECT_EQ(be32(&data[0]), 0x00800014u);
	EXPECT_EQ(str(&data[4], 20), "SN0123456789        ");

	send({0x12, 1, 0x83, 0, 100, 0}, 100, DIR_FROM_DEVICE);
	EXPECT_EQ(data[1], 0x83);
	// Two designators fill 96 bytes: 4 + 20 for the serial number and 4 + 68 for the longer one.
	// The 68 are 8 for the vendor, 40 for the model and 20 for the serial, which puts them at
	// offsets 32, 40 and 80.
	EXPECT_EQ(data[3], 96);
	EXPECT_EQ(be32(&data[4]), 0x02000014u);
	EXPECT_EQ(str(&data[8], 20), "SN0123456789        ");
	EXPECT_EQ(be32(&data[28]), 0x02010044u);
	EXPECT_EQ(str(&data[32], 8), "ATA     ");
	EXPECT_EQ(str(&data[40], 27), "ORVANE TEST DISK MODEL 2000");
	EXPECT_EQ(str(&data[80], 20), "SN0123456789        ");

	send({0x12, 1, 0x89, 0x02, 0x3C, 0}, 572, DIR_FROM_DEVICE);
	EXPECT_EQ(data[1], 0x89);
	// 0x238 is 568, the 572-byte page without its four-byte header.
	EXPECT_EQ(data[2] << 8 | data[3], 0x238);
	EXPECT_EQ(str(&data[8], 8), "orvane  ");
	EXPECT_EQ(str(&data[16], 16), "zevuzo          ");
	const u8 fis[20] = {0x34, 0x80, 0x40, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(&data[36], fis, 20), 0);
	EXPECT_EQ(data[56], 0xEC);
	// The IDENTIFY words are copied as they lie in memory, filling the page to its end: 60 + 512 =
	// 572.
	EXPECT_EQ(memcmp(&data[60], dev->id, 512), 0);
}

TEST_F(sim, block_limits_and_characteristics)
{
	send({0x12, 1, 0xB0, 0, 64, 0}, 64, DIR_FROM_DEVICE);
	EXPECT_EQ(data[1], 0xB0);
	EXPECT_EQ(data[3], 0x3C);
	EXPECT_EQ(data[6] << 8 | data[7], 1);
	EXPECT_EQ(be32(&data[20]), 0u) << "no TRIM";

	// Bit 14 marks the word valid, bit 13 says several logical sectors share a physical one, and
	// the low bits hold the exponent: 2^3 = 8.
	dev->id[ATA_ID_SECTOR_SIZE] = 0x4000 | (1u << 13) | 3; // 8 per physical
	dev->id[ATA_ID_DATA_SET_MGMT] = 1;
	send({0x12, 1, 0xB0, 0, 64, 0}, 64, DIR_FROM_DEVICE);
	EXPECT_EQ(data[6] << 8 | data[7], 8);
	// One 512-byte TRIM payload holds 64 ranges of at most 65535 blocks: 64 * 65535 = 0x3FFFC0.
	EXPECT_EQ(be32(&data[20]), 0x003FFFC0u);
	EXPECT_EQ(be32(&data[28]), 1u);

	// Rate 1 means non-rotating and 7200 is in rpm. 0x400 is just under the lowest valid rate and
	// 0xFFFF is reserved, so both are reported as 0, as are the form factors beside them.
	struct {
		u16 rot, ff;
		u16 want_rot;
		u8 want_ff;
	} rows[] = {{1, 3, 1, 3}, {7200, 2, 7200, 2}, {0x400, 6, 0, 0}, {0xFFFF, 0xFFFF, 0, 0}};
	for (auto &r : rows) {
		dev->id[ATA_ID_ROT_SPEED] = r.rot;
		dev->id[ATA_ID_FORM_FACTOR] = r.ff;
		send({0x12, 1, 0xB1, 0, 64, 0}, 64, DIR_FROM_DEVICE);
		EXPECT_EQ(data[4] << 8 | data[5], r.want_rot) << r.rot;
		EXPECT_EQ(data[7], r.want_ff) << r.ff;
	}
	// Bits 1 to 5 make ATA-5 the newest version claimed. The rate word is set to 1, which would
	// show up in byte 5 if the version were not considered.
	dev->id[ATA_ID_MAJOR_VER] = 0x003E; // up to ATA-5
	dev->id[ATA_ID_ROT_SPEED] = 1;
	send({0x12, 1, 0xB1, 0, 64, 0}, 64, DIR_FROM_DEVICE);
	EXPECT_EQ(data[5], 0) << "older devices report no rate";
}

TEST_F(sim, refused_commands_and_their_sense)
{
	struct {
		std::vector<u8> cdb;
		u8 asc;
	} rows[] = {
		{{0x12, 1, 0x88, 0, 64, 0}, 0x24},	     // unknown VPD page
		{{0x12, 2, 0, 0, 64, 0}, 0x24},		     // CMDDT
		{{0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0x24},
		{{0x04, 0, 0, 0, 0, 0}, 0x24},		     // FORMAT UNIT
		{{0x15, 0, 0, 0, 0, 0}, 0x24},		     // MODE SELECT(6)
		{{0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x24}, // MODE SELECT(10)
		{{0x1D, 0x04, 0, 0, 8, 0}, 0x24},	     // self-test with a parameter list
		{{0x1D, 0x00, 0, 0, 0, 0}, 0x24},	     // not the default self-test
		{{0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0x20}, // READ(12)
		{{0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20}, // a vendor opcode
		{{0x12, 0, 0}, 0x24},			     // INQUIRY cut short
	};
	for (auto &r : rows) {
		// A row's CDB is a vector, which send() cannot take as an initializer list, so its
		// preparation is repeated here.
		memset(cdb, 0, sizeof(cdb));
		std::copy(r.cdb.begin(), r.cdb.end(), cdb);
		cmd.cdb_length = r.cdb.size();
		cmd.direction = DIR_NONE;
		cmd.data.length = 0;
		cmd.data.sg_table.nents = 0;
		memset(sense, 0, sizeof(sense));
		done_calls = 0;
		EXPECT_EQ(queue(), 0);
		// The low byte is the CHECK CONDITION status, and these refusals also set 0x08 in the top
		// byte. Sense is in fixed format (0x70), with the key in byte 2 and the codes in bytes 12
		// and 13. Code 0x20 is for an unknown opcode, 0x24 for a bad field.
		EXPECT_EQ(cmd.result, 0x08000002) << std::hex << (int)r.cdb[0];
		EXPECT_EQ(sense[0], 0x70);
		EXPECT_EQ(sense[2], 0x05);
		EXPECT_EQ(sense[12], r.asc) << std::hex << (int)r.cdb[0] << " " << (int)r.cdb[1];
		EXPECT_EQ(sense[13], 0);
	}
}

TEST_F(sim, commands_needing_no_action)
{
	dev->id[ATA_ID_CFS_ENABLE_1] = 0; // no cache: SYNCHRONIZE CACHE is answered here
	// Only the validity bit stays set, so the disk offers no flush command either.
	dev->id[ATA_ID_COMMAND_SET_2] = 0x4000;
	for (u8 op : {0x00, 0x01, 0x0B, 0x2B, 0x35}) {
		// The list is ten bytes for every opcode, so the real length is passed separately: opcodes
		// from 0x20 take ten bytes here and lower ones six.
		send({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, DIR_NONE, op >= 0x20 ? 10 : 6);
		EXPECT_EQ(cmd.result, 0) << (int)op;
		EXPECT_EQ(done_calls, 1);
	}
	send({0x1D, 0x0C, 0, 0, 0, 0}); // SELFTEST with PF
	EXPECT_EQ(cmd.result, 0);

	send({0x03, 0, 0, 0, 96, 0}, 96, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0x08000000);
	EXPECT_EQ(sense[0], 0x70);
	EXPECT_EQ(sense[2] | sense[12] | sense[13], 0);

	// The 16 bytes are an eight-byte header, whose list length is 8, and one eight-byte entry.
	send({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(be32(&data[0]), 8u);
	for (int i = 8; i < 16; i++)
		EXPECT_EQ(data[i], 0) << "LUN 0";
}

// The answer is the last block's address, not the count. 2^32 sectors give 0xFFFFFFFF, the value
// that also tells a caller to use the 16-byte form.
TEST_F(sim, read_capacity_at_the_32_bit_edge)
{
	struct {
		u64 n;
		u32 want;
	} rows[] = {{1ull << 32, 0xFFFFFFFFu}, {(1ull << 32) - 1, 0xFFFFFFFEu}, {1000, 999}};
	for (auto &r : rows) {
		dev->n_sectors = r.n;
		send({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, DIR_FROM_DEVICE);
		EXPECT_EQ(be32(&data[0]), r.want) << r.n;
		EXPECT_EQ(be32(&data[4]), 512u);
	}
	dev->n_sectors = 1ull << 33;
	dev->id[ATA_ID_SECTOR_SIZE] = 0x4000 | (1u << 13) | 3;
	// With 8 logical sectors per physical one and an offset of 1, the first aligned block is 8 - 1
	// = 7, as byte 15 shows.
	dev->id[209] = 0x4000 | 1; // logical sector 1 is aligned
	dev->id[ATA_ID_DATA_SET_MGMT] = 1;
	// Bit 14 promises deterministic reads after TRIM and bit 5 that they return zeros, which gives
	// TPRZ. TPE comes from the data set management word.
	dev->id[69] = (1u << 14) | (1u << 5);
	send({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(be32(&data[0]), 1u);
	EXPECT_EQ(be32(&data[4]), 0xFFFFFFFFu);
	EXPECT_EQ(be32(&data[8]), 512u);
	EXPECT_EQ(data[13], 3);
	EXPECT_EQ(data[14], 0xC0) << "TPE and TPRZ";
	EXPECT_EQ(data[15], 7);
}

TEST_F(sim, mode_sense_pages)
{
	send({0x1A, 0, 0x3F, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	// The length byte does not count itself: 4 header, 8 block descriptor, 12, 20 and 12 bytes of
	// pages make 56, less 1.
	EXPECT_EQ(data[0], 55);
	EXPECT_EQ(data[2], 0) << "no DPOFUA by default";
	EXPECT_EQ(data[3], 8);
	const u8 bd[8] = {0, 0, 0, 0, 0, 0, 2, 0};
	EXPECT_EQ(memcmp(&data[4], bd, 8), 0);
	EXPECT_EQ(data[12], 0x01);
	EXPECT_EQ(data[14], 0x80);
	EXPECT_EQ(data[24], 0x08);
	EXPECT_EQ(data[24 + 2], 0x04) << "write cache on";
	// This bit (0x20) disables read-ahead, so its sense is the reverse of the write cache bit.
	EXPECT_EQ(data[24 + 12], 0x00) << "read-ahead on";
	const u8 ctl[12] = {0x0A, 0x0A, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0x1E};
	EXPECT_EQ(memcmp(&data[44], ctl, 12), 0);

	dev->id[ATA_ID_CFS_ENABLE_1] = 0;
	send({0x5A, 0x08, 0x08, 0, 0, 0, 0, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	// The 10-byte form has a two-byte length that excludes itself: an 8-byte header plus the
	// 20-byte page, less 2.
	EXPECT_EQ(data[0] << 8 | data[1], 8 + 20 - 2);
	EXPECT_EQ(data[7], 0) << "DBD: no block descriptor";
	EXPECT_EQ(data[8], 0x08);
	EXPECT_EQ(data[8 + 2], 0);
	EXPECT_EQ(data[8 + 12], 0x20) << "read-ahead off";

	// The top two bits of b2 choose which values are wanted. Saved values (0xC8) have their own
	// code, 0x39; changeable (0x48) and default (0x88) values, a subpage and an unknown page get
	// 0x24.
	struct {
		u8 b2, b3, asc;
	} bad[] = {{0xC8, 0, 0x39}, {0x48, 0, 0x24}, {0x88, 0, 0x24}, {0x08, 0x01, 0x24}, {0x1C, 0, 0x24}};
	for (auto &r : bad) {
		send({0x1A, 0, r.b2, r.b3, 255, 0}, 255, DIR_FROM_DEVICE);
		EXPECT_EQ(cmd.result, 0x08000002);
		EXPECT_EQ(sense[12], r.asc) << std::hex << (int)r.b2;
	}
}

// Reaches a passing state, then breaks one condition at a time, so each 0 has a single cause. PIO
// stays on from the third condition to the end, with a multiple count making it acceptable again.
TEST_F(sim, dpofua_needs_every_condition)
{
	dev->id[ATA_ID_CFSSE] = 0x4000 | (1u << 6);
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0) << "parameter off";
	ata_fua = 1;
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0x10);
	dev->flags &= ~ATA_DEVF_LBA48;
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0) << "28-bit addressing";
	dev->flags |= ATA_DEVF_LBA48 | ATA_DEVF_PIO;
	dev->multi_count = 0;
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0) << "PIO without multiple count";
	dev->multi_count = 8;
	set_string(ATA_ID_PROD, 40, "Maxtor");
	set_string(ATA_ID_FW_REV, 8, "BANC1G10");
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0) << "listed firmware";
	// The firmware string is unchanged, so the bit coming back shows that the listing needs model
	// and revision to match together.
	set_string(ATA_ID_PROD, 40, "Maxtor 6Y080");
	send({0x1A, 0x08, 0x08, 0, 255, 0}, 255, DIR_FROM_DEVICE);
	EXPECT_EQ(data[2], 0x10) << "another model";
}

} // namespace
