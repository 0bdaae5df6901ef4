// Physical segments, the checks for a bio joining a request, requests
// joining each other, and the scatter list a driver gets.
#include "block_env.h"
#include <array>
#include <orvane/scatterlist.h>

namespace {

// Segment results depend on which of the 8 contiguous pages at pg a vector names: neighbours such
// as 0 and 1 can form one segment, 0 and 2 cannot. The fixture owns each bio_result until
// TearDown, so a test puts its bios but never deletes a result.
struct merge_test : ::testing::Test {
	test_disk d;
	struct page *pg = nullptr;
	std::vector<bio_result *> results;

	void SetUp() override
	{
		d.setup(1 << 20, 0, 0);
		pg = block_test_pages(3);
	}
	void TearDown() override
	{
		d.teardown();
		__free_pages(pg, 3);
		for (auto *r : results)
			delete r;
	}
	// A bio of the given (page, offset, length) vectors.
	struct bio *bio_of(sector_t sector, const std::vector<std::array<unsigned, 3>> &vecs, unsigned rw = READ)
	{
		auto *res = new bio_result;
		results.push_back(res);
		struct bio *bio = make_bio(&d.whole, sector, (unsigned)vecs.size(), 0, pg, 0, res);
		for (unsigned i = 0; i < vecs.size(); i++) {
			// The initializer takes the length before the offset, the reverse of the order in
			// vecs.
			bio->bi_io_vec[i] = {pg + vecs[i][0], vecs[i][2], vecs[i][1]};
			bio->bi_size += vecs[i][2];
		}
		bio->bi_rw = rw;
		return bio;
	}
	struct request *rq_of(struct bio *bio)
	{
		struct request *rq = blk_get_request(d.q, (int)bio_data_dir(bio), GFP_KERNEL);
		blk_request_from_bio(rq, bio);
		return rq;
	}
	// Puts the bios still chained to the request, then the request itself. The next pointer is
	// read first because bio_put may free the bio, and the request's own pointers are cleared so
	// that it does not go back holding dead bios. A bio that never joined the chain must be put by
	// the test.
	void put_rq(struct request *rq)
	{
		for (struct bio *b = rq->bio, *n; b; b = n) {
			n = b->bi_next;
			b->bi_next = nullptr;
			bio_put(b);
		}
		rq->bio = rq->biotail = nullptr;
		blk_put_request(rq);
	}
};

} // namespace

TEST_F(merge_test, segments_follow_the_hardware_rules)
{
	struct seg_case {
		const char *what;
		std::vector<std::array<unsigned, 3>> vecs;
		void (*limit)(struct blkdev_queue *q);
		u32 segments;
	};
	// Both boundary cases cover 4096 contiguous bytes under the mask 0xfff. Starting at offset 0
	// they stay in one 4 KB window; starting at 2048 they run into the next, which splits them.
	const seg_case cases[] = {
		{"contiguous pages", {{0, 0, 4096}, {1, 0, 4096}}, nullptr, 1},
		{"not contiguous", {{0, 0, 4096}, {2, 0, 4096}}, nullptr, 2},
		{"clustering off", {{0, 0, 4096}, {1, 0, 4096}}, [](struct blkdev_queue *q) { q->limits.cluster = 0; }, 2},
		{"segment size", {{0, 0, 4096}, {1, 0, 4096}},
		 [](struct blkdev_queue *q) { blk_queue_max_segment_size(q, 4096); }, 2},
		{"within a boundary window", {{0, 0, 2048}, {0, 2048, 2048}},
		 [](struct blkdev_queue *q) { blk_queue_segment_boundary(q, 0xfff); }, 1},
		{"across a boundary", {{0, 2048, 2048}, {1, 0, 2048}},
		 [](struct blkdev_queue *q) { blk_queue_segment_boundary(q, 0xfff); }, 2},
	};
	for (const auto &c : cases) {
		// A fresh queue per case, or the limit set by one case would still hold in the next.
		d.teardown();
		d.setup(1 << 20, 0, 0);
		if (c.limit)
			c.limit(d.q);
		struct bio *bio = bio_of(0, c.vecs);
		blk_recount_segments(d.q, bio);
		EXPECT_EQ(bio->bi_phys_segments, c.segments) << c.what;
		EXPECT_TRUE(bio_flagged(bio, BIO_SEG_VALID));
		bio_put(bio);
	}

	d.teardown();
	d.setup(1 << 20, 0, 0);
	// Pages the device cannot reach are bounced alone: each is its own
	// segment, also when contiguous with its neighbours.
	d.q->limits.bounce_pfn = page_to_pfn(pg);
	// pg is the last frame within the limit, so pages 1 and 2 lie above it.
	struct bio *bio = bio_of(0, {{0, 0, 4096}, {1, 0, 4096}, {2, 0, 4096}});
	blk_recount_segments(d.q, bio);
	EXPECT_EQ(bio->bi_phys_segments, 3u);
	bio_put(bio);

	// The front and back sizes of a chain are its outer segments.
	bio = bio_of(0, {{0, 0, 4096}, {1, 0, 1024}});
	// The head is 4096 + 1024 = 5120 contiguous bytes, one segment ending at sector 10, where the
	// tail starts. The tail's pages 3 and 5 do not touch, so it adds two segments of 512 bytes:
	// three in all.
	struct bio *tail = bio_of(10, {{3, 0, 512}, {5, 0, 512}});
	// Without lifting the bounce limit, the head's two pages would not count as one segment.
	d.q->limits.bounce_pfn = BLK_BOUNCE_ANY;
	bio->bi_next = tail;
	struct request *rq = rq_of(bio);
	// The request was built from the head alone, so its tail is set by hand.
	rq->biotail = tail;
	blk_request_recount_segments(rq);
	EXPECT_EQ(rq->nr_phys_segments, 3);
	EXPECT_EQ(bio->bi_seg_front_size, 5120u);
	EXPECT_EQ(tail->bi_seg_back_size, 512u);
	put_rq(rq);
}

