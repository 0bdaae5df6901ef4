// Bios: vector classes, completion, adding pages under the queue's limits,
// shared bio-set caches, cloning and splitting.
#include "block_env.h"
#include <orvane/slab.h>

namespace {

// Gives each test a fresh disk of 1 << 20 sectors, so limits set on d.q last no longer than one
// test.
struct bio_test : ::testing::Test {
	test_disk d;
	void SetUp() override
	{
		d.setup(1 << 20, 2048, 4096);
		fake_printk_clear();
	}
	void TearDown() override { d.teardown(); }
};

} // namespace

// Four vectors fit inside the bio itself, so counts 1 to 4 need no pool and all report room for 4.
// Larger counts round up to a class: 5 gets 16, 17 gets 64, 200 gets 256. Zero yields a valid bio
// without vectors, and 257 is past the largest class, so it yields null.
TEST_F(bio_test, allocation_picks_the_smallest_vector_class)
{
	struct alloc_case {
		int nr;
		bool ok;
		u32 max_vecs;
		unsigned pool;
	};
	const alloc_case cases[] = {
		{0, true, 0, BIO_POOL_NONE}, {1, true, 4, BIO_POOL_NONE}, {4, true, 4, BIO_POOL_NONE},
		{5, true, 16, 2},            {17, true, 64, 3},           {128, true, 128, 4},
		{200, true, 256, 5},         {256, true, 256, 5},         {257, false, 0, 0},
	};
	for (const auto &c : cases) {
		struct bio *bio = bio_alloc(GFP_KERNEL, c.nr);
		ASSERT_EQ(bio != nullptr, c.ok) << c.nr;
		if (!bio)
			continue;
		EXPECT_EQ(bio->bi_max_vecs, c.max_vecs) << c.nr;
		EXPECT_EQ(bio_pool_idx(bio), c.pool) << c.nr;
		EXPECT_EQ(bio->bi_io_vec == nullptr, c.nr == 0) << c.nr;
		EXPECT_EQ(bio->bi_io_vec == bio->bi_inline_vecs, c.nr >= 1 && c.nr <= 4) << c.nr;
		EXPECT_TRUE(bio_flagged(bio, BIO_UPTODATE));
		EXPECT_EQ(bio->bi_comp_cpu, -1);
		bio_put(bio);
	}
	// bio_kmalloc keeps the vectors behind the bio whatever their number, so 1024 of them still
	// sit in bi_inline_vecs.
	struct bio *big = bio_kmalloc(GFP_KERNEL, 1024);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(big->bi_max_vecs, 1024u);
	EXPECT_EQ(big->bi_io_vec, big->bi_inline_vecs);
	bio_put(big);
	EXPECT_EQ(bio_kmalloc(GFP_KERNEL, 1025), nullptr);
}

// A given error is reported as it is; with error 0, a cleared BIO_UPTODATE turns into -EIO. A
// failing end also clears the bit, so it stays set only in the first case.
TEST_F(bio_test, completion_reports_a_lost_uptodate_bit_as_an_io_error)
{
	struct endio_case {
		bool uptodate;
		int error;
		int reported;
	};
	const endio_case cases[] = {{true, 0, 0}, {true, -ENOSPC, -ENOSPC}, {false, 0, -EIO}};
	for (const auto &c : cases) {
		bio_result res;
		struct bio *bio = make_bio(&d.whole, 0, 0, 0, nullptr, 0, &res);
		if (!c.uptodate)
			bio->bi_flags &= ~(1u << BIO_UPTODATE);
		bio_endio(bio, c.error);
		EXPECT_EQ(res.calls, 1);
		EXPECT_EQ(res.error, c.reported) << c.error;
		EXPECT_EQ(bio_flagged(bio, BIO_UPTODATE), c.uptodate && !c.error);
		bio_put(bio);
	}
}

