// The request road: the checks on a submitted bio, partition remapping,
// merging into waiting requests, plugging, recursion flattening, request
// allocation with batching, and executing prepared requests.
#include "block_env.h"
#include <cstring>
#include <string>
#include <orvane/sched.h>
#include <orvane/iocontext.h>

namespace {

// Each test gets its own disk of 1000 sectors with one partition, 50 sectors long from sector 100,
// and six pages that its bios share as data. Bios submitted with submit_bio report into results,
// which are deleted only after the disk is torn down.
struct core_test : ::testing::Test {
	test_disk d;
	struct page *pg = nullptr;
	std::vector<bio_result *> results;

	void SetUp() override
	{
		d.setup(1000, 100, 50);
		pg = block_test_pages(6);
		fake_printk_clear();
	}
	void TearDown() override
	{
		d.teardown();
		__free_pages(pg, 6);
		for (auto *r : results)
			delete r;
	}
	// Each result is a separate heap object, so the pointer a bio holds stays valid when the
	// vector grows.
	bio_result *res()
	{
		results.push_back(new bio_result);
		return results.back();
	}
	// A bio of n separate 4 KB pages (every other frame: no two contiguous).
	struct bio *sparse_bio(struct bdev *bdev, sector_t sector, unsigned n, bio_result *r)
	{
		struct bio *bio = make_bio(bdev, sector, n, 4096, pg, 0, r);
		// The gaps keep neighbouring vectors from joining into one physical segment. The six pages
		// allow n up to 3: pg, pg + 2 and pg + 4.
		for (unsigned i = 0; i < n; i++)
			bio->bi_io_vec[i].bv_page = pg + 2 * i;
		return bio;
	}
	// Ends what reached the driver and drops the bios.
	void drain()
	{
		// Requests are ended with the queue lock held and interrupts off. The 0 is the error
		// passed on, so drained bios report success.
		spin_lock_irq(d.q->queue_lock);
		d.finish_all(0);
		spin_unlock_irq(d.q->queue_lock);
	}
};

} // namespace

TEST_F(core_test, bios_must_end_within_their_device)
{
	struct eod_case {
		const char *what;
		bool on_part;
		sector_t sector;
		unsigned pages; // of 8 sectors each
		loff_t size;    // of the whole disk; -1: as set up
		sector_t request_sector; // where it lands; -1: refused
	};
	// A bio may end exactly at the limit: 992 + 8 = 1000 passes and 993 + 8 = 1001 does not. On
	// the partition 42 + 8 = 50 passes and lands at 142, while 43 + 8 = 51 is refused even though
	// the disk itself goes on past sector 151. A bio without sectors and a device of size 0 are
	// not checked at all.
	const eod_case cases[] = {
		{"ends at the last sector", false, 992, 1, -1, 992},
		{"one sector beyond", false, 993, 1, -1, (sector_t)-1},
		{"no sectors", false, 5000, 0, -1, 5000},
		{"device of unknown size", false, 5000, 1, 0, 5000},
		{"partition start is added", true, 10, 1, -1, 110},
		{"ends at the partition's end", true, 42, 1, -1, 142},
		{"beyond the partition", true, 43, 1, -1, (sector_t)-1},
	};
	for (const auto &c : cases) {
		// Set on every pass, because the case with size 0 would otherwise carry over into the ones
		// after it. The size is in bytes: 1000 << 9 is 512000.
		d.whole_inode.i_size = c.size < 0 ? 1000 << 9 : c.size;
		fake_printk_clear();
		bio_result *r = res();
		struct bio *bio = make_bio(c.on_part ? &d.part : &d.whole, c.sector, c.pages, 4096, pg, 0, r);
		submit_bio(READ, bio);
		auto reqs = d.dispatched();
		if (c.request_sector == (sector_t)-1) {
			EXPECT_TRUE(reqs.empty()) << c.what;
			EXPECT_EQ(r->calls, 1) << c.what;
			EXPECT_EQ(r->error, -EIO) << c.what;
			EXPECT_TRUE(bio_flagged(bio, BIO_EOF)) << c.what;
			EXPECT_NE(strstr(fake_printk_log, "attempt to access beyond end of device\n"), nullptr) << c.what;
			// Checked against the device the bio was on (a partition's own size).
			std::string want = ": rw=0, want=" + std::to_string(c.sector + 8) + ", limit=" + (c.on_part ? "50" : "1000");
			// Both refused cases have one page, so the reported end is sector + 8: 1001 against
			// 1000, and 51 against 50.
			EXPECT_NE(strstr(fake_printk_log, want.c_str()), nullptr) << c.what << ": " << fake_printk_log;
		} else {
			ASSERT_EQ(reqs.size(), 1u) << c.what;
			EXPECT_EQ(blk_rq_pos(reqs[0]), c.request_sector) << c.what;
			// Remapping rewrites the bio itself, so a bio sent to the partition now names the
			// whole disk.
			EXPECT_EQ(bio->bi_bdev, &d.whole) << c.what;
			EXPECT_EQ(r->calls, 0) << c.what;
			drain();
			EXPECT_EQ(r->error, 0) << c.what;
		}
		// The test holds its own reference, which is why the bio's flags and device can still be
		// read after it has ended.
		bio_put(bio);
	}
}

