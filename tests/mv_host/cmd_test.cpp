// The command path: descriptor tables, READ and WRITE data reaching the
// disk through them, completion codes as host bytes, commands whose data
// the core handles itself, abort, bus reset and queue depths.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include "host_env.h"
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/scatterlist.h>

namespace {

// ---- one descriptor segment ----

struct prd_case {
	const char *what;
	u32 used_before;
	// Bus address of the segment; it must be even, as must the length.
	u64 address;
	u32 length;
	bool last;
	int rc;
	// Compared when rc is 0; a refused segment ends the check early.
	u32 used_after;
	std::vector<u16> counts; // byte counts written from used_before on
	// Counted from the start of the table and not from used_before, so a case can expect the flag
	// on an entry that was there already.
	int end_at;		 // entry carrying the end flag, -1 none
};

TEST(mv_prd, one_segment_into_a_table)
{
	// An entry's count is 16 bits wide, so 64 KB is stored as 0 and longer segments are split:
	// 65538 = 65536 + 2 gives counts 0 and 2. Three full entries after 62 would make 65, one more
	// than the table holds. An empty segment adds nothing; as the last one it puts the end flag on
	// the entry before it, here entry 1, and with no entry before it there is nothing to mark.
	static const prd_case cases[] = {
		{"64 KB is one entry of count 0", 0, 0x1000, 65536, true, 0, 1, {0}, 0},
		{"65538 bytes are two entries", 0, 0x1000, 65538, true, 0, 2, {0, 2}, 1},
		{"not the last segment: no end flag", 3, 0x2000, 512, false, 0, 4, {512}, -1},
		{"odd address", 0, 0x1001, 512, true, -1, 0, {}, -1},
		{"odd length", 0, 0x1000, 513, true, -1, 0, {}, -1},
		{"table already full", 64, 0x1000, 512, true, -1, 64, {}, -1},
		{"runs past the 64th entry", 62, 0x1000, 3 * 65536, true, -1, 62, {}, -1},
		{"empty segment first", 0, 0x1000, 0, true, -1, 0, {}, -1},
		{"empty segment ends the table", 2, 0x1000, 0, true, 0, 2, {}, 1},
	};
	for (const auto &k : cases) {
		struct mv_prd_entry table[MV_IAL_PRD_ENTRIES];
		// The pattern makes a field that is left unwritten show up, for example in the check that
		// addr_high and reserved are 0.
		memset(table, 0xee, sizeof(table));
		// The earlier entries stand for segments already filled in. Their flags must be 0, because
		// the last loop checks flags from entry 0 on.
		for (u32 i = 0; i < k.used_before; i++)
			table[i].flags = 0;
		u32 used = k.used_before;
		EXPECT_EQ(mv_ial_fill_prd(table, &used, k.address, k.length, k.last), k.rc) << k.what;
		if (k.rc)
			continue;
		EXPECT_EQ(used, k.used_after) << k.what;
		u64 addr = k.address;
		for (size_t i = 0; i < k.counts.size(); i++) {
			const struct mv_prd_entry &e = table[k.used_before + i];
			EXPECT_EQ(le32_to_cpu(e.addr_low), (u32)addr) << k.what << " entry " << i;
			EXPECT_EQ(le16_to_cpu(e.byte_count), k.counts[i]) << k.what << " entry " << i;
			EXPECT_EQ(e.addr_high | e.reserved, 0u) << k.what;
			// A count of 0 stands for 65536, so the second entry of the 65538-byte case is
			// expected at 0x1000 + 0x10000 = 0x11000.
			addr += k.counts[i] ? k.counts[i] : 65536;
		}
		// Just one entry may carry the end flag. With end_at = -1 no index matches, so all flags
		// must be 0.
		for (u32 i = 0; i < used; i++)
			EXPECT_EQ(le16_to_cpu(table[i].flags), (int)i == k.end_at ? MV_PRD_END : 0) << k.what << " entry " << i;
	}
}

// ---- commands made by hand, queued as the mid-layer queues them ----

std::map<struct scsi_cmd *, int> done_calls;
// Calls are counted and not just noted, so a command completed twice shows up as 2.
void count_done(struct scsi_cmd *cmd) { done_calls[cmd]++; }

// A command with its own CDB and scatter list. The mid-layer's command points into this object, so
// it must stay in place until the command is done, and the rig must outlive it.
struct hand_cmd {
	mv_rig &r;
	struct scsi_cmd *cmd;
	u8 cdb[16] = {};
	std::vector<struct sg_entry> sg;

