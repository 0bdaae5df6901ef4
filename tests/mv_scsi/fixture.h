// The SCSI-ATA layer over a target table filled by hand: the channel's
// queue is recorded (the program wraps mv_channel_queue_command), and a
// test completes a recorded ATA command by calling its callback as the
// interrupt service would.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "kheaders_prep.h"
#include "../../drivers/sata/mv_core.h"

struct sal_queue_record {
	u32 channel;
	mv_ata_command cmd;
};

extern std::vector<sal_queue_record> sal_queued;
extern int sal_queue_answer;		// what the queue answers (0 accepted)
extern u32 sal_noted_errors;		// mv_channel_note_error calls

struct sal_fixture : ::testing::Test {
	mv_sata_adapter adapter = {};
	mv_sata_channel channel = {};
	mv_adapter_ext ext = {};
	mv_target_table *table = nullptr;
	mv_scsi_request req = {};
	u8 cdb[16] = {};
	u8 data[140000] = {};
	u8 sense[96] = {};
	u32 done_calls = 0;

	void SetUp() override;
	void TearDown() override;

	mv_target_info &target(u32 t = 0) { return table->entries[0][t]; }
	// A present disk on port t: 48-bit or not, with its capacity and flags.
	void disk(u32 t, bool lba48, u32 capacity, u8 flags = 0);
	// A fresh request for cdb bytes with a data buffer of len bytes.
	void prepare(std::initializer_list<u8> bytes, u32 len = 0, u8 target = 0, u8 lun = 0);
	// prepare, then mv_sata_execute_scsi_command (may queue).
	int run(std::initializer_list<u8> bytes, u32 len = 0, u8 target = 0, u8 lun = 0);
	// Completes the last recorded command with status, flags and registers.
	void complete_last(u32 status, u16 flags = 0, mv_ata_regs regs = {});
	void expect_sense(u8 key, u8 asc, u8 ascq, const char *what);
};
