// mtdblock's erase-block cache over the RAM NOR device: read-modify-write
// of one block, write-back when another block is written, on flush and on
// the last close, reads served from a dirty block, failed erases and
// writes that keep the changed data, and devices written through directly.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "mtd_standin.h"
#include "fake_sched.h"
#include "boot.h"
#include <orvane/mtd/blktrans.h>
#include <orvane/errno.h>
#include "../../drivers/mtd/mtdblock.h"

namespace {

constexpr uint64_t KB = 1024;

struct MtdBlock : ::testing::Test {
	std::unique_ptr<ram_nor> nor;
	struct mtd_blktrans_dev *dev = nullptr;
	char sector[512];

	void SetUp() override
	{
		mtd_users_boot();
		fake_sched_reset();
		make(MTD_CAP_NORFLASH);
	}
	void TearDown() override { EXPECT_EQ(standin_del(nor.get()), 0); }
	void make(u32 flags)
	{
		if (nor)
			EXPECT_EQ(standin_del(nor.get()), 0);
		nor = std::make_unique<ram_nor>(512 * KB, 128 * KB, flags);
		for (size_t i = 0; i < nor->data.size(); i++)
			nor->data[i] = (uint8_t)(i >> 9); // each sector holds its number
		ASSERT_EQ(standin_add(nor.get()), 0);
		dev = nullptr;
		struct mtd_blktrans_dev *d;
		list_for_each_entry(d, &mtdblock_tr.devs, list)
			if (d->mtd == &nor->mtd)
				dev = d;
		ASSERT_NE(dev, nullptr);
	}
	struct mtdblk_cache *cache() { return mtdblks[dev->devnum]; }
	int write(unsigned long s, uint8_t v)
	{
		memset(sector, v, sizeof(sector));
		return mtdblock_tr.writesect(dev, s, sector);
	}
	uint8_t read(unsigned long s)
	{
		memset(sector, 0xEE, sizeof(sector));
		EXPECT_EQ(mtdblock_tr.readsect(dev, s, sector), 0) << s;
		for (char c : sector)
			EXPECT_EQ((uint8_t)c, (uint8_t)sector[0]) << s;
		return (uint8_t)sector[0];
	}
	uint8_t on_flash(unsigned long s) { return nor->data[s * 512]; }
};

TEST_F(MtdBlock, sequential_sectors_of_a_block_cost_one_read_erase_and_program)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	for (unsigned long s = 0; s < 256; s++)
		ASSERT_EQ(write(s, 0xA0), 0) << s;
	EXPECT_EQ(nor->reads, 1);
	EXPECT_EQ(nor->erases, 0);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY);
	EXPECT_EQ(on_flash(0), 0);

	// Reads of the dirty block come from the cache.
	EXPECT_EQ(read(17), 0xA0);
	EXPECT_EQ(nor->reads, 1);
	// Other blocks come from the flash.
	EXPECT_EQ(read(300), (uint8_t)300);
	EXPECT_EQ(nor->reads, 2);

	// Sector 256 opens block 1: block 0 goes out whole, once.
	ASSERT_EQ(write(256, 0xB1), 0);
	ASSERT_EQ(nor->erased.size(), 1u);
	EXPECT_EQ(nor->erased[0], (std::pair<uint64_t, uint64_t>(0, 128 * KB)));
	EXPECT_EQ(nor->writes, 1);
	for (unsigned long s = 0; s < 256; s++)
		ASSERT_EQ(on_flash(s), 0xA0) << s;
	EXPECT_EQ(cache()->cache_offset, 128 * KB);

	// Flush writes block 1 back with the rest of it unchanged.
	EXPECT_EQ(mtdblock_tr.flush(dev), 0);
	EXPECT_EQ(nor->syncs, 1);
	EXPECT_EQ(nor->erases, 2);
	EXPECT_EQ(on_flash(256), 0xB1);
	EXPECT_EQ(on_flash(257), (uint8_t)257);
	EXPECT_EQ(on_flash(511), (uint8_t)511);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_EMPTY);
	// Nothing dirty: a second flush touches nothing.
	EXPECT_EQ(mtdblock_tr.flush(dev), 0);
	EXPECT_EQ(nor->erases, 2);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
}

TEST_F(MtdBlock, switching_blocks_writes_each_back_and_reloads)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	ASSERT_EQ(write(3, 0x11), 0);   // block 0 loaded
	ASSERT_EQ(write(260, 0x22), 0); // block 0 out, block 1 loaded
	ASSERT_EQ(write(4, 0x33), 0);   // block 1 out, block 0 loaded again
	EXPECT_EQ(nor->reads, 3);
	ASSERT_EQ(nor->erased.size(), 2u);
	EXPECT_EQ(nor->erased[0].first, 0u);
	EXPECT_EQ(nor->erased[1].first, 128 * KB);
	EXPECT_EQ(on_flash(3), 0x11);
	EXPECT_EQ(on_flash(260), 0x22);
	EXPECT_EQ(on_flash(4), (uint8_t)4); // still only in the cache
	EXPECT_EQ(read(4), 0x33);
	EXPECT_EQ(read(3), 0x11);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
	EXPECT_EQ(on_flash(4), 0x33);
	EXPECT_EQ(on_flash(3), 0x11);
	EXPECT_EQ(on_flash(5), (uint8_t)5);
}

