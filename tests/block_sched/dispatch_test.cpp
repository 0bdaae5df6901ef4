// Dispatch and completion: peeking with a prepare function, byte-range
// completion across bios and vectors, failed-byte counts of mixed merges,
// and the completion claim raced by request time-outs and the softirq.
#include "sched_fixture.h"
#include <orvane/blk-iopoll.h>
#include <orvane/interrupt.h>
#include <orvane/errno.h>
#include <orvane/bitops.h>

namespace {
// The callbacks below are plain function pointers with no argument for a fixture, so what they see
// goes into file-level state. The lists keep call order, which lets tests check both who ended and
// in what sequence.
std::vector<std::pair<struct bio *, int>> ended;
std::vector<std::pair<struct request *, int>> finished;
std::vector<struct request *> softirq_done;
int timed_out_answer;
int timed_out_calls;

void record_bio_end(struct bio *bio, int error) { ended.push_back({bio, error}); }
void record_rq_end(struct request *rq, int error) { finished.push_back({rq, error}); }
void record_softirq_done(struct request *rq) { softirq_done.push_back(rq); }
// The comma expression counts the call first and then returns the answer the current test has
// chosen.
int answer_timeout(struct request *) { return timed_out_calls++, timed_out_answer; }

struct Dispatch : SchedQueue {
	void SetUp() override
	{
		SchedQueue::SetUp();
		blk_set_default_limits(&q->limits);
		ended.clear();
		finished.clear();
		softirq_done.clear();
		timed_out_calls = 0;
		use("noop");
	}
	struct bio *bio(sector_t s, std::initializer_list<u32> vecs, u32 rw = 0)
	{
		struct bio *b = make_bio(s, vecs);
		b->bi_rw |= rw;
		b->bi_end_io = record_bio_end;
		return b;
	}
	// A started request carrying the bios, finished through the recorder.
	struct request *started(std::initializer_list<struct bio *> chain)
	{
		// The chain must hold at least one bio: its first element is read before the loop and
		// gives the request its start sector.
		struct bio *first = *chain.begin();
		// Created with zero sectors, so that the length is built up purely from the bios added in
		// the loop.
		struct request *rq = fs_rq(first->bi_sector, 0);
		struct bio *prev = nullptr;
		for (struct bio *b : chain) {
			if (prev)
				prev->bi_next = b;
			else
				rq->bio = b;
			rq->__data_len += b->bi_size;
			prev = b;
		}
		rq->biotail = prev;
		rq->cmd_flags |= REQ_STARTED;
		rq->end_io = record_rq_end;
		return rq;
	}
	// __blk_end_request is the form that expects the queue lock to be held already. The result is
	// true while the request still has bytes left, false once it is finished.
	bool end(struct request *rq, int error, u32 bytes)
	{
		spin_lock_irq(q->queue_lock);
		bool more = __blk_end_request(rq, error, bytes);
		spin_unlock_irq(q->queue_lock);
		return more;
	}
};
} // namespace

TEST_F(Dispatch, completing_bytes_ends_whole_bios_and_trims_a_partial_vector)
{
	struct pcase {
		u32 bytes;
		size_t ended;        // bios ended
		sector_t sector;     // of the request afterwards
		u16 idx;             // of the bio then first
		u32 offset, len;     // of its current vector
	};
	// The request covers 12288 bytes from sector 1000: one vector in the first bio, two in the
	// second, which starts at 1008. In the third case 9216 bytes are 18 sectors, giving sector
	// 1018. They use up the first bio and the second bio's vector 0, then 1024 bytes of vector 1,
	// leaving 3072 there.
	const pcase cases[] = {
		{4096, 1, 1008, 0, 0, 4096},     // exactly the first bio
		{2048, 0, 1004, 0, 2048, 2048},  // half a vector
		{4096 + 4096 + 1024, 1, 1018, 1, 1024, 3072},
		{4096 + 4096, 1, 1016, 1, 0, 4096},
	};
	for (const auto &c : cases) {
		ended.clear();
		struct bio *b1 = bio(1000, {4096}), *b2 = bio(1008, {4096, 4096});
		struct request *rq = started({b1, b2});
		EXPECT_TRUE(end(rq, 0, c.bytes)) << c.bytes;
		ASSERT_EQ(ended.size(), c.ended) << c.bytes;
		struct bio *first = c.ended ? b2 : b1;
		EXPECT_EQ(rq->bio, first);
		EXPECT_EQ(blk_rq_pos(rq), c.sector) << c.bytes;
		EXPECT_EQ(blk_rq_bytes(rq), 12288 - c.bytes) << c.bytes;
		EXPECT_EQ(first->bi_idx, c.idx) << c.bytes;
		EXPECT_EQ(bio_iovec(first)->bv_offset, c.offset) << c.bytes;
		EXPECT_EQ(bio_iovec(first)->bv_len, c.len) << c.bytes;
		EXPECT_EQ(first->bi_sector, c.sector) << c.bytes;
		// No case completes the full 12288 bytes, so the request's own end_io must not have run.
		EXPECT_TRUE(finished.empty());
	}
}