TEST_F(merge_test, bios_join_a_request_only_within_its_limits)
{
	// The request covers sectors 8 to 15; the back bio starts at 16 and the front one ends at 8.
	struct request *rq = rq_of(bio_of(8, {{0, 0, 4096}}));
	struct bio *back = bio_of(16, {{2, 0, 4096}}), *front = bio_of(0, {{4, 0, 4096}});
	// A successful check adds the bio's segments to the request's count but does not link the bio,
	// so both bios are put separately below.
	EXPECT_EQ(blk_merge_bio_back_ok(d.q, rq, back), 1);
	EXPECT_EQ(rq->nr_phys_segments, 2);
	EXPECT_EQ(blk_merge_bio_front_ok(d.q, rq, front), 1);
	EXPECT_EQ(rq->nr_phys_segments, 3);
	bio_put(back);
	bio_put(front);
	put_rq(rq);

	// Too many sectors: refused, and the request takes no more bios.
	blk_queue_max_sectors(d.q, 8);
	// 4096 bytes are 8 sectors, already the full limit; one more sector makes 9.
	rq = rq_of(bio_of(8, {{0, 0, 4096}}));
	// Planted so that the refusal can be seen to clear the queue's merge hint.
	d.q->last_merge = rq;
	struct bio *more = bio_of(16, {{2, 0, 512}});
	EXPECT_EQ(blk_merge_bio_back_ok(d.q, rq, more), 0);
	EXPECT_TRUE(rq->cmd_flags & REQ_NOMERGE);
	EXPECT_EQ(d.q->last_merge, nullptr);
	EXPECT_FALSE(rq_mergeable(rq));
	bio_put(more);
	put_rq(rq);
	// Back to a roomy sector limit, so that only the segment count can refuse the next bio.
	blk_queue_max_sectors(d.q, 255);

	// Too many segments.
	blk_queue_max_hw_segments(d.q, 1);
	rq = rq_of(bio_of(8, {{0, 0, 4096}}));
	more = bio_of(0, {{2, 0, 4096}});
	// Pages 2 and 0 are not contiguous, so joining would need two segments. A refusal must leave
	// the count at 1.
	EXPECT_EQ(blk_merge_bio_front_ok(d.q, rq, more), 0);
	EXPECT_EQ(rq->nr_phys_segments, 1);
	bio_put(more);
	put_rq(rq);
	blk_queue_max_hw_segments(d.q, MAX_HW_SEGMENTS);

	// Packet commands count against the hardware limit, which merges read
	// as at most 65535 sectors.
	blk_queue_max_hw_sectors(d.q, 2147483647u);
	for (u32 sectors : {65527u, 65528u}) {
		rq = rq_of(bio_of(0, {{0, 0, 4096}}));
		rq->cmd_type = REQ_TYPE_BLOCK_PC;
		// Only the length is faked; the bio still holds one page. Adding 8 sectors to 65527 gives
		// exactly 65535 and passes, while 65528 gives 65536 and is refused.
		rq->__data_len = sectors << 9;
		more = bio_of(0, {{2, 0, 4096}});
		EXPECT_EQ(blk_merge_bio_back_ok(d.q, rq, more), sectors + 8 <= 65535 ? 1 : 0) << sectors;
		bio_put(more);
		put_rq(rq);
	}
}

