// The interrupt service: whose interrupt it is, the order of the cause
// registers, completions from the response ring, refused response
// entries, coalescing, PCI errors and taskfile commands between EDMA ones.
#include <gtest/gtest.h>
#include <string.h>
#include "fixture.h"

TEST(mv_edma_isr, interrupt_outside_the_cached_mask_is_not_ours)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	// Channel 0's done bit: not in the cached mask while EDMA runs.
	f.m->main_cause_extra = mv_main_done_bit(0);
	// Drops the accesses made so far, so that the counts below belong to the interrupt service.
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_adapter_isr(f.a), 0);
	EXPECT_EQ(f.m->log_count, 1u);	// the main cause read, nothing else
	EXPECT_EQ(f.m->log[0].offset, (u32)MV_MAIN_CAUSE);
	// Scheme 1 rewrites the mask even then.
	ASSERT_TRUE(mv_adapter_set_interrupt_scheme(f.a, 1));
	// The log still runs from before the first service, so the single mask write expected next
	// covers the scheme change and both services together.
	EXPECT_EQ(mv_adapter_isr(f.a), 0);
	EXPECT_EQ(mv_sata_model_writes(f.m, MV_MAIN_MASK), 1u);
	// Masked interrupts are left alone unless the scheme is 2.
	f.m->main_cause_extra = MV_MAIN_COAL_HC0;
	// Masking comes before the log is cleared, so its own register accesses do not count against
	// the one read allowed to the service.
	mv_adapter_mask_interrupts(f.a);
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_adapter_isr(f.a), 0);
	EXPECT_EQ(f.m->log_count, 1u);
}

static std::vector<u32> out_ptr_writes_seen;
// The completion callback is handed no fixture, so the test leaves its own here before queuing. It
// is valid only while that fixture lives.
static edma_fixture *current;

// Notes how often the response out pointer had been written at the moment of the callback, then
// records the completion as usual. A count of 0 would mean the callback ran before the
// acknowledgement.
static int note_ack(mv_sata_adapter *a, u32 c, u32 status, void *arg, u16 flags, u32 ts, mv_ata_regs *regs)
{
	out_ptr_writes_seen.push_back(mv_sata_model_writes(current->m, current->port_reg(0, MV_EDMA_RESP_OUT_PTR)));
	return record_completion(a, c, status, arg, flags, ts, regs);
}

TEST(mv_edma_isr, causes_are_read_in_order_and_responses_acknowledged_before_callbacks)
{
	edma_fixture f;
	current = &f;
	out_ptr_writes_seen.clear();
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	// With hold set the engine fetches commands but leaves them unanswered until the test
	// completes them, which lets three responses gather for one service.
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 3; i++) {
		mv_ata_command c = f.edma(0, i, 1, i);
		c.edma.callback = note_ack;
		ASSERT_EQ(f.queue(0, c), 0);
	}
	// The commands took tags 0, 1 and 2 in order and carry the same numbers as arg, so a tag here
	// can be compared with completions[].arg below.
	for (int t : { 2, 0, 1 })
		ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, t));
	mv_sata_model_clear_log(f.m);
	ASSERT_EQ(mv_adapter_isr(f.a), 1);

	u32 hc = mv_hc_base(0);
	int p0 = mv_sata_model_find_access(f.m, 0, MV_MAIN_CAUSE, 0);
	int p1 = mv_sata_model_find_access(f.m, 1, MV_ALL_PORTS_COAL_CAUSE, 0);
	// The cause register of the host controller is touched three times: a write, a read and a
	// second write. Searches for p3 and p4 start at the access before, so they cannot pick up an
	// earlier one.
	int p2 = mv_sata_model_find_access(f.m, 1, hc + MV_HC_IRQ_CAUSE, 0);
	int p3 = mv_sata_model_find_access(f.m, 0, hc + MV_HC_IRQ_CAUSE, p2);
	int p4 = mv_sata_model_find_access(f.m, 1, hc + MV_HC_IRQ_CAUSE, p3);
	int p5 = mv_sata_model_find_access(f.m, 0, hc + MV_HC_RESP_IN_PTRS, 0);
	int p6 = mv_sata_model_find_access(f.m, 1, f.port_reg(0, MV_EDMA_RESP_OUT_PTR), 0);
	// With p0 known to be 0 or more, the rising chain below also proves that the later accesses
	// were found.
	ASSERT_GE(p0, 0);
	EXPECT_LT(p0, p1);
	EXPECT_LT(p1, p2);
	EXPECT_LT(p2, p3);
	EXPECT_LT(p3, p4);
	EXPECT_LT(p4, p5);
	EXPECT_LT(p5, p6);
	// The first write has just bit 4 at zero. The second has zeros where the read returned ones,
	// except for the coalescing bit, which stays one; a read of 1 would give 0xFFFFFFFE with that
	// bit set.
	EXPECT_EQ(f.m->log[p2].value, 0xFFFFFFEFu);
	EXPECT_EQ(f.m->log[p4].value, ~f.m->log[p3].value | MV_HC_IRQ_COAL_DONE);
	// One write acknowledges all three entries before the first callback.
	EXPECT_EQ(f.m->log[p6].value, f.ch(0)->resp_bus_low | 3u << 3);
	ASSERT_EQ(out_ptr_writes_seen.size(), 3u);
	// A count of 1 at the first and also at the third callback means no further pointer write came
	// between callbacks.
	EXPECT_EQ(out_ptr_writes_seen[0], 1u);
	EXPECT_EQ(out_ptr_writes_seen[2], 1u);
	ASSERT_EQ(completions.size(), 3u);
	// Completions follow the order of the response ring, not the order of issue.
	EXPECT_EQ(completions[0].arg, 2u);
	EXPECT_EQ(completions[1].arg, 0u);
	EXPECT_EQ(completions[2].arg, 1u);
	EXPECT_EQ(completions[0].timestamp + 1, completions[1].timestamp);
	// Everything acknowledged: the line is down.
	EXPECT_EQ(mv_sata_model_irq(f.m), 0);
}