TEST_F(core_test, the_driver_never_sees_a_bio_beyond_its_limits)
{
	// More sectors than the hardware takes.
	bio_result *r = res();
	// 33 pages of 8 sectors are 264, above the limit of 255.
	struct bio *big = make_bio(&d.whole, 0, 33, 4096, pg, 0, r);
	submit_bio(READ, big);
	EXPECT_EQ(r->error, -EIO);
	EXPECT_NE(strstr(fake_printk_log, "bio too big device "), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, " (264 > 255)\n"), nullptr) << fake_printk_log;
	bio_put(big);

	// More segments than the hardware takes.
	blk_queue_max_phys_segments(d.q, 2);
	r = res();
	// Three pages that cannot be joined make three segments against a limit of two.
	struct bio *segs = sparse_bio(&d.whole, 0, 3, r);
	submit_bio(READ, segs);
	EXPECT_EQ(r->error, -EIO);
	bio_put(segs);
	EXPECT_TRUE(d.dispatched().empty());
	EXPECT_EQ(d.request_fn_calls, 0);

	// Bios that fit alone but not together make separate requests.
	blk_queue_max_phys_segments(d.q, MAX_PHYS_SEGMENTS);
	// All three bios are adjacent, so only the limits keep them apart. Joining a and b would need
	// 2 + 2 = 4 segments where 3 are allowed; joining b and c would give 16 + 248 = 264 sectors
	// where 255 are allowed.
	blk_queue_max_hw_segments(d.q, 3);
	struct bio *a = sparse_bio(&d.whole, 0, 2, res());
	struct bio *b = sparse_bio(&d.whole, 16, 2, res());
	struct bio *c = make_bio(&d.whole, 32, 31, 4096, pg, 0, res());
	submit_bio(READ, a);
	submit_bio(READ, b);
	submit_bio(READ, c);
	auto reqs = d.dispatched();
	ASSERT_EQ(reqs.size(), 3u);
	for (auto *rq : reqs) {
		EXPECT_LE(rq->nr_phys_segments, 3) << blk_rq_pos(rq);
		EXPECT_LE(blk_rq_sectors(rq), queue_max_sectors(d.q)) << blk_rq_pos(rq);
	}
	drain();
	bio_put(a);
	bio_put(b);
	bio_put(c);
}

