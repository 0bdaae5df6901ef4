// Tape operations over the sim's drive: spacing with its position
// bookkeeping, filemarks, rewinding, end of data, block size and density,
// and the status and position requests that report them.
#include "ctl_fixture.h"
#include <orvane/errno.h>
#include "fake_printk.h"
#include "../fs_namei/fixture.h"
#include <orvane/abi/capability.h>
#include <orvane/abi/scsi_ioctl.h>
#include <orvane/scsi/scsi_host.h>

namespace {

constexpr u8 OP_SPACE = 0x11, OP_WRITE_FILEMARKS = 0x10, OP_REZERO = 0x01, OP_MODE_SELECT = 0x15,
	     OP_READ_POSITION = 0x34;

// file 0: 6 blocks | file 1: 4 blocks | file 2: 2 blocks, then end of data
// (objects 0-5, mark 6, 7-10, mark 11, 12-13; end of data at 14).
void three_files(struct scsi_sim_lu *lu, u32 len = 512)
{
	u8 b[512];
	unsigned n[3] = {6, 4, 2};
	for (unsigned f = 0; f < 3; f++) {
		for (unsigned i = 0; i < n[f]; i++) {
			st_fill(b, len, f * 16 + i);
			ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, b, len), 0);
		}
		if (f < 2)
			ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_FILEMARK, nullptr, 0), 0);
	}
}

struct Ops : StCtlTest {
	void SetUp() override
	{
		StCtlTest::SetUp();
		three_files(lu);
		attach();
		// A tape put in: the open finds a new medium at its beginning.
		scsi_sim_tape_insert(lu);
		ASSERT_EQ(open_node(), 0);
	}
	// File, block and eof of the current partition.
	void expect_at(int file, int block, int eof)
	{
		EXPECT_EQ(ps()->file_number, file);
		EXPECT_EQ(ps()->block_number, block);
		EXPECT_EQ(ps()->eof, eof);
	}
};

TEST_F(Ops, spacing_keeps_file_and_block_numbers)
{
	struct step {
		int op, count, result;
		int file, block, eof;
		unsigned drive_pos;
	} steps[] = {
		{MTOP_FSR, 5, 0, 0, 5, EOF_NONE, 5},
		{MTOP_FSF, 2, 0, 2, 0, EOF_FM, 12},          // from file 0 block 5
		{MTOP_BSF, 1, 0, 1, -1, EOF_NONE, 11},       // before the second mark
		{MTOP_BSR, 2, 0, 1, -1, EOF_NONE, 9},        // an unknown block stays unknown
		{MTOP_REW, 1, 0, 0, 0, EOF_NONE, 0},
		{MTOP_FSR, 8, -EIO, 1, 0, EOF_FM, 7},        // over the filemark: stopped past it
		{MTOP_BSR, 1, -EIO, 0, -1, EOF_NONE, 6},     // back into the filemark
		{MTOP_FSFM, 1, 0, 0, -1, EOF_NONE, 6},       // forward, then back before the mark
		{MTOP_FSF, 1, 0, 1, 0, EOF_FM, 7},
		{MTOP_FSR, 2, 0, 1, 2, EOF_NONE, 9},
		{MTOP_BSFM, 1, 0, 1, 0, EOF_FM, 7},          // back over the mark, then forward past it
		{MTOP_EOM, 1, 0, 2, -1, EOF_EOD, 14},        // the files on the way are counted
		{MTOP_NOP, 1, 0, 2, -1, EOF_EOD, 14},
	};
	for (auto &s : steps) {
		EXPECT_EQ(op(s.op, s.count), s.result) << "op " << s.op << " " << s.count;
		expect_at(s.file, s.block, s.eof);
		EXPECT_EQ(tape->parts[0].pos, s.drive_pos) << "op " << s.op << " " << s.count;
	}
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_TRUE(g.status & MTSTAT_EOD);
	EXPECT_EQ(g.file_number, 2);
	// A SPACE's count rides signed in bytes 2-4.
	ASSERT_EQ(op(MTOP_BSR, 3), -EIO);
	const u8 back[6] = {OP_SPACE, 0, 0xff, 0xff, 0xfd, 0};
	EXPECT_EQ(memcmp(last_cdb(), back, 6), 0);
}