	hand_cmd(mv_rig &rig, u32 channel, std::vector<u8> bytes, enum scsi_data_direction dir,
		 std::vector<std::pair<void *, u32>> segs)
		: r(rig)
	{
		cmd = scsi_get_command(r.sdev(channel), GFP_KERNEL);
		// EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor
		// does not allow.
		EXPECT_NE(cmd, nullptr);
		// The CDB buffer holds 16 bytes and the copy is not checked; the tests pass 6 or 10.
		memcpy(cdb, bytes.data(), bytes.size());
		cmd->cdb = cdb;
		cmd->cdb_length = (u16)bytes.size();
		cmd->direction = dir;
		// A command without data still gets one entry, since sg_init_table() marks the last entry
		// and needs one to mark. The command itself then has a null table and a count of 0.
		sg.resize(segs.size() ? segs.size() : 1);
		sg_init_table(sg.data(), (unsigned)sg.size());
		u32 total = 0;
		for (size_t i = 0; i < segs.size(); i++) {
			auto [buf, len] = segs[i];
			sg_set_page(&sg[i], virt_to_page(buf), len, (unsigned)offset_in_page(buf));
			total += len;
		}
		cmd->data.sg_table = {segs.empty() ? nullptr : sg.data(), (u32)segs.size(), (u32)segs.size()};
		cmd->data.length = total;
		// A transfer shorter than this is an error, so by default all of the data is asked for; a
		// test may lower it before queueing.
		cmd->underflow = total;
		// Command structures can be reused at the same address, so a count left by an earlier
		// command must be cleared.
		done_calls[cmd] = 0;
	}
	~hand_cmd() { scsi_put_command(cmd); }
	int queue()
	{
		struct scsi_host *host = cmd->device->host;
		unsigned long flags;
		// The queue function is called with the host lock held and interrupts off, as the
		// mid-layer does it.
		spin_lock_irqsave(host->host_lock, flags);
		int rc = mv_ial_queue_command(cmd, count_done);
		spin_unlock_irqrestore(host->host_lock, flags);
		return rc;
	}
	int done() const { return done_calls[cmd]; }
	// The host byte is bits 16 to 23 of the result: 0x00010000 gives 1.
	int host_byte() const { return (cmd->result >> 16) & 0xff; }
};

std::vector<u8> read10(u32 lba, u16 count)
{
	// READ(10) has the LBA in bytes 2 to 5 and the sector count in bytes 7 and 8, high byte first.
	// read10(100, 40) puts 0x64 in byte 5 and 0x28 in byte 8.
	return {0x28, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(count >> 8), (u8)count, 0};
}
std::vector<u8> write10(u32 lba, u16 count)
{
	auto c = read10(lba, count);
	// WRITE(10) has the same layout as READ(10); just the opcode differs.
	c[0] = 0x2A;
	return c;
}

void *buffer(size_t n, size_t align = 4096)
{
	// aligned_alloc() wants a size that is a multiple of the alignment, so 518 bytes become 4096.
	// The caller frees the buffer.
	void *p = aligned_alloc(align, (n + align - 1) / align * align);
	memset(p, 0, n);
	return p;
}

struct disk_rig : mv_rig {
	explicit disk_rig(u16 dev = MV_DEV_6042, u8 rev = 2) : mv_rig(dev, rev)
	{
		// The disk and the channel state must be set before probe(), because the scan in there
		// decides whether sdev(0) exists.
		script.disk[0] = true;
		script.state[0] = MV_CHANNEL_READY;
		EXPECT_EQ(probe(), 0);
		EXPECT_NE(sdev(0), nullptr) << "the scan found the disk";
	}
};

TEST(mv_cmd, reads_and_writes_reach_the_disk_through_the_tables)
{
	for (auto [dev, rev] : {std::pair<u16, u8>{MV_DEV_6042, 2}, {MV_DEV_6041, 9}}) {
		disk_rig r(dev, rev);
		const u32 n = 40 * 512; // more than a page: several segments
		auto *out = (u8 *)buffer(n), *in = (u8 *)buffer(n);
		for (u32 i = 0; i < n; i++)
			out[i] = (u8)(i * 13 + 5);
		EXPECT_EQ(r.exec(r.sdev(0), write10(100, 40), DIR_TO_DEVICE, out, n), 0) << std::hex << dev;
		EXPECT_EQ(memcmp(&script.store[0][100 * 512], out, n), 0) << std::hex << dev;
		EXPECT_EQ(r.exec(r.sdev(0), read10(100, 40), DIR_FROM_DEVICE, in, n), 0) << std::hex << dev;
		EXPECT_EQ(memcmp(in, out, n), 0) << std::hex << dev;
		EXPECT_TRUE(script.table_ok) << std::hex << dev;
		EXPECT_EQ(r.host(0)->prd_free_count, r.host(0)->prd_block_count) << "every table back in the pool";
		// Coherent memory belongs to the driver for as long as the host lives. Other mappings are
		// made per command and must be gone by now.
		for (const auto &d : dma_ranges)
			EXPECT_TRUE(d.coherent) << "a data or table mapping was left behind";
		free(out);
		free(in);
	}
}

TEST(mv_cmd, one_64k_segment_uses_no_table_on_second_generation_chips)
{
	// The same read on two chips: the 6042 takes the address and count of a lone segment in the
	// request itself, while the 6041 needs a table even for one.
	for (auto [dev, rev, single] : {std::tuple<u16, u8, bool>{MV_DEV_6042, 2, true}, {MV_DEV_6041, 9, false}}) {
		disk_rig r(dev, rev);
		void *buf = buffer(65536);
		hand_cmd c(r, 0, read10(0, 128), DIR_FROM_DEVICE, {{buf, 65536}});
		// Taken before queueing, so a table in use shows as pool - 1 and its return as pool.
		u32 pool = r.host(0)->prd_free_count;
		EXPECT_EQ(c.queue(), 0);
		ASSERT_EQ(script.outstanding.size(), 1u);
		mv_scsi_request *req = script.outstanding[0];
		EXPECT_EQ(req->single_segment, single ? 1u : 0u) << std::hex << dev;
		if (single) {
			EXPECT_EQ(req->single_byte_count, 0) << "65536 is written as 0";
			EXPECT_EQ(r.host(0)->prd_free_count, pool);
		} else {
			// The request holds a bus address. dma_host() turns it back into a pointer and gives
			// null if that range is not mapped, so the test reads what the chip would read.
			auto *t = (struct mv_prd_entry *)dma_host(req->prd_low, MV_IAL_PRD_TABLE_BYTES);
			ASSERT_NE(t, nullptr) << "the table is mapped for the chip";
			EXPECT_EQ(le16_to_cpu(t[0].byte_count), 0);
			EXPECT_EQ(le16_to_cpu(t[0].flags), MV_PRD_END);
			EXPECT_EQ(r.host(0)->prd_free_count, pool - 1);
		}
		EXPECT_EQ(r.interrupt(), 1);
		EXPECT_EQ(c.done(), 1);
		EXPECT_EQ(c.cmd->result, 0);
		EXPECT_TRUE(script.table_ok);
		EXPECT_EQ(r.host(0)->prd_free_count, pool);
		free(buf);
	}
}

TEST(mv_cmd, scatter_lists_the_table_cannot_express_fail_the_command)
{
	disk_rig r;
	u8 *big = (u8 *)buffer(3 * 65536);
	struct seg_case {
		const char *what;
		std::vector<std::pair<void *, u32>> segs;
		u16 sectors;
		bool ok;
		std::vector<u16> counts; // the table's byte counts when ok
	};
	// Each list has at least two entries, as this chip would take a lone one without a table. The
	// first case is 65538 + 510 = 66048 bytes, 129 sectors, and needs three entries. The odd
	// lengths 4095 + 4097 add up to a whole 16 sectors, so the total is right and just the single
	// lengths are wrong.
	const seg_case cases[] = {
		{"65538 bytes split at 64 KB", {{big, 65538}, {big + 70000, 510}}, 129, true, {0, 2, 510}},
		{"an empty third entry ends the list", {{big, 4096}, {big + 8192, 4096}, {big + 16384, 0}}, 16, true,
		 {4096, 4096}},
		{"odd address", {{big + 1, 4096}, {big + 8192, 4096}}, 16, false, {}},
		{"odd length", {{big, 4095}, {big + 8192, 4097}}, 16, false, {}},
		{"empty first entry", {{big, 0}, {big + 8192, 4096}}, 8, false, {}},
	};
	script.rw_status = MV_REQ_COMPLETED; // complete without moving data
	{
		// No table left in the pool.
		hand_cmd c(r, 0, read10(0, 16), DIR_FROM_DEVICE, {{big, 4096}, {big + 8192, 4096}});
		u32 pool = r.host(0)->prd_free_count;
		// The pool is made to look empty for one command. The true count is put back before any
		// check, so later commands find their tables again.
		r.host(0)->prd_free_count = 0;
		c.queue();
		r.host(0)->prd_free_count = pool;
		EXPECT_EQ(c.done(), 1);
		EXPECT_EQ(c.host_byte(), HOST_ERROR);
		for (const auto &d : dma_ranges)
			EXPECT_TRUE(d.coherent) << "the scatter list was left mapped";
	}
	for (const auto &k : cases) {
		hand_cmd c(r, 0, read10(0, k.sectors), DIR_FROM_DEVICE, k.segs);
		u32 pool = r.host(0)->prd_free_count;
		// A bad list is not reported through the return value: the command is accepted with 0 and
		// completed at once with HOST_ERROR, without reaching the core or waiting for an
		// interrupt.
		EXPECT_EQ(c.queue(), 0) << k.what;
		if (!k.ok) {
			EXPECT_EQ(c.done(), 1) << k.what;
			EXPECT_EQ(c.host_byte(), HOST_ERROR) << k.what;
			EXPECT_TRUE(script.outstanding.empty()) << k.what;
			EXPECT_EQ(r.host(0)->prd_free_count, pool) << k.what << ": table back in the pool";
			continue;
		}
		ASSERT_EQ(script.outstanding.size(), 1u) << k.what;
		mv_scsi_request *req = script.outstanding[0];
		EXPECT_EQ(req->single_segment, 0u) << k.what;
		auto *t = (struct mv_prd_entry *)dma_host(req->prd_low, MV_IAL_PRD_TABLE_BYTES);
		ASSERT_NE(t, nullptr) << k.what;
		for (size_t i = 0; i < k.counts.size(); i++) {
			EXPECT_EQ(le16_to_cpu(t[i].byte_count), k.counts[i]) << k.what << " entry " << i;
			// The end flag belongs on the last entry with data. In the case with the empty third
			// segment that is entry 1, not the entry the empty one would have taken.
			EXPECT_EQ(le16_to_cpu(t[i].flags), i + 1 == k.counts.size() ? MV_PRD_END : 0) << k.what << " " << i;
		}
		r.interrupt();
		EXPECT_EQ(c.done(), 1) << k.what;
		EXPECT_EQ(r.host(0)->prd_free_count, pool) << k.what;
	}
	free(big);
}

TEST(mv_cmd, completion_codes_become_host_bytes)
{
	disk_rig r;
	struct code_case {
		u32 status;
		u32 transferred;
		u32 underflow;
		int host_byte;
	};
	// With MV_REQ_RESP_BIT5 the outcome depends on the amount moved: 512 bytes against an
	// underflow of 1024 is an error, 512 against 512 is fine. Codes without a meaning of their own
	// here, such as 0 and 18, must end as HOST_ERROR and not pass as success.
	static const code_case cases[] = {
		{MV_REQ_COMPLETED, ~0u, 0, HOST_OK},
		{MV_REQ_CHECK_CONDITION, ~0u, 0, HOST_OK},
		{MV_REQ_ATA_FAILED, ~0u, 0, HOST_OK},
		{MV_REQ_BUSY, ~0u, 0, HOST_OK},
		{MV_REQ_RESP_BIT5, 512, 1024, HOST_ERROR},
		{MV_REQ_RESP_BIT5, 512, 512, HOST_OK},
		{MV_REQ_RESP_BIT01, ~0u, 0, HOST_PARITY},
		{MV_REQ_NO_DEVICE, ~0u, 0, HOST_NO_CONNECT},
		{MV_REQ_NO_CHANNEL, ~0u, 0, HOST_BAD_TARGET},
		{MV_REQ_ABORTED, ~0u, 0, HOST_ERROR},
		{MV_REQ_REFUSED, ~0u, 0, HOST_ERROR},
		{MV_REQ_NOT_ENABLED, ~0u, 0, HOST_ERROR},
		{MV_REQ_RESP_BIT3, ~0u, 0, HOST_ERROR},
		{0, ~0u, 0, HOST_ERROR},
		{18, ~0u, 0, HOST_ERROR},
		{MV_REQ_UA_RESET, ~0u, 0, HOST_OK},
	};
	void *buf = buffer(1024);
	for (const auto &k : cases) {
		script.rw_status = (int)k.status;
		script.rw_transferred = k.transferred;
		hand_cmd c(r, 0, read10(0, 2), DIR_FROM_DEVICE, {{buf, 1024}});
		// Replaces the 1024 set by the constructor, so the short transfer is judged by the value
		// in the row.
		c.cmd->underflow = k.underflow;
		c.cmd->sense[0] = 0x70; // stale sense from an earlier command
		// The device is shared by all rows, so the flag is cleared for each; otherwise one set
		// earlier would be taken for this row's.
		r.sdev(0)->saw_reset = 0;
		c.queue();
		r.interrupt();
		EXPECT_EQ(c.done(), 1) << k.status;
		EXPECT_EQ(c.host_byte(), k.host_byte) << "status " << k.status;
		EXPECT_EQ(c.cmd->sense[0], 0) << "status " << k.status << ": no sense came back";
		EXPECT_EQ(r.sdev(0)->saw_reset, k.status == MV_REQ_UA_RESET ? 1u : 0u) << k.status;
	}
	free(buf);
}

TEST(mv_cmd, a_host_without_a_channel_record_answers_no_connect)
{
	disk_rig r;
	hand_cmd c(r, 0, {0, 0, 0, 0, 0, 0}, DIR_NONE, {});
	// Channel 8 has no record in the core. The number is changed just for the queue call and put
	// back at once, so that the rig is torn down with the right one.
	r.host(0)->channel = 8;
	EXPECT_EQ(c.queue(), 0);
	r.host(0)->channel = 0;
	EXPECT_EQ(c.done(), 1);
	// The whole result is compared: host byte 1 and the other bytes 0, so no device status is made
	// up for a device that was not reached.
	EXPECT_EQ(c.cmd->result, 0x00010000);
	EXPECT_TRUE(script.outstanding.empty());
}

TEST(mv_cmd, data_the_core_handles_passes_through_a_buffer_of_the_command)
{
	disk_rig r;
	// MODE SELECT: what the command sends must reach the core.
	u8 params[12] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 2, 0};
	u8 *out = (u8 *)buffer(sizeof(params));
	memcpy(out, params, sizeof(params));
	// Opcode 0x15 is MODE SELECT(6), and byte 4 is the length of the parameter list, 12.
	hand_cmd ms(r, 0, {0x15, 0x10, 0, 0, 12, 0}, DIR_TO_DEVICE, {{out, 12}});
	ms.queue();
	// No interrupt is raised in between: the core answers such a command during the queue call, so
	// it is done by the time that returns.
	EXPECT_EQ(ms.done(), 1);
	EXPECT_EQ(ms.cmd->result, 0);
	EXPECT_EQ(script.mode_select_data, std::vector<u8>(params, params + 12));
	EXPECT_EQ(memcmp(out, params, 12), 0) << "the command's own buffer is left alone";