TEST(mv_edma_isr, response_entries_without_their_command_are_refused)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	// Idle channel: nothing outstanding.
	mv_sata_model_edma_post(f.m, 0, 4, 0);
	// Tag 4 was never handed out, so the service has to drop the entry and say so without calling
	// back.
	f.service();
	EXPECT_TRUE(completions.empty());
	EXPECT_NE(printed().find("claims 1 entries, 0 outstanding"), std::string::npos) << printed();

	// One command out; the chip answers a free tag, a tag past the 31
	// slots, and then the real one.
	f.engine(0)->hold = 1;
	ASSERT_EQ(f.queue(0, f.edma(0, 3, 1, 77)), 0);
	clear_printed();
	mv_sata_model_edma_post(f.m, 0, 9, 0);
	// Slots run from 0 to 30, so 31 is the first number past them.
	mv_sata_model_edma_post(f.m, 0, 31, 0);
	f.service();
	EXPECT_TRUE(completions.empty());
	EXPECT_NE(printed().find("response for tag 9 refused"), std::string::npos) << printed();
	// The refused entries must not use up the count of the real command, or its own response would
	// be refused next.
	EXPECT_EQ(f.ch(0)->outstanding, 1u);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].arg, 77u);

	// A response naming a taskfile command's slot never completes it.
	ASSERT_EQ(f.queue(0, f.edma(0, 4, 1, 78)), 0);
	u16 id[256];
	ASSERT_EQ(f.queue(0, f.taskfile(0xEC, MV_PROTO_PIO_IN, id, 256, 79)), 0);
	// The taskfile command was queued last, so it is the tail of the active list. It waits behind
	// the held read, and its slot is taken although no ring entry carries its tag.
	u8 tf_tag = f.ch(0)->active_tail->host_tag;
	mv_sata_model_edma_post(f.m, 0, tf_tag, 0);
	f.service();
	EXPECT_EQ(completions.size(), 1u);
	EXPECT_EQ(f.ch(0)->tf_outstanding, 1u);

	// A response for a channel without a record.
	clear_printed();
	// Channel 1 was never opened, so its out pointer is set by hand to 0x10003000, the start of
	// its response ring in the mapped memory.
	mv_sata_model_poke(f.m, f.port_reg(1, MV_EDMA_RESP_OUT_PTR), edma_fixture::RING_BUS + 0x2000 + 4096);
	mv_sata_model_edma_post(f.m, 1, 0, 0);
	f.service();
	EXPECT_NE(printed().find("channel 1: response interrupt without a channel"), std::string::npos) << printed();
}

TEST(mv_edma_isr, coalescing_holds_the_interrupt_until_the_count_or_the_time)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	// Count 3 and time 500 replace the count of 1 set by the fixture. Two responses leave the line
	// low and the third raises it; the fourth is alone, so it waits until 600 have passed.
	ASSERT_TRUE(mv_adapter_set_int_coalescing(f.a, 0, 3, 500));
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 4; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, i)), 0);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	EXPECT_EQ(mv_sata_model_irq(f.m), 0);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	EXPECT_EQ(mv_sata_model_irq(f.m), 1);
	ASSERT_EQ(mv_adapter_isr(f.a), 1);
	EXPECT_EQ(completions.size(), 3u);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	EXPECT_EQ(mv_sata_model_irq(f.m), 0);
	mv_sata_model_advance(600);
	EXPECT_EQ(mv_sata_model_irq(f.m), 1);
	f.service();
	EXPECT_EQ(completions.size(), 4u);
}