TEST_F(core_test, refused_bios_end_with_the_matching_error)
{
	struct gendisk nodisk;
	memset(&nodisk, 0, sizeof(nodisk));
	// A copy, so that d.whole keeps its real disk for the cases below. The zeroed gendisk has no
	// queue to take the bio.
	struct bdev orphan = d.whole;
	orphan.bd_disk = &nodisk;
	bio_result *r = res();
	struct bio *bio = make_bio(&orphan, 0, 1, 4096, pg, 0, r);
	submit_bio(READ, bio);
	EXPECT_EQ(r->error, -EIO);
	EXPECT_NE(strstr(fake_printk_log, "generic_make_request: Trying to access nonexistent block-device "), nullptr);
	EXPECT_NE(strstr(fake_printk_log, " (0)\n"), nullptr);
	bio_put(bio);

	r = res();
	bio = make_bio(&d.whole, 0, 1, 4096, pg, 0, r);
	submit_bio(DISCARD_NOBARRIER, bio);
	EXPECT_EQ(r->error, -EOPNOTSUPP) << "no discard support";
	bio_put(bio);

	r = res();
	bio = make_bio(&d.whole, 0, 0, 0, nullptr, 0, r);
	submit_bio(WRITE_BARRIER, bio);
	EXPECT_EQ(r->error, -EOPNOTSUPP) << "an empty barrier without ordering";
	bio_put(bio);

	queue_flag_set(QUEUE_FLAG_DEAD, d.q);
	r = res();
	bio = make_bio(&d.whole, 0, 1, 4096, pg, 0, r);
	submit_bio(READ, bio);
	EXPECT_EQ(r->error, -EIO) << "dead queue";
	bio_put(bio);
	// Allocation fails on a dead queue even with GFP_KERNEL, so callers that may sleep must check
	// for null too.
	EXPECT_EQ(blk_get_request(d.q, READ, GFP_KERNEL), nullptr);
	queue_flag_clear(QUEUE_FLAG_DEAD, d.q);
	EXPECT_TRUE(d.dispatched().empty());
}

TEST_F(core_test, bios_merge_into_the_waiting_request_while_the_queue_is_plugged)
{
	struct bio *mid = make_bio(&d.whole, 8, 1, 4096, pg, 0, res());
	struct bio *back = make_bio(&d.whole, 16, 1, 4096, pg + 1, 0, res());
	struct bio *front = make_bio(&d.whole, 0, 1, 4096, pg + 2, 0, res());
	// The middle bio goes first and creates the request for sectors 8 to 15. The next one starts
	// where it ends and joins at the back; the last ends where it starts and joins at the front,
	// giving sectors 0 to 23.
	submit_bio(READ, mid);
	EXPECT_TRUE(blk_queue_plugged(d.q));
	submit_bio(READ, back);
	submit_bio(READ, front);
	auto reqs = d.dispatched();
	ASSERT_EQ(reqs.size(), 1u);
	struct request *rq = reqs[0];
	EXPECT_EQ(blk_rq_pos(rq), 0u);
	EXPECT_EQ(blk_rq_bytes(rq), 3u * 4096);
	EXPECT_EQ(rq->bio, front);
	EXPECT_EQ(front->bi_next, mid);
	EXPECT_EQ(mid->bi_next, back);
	EXPECT_EQ(rq->biotail, back);
	// A front merge must also move the buffer to the new first bio's page, or a driver using it
	// would start with the wrong data.
	EXPECT_EQ(rq->buffer, (char *)page_address(pg + 2));
	EXPECT_EQ(d.request_fn_calls, 0) << "still plugged";
	// in_flight counts requests and merges counts the bios that joined one, so three bios show up
	// as 1 and 2.
	EXPECT_EQ(d.disk.part0.in_flight[READ], 1u) << "one request";
	EXPECT_EQ(d.disk.part0.merges[READ], 2u);

	// A write does not join a read; the unplug bit runs the queue now.
	struct bio *w = make_bio(&d.whole, 24, 1, 4096, pg + 3, 0, res());
	// Sector 24 is exactly where the read request ends, so the direction alone prevents a merge.
	submit_bio(WRITE_SYNC, w);
	EXPECT_EQ(d.dispatched().size(), 2u);
	EXPECT_EQ(d.request_fn_calls, 1);
	EXPECT_FALSE(blk_queue_plugged(d.q));
	drain();
	for (auto *b : {mid, back, front, w})
		bio_put(b);
}