	// The vendor pass-through: register bytes in, IDENTIFY data back.
	u8 *pt = (u8 *)buffer(518);
	pt[0] = 0xEC;
	// The direction says data comes from the device, yet the first bytes of the same buffer are
	// input. They must be copied to the core before the answer overwrites the buffer.
	hand_cmd p(r, 0, {0x0C, 0, 0, 0, 0, 0}, DIR_FROM_DEVICE, {{pt, 518}});
	p.queue();
	EXPECT_EQ(p.done(), 1);
	EXPECT_EQ(p.cmd->result, 0);
	ASSERT_FALSE(script.passthrough_head.empty());
	EXPECT_EQ(script.passthrough_head[0], 0xEC);
	// The returned data starts after the six register bytes, so its byte 5 is at index 11.
	EXPECT_EQ(pt[6 + 5], (u8)35);

	// INQUIRY through the request queue, longer than the buffer holds:
	// the first entry's worth comes back. Page-aligned, so the buffer is
	// one entry wherever the allocator puts it (a stack buffer can straddle
	// a page and split in two).
	u8 *inq = (u8 *)buffer(96);
	EXPECT_EQ(r.exec(r.sdev(0), {0x12, 0, 0, 0, 96, 0}, DIR_FROM_DEVICE, inq, 96), 0);
	// INQUIRY data has the vendor in bytes 8 to 15 and the product from byte 16. The 19 characters
	// are the vendor padded to 8 and the 11 of the model name.
	EXPECT_EQ(memcmp(inq + 8, "ATA     ST3500630AS", 19), 0);
	free(out);
	free(pt);
	free(inq);
}

