// Work queues: idempotent queueing, flushes that wait for queued and
// running items, cancels of pending, running and delayed items, requeueing
// from the work function, the leak report and the shared "events" queue.
#include "kt_fixture.h"
#include <orvane/workqueue.h>
#include <orvane/hardirq.h>

namespace {
// The tests keep probes on the stack of the driven task, so an item must be idle (settled, flushed
// or cancelled) before its probe goes out of scope. The embedded delayed_work also carries the
// plain work item, so one type serves queue_work and queue_delayed_work.
struct probe {
	struct delayed_work dw;
	int runs = 0;
	int finished = 0; // runs that got past the sleep
	long sleep = 0;  // ticks the function sleeps
	int requeue = 0; // times it queues itself again
	int leak = 0;    // preempt count it leaves behind
	struct workqueue *wq = nullptr;
	std::vector<int> *order = nullptr;
	int id = 0;
	bool events_worker = false;
};

// Counts runs before the sleep and finished after it, so runs 1 with finished 0 means the function
// is asleep halfway.
void probe_fn(struct work *w)
{
	probe *p = container_of(to_delayed_work(w), probe, dw);
	p->runs++;
	if (p->order)
		p->order->push_back(p->id);
	// Asked only once the events queue exists; in the other tests events_worker stays false.
	if (keventd_wq)
		p->events_worker = current_is_events_worker();
	if (p->sleep)
		schedule_timeout_uninterruptible(p->sleep);
	p->finished++;
	if (p->requeue > 0) {
		p->requeue--;
		// A result of 1 shows that the pending mark was cleared before the function was called.
		EXPECT_EQ(queue_work(p->wq, &p->dw.work), 1);
	}
	preempt_count_add(p->leak);
}

struct wq : kt {
	struct workqueue *q = nullptr;
	void SetUp() override
	{
		kt::SetUp();
		drive([&] { q = create_singlethread_workqueue("test"); });
		// If this fails, q stays null and TearDown skips the destroy.
		ASSERT_NE(q, nullptr);
	}
	void TearDown() override
	{
		if (q)
			drive([&] { destroy_workqueue(q); });
		kt::TearDown();
	}
	void init(probe &p)
	{
		INIT_DELAYED_WORK(&p.dw, probe_fn);
		p.wq = q;
	}
};
}

TEST_F(wq, queueing_twice_before_it_runs_runs_it_once)
{
	drive([&] {
		probe p;
		init(p);
		EXPECT_EQ(queue_work(q, &p.dw.work), 1);
		// The body has not slept since the first call, so the item is still pending and is
		// refused.
		EXPECT_EQ(queue_work(q, &p.dw.work), 0);
		EXPECT_TRUE(work_pending(&p.dw.work));
		settle();
		EXPECT_EQ(p.runs, 1);
		EXPECT_FALSE(work_pending(&p.dw.work));
		EXPECT_TRUE(list_empty(&p.dw.work.entry));
		EXPECT_EQ(flush_work(&p.dw.work), 0) << "idle: nothing to wait for";
	});
}

TEST_F(wq, flushes_wait_for_running_and_queued_items)
{
	drive([&] {
		probe slow, a, b;
		init(slow), init(a), init(b);
		slow.sleep = 5;
		queue_work(q, &slow.dw.work);
		settle(); // slow is now running, asleep in its function
		ASSERT_EQ(slow.runs, 1);
		ASSERT_EQ(slow.finished, 0);
		EXPECT_EQ(flush_work(&slow.dw.work), 1);
		EXPECT_EQ(slow.finished, 1) << "returned before the running item finished";

		// A queued item: the flush ends right after it, not after later ones.
		slow.sleep = 0;
		a.sleep = 3;
		queue_work(q, &slow.dw.work);
		queue_work(q, &a.dw.work);
		queue_work(q, &b.dw.work);
		// The items run in queue order on one worker. a then sleeps 3 ticks, so b cannot have run
		// yet when a flush of slow alone returns.
		EXPECT_EQ(flush_work(&slow.dw.work), 1);
		EXPECT_EQ(slow.runs, 2);
		EXPECT_EQ(b.runs, 0);

		flush_workqueue(q);
		EXPECT_EQ(a.runs, 1);
		EXPECT_EQ(b.runs, 1);
	});
}

TEST_F(wq, cancel_of_a_pending_item_takes_it_off_the_queue)
{
	drive([&] {
		probe p;
		init(p);
		queue_work(q, &p.dw.work);
		// Without a settle in between, the worker has had no turn and the item is still queued.
		// The second cancel below finds nothing pending and returns 0.
		EXPECT_EQ(cancel_work_sync(&p.dw.work), 1);
		settle();
		EXPECT_EQ(p.runs, 0);
		EXPECT_FALSE(work_pending(&p.dw.work));
		EXPECT_EQ(cancel_work_sync(&p.dw.work), 0);
	});
}

