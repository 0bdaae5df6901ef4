// Asynchronous function calls: a pool of "async/%i" workers grown by the
// "async/mgr" thread runs calls in cookie order; waiters sleep until the
// lowest cookie still in progress passes theirs.
#include <orvane/async.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include <orvane/timer.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/printk.h>
#include <orvane/startup.h>
#include <orvane/timekeeping.h>
#include <orvane/ktime.h>
#include <orvane/init.h>
#include <orvane/export.h>

// Scheduling a call takes the next cookie and appends an entry to the pending list shared by the
// domains. A worker moves the first entry to its domain's running list, calls the function without
// the lock, then unlinks and frees the entry. Cookies are issued and entries moved under
// async_lock, so both lists stay in ascending cookie order. Queueing wakes async_new, where idle
// workers and the manager sleep; finishing wakes async_done, where waiters sleep.
#define MAX_THREADS 256
#define MAX_WORK 32768
#define WORKER_IDLE_JIFFIES 1000

extern "C" {

static async_cookie_t next_cookie = 1;
static LIST_HEAD(async_pending);
LIST_HEAD(async_running);
static DEFINE_SPINLOCK(async_lock);
static atomic_t entry_count;
static atomic_t thread_count;
static int async_enabled;
static DECLARE_WAIT_QUEUE_HEAD(async_new);
static DECLARE_WAIT_QUEUE_HEAD(async_done);

static struct task_struct *async_start_thread(int (*fn)(void *), const char *fmt, int n)
{
	struct task_struct *t = kthread_create(fn, nullptr, fmt, n);
	if (!IS_ERR(t))
		wake_up_process(t);
	return t;
}

static bool debug_timing(void) { return initcall_debug && system_state == 0; }

// The lowest cookie still pending or running in the domain.
static async_cookie_t lowest_in_progress(struct list_head *running)
{
	u32 flags;
	spin_lock_irqsave(&async_lock, flags);
	async_cookie_t ret = next_cookie;
	if (!list_empty(running)) {
		// Entries leave the pending list in cookie order, so a domain's running head is below its
		// pending cookies: with 4 and 6 running and 7 pending, the result is 4. With nothing left
		// it is next_cookie, above those already issued.
		ret = list_first_entry(running, struct async_call_entry, list)->cookie;
	} else {
		struct async_call_entry *entry;
		list_for_each_entry(entry, &async_pending, list) {
			if (entry->running == running) {
				ret = entry->cookie;
				break;
			}
		}
	}
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

static void run_one_entry(void)
{
	u32 flags;
	spin_lock_irqsave(&async_lock, flags);
	if (list_empty(&async_pending)) {
		spin_unlock_irqrestore(&async_lock, flags);
		return;
	}
	struct async_call_entry *entry = list_first_entry(&async_pending, struct async_call_entry, list);
	// Picked and moved under one hold of the lock, so a waiter cannot find the entry on neither
	// list.
	list_move_tail(&entry->list, entry->running);
	spin_unlock_irqrestore(&async_lock, flags);

	ktime_t start = {};
	bool timing = debug_timing();
	if (timing) {
		printk("calling  %lli_%pF @ %i\n", (long long)entry->cookie, (void *)entry->func,
		       task_pid_nr(get_current()));
		start = ktime_get();
	}
	entry->func(entry->data, entry->cookie);
	if (timing) {
		// The shift below divides by 1024, not 1000: 1000000 ns prints as 976.
		s64 ns = ktime_to_ns(ktime_sub(ktime_get(), start));
		printk("initcall %lli_%pF returned 0 after %lld usecs\n", (long long)entry->cookie,
		       (void *)entry->func, (long long)(ns >> 10));
	}

	spin_lock_irqsave(&async_lock, flags);
	list_del(&entry->list);
	kfree(entry);
	atomic_dec(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);
	wake_up(&async_done);
}

async_cookie_t async_schedule_domain(async_func_ptr func, void *data, struct list_head *running)
{
	async_cookie_t cookie;
	u32 flags;
	struct async_call_entry *entry = (struct async_call_entry *)kzalloc(sizeof(*entry), GFP_ATOMIC);

	// Before the manager runs, without memory or with the queue too long, the call runs here, in
	// the caller's context. Its cookie goes on no list, as the function has finished before the
	// cookie is returned.
	if (!async_enabled || !entry || atomic_read(&entry_count) > MAX_WORK) {
		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		cookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);
		func(data, cookie);
		return cookie;
	}
	INIT_LIST_HEAD(&entry->list);
	entry->func = func;
	entry->data = data;
	entry->running = running;

	spin_lock_irqsave(&async_lock, flags);
	cookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->list, &async_pending);
	atomic_inc(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);
	wake_up(&async_new);
	return cookie;
}
EXPORT_SYMBOL_GPL(async_schedule_domain);