TEST(mv_edma_isr, pci_error_is_reported_and_cleared)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	mv_sata_model_poke(f.m, MV_PCI_IRQ_CAUSE, 0x40);
	// The cause bit is also set in the mask, and the same value must come back as the kind of the
	// event.
	mv_sata_model_poke(f.m, MV_PCI_IRQ_MASK, 0x40);
	ASSERT_EQ(mv_adapter_isr(f.a), 1);
	EXPECT_EQ(f.reg(MV_PCI_IRQ_CAUSE), 0u);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_ADAPTER_ERROR, 0x40, 0 }));
}

TEST(mv_edma_isr, taskfile_command_waits_for_the_edma_commands_ahead_and_releases_those_behind)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	f.engine(0)->hold = 1;
	ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1)), 0);
	u16 id[256] = {};
	ASSERT_EQ(f.queue(0, f.taskfile(0xEC, MV_PROTO_PIO_IN, id, 256, 2)), 0);
	u8 *buf;
	ASSERT_EQ(f.queue(0, f.edma(0, 9, 2, 3, &buf)), 0);
	// Only the first is in the ring; the device has seen no IDENTIFY.
	EXPECT_EQ(f.engine(0)->fetched, 1u);
	EXPECT_EQ(f.disk->identifies, 0u);
	// Lifting hold lets the last read run by itself once it is released. The first was fetched
	// under hold and still needs the explicit completion below.
	f.engine(0)->hold = 0;
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	// The taskfile command may need time with the line low, where service would stop at once.
	f.run_until(3);
	ASSERT_EQ(completions.size(), 3u);
	for (u32 i = 0; i < 3; i++) {
		EXPECT_EQ(completions[i].arg, i + 1);
		EXPECT_EQ(completions[i].status, (u32)MV_CMD_COMPLETED) << i;
	}
	EXPECT_EQ(f.disk->identifies, 1u);
	// Compares words 0 to 254 and leaves out the last one.
	EXPECT_EQ(memcmp(id, f.disk->id, 255 * 2), 0);
	EXPECT_EQ(memcmp(buf, &f.disk_byte(9, 0), 1024), 0);
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
	EXPECT_EQ(f.ch(0)->tf_outstanding, 0u);
}

TEST(mv_edma_isr, taskfile_command_the_device_fails_reenables_the_channel)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	f.disk->fault = MV_MODEL_F_FAIL_CMD;
	f.disk->fail_cmd = 0xEC;
	// This error value must reach the caller in the registers passed with the completion.
	f.disk->fail_error = 0x04;
	u16 id[256];
	ASSERT_EQ(f.queue(0, f.taskfile(0xEC, MV_PROTO_PIO_IN, id, 256, 5)), 0);
	f.run_until(1);
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_FAILED);
	EXPECT_EQ(completions[0].regs.error, 0x04);
	EXPECT_TRUE(f.ch(0)->edma_enabled);
	// The fault stays armed until cleared. The read after it shows that the engine was started
	// again after the failure.
	f.disk->fault = 0;
	ASSERT_EQ(f.queue(0, f.edma(0, 2, 1, 6)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_COMPLETED);
}

TEST(mv_edma_isr, engine_that_will_not_stop_for_a_taskfile_command_aborts_it_once)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	f.m->edma_stuck = 1;
	u16 id[256];
	// The return of 0 means the command was accepted, not that it worked: its callback has already
	// run with the aborted status inside this call, with no interrupt service between.
	EXPECT_EQ(f.queue(0, f.taskfile(0xEC, MV_PROTO_PIO_IN, id, 256, 2)), 0);
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].arg, 2u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_ABORTED);
	EXPECT_EQ(f.disk->identifies, 0u);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, 0 }));
	EXPECT_FALSE(f.ch(0)->edma_enabled);
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
	// Waits for a third completion that must not come, so running out the 5000 microseconds is the
	// expected end. A second report for the aborted command would show here.
	f.run_until(3, 5000);
	EXPECT_EQ(completions.size(), 2u);
}

TEST(mv_edma_isr, pio_data_out_taskfile_command_writes_block_by_block)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	u16 words[512];
	for (u32 i = 0; i < 512; i++)
		words[i] = (u16)(0x1234 + i);
	mv_ata_command c = f.taskfile(0x30, MV_PROTO_PIO_OUT, words, 512, 8);
	c.tf.lba_low = 50;
	ASSERT_EQ(f.queue(0, c), 0);
	f.run_until(1);
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
	EXPECT_EQ(f.disk_byte(50, 0), 0x34);
	EXPECT_EQ(f.disk_byte(50, 1), 0x12);
	// Word 511 is bytes 1022 and 1023 of the transfer, which are bytes 510 and 511 of the second
	// sector. Its value is 0x1433, so the low byte is 0x33.
	EXPECT_EQ(f.disk_byte(51, 510), (u8)(0x1234 + 511));
	// The engine comes back for the next EDMA command.
	ASSERT_EQ(f.queue(0, f.edma(0, 50, 2, 9)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_COMPLETED);
}
