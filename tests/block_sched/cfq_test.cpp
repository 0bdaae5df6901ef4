// The "cfq" scheduler: slices and idling, preemption, the async depth
// under low latency, cooperating processes merged and split, priority
// changes and boosts, and the tunables. Each "process" is an I/O context
// the test puts on the current task while it allocates.
#include "sched_fixture.h"
#include "../../block/cfq-iosched.h"
#include <orvane/sched.h>
#include <orvane/ioprio.h>

namespace {

using V = std::vector<sector_t>;

struct Cfq : SchedQueue {
	struct cfq_sched_data *cfqd = nullptr;
	struct io_context *saved = nullptr;
	std::vector<struct io_context *> procs;
	std::vector<struct request *> live; // allocated and not yet put

	void SetUp() override
	{
		SchedQueue::SetUp();
		use("cfq");
		cfqd = cfqd_of(q);
		saved = current->io_context;
	}
	void TearDown() override
	{
		spin_lock_irq(q->queue_lock);
		elv_drain(q);
		take_all();
		for (auto *rq : live)
			q->elevator->ops->put_request(rq);
		spin_unlock_irq(q->queue_lock);
		live.clear();
		SchedQueue::TearDown();
		// The processes exit: their records are dead since the scheduler went.
		for (auto *ioc : procs) {
			current->io_context = ioc;
			io_context_exit_task(current);
		}
		current->io_context = saved;
	}

