// Work queues. One processor, so each queue has one per-processor part
// with one worker thread. The pending bit is what makes queueing
// idempotent: whoever sets it owns the item until the worker clears it just
// before calling the function, so an item is on at most one list and may
// requeue itself from its own function. Flushes and cancels queue barrier
// items and wait for the worker to reach them.
#include <orvane/workqueue.h>
#include <orvane/kthread.h>
#include <orvane/completion.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/hardirq.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/resource.h>
#include <orvane/fork.h>
#include <asm/processor.h>

extern "C" {

// Runs queued functions in a worker thread's process context. A queueing call claims the item's
// pending bit, insert_work records the target queue in the item's data word, links the item and
// wakes worker_thread, and run_workqueue takes items off in order, dropping the lock around each
// call. Delayed items hold the bit while their timer runs and join the same path when it fires.
// Flushes and cancels find the queue through the data word, which keeps it after the item has run.
// keventd_wq must be created before the schedule_work family is used.
struct workqueue_cpu {
	spinlock_t lock;
	struct list_head worklist;
	struct waitqueue_head more_work;
	// The item whose function is running, null otherwise. It is off the worklist by then, so
	// flushes and cancels need this field to see it.
	struct work *current_work;
	struct workqueue *wq;
	struct task_struct *thread;
};

struct workqueue {
	struct workqueue_cpu *cpu_wq;
	// Linked into workqueues for queues that are not single-threaded; otherwise it stays an empty
	// list head.
	struct list_head list;
	const char *name;
	int singlethread;
	int freezeable;
	int rt;
};

// Lives on the waiter's stack, so the waiter must not return before done is completed.
struct wq_barrier {
	struct work work;
	struct completion done;
};

struct workqueue *keventd_wq;
struct workqueue *khelper_wq;
int singlethread_cpu;
DEFINE_SPINLOCK(workqueue_lock);
LIST_HEAD(workqueues);
}
EXPORT_SYMBOL(keventd_wq);

// Four-byte alignment leaves the two low bits of the pointer zero. A part at 0x1000 with just the
// pending bit set is stored as 0x1001, and get_wq_data masks it back to 0x1000.
static_assert(alignof(struct workqueue_cpu) >= 4, "the low data bits of a work item are flags");

// Returns the old bit: false means the caller has just become the item's owner.
static inline bool test_and_set_pending(struct work *work)
{
	return __atomic_fetch_or(&work->data, 1UL, __ATOMIC_SEQ_CST) & 1;
}
// Leaves the queue pointer in place, so a flush or cancel can still find the queue while the
// function runs.
static inline void clear_pending(struct work *work) { __atomic_fetch_and(&work->data, ~1UL, __ATOMIC_SEQ_CST); }

static inline struct workqueue_cpu *get_wq_data(struct work *work)
{
	return (struct workqueue_cpu *)(__atomic_load_n(&work->data, __ATOMIC_ACQUIRE) & WORK_STRUCT_WQ_DATA_MASK);
}

static inline struct workqueue_cpu *wq_per_cpu(struct workqueue *wq, int) { return wq->cpu_wq; }

// Under cwq->lock. The item must be owned (pending) by the caller.
extern "C" void insert_work(struct workqueue_cpu *cwq, struct work *work, struct list_head *head)
{
	// The data word is written before the item is linked, so an item found on a list names its
	// queue. Linking before head puts it at the tail when head is the worklist itself.
	BUG_ON(!work_pending(work));
	__atomic_store_n(&work->data, (unsigned long)cwq | (work->data & WORK_STRUCT_FLAG_MASK) | 1UL,
			 __ATOMIC_RELEASE);
	list_add_tail(&work->entry, head);
	wake_up(&cwq->more_work);
}

static void __queue_work(struct workqueue_cpu *cwq, struct work *work)
{
	unsigned long flags;
	spin_lock_irqsave(&cwq->lock, flags);
	insert_work(cwq, work, &cwq->worklist);
	spin_unlock_irqrestore(&cwq->lock, flags);
}

