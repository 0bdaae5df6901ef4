// Command issue: request entries as the engine decodes them in every mode
// and generation, data through descriptor tables, tags, ring wrap, and the
// mode and switching set-up.
#include <gtest/gtest.h>
#include <string.h>
#include "fixture.h"

// One request and what the engine must decode from it. The rows cross 28-bit and 48-bit addresses
// with the modes: 0x123456 is read with 0xC8, while 0x10000020 needs 0x25.
struct format_case {
	u16 device;		// chip
	u32 mode;
	u32 write, fua;
	u64 lba;
	u16 count;
	u8 command;		// what the device must see
	// Compared in the upper four bits alone. In the NCQ rows a request with fua set shows 0xC0 in
	// place of 0x40.
	u8 device_reg;
	u32 lba48_seen;
};

// In NCQ mode a 28-bit read goes out as READ FPDMA QUEUED.
static const format_case formats[] = {
	{ MV_DEV_6081, MV_EDMA_MODE_NON_QUEUED, 0, 0, 0x123456, 8, 0xC8, 0x40, 0 },
	{ MV_DEV_6081, MV_EDMA_MODE_NON_QUEUED, 1, 0, 0xABCDE, 3, 0xCA, 0x40, 0 },
	{ MV_DEV_6081, MV_EDMA_MODE_NON_QUEUED, 0, 0, 0x10000020ull, 2, 0x25, 0x40, 1 },
	{ MV_DEV_6081, MV_EDMA_MODE_QUEUED, 0, 0, 0x77, 4, 0xC7, 0x40, 0 },
	{ MV_DEV_6081, MV_EDMA_MODE_QUEUED, 1, 0, 0x10000040ull, 4, 0x36, 0x40, 1 },
	{ MV_DEV_6081, MV_EDMA_MODE_NCQ, 0, 0, 0x55, 5, 0x60, 0x40, 1 },
	{ MV_DEV_6081, MV_EDMA_MODE_NCQ, 1, 1, 0x56, 1, 0x61, 0xC0, 1 },
	{ MV_DEV_5081, MV_EDMA_MODE_NON_QUEUED, 1, 0, 0x20, 6, 0xCA, 0x40, 0 },
	{ MV_DEV_6042, MV_EDMA_MODE_NON_QUEUED, 0, 0, 0x0ABCDE, 7, 0xC8, 0x40, 0 },
	{ MV_DEV_6042, MV_EDMA_MODE_NON_QUEUED, 1, 0, 0x10000080ull, 2, 0x35, 0x40, 1 },
	{ MV_DEV_6042, MV_EDMA_MODE_QUEUED, 0, 0, 0x90, 3, 0xC7, 0x40, 0 },
	{ MV_DEV_6042, MV_EDMA_MODE_NCQ, 0, 1, 0x91, 9, 0x60, 0xC0, 1 },
};

TEST(mv_edma_issue, request_entries_in_every_mode_and_generation)
{
	for (const auto &c : formats) {
		// A new fixture for each row empties the shared recorders and starts the tags afresh,
		// which the checks for tag 0 and for a single completion depend on.
		edma_fixture f(c.device, c.device == MV_DEV_5081 ? 3 : c.device == MV_DEV_6042 ? 2 : 9);
		ASSERT_TRUE(f.open(0, c.mode)) << std::hex << c.device;
		// LBAs past the model disk's memory are only decoded, then the
		// engine reports a bus error and the channel stops.
		mv_ata_command cmd = f.edma(c.write, c.lba, c.count, 7);
		cmd.edma.fua = c.fua;
		ASSERT_EQ(f.queue(0, cmd), 0);
		auto *e = f.engine(0);
		// The engine decodes the entry as soon as it is queued, so the log can be checked before
		// any interrupt is served.
		ASSERT_EQ(e->log_count, 1u) << std::hex << c.device << " mode " << c.mode;
		const mv_model_edma_cmd &k = e->log[0];
		SCOPED_TRACE(testing::Message() << std::hex << "chip " << c.device << " mode " << c.mode << " lba " << c.lba);
		EXPECT_EQ(k.command, c.command);
		EXPECT_EQ(k.device & 0xF0, c.device_reg);
		EXPECT_EQ(k.lba, c.lba);
		EXPECT_EQ(k.count, c.count);
		EXPECT_EQ(k.read, !c.write);
		if (c.mode != MV_EDMA_MODE_NON_QUEUED) {
			EXPECT_EQ(k.dev_tag, 0u);	// the first device tag
		}
		if (c.device == MV_DEV_6042) {
			EXPECT_EQ(k.host_tag, 0u);
		}
		f.service();
		ASSERT_EQ(completions.size(), 1u);
		// 0x55 + 5 is 90, within the 256 sectors of the disk, so that row completes; 0x123456 lies
		// far beyond and ends aborted.
		EXPECT_EQ(completions[0].status,
			c.lba + c.count <= edma_fixture::DISK_SECTORS ? (u32)MV_CMD_COMPLETED : (u32)MV_CMD_ABORTED);
	}
}

