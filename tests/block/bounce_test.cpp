// Bounce buffers: which segments of a bio are replaced, the data copied
// into the bounce pages for writes and back for reads, the pages returned
// on completion, and the two pools.
#include "block_env.h"
#include <orvane/highmem.h>
#include <orvane/mempool.h>
#include <orvane/mmzone.h>

extern "C" {
unsigned long totalhigh_pages; // the block tests' board: no high memory
extern struct mempool *bounce_page_pool, *bounce_isa_pool;
int bounce_pool_init(void);
}

namespace {

struct bounce_test : ::testing::Test {
	test_disk d;
	struct page *pg = nullptr; // three frames: pg at the limit, pg + 1 and pg + 2 above it
	bio_result res;

	void SetUp() override
	{
		d.setup(1 << 20, 2048, 4096);
		// The board has no high memory; the high pool is made as on one that has.
		if (!bounce_page_pool) {
			unsigned long saved = totalhigh_pages;
			totalhigh_pages = FAKE_HIGH_PAGES;
			bounce_pool_init();
			totalhigh_pages = saved;
		}
		pg = block_test_pages(2);
		for (int i = 0; i < 3; i++)
			memset(page_address(pg + i), 'a' + i, PAGE_SIZE);
		fake_printk_clear();
	}
	void TearDown() override { d.teardown(); }

	// The queue reaches frames up to pg's, through the given pool.
	void limit_at_pg(bool isa)
	{
		d.q->limits.bounce_pfn = page_to_pfn(pg);
		d.q->bounce_gfp = isa ? (GFP_NOIO | GFP_DMA) : GFP_NOIO;
		if (isa)
			bounce_isa_pool_init();
	}

	// Segments on pg, pg + 1 and pg again, 512 bytes each at offset 1024.
	struct bio *three_segments(unsigned rw)
	{
		struct bio *bio = make_bio(&d.whole, 100, 3, 512, pg, 1024, &res);
		bio->bi_io_vec[2].bv_page = pg;
		bio->bi_rw = rw;
		return bio;
	}

