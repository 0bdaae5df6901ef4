// Option codes, compression, partitions, loading and locking over the
// sim's drive, and who may change the drive's settings.
#include "ctl_fixture.h"
#include <orvane/errno.h>
#include <orvane/abi/capability.h>
#include "fake_printk.h"
#include <orvane/abi/sg.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_device.h>
#include "../fs_namei/fixture.h"

namespace {

constexpr u8 OP_MODE_SELECT = 0x15, OP_LOCATE = 0x2b, OP_START_STOP = 0x1b, OP_PREVENT_ALLOW = 0x1e;

struct Settings : StCtlTest {
	TestCred *root = nullptr;
	void SetUp() override
	{
		StCtlTest::SetUp();
		attach();
		scsi_sim_tape_insert(lu);
		ASSERT_EQ(open_node(), 0);
		root = new TestCred(0, 0, {CAP_SYS_ADMIN, CAP_SYS_RAWIO});
	}
	void TearDown() override
	{
		delete root;
		StCtlTest::TearDown();
		st_modes_defined = 0;
	}
	int options(u32 value) { return op(MTSETDRVBUFFER, (int)value); }
};

TEST_F(Settings, only_an_administrator_changes_the_drive_settings)
{
	delete root;
	root = nullptr;
	TestCred user(1000, 1000, {CAP_SYS_RAWIO});
	fake_printk_clear();
	EXPECT_EQ(options(MTOPT_SETBOOLEANS | MTOPT_TWO_FM), -EPERM);
	EXPECT_NE(strstr(fake_printk_log, "st0: MTSETDRVBUFFER only allowed for root."), nullptr);
	EXPECT_EQ(stp->two_filemarks, 0);
	// Raw commands need their own right.
	TestCred plain(1000, 1000);
	EXPECT_EQ(ioctl(SG_IO, nullptr, 0), -EPERM);
}

TEST_F(Settings, boolean_options_set_all_or_only_the_given_bits)
{
	struct st_mode_def *sm = &stp->modes[0];
	ASSERT_EQ(options(MTOPT_BOOLEANS | MTOPT_TWO_FM | MTOPT_SILI | MTOPT_CAN_PARTITIONS | MTOPT_SYSV), 0);
	EXPECT_EQ(stp->two_filemarks, 1);
	EXPECT_EQ(stp->sili, 1);
	EXPECT_EQ(stp->partitions_ok, 1);
	EXPECT_EQ(sm->sysv, 1);
	EXPECT_EQ(sm->buffer_writes, 0); // every bit is set from the count
	EXPECT_EQ(sm->async_writes, 0);
	EXPECT_EQ(stp->backspace_ok, 0);

	ASSERT_EQ(options(MTOPT_SETBOOLEANS | MTOPT_BUFFER_WRITES | MTOPT_FAST_MTEOM), 0);
	EXPECT_EQ(sm->buffer_writes, 1);
	EXPECT_EQ(stp->fast_eom, 1);
	EXPECT_EQ(stp->two_filemarks, 1);
	ASSERT_EQ(options(MTOPT_CLEARBOOLEANS | MTOPT_TWO_FM | MTOPT_DEBUGGING), 0);
	EXPECT_EQ(stp->two_filemarks, 0);
	EXPECT_EQ(stp->sili, 1);
	EXPECT_EQ(options(MTOPT_WRITE_THRESHOLD | 64), 0);
	EXPECT_EQ(options(0xa0000000u), -EIO);

	// An old drive keeps its partition setting.
	stp->tape_type = MTTYPE_SCSI_2;
	ASSERT_EQ(options(MTOPT_CLEARBOOLEANS | MTOPT_CAN_PARTITIONS), 0);
	EXPECT_EQ(stp->partitions_ok, 1);
}

TEST_F(Settings, an_undefined_mode_becomes_a_copy_of_mode_0)
{
	ASSERT_EQ(close_node(), 0);
	ASSERT_EQ(open_node(ST_NONREWIND_BIT | 1 << 5), 0); // mode 1
	EXPECT_EQ(stp->current_mode, 1);
	EXPECT_EQ(op(MTOP_REW, 1), -ENXIO);
	struct mtget g;
	EXPECT_EQ(get(&g), -ENXIO);
	struct cdev *own = stp->modes[1].cdevs[0];
	stp->modes[0].default_blksize = 512;
	ASSERT_EQ(options(MTOPT_SET_CLN | 20 | 0x01 << 8 | 0x01 << 16), 0);
	EXPECT_EQ(st_modes_defined, 1);
	EXPECT_EQ(stp->modes[1].defined, 1);
	EXPECT_EQ(stp->modes[1].default_blksize, 512);
	EXPECT_EQ(stp->modes[1].cdevs[0], own);
	EXPECT_EQ(stp->clean_mode, 20);
	EXPECT_EQ(stp->clean_sense_mask, 1);
	EXPECT_EQ(stp->clean_sense_value, 1);
	EXPECT_NE(strstr(fake_printk_log, "st0: Cleaning request mode 20, mask 01, value 01"), nullptr);
	EXPECT_EQ(op(MTOP_REW, 1), 0);
}

TEST_F(Settings, defaults_apply_at_once_on_a_ready_drive)
{
	unsigned selects = count(OP_MODE_SELECT);
	ASSERT_EQ(options(MTOPT_DEF_BLKSIZE | 1024), 0);
	EXPECT_EQ(stp->modes[0].default_blksize, 1024);
	EXPECT_EQ(count(OP_MODE_SELECT), selects + 1);
	EXPECT_EQ(tape->block_size, 1024u);
	EXPECT_EQ(stp->block_size, 1024);
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_DENSITY | 0x44), 0);
	EXPECT_EQ(stp->modes[0].default_density, 0x44);
	EXPECT_EQ(tape->density, 0x44);
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_DENSITY | MTOPT_DEF_NONE), 0);
	EXPECT_EQ(stp->modes[0].default_density, -1);
	ASSERT_EQ(options(MTOPT_DEF_BLKSIZE | 0x0fffffff), 0);
	EXPECT_EQ(stp->modes[0].default_blksize, -1);
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_DRVBUFFER | 0), 0);
	EXPECT_EQ(stp->default_drive_buffer, 0);
	EXPECT_EQ(tape->buffer_mode, 0);
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_DRVBUFFER | MTOPT_DEF_NONE), 0);
	EXPECT_EQ(stp->default_drive_buffer, 0xff);

	// Compression default on with algorithm 3, written at once.
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_COMPRESSION | 3 << 8 | 1), 0);
	EXPECT_EQ(stp->modes[0].default_compression, 2);
	EXPECT_EQ(stp->compression_algo, 3);
	EXPECT_TRUE(tape->compression_on);
	EXPECT_EQ(tape->compression_algo, 3u);
	EXPECT_EQ(stp->compression_changed, 1);
	ASSERT_EQ(options(MTOPT_DEF_OPTIONS | MTOPT_DEF_COMPRESSION | MTOPT_DEF_NONE), 0);
	EXPECT_EQ(stp->modes[0].default_compression, 0);

	ASSERT_EQ(options(MTOPT_TIMEOUTS | MTOPT_TIMEOUT_LONG | 30), 0);
	EXPECT_EQ(stp->long_timeout, 30 * HZ);
	ASSERT_EQ(options(MTOPT_TIMEOUTS | 45), 0);
	EXPECT_EQ(stp->device->queue->rq_timeout, 45u * HZ);
	// A time-out too long for the ticks' range is the longest there is.
	ASSERT_EQ(options(MTOPT_TIMEOUTS | MTOPT_TIMEOUT_LONG | 0x0fefffff), 0);
	EXPECT_EQ(stp->long_timeout, 0x7fffffff);
}