// Returns 1 when the item was queued and 0 when it was already pending, in which case the earlier
// request stands. The processor number has no effect on the choice of queue.
extern "C" int queue_work_on(int cpu, struct workqueue *wq, struct work *work)
{
	if (test_and_set_pending(work))
		return 0;
	BUG_ON(!list_empty(&work->entry));
	__queue_work(wq_per_cpu(wq, cpu), work);
	return 1;
}
EXPORT_SYMBOL(queue_work_on);

extern "C" int queue_work(struct workqueue *wq, struct work *work) { return queue_work_on(0, wq, work); }
EXPORT_SYMBOL(queue_work);

// The bit has been held since the timer was armed, so this goes straight to __queue_work;
// queue_work would see the item as pending and refuse it.
extern "C" void delayed_work_timer_fn(unsigned long data)
{
	struct delayed_work *dwork = (struct delayed_work *)data;
	struct workqueue_cpu *cwq = get_wq_data(&dwork->work);
	__queue_work(cwq, &dwork->work);
}

extern "C" int queue_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork,
				     unsigned long delay)
{
	struct timer *timer = &dwork->timer;
	struct work *work = &dwork->work;
	if (test_and_set_pending(work))
		return 0;
	BUG_ON(timer_pending(timer));
	BUG_ON(!list_empty(&work->entry));
	// Records the queue now because the timer function gets just the item and reads its
	// destination from here.
	__atomic_store_n(&work->data,
			 (unsigned long)wq_per_cpu(wq, cpu) | (work->data & WORK_STRUCT_FLAG_MASK) | 1UL,
			 __ATOMIC_RELEASE);
	// The sum is cut to 32 bits and wraps along with the tick count.
	timer->expiry = (u32)(jiffies + delay);
	timer->data = (unsigned long)dwork;
	timer->function = delayed_work_timer_fn;
	if (cpu < 0)
		add_timer(timer);
	else
		add_timer_on(timer, cpu);
	return 1;
}
EXPORT_SYMBOL(queue_delayed_work_on);

extern "C" int queue_delayed_work(struct workqueue *wq, struct delayed_work *dwork, unsigned long delay)
{
	// No delay needs no timer. Otherwise -1 selects add_timer, which names no processor.
	if (delay == 0)
		return queue_work(wq, &dwork->work);
	return queue_delayed_work_on(-1, wq, dwork, delay);
}
EXPORT_SYMBOL(queue_delayed_work);

extern "C" int schedule_work(struct work *work) { return queue_work(keventd_wq, work); }
EXPORT_SYMBOL(schedule_work);
extern "C" int schedule_work_on(int cpu, struct work *work) { return queue_work_on(cpu, keventd_wq, work); }
EXPORT_SYMBOL(schedule_work_on);
extern "C" int schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(keventd_wq, dwork, delay);
}
EXPORT_SYMBOL(schedule_delayed_work);
extern "C" int schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, keventd_wq, dwork, delay);
}
EXPORT_SYMBOL(schedule_delayed_work_on);

static void run_workqueue(struct workqueue_cpu *cwq)
{
	spin_lock_irq(&cwq->lock);
	while (!list_empty(&cwq->worklist)) {
		struct work *work = list_first_entry(&cwq->worklist, struct work, entry);
		// Read while the item is certain to exist, since the function may free it.
		work_func_t f = work->func;
		// Set under the same lock hold that unlinks the item, so a flusher finds it either on the
		// list or here, with no gap between.
		cwq->current_work = work;
		list_del_init(cwq->worklist.next);
		spin_unlock_irq(&cwq->lock);

		BUG_ON(get_wq_data(work) != cwq);
		// Cleared before the call, so a request made while the function runs queues the item again
		// instead of being lost.
		clear_pending(work);
		f(work);

		// The item may be gone now: only its function pointer is used.
		u32 count = preempt_count() & ~(u32)PREEMPT_ACTIVE;
		if (count || irqs_disabled()) {
			printk(KERN_ERR "BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n", current->comm,
			       preempt_count(), task_pid_nr(current));
			printk(KERN_ERR "    last function: %pS\n", (void *)f);
			dump_stack();
		}
		spin_lock_irq(&cwq->lock);
		cwq->current_work = nullptr;
	}
	spin_unlock_irq(&cwq->lock);
}