TEST_F(MtdBlock, opens_share_one_cache_and_the_last_close_finishes_it)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	struct mtdblk_cache *c = cache();
	EXPECT_EQ(c->count, 2);
	EXPECT_EQ(c->cache_size, 128 * KB);
	EXPECT_EQ(c->cache_data, nullptr); // allocated at the first write
	ASSERT_EQ(write(9, 0x44), 0);
	EXPECT_NE(c->cache_data, nullptr);

	EXPECT_EQ(mtdblock_tr.release(dev), 0);
	EXPECT_EQ(cache(), c); // kept for the other open
	EXPECT_EQ(c->count, 1);
	EXPECT_NE(c->cache_data, nullptr);
	EXPECT_EQ(nor->syncs, 0);
	EXPECT_EQ(on_flash(9), 0x44); // every close writes back

	ASSERT_EQ(write(10, 0x55), 0);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
	EXPECT_EQ(cache(), nullptr);
	EXPECT_EQ(nor->syncs, 1);
	EXPECT_EQ(on_flash(10), 0x55);
}

TEST_F(MtdBlock, a_failed_write_back_keeps_the_block_dirty)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	ASSERT_EQ(write(1, 0x66), 0);

	struct fcase {
		int fail_erase;
		bool late;
		int fail_write;
		size_t limit;
		int err;
	};
	const fcase cases[] = {
		{1, false, 0, SIZE_MAX, -EIO}, // erase refused
		{1, true, 0, SIZE_MAX, -EIO},  // erase reported failed afterwards
		{0, false, 1, SIZE_MAX, -EIO}, // program failed
		{0, false, 0, 4096, -EIO},     // program cut short
	};
	for (const auto &c : cases) {
		nor->fail_erase = c.fail_erase;
		nor->fail_erase_late = c.late;
		nor->fail_write = c.fail_write;
		nor->write_limit = c.limit;
		int writes = nor->writes;
		// A write to another block needs the write-back first: it fails,
		// and the new sector is not taken either.
		EXPECT_EQ(write(300, 0x77), c.err) << c.fail_erase << c.late << c.fail_write;
		EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY);
		EXPECT_EQ(cache()->cache_offset, 0u);
		// An erase that failed is never programmed over.
		if (c.fail_erase)
			EXPECT_EQ(nor->writes, writes);
		EXPECT_EQ(read(1), 0x66);
		nor->write_limit = SIZE_MAX;
		nor->fail_erase_late = false;
		// The flush after a failure says so too.
		nor->fail_erase = c.fail_erase;
		nor->fail_erase_late = c.late;
		nor->fail_write = c.fail_write;
		nor->write_limit = c.limit;
		EXPECT_EQ(mtdblock_tr.flush(dev), c.err);
		EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY);
		nor->write_limit = SIZE_MAX;
		nor->fail_erase_late = false;
	}
	// Once the flash works again nothing was lost.
	EXPECT_EQ(mtdblock_tr.flush(dev), 0);
	EXPECT_EQ(on_flash(1), 0x66);
	EXPECT_EQ(on_flash(2), 2);
	EXPECT_EQ(on_flash(300), (uint8_t)300);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
}

TEST_F(MtdBlock, a_failed_block_load_caches_nothing)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	nor->mtd.size = 64 * KB; // the block's read now runs past the device
	EXPECT_NE(write(1, 0x12), 0);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_EMPTY);
	nor->mtd.size = 512 * KB;
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
	EXPECT_EQ(nor->erases, 0);
}

TEST_F(MtdBlock, a_device_that_needs_no_erase_is_written_through)
{
	make(MTD_CAP_NORFLASH | MTD_FLAG_NO_ERASE);
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	EXPECT_EQ(cache()->cache_size, 0u);
	nor->fill(0xFF);
	ASSERT_EQ(write(7, 0x5A), 0);
	EXPECT_EQ(nor->writes, 1);
	EXPECT_EQ(nor->erases, 0);
	EXPECT_EQ(nor->reads, 0);
	EXPECT_EQ(cache()->cache_data, nullptr);
	EXPECT_EQ(on_flash(7), 0x5A);
	EXPECT_EQ(read(7), 0x5A);
	EXPECT_EQ(nor->reads, 1);
	nor->fail_write = 1;
	EXPECT_EQ(write(8, 0x00), -EIO);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
}

TEST_F(MtdBlock, devices_show_as_sector_counts_and_read_only_without_write_access)
{
	EXPECT_EQ(dev->size, 1024u);
	EXPECT_EQ(dev->readonly, 0);
	EXPECT_EQ(dev->devnum, nor->mtd.index);
	make(0);
	EXPECT_EQ(dev->readonly, 1);
}

} // namespace