TEST_F(core_test, unplugging_runs_the_driver_from_kblockd)
{
	// Stopping, plugging and starting all change queue state and are called under the queue lock.
	spin_lock_irq(d.q->queue_lock);
	blk_stop_queue(d.q);
	blk_plug_device(d.q);
	EXPECT_FALSE(blk_queue_plugged(d.q)) << "a stopped queue is not plugged";
	// Starting a queue with nothing waiting does not call the driver; the count of 0 checked after
	// the timer covers this step too.
	blk_start_queue(d.q);
	spin_unlock_irq(d.q->queue_lock);

	struct bio *bio = make_bio(&d.whole, 8, 1, 4096, pg, 0, res());
	submit_bio(READ, bio);
	ASSERT_TRUE(blk_queue_plugged(d.q));
	// The timer handler is called by hand instead of waiting for it. It hands over to a work item,
	// and only running that item unplugs the queue and calls the driver.
	blk_plug_timer_fired((unsigned long)d.q);
	EXPECT_EQ(d.request_fn_calls, 0) << "the timer only queues the work";
	fake_workqueue_run();
	EXPECT_EQ(d.request_fn_calls, 1);
	EXPECT_FALSE(blk_queue_plugged(d.q));
	drain();
	bio_put(bio);
}

TEST_F(core_test, a_driver_request_goes_first_and_runs_the_queue)
{
	struct bio *bio = make_bio(&d.whole, 8, 1, 4096, pg, 0, res());
	submit_bio(READ, bio);
	int marker;
	struct request *rq = blk_get_request(d.q, WRITE, GFP_KERNEL);
	ASSERT_NE(rq, nullptr);
	// The 1 asks for the head of the queue, so the request overtakes the read submitted earlier.
	// Only the address of marker matters: it must come back in rq->special.
	blk_insert_request(d.q, rq, 1, &marker);
	auto reqs = d.dispatched();
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[0], rq);
	EXPECT_EQ(rq->cmd_type, REQ_TYPE_SPECIAL);
	EXPECT_EQ(rq->special, &marker);
	EXPECT_EQ(d.request_fn_calls, 1);
	EXPECT_FALSE(blk_queue_plugged(d.q));
	drain();
	bio_put(bio);
}

namespace {

// A bio-based stacking driver over the test disk: sectors from 1000 on
// are redirected to the disk; a bio at sector 0 submits two more.
struct stack_dev {
	struct gendisk disk;
	struct bdev bdev;
	struct blkdev_queue *q;
	test_disk *below;
	std::vector<std::string> log;
	std::vector<struct bio *> children;
};
// The make_request function receives just a queue and a bio, so it finds its device here. The test
// must set this before the first submission.
stack_dev *the_stack;

// Returning 1 tells the block layer that the bio now points to another device and must be
// submitted there; 0 means it has been dealt with. Sector 1040 thus becomes sector 40 of the disk
// below.
int stack_make_request(struct blkdev_queue *q, struct bio *bio)
{
	stack_dev *s = the_stack;
	if (bio->bi_sector >= 1000) {
		s->log.push_back("redirect");
		bio->bi_bdev = &s->below->whole;
		bio->bi_sector -= 1000;
		return 1;
	}
	s->log.push_back("start " + std::to_string(bio->bi_sector));
	if (bio->bi_sector == 0) {
		for (sector_t sec : {8, 16}) {
			// The children carry no data and share the parent's bio_result, so one result counts
			// all three completions. Their sectors are not 0, so they submit nothing further.
			struct bio *child = make_bio(&s->bdev, sec, 0, 0, nullptr, 0, (bio_result *)bio->bi_private);
			s->children.push_back(child);
			generic_make_request(child);
		}
	}
	s->log.push_back("end " + std::to_string(bio->bi_sector));
	bio_endio(bio, 0);
	return 0;
}

} // namespace