async_cookie_t async_schedule(async_func_ptr func, void *data)
{
	return async_schedule_domain(func, data, &async_running);
}
EXPORT_SYMBOL_GPL(async_schedule);

void async_synchronize_cookie_domain(async_cookie_t cookie, struct list_head *running)
{
	ktime_t start = {};
	bool timing = debug_timing();
	if (timing) {
		printk("async_waiting @ %i\n", task_pid_nr(get_current()));
		start = ktime_get();
	}
	DEFINE_WAIT(wait);
	for (;;) {
		// Queue and set the state before testing, so a wake-up between the test and schedule is
		// not lost.
		prepare_to_wait(&async_done, &wait, TASK_UNINTERRUPTIBLE);
		// The cookie itself is not waited for: 5 waits for 1 to 4 only, so a running function can
		// pass its own cookie without waiting for itself.
		if (lowest_in_progress(running) >= cookie)
			break;
		schedule();
	}
	finish_wait(&async_done, &wait);
	if (timing) {
		s64 ns = ktime_to_ns(ktime_sub(ktime_get(), start));
		printk("async_continuing @ %i after %lli usec\n", task_pid_nr(get_current()), (long long)(ns >> 10));
	}
}
EXPORT_SYMBOL_GPL(async_synchronize_cookie_domain);

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_running);
}
EXPORT_SYMBOL_GPL(async_synchronize_cookie);

void async_synchronize_full_domain(struct list_head *running)
{
	async_synchronize_cookie_domain(next_cookie, running);
}
EXPORT_SYMBOL_GPL(async_synchronize_full_domain);

void async_synchronize_full(void)
{
	// Repeated because a call may schedule further calls, whose cookies lie beyond the next_cookie
	// just read.
	do {
		async_synchronize_cookie(next_cookie);
	} while (!list_empty(&async_running) || !list_empty(&async_pending));
}
EXPORT_SYMBOL_GPL(async_synchronize_full);

static int async_worker_thread(void *)
{
	DECLARE_WAITQUEUE(wq, get_current());
	add_wait_queue(&async_new, &wq);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!list_empty(&async_pending)) {
			// The called function may sleep, so it must start in the running state.
			set_current_state(TASK_RUNNING);
			run_one_entry();
			continue;
		}
		if (kthread_should_stop())
			break;
		if (schedule_timeout(WORKER_IDLE_JIFFIES) != 0)
			continue;
		// Idle for a second: leave, unless work came in as we timed out.
		atomic_dec(&thread_count);
		// The count is dropped before this test, so for work queued later the manager no longer
		// counts this worker and can start another.
		if (!list_empty(&async_pending)) {
			atomic_inc(&thread_count);
			continue;
		}
		break;
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&async_new, &wq);
	return 0;
}

static int async_manager_thread(void *)
{
	DECLARE_WAITQUEUE(wq, get_current());
	add_wait_queue(&async_new, &wq);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		int tc = atomic_read(&thread_count);
		int ec = atomic_read(&entry_count);
		// One worker for each entry, pending or running, up to the limit: with 3 workers and 5
		// entries, async/3 and async/4 are started. A failed start retries the same number after a
		// pause.
		while (tc < ec && tc < MAX_THREADS) {
			struct task_struct *t = async_start_thread(async_worker_thread, "async/%i", tc);
			if (IS_ERR(t)) {
				msleep(100);
				continue;
			}
			atomic_inc(&thread_count);
			tc++;
		}
		schedule();
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&async_new, &wq);
	return 0;
}

int __init async_boot_init(void)
{
	struct task_struct *t = async_start_thread(async_manager_thread, "async/mgr", 0);
	if (WARN_ON(IS_ERR(t)))
		return 0;
	// Set only once the manager exists; if its start failed, calls stay synchronous.
	async_enabled = 1;
	return 0;
}
early_initcall(async_boot_init);

}