TEST_F(Settings, compression_needs_a_capable_drive)
{
	ASSERT_EQ(op(MTOP_COMPRESSION, 1), 0);
	EXPECT_TRUE(tape->compression_on);
	ASSERT_EQ(op(MTOP_COMPRESSION, 0), 0);
	EXPECT_FALSE(tape->compression_on);
	tape->compression_capable = false;
	EXPECT_EQ(op(MTOP_COMPRESSION, 1), -EIO);
	EXPECT_FALSE(tape->compression_on);
}

TEST_F(Settings, partitions_are_made_selected_and_switched_to)
{
	EXPECT_EQ(op(MTOP_SETPART, 1), -EINVAL); // partitions off
	EXPECT_EQ(op(MTOP_MKPART, 1), -EINVAL);
	ASSERT_EQ(options(MTOPT_SETBOOLEANS | MTOPT_CAN_PARTITIONS), 0);
	EXPECT_EQ(op(MTOP_SETPART, 1), -EINVAL); // the drive has one partition
	EXPECT_EQ(stp->partition_count, 1);
	ASSERT_EQ(op(MTOP_MKPART, 1), 0); // one megabyte for partition 1
	EXPECT_EQ(tape->nparts, 2u);
	EXPECT_EQ(tape->parts[1].size, 1u << 20);
	EXPECT_EQ(stp->partition_count, 1);
	EXPECT_EQ(op(MTOP_SETPART, 4), -EINVAL);
	ASSERT_EQ(op(MTOP_SETPART, 1), 0);
	EXPECT_EQ(stp->partition_count, 2);
	EXPECT_EQ(stp->new_partition, 1);
	EXPECT_EQ(stp->partition, 0);

	// The next operation switches first: LOCATE with the partition.
	ASSERT_EQ(op(MTOP_WEOF, 1), 0);
	EXPECT_EQ(tape->part, 1u);
	EXPECT_EQ(tape->parts[1].nobjs, 1u);
	EXPECT_EQ(tape->parts[0].nobjs, 0u);
	EXPECT_EQ(stp->partition, 1);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.residual, 1);

	// Back to partition 0, then seek there.
	ASSERT_EQ(op(MTOP_SETPART, 0), 0);
	u8 b[64];
	st_fill(b, 64, 1);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, b, 64), 0);
	ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, b, 64), 0);
	ASSERT_EQ(op(MTOP_SEEK, 2), 0);
	EXPECT_EQ(tape->part, 0u);
	EXPECT_EQ(tape->parts[0].pos, 2u);
	EXPECT_EQ(last_cdb()[0], OP_LOCATE);
	EXPECT_EQ(stp->partition, 0);
	// Partition 1 remembers where it was left.
	EXPECT_EQ(stp->ps[1].last_block_valid, 1);
	EXPECT_EQ(stp->ps[1].last_block_visited, 1u);
	EXPECT_EQ(pos(), 2);

	// A partition count that cannot be read back is kept as an error.
	ASSERT_EQ(op(MTOP_MKPART, 0), 0);
	EXPECT_EQ(tape->nparts, 1u);
	scsi_sim_fault f;
	memset(&f, 0, sizeof(f));
	f.opcode = 0x1a;
	f.kind = SCSI_SIM_CHECK;
	f.key = 4;
	f.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	EXPECT_EQ(op(MTOP_SETPART, 2), -EIO);
	EXPECT_EQ(stp->partition_count, -EIO);
	// Sizes a descriptor cannot hold are refused.
	EXPECT_EQ(op(MTOP_MKPART, 0x10000), -EINVAL);
}

