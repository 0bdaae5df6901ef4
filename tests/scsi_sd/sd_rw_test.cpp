// The disk driver's names and numbers, and the read and write commands it
// builds from block requests: the form chosen by size and block address,
// sector-size scaling, the last-sectors limit and the refusals.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/errno.h>
#include "../../drivers/scsi/sd_priv.h"


namespace {

TEST(sd_names, base26_suffix_and_numbers)
{
	struct name_case {
		u32 index;
		const char *name;
		int major;
		int first_minor;
	};
	const name_case cases[] = {
		{0, "sda", 8, 0},          {25, "sdz", 65, 144},         {26, "sdaa", 65, 160},
		{256, "sdiw", 8, 256},     {701, "sdzz", 131, 0x2d0},   {702, "sdaaa", 131, 0x2e0},
		{18277, "sdzzz", 70, 0x4750},
	};
	for (const auto &c : cases) {
		char buf[32];
		ASSERT_EQ(sd_format_disk_name("sd", c.index, buf, sizeof(buf)), 0) << c.index;
		EXPECT_STREQ(buf, c.name) << c.index;
		int major = -1, minor = -1;
		sd_disk_numbers(c.index, &major, &minor);
		EXPECT_EQ(major, c.major) << c.index;
		EXPECT_EQ(minor, c.first_minor) << c.index;
	}
	char small[5];
	EXPECT_EQ(sd_format_disk_name("sd", 702, small, sizeof(small)), -EINVAL);
	EXPECT_EQ(sd_format_disk_name("sd", 701, small, sizeof(small)), 0);
	EXPECT_STREQ(small, "sdzz");
	// The sixteen majors.
	const u32 majors[16] = {8, 65, 66, 67, 68, 69, 70, 71, 128, 129, 130, 131, 132, 133, 134, 135};
	for (u32 m = 0; m < 16; m++)
		EXPECT_EQ(sd_major(m), majors[m]);
}

// A disk with no queue behind it: the command builder reads only the
// records.
struct rw_fixture : ::testing::Test {
	// Both end in a flexible area: made on the heap.
	struct scsi_host &host = *(struct scsi_host *)calloc(1, sizeof(struct scsi_host));
	struct scsi_device &sdev = *(struct scsi_device *)calloc(1, sizeof(struct scsi_device));
	struct scsi_disk sdkp {};
	struct gendisk disk {};
	struct request rq {};
	struct scsi_cmd cmd {};
	u8 inquiry[36] = {};

	void SetUp() override
	{
		fake_printk_clear();
		sdev.host = &host;
		sdev.type = 0;
		sdev.scsi_level = 3;
		sdev.logical_block_size = 512;
		sdev.writable = 1;
		sdev.inquiry_data = inquiry;
		sdev.inquiry_length = sizeof(inquiry);
		sdev.state = SDS_RUNNING;
		sdkp.device = &sdev;
		sdkp.disk = &disk;
		strcpy(disk.disk_name, "sda");
		set_capacity(&disk, 1ull << 40);
	}

	void TearDown() override
	{
		free(&host);
		free(&sdev);
	}

