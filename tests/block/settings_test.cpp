// Queue limits: the setters' floors and splits, the drain buffer's room,
// congestion thresholds and the stacking of limits.
#include "block_env.h"
#include <cstring>

namespace {

// The log is cleared after the disk is set up, so that a test sees only the messages of its own
// calls.
struct settings_test : ::testing::Test {
	test_disk d;
	void SetUp() override
	{
		d.setup(1 << 16, 0, 0);
		fake_printk_clear();
	}
	void TearDown() override { d.teardown(); }
};

struct queue_limits default_limits()
{
	struct queue_limits l;
	blk_set_default_limits(&l);
	return l;
}

} // namespace

TEST_F(settings_test, sector_limits_keep_a_page_and_split_at_1024)
{
	struct sectors_case {
		u32 set;
		u32 max, hw;
		const char *message;
	};
	// 4 sectors are 2 KB, less than a page, and are raised to 8. Above 1024 the two limits part:
	// 2048 stays the hardware limit while ordinary requests stop at 1024.
	const sectors_case cases[] = {
		{4, 8, 8, "blk_queue_max_sectors: set to minimum 8\n"},
		{255, 255, 255, nullptr},
		{2048, 1024, 2048, nullptr},
	};
	for (const auto &c : cases) {
		fake_printk_clear();
		blk_queue_max_sectors(d.q, c.set);
		EXPECT_EQ(queue_max_sectors(d.q), c.max) << c.set;
		EXPECT_EQ(queue_max_hw_sectors(d.q), c.hw) << c.set;
		if (c.message)
			EXPECT_NE(strstr(fake_printk_log, c.message), nullptr) << fake_printk_log;
		else
			EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	}
	// The last case left max_sectors at 1024 and the hardware limit at 2048. Asking for 128 lowers
	// the latter only to 1024, as it may not drop below max_sectors.
	blk_queue_max_hw_sectors(d.q, 128);
	EXPECT_EQ(queue_max_hw_sectors(d.q), 1024u);
}

TEST_F(settings_test, segment_setters_raise_values_below_their_floor)
{
	// The floor is a page less one, since this value is a mask and not a size.
	blk_queue_segment_boundary(d.q, 0x7ff);
	EXPECT_EQ(queue_segment_boundary(d.q), 0xfffu);
	EXPECT_NE(strstr(fake_printk_log, "blk_queue_segment_boundary: set to minimum fff\n"), nullptr);
	blk_queue_max_segment_size(d.q, 1000);
	EXPECT_EQ(queue_max_segment_size(d.q), 4096u);
	blk_queue_max_phys_segments(d.q, 0);
	blk_queue_max_hw_segments(d.q, 0);
	EXPECT_EQ(queue_max_phys_segments(d.q), 1);
	EXPECT_EQ(queue_max_hw_segments(d.q), 1);
	EXPECT_NE(strstr(fake_printk_log, "blk_queue_max_hw_segments: set to minimum 1\n"), nullptr);

	// A drain buffer needs a segment of its own.
	char drain[512];
	// Both segment limits are 1 here, and giving one to the drain would leave none for data. The
	// refusal must change neither the limits nor the buffer pointer.
	EXPECT_EQ(blk_queue_dma_drain(d.q, nullptr, drain, sizeof(drain)), -EINVAL);
	EXPECT_EQ(d.q->dma_drain_buffer, nullptr);
	EXPECT_EQ(queue_max_hw_segments(d.q), 1);
	blk_queue_max_phys_segments(d.q, 8);
	blk_queue_max_hw_segments(d.q, 4);
	EXPECT_EQ(blk_queue_dma_drain(d.q, nullptr, drain, sizeof(drain)), 0);
	// One segment is taken from each limit: 8 becomes 7 and 4 becomes 3.
	EXPECT_EQ(queue_max_phys_segments(d.q), 7);
	EXPECT_EQ(queue_max_hw_segments(d.q), 3);
	EXPECT_EQ(d.q->dma_drain_size, sizeof(drain));
}