TEST_F(core_test, stacked_submissions_run_in_order_after_the_current_one)
{
	stack_dev s;
	memset(&s.disk, 0, sizeof(s.disk));
	memset(&s.bdev, 0, sizeof(s.bdev));
	s.q = blk_alloc_queue(GFP_KERNEL);
	blk_queue_make_request(s.q, stack_make_request);
	s.disk.queue = s.q;
	s.bdev.bd_disk = &s.disk;
	// A device that contains itself is a whole device, so no partition start is added to its bios.
	s.bdev.bd_contains = &s.bdev;
	s.below = &d;
	the_stack = &s;

	bio_result *r = res();
	struct bio *bio = make_bio(&s.bdev, 0, 0, 0, nullptr, 0, r);
	submit_bio(READ, bio);
	// The parent ends before the first child starts: a submission made inside a make_request
	// function is queued for the outer call, which keeps stack use flat however deep devices are
	// stacked.
	const std::vector<std::string> want = {"start 0", "end 0", "start 8", "end 8", "start 16", "end 16"};
	EXPECT_EQ(s.log, want);
	EXPECT_EQ(r->calls, 3);
	// A non-null tail means a submission is in progress. If it were left behind, the task's next
	// bio would be queued with nobody to run it.
	EXPECT_EQ(current->transient.bio_tail, nullptr);

	// A redirected bio is checked again against its new device.
	s.log.clear();
	// After the redirect the bio starts at 996 and ends at 1004, past the disk's 1000 sectors. The
	// log shows that the stacking driver ran before the refusal.
	struct bio *far = make_bio(&s.bdev, 1000 + 996, 1, 4096, pg, 0, res());
	submit_bio(READ, far);
	EXPECT_EQ(s.log, std::vector<std::string>{"redirect"});
	EXPECT_TRUE(bio_flagged(far, BIO_EOF)) << "996 + 8 is beyond the disk";
	struct bio *near = make_bio(&s.bdev, 1000 + 40, 1, 4096, pg, 0, res());
	submit_bio(READ, near);
	auto reqs = d.dispatched();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(blk_rq_pos(reqs[0]), 40u);
	drain();

	bio_put(bio);
	bio_put(far);
	bio_put(near);
	for (auto *c : s.children)
		bio_put(c);
	blk_cleanup_queue(s.q);
}