static int worker_thread(void *arg)
{
	struct workqueue_cpu *cwq = (struct workqueue_cpu *)arg;
	for (;;) {
		DEFINE_WAIT(wait);
		// Joins the wait queue and sets the sleeping state before testing the list. A wake-up
		// arriving after the test puts the task back to running, and schedule() then does not
		// sleep through it.
		prepare_to_wait(&cwq->more_work, &wait, TASK_INTERRUPTIBLE);
		if (!kthread_should_stop() && list_empty(&cwq->worklist))
			schedule();
		finish_wait(&cwq->more_work, &wait);
		// A stop is obeyed before any remaining items are run, which is why destroy_workqueue
		// flushes first.
		if (kthread_should_stop())
			return 0;
		run_workqueue(cwq);
	}
}

static void wq_barrier_func(struct work *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
	complete(&barr->done);
}

// Under cwq->lock: queue a barrier before head.
static void insert_wq_barrier(struct workqueue_cpu *cwq, struct wq_barrier *barr, struct list_head *head)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	// insert_work insists on the pending bit; no one else knows this item, so a plain store will
	// do.
	barr->work.data = 1UL;
	init_completion(&barr->done);
	insert_work(cwq, &barr->work, head);
}

static int flush_cpu_workqueue(struct workqueue_cpu *cwq)
{
	// The worker would wait here for a barrier that it alone can run.
	WARN_ON(cwq->thread == current);
	struct wq_barrier barr;
	int active = 0;
	spin_lock_irq(&cwq->lock);
	if (!list_empty(&cwq->worklist) || cwq->current_work) {
		// Goes to the tail, so everything queued so far runs first and later arrivals are not
		// waited for. An idle, empty queue needs no barrier and gives 0.
		insert_wq_barrier(cwq, &barr, &cwq->worklist);
		active = 1;
	}
	spin_unlock_irq(&cwq->lock);
	if (active)
		wait_for_completion(&barr.done);
	return active;
}

extern "C" void flush_workqueue(struct workqueue *wq) { flush_cpu_workqueue(wq->cpu_wq); }
EXPORT_SYMBOL(flush_workqueue);

extern "C" void flush_scheduled_work(void) { flush_workqueue(keventd_wq); }
EXPORT_SYMBOL(flush_scheduled_work);

extern "C" int flush_work(struct work *work)
{
	struct workqueue_cpu *cwq = get_wq_data(work);
	if (!cwq)
		return 0;
	struct wq_barrier barr;
	spin_lock_irq(&cwq->lock);
	struct list_head *prev;
	if (!list_empty(&work->entry)) {
		// Still queued here? It may have moved to another queue meanwhile.
		if (get_wq_data(work) != cwq) {
			spin_unlock_irq(&cwq->lock);
			return 0;
		}
		// The barrier goes in right after prev: behind the item if it is still queued, or at the
		// front of the list if it is running. With the list W, A it becomes W, barrier, A, so A is
		// not waited for.
		prev = &work->entry;
	} else if (cwq->current_work == work) {
		prev = &cwq->worklist;
	} else {
		spin_unlock_irq(&cwq->lock);
		return 0;
	}
	insert_wq_barrier(cwq, &barr, prev->next);
	spin_unlock_irq(&cwq->lock);
	wait_for_completion(&barr.done);
	return 1;
}
EXPORT_SYMBOL(flush_work);

