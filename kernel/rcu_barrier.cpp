// The waits of read-copy-update that sleep: the barriers and the callback
// of a blocking wait. Apart from the queue, so code that only queues
// callbacks does not bring the sleeping waits along.
#include <orvane/rcutree.h>
#include <orvane/completion.h>
#include <orvane/mutex.h>
#include <orvane/atomic.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>

extern "C" {

// ---- barriers ----

static struct mutex rcu_barrier_mutex = {ATOMIC_INIT(1), __SPIN_LOCK_UNLOCKED(), LIST_HEAD_INIT(rcu_barrier_mutex.waiters), nullptr, &rcu_barrier_mutex};
static struct completion rcu_barrier_completion;
static atomic_t rcu_barrier_count;
static struct rcu_callback rcu_barrier_head;

static void rcu_barrier_callback(struct rcu_callback *)
{
	if (atomic_dec_and_test(&rcu_barrier_count))
		complete(&rcu_barrier_completion);
}

static void rcu_barrier_common(struct rcu_flavour *fl)
{
	BUG_ON(in_interrupt());
	mutex_lock(&rcu_barrier_mutex);
	init_completion(&rcu_barrier_completion);
	atomic_set(&rcu_barrier_count, 1);
	{
		irqsave_scope irq;
		atomic_inc(&rcu_barrier_count);
		rcu_queue_callback(&rcu_barrier_head, rcu_barrier_callback, fl);
	}
	if (atomic_dec_and_test(&rcu_barrier_count))
		complete(&rcu_barrier_completion);
	// Before the scheduler runs other tasks nothing can hold up a grace
	// period: the caller (in process context, not in a read-side section)
	// is the quiescent state, and it drives the grace periods itself,
	// since no context switch or softirq thread would.
	if (!rcu_scheduler_active) {
		struct rcu_cpu_state *cs = fl->cpu_data;
		while (!completion_done(&rcu_barrier_completion)) {
			rcu_note_qs(cs);
			rcu_process_flavour(fl, cs);
		}
	}
	wait_for_completion(&rcu_barrier_completion);
	mutex_unlock(&rcu_barrier_mutex);
}

void rcu_barrier_sched(void) { rcu_barrier_common(&rcu_sched_flavour); }
EXPORT_SYMBOL_GPL(rcu_barrier_sched);
void rcu_barrier(void) { rcu_barrier_common(&rcu_sched_flavour); }
EXPORT_SYMBOL_GPL(rcu_barrier);
void rcu_barrier_bh(void) { rcu_barrier_common(&rcu_bh_flavour); }
EXPORT_SYMBOL_GPL(rcu_barrier_bh);

// The waiting record of a blocking wait: the callback, then the completion.
struct rcu_wait_record {
	struct rcu_callback head;
	struct completion done;
};

void rcu_wait_callback(struct rcu_callback *head)
{
	complete(&container_of(head, struct rcu_wait_record, head)->done);
}
EXPORT_SYMBOL_GPL(rcu_wait_callback);
}