TEST_F(core_test, a_full_class_admits_only_batchers_up_to_half_again)
{
	// Both marks follow from 128 requests per class: 128 - 16 + 1 = 113 and 128 - 16 - 8 - 1 =
	// 103. The gap keeps the congested state from flipping with every request.
	EXPECT_EQ(d.q->nr_congestion_on, 113u);
	EXPECT_EQ(d.q->nr_congestion_off, 103u);
	std::vector<struct request *> got;
	// GFP_ATOMIC makes an exhausted class return null instead of sleeping, which ends the loop.
	// The bound of 300 stops it if no limit applies.
	auto fill = [&] {
		for (;;) {
			struct request *rq = blk_get_request(d.q, READ, GFP_ATOMIC);
			if (!rq)
				break;
			got.push_back(rq);
			ASSERT_LT(got.size(), 300u);
		}
	};
	auto free_to = [&](size_t n) {
		while (got.size() > n) {
			blk_put_request(got.back());
			got.pop_back();
		}
	};

	// The task that filled the class became a batcher: its batch of 32
	// starts with the request that filled it.
	fill();
	// Request 128 fills the class and uses the first of the 32 batch slots, leaving 31 more: 159
	// in all.
	EXPECT_EQ(got.size(), 128u + 31u);
	EXPECT_TRUE(blk_queue_flag(d.q, QUEUE_FLAG_SYNCFULL));
	EXPECT_TRUE(bdi_read_congested(&d.q->backing_dev_info));
	struct io_context *ioc = current->io_context;
	ASSERT_NE(ioc, nullptr);
	EXPECT_EQ(ioc->nr_batch_requests, 0);

	// Writes are the other class and still get requests.
	struct request *w = blk_get_request(d.q, WRITE, GFP_ATOMIC);
	ASSERT_NE(w, nullptr);
	blk_put_request(w);

	// With the batch spent the task waits like any other, though there
	// is room below the cap.
	free_to(150);
	EXPECT_EQ(blk_get_request(d.q, READ, GFP_ATOMIC), nullptr);

	// Frees below the limit clear the full mark, then the congestion.
	free_to(127);
	EXPECT_FALSE(blk_queue_flag(d.q, QUEUE_FLAG_SYNCFULL));
	EXPECT_TRUE(bdi_read_congested(&d.q->backing_dev_info));
	// 102 is the first count below the mark of 103; at 127 the class was no longer full but still
	// congested.
	free_to(102);
	EXPECT_FALSE(bdi_read_congested(&d.q->backing_dev_info));

	// However large its batch, a batcher stops at 3/2 of the limit.
	free_to(0);
	// A batch of 100 would allow 128 + 99 = 227 requests, but the cap of 128 * 3 / 2 = 192 comes
	// first.
	d.q->nr_batching = 100;
	fill();
	EXPECT_EQ(got.size(), 192u);
	free_to(0);
	// Index 1 is the sync class, where reads are counted.
	EXPECT_EQ(d.q->rq.count[1], 0);
	EXPECT_FALSE(blk_queue_flag(d.q, QUEUE_FLAG_SYNCFULL));
}

TEST_F(core_test, a_chain_becomes_one_request_or_stays_the_callers)
{
	struct bio *a = make_bio(&d.whole, 0, 1, 4096, pg, 0, res());
	struct bio *b = make_bio(&d.whole, 8, 1, 4096, pg + 1, 0, res());
	a->bi_next = b;
	struct request *rq = blk_make_request(d.q, a, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(rq));
	EXPECT_EQ(rq->bio, a);
	EXPECT_EQ(rq->biotail, b);
	EXPECT_EQ(blk_rq_bytes(rq), 8192u);
	// The request is detached from the bios before it is freed, because the test still owns them
	// and uses the same chain again.
	rq->bio = rq->biotail = nullptr;
	blk_put_request(rq);

	// The first bio fits the limit with its 8 sectors and the second would make 16, so the failure
	// comes with the request half built. It must go back to the pool without disturbing the chain.
	blk_queue_max_sectors(d.q, 8);
	rq = blk_make_request(d.q, a, GFP_KERNEL);
	EXPECT_EQ(PTR_ERR(rq), -EINVAL);
	EXPECT_EQ(a->bi_next, b) << "the chain is left as it was";
	EXPECT_EQ(d.q->rq.count[1], 0);
	a->bi_next = nullptr;
	bio_put(a);
	bio_put(b);
}

