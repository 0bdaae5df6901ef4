// Commands translated into ATA commands: what is queued, how completions
// and failures come back, the commands that take several ATA commands, and
// the vendor pass-through.
#include "fixture.h"

namespace {

using sal = sal_fixture;

// Each row is a CDB with its buffer length and either a completion code, for requests answered at
// once without sense, or the EDMA fields expected in the queue. In a 6-byte CDB a count of 0 means
// 256 sectors, so WRITE(6) needs 256 * 512 = 131072 bytes, while the count register itself stays
// 0. READ(6) keeps 21 address bits: 0xE1 & 0x1F is 0x01, which gives LBA 0x010203.
TEST_F(sal, ReadsAndWritesBecomeEdmaCommands)
{
	struct rw_case {
		const char *what;
		bool lba48;
		std::vector<u8> cdb;
		u32 len;
		u32 code;		// 0: queued
		u32 write, fua, lba;
		u16 count_reg;
	} cases[] = {
		{"READ(10)", true, {0x28, 0, 0x01, 0x23, 0x45, 0x67, 0, 0x01, 0x00, 0}, 256 * 512, 0, 0, 0, 0x01234567, 256},
		{"WRITE(10) FUA", true, {0x2A, 0x08, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8 * 512, 0, 1, 1, 0x1000, 8},
		{"READ(10) 300 sectors, 48-bit", true, {0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0}, 300 * 512, 0, 0, 0, 0, 300},
		{"READ(10) 300 sectors, 28-bit", false, {0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0}, 300 * 512, 2},
		{"WRITE(6) count 0, 28-bit", false, {0x0A, 0x1F, 0xFF, 0x00, 0, 0}, 131072, 0, 1, 0, 0x1FFF00, 0},
		{"WRITE(6) count 0, short buffer", false, {0x0A, 0, 0, 0, 0, 0}, 512, 2},
		{"READ(6) length mismatch", true, {0x08, 0, 0, 1, 2, 0}, 2 * 512 + 2, 2},
		{"READ(6) 21-bit LBA", true, {0x08, 0xE1, 0x02, 0x03, 1, 0}, 512, 0, 0, 0, 0x010203, 1},
		{"READ(10) count 0", true, {0x28, 0, 0, 0, 0, 5, 0, 0, 0, 0}, 0, 1},
	};
	for (auto &c : cases) {
		sal_queued.clear();
		target().identify.flags = c.lba48 ? MV_ID_LBA48 : 0;
		// The counters live in the target and would add up over the rows, so they are cleared to
		// let each row check its own command.
		target().command_count = target().sector_count = 0;
		prepare({}, c.len);
		// prepare has zeroed all 16 bytes of cdb, so a row shorter than that leaves zeros behind
		// it. The length has to be set by hand because prepare was given an empty list.
		memcpy(cdb, c.cdb.data(), c.cdb.size());
		req.cdb_length = c.cdb.size();
		req.prd_low = 0x8000;
		req.single_segment = 1;
		req.single_byte_count = 0x200;
		int r = mv_sata_execute_scsi_command(&req, 1);
		if (c.code) {
			EXPECT_EQ(r, 0) << c.what;
			EXPECT_EQ(req.completion_status, c.code) << c.what;
			EXPECT_EQ(req.sense_length, 0u) << c.what;
			EXPECT_TRUE(sal_queued.empty()) << c.what;
			continue;
		}
		ASSERT_EQ(r, 1) << c.what;
		ASSERT_EQ(sal_queued.size(), 1u) << c.what;
		EXPECT_EQ(done_calls, 0u) << c.what;
		const mv_ata_command &q = sal_queued[0].cmd;
		EXPECT_EQ(q.taskfile, 0u) << c.what;
		EXPECT_EQ(q.edma.write, c.write) << c.what;
		EXPECT_EQ(q.edma.fua, c.fua) << c.what;
		EXPECT_EQ(q.edma.lba48, (u32)c.lba48) << c.what;
		EXPECT_EQ(q.edma.lba_low32, c.lba) << c.what;
		EXPECT_EQ(q.edma.sector_count, c.count_reg) << c.what;
		EXPECT_EQ(q.edma.prd_low, 0x8000u) << c.what;
		EXPECT_EQ(q.edma.single_segment, 1u) << c.what;
		EXPECT_EQ(q.edma.single_byte_count, 0x200) << c.what;
		// The full length is already entered when the command is queued, before it has completed.
		// A failure or a refusal has to set it back to 0, which the next two tests check.
		EXPECT_EQ(req.data_transferred, c.len) << c.what;
		EXPECT_EQ(target().command_count, 1u) << c.what;
		EXPECT_EQ(target().sector_count, c.count_reg) << c.what;
		complete_last(MV_CMD_COMPLETED);
		EXPECT_EQ(done_calls, 1u) << c.what;
		EXPECT_EQ(req.completion_status, 1u) << c.what;
		EXPECT_EQ(req.scsi_status, MV_SCSI_GOOD) << c.what;
	}
	// This total is not cleared between rows. Five of the nine rows reach the queue, and each adds
	// the channel's outstanding value of 1 set in SetUp.
	EXPECT_EQ(table->outstanding_total[0], 5u);	// one outstanding at each issue
}

// Any nonzero answer from the queue completes the request before the execute call returns, so the
// result is 0 and the callback has already run once. Only answer 2 turns into a SCSI status the
// initiator can retry on, TASK SET FULL.
TEST_F(sal, RefusedCommandsCompleteAtOnce)
{
	struct { int answer; u32 code; u8 status; } cases[] = {
		{1, MV_REQ_NOT_ENABLED, MV_SCSI_GOOD},
		{2, MV_REQ_BUSY, MV_SCSI_TASK_SET_FULL},
		{3, MV_REQ_REFUSED, MV_SCSI_GOOD},
		{4, MV_REQ_REFUSED, MV_SCSI_GOOD},
	};
	for (auto &c : cases) {
		sal_queue_answer = c.answer;
		EXPECT_EQ(run({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512), 0);
		EXPECT_EQ(done_calls, 1u) << c.answer;
		EXPECT_EQ(req.completion_status, c.code) << c.answer;
		EXPECT_EQ(req.scsi_status, c.status) << c.answer;
		EXPECT_EQ(req.data_transferred, 0u) << c.answer;
	}
	// Refused commands are left out of the target's statistics.
	EXPECT_EQ(target().command_count, 0u);
}

// The response flags choose the completion code, and the error register is looked at only for flag
// value 4. Bit 3 wins over bit 2: flags 0x0C with error 0x40 give code 11 and no sense, where
// flags 4 with the same error give a medium error. Within the error register the abort bit 0x04
// outranks ID not found, so 0x10 alone gives key 5 but 0x14 gives key 0x0B.
TEST_F(sal, FailedEdmaCommandsByResponseFlags)
{
	struct fail_case {
		const char *what;
		bool write;
		u16 flags;
		u8 error;
		u32 code;
		u8 key, asc;		// key 0xFF: no sense
		bool info;
	} cases[] = {
		{"uncorrectable read", false, 4, 0x40, 4, 3, 0, true},
		{"uncorrectable write", true, 4, 0x40, 4, 7, 0, true},
		{"interface CRC", false, 4, 0x84, 4, 0x0B, 0, false},
		{"value 0x0C", false, 4, 0x0C, 4, 0x0B, 0, false},
		{"no medium", false, 4, 0x02, 4, 6, 0x3A, false},
		{"ID not found", false, 4, 0x10, 4, 5, 0x21, false},
		{"ID not found, aborted", false, 4, 0x14, 4, 0x0B, 0, false},
		{"aborted", false, 4, 0x04, 4, 0x0B, 0, false},
		{"flag bit 3 first", false, 0x0C, 0x40, 11, 0xFF},
		{"parity", false, 0x01, 0, 10, 0xFF},
		{"flag bit 6", false, 0x40, 0, 9, 0xFF},
		{"flag bit 5", false, 0x20, 0, 8, 0xFF},
	};
	for (auto &c : cases) {
		sal_queued.clear();
		u8 op = c.write ? 0x2A : 0x28;
		run({op, 0, 0x0A, 0xBC, 0xDE, 0xF0, 0, 0, 1, 0}, 512);
		// The registers carry only the low 24 bits, 0xBCDEF0. The leading 0x0A expected in the
		// information bytes therefore has to come from the command's own address.
		mv_ata_regs regs = {};
		regs.error = c.error;
		regs.lba_low = 0xF0;
		regs.lba_mid = 0xDE;
		regs.lba_high = 0xBC;
		// Each failed command must be noted exactly once, including those that return no sense.
		sal_noted_errors = 0;
		complete_last(MV_CMD_FAILED, c.flags, regs);
		EXPECT_EQ(done_calls, 1u) << c.what;
		EXPECT_EQ(req.completion_status, c.code) << c.what;
		EXPECT_EQ(req.data_transferred, 0u) << c.what;
		EXPECT_EQ(sal_noted_errors, 1u) << c.what;
		if (c.key == 0xFF) {
			EXPECT_EQ(req.sense_length, 0u) << c.what;
			continue;
		}
		EXPECT_EQ(req.scsi_status, MV_SCSI_CHECK_CONDITION) << c.what;
		EXPECT_EQ(req.sense_length, 13u) << c.what;
		EXPECT_EQ(sense[0], 0xF0) << c.what;
		EXPECT_EQ(sense[2], c.key) << c.what;
		EXPECT_EQ(sense[7], 5) << c.what;
		EXPECT_EQ(sense[12], c.asc) << c.what;
		const u8 info[4] = {0x0A, 0xBC, 0xDE, 0xF0};
		if (c.info) {
			EXPECT_EQ(memcmp(sense + 3, info, 4), 0) << c.what;
		}
	}
	// A flushed command comes back aborted.
	sal_queued.clear();
	run({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	complete_last(MV_CMD_ABORTED);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_ABORTED);
	EXPECT_EQ(req.data_transferred, 0u);
}

// Without 48-bit addressing one command covers at most 256 sectors, so the remainder goes first:
// 600 - 2 * 256 = 88. The commands after it then all use count register 0, which means 256. They
// start at 0xABCDE0, 0xABCE38 and 0xABCF38.
TEST_F(sal, VerifyWithout48BitIsSplitIn256SectorCommands)
{
	target().identify.flags = 0;
	// 600 sectors from LBA 0x0ABCDE0: 88, then 256 and 256.
	ASSERT_EQ(run({0x2F, 0, 0x00, 0xAB, 0xCD, 0xE0, 0, 0x02, 0x58, 0}), 1);
	const u32 lbas[3] = {0xABCDE0, 0xABCDE0 + 88, 0xABCDE0 + 88 + 256};
	for (u32 i = 0; i < 3; i++) {
		ASSERT_EQ(sal_queued.size(), i + 1);
		// This refers into sal_queued, and issuing the next command may move the vector's storage.
		// Its last use has to come before mv_target_table_run_deferred.
		const mv_taskfile_command &tf = sal_queued[i].cmd.tf;
		EXPECT_EQ(sal_queued[i].cmd.taskfile, 1u);
		EXPECT_EQ(tf.command, 0x40) << i;
		EXPECT_EQ(tf.sector_count, i ? 0 : 88) << i;
		EXPECT_EQ(tf.lba_low, lbas[i] & 0xFF) << i;
		EXPECT_EQ(tf.lba_mid, (lbas[i] >> 8) & 0xFF) << i;
		EXPECT_EQ(tf.lba_high, (lbas[i] >> 16) & 0xFF) << i;
		EXPECT_EQ(tf.device, 0x40 | (lbas[i] >> 24)) << i;
		// The completion callback does not queue the next command itself. It puts the request on
		// table->deferred, and the next command goes out when the deferred list is run. After the
		// third command nothing is left, so the callback completes the request directly.
		complete_last(MV_CMD_COMPLETED);
		if (i < 2) {
			EXPECT_EQ(done_calls, 0u) << i;
			EXPECT_EQ(table->deferred, &req) << i;
			mv_target_table_run_deferred(table);
			EXPECT_EQ(table->deferred, nullptr);
		}
	}
	EXPECT_EQ(done_calls, 1u);
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(target().command_count, 3u);
	// The statistics add up the count register and not the sectors covered: 88 + 0 + 0.
	EXPECT_EQ(target().sector_count, 88u);

	// A later command that fails ends the verify with sense from the
	// registers: medium error with the LBA.
	sal_queued.clear();
	run({0x13, 0, 0x00, 0x10, 0x00, 0}, 0);		// VERIFY(6), 256 sectors: one command
	ASSERT_EQ(sal_queued.size(), 1u);
	EXPECT_EQ(sal_queued[0].cmd.tf.sector_count, 0);
	// The failing address 0x1055 differs on purpose from the command's LBA 0x10, so the
	// information bytes can only match if they were taken from the registers.
	mv_ata_regs regs = {};
	regs.error = 0x40;
	regs.lba_low = 0x55;
	regs.lba_mid = 0x10;
	complete_last(MV_CMD_FAILED, 0, regs);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_ATA_FAILED);
	EXPECT_EQ(req.sense_length, 13u);
	const u8 want[8] = {0xF0, 0, 3, 0, 0, 0x10, 0x55, 5};
	EXPECT_EQ(memcmp(sense, want, 8), 0);
}

// A 48-bit device takes all 600 sectors in one command, since the 16-bit count holds 0x0258, and
// nothing is deferred. The LBA registers hold two bytes each, the previous one in the upper half.
TEST_F(sal, VerifyAndFlushOn48BitDevices)
{
	ASSERT_EQ(run({0x2F, 0, 0x0A, 0x00, 0x00, 0x01, 0, 0x02, 0x58, 0}), 1);
	const mv_taskfile_command &tf = sal_queued[0].cmd.tf;
	EXPECT_EQ(tf.command, 0x42);
	EXPECT_EQ(tf.lba48, 1u);
	EXPECT_EQ(tf.sector_count, 600);
	EXPECT_EQ(tf.lba_low, 0x0A01);		// bits 31:24 as the previous byte
	EXPECT_EQ(tf.device, 0x40);
	complete_last(MV_CMD_COMPLETED);
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(table->deferred, nullptr);

	sal_queued.clear();
	ASSERT_EQ(run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1);
	EXPECT_EQ(sal_queued[0].cmd.tf.command, 0xEA);
	EXPECT_EQ(sal_queued[0].cmd.tf.protocol, (u32)MV_PROTO_NON_DATA);
	// lba_low 0x0744 carries bits 31:24 in its upper byte, so the information bytes read 07 22 33
	// 44. The sense key is 3 although the error register has only the abort bit, which gives key
	// 0x0B for a read.
	mv_ata_regs regs = {};
	regs.error = 0x04;
	regs.lba_low = 0x0744;
	regs.lba_mid = 0x33;
	regs.lba_high = 0x22;
	complete_last(MV_CMD_FAILED, 0, regs);
	const u8 want[8] = {0xF0, 0, 3, 0x07, 0x22, 0x33, 0x44, 5};
	EXPECT_EQ(memcmp(sense, want, 8), 0);

	// The same register values are used again for a 28-bit device. The upper byte 0x07 of lba_low
	// must now be ignored, and the low nibble of device 0xE5 supplies the 5.
	target().identify.flags = 0;
	sal_queued.clear();
	ASSERT_EQ(run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1);
	EXPECT_EQ(sal_queued[0].cmd.tf.command, 0xE7);
	regs.device = 0xE5;
	complete_last(MV_CMD_FAILED, 0, regs);
	EXPECT_EQ(sense[3], 0x05);		// 28-bit: bits 27:24 from the device register
}

// A caching page that passes every check, for WCE and DRA as given.
std::vector<u8> mode_select_list(bool wce, bool dra)
{
	std::vector<u8> d = {0, 0, 0, 0};
	// The page follows the 4-byte header, so page byte n is list byte n + 4: WCE is bit 2 of list
	// byte 6 and DRA is bit 5 of list byte 16. The length 0x12 counts the 18 bytes after itself,
	// which makes a page of 20 and a list of 24 bytes. The tests below change single bytes by
	// these indexes.
	std::vector<u8> page = {0x08, 0x12, (u8)(wce ? 4 : 0), 0, 0xFF, 0xFF, 0, 0, 0, 0x10, 0, 0x10,
		(u8)(dra ? 0x20 : 0), 1, 0xFF, 0xFF, 0, 0, 0, 0};
	d.insert(d.end(), page.begin(), page.end());
	return d;
}

// Every row must be settled without an ATA command, whether the list is refused or simply asks for
// nothing. The additional sense code tells where the fault lies: 0x24 for the CDB, 0x1A for a list
// whose length does not work out, and 0x26 for a bad value inside the list.
TEST_F(sal, ModeSelectChecksItsParameterList)
{
	// Changes one byte in a copy of a valid list, so a refusal can only be due to that byte.
	auto with = [](std::vector<u8> d, u32 at, u8 v) { d[at] = v; return d; };
	std::vector<u8> good = mode_select_list(true, false);
	// A header announcing 8 descriptor bytes, then the descriptor. Its last three bytes are the
	// block length, 0x000200 = 512, so putting 0x04 at index 10 makes it 1024.
	std::vector<u8> desc = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00};
	std::vector<u8> ctl = {0, 0, 0, 0, 0x0A, 0x0A, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
	struct ms_case {
		const char *what;
		u8 byte1;
		std::vector<u8> list;
		u32 code;
		u8 asc;
	} cases[] = {
		{"PF clear", 0x00, good, 3, 0x24},
		{"SP set", 0x11, good, 3, 0x24},
		{"empty list", 0x10, {}, 1, 0},
		{"3 bytes", 0x10, {0, 0, 0}, 3, 0x1A},
		{"header byte 1", 0x10, with(good, 1, 1), 3, 0x26},
		{"descriptor length 4", 0x10, {0, 0, 0, 4, 0, 0, 0, 0}, 3, 0x26},
		{"descriptor cut short", 0x10, {0, 0, 0, 8, 0, 0, 0, 0}, 3, 0x1A},
		{"descriptor, 512-byte blocks", 0x10, desc, 1, 0},
		{"descriptor, 1024-byte blocks", 0x10, with(desc, 10, 0x04), 3, 0x26},
		{"descriptor with a block count", 0x10, with(desc, 6, 1), 3, 0x26},
		{"control page", 0x10, ctl, 1, 0},
		{"control page changed", 0x10, with(ctl, 6, 0x04), 3, 0x26},
		{"control page cut", 0x10, std::vector<u8>(ctl.begin(), ctl.end() - 1), 3, 0x1A},
		{"other page", 0x10, {0, 0, 0, 0, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0x26},
		{"caching length", 0x10, with(good, 5, 0x0A), 3, 0x26},
		{"bytes after the pages", 0x10, [&] { auto d = good; d.push_back(0); return d; }(), 3, 0x1A},
		{"caching IC bit", 0x10, with(good, 6, 0x84), 3, 0x26},
		{"caching PS bit", 0x10, with(good, 4, 0x88), 3, 0x26},
		{"caching byte 13", 0x10, with(good, 17, 2), 3, 0x26},
	};
	// Both features must be present here. The good list asks for write cache and look-ahead, and
	// on a device lacking either it would be refused with 0x26 whatever the changed byte.
	target().identify.flags = MV_ID_LBA48 | MV_ID_WCACHE | MV_ID_RLA;
	for (auto &c : cases) {
		sal_queued.clear();
		u32 len = c.list.size();
		prepare({0x15, c.byte1, 0, 0, (u8)len, 0}, len);
		if (len)
			memcpy(data, c.list.data(), len);
		// prepare leaves the data pointer null for a length of 0; the empty list is tested with a
		// valid pointer.
		req.data = data;
		EXPECT_EQ(mv_sata_execute_scsi_command(&req, 1), 0) << c.what;
		EXPECT_EQ(req.completion_status, c.code) << c.what;
		EXPECT_TRUE(sal_queued.empty()) << c.what;
		if (c.code == 3)
			expect_sense(5, c.asc, 0, c.what);
	}
	// The good list itself issues its commands.
	prepare({0x15, 0x10, 0, 0, (u8)good.size(), 0}, good.size());
	memcpy(data, good.data(), good.size());
	EXPECT_EQ(mv_sata_execute_scsi_command(&req, 1), 1);
}

// The write cache command goes first, then the look-ahead command, each as SET FEATURES with its
// subcommand: 0x02 or 0x82 for the write cache, 0xAA or 0x55 for look-ahead. Turning off a feature
// the device lacks is skipped, while turning one on refuses the request. That is checked before
// anything is issued: the last row has a write cache to enable, yet queues nothing.
TEST_F(sal, ModeSelectSetsCacheAndLookAhead)
{
	struct seq_case {
		const char *what;
		u8 flags;
		bool wce, dra;
		std::vector<u8> subcommands;
		u32 code;
		u8 asc;
	} cases[] = {
		{"write cache on, look-ahead on", MV_ID_WCACHE | MV_ID_RLA, true, false, {0x02, 0xAA}, 1, 0},
		{"write cache off, look-ahead off", MV_ID_WCACHE | MV_ID_RLA, false, true, {0x82, 0x55}, 1, 0},
		{"no look-ahead to disable", MV_ID_WCACHE, true, true, {0x02}, 1, 0},
		{"no write cache to disable", MV_ID_RLA, false, false, {0xAA}, 1, 0},
		{"neither, nothing to do", 0, false, true, {}, 1, 0},
		{"write cache asked, none there", MV_ID_RLA, true, false, {}, 3, 0x26},
		{"look-ahead asked, none there", MV_ID_WCACHE, true, false, {}, 3, 0x26},
	};
	for (auto &c : cases) {
		sal_queued.clear();
		target().identify.flags = c.flags;
		std::vector<u8> list = mode_select_list(c.wce, c.dra);
		prepare({0x15, 0x10, 0, 0, (u8)list.size(), 0}, list.size());
		memcpy(data, list.data(), list.size());
		mv_sata_execute_scsi_command(&req, 1);
		for (size_t i = 0; i < c.subcommands.size(); i++) {
			ASSERT_EQ(sal_queued.size(), i + 1) << c.what;
			EXPECT_EQ(sal_queued[i].cmd.tf.command, 0xEF) << c.what;
			EXPECT_EQ(sal_queued[i].cmd.tf.features, c.subcommands[i]) << c.what;
			EXPECT_EQ(sal_queued[i].cmd.tf.device, 0x40) << c.what;
			EXPECT_EQ(done_calls, 0u) << c.what;
			complete_last(MV_CMD_COMPLETED);
			// Also called after the last command, where it must not issue anything more; the size
			// check after the loop covers that.
			mv_target_table_run_deferred(table);
		}
		EXPECT_EQ(sal_queued.size(), c.subcommands.size()) << c.what;
		EXPECT_EQ(done_calls, 1u) << c.what;
		EXPECT_EQ(req.completion_status, c.code) << c.what;
		if (c.code == 3)
			expect_sense(5, c.asc, 0, c.what);
	}
	// A refused second command completes the request as refused.
	sal_queued.clear();
	target().identify.flags = MV_ID_WCACHE | MV_ID_RLA;
	std::vector<u8> list = mode_select_list(true, false);
	prepare({0x15, 0x10, 0, 0, (u8)list.size(), 0}, list.size());
	memcpy(data, list.data(), list.size());
	mv_sata_execute_scsi_command(&req, 1);
	complete_last(MV_CMD_COMPLETED);
	// Set only after the first command was accepted, so the refusal meets the second one, issued
	// from the deferred list. The request is then completed inside mv_target_table_run_deferred.
	sal_queue_answer = 1;
	mv_target_table_run_deferred(table);
	EXPECT_EQ(done_calls, 1u);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NOT_ENABLED);
	// A failed SET FEATURES: aborted command sense from the registers.
	sal_queue_answer = 0;
	sal_queued.clear();
	prepare({0x15, 0x10, 0, 0, (u8)list.size(), 0}, list.size());
	memcpy(data, list.data(), list.size());
	mv_sata_execute_scsi_command(&req, 1);
	mv_ata_regs regs = {};
	regs.error = 0x04;
	complete_last(MV_CMD_FAILED, 0, regs);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_ATA_FAILED);
	// 0x70 and not 0xF0: the valid bit is clear because an aborted SET FEATURES has no failing
	// address to give.
	EXPECT_EQ(sense[0], 0x70);
	EXPECT_EQ(sense[2], 0x0B);
	EXPECT_EQ(req.sense_length, 13u);
}

// MODE SENSE always sends IDENTIFY DEVICE first and builds its pages from the answer when that
// completes, so even a page that will be refused queues one command. The lambda plays the device:
// it fills the target's identify buffer, then completes the command.
TEST_F(sal, ModeSenseAnswersFromAFreshIdentify)
{
	auto sense_page = [&](u8 pc_page, u32 len) {
		sal_queued.clear();
		run({0x1A, 0, pc_page, 0, (u8)len, 0}, len);
		EXPECT_EQ(sal_queued.size(), 1u);
		if (sal_queued.empty())
			return;
		const mv_taskfile_command &tf = sal_queued[0].cmd.tf;
		EXPECT_EQ(tf.command, 0xEC);
		EXPECT_EQ(tf.protocol, (u32)MV_PROTO_PIO_IN);
		EXPECT_EQ(tf.word_count, 256u);
		EXPECT_EQ((u8 *)tf.buffer, target().identify_buffer);
		// The device's answer: write cache supported and on, look-ahead
		// supported and off.
		memset(tf.buffer, 0, 512);
		// Word 82 tells which features are supported and word 85 which are enabled, with bit 5 for
		// the write cache and bit 6 for look-ahead. Look-ahead being off shows up as DRA set,
		// 0x20, in the caching page.
		tf.buffer[82] = 1u << 5 | 1u << 6;
		tf.buffer[85] = 1u << 5;
		complete_last(MV_CMD_COMPLETED);
	};
	// Header byte 2 is expected as 0x10 in this mode and as 0 in the non-queued mode used further
	// down. Byte 0 is the length without itself, 23 for 24 bytes.
	channel.edma_mode = MV_EDMA_MODE_NCQ;
	sense_page(0x08, 255);
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(req.data_transferred, 24u);
	const u8 caching[24] = {23, 0, 0x10, 0, 0x08, 0x12, 0x04, 0, 0xFF, 0xFF, 0, 0, 0, 0x10, 0, 0x10,
		0x20, 0x01, 0xFF, 0xFF, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(data, caching, 24), 0);

	channel.edma_mode = MV_EDMA_MODE_NON_QUEUED;
	// The top two bits of the page byte choose the kind of values: 0x40 changeable, 0x80 default,
	// 0xC0 saved. Page 0x3F returns everything, 4 + 20 + 12 = 36 bytes. Only the WCE and DRA bits
	// are marked changeable, in line with what MODE SELECT accepts.
	sense_page(0x3F | 0x40, 255);		// changeable values
	EXPECT_EQ(req.data_transferred, 36u);
	const u8 changeable[36] = {35, 0, 0, 0, 0x08, 0x12, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0,
		0, 0x0A, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(data, changeable, 36), 0);

	sense_page(0x0A | 0x80, 8);		// default values, cut to 8 bytes
	// The cut shortens the transfer but not the announced length: byte 0 stays 15, for the full 16
	// bytes of header and control page.
	EXPECT_EQ(req.data_transferred, 8u);
	const u8 control[8] = {15, 0, 0, 0, 0x0A, 0x0A, 0, 0x10};
	EXPECT_EQ(memcmp(data, control, 8), 0);

	sense_page(0x1C, 255);
	EXPECT_EQ(req.completion_status, 3u);
	// The header has already been written when the unknown page is refused, so 4 bytes count as
	// transferred along with the sense.
	EXPECT_EQ(req.data_transferred, 4u);
	EXPECT_EQ(data[0], 3);
	expect_sense(5, 0x24, 0, "page 0x1C");

	sense_page(0xC8, 255);
	EXPECT_EQ(req.completion_status, 3u);
	expect_sense(5, 0x39, 0, "saved values");

	// IDENTIFY failing: CHECK CONDITION with no sense key.
	sal_queued.clear();
	run({0x1A, 0, 0x08, 0, 255, 0}, 255);
	mv_ata_regs regs = {};
	regs.error = 0x04;
	complete_last(MV_CMD_FAILED, 0, regs);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_ATA_FAILED);
	EXPECT_EQ(req.scsi_status, MV_SCSI_CHECK_CONDITION);
	EXPECT_EQ(req.data_length, 0u);
	EXPECT_EQ(sense[2], 0);
}

// The data buffer begins with six taskfile bytes, among them the command at 0, the feature at 2
// and the sector count at 3. Anything returned is placed from offset 6, so IDENTIFY needs 6 + 512
// = 518 bytes.
TEST_F(sal, VendorPassThrough)
{
	auto pass = [&](std::vector<u8> head, u32 len) {
		sal_queued.clear();
		prepare({0x0C, 0, 0, 0, 0, 0}, len);
		memset(data, 0, 600);
		memcpy(data, head.data(), head.size());
		return mv_sata_passthrough_command(&adapter, &req, nullptr, nullptr);
	};
	// IDENTIFY: the taskfile is cleared and the words land after the header.
	ASSERT_EQ(pass({0xEC, 1, 2, 3, 4, 5}, 518), 1);
	const mv_ata_command &c = sal_queued[0].cmd;
	EXPECT_EQ(c.tf.command, 0xEC);
	EXPECT_EQ(c.tf.protocol, (u32)MV_PROTO_PIO_IN);
	EXPECT_EQ((u8 *)c.tf.buffer, data + 6);
	EXPECT_EQ(c.tf.word_count, 256u);
	// The caller's bytes 1 to 5 were nonzero, so this shows that they were not passed on.
	EXPECT_EQ(c.tf.lba_low | c.tf.features | c.tf.sector_count | c.tf.lba_mid | c.tf.lba_high, 0);
	complete_last(MV_CMD_COMPLETED);
	EXPECT_EQ(req.completion_status, 1u);
	EXPECT_EQ(req.data_transferred, 512u);
	EXPECT_EQ(target().command_count, 1u);

	// SMART RETURN STATUS: the signature bytes go in, the result
	// registers come back in the buffer.
	ASSERT_EQ(pass({0xB0, 0, 0xDA, 0, 0, 0}, 14), 1);
	const mv_taskfile_command &tf = sal_queued[0].cmd.tf;
	EXPECT_EQ(tf.features, 0xDA);
	// The caller left these bytes 0; SMART commands require 0x4F and 0xC2 here, and the layer
	// fills them in.
	EXPECT_EQ(tf.lba_mid, 0x4F);
	EXPECT_EQ(tf.lba_high, 0xC2);
	EXPECT_EQ(tf.protocol, (u32)MV_PROTO_NON_DATA);
	mv_ata_regs regs = {};
	regs.lba_low = 0x11;
	regs.sector_count = 0x22;
	regs.lba_mid = 0xF4;
	regs.lba_high = 0x2C;
	regs.device = 0xA0;
	regs.error = 0;
	complete_last(MV_CMD_COMPLETED, 0, regs);
	const u8 result[8] = {0xB0, 0x11, 0xDA, 0x22, 0xF4, 0x2C, 0xA0, 0};
	EXPECT_EQ(memcmp(data + 6, result, 8), 0);

	// The same with a 9-byte buffer: only what fits is written back.
	ASSERT_EQ(pass({0xB0, 0, 0xDA, 0, 0, 0}, 9), 1);
	// Written after the call, because pass clears the buffer, and before the completion that
	// writes the registers back. Of the eight result bytes 9 - 6 = 3 fit, so data[8] is the last
	// one changed.
	memset(data + 9, 0x77, 8);
	complete_last(MV_CMD_COMPLETED, 0, regs);
	EXPECT_EQ(data[8], 0xDA);
	EXPECT_EQ(data[9], 0x77);

	// IDLE keeps its timer in the sector count.
	ASSERT_EQ(pass({0xE3, 9, 9, 0x30, 9, 9}, 7), 1);
	EXPECT_EQ(sal_queued[0].cmd.tf.sector_count, 0x30);
	EXPECT_EQ(sal_queued[0].cmd.tf.lba_low | sal_queued[0].cmd.tf.lba_mid, 0);
	complete_last(MV_CMD_FAILED, 0, regs);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_ATA_FAILED);
	EXPECT_EQ(req.scsi_status, MV_SCSI_CHECK_CONDITION);