TEST(mv_edma_issue, reads_and_writes_move_the_right_sectors)
{
	for (u16 dev : { MV_DEV_6081, MV_DEV_6042 }) {
		edma_fixture f(dev, dev == MV_DEV_6042 ? 2 : 9);
		ASSERT_TRUE(f.open(0));
		u8 *buf;
		ASSERT_EQ(f.queue(0, f.edma(0, 10, 3, 1, &buf)), 0);
		f.service();
		ASSERT_EQ(completions.size(), 1u);
		EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
		EXPECT_EQ(completions[0].arg, 1u);
		EXPECT_EQ(memcmp(buf, &f.disk_byte(10, 0), 3 * 512), 0);

		u8 *wbuf;
		mv_ata_command w = f.edma(1, 40, 2, 2, &wbuf);
		// The buffer exists once edma has returned, and it must be filled before queuing, since
		// the engine may move the data at once.
		memset(wbuf, 0xA5, 1024);
		ASSERT_EQ(f.queue(0, w), 0);
		f.service();
		ASSERT_EQ(completions.size(), 2u);
		EXPECT_EQ(f.disk_byte(40, 0), 0xA5);
		EXPECT_EQ(f.disk_byte(41, 511), 0xA5);
		// The sectors on both sides must keep their pattern. By the fill formula these bytes are
		// 0x2A and 0x20, so neither could be 0xA5 by chance.
		EXPECT_NE(f.disk_byte(42, 0), 0xA5);
		EXPECT_NE(f.disk_byte(39, 511), 0xA5);
	}
}

TEST(mv_edma_issue, single_segment_only_on_generation_2)
{
	edma_fixture g1(MV_DEV_6081, 9);
	ASSERT_TRUE(g1.open(0));
	mv_ata_command c = g1.edma(0, 0, 1, 1);
	c.edma.single_segment = 1;
	// The command is turned down at the queue call with 4, so no completion follows for it.
	EXPECT_EQ(g1.queue(0, c), 4);

	edma_fixture g2(MV_DEV_6042, 2);
	ASSERT_TRUE(g2.open(0));
	u32 bus;
	u8 *p = g2.alloc(1024, &bus);
	mv_ata_command s = g2.edma(0, 5, 2, 9);
	s.edma.single_segment = 1;
	// For a single segment this field holds the address of the data itself instead of a descriptor
	// table, so the length has to come from single_byte_count: 2 sectors of 512 bytes.
	s.edma.prd_low = bus;
	s.edma.single_byte_count = 1024;
	ASSERT_EQ(g2.queue(0, s), 0);
	g2.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
	EXPECT_EQ(memcmp(p, &g2.disk_byte(5, 0), 1024), 0);
}

TEST(mv_edma_issue, ring_wraps_and_every_completion_finds_its_own_command)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	// Non-queued: one at a time, 70 commands run the 32-entry ring round twice.
	for (u32 i = 0; i < 70; i++) {
		u8 *buf;
		// The modulo keeps the address on the 256-sector disk, while arg goes on rising so that no
		// two commands share one.
		ASSERT_EQ(f.queue(0, f.edma(0, i % 200, 1, 1000 + i, &buf)), 0) << i;
		f.service();
		ASSERT_EQ(completions.size(), i + 1);
		EXPECT_EQ(completions[i].arg, 1000u + i);
		EXPECT_EQ(completions[i].status, (u32)MV_CMD_COMPLETED);
		// Byte 3 of sector s is 21 + s modulo 256, different for each sector, so a match shows the
		// data came from the right one.
		EXPECT_EQ(buf[3], f.disk_byte(i % 200, 3)) << i;
	}
	EXPECT_EQ(f.engine(0)->fetched, 70u);
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
	// Every tag is back after 70 commands. A single lost tag would show as 30 here.
	EXPECT_EQ(f.ch(0)->host_tags.count, 31u);
	EXPECT_EQ(f.ch(0)->req_outstanding, 0u);
}

