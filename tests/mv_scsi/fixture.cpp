/*
 * Replaces the two channel calls below the SCSI-ATA layer at link time and fills the tables above
 * them, so a request can be followed without hardware. SetUp must run first, since it builds the
 * target table and clears the globals the wrappers share with the tests. A request then goes
 * through prepare and run, lands in sal_queued if accepted, and finishes when complete_last calls
 * the callback stored in the recorded command. That path ends in request_done, which counts
 * completions.
 */
#include "fixture.h"
#include <stdlib.h>

std::vector<sal_queue_record> sal_queued;
int sal_queue_answer;
u32 sal_noted_errors;

namespace {
// The request callback is a plain function without a fixture argument, so it finds the current
// test through this pointer.
sal_fixture *running;

void request_done(mv_sata_adapter *, mv_scsi_request *)
{
	running->done_calls++;
}
} // namespace

extern "C" {
int __wrap_mv_channel_queue_command(mv_sata_adapter *, u32 channel, const mv_ata_command *command)
{
	// A refusal returns before the push, so sal_queued holds accepted commands only.
	if (sal_queue_answer)
		return sal_queue_answer;
	// The command is stored by value, with the callback and argument that complete_last reads back
	// later.
	sal_queued.push_back({channel, *command});
	return 0;
}

void __wrap_mv_channel_note_error(mv_adapter_ext *, u32)
{
	sal_noted_errors++;
}
}

void sal_fixture::SetUp()
{
	running = this;
	sal_queued.clear();
	sal_queue_answer = 0;
	sal_noted_errors = 0;
	adapter.channel_count = 8;
	adapter.generation = MV_GEN2;
	adapter.channels[0] = &channel;
	channel.outstanding = 1;
	channel.edma_mode = MV_EDMA_MODE_NON_QUEUED;
	table = (mv_target_table *)malloc(MV_TARGET_TABLE_BYTES);
	memset(table, 0xA5, MV_TARGET_TABLE_BYTES);	// init must not rely on zeroed memory
	mv_target_table_init(table, &adapter);
	ext.adapter = &adapter;
	ext.adapter_state = MV_ADAPTER_RUNNING;
	for (auto &s : ext.channel_state)
		s = MV_CHANNEL_READY;
	disk(0, true, 0x10000000);
}

void sal_fixture::TearDown()
{
	free(table);
}

void sal_fixture::disk(u32 t, bool lba48, u32 capacity, u8 flags)
{
	mv_target_info &e = target(t);
	e.present = 1;
	memset(&e.identify, 0, sizeof(e.identify));
	memcpy(e.identify.model, "ST3500630AS             ", 24);
	memcpy(e.identify.firmware, "3.AA", 4);
	e.identify.capacity = capacity;
	e.identify.flags = flags | (lba48 ? MV_ID_LBA48 : 0);
}

void sal_fixture::prepare(std::initializer_list<u8> bytes, u32 len, u8 target, u8 lun)
{
	memset(cdb, 0, sizeof(cdb));
	u32 n = 0;
	for (u8 b : bytes)
		cdb[n++] = b;
	memset(&req, 0, sizeof(req));
	req.cdb = cdb;
	req.cdb_length = n;
	req.channel = 0;
	req.target = target;
	req.lun = lun;
	req.data = len ? data : nullptr;
	req.data_length = len;
	req.sense = sense;
	req.sense_buffer_length = sizeof(sense);
	memset(sense, 0, sizeof(sense));
	req.callback = request_done;
	req.table = table;
	req.ext = &ext;
	// A marker value, so a status that was never written does not pass for a real one.
	req.completion_status = 0xDEAD;
	done_calls = 0;
}

int sal_fixture::run(std::initializer_list<u8> bytes, u32 len, u8 target, u8 lun)
{
	prepare(bytes, len, target, lun);
	return mv_sata_execute_scsi_command(&req, 1);
}

void sal_fixture::complete_last(u32 status, u16 flags, mv_ata_regs regs)
{
	ASSERT_FALSE(sal_queued.empty());
	mv_ata_command &c = sal_queued.back().cmd;
	mv_command_callback cb = mv_command_cb(&c);
	cb(&adapter, sal_queued.back().channel, status, mv_command_arg(&c), flags, 0, &regs);
}

void sal_fixture::expect_sense(u8 key, u8 asc, u8 ascq, const char *what)
{
	EXPECT_EQ(req.scsi_status, MV_SCSI_CHECK_CONDITION) << what;
	EXPECT_EQ(req.sense_length, 18u) << what;
	EXPECT_EQ(sense[0], 0x70) << what;
	EXPECT_EQ(sense[2], key) << what;
	EXPECT_EQ(sense[7], 0x0A) << what;
	EXPECT_EQ(sense[12], asc) << what;
	EXPECT_EQ(sense[13], ascq) << what;
}