TEST_F(Settings, locking_unloading_and_loading)
{
	ASSERT_EQ(op(MTOP_LOCK, 1), 0);
	EXPECT_EQ(last_cdb()[0], OP_PREVENT_ALLOW);
	EXPECT_EQ(stp->door_locked, ST_LOCKED_EXPLICIT);
	EXPECT_TRUE(lu->locked);
	// Going offline unlocks the door first.
	ASSERT_EQ(op(MTOP_OFFL, 1), 0);
	EXPECT_EQ(stp->door_locked, ST_UNLOCKED);
	EXPECT_FALSE(lu->locked);
	EXPECT_TRUE(lu->medium_absent);
	EXPECT_EQ(stp->ready, ST_NO_TAPE);
	EXPECT_EQ(stp->rewind_on_close, 0);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_TRUE(g.status & MTSTAT_DR_OPEN);
	EXPECT_FALSE(g.status & MTSTAT_ONLINE);
	EXPECT_EQ(op(MTOP_FSF, 1), -ENOMEDIUM);
	EXPECT_EQ(op(MTOP_UNLOAD, 1), -ENOMEDIUM);

	// A load with a medium identifier, then the drive checks it as at open.
	ASSERT_EQ(op(MTOP_LOAD, 10003), 0);
	EXPECT_EQ(tape->load_code, 3);
	EXPECT_EQ(last_cdb(0)[0], 0x1a); // the check ends with MODE SENSE
	EXPECT_EQ(stp->ready, ST_READY);
	EXPECT_FALSE(lu->medium_absent);

	// A refused unlock leaves the door state unknown.
	scsi_sim_fault f;
	memset(&f, 0, sizeof(f));
	f.opcode = OP_PREVENT_ALLOW;
	f.kind = SCSI_SIM_CHECK;
	f.key = 5;
	f.asc = 0x24;
	f.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	EXPECT_NE(op(MTOP_UNLOCK, 1), 0);
	EXPECT_EQ(stp->door_locked, ST_LOCK_FAILS);
	unsigned loads = count(OP_START_STOP);
	ASSERT_EQ(op(MTOP_UNLOAD, 1), 0);
	EXPECT_EQ(count(OP_START_STOP), loads + 1);
}

} // namespace

namespace {

TEST_F(Settings, mode_page_lengths_from_the_drive_stay_inside_the_answer)
{
	// A page the drive says runs past the 255 bytes MODE SENSE returned.
	u8 *b = stp->buffer->b_data;
	memset(b, 0, 256);
	b[3] = 200;
	b[4 + 200] = 0x0f;
	b[4 + 200 + 1] = 60;
	unsigned selects = count(0x15);
	EXPECT_EQ(st_write_mode_page(stp, 0x0f, 0), -EIO);
	EXPECT_EQ(count(0x15), selects);
	b[4 + 200 + 1] = 14;
	EXPECT_EQ(st_write_mode_page(stp, 0x0f, 0), -EIO); // the sim refuses that header, but it was sent
	EXPECT_EQ(count(0x15), selects + 1);
}

} // namespace
