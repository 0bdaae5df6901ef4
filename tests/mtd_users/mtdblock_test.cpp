// mtdblock's erase-block cache over the RAM NOR device: read-modify-write
// of one block, write-back when another block is written, on flush and on
// the last close, reads served from a dirty block, failed erases and
// writes that keep the changed data, and devices written through directly.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "test_flash.h"
#include "fake_sched.h"
#include "boot.h"
#include <orvane/mtd/blktrans.h>
#include <orvane/errno.h>
#include "../../drivers/mtd/mtdblock.h"

namespace {

constexpr uint64_t KB = 1024;

struct MtdBlock : ::testing::Test {
	std::unique_ptr<test_flash> nor;
	struct mtd_blktrans_dev *dev = nullptr;
	char sector[512];

	void SetUp() override
	{
		mtd_users_boot();
		fake_sched_reset();
		make(MTD_CAP_NORFLASH);
	}
	void TearDown() override { EXPECT_EQ(nor->del(), 0); }
	void make(u32 flags)
	{
		if (nor) {
			EXPECT_EQ(nor->del(), 0);
		}
		nor = std::make_unique<test_flash>(512 * KB, 128 * KB, flags);
		for (size_t i = 0; i < nor->size; i++)
			nor->data[i] = (uint8_t)(i >> 9); // each sector holds its number
		ASSERT_EQ(nor->add(), 0);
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
	EXPECT_EQ(nor->r->nr_reads, 1);
	EXPECT_EQ(nor->r->nr_erased_blocks, 0);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY);
	EXPECT_EQ(on_flash(0), 0);

	// Reads of the dirty block come from the cache.
	EXPECT_EQ(read(17), 0xA0);
	EXPECT_EQ(nor->r->nr_reads, 1);
	// Other blocks come from the flash.
	EXPECT_EQ(read(300), (uint8_t)300);
	EXPECT_EQ(nor->r->nr_reads, 2);

	// Sector 256 opens block 1: block 0 goes out whole, once.
	ASSERT_EQ(write(256, 0xB1), 0);
	EXPECT_EQ(nor->r->nr_erased_blocks, 1u);
	EXPECT_EQ(nor->r->nr_writes, 1);
	for (unsigned long s = 0; s < 256; s++)
		ASSERT_EQ(on_flash(s), 0xA0) << s;
	EXPECT_EQ(cache()->cache_offset, 128 * KB);

	// Flush writes block 1 back with the rest of it unchanged.
	EXPECT_EQ(mtdblock_tr.flush(dev), 0);
	EXPECT_EQ(nor->syncs, 1);
	EXPECT_EQ(nor->r->nr_erased_blocks, 2);
	EXPECT_EQ(on_flash(256), 0xB1);
	EXPECT_EQ(on_flash(257), (uint8_t)257);
	EXPECT_EQ(on_flash(511), (uint8_t)511);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_EMPTY);
	// Nothing dirty: a second flush touches nothing.
	EXPECT_EQ(mtdblock_tr.flush(dev), 0);
	EXPECT_EQ(nor->r->nr_erased_blocks, 2);
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
}

TEST_F(MtdBlock, switching_blocks_writes_each_back_and_reloads)
{
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	ASSERT_EQ(write(3, 0x11), 0);   // block 0 loaded
	ASSERT_EQ(write(260, 0x22), 0); // block 0 out, block 1 loaded
	ASSERT_EQ(write(4, 0x33), 0);   // block 1 out, block 0 loaded again
	EXPECT_EQ(nor->r->nr_reads, 3);
	EXPECT_EQ(nor->r->nr_erased_blocks, 2u);
	EXPECT_EQ(nor->r->nr_writes, 2u);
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
		const char *what;
		u64 erase_at, write_at;
		bool async;
		size_t limit;
	};
	const fcase cases[] = {
		{"erase refused", 0, RAM_MTD_NO_FAULT, false, SIZE_MAX},
		{"erase failed afterwards", 64 * KB, RAM_MTD_NO_FAULT, true, SIZE_MAX},
		{"program failed", RAM_MTD_NO_FAULT, 0, false, SIZE_MAX},
		{"program cut with an error", RAM_MTD_NO_FAULT, 4096, false, SIZE_MAX},
		{"program cut silently", RAM_MTD_NO_FAULT, RAM_MTD_NO_FAULT, false, 4096},
	};
	for (const auto &c : cases) {
		auto inject = [&] {
			nor->r->erase_fault.at = c.erase_at;
			nor->r->erase_fail_async = c.async;
			nor->r->write_fault.at = c.write_at;
			nor->write_limit = c.limit;
		};
		inject();
		unsigned writes = nor->r->nr_writes;
		// A write to another block needs the write-back first: it fails,
		// and the new sector is not taken either.
		EXPECT_EQ(write(300, 0x77), -EIO) << c.what;
		EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY) << c.what;
		EXPECT_EQ(cache()->cache_offset, 0u) << c.what;
		// An erase that failed is never programmed over.
		if (c.erase_at != RAM_MTD_NO_FAULT) {
			EXPECT_EQ(nor->r->nr_writes, writes) << c.what;
		}
		nor->heal();
		EXPECT_EQ(read(1), 0x66) << c.what;
		// The flush after a failure says so too.
		inject();
		EXPECT_EQ(mtdblock_tr.flush(dev), -EIO) << c.what;
		EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_DIRTY) << c.what;
		nor->heal();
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
	nor->r->read_fault.at = 100 * KB;
	EXPECT_EQ(write(1, 0x12), -EIO);
	EXPECT_EQ(cache()->cache_state, MTDBLK_STATE_EMPTY);
	nor->heal();
	EXPECT_EQ(mtdblock_tr.release(dev), 0);
	EXPECT_EQ(nor->r->nr_erased_blocks, 0);
}

TEST_F(MtdBlock, a_device_that_needs_no_erase_is_written_through)
{
	make(MTD_CAP_NORFLASH | MTD_FLAG_NO_ERASE);
	ASSERT_EQ(mtdblock_tr.open(dev), 0);
	EXPECT_EQ(cache()->cache_size, 0u);
	nor->fill(0xFF);
	ASSERT_EQ(write(7, 0x5A), 0);
	EXPECT_EQ(nor->r->nr_writes, 1);
	EXPECT_EQ(nor->r->nr_erased_blocks, 0);
	EXPECT_EQ(nor->r->nr_reads, 0);
	EXPECT_EQ(cache()->cache_data, nullptr);
	EXPECT_EQ(on_flash(7), 0x5A);
	EXPECT_EQ(read(7), 0x5A);
	EXPECT_EQ(nor->r->nr_reads, 1);
	nor->r->write_fault.at = 8 * 512;
	EXPECT_EQ(write(8, 0x00), -EIO);
	nor->heal();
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