// The sector and segment limits are put back after use, so that a later refusal has a single
// cause. bio_add_page returns the whole length when it takes a piece and 0 when it refuses.
TEST_F(bio_test, adding_pages_respects_the_queue_limits)
{
	struct page *pg = block_test_pages(3);
	struct blkdev_queue *q = d.q;

	// A piece continuing the last vector on its page grows that vector.
	struct bio *bio = bio_alloc(GFP_KERNEL, 4);
	bio->bi_bdev = &d.whole;
	EXPECT_EQ(bio_add_page(bio, pg, 1024, 0), 1024);
	EXPECT_EQ(bio_add_page(bio, pg, 1024, 1024), 1024);
	EXPECT_EQ(bio->bi_vcnt, 1);
	EXPECT_EQ(bio->bi_io_vec[0].bv_len, 2048u);
	EXPECT_EQ(bio->bi_size, 2048u);

	// Clones share their vectors and take nothing.
	struct bio *clone = bio_clone(bio, GFP_KERNEL);
	ASSERT_NE(clone, nullptr);
	EXPECT_EQ(clone->bi_size, 2048u);
	EXPECT_EQ(clone->bi_io_vec[0].bv_page, pg);
	EXPECT_EQ(bio_add_page(clone, pg + 1, 512, 0), 0);
	bio_put(clone);
	bio_put(bio);

	// The sector limit refuses even with vector slots free.
	blk_queue_max_sectors(q, 8);
	bio = bio_alloc(GFP_KERNEL, 4);
	bio->bi_bdev = &d.whole;
	EXPECT_EQ(bio_add_page(bio, pg, 4096, 0), 4096);
	// Eight sectors are 4096 bytes, already used up by the first page; this piece would be a
	// ninth.
	EXPECT_EQ(bio_add_page(bio, pg + 1, 512, 0), 0);
	EXPECT_EQ(bio->bi_vcnt, 1);
	bio_put(bio);
	blk_queue_max_sectors(q, 255);

	// With two segments allowed, pages that are not contiguous stop at
	// two; contiguous ones count as one segment after the recount.
	blk_queue_max_phys_segments(q, 2);
	bio = bio_alloc(GFP_KERNEL, 16);
	bio->bi_bdev = &d.whole;
	EXPECT_EQ(bio_add_page(bio, pg, 512, 0), 512);
	EXPECT_EQ(bio_add_page(bio, pg + 2, 512, 0), 512);
	EXPECT_EQ(bio_add_page(bio, pg + 4, 512, 0), 0) << "a third segment";
	bio_put(bio);
	bio = bio_alloc(GFP_KERNEL, 16);
	bio->bi_bdev = &d.whole;
	EXPECT_EQ(bio_add_page(bio, pg, 4096, 0), 4096);
	EXPECT_EQ(bio_add_page(bio, pg + 1, 4096, 0), 4096);
	// Counted by vectors this would be a third segment. The recount joins the first two pages into
	// one, which leaves room under the limit of 2.
	EXPECT_EQ(bio_add_page(bio, pg + 2, 4096, 0), 4096) << "contiguous pages join the first segment";
	EXPECT_EQ(bio_phys_segments(q, bio), 1);
	bio_put(bio);
	blk_queue_max_phys_segments(q, MAX_PHYS_SEGMENTS);

	// Vector slots run out.
	bio = bio_alloc(GFP_KERNEL, 1);
	bio->bi_bdev = &d.whole;
	// Asking for one vector still gives the four inline slots. Every second frame is used so that
	// no piece continues the one before.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(bio_add_page(bio, pg + 2 * (i % 4), 512, 0), 512) << i;
	EXPECT_EQ(bio_add_page(bio, pg + 7, 512, 0), 0) << "a fifth vector";
	bio_put(bio);
	__free_pages(pg, 3);
}

// Accepts a vector only while the bio stays within 1024 bytes: 0 + 1024 passes, 1024 + 512 returns
// 0, which refuses it.
static int merge_only_1k(struct blkdev_queue *, struct bvec_merge_data *bvm, struct biovec *bv)
{
	return bvm->bi_size + bv->bv_len <= 1024 ? (int)bv->bv_len : 0;
}

// Both refusals must leave the bio as it was: the vector's length back at 1024, the unused slot
// cleared and bi_size unchanged.
TEST_F(bio_test, a_merge_function_can_refuse_a_vector)
{
	struct page *pg = block_test_pages(1);
	blk_queue_merge_bvec(d.q, merge_only_1k);
	struct bio *bio = bio_alloc(GFP_KERNEL, 4);
	bio->bi_bdev = &d.whole;
	EXPECT_EQ(bio_add_page(bio, pg, 1024, 0), 1024);
	EXPECT_EQ(bio_add_page(bio, pg, 512, 1024), 0) << "growing the vector";
	EXPECT_EQ(bio->bi_io_vec[0].bv_len, 1024u);
	EXPECT_EQ(bio_add_page(bio, pg + 1, 512, 0), 0) << "a new vector";
	EXPECT_EQ(bio->bi_vcnt, 1);
	EXPECT_EQ(bio->bi_io_vec[1].bv_page, nullptr);
	EXPECT_EQ(bio->bi_size, 1024u);
	bio_put(bio);
	blk_queue_merge_bvec(d.q, nullptr);
	__free_pages(pg, 1);
}