TEST_F(Dispatch, the_all_forms_finish_both_halves_and_a_bare_command_at_once)
{
	struct bio *b1 = bio(1000, {4096}), *b2 = bio(2000, {512});
	struct request *rq = started({b1});
	struct request *pair = started({b2});
	// Linking through next_rq makes the pair complete along with rq. Its bios end and its byte
	// count drops to zero, but the end_io call is made for rq alone, hence one entry in finished
	// against two in ended.
	rq->next_rq = pair;
	EXPECT_FALSE(blk_end_request_all(rq, -EIO));
	ASSERT_EQ(ended.size(), 2u);
	EXPECT_EQ(ended[0], std::make_pair(b1, -EIO));
	EXPECT_EQ(ended[1], std::make_pair(b2, -EIO));
	ASSERT_EQ(finished.size(), 1u);
	EXPECT_EQ(finished[0], std::make_pair(rq, -EIO));
	EXPECT_EQ(blk_rq_bytes(pair), 0u);

	// With no bio and no bytes there is nothing to count down, yet the completion must still reach
	// end_io.
	struct request *bare = fs_rq(0, 0);
	bare->cmd_type = REQ_TYPE_SPECIAL;
	bare->end_io = record_rq_end;
	EXPECT_FALSE(blk_end_request_all(bare, 0));
	EXPECT_EQ(finished.back(), std::make_pair(bare, 0));
}

TEST_F(Dispatch, a_bio_without_its_up_to_date_mark_ends_with_eio)
{
	struct bio *b = bio(10, {512});
	b->bi_flags = 0;
	struct request *rq = started({b});
	EXPECT_FALSE(end(rq, 0, 512));
	ASSERT_EQ(ended.size(), 1u);
	EXPECT_EQ(ended[0].second, -EIO);
	EXPECT_EQ(finished[0].second, 0); // the request's own error is the caller's
}

TEST_F(Dispatch, failed_bytes_of_a_mixed_merge_stop_at_the_first_bio_that_fails_slower)
{
	struct bio *fast = bio(100, {4096}, 1u << BIO_RW_FAILFAST_DEV), *slow = bio(108, {4096});
	struct request *rq = started({fast, slow});
	EXPECT_EQ(blk_rq_err_bytes(rq), 8192u); // not mixed: all of it
	// The flags are set by hand to imitate a merge of unlike bios. Counting goes on while a bio
	// carries the request's failfast bits: the first has the device bit and adds 4096, the second
	// lacks it and stops the count.
	rq->cmd_flags |= REQ_MIXED_MERGE | REQ_FAILFAST_DEV;
	EXPECT_EQ(blk_rq_err_bytes(rq), 4096u);
	spin_lock_irq(q->queue_lock);
	// True because the 4096 bytes of the slow bio are still outstanding.
	EXPECT_TRUE(__blk_end_request_err(rq, -EIO));
	spin_unlock_irq(q->queue_lock);
	ASSERT_EQ(ended.size(), 1u);
	EXPECT_EQ(ended[0], std::make_pair(fast, -EIO));
	// The rest now fails as its own first bio does.
	EXPECT_EQ(rq->cmd_flags & REQ_FAILFAST_MASK, 0u);
	// A positive error draws a warning and still fails the bytes.
	EXPECT_FALSE(blk_end_request_err(rq, 5));
	EXPECT_EQ(ended.back().first, slow);
}