	int build(u64 sector, u32 sectors, bool write = false)
	{
		memset(&rq, 0, sizeof(rq));
		memset(&cmd, 0, sizeof(cmd));
		rq.cmd = rq.__cmd;
		rq.cmd_type = REQ_TYPE_FS;
		rq.__sector = sector;
		rq.__data_len = sectors << 9;
		rq.cmd_flags = write ? REQ_WRITE : 0;
		rq.rq_disk = &disk;
		cmd.cdb = rq.cmd;
		cmd.request = &rq;
		return sd_setup_rw(&sdkp, &rq, &cmd);
	}
	u64 be(int from, int n) const
	{
		u64 v = 0;
		for (int i = 0; i < n; i++)
			v = v << 8 | cmd.cdb[from + i];
		return v;
	}
};

TEST_F(rw_fixture, form_by_size_and_address)
{
	struct form_case {
		u64 sector;
		u32 sectors;
		bool rw10;
		u8 opcode;
		u16 length;
		u64 lba;
		u32 count;
	};
	const form_case cases[] = {
		{0, 256, false, 0x28, 10, 0, 256},                    // too many blocks for the 6-byte form
		{0x200000, 255, false, 0x28, 10, 0x200000, 255},      // address past 21 bits
		{0x1fffff, 1, false, 0x08, 6, 0x1fffff, 1},           // the largest 6-byte address
		{0, 70000, false, 0x28, 10, 0, 0xffff},               // cut to what 10 bytes hold
		{0x100000000ull, 8, false, 0x88, 16, 0x100000000ull, 8}, // past 32 bits
		{10, 8, true, 0x28, 10, 10, 8},                       // the device asks for 10-byte commands
	};
	for (const auto &c : cases) {
		sdev.rw10 = c.rw10;
		ASSERT_EQ(build(c.sector, c.sectors), PREP_OK) << c.sector;
		EXPECT_EQ(cmd.cdb[0], c.opcode) << c.sector;
		EXPECT_EQ(cmd.cdb_length, c.length) << c.sector;
		EXPECT_EQ(cmd.direction, DIR_FROM_DEVICE);
		if (c.length == 6) {
			EXPECT_EQ((u64)(cmd.cdb[1] & 0x1f) << 16 | be(2, 2), c.lba);
			EXPECT_EQ(cmd.cdb[4], c.count);
		} else if (c.length == 10) {
			EXPECT_EQ(be(2, 4), c.lba);
			EXPECT_EQ(be(7, 2), c.count);
		} else {
			EXPECT_EQ(be(2, 8), c.lba);
			EXPECT_EQ(be(10, 4), c.count);
		}
		EXPECT_EQ(cmd.data.length, c.count * 512u);
		EXPECT_EQ(cmd.underflow, c.count * 512u);
		EXPECT_EQ(cmd.transfer_size, 512u);
		EXPECT_EQ(cmd.allowed_retries, 5);
	}
	// A device that supports protection always gets the 10-byte form.
	sdev.rw10 = 0;
	sdev.scsi_level = 5;
	inquiry[5] = 1;
	ASSERT_EQ(build(0, 1), PREP_OK);
	EXPECT_EQ(cmd.cdb[0], 0x28);
}

TEST_F(rw_fixture, writes_and_refusals)
{
	ASSERT_EQ(build(100, 8, true), PREP_OK);
	EXPECT_EQ(cmd.cdb[0], 0x0a);
	EXPECT_EQ(cmd.direction, DIR_TO_DEVICE);
	sdev.writable = 0;
	EXPECT_EQ(build(100, 8, true), PREP_KILL);
	EXPECT_EQ(build(100, 8, false), PREP_OK);
}

TEST_F(rw_fixture, large_sectors_scale_and_must_align)
{
	sdev.logical_block_size = 2048;
	EXPECT_EQ(build(1, 4), PREP_KILL);
	EXPECT_TRUE(strstr(fake_printk_log, "Bad block number requested") != nullptr);
	EXPECT_EQ(build(4, 3), PREP_KILL);
	ASSERT_EQ(build(8, 16), PREP_OK);
	EXPECT_EQ(be(2, 2), 2u);
	EXPECT_EQ(cmd.cdb[4], 4);
	EXPECT_EQ(cmd.data.length, 4u * 2048);
	// The underflow counts device blocks in 512-byte units.
	EXPECT_EQ(cmd.underflow, 4u * 512);
	EXPECT_EQ(cmd.transfer_size, 2048u);

	sdev.logical_block_size = 4096;
	ASSERT_EQ(build(0x100000000ull * 8, 8), PREP_OK);
	EXPECT_EQ(cmd.cdb[0], 0x88);
	EXPECT_EQ(be(2, 8), 0x100000000ull);
	EXPECT_EQ(be(10, 4), 1u);

	sdev.logical_block_size = 256;
	ASSERT_EQ(build(3, 2), PREP_OK);
	EXPECT_EQ(cmd.cdb[3], 6);
	EXPECT_EQ(cmd.cdb[4], 4);
	EXPECT_EQ(cmd.data.length, 4u * 256);
}

TEST_F(rw_fixture, last_sectors_limited)
{
	sdev.last_sectors_limited = 1;
	set_capacity(&disk, 1000);
	// Ends past the threshold (992): cut to end there.
	ASSERT_EQ(build(980, 16), PREP_OK);
	EXPECT_EQ(cmd.cdb[4], 12);
	// Starts past it: one hardware sector.
	ASSERT_EQ(build(995, 4), PREP_OK);
	EXPECT_EQ(cmd.cdb[4], 1);
	ASSERT_EQ(build(100, 16), PREP_OK);
	EXPECT_EQ(cmd.cdb[4], 16);
}

} // namespace