TEST_F(Ops, status_and_position_after_rewind_and_reads)
{
	ASSERT_EQ(op(MTOP_FSF, 1), 0);
	ASSERT_EQ(op(MTOP_REW, 1), 0);
	EXPECT_EQ(last_cdb()[0], OP_REZERO);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.drive_type, MTTYPE_SCSI_3);
	EXPECT_EQ(g.file_number, 0);
	EXPECT_EQ(g.block_number, 0);
	EXPECT_EQ((u32)g.status & (MTSTAT_BOT | MTSTAT_ONLINE | MTSTAT_EOF | MTSTAT_DR_OPEN),
		  MTSTAT_BOT | MTSTAT_ONLINE);
	EXPECT_EQ((u32)g.dens_blk, 0x40u << 24); // the sim's density, variable blocks
	EXPECT_EQ(g.residual, 0);

	// Variable blocks: six reads, then the filemark reads 0 and is reported.
	u8 b[1024];
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(read_bytes(b, sizeof(b)), 512);
	ASSERT_EQ(read_bytes(b, sizeof(b)), 0);
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.file_number, 1);
	EXPECT_EQ(g.block_number, 0);
	EXPECT_TRUE(g.status & MTSTAT_EOF);
	EXPECT_FALSE(g.status & MTSTAT_BOT);
	EXPECT_EQ(pos(), 7);
	EXPECT_EQ(last_cdb()[0], OP_READ_POSITION);
	EXPECT_EQ(last_cdb()[1], 1); // the drive's own addresses

	// The status request hands over the recovered errors once.
	stp->recovered_reported = 3;
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.error_reg, 3);
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.error_reg, 0);
	// A failed copy keeps them.
	stp->recovered_reported = 2;
	EXPECT_EQ(st_ioctl(&filp, MTREQ_GET, 16), -EFAULT);
	EXPECT_EQ(stp->recovered_reported, 2);
}

TEST_F(Ops, a_filemark_met_by_read_ahead_is_counted_once)
{
	// Fixed blocks: read-ahead runs into the filemark ending file 0.
	ASSERT_EQ(op(MTOP_SETBLK, 512), 0);
	u8 b[1024];
	ASSERT_EQ(read_bytes(b, 1024), 1024);
	ASSERT_EQ(ps()->eof, EOF_FM_HIT);
	ASSERT_EQ(op(MTOP_FSF, 1), 0);
	expect_at(1, 0, EOF_FM);
	EXPECT_EQ(tape->parts[0].pos, 7u);
	ASSERT_EQ(read_bytes(b, 512), 512);
	u8 want[512];
	st_fill(want, 512, 16);
	EXPECT_EQ(memcmp(b, want, 512), 0);

	// And backwards: the filemark passed by read-ahead is one of those spaced.
	ASSERT_EQ(op(MTOP_BSF, 1), 0);
	expect_at(0, -1, EOF_NONE);
	EXPECT_EQ(tape->parts[0].pos, 6u);
}

TEST_F(Ops, filemarks_setmarks_and_write_protection)
{
	ASSERT_EQ(op(MTOP_EOM, 1), 0);
	unsigned before = count(OP_WRITE_FILEMARKS);
	ASSERT_EQ(op(MTOP_WEOF, 2), 0);
	EXPECT_EQ(count(OP_WRITE_FILEMARKS), before + 1);
	const u8 weof[6] = {OP_WRITE_FILEMARKS, 0, 0, 0, 2, 0};
	EXPECT_EQ(memcmp(last_cdb(), weof, 6), 0);
	expect_at(4, 0, EOF_NONE);
	ASSERT_EQ(op(MTOP_WSM, 1), 0);
	EXPECT_EQ(last_cdb()[1], 2);
	EXPECT_EQ(ps()->at_setmark, 1);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_TRUE(g.status & MTSTAT_SM);
	EXPECT_EQ(tape->parts[0].nobjs, 17u);
	// Spacing over the setmark backwards.
	ASSERT_EQ(op(MTOP_BSS, 1), 0);
	EXPECT_EQ(tape->parts[0].pos, 16u);
	EXPECT_EQ(ps()->file_number, -1);

	// Counts the fields cannot carry are refused before any command.
	unsigned cmds = lu->commands;
	EXPECT_EQ(op(MTOP_WEOF, -1), -EINVAL);
	EXPECT_EQ(op(MTOP_FSF, 0x800000), -EINVAL);
	EXPECT_EQ(op(MTOP_BSR, -0x800000), -EINVAL);
	EXPECT_EQ(op(99, 1), -ENOSYS);
	EXPECT_EQ(lu->commands, cmds);

	// A read-only file may not write filemarks: no command reaches the drive.
	ASSERT_EQ(close_node(), 0);
	ASSERT_EQ(open_node(ST_NONREWIND_BIT, O_RDONLY), 0);
	cmds = count(OP_WRITE_FILEMARKS);
	EXPECT_EQ(op(MTOP_WEOF, 1), -EACCES);
	EXPECT_EQ(op(MTOP_ERASE, 1), -EACCES);
	EXPECT_EQ(count(OP_WRITE_FILEMARKS), cmds);
}

