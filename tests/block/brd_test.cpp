// RAM disks below the block layer: bios copied into pages allocated on
// first write (across a page boundary too), unwritten sectors reading as
// zeros without allocating, the capacity limit, empty bios, and freeing.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include "../../drivers/block/brd.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/errno.h>
#include "block_boot.h"

namespace {

// result starts at 1, which is neither success nor an error code the tests compare with, so a bio
// that was never ended fails the comparison.
struct Bio {
	struct bio bio {};
	struct biovec vec {};
	int result = 1;
};

void bio_done(struct bio *bio, int error) { container_of(bio, Bio, bio)->result = error; }

struct BrdTest : ::testing::Test {
	struct brd_dev *brd = nullptr;
	struct bdev bdev {};
	struct page *page = nullptr;
	void SetUp() override
	{
		block_boot();
		rd_size = 64; // KB: 128 sectors
		brd = brd_alloc_device(0);
		ASSERT_NE(brd, nullptr);
		bdev.bd_disk = brd->unit_disk;
		page = alloc_page(GFP_KERNEL);
		ASSERT_NE(page, nullptr);
	}
	void TearDown() override
	{
		__free_page(page);
		brd_free_device(brd);
	}
	// sector counts 512-byte units while len and offset are bytes within the shared page. The Bio
	// lives on this stack frame, so the disk must end it before brd_submit returns; result is read
	// straight after.
	int io(int write, sector_t sector, u32 len, u32 offset = 0, bool no_segments = false)
	{
		Bio b;
		b.vec = {page, len, offset};
		b.bio.bi_sector = sector;
		b.bio.bi_bdev = &bdev;
		b.bio.bi_rw = write ? 1 : 0;
		b.bio.bi_flags = 1u << BIO_UPTODATE;
		b.bio.bi_size = len;
		b.bio.bi_vcnt = no_segments ? 0 : 1;
		b.bio.bi_io_vec = &b.vec;
		b.bio.bi_end_io = bio_done;
		EXPECT_EQ(brd_submit(brd->unit_queue, &b.bio), 0);
		return b.result;
	}
	unsigned char *data() { return (unsigned char *)page_address(page); }
	// The lookup stops at 16 entries, which is enough: 64 KB is 16 pages of 4 KB.
	size_t pages_held()
	{
		void *found[16];
		return radix_tree_gang_lookup(&brd->page_tree, found, 0, 16);
	}
};

TEST_F(BrdTest, WriteAcrossAPageBoundaryAndReadBack)
{
	for (int i = 0; i < 1024; i++)
		data()[i] = (unsigned char)(i + 1);
	// Page 0 holds sectors 0 to 7, so this write puts 512 bytes at the end of page 0 and 512 at
	// the start of page 1.
	ASSERT_EQ(io(1, 7, 1024), 0);
	EXPECT_NE(brd_page_find(brd, 7), nullptr);
	EXPECT_NE(brd_page_find(brd, 8), nullptr);
	EXPECT_EQ(pages_held(), 2u);

	memset(data(), 0, 4096);
	// Sectors 6 to 9 come back: one never written, the two written, one never written. The pattern
	// therefore starts at byte 512.
	ASSERT_EQ(io(0, 6, 2048), 0);
	std::vector<unsigned char> got(data(), data() + 2048), want(2048, 0);
	for (int i = 0; i < 1024; i++)
		want[512 + i] = (unsigned char)(i + 1);
	EXPECT_EQ(got, want);
}

TEST_F(BrdTest, UnwrittenSectorsReadAsZerosWithoutPages)
{
	// With the page full of 0xff, zeros can only come from the read itself, and byte 1023 shows
	// that nothing before the offset was touched.
	memset(data(), 0xff, 4096);
	ASSERT_EQ(io(0, 40, 512, 1024), 0);
	for (int i = 1024; i < 1536; i++)
		ASSERT_EQ(data()[i], 0) << i;
	EXPECT_EQ(data()[1023], 0xff);
	EXPECT_EQ(pages_held(), 0u);
}

TEST_F(BrdTest, CapacityAndEmptyBios)
{
	EXPECT_EQ(io(1, 120, 4096), 0);      // ends exactly at sector 128
	EXPECT_EQ(io(1, 121, 4096), -EIO);   // one sector beyond
	EXPECT_EQ(io(1, 0, 0, 0, true), -EIO);
	brd_pages_free(brd);
	EXPECT_EQ(pages_held(), 0u);
	EXPECT_EQ(brd_page_find(brd, 120), nullptr);
}

} // namespace