TEST_F(core_test, executing_a_request_waits_for_its_end)
{
	// blk_execute_rq sleeps until the request ends, and nothing here drains the queue, so the test
	// disk has to end requests itself.
	d.complete_all = true;
	struct request *rq = blk_get_request(d.q, WRITE, GFP_KERNEL);
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	EXPECT_EQ(blk_execute_rq(d.q, &d.disk, rq, 0), 0);
	EXPECT_EQ(rq->rq_disk, &d.disk);
	EXPECT_EQ(rq->sense, nullptr) << "the stack's sense buffer is not left behind";
	EXPECT_EQ(rq->ref_count, 1);
	// The caller's reference survives the first run, so the same request can be executed again. An
	// error recorded in it turns the result into -EIO.
	rq->errors = -EIO;
	EXPECT_EQ(blk_execute_rq(d.q, &d.disk, rq, 1), -EIO);
	blk_put_request(rq);

	// Allocated before the queue is marked dead, since afterwards allocation would fail. The
	// caller sees -EIO while the request itself records -ENXIO.
	rq = blk_get_request(d.q, READ, GFP_KERNEL);
	queue_flag_set(QUEUE_FLAG_DEAD, d.q);
	EXPECT_EQ(blk_execute_rq(d.q, &d.disk, rq, 0), -EIO);
	EXPECT_EQ(rq->errors, -ENXIO);
	queue_flag_clear(QUEUE_FLAG_DEAD, d.q);
	blk_put_request(rq);
	EXPECT_EQ(d.q->rq.count[0] + d.q->rq.count[1], 0);
}

// Lets *left clones through and then fails. Starting from 2, two calls succeed and leave 0;
// starting from 1, the second call returns -ENOMEM.
static int clone_ctr(struct bio *clone, struct bio *src, void *data)
{
	int *left = (int *)data;
	return (*left)-- > 0 ? 0 : -ENOMEM;
}

TEST_F(core_test, a_cloned_request_shares_the_data_or_gives_everything_back)
{
	struct bio *a = make_bio(&d.whole, 16, 1, 4096, pg, 0, res());
	struct bio *b = make_bio(&d.whole, 24, 1, 4096, pg + 1, 0, res());
	struct request *src = blk_get_request(d.q, WRITE, GFP_KERNEL);
	// These bios never pass through submit_bio, which would set the direction, so it is set by
	// hand.
	a->bi_rw = b->bi_rw = WRITE;
	blk_request_from_bio(src, a);
	ASSERT_EQ(blk_request_append_bio(d.q, src, b), 0);

	struct request *clone = blk_get_request(d.q, WRITE, GFP_KERNEL);
	int left = 2;
	ASSERT_EQ(blk_rq_prep_clone(clone, src, nullptr, GFP_KERNEL, clone_ctr, &left), 0);
	EXPECT_EQ(left, 0);
	ASSERT_NE(clone->bio, nullptr);
	EXPECT_TRUE(bio_flagged(clone->bio, BIO_CLONED));
	// The clone has bios of its own but points at the same page, so no data is copied.
	EXPECT_EQ(clone->bio->bi_io_vec[0].bv_page, pg);
	EXPECT_EQ(clone->biotail->bi_sector, 24u);
	EXPECT_EQ(blk_rq_pos(clone), 16u);
	EXPECT_EQ(blk_rq_bytes(clone), 8192u);
	// The two masked flags describe how the clone itself was allocated, not what it copies. Losing
	// REQ_ALLOCED would keep it from being returned to the pool.
	EXPECT_EQ(clone->cmd_flags & ~(REQ_ALLOCED | REQ_ELVPRIV), REQ_WRITE | REQ_NOMERGE);
	EXPECT_TRUE(clone->cmd_flags & REQ_ALLOCED) << "still the pool's";
	// Drops the cloned bios but keeps the request, which is prepared a second time below.
	blk_rq_unprep_clone(clone);
	EXPECT_EQ(clone->bio, nullptr);

	left = 1;
	EXPECT_EQ(blk_rq_prep_clone(clone, src, nullptr, GFP_KERNEL, clone_ctr, &left), -ENOMEM);
	EXPECT_EQ(clone->bio, nullptr) << "the clone made before the failure is gone too";
	blk_put_request(clone);

	// The source bios are the test's own, so they are detached before the request is freed and put
	// separately.
	src->bio = src->biotail = nullptr;
	blk_put_request(src);
	bio_put(a);
	bio_put(b);
	EXPECT_EQ(d.q->rq.count[0] + d.q->rq.count[1], 0);
}