// An abort is not limited to one command: the channel is restarted, and its commands are completed
// through their done callback before the abort returns.
TEST(mv_eh, abort_flushes_the_channel_and_completes_its_commands)
{
	disk_rig r;
	void *buf = buffer(4096);
	hand_cmd c(r, 0, read10(8, 8), DIR_FROM_DEVICE, {{buf, 4096}});
	c.queue();
	ASSERT_EQ(script.outstanding.size(), 1u);
	// Probing left its own calls in the list; after this it shows just what the abort does.
	script.calls.clear();
	r.sdev(0)->saw_reset = 0;
	EXPECT_EQ(mv_ial_abort_command(c.cmd), DISP_SUCCESS);
	EXPECT_EQ(script.calls, std::vector<std::string>{"restart 0 1"});
	EXPECT_EQ(c.done(), 1);
	EXPECT_EQ(c.host_byte(), HOST_ERROR);
	EXPECT_EQ(r.sdev(0)->saw_reset, 1u) << "reported as a bus reset";
	EXPECT_EQ(r.host(0)->blocked, 1u) << "blocked while the channel comes back";
	EXPECT_EQ(r.host(0)->prd_free_count, r.host(0)->prd_block_count);
	// Nothing left to flush: the mid-layer's ladder goes on.
	EXPECT_EQ(mv_ial_abort_command(c.cmd), DISP_FAILED);
	EXPECT_EQ(mv_ial_abort_command(nullptr), DISP_FAILED);
	free(buf);
}