extern "C" void flush_delayed_work(struct delayed_work *dwork)
{
	// A timer stopped in time leaves the item pending but on no list, so it is queued at once. If
	// the timer had already fired, flush_work alone deals with it.
	if (del_timer_sync(&dwork->timer))
		__queue_work(get_wq_data(&dwork->work), &dwork->work);
	flush_work(&dwork->work);
}
EXPORT_SYMBOL(flush_delayed_work);

// 1 when the item was queued and is now taken off its list, 0 when nothing
// was pending, -1 while someone else is between setting the bit and
// queueing (try again).
static int try_to_grab_pending(struct work *work)
{
	// On 0 the bit now belongs to the caller, which blocks new queueing until it is cleared.
	if (!test_and_set_pending(work))
		return 0;
	struct workqueue_cpu *cwq = get_wq_data(work);
	if (!cwq)
		return -1;
	int ret = -1;
	spin_lock_irq(&cwq->lock);
	if (!list_empty(&work->entry) && cwq == get_wq_data(work)) {
		list_del_init(&work->entry);
		ret = 1;
	}
	spin_unlock_irq(&cwq->lock);
	return ret;
}

static void wait_on_work(struct work *work)
{
	struct workqueue_cpu *cwq = get_wq_data(work);
	if (!cwq)
		return;
	struct wq_barrier barr;
	int running = 0;
	spin_lock_irq(&cwq->lock);
	if (cwq->current_work == work) {
		// At the front, so the wait covers the current run and none of the items queued behind it.
		insert_wq_barrier(cwq, &barr, cwq->worklist.next);
		running = 1;
	}
	spin_unlock_irq(&cwq->lock);
	if (running)
		wait_for_completion(&barr.done);
}

// Owns the pending bit, from the stopped timer or from the grab, while it waits for a running
// call, so a function that requeues itself is refused. Must not be called from the item's own
// function, which would wait for itself. Returns 1 if a pending request was cancelled, else 0.
static int work_cancel_common(struct work *work, struct timer *timer)
{
	int ret;
	do {
		ret = (timer && del_timer(timer)) ? 1 : try_to_grab_pending(work);
		wait_on_work(work);
	} while (ret < 0);
	clear_pending(work);
	return ret;
}

extern "C" int cancel_work_sync(struct work *work) { return work_cancel_common(work, nullptr); }
EXPORT_SYMBOL(cancel_work_sync);

// Stops a delayed item whose timer has not fired yet, without waiting:
// callable with interrupts off.
extern "C" int cancel_delayed_work(struct delayed_work *dwork)
{
	int ret = del_timer(&dwork->timer);
	// Only a stopped timer hands over the bit; after it fires, the bit belongs to the queued item.
	if (ret)
		clear_pending(&dwork->work);
	return ret;
}
EXPORT_SYMBOL(cancel_delayed_work);

extern "C" int cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return work_cancel_common(&dwork->work, &dwork->timer);
}
EXPORT_SYMBOL(cancel_delayed_work_sync);

// Returns 0 when fn has already run and 1 when it was deferred; a deferred ew must stay allocated
// until fn has run.
extern "C" int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}
EXPORT_SYMBOL(execute_in_process_context);

extern "C" int current_is_events_worker(void)
{
	BUG_ON(!keventd_wq);
	return current == keventd_wq->cpu_wq->thread;
}

extern "C" int events_queue_ready(void) { return keventd_wq != nullptr; }

extern "C" int run_work_on_all_cpus(work_func_t func)
{
	struct work *work = (struct work *)kzalloc(sizeof(*work), GFP_KERNEL);
	if (!work)
		return -ENOMEM;
	INIT_WORK(work, func);
	// The events worker calls func itself, as waiting for its own queue would never end. The flush
	// returns at once for an item never queued, and otherwise makes sure the worker is done with
	// it before the free.
	if (current_is_events_worker())
		func(work);
	else
		schedule_work(work);
	flush_work(work);
	kfree(work);
	return 0;
}