TEST_F(Dispatch, the_barrier_proxy_records_its_error_instead_of_ending_bios)
{
	struct bio *b = bio(0, {512});
	struct request *bar = &q->bar_rq;
	blk_rq_init(q, bar);
	bar->cmd_type = REQ_TYPE_FS;
	// The statistics flag and a disk are both set, so that the zero count checked at the end comes
	// from this being the queue's bar_rq and not from missing accounting data.
	bar->cmd_flags = REQ_IO_STAT;
	bar->rq_disk = &disk;
	bar->bio = bar->biotail = b;
	bar->__data_len = 512;
	bar->end_io = record_rq_end;
	spin_lock_irq(q->queue_lock);
	EXPECT_FALSE(__blk_end_request_all(bar, -EIO));
	spin_unlock_irq(q->queue_lock);
	EXPECT_TRUE(ended.empty());
	EXPECT_EQ(q->orderr, -EIO);
	EXPECT_EQ(disk.part0.ios[0], 0u); // never in the statistics
}

namespace {
int prep_answer;
int prep_calls;
int prep(struct blkdev_queue *, struct request *) { return prep_calls++, prep_answer; }
} // namespace

TEST_F(Dispatch, peek_asks_the_prepare_function_and_acts_on_its_answer)
{
	// Static because the queue keeps the pointer after this function returns, until the fixture
	// tears it down.
	static char drain[64];
	q->prep_rq_fn = prep;
	q->dma_drain_size = sizeof(drain);
	q->dma_drain_buffer = drain;
	struct request *a = add_sorted(100, 8), *b = add_sorted(200, 8);
	a->end_io = b->end_io = record_rq_end;
	// The drain adds one segment to a request that already has some, so the count must start above
	// zero for the effect to show.
	a->nr_phys_segments = b->nr_phys_segments = 1;
	prep_calls = 0;

	spin_lock_irq(q->queue_lock);
	prep_answer = BLKPREP_DEFER;
	// A deferred request stays at the head, already marked started, and the next peek asks about
	// it again.
	EXPECT_EQ(blk_peek_request(q), nullptr);
	EXPECT_EQ(a->nr_phys_segments, 1); // the drain's segment is taken back
	EXPECT_TRUE(a->cmd_flags & REQ_STARTED);

	prep_answer = BLKPREP_KILL; // a dies quietly, b is asked next
	EXPECT_EQ(blk_peek_request(q), nullptr);
	ASSERT_GE(finished.size(), 1u);
	EXPECT_EQ(finished[0], std::make_pair(a, -EIO));
	EXPECT_TRUE(a->cmd_flags & REQ_QUIET);
	// The same answer kills b within that one call, which then finds the queue empty and returns
	// null.
	EXPECT_EQ(finished.size(), 2u);

	spin_unlock_irq(q->queue_lock);
	add_sorted(300, 8)->nr_phys_segments = 1;
	spin_lock_irq(q->queue_lock);
	prep_answer = 7; // reported, and the request is used
	struct request *c = blk_peek_request(q);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(blk_rq_pos(c), 300u);
	// One segment of its own plus one for the drain buffer. Unlike after a deferral, the extra one
	// stays because the request is handed out.
	EXPECT_EQ(c->nr_phys_segments, 2);
	prep_answer = BLKPREP_OK;
	c->cmd_flags |= REQ_DONTPREP;
	int calls = prep_calls;
	// Fetching is a peek followed by a start, which takes the request off the dispatch list.
	EXPECT_EQ(blk_fetch_request(q), c); // prepared already: not asked again
	EXPECT_EQ(prep_calls, calls);
	EXPECT_TRUE(list_empty(&q->queue_head));
	spin_unlock_irq(q->queue_lock);
}