// Unlike an abort, a bus reset must not call done for the commands it flushes. It still has to
// release their tables and mappings, because no completion will come to do it.
TEST(mv_eh, bus_reset_leaves_flushed_commands_to_the_error_handler)
{
	disk_rig r;
	void *buf = buffer(4096);
	hand_cmd c(r, 0, read10(8, 8), DIR_FROM_DEVICE, {{buf, 4096}});
	c.queue();
	script.calls.clear();
	EXPECT_EQ(mv_ial_reset_bus(c.cmd), DISP_SUCCESS);
	// The order matters: the engine is stopped before its commands are taken away, and the channel
	// is restarted after the hard reset.
	EXPECT_EQ(script.calls,
		  (std::vector<std::string>{"disable_edma 0", "flush 0 0", "hard_reset 0", "restart 0 1"}));
	EXPECT_EQ(c.done(), 0) << "the error handler owns it";
	EXPECT_TRUE(script.outstanding.empty());
	// The flushed command must not stay on the host's done list either, or a later pass over the
	// list would complete it after all.
	EXPECT_EQ(r.host(0)->done_head, nullptr);
	EXPECT_EQ(r.host(0)->prd_free_count, r.host(0)->prd_block_count) << "its resources are released";
	EXPECT_EQ(r.host(0)->blocked, 1u);

	// A reset that loses the channel record does not restart it; without
	// a record the reset fails.
	script.calls.clear();
	script.drop_record_on_reset = true;
	// The record is still there when this reset begins and is lost during it, so the reset
	// succeeds and just the restart is left out. The next call finds no record at the start and
	// fails.
	EXPECT_EQ(mv_ial_reset_bus(c.cmd), DISP_SUCCESS);
	EXPECT_EQ(script.calls, (std::vector<std::string>{"disable_edma 0", "flush 0 0", "hard_reset 0"}));
	EXPECT_EQ(mv_ial_reset_bus(c.cmd), DISP_FAILED);
	free(buf);
}