TEST(mv_edma_issue, thirty_second_command_gets_no_tag)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 31; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, i)), 0) << i;
	// The ring has 32 entries but there are 31 tags, so one entry stays free. The refusal is 2 and
	// leaves both the outstanding count and the engine untouched.
	EXPECT_EQ(f.queue(0, f.edma(0, 40, 1, 99)), 2);
	EXPECT_EQ(f.ch(0)->outstanding, 31u);
	EXPECT_EQ(f.engine(0)->fetched, 31u);
	// Each completion is credited to its own command, in the order the
	// device chose.
	const int order[] = { 5, 0, 30, 17 };
	// Tags are handed out from 0 upwards, so command i holds tag i and the same number serves as
	// tag here and as arg below.
	for (int t : order)
		ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, t));
	f.service();
	ASSERT_EQ(completions.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(completions[i].arg, (uintptr_t)order[i]);
		EXPECT_EQ(completions[i].status, (u32)MV_CMD_COMPLETED);
	}
	// A freed tag serves the next command.
	EXPECT_EQ(f.queue(0, f.edma(0, 41, 1, 100)), 0);
}

TEST(mv_edma_issue, port_multiplier_ports_have_their_own_device_tags_on_generation_2)
{
	for (u16 dev : { MV_DEV_6081, MV_DEV_6042 }) {
		edma_fixture f(dev, dev == MV_DEV_6042 ? 2 : 9);
		ASSERT_TRUE(f.open(0, MV_EDMA_MODE_QUEUED));
		// Held commands stay in the engine's queue, where their tags and ports can be read.
		f.engine(0)->hold = 1;
		ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1, nullptr, 0)), 0);
		ASSERT_EQ(f.queue(0, f.edma(0, 2, 1, 2, nullptr, 3)), 0);
		auto *e = f.engine(0);
		ASSERT_EQ(e->fetched, 2u);
		EXPECT_EQ(e->queue[0].dev_tag, 0u);
		EXPECT_EQ(e->queue[1].port, 3u);
		// Generation 2: port 3 starts at its own tag 0; older chips share port 0's stack.
		EXPECT_EQ(e->queue[1].dev_tag, dev == MV_DEV_6042 ? 0u : 1u) << std::hex << dev;
	}
}

TEST(mv_edma_issue, commands_refused_without_channel_or_enable)
{
	edma_fixture f;
	// The data area is ready once the fixture is built, so a command can be made before any
	// channel is open.
	mv_ata_command c = f.edma(0, 0, 1, 1);
	EXPECT_EQ(mv_channel_queue_command(nullptr, 0, &c), 4);
	EXPECT_EQ(f.queue(1, c), 4);	// no channel record
	ASSERT_TRUE(f.open(0));
	// Ports go up to 15, so 16 is the first value refused.
	c.port = 16;
	EXPECT_EQ(f.queue(0, c), 4);
	c.port = 0;
	ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
	// A disabled engine answers 1, unlike the 4 for a bad channel or port, so a caller can tell
	// the two apart.
	EXPECT_EQ(f.queue(0, c), 1);
	EXPECT_EQ(f.engine(0)->fetched, 0u);
}

// A mode and queue depth to ask for; ok is the return value expected.
struct mode_case {
	u16 device;
	u32 mode, depth;
	int ok;
};

TEST(mv_edma_issue, edma_mode_refusals_leave_the_register_alone)
{
	static const mode_case cases[] = {
		{ MV_DEV_5081, MV_EDMA_MODE_NCQ, 31, 0 },	// no NCQ on generation 0
		{ MV_DEV_6081, MV_EDMA_MODE_NCQ, 0, 0 },
		{ MV_DEV_6081, MV_EDMA_MODE_NCQ, 33, 0 },
		{ MV_DEV_6081, MV_EDMA_MODE_QUEUED, 33, 0 },
		{ MV_DEV_6081, 3, 1, 0 },
		{ MV_DEV_6081, MV_EDMA_MODE_NCQ, 32, 1 },
		{ MV_DEV_5081, MV_EDMA_MODE_QUEUED, 1, 1 },
	};
	for (const auto &c : cases) {
		edma_fixture f(c.device, c.device == MV_DEV_5081 ? 3 : 9);
		ASSERT_TRUE(f.open(0));
		// The mode can be changed only while EDMA is off. Without this the valid rows would be
		// refused as well.
		ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
		u32 before = f.reg(f.port_reg(0, MV_EDMA_CFG));
		EXPECT_EQ(mv_channel_config_edma_mode(f.a, 0, c.mode, c.depth), c.ok) << c.mode << "/" << c.depth;
		// A refused call must not leave a half-changed register. An accepted one stores the depth
		// less one in the low five bits: 32 becomes 31, the largest value that fits, and 1 becomes
		// 0.
		if (!c.ok)
			EXPECT_EQ(f.reg(f.port_reg(0, MV_EDMA_CFG)), before);
		else
			EXPECT_EQ(f.reg(f.port_reg(0, MV_EDMA_CFG)) & 0x1F, c.depth - 1);
	}
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	// Mode and depth are valid here, so the refusal comes from the channel still being enabled by
	// open.
	EXPECT_EQ(mv_channel_config_edma_mode(f.a, 0, MV_EDMA_MODE_NCQ, 31), 0);	// enabled
}