TEST_F(settings_test, block_sizes_pull_the_larger_ones_up)
{
	blk_queue_logical_block_size(d.q, 4096);
	EXPECT_EQ(d.q->limits.physical_block_size, 4096u);
	EXPECT_EQ(d.q->limits.io_min, 4096u);
	blk_queue_physical_block_size(d.q, 1024);
	EXPECT_EQ(d.q->limits.physical_block_size, 4096u) << "never below the logical size";
	// The offset is kept modulo the physical block: 7680 - 4096 = 3584.
	blk_queue_alignment_offset(d.q, 4096 + 3584);
	EXPECT_EQ(d.q->limits.alignment_offset, 3584u);
}

TEST_F(settings_test, congestion_thresholds)
{
	struct cong_case {
		unsigned long nr;
		u32 on, off;
	};
	// For 128: on at 128 - 16 + 1 = 113, off at 128 - 16 - 8 - 1 = 103. For 4 the formula gives on
	// at 5, capped to 4. For 1 it gives off at 0, raised to 1.
	const cong_case cases[] = {{128, 113, 103}, {4, 4, 3}, {1, 1, 1}};
	for (const auto &c : cases) {
		d.q->nr_requests = c.nr;
		blk_queue_congestion_limits(d.q);
		EXPECT_EQ(d.q->nr_congestion_on, c.on) << c.nr;
		EXPECT_EQ(d.q->nr_congestion_off, c.off) << c.nr;
	}
}

TEST(stack_limits, combine_two_devices)
{
	// Zero stands for no limit, so the other value is returned instead of 0.
	EXPECT_EQ(lcm(0, 8), 8u);
	EXPECT_EQ(lcm(4096, 6144), 12288u);

	struct stack_case {
		const char *what;
		u32 top_phys, bottom_phys;
		// Counted in bytes despite its type: at 512 into the bottom device, the next 4 KB block is
		// 4096 - 512 = 3584 bytes away.
		sector_t offset;
		int ret;
		u8 misaligned;
		u32 alignment;
	};
	const stack_case cases[] = {
		// The bottom's 4 KB blocks start 3584 bytes into the top: a top
		// of 512-byte blocks takes that as its new alignment.
		{"512 over shifted 4096", 512, 4096, 512, 0, 0, 3584},
		// A top that already promised 4 KB alignment cannot.
		{"4096 over shifted 4096", 4096, 4096, 512, -1, 1, 3584},
		{"aligned", 4096, 4096, 8192, 0, 0, 0},
	};
	for (const auto &c : cases) {
		// Stacking writes its result into t, so each case needs a new pair.
		struct queue_limits t = default_limits(), b = default_limits();
		t.physical_block_size = t.io_min = c.top_phys;
		b.physical_block_size = b.io_min = c.bottom_phys;
		EXPECT_EQ(blk_stack_limits(&t, &b, c.offset), c.ret) << c.what;
		EXPECT_EQ(t.misaligned, c.misaligned) << c.what;
		EXPECT_EQ(t.alignment_offset, c.alignment) << c.what;
		EXPECT_EQ(t.physical_block_size, 4096u) << c.what;
	}

	// The tighter of two non-zero limits wins; a zero one states none.
	struct queue_limits t = default_limits(), b = default_limits();
	t.max_sectors = 0;
	b.max_sectors = 128;
	b.max_segment_size = 4096;
	// Optimal sizes combine by their least common multiple: 12288 for 4096 and 6144. It is kept
	// because 2048 divides it.
	t.io_opt = 4096;
	b.io_opt = 6144;
	b.logical_block_size = 2048;
	b.physical_block_size = b.io_min = 2048;
	b.cluster = 0;
	b.misaligned = 1;
	EXPECT_EQ(blk_stack_limits(&t, &b, 0), 0) << "an inherited mark alone is no new misalignment";
	EXPECT_EQ(t.misaligned, 1);
	EXPECT_EQ(t.max_sectors, 128u);
	EXPECT_EQ(t.max_segment_size, 4096u);
	EXPECT_EQ(t.io_opt, 12288u);
	EXPECT_EQ(t.logical_block_size, 2048);
	EXPECT_EQ(t.cluster, 0);

	// An optimal size that is no multiple of the physical block is dropped.
	t = default_limits();
	b = default_limits();
	// The top states no optimal size, so 6144 is taken over, but 4096 does not divide it. The call
	// then returns -1 and leaves io_opt at 0.
	b.physical_block_size = b.io_min = 4096;
	b.io_opt = 6144;
	EXPECT_EQ(blk_stack_limits(&t, &b, 0), -1);
	EXPECT_EQ(t.io_opt, 0u);
}