	struct io_context *proc(u16 ioprio = 0)
	{
		struct io_context *ioc = io_context_alloc(GFP_KERNEL, 0);
		ioc->ioprio = ioprio;
		procs.push_back(ioc);
		return ioc;
	}
	// A request of `ioc` as allocation leaves it.
	struct request *alloc(struct io_context *ioc, sector_t sector, u32 sectors, bool write = false, u32 flags = 0)
	{
		struct request *rq = fs_rq(sector, sectors, write);
		rq->cmd_flags |= flags;
		current->io_context = ioc;
		int r = q->elevator->ops->set_request(q, rq, GFP_KERNEL);
		current->io_context = saved;
		EXPECT_EQ(r, 0);
		live.push_back(rq);
		return rq;
	}
	struct request *add(struct io_context *ioc, sector_t sector, u32 sectors = 8, bool write = false, u32 flags = 0)
	{
		struct request *rq = alloc(ioc, sector, sectors, write, flags);
		spin_lock_irq(q->queue_lock);
		__elv_add_request(q, rq, ELEVATOR_INSERT_SORT, 0);
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	// The driver takes the head of the dispatch list.
	struct request *take()
	{
		if (list_empty(&q->queue_head))
			return nullptr;
		struct request *rq = list_entry(q->queue_head.next, struct request, queuelist);
		spin_lock_irq(q->queue_lock);
		list_del_init(&rq->queuelist);
		q->elevator->ops->activate_request(q, rq);
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	void complete(struct request *rq)
	{
		spin_lock_irq(q->queue_lock);
		q->elevator->ops->completed_request(q, rq);
		q->elevator->ops->put_request(rq);
		spin_unlock_irq(q->queue_lock);
		std::erase(live, rq);
	}
	// A request allocated and never queued goes back.
	void release(struct request *rq)
	{
		spin_lock_irq(q->queue_lock);
		q->elevator->ops->put_request(rq);
		spin_unlock_irq(q->queue_lock);
		std::erase(live, rq);
	}
	struct request *dispatch_and_take()
	{
		return dispatch_one() ? take() : nullptr;
	}
	struct cfq_queue *queue_of(struct io_context *ioc, bool sync)
	{
		struct cfq_io_context *cic = cfq_context_lookup(cfqd, ioc);
		return cic ? cic->cfqq[sync] : nullptr;
	}
	bool idling() { return timer_pending(&cfqd->idle_slice_timer); }
	void fire_idle_timer()
	{
		ASSERT_TRUE(del_timer(&cfqd->idle_slice_timer));
		cfqd->idle_slice_timer.function(cfqd->idle_slice_timer.data);
	}
};

TEST_F(Cfq, a_sequential_reader_keeps_its_slice_while_the_disk_idles_for_it)
{
	struct io_context *a = proc(), *b = proc();
	add(a, 100);
	struct request *r1 = dispatch_and_take();
	ASSERT_NE(r1, nullptr);
	complete(r1);
	EXPECT_TRUE(idling());
	EXPECT_TRUE(cfqq_flag(queue_of(a, true), CFQ_QF_WAIT_REQUEST));

	// Another process far away waits while the disk idles for the first.
	add(b, 1000000);
	EXPECT_EQ(dispatch_one(), 0);
	// The reader's next request (one page, but another queue is busy)
	// stops the idling and goes first.
	add(a, 108);
	EXPECT_FALSE(idling());
	struct request *r2 = dispatch_and_take();
	ASSERT_NE(r2, nullptr);
	EXPECT_EQ(blk_rq_pos(r2), 108u);
	EXPECT_EQ(cfqd->active_queue, queue_of(a, true));

	// Nothing more comes: the idle slice runs out and the other is served.
	complete(r2);
	ASSERT_TRUE(idling());
	jiffies += 9;
	fire_idle_timer();
	struct request *r3 = dispatch_and_take();
	ASSERT_NE(r3, nullptr);
	EXPECT_EQ(blk_rq_pos(r3), 1000000u);
	EXPECT_EQ(cfqd->active_queue, queue_of(b, true));
	complete(r3);
}

TEST_F(Cfq, tunables_clamp_what_is_written_and_slice_idle_zero_never_idles)
{
	struct tcase {
		const char *file, *written, *shown;
	};
	const tcase cases[] = {
		{"quantum", "0", "1\n"},
		{"quantum", "8", "8\n"},
		{"fifo_expire_sync", "0", "1\n"},
		{"back_seek_max", "0", "0\n"},
		{"back_seek_penalty", "0", "1\n"},
		{"slice_async_rq", "0", "1\n"},
		{"low_latency", "7", "1\n"},
		{"slice_idle", "0", "0\n"},
	};
	EXPECT_EQ(show("slice_sync"), "100\n");
	EXPECT_EQ(show("back_seek_max"), "16384\n");
	for (const auto &c : cases) {
		EXPECT_EQ(store(c.file, c.written), (ssize_t)strlen(c.written)) << c.file;
		EXPECT_EQ(show(c.file), c.shown) << c.file << "=" << c.written;
	}
	struct io_context *a = proc(), *b = proc();
	add(a, 100);
	struct request *r1 = dispatch_and_take();
	add(b, 1000000);
	complete(r1);
	EXPECT_FALSE(idling());
	struct request *r2 = dispatch_and_take();
	ASSERT_NE(r2, nullptr);
	EXPECT_EQ(blk_rq_pos(r2), 1000000u);
	complete(r2);
}

TEST_F(Cfq, a_realtime_request_preempts_a_best_effort_slice)
{
	struct io_context *be = proc(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	struct io_context *rt = proc(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 0));
	add(be, 100);
	add(be, 200);
	struct request *r1 = dispatch_and_take();
	ASSERT_EQ(blk_rq_pos(r1), 100u);
	struct cfq_queue *beq = queue_of(be, true);
	ASSERT_EQ(cfqd->active_queue, beq);

	add(rt, 5000000);
	EXPECT_NE(cfqd->active_queue, beq); // the slice ended
	struct request *r2 = dispatch_and_take();
	ASSERT_NE(r2, nullptr);
	EXPECT_EQ(blk_rq_pos(r2), 5000000u);
	EXPECT_EQ(queue_of(rt, true)->ioprio_class, IOPRIO_CLASS_RT);
	complete(r1);
	complete(r2);
}

TEST_F(Cfq, an_older_request_at_the_same_sector_goes_out_at_once)
{
	struct io_context *a = proc();
	struct request *first = add(a, 500);
	EXPECT_TRUE(list_empty(&q->queue_head));
	add(a, 500);
	ASSERT_EQ(dispatched(), (V{500}));
	EXPECT_EQ(take(), first);
	complete(first);
}

TEST_F(Cfq, async_depth_grows_with_the_time_since_the_last_sync_completion)
{
	struct io_context *a = proc();
	for (sector_t s : {100, 200, 300, 400})
		add(a, s, 8, true);
	cfqd->last_end_sync_rq = jiffies;
	// One request while none is in flight, then nothing for 100 ms.
	EXPECT_EQ(dispatch_one(), 1);
	EXPECT_EQ(dispatch_one(), 0);
	jiffies += 100;
	EXPECT_EQ(dispatch_one(), 0); // depth 1, one in flight
	jiffies += 200;
	EXPECT_EQ(dispatch_one(), 1); // depth 3
	EXPECT_EQ(dispatch_one(), 1);
	EXPECT_EQ(dispatch_one(), 0);
	while (struct request *rq = take())
		complete(rq);
}

TEST_F(Cfq, cooperating_processes_share_a_queue_and_a_seeky_share_is_split)
{
	struct io_context *a = proc(), *b = proc();
	add(a, 0);
	add(b, 8);
	struct request *r1 = dispatch_and_take();
	ASSERT_EQ(blk_rq_pos(r1), 0u);
	struct cfq_queue *aq = queue_of(a, true), *bq = queue_of(b, true);
	// The other process's next request starts where the last one ended:
	// no idling, it is served next and the queues are set to merge.
	complete(r1);
	EXPECT_FALSE(idling());
	struct request *r2 = dispatch_and_take();
	ASSERT_EQ(blk_rq_pos(r2), 8u);
	EXPECT_EQ(cfqd->active_queue, bq);
	EXPECT_EQ(aq->new_cfqq, bq);
	complete(r2);

	// The merge happens at the next allocation.
	struct request *r3 = alloc(a, 16, 8);
	EXPECT_EQ(queue_of(a, true), bq);
	EXPECT_TRUE(cfqq_flag(bq, CFQ_QF_COOP));
	release(r3);

	// Seeky for more than a second: the next allocation splits it off.
	bq->seeky_start = jiffies;
	jiffies += 1001;
	struct request *r4 = alloc(a, 32, 8);
	struct cfq_queue *fresh = queue_of(a, true);
	EXPECT_NE(fresh, bq);
	EXPECT_EQ(cfqq_process_refs(bq), 1);
	release(r4);
	// Its sole user keeps it, no longer shared.
	struct request *r5 = alloc(b, 64, 8);
	EXPECT_EQ(queue_of(b, true), bq);
	EXPECT_FALSE(cfqq_flag(bq, CFQ_QF_COOP));
	EXPECT_EQ(bq->seeky_start, 0u);
	release(r5);
}

TEST_F(Cfq, a_priority_change_moves_async_requests_to_the_new_shared_queue)
{
	struct io_context *a = proc();
	release(alloc(a, 100, 8));
	release(alloc(a, 200, 8, true));
	struct cfq_queue *shared = cfqd->async_cfqq[1][4]; // no priority set: best effort 4
	ASSERT_NE(shared, nullptr);
	EXPECT_EQ(queue_of(a, false), shared);

	a->ioprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 2);
	a->ioprio_changed = 1;
	release(alloc(a, 300, 8));
	EXPECT_EQ(a->ioprio_changed, 0);
	EXPECT_EQ(queue_of(a, false), cfqd->async_cfqq[1][2]);
	struct cfq_queue *sync = queue_of(a, true);
	EXPECT_TRUE(cfqq_flag(sync, CFQ_QF_PRIO_CHANGED));
	cfq_init_prio_data(sync, a);
	EXPECT_EQ(sync->ioprio, 2);
}

TEST_F(Cfq, a_holder_of_a_file_system_lock_is_boosted_out_of_the_idle_class)
{
	struct io_context *a = proc(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
	release(alloc(a, 100, 8));
	current->io_context = a;
	spin_lock_irq(q->queue_lock);
	atomic_inc(&current->transient.fs_excl_count);
	EXPECT_EQ(q->elevator->ops->may_queue(q, 0), ELV_MQUEUE_MAY);
	EXPECT_EQ(queue_of(a, true)->ioprio_class, IOPRIO_CLASS_BE);
	atomic_dec(&current->transient.fs_excl_count);
	q->elevator->ops->may_queue(q, 0);
	EXPECT_EQ(queue_of(a, true)->ioprio_class, IOPRIO_CLASS_IDLE);
	spin_unlock_irq(q->queue_lock);
	current->io_context = saved;
}

TEST_F(Cfq, a_queueing_flash_device_is_never_idled_for)
{
	queue_flag_set(QUEUE_FLAG_NONROT, q);
	ASSERT_EQ(cfqd->hw_tag, 1);
	struct io_context *a = proc();
	add(a, 100);
	complete(dispatch_and_take());
	EXPECT_FALSE(idling());
	queue_flag_clear(QUEUE_FLAG_NONROT, q);
}

TEST_F(Cfq, a_forced_dispatch_drains_every_queue_and_a_switch_retires_the_records)
{
	struct io_context *a = proc(), *b = proc();
	for (sector_t s : {300, 100})
		add(a, s);
	add(b, 200, 8, true);
	spin_lock_irq(q->queue_lock);
	elv_drain(q);
	spin_unlock_irq(q->queue_lock);
	EXPECT_EQ(dispatched().size(), 3u);
	EXPECT_EQ(cfqd->busy_queues, 0u);
	while (struct request *rq = take())
		complete(rq);

	// The scheduler goes while the processes live: their records die and
	// a new instance makes fresh ones.
	struct cfq_io_context *old = cfq_context_lookup(cfqd, a);
	ASSERT_NE(old, nullptr);
	EXPECT_EQ(elv_switch_by_name(q, "noop", 4), 4);
	EXPECT_EQ(old->key, nullptr);
	EXPECT_NE(old->dead_key, nullptr);
	EXPECT_EQ(elv_switch_by_name(q, "cfq", 3), 3);
	cfqd = cfqd_of(q);
	release(alloc(a, 100, 8));
	struct cfq_io_context *now = cfq_context_lookup(cfqd, a);
	ASSERT_NE(now, nullptr);
	EXPECT_EQ(now->key, cfqd);
}

} // namespace