TEST_F(Ops, block_size_density_and_their_limits)
{
	tape->min_block = tape->max_block = 512;
	ASSERT_EQ(close_node(), 0);
	ASSERT_EQ(open_node(), 0); // the new limits are read at open
	fake_printk_clear();
	EXPECT_EQ(op(MTOP_SETBLK, 1000), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "st0: Illegal block size."), nullptr);
	EXPECT_EQ(op(MTOP_SETBLK, 0), 0); // variable blocks pass the check
	ASSERT_EQ(op(MTOP_SETBLK, 512), 0);
	const u8 *c = last_cdb();
	EXPECT_EQ(c[0], OP_MODE_SELECT);
	EXPECT_EQ(c[1], 0x10);
	EXPECT_EQ(c[4], 12);
	EXPECT_EQ(tape->block_size, 512u);
	EXPECT_EQ(stp->block_size, 512);
	EXPECT_EQ(stp->block_size_changed, 1);
	EXPECT_EQ(stp->buffer->buffer_blocks, stp->buffer->buffer_size / 512);

	ASSERT_EQ(op(MTOP_SETDENSITY, 0x25), 0);
	EXPECT_EQ(tape->density, 0x25);
	EXPECT_EQ(tape->block_size, 512u);
	{
		TestCred root(0, 0, {CAP_SYS_ADMIN});
		ASSERT_EQ(op(MTSETDRVBUFFER, 0), 0);
	}
	EXPECT_EQ(tape->buffer_mode, 0);
	EXPECT_EQ(stp->drive_buffer, 0);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ((u32)g.dens_blk, 0x25u << 24 | 512);

	// A partial fixed-block read leaves data in the buffer: no MODE SELECT now.
	u8 b[512];
	ASSERT_EQ(read_bytes(b, 512), 512);
	ASSERT_GT(stp->buffer->buffer_bytes, 0);
	EXPECT_EQ(st_tape_op(stp, MTOP_SETBLK, 0), -EIO);
}

TEST_F(Ops, mode_select_refused_tries_the_other_page_format_once)
{
	scsi_sim_fault f;
	memset(&f, 0, sizeof(f));
	f.opcode = OP_MODE_SELECT;
	f.kind = SCSI_SIM_CHECK;
	f.key = 5;
	f.asc = 0x26;
	f.times = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	unsigned before = count(OP_MODE_SELECT);
	ASSERT_EQ(op(MTOP_SETBLK, 1024), 0);
	EXPECT_EQ(count(OP_MODE_SELECT), before + 2);
	EXPECT_EQ(last_cdb()[1], 0); // page format off the second time
	EXPECT_EQ(stp->page_format, 2);
	EXPECT_EQ(tape->block_size, 1024u);

	// Never again on this tape.
	f.times = 1;
	f.fired = 0;
	scsi_sim_clear_faults(lu);
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	before = count(OP_MODE_SELECT);
	EXPECT_EQ(op(MTOP_SETBLK, 512), -EIO);
	EXPECT_EQ(count(OP_MODE_SELECT), before + 1);
	EXPECT_EQ(tape->block_size, 1024u);
}

TEST_F(Ops, a_reset_allows_only_repositioning)
{
	ASSERT_EQ(op(MTOP_FSF, 1), 0);
	stp->position_unknown = 1; // as the error handler's reset leaves it
	unsigned cmds = lu->commands;
	EXPECT_EQ(op(MTOP_FSF, 1), -EIO);
	EXPECT_EQ(op(MTOP_WEOF, 1), -EIO);
	EXPECT_EQ(lu->commands, cmds);
	ASSERT_EQ(op(MTOP_REW, 1), 0);
	EXPECT_EQ(stp->position_unknown, 0);
	expect_at(0, 0, EOF_NONE);
	ASSERT_EQ(op(MTOP_FSF, 1), 0);
	expect_at(1, 0, EOF_FM);
}