static int create_workqueue_thread(struct workqueue_cpu *cwq, int cpu)
{
	struct workqueue *wq = cwq->wq;
	// Processor 0's thread of "events" is named "events/0"; a single-threaded queue's thread has
	// the bare name.
	struct task_struct *p = wq->singlethread ? kthread_create(worker_thread, cwq, "%s", wq->name)
						 : kthread_create(worker_thread, cwq, "%s/%d", wq->name, cpu);
	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	if (wq->rt) {
		static const struct sched_param param = {.sched_priority = MAX_RT_PRIO - 1};
		sched_setscheduler_kernel(p, SCHED_FIFO, &param);
	}
	// Stays null if creation fails, which tells destroy_workqueue that there is no thread to stop.
	cwq->thread = p;
	return 0;
}

extern "C" struct workqueue *__create_workqueue_key(const char *name, int singlethread, int freezeable, int rt,
						    struct lock_class_key *, const char *)
{
	struct workqueue *wq = (struct workqueue *)kzalloc(sizeof(*wq), GFP_KERNEL);
	if (!wq)
		return nullptr;
	wq->cpu_wq = (struct workqueue_cpu *)kzalloc(sizeof(*wq->cpu_wq), GFP_KERNEL);
	if (!wq->cpu_wq) {
		kfree(wq);
		return nullptr;
	}
	// The pointer is kept, not the text, so the string must outlive the queue.
	wq->name = name;
	wq->singlethread = singlethread;
	wq->freezeable = freezeable;
	wq->rt = rt;
	INIT_LIST_HEAD(&wq->list);
	if (!singlethread) {
		spin_guard g(&workqueue_lock);
		list_add(&wq->list, &workqueues);
	}

	struct workqueue_cpu *cwq = wq->cpu_wq;
	spin_lock_init(&cwq->lock);
	INIT_LIST_HEAD(&cwq->worklist);
	__init_waitqueue_head(&cwq->more_work, nullptr);
	cwq->wq = wq;

	int err = create_workqueue_thread(cwq, singlethread ? singlethread_cpu : 0);
	if (err) {
		destroy_workqueue(wq);
		return nullptr;
	}
	if (!singlethread)
		kthread_bind(cwq->thread, 0);
	// Started last, once the lock, list and wait queue it uses are set up and any binding is done.
	wake_up_process(cwq->thread);
	return wq;
}
EXPORT_SYMBOL(__create_workqueue_key);

extern "C" void destroy_workqueue(struct workqueue *wq)
{
	{
		spin_guard g(&workqueue_lock);
		if (!list_empty(&wq->list))
			list_del_init(&wq->list);
	}
	struct workqueue_cpu *cwq = wq->cpu_wq;
	if (cwq->thread) {
		// Runs what is still queued, then stops the thread before its memory is freed. Callers
		// must have ended all queueing to wq.
		flush_cpu_workqueue(cwq);
		kthread_stop(cwq->thread);
		cwq->thread = nullptr;
	}
	kfree(cwq);
	kfree(wq);
}
EXPORT_SYMBOL(destroy_workqueue);

// Creates the shared queue and gives its worker real-time FIFO priority 1. Failure to create it is
// fatal.
extern "C" void events_queue_init(void)
{
	keventd_wq = create_workqueue("events");
	BUG_ON(!keventd_wq);
	struct task_struct *t = keventd_wq->cpu_wq->thread;
	static const struct sched_param param = {.sched_priority = 1};
	WARN_ON(sched_setscheduler_kernel(t, SCHED_FIFO, &param) != 0);
	set_user_nice(t, -20);
}

extern "C" struct task_struct *workqueue_thread(struct workqueue *wq) { return wq->cpu_wq->thread; }

extern "C" void khelper_queue_init(void)
{
	khelper_wq = create_singlethread_workqueue("khelper");
	BUG_ON(!khelper_wq);
}