TEST_F(bio_test, sets_of_one_element_size_share_a_cache)
{
	// Finds an entry by its cache pointer. The result is good only until the table grows, as
	// growth may move the array.
	auto find_entry = [](struct kmem_cache *c) -> struct bio_slab * {
		for (u32 i = 0; i < bio_slab_nr; i++)
			if (bio_slab_table[i].slab == c)
				return &bio_slab_table[i];
		return nullptr;
	};
	struct bioset *a = bioset_create(2, 64);
	struct bioset *b = bioset_create(2, 64);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->bio_slab, b->bio_slab);
	struct bio_slab *entry = find_entry(a->bio_slab);
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(entry->slab_ref, 2u);

	// Enough other sizes to grow the table: the caches keep their names.
	struct bioset *others[4];
	for (int i = 0; i < 4; i++)
		others[i] = bioset_create(2, 128 + 32 * (u32)i);
	EXPECT_GE(bio_slab_max, 4u);
	for (auto *s : others) {
		struct bio_slab *e = find_entry(s->bio_slab);
		ASSERT_NE(e, nullptr);
		EXPECT_STREQ(kmem_cache_name(s->bio_slab), e->name);
	}

	// A bio from a set lies front-space bytes into its element.
	struct bio *bio = bio_alloc_bioset(GFP_KERNEL, 2, a);
	ASSERT_NE(bio, nullptr);
	bio_free(bio, a);

	// Looked up afresh because creating the other sets may have moved the table. From here on sets
	// are only freed, so the pointer stays usable.
	entry = find_entry(a->bio_slab);
	bioset_free(a);
	EXPECT_EQ(entry->slab_ref, 1u);
	EXPECT_NE(entry->slab, nullptr);
	bioset_free(b);
	EXPECT_EQ(entry->slab, nullptr) << "the last set destroys the cache";
	for (auto *s : others)
		bioset_free(s);
}

// Three sectors are 1536 bytes, so the 16 sectors from 100 split into 100 to 102 and 103 to 115.
// The pair is held three times, by each half and by the caller, and the original ends when the
// last hold is dropped. The -EIO comes first and the later 0 must not overwrite it.
TEST_F(bio_test, split_halves_end_the_original_once_with_the_first_error)
{
	struct page *pg = block_test_pages(1);
	bio_result res;
	struct bio *bio = make_bio(&d.whole, 100, 1, 8192, pg, 0, &res);
	struct bio_pair *bp = bio_split(bio, 3);
	EXPECT_EQ(bp->bio1.bi_sector, 100u);
	EXPECT_EQ(bp->bio1.bi_size, 1536u);
	EXPECT_EQ(bp->bio1.bi_io_vec[0].bv_len, 1536u);
	EXPECT_EQ(bp->bio2.bi_sector, 103u);
	EXPECT_EQ(bp->bio2.bi_size, 8192u - 1536u);
	EXPECT_EQ(bp->bio2.bi_io_vec[0].bv_offset, 1536u);
	EXPECT_EQ(bp->bio2.bi_io_vec[0].bv_len, 8192u - 1536u);
	EXPECT_EQ(bio->bi_io_vec[0].bv_len, 8192u) << "the original is left alone";

	bio_endio(&bp->bio2, -EIO);
	bio_endio(&bp->bio1, 0);
	EXPECT_EQ(res.calls, 0) << "the caller's own reference is still held";
	bio_pair_release(bp);
	EXPECT_EQ(res.calls, 1);
	EXPECT_EQ(res.error, -EIO);
	bio_put(bio);

	// Only a bio of one vector at index 0 can be split.
	struct bio *two = make_bio(&d.whole, 0, 2, 4096, pg, 0, &res);
	// The death test runs in a child process, so the bio is still intact here and can be altered
	// for the next case.
	EXPECT_DEATH(bio_split(two, 1), "kernel BUG");
	two->bi_vcnt = 1;
	two->bi_idx = 1;
	EXPECT_DEATH(bio_split(two, 1), "kernel BUG");
	bio_put(two);
	__free_pages(pg, 1);
}

// Each vector covers bytes 512 to 1535 of its page. With bi_idx at 1 only the second page's range
// may turn to zero; bytes 511 and 1536 catch a fill that starts early or runs over.
TEST_F(bio_test, zero_fill_clears_only_the_vectors_not_yet_done)
{
	struct page *pg = block_test_pages(1);
	memset(page_address(pg), 0xaa, 2 * PAGE_SIZE);
	bio_result res;
	struct bio *bio = make_bio(&d.whole, 0, 2, 1024, pg, 512, &res);
	bio->bi_idx = 1;
	zero_fill_bio(bio);
	auto *first = (unsigned char *)page_address(pg);
	auto *second = (unsigned char *)page_address(pg + 1);
	EXPECT_EQ(first[512], 0xaa) << "vector 0 is done";
	EXPECT_EQ(second[511], 0xaa);
	for (int i = 512; i < 1536; i++)
		ASSERT_EQ(second[i], 0) << i;
	EXPECT_EQ(second[1536], 0xaa);
	bio_put(bio);
	__free_pages(pg, 1);
}

// With blocks of 2048 bytes a 4096-byte vector counts 2. Index 2 has 4 blocks before it and offset
// 2048 adds 1; index 9 is cut to the last vector, 2, which gives 4 again.
TEST_F(bio_test, sector_offset_counts_logical_blocks)
{
	blk_queue_logical_block_size(d.q, 2048);
	bio_result res;
	struct page *pg = block_test_pages(2);
	struct bio *bio = make_bio(&d.whole, 0, 3, 4096, pg, 0, &res);
	EXPECT_EQ(bio_sector_offset(bio, 2, 2048), 4u + 1u);
	EXPECT_EQ(bio_sector_offset(bio, 9, 0), 4u) << "past the end counts as the last vector";
	blk_queue_logical_block_size(d.q, 512);
	bio_put(bio);
	__free_pages(pg, 2);
}