struct Timeouts : Dispatch {
	void SetUp() override
	{
		Dispatch::SetUp();
		q->rq_timed_out_fn = answer_timeout;
		q->softirq_done_fn = record_softirq_done;
		q->rq_timeout = 30 * HZ;
		// Set again for each test, since the_handlers_answers leaves another value in this
		// file-level variable.
		timed_out_answer = BLK_EH_HANDLED;
	}
	// Arms the timer directly without passing the request through the scheduler. A timeout of 0
	// means the queue's default.
	struct request *start(u32 timeout)
	{
		struct request *rq = fs_rq(0, 1);
		rq->end_io = record_rq_end;
		rq->timeout = timeout;
		spin_lock_irq(q->queue_lock);
		blk_request_timer_arm(rq);
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	// Moves the clock and calls the timer's handler by hand, so no real time passes. Call it
	// without the queue lock.
	void fire_at(u32 when)
	{
		jiffies = when;
		blk_timeout_timer_fired((unsigned long)q);
	}
};

TEST_F(Timeouts, a_request_without_a_timeout_takes_the_queues)
{
	u32 now = jiffies;
	struct request *rq = start(0);
	EXPECT_EQ(rq->timeout, 30u * HZ);
	EXPECT_EQ((u32)rq->deadline, now + 30 * HZ);
	EXPECT_TRUE(timer_pending(&q->timeout));
	// The expiry is rounded up, so the timer may run somewhat after the deadline but not before
	// it.
	EXPECT_EQ(q->timeout.expiry, round_jiffies_up(now + 30 * HZ));
	blk_request_timer_stop(rq);
}

TEST_F(Timeouts, the_timer_serves_the_earliest_deadline_and_moves_on)
{
	u32 now = jiffies;
	struct request *a = start(5 * HZ), *b = start(10 * HZ);
	EXPECT_EQ(q->timeout.expiry, round_jiffies_up(now + 5 * HZ));
	fire_at(now + 5 * HZ);
	EXPECT_EQ(timed_out_calls, 1);
	EXPECT_TRUE(list_empty(&a->timeout_list));
	// Only a had reached its deadline, so the handler was asked once and the timer was set again
	// for b.
	EXPECT_EQ(q->timeout.expiry, round_jiffies_up(now + 10 * HZ));

	// Handled: completed through the softirq; the driver's own late
	// completion finds the claim taken and does nothing.
	blk_complete_request(a);
	blk_completion_softirq(nullptr);
	ASSERT_EQ(softirq_done.size(), 1u);
	EXPECT_EQ(softirq_done[0], a);
	blk_completion_softirq(nullptr);
	EXPECT_EQ(softirq_done.size(), 1u);

	// The other way round: the driver first, then the timer finds nothing.
	blk_complete_request(b);
	// Although b's deadline has come, blk_complete_request already holds the claim, so the timeout
	// handler is not asked and its count stays at 1.
	fire_at(now + 10 * HZ);
	EXPECT_EQ(timed_out_calls, 1);
	blk_completion_softirq(nullptr);
	EXPECT_EQ(softirq_done.back(), b);
}

TEST_F(Timeouts, the_handlers_answers)
{
	struct acase {
		int answer;
		bool rearmed, completed;
	};
	// The value 9 is no known answer. It is treated like BLK_EH_NOT_HANDLED: the request is
	// neither timed again nor completed.
	for (const acase &c : {acase{BLK_EH_RESET_TIMER, true, false}, acase{BLK_EH_NOT_HANDLED, false, false},
			       acase{9, false, false}}) {
		softirq_done.clear();
		timed_out_answer = c.answer;
		u32 now = jiffies;
		struct request *rq = start(2 * HZ);
		// The clock now stands at now + 2 * HZ, so a reset timer runs for another 2 * HZ from
		// there, to now + 4 * HZ.
		fire_at(now + 2 * HZ);
		blk_completion_softirq(nullptr);
		EXPECT_EQ(!list_empty(&rq->timeout_list), c.rearmed) << c.answer;
		EXPECT_EQ(!softirq_done.empty(), c.completed) << c.answer;
		if (c.rearmed) {
			// A fresh deadline, and the claim is free again.
			EXPECT_EQ((u32)rq->deadline, now + 4 * HZ);
			EXPECT_FALSE(test_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags));
			// Without this stop the request would expire again in the next round, which fires at
			// exactly this deadline and would find two requests due.
			blk_request_timer_stop(rq);
		} else {
			EXPECT_TRUE(test_bit(REQ_ATOM_COMPLETE, &rq->atomic_flags)) << c.answer;
		}
	}
}