	static long bounce_pages() { return global_page_state(NR_BOUNCE); }
};

TEST_F(bounce_test, only_the_segment_above_the_limit_is_bounced_and_a_write_carries_its_data)
{
	limit_at_pg(true);
	struct bio *orig = three_segments(WRITE);
	struct bio *b = orig;
	long before = bounce_pages();
	blk_queue_bounce(d.q, &b);
	ASSERT_NE(b, orig);
	EXPECT_TRUE(bio_flagged(b, BIO_BOUNCED));
	EXPECT_EQ(b->bi_private, orig);
	EXPECT_EQ(b->bi_sector, orig->bi_sector);
	EXPECT_EQ(b->bi_size, orig->bi_size);
	EXPECT_EQ(b->bi_vcnt, 3);
	EXPECT_EQ(b->bi_bdev, orig->bi_bdev);
	EXPECT_EQ(b->bi_rw, (u32)WRITE);
	EXPECT_EQ(b->bi_io_vec[0].bv_page, pg);
	EXPECT_EQ(b->bi_io_vec[2].bv_page, pg);
	struct biovec *bv = &b->bi_io_vec[1];
	ASSERT_NE(bv->bv_page, pg + 1);
	EXPECT_EQ(bv->bv_len, 512u);
	EXPECT_EQ(bv->bv_offset, 1024u);
	EXPECT_EQ(memcmp((char *)page_address(bv->bv_page) + 1024, (char *)page_address(pg + 1) + 1024, 512), 0);
	EXPECT_EQ(bounce_pages(), before + 1);

	bio_endio(b, 0);
	EXPECT_EQ(res.calls, 1);
	EXPECT_EQ(res.error, 0);
	EXPECT_EQ(bounce_pages(), before);
	bio_put(orig);
}

TEST_F(bounce_test, a_read_is_copied_back_only_when_it_succeeds)
{
	for (int error : {0, -EIO}) {
		SCOPED_TRACE(error);
		memset(page_address(pg + 1), 'b', PAGE_SIZE);
		limit_at_pg(false);
		struct bio *orig = three_segments(READ);
		struct bio *b = orig;
		blk_queue_bounce(d.q, &b);
		ASSERT_NE(b, orig);
		// The device fills the bounce page.
		memset((char *)page_address(b->bi_io_vec[1].bv_page) + 1024, 'z', 512);
		if (error)
			b->bi_flags &= ~(1u << BIO_UPTODATE);
		res = bio_result{};
		bio_endio(b, error);
		EXPECT_EQ(res.calls, 1);
		EXPECT_EQ(res.error, error);
		const char *data = (const char *)page_address(pg + 1) + 1024;
		EXPECT_EQ(data[0], error ? 'b' : 'z');
		EXPECT_EQ(data[511], error ? 'b' : 'z');
		EXPECT_EQ(data[512], 'b'); // past the segment: untouched
		EXPECT_EQ(bounce_pages(), 0);
		bio_put(orig);
	}
}

TEST_F(bounce_test, a_not_supported_mark_reaches_the_submitted_bio)
{
	limit_at_pg(true);
	struct bio *orig = three_segments(WRITE);
	struct bio *b = orig;
	blk_queue_bounce(d.q, &b);
	ASSERT_NE(b, orig);
	b->bi_flags |= 1u << BIO_EOPNOTSUPP;
	bio_endio(b, -EOPNOTSUPP);
	EXPECT_TRUE(bio_flagged(orig, BIO_EOPNOTSUPP));
	EXPECT_EQ(res.error, -EOPNOTSUPP);
	bio_put(orig);
}

TEST_F(bounce_test, bios_that_need_nothing_stay_as_they_are)
{
	// Every segment at or below the limit.
	limit_at_pg(true);
	struct bio *low = make_bio(&d.whole, 0, 2, 512, pg, 0, &res);
	low->bi_io_vec[1].bv_page = pg;
	struct bio *b = low;
	blk_queue_bounce(d.q, &b);
	EXPECT_EQ(b, low);
	bio_put(low);

	// A queue that reaches all of memory never bounces.
	d.q->limits.bounce_pfn = blk_max_pfn;
	d.q->bounce_gfp = GFP_NOIO;
	struct bio *any = three_segments(WRITE);
	b = any;
	blk_queue_bounce(d.q, &b);
	EXPECT_EQ(b, any);
	bio_put(any);

	// A bio without data.
	struct bio *empty = make_bio(&d.whole, 0, 0, 0, pg, 0, &res);
	b = empty;
	limit_at_pg(true);
	blk_queue_bounce(d.q, &b);
	EXPECT_EQ(b, empty);
	bio_put(empty);
}

TEST_F(bounce_test, the_isa_pool_is_made_once_and_the_high_pool_only_with_high_memory)
{
	bounce_isa_pool_init();
	struct mempool *isa = bounce_isa_pool;
	ASSERT_NE(isa, nullptr);
	fake_printk_clear();
	bounce_isa_pool_init();
	EXPECT_EQ(bounce_isa_pool, isa);
	EXPECT_EQ(std::string(fake_printk_log).find("isa bounce pool"), std::string::npos);

	unsigned long saved = totalhigh_pages;
	totalhigh_pages = 0;
	struct mempool *high = bounce_page_pool;
	bounce_page_pool = nullptr;
	bounce_pool_init();
	EXPECT_EQ(bounce_page_pool, nullptr);
	EXPECT_EQ(fake_printk_len, 0u);
	totalhigh_pages = FAKE_HIGH_PAGES;
	bounce_pool_init();
	ASSERT_NE(bounce_page_pool, nullptr);
	EXPECT_NE(std::string(fake_printk_log).find("highmem bounce pool size: 64 pages"), std::string::npos);
	mempool_destroy(bounce_page_pool);
	bounce_page_pool = high;
	totalhigh_pages = saved;
}

} // namespace