TEST(mv_edma_issue, generation_2_with_128_entry_queues_uses_127_tags)
{
	edma_fixture f(MV_DEV_6042, 2);
	ASSERT_TRUE(f.open(0));
	ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
	// The last argument asks for the long queues, which are refused unless switching, the argument
	// before it, is on too.
	EXPECT_EQ(mv_channel_set_switching_mode(f.a, 0, 0, 1), 0);
	EXPECT_EQ(mv_channel_set_switching_mode(f.a, 0, 1, 1), 1);
	// The tag count comes from the ring size, not from this depth: 31 is passed and 127 tags
	// result.
	ASSERT_EQ(mv_channel_config_edma_mode(f.a, 0, MV_EDMA_MODE_NCQ, 31), 1);
	u32 cfg = f.reg(f.port_reg(0, MV_EDMA_CFG));
	EXPECT_TRUE(cfg & MV_EDMA_CFG_Q128);
	EXPECT_TRUE(cfg & MV_EDMA_CFG_FBS);
	EXPECT_EQ(f.ch(0)->index_mask, 127u);
	EXPECT_EQ(f.ch(0)->host_tags.count, 127u);
	ASSERT_TRUE(mv_channel_enable_edma(f.a, 0));
	f.engine(0)->hold = 1;
	// open gave the disk to port 0 alone. The commands below go to ports 0 to 3, since i / 32
	// reaches 3 at i = 96, so the other three need media as well.
	for (u32 p = 1; p < 4; p++)
		mv_sata_model_edma_media(f.m, 0, p, f.disk->media, edma_fixture::DISK_SECTORS);
	for (u32 i = 0; i < 127; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i % 64, 1, i, nullptr, (u8)(i / 32))), 0) << i;
	EXPECT_EQ(f.queue(0, f.edma(0, 0, 1, 200)), 2);
	ASSERT_EQ(f.engine(0)->fetched, 127u);
	// Tags run in order over all ports, so the command at position 100 has tag 100, although it is
	// the fifth one for port 3.
	EXPECT_EQ(f.engine(0)->queue[100].host_tag, 100u);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, 100));
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].arg, 100u);

	// On generations 0 and 1 switching is refused.
	edma_fixture g(MV_DEV_6081, 9);
	ASSERT_TRUE(g.open(0));
	ASSERT_TRUE(mv_channel_disable_edma(g.a, 0));
	EXPECT_EQ(mv_channel_set_switching_mode(g.a, 0, 1, 0), 0);
	EXPECT_EQ(g.ch(0)->fbs, 0u);
}

TEST(mv_edma_issue, flush_without_callbacks_only_resets)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, i)), 0);
	EXPECT_EQ(mv_channel_flush_queue(f.a, 0, 0), 0);	// still enabled
	ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
	// The last argument suppresses the callbacks: the three commands vanish without a report, and
	// their tags return to the stack.
	EXPECT_EQ(mv_channel_flush_queue(f.a, 0, 1), 1);
	EXPECT_TRUE(completions.empty());
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
	EXPECT_EQ(f.ch(0)->host_tags.count, 31u);

	// The flushed channel must take commands again. Nothing was recorded so far, so the two
	// completions below can come only from this second round, flushed with callbacks.
	ASSERT_TRUE(mv_channel_enable_edma(f.a, 0));
	for (u32 i = 0; i < 2; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, 10 + i)), 0);
	ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
	EXPECT_EQ(mv_channel_flush_queue(f.a, 0, 0), 1);
	ASSERT_EQ(completions.size(), 2u);
	for (auto &c : completions)
		EXPECT_EQ(c.status, (u32)MV_CMD_ABORTED);
}