TEST_F(merge_test, neighbouring_requests_join_into_one)
{
	struct request *a = rq_of(bio_of(0, {{0, 0, 4096}}));
	struct request *b = rq_of(bio_of(8, {{1, 0, 4096}}));
	blk_recount_segments(d.q, a->bio);
	blk_recount_segments(d.q, b->bio);
	// Only b fails fast, in the request and in its bio alike. Joining requests that differ in this
	// is what marks the result REQ_MIXED_MERGE.
	b->cmd_flags |= REQ_FAILFAST_DEV;
	b->bio->bi_rw |= 1u << BIO_RW_FAILFAST_DEV;
	b->ioprio = (1 << 13) | 3; // real-time beats best-effort
	// Saved beforehand, as b must not be used after a successful join: its bio then hangs on a,
	// and put_rq(a) puts both bios.
	struct bio *bbio = b->bio;
	EXPECT_EQ(blk_merge_requests(d.q, a, b), 1);
	EXPECT_EQ(blk_rq_bytes(a), 8192u);
	EXPECT_EQ(a->nr_phys_segments, 1) << "the contiguous pages form one segment";
	EXPECT_EQ(a->biotail, bbio);
	EXPECT_TRUE(a->cmd_flags & REQ_MIXED_MERGE);
	EXPECT_EQ(a->ioprio, (1 << 13) | 3);
	put_rq(a);

	// Not adjacent, or one of them already started: no join.
	a = rq_of(bio_of(0, {{0, 0, 4096}}));
	b = rq_of(bio_of(9, {{1, 0, 4096}}));
	EXPECT_EQ(blk_merge_requests(d.q, a, b), 0);
	// Sector 8 closes the gap, so REQ_STARTED is the one reason left to refuse.
	b->__sector = 8;
	b->cmd_flags |= REQ_STARTED;
	EXPECT_EQ(blk_merge_requests(d.q, a, b), 0);
	put_rq(a);
	put_rq(b);
}

// Tells the queue that a request needs the drain buffer, whatever the request.
static int always_drain(struct request *) { return 1; }

TEST_F(merge_test, scatter_list_joins_contiguous_vectors_and_adds_pad_and_drain)
{
	// Pages 0 and 1 join into one entry of 8192 bytes; page 2 is skipped, so the last 100 bytes
	// need their own.
	struct bio *bio = bio_of(0, {{0, 0, 4096}, {1, 0, 4096}, {3, 0, 100}});
	struct request *rq = rq_of(bio);
	struct sg_entry sg[8];
	sg_init_table(sg, 8);
	EXPECT_EQ(blk_rq_map_sg(d.q, rq, sg), 2);
	EXPECT_EQ(sg[0].length, 8192u);
	EXPECT_EQ(sg_page(&sg[1]), pg + 3);
	EXPECT_EQ(sg[1].length, 100u);
	EXPECT_TRUE(sg_is_last(&sg[1]));
	EXPECT_FALSE(sg_is_last(&sg[0]));

	// A copied transfer is padded to the pad mask, and a drain buffer
	// follows when the driver asks for one.
	static char drain[256];
	blk_queue_dma_pad(d.q, 511);
	ASSERT_EQ(blk_queue_dma_drain(d.q, always_drain, drain, sizeof(drain)), 0);
	// The last entry grows from 100 to 512 bytes, 412 of padding, and the 256-byte drain follows
	// as a third entry. extra_len counts both: 668.
	rq->cmd_flags |= REQ_COPY_USER;
	// The first mapping left its end mark on sg[1], where the longer list must now go on.
	sg_init_table(sg, 8);
	EXPECT_EQ(blk_rq_map_sg(d.q, rq, sg), 3);
	EXPECT_EQ(sg[1].length, 512u);
	EXPECT_EQ(sg[2].length, sizeof(drain));
	EXPECT_EQ(sg_page(&sg[2]), virt_to_page(drain));
	EXPECT_EQ(rq->extra_len, 412u + sizeof(drain));
	EXPECT_TRUE(sg_is_last(&sg[2]));
	EXPECT_FALSE(sg_is_last(&sg[1]));
	put_rq(rq);
}