TEST_F(Timeouts, aborting_the_queue_fails_what_waits_and_times_out_what_runs)
{
	struct request *waiting = add_sorted(100, 8);
	waiting->end_io = record_rq_end;
	spin_lock_irq(q->queue_lock);
	// Moves the request from the scheduler to the dispatch list without starting it, so it has no
	// timer running. The abort therefore fails it directly and does not ask the timeout handler.
	ASSERT_TRUE(q->elevator->ops->dispatch(q, 0));
	spin_unlock_irq(q->queue_lock);
	struct request *running = start(HZ);
	blk_abort_queue(q);
	ASSERT_EQ(finished.size(), 1u);
	EXPECT_EQ(finished[0], std::make_pair(waiting, -EIO));
	EXPECT_EQ(timed_out_calls, 1);
	blk_completion_softirq(nullptr);
	ASSERT_EQ(softirq_done.size(), 1u);
	EXPECT_EQ(softirq_done[0], running);
	EXPECT_TRUE(list_empty(&q->timeout_list));
}

namespace {
int greedy_polls, lazy_polls;
// Reports its full budget as used and does not complete the record, which keeps it on the poll
// list for another turn.
int greedy_poll(struct blk_iopoll *iop, int budget) { return greedy_polls++, budget; }
// Uses less than its weight, so it must complete the record itself before returning. That takes it
// off the list and clears its scheduled bit.
int lazy_poll(struct blk_iopoll *iop, int)
{
	lazy_polls++;
	blk_iopoll_complete(iop);
	return 10;
}
} // namespace

TEST(blk_iopoll, a_record_using_its_whole_weight_goes_round_again_until_the_budget_is_spent)
{
	struct blk_iopoll greedy, lazy;
	blk_iopoll_init(&greedy, 64, greedy_poll);
	blk_iopoll_init(&lazy, 64, lazy_poll);
	EXPECT_TRUE(test_bit(IOPOLL_F_SCHED, &greedy.state)); // starts disabled
	greedy_polls = lazy_polls = 0;
	// Scheduled as a driver does: it owns the record once it set the bit.
	for (struct blk_iopoll *r : {&greedy, &lazy})
		blk_iopoll_sched(r);
	EXPECT_TRUE(local_softirq_pending() & (1u << BLOCK_IOPOLL_SOFTIRQ));
	// Cleared by hand because the softirq is run directly below. The later check then proves that
	// the run itself raised it again.
	irq_stat.softirq_pending &= ~(1u << BLOCK_IOPOLL_SOFTIRQ);
	blk_iopoll_run(nullptr);
	EXPECT_EQ(lazy_polls, 1);
	// Counting the 10 units of lazy as well, three greedy polls leave 256 - 192 - 10 = 54. That is
	// still above zero, so a fourth poll runs and uses up the budget.
	EXPECT_EQ(greedy_polls, 4); // 4 x 64 = 256
	EXPECT_FALSE(test_bit(IOPOLL_F_SCHED, &lazy.state));
	EXPECT_TRUE(local_softirq_pending() & (1u << BLOCK_IOPOLL_SOFTIRQ)); // more to do later
	irq_stat.softirq_pending &= ~(1u << BLOCK_IOPOLL_SOFTIRQ);
	// The record lives on this function's stack and is still on the poll list, so it has to be
	// taken off before the function returns.
	blk_iopoll_complete(&greedy);
	EXPECT_FALSE(test_bit(IOPOLL_F_SCHED, &greedy.state));
}