// The host's limit is one less than the queue size, 128 - 1 = 127 or 32 - 1 = 31. A disk in a
// queued mode gets 32 but no more than the host allows, so 31 with the small queue; without
// queueing it gets 2.
TEST(mv_cmd, queue_depths_follow_the_channel_mode)
{
	struct depth_case {
		u32 mode, queue_128;
		int can_queue;
		u16 depth;
	};
	static const depth_case cases[] = {
		{MV_EDMA_MODE_NCQ, 1, 127, 32},
		{MV_EDMA_MODE_QUEUED, 1, 127, 32},
		{MV_EDMA_MODE_NON_QUEUED, 1, 127, 2},
		{MV_EDMA_MODE_NCQ, 0, 31, 31},
		{MV_EDMA_MODE_NON_QUEUED, 0, 31, 2},
	};
	for (const auto &k : cases) {
		// A new rig for each row, because the depths are set while probing. The script is filled
		// in after the rig is made and before probe().
		mv_rig r;
		script.disk[0] = true;
		script.state[0] = MV_CHANNEL_READY;
		script.edma_mode = k.mode;
		script.queue_128 = k.queue_128;
		ASSERT_EQ(r.probe(), 0);
		ASSERT_NE(r.sdev(0), nullptr);
		EXPECT_EQ(r.shost(0)->can_queue, k.can_queue) << k.mode << "/" << k.queue_128;
		EXPECT_EQ(r.sdev(0)->queue_depth, k.depth) << k.mode << "/" << k.queue_128;
		// The channel must be configured exactly once, with the row's mode. The last argument is
		// 31 in each row, whatever the queue size.
		EXPECT_EQ(script.calls_named(("config_edma 0 " + std::to_string(k.mode) + " 31").c_str()), 1u);
	}
}

} // namespace