	// These are refused before anything is queued, with key 5 and no additional code. The first
	// has only the six header bytes, while IDLE above was accepted with 7. IDENTIFY with 517 is
	// one byte short, and WRITE DMA is turned down although its buffer is large enough.
	struct { const char *what; std::vector<u8> head; u32 len; } refused[] = {
		{"too short", {0xE1, 0, 0, 0, 0, 0}, 6},
		{"IDENTIFY without room", {0xEC, 0, 0, 0, 0, 0}, 517},
		{"SMART READ DATA without room", {0xB0, 0, 0xD0, 1, 0, 0}, 100},
		{"SMART unknown feature", {0xB0, 0, 0xD6, 0, 0, 0}, 518},
		{"WRITE DMA", {0xCA, 0, 0, 1, 0, 0}, 518},
	};
	for (auto &r : refused) {
		EXPECT_EQ(pass(r.head, r.len), 0) << r.what;
		EXPECT_TRUE(sal_queued.empty()) << r.what;
		EXPECT_EQ(req.completion_status, 3u) << r.what;
		expect_sense(5, 0, 0, r.what);
	}
	prepare({0x0C, 0, 0, 0, 0, 0}, 518);
	// Only target 0 was set up as present. The request is built by hand because pass would issue
	// it to target 0 at once.
	req.target = 4;
	EXPECT_EQ(mv_sata_passthrough_command(&adapter, &req, nullptr, nullptr), 0);
	EXPECT_EQ(req.completion_status, (u32)MV_REQ_NO_DEVICE);
}

} // namespace