TEST_F(Ops, requests_by_type_number_and_size)
{
	struct mtop m = {.op = MTOP_NOP, .pad = {0, 0}, .count = 1};
	EXPECT_EQ(ioctl((MTREQ_OP & ~0x1fff0000u) | (12u << 16), &m, sizeof(m)), -EINVAL);
	struct mtget g;
	EXPECT_EQ(ioctl((MTREQ_GET & ~0x1fff0000u) | (24u << 16), &g, sizeof(g)), -EINVAL);
	struct mtpos p;
	EXPECT_EQ(ioctl((MTREQ_POS & ~0x1fff0000u) | (8u << 16), &p, sizeof(p)), -EINVAL);
	// The rest goes to the mid-layer without the tape lock.
	u32 idlun[2] = {0xffffffff, 0};
	ASSERT_EQ(ioctl(SCSI_REQ_GET_IDLUN, idlun, sizeof(idlun)), 0);
	EXPECT_EQ(idlun[0] & 0xffffff, 0u);
	EXPECT_EQ(idlun[0] >> 24, shost->host_number);
	// Stopping the unit takes the tape away.
	ASSERT_EQ(ioctl(SCSI_REQ_STOP_UNIT, nullptr, 0), 0);
	EXPECT_EQ(stp->ready, ST_NO_TAPE);
	EXPECT_EQ(stp->rewind_on_close, 0);
	EXPECT_EQ(op(MTOP_FSF, 1), -ENOMEDIUM);
}

} // namespace

namespace {

TEST_F(Ops, status_counts_blocks_still_in_the_buffer)
{
	ASSERT_EQ(op(MTOP_EOM, 1), 0);
	ASSERT_EQ(op(MTOP_SETBLK, 512), 0);
	ASSERT_EQ(op(MTOP_BSF, 1), 0); // before the second mark: file 2 known again after it
	ASSERT_EQ(op(MTOP_FSF, 1), 0);
	expect_at(2, 0, EOF_FM);
	ASSERT_EQ(op(MTOP_FSR, 2), 0);
	u8 b[1024];
	st_fill(b, sizeof(b), 40);
	ASSERT_EQ(write_bytes(b, sizeof(b)), 1024);
	// Buffered: nothing on the tape yet, but the status counts both blocks.
	EXPECT_EQ(tape->parts[0].nobjs, 14u);
	EXPECT_EQ(ps()->block_number, 2);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_EQ(g.block_number, 4);
	EXPECT_EQ(tape->parts[0].nobjs, 16u); // the status request flushed them
	ASSERT_EQ(op(MTOP_WEOF, 1), 0);
	EXPECT_EQ(tape->parts[0].nobjs, 17u);
	expect_at(3, 0, EOF_NONE);
}

} // namespace

TEST_F(StCtlTest, filemarks_at_early_warning_and_spacing_into_end_of_data)
{
	ASSERT_EQ(scsi_sim_tape_format(lu, 64 << 10, 8 << 10), 0);
	u8 b[512];
	st_fill(b, sizeof(b), 3);
	for (int i = 0; i < 120; i++) // 60 KB: inside the last 8 KB
		ASSERT_EQ(scsi_sim_tape_append(lu, 0, SCSI_SIM_TAPE_DATA, b, sizeof(b)), 0);
	attach();
	scsi_sim_tape_insert(lu);
	ASSERT_EQ(open_node(), 0);
	ASSERT_EQ(op(MTOP_EOM, 1), 0);
	EXPECT_EQ(ps()->file_number, 0);
	EXPECT_EQ(ps()->eof, EOF_EOD);
	// The drive warns of the end, but the filemark is on the tape.
	ASSERT_EQ(op(MTOP_WEOF, 1), 0);
	EXPECT_EQ(tape->parts[0].nobjs, 121u);
	EXPECT_EQ(ps()->file_number, 1);
	EXPECT_EQ(ps()->block_number, 0);
	EXPECT_EQ(ps()->eof, EOF_NONE);
	// Spacing into the end of data leaves the end-of-data state.
	EXPECT_EQ(op(MTOP_FSR, 1), -EIO);
	EXPECT_EQ(ps()->eof, EOF_EOD);
	EXPECT_EQ(ps()->block_number, 0);
	struct mtget g;
	ASSERT_EQ(get(&g), 0);
	EXPECT_TRUE(g.status & MTSTAT_EOD);
	EXPECT_FALSE(g.status & MTSTAT_EOT);
}