TEST_F(wq, cancel_of_a_running_item_waits_for_it)
{
	drive([&] {
		probe p;
		init(p);
		p.sleep = 4;
		queue_work(q, &p.dw.work);
		settle();
		ASSERT_EQ(p.runs, 1);
		ASSERT_EQ(p.finished, 0);
		EXPECT_EQ(cancel_work_sync(&p.dw.work), 0) << "running, not pending";
		EXPECT_EQ(p.finished, 1);
	});
}

TEST_F(wq, delayed_items_wait_for_their_timer_and_cancel_stops_it)
{
	drive([&] {
		probe late, now, cancelled;
		init(late), init(now), init(cancelled);
		EXPECT_EQ(queue_delayed_work(q, &late.dw, 5), 1);
		// An item waiting for its timer counts as pending too, so it is not queued twice.
		EXPECT_EQ(queue_delayed_work(q, &late.dw, 5), 0);
		EXPECT_EQ(queue_delayed_work(q, &now.dw, 0), 1);
		EXPECT_FALSE(list_empty(&now.dw.work.entry)) << "delay 0 queues at once";
		EXPECT_EQ(queue_delayed_work(q, &cancelled.dw, 3), 1);
		EXPECT_EQ(cancel_delayed_work_sync(&cancelled.dw), 1);

		// After 3 ticks late still has 2 to go; after 6 it has run. The last sleep goes far past
		// the 3 ticks of the cancelled item.
		sleep_ticks(3);
		EXPECT_EQ(now.runs, 1);
		EXPECT_EQ(late.runs, 0);
		sleep_ticks(3);
		EXPECT_EQ(late.runs, 1);
		sleep_ticks(10);
		EXPECT_EQ(cancelled.runs, 0);
		EXPECT_EQ(cancel_delayed_work_sync(&late.dw), 0);
	});
}

TEST_F(wq, flush_delayed_work_runs_a_waiting_item_at_once)
{
	drive([&] {
		probe p;
		init(p);
		queue_delayed_work(q, &p.dw, 1000);
		u32 start = (u32)jiffies;
		flush_delayed_work(&p.dw);
		EXPECT_EQ(p.runs, 1);
		// The unsigned 32-bit difference stays right even if jiffies wraps in between.
		EXPECT_LT((u32)jiffies - start, 1000u);
	});
}

TEST_F(wq, an_item_may_requeue_itself_from_its_function)
{
	drive([&] {
		probe p;
		init(p);
		// Three runs in all: the first two lower requeue from 2 to 1 to 0, the third finds 0 and
		// stops.
		p.requeue = 2;
		queue_work(q, &p.dw.work);
		settle();
		EXPECT_EQ(p.runs, 3);
		EXPECT_FALSE(work_pending(&p.dw.work));
	});
}

TEST_F(wq, a_leaked_atomic_count_is_reported_and_the_worker_goes_on)
{
	drive([&] {
		probe leaky, fixer, after;
		init(leaky), init(fixer), init(after);
		leaky.leak = 1;
		// Brings the worker's count from 1 back to 0, so neither fixer nor after is reported and
		// the message appears once.
		fixer.leak = -1;
		queue_work(q, &leaky.dw.work);
		queue_work(q, &fixer.dw.work);
		queue_work(q, &after.dw.work);
		settle();
		EXPECT_EQ(after.runs, 1);
		EXPECT_EQ(occurrences("<3>BUG: workqueue leaked lock or atomic: test/0x00000001/"), 1u) << fake_printk_log;
		EXPECT_EQ(occurrences("<3>    last function: "), 1u);
	});
}

TEST_F(wq, the_shared_events_queue)
{
	drive([&] {
		EXPECT_FALSE(events_queue_ready());
		events_queue_init();
		settle();
		ASSERT_TRUE(events_queue_ready());
		probe p;
		init(p);
		EXPECT_EQ(schedule_work(&p.dw.work), 1);
		EXPECT_FALSE(current_is_events_worker());
		flush_scheduled_work();
		EXPECT_EQ(p.runs, 1);
		EXPECT_TRUE(p.events_worker);

		// Static, because a lambda without captures is needed for a plain function pointer; set to
		// 0 by hand so that a repeated run starts afresh.
		static int ran;
		ran = 0;
		EXPECT_EQ(run_work_on_all_cpus([](struct work *) { ran++; }), 0);
		EXPECT_EQ(ran, 1);

		struct execute_work ew;
		static int direct;
		direct = 0;
		EXPECT_EQ(execute_in_process_context([](struct work *) { direct++; }, &ew), 0);
		EXPECT_EQ(direct, 1);

		destroy_workqueue(keventd_wq);
		// Cleared so that probe_fn in later tests does not ask about a destroyed queue.
		keventd_wq = nullptr;
	});
}
