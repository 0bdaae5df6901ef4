// Read-copy-update on one processor: one tree node per flavour, the root.
// The scheduler flavour's quiescent states are context switches and ticks
// in user mode or the idle loop; the bottom-half flavour's are the ends of
// softirq processing. Callbacks run from the RCU softirq.
#include <orvane/rcutree.h>
#include <orvane/mutex.h>
#include <orvane/atomic.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/moduleparam.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>

extern "C" {

int rcu_blimit = 10;
int rcu_qhimark = 10000;
int rcu_qlowmark = 100;
module_param_named(rcutree_blimit, "rcutree.blimit", rcu_blimit, int, 0);
module_param_named(rcutree_qhimark, "rcutree.qhimark", rcu_qhimark, int, 0);
module_param_named(rcutree_qlowmark, "rcutree.qlowmark", rcu_qlowmark, int, 0);

#define RCU_BATCH_UNLIMITED 0x7fffffffu

// Ready before rcu_boot_init, in the state it gives them: allocators that
// free through call_rcu run earlier in the boot.
#define RCU_FLAVOUR_INIT(fl, cs)                                                                    \
	{ .root = {.lock = __SPIN_LOCK_UNLOCKED(fl.root.lock), .qs_mask_init = 1, .blocked_tasks = {LIST_HEAD_INIT(fl.root.blocked_tasks[0]),           \
							LIST_HEAD_INIT(fl.root.blocked_tasks[1])}},          \
	  .level_nodes = {&fl.root}, .level_count = {1}, .cpu_data = &cs,                                  \
	  .onoff_lock = __SPIN_LOCK_UNLOCKED(fl.onoff_lock) }
#define RCU_CPU_INIT(fl, cs)                                                                          \
	{ .qs_completed_snap = 0xffffffffu, .qs_pending = 1, .online = 1, .node = &fl.root, .group_mask = 1, \
	  .cb_tails = {&cs.cb_list, &cs.cb_list, &cs.cb_list, &cs.cb_list}, .batch_limit = 10 }

struct rcu_flavour rcu_sched_flavour = RCU_FLAVOUR_INIT(rcu_sched_flavour, rcu_sched_cpu);
struct rcu_flavour rcu_bh_flavour = RCU_FLAVOUR_INIT(rcu_bh_flavour, rcu_bh_cpu);
struct rcu_cpu_state rcu_sched_cpu = RCU_CPU_INIT(rcu_sched_flavour, rcu_sched_cpu);
struct rcu_cpu_state rcu_bh_cpu = RCU_CPU_INIT(rcu_bh_flavour, rcu_bh_cpu);
int rcu_scheduler_active;

static bool gp_in_progress(const struct rcu_flavour *fl) { return fl->completed != fl->gp_number; }

// Callbacks beyond the done segment wait for a grace period.
static bool cpu_needs_another_gp(const struct rcu_flavour *fl, const struct rcu_cpu_state *cs)
{
	return *cs->cb_tails[RCU_DONE_TAIL] && !gp_in_progress(fl);
}

static bool callbacks_ready(const struct rcu_cpu_state *cs) { return &cs->cb_list != cs->cb_tails[RCU_DONE_TAIL]; }

// The node finished grace periods this processor has not seen: every
// segment moves one step towards done. Node lock held.
static void __note_gp_end(struct rcu_tree_node *node, struct rcu_cpu_state *cs)
{
	if (cs->completed_seen == node->completed)
		return;
	cs->cb_tails[RCU_DONE_TAIL] = cs->cb_tails[RCU_WAIT_TAIL];
	cs->cb_tails[RCU_WAIT_TAIL] = cs->cb_tails[RCU_NEXT_READY_TAIL];
	cs->cb_tails[RCU_NEXT_READY_TAIL] = cs->cb_tails[RCU_NEXT_TAIL];
	cs->completed_seen = node->completed;
}

// Interrupts off. Skips when the node lock is busy: the next pass catches up.
static void note_gp_end(struct rcu_cpu_state *cs)
{
	struct rcu_tree_node *node = cs->node;
	if (cs->completed_seen == READ_ONCE(node->completed) || !spin_trylock(&node->lock))
		return;
	__note_gp_end(node, cs);
	spin_unlock(&node->lock);
}

static void note_new_gp(struct rcu_cpu_state *cs)
{
	cs->qs_pending = 1;
	cs->passed_qs = 0;
	cs->gp_seen = cs->node->gp_number;
}

static bool check_new_gp(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	if (cs->gp_seen == fl->gp_number)
		return false;
	note_new_gp(cs);
	return true;
}

// Root lock held (taken with flags saved); released here.
static void rcu_start_gp(struct rcu_flavour *fl, unsigned long flags) RELEASE(fl->root.lock)
{
	struct rcu_cpu_state *cs = fl->cpu_data;
	struct rcu_tree_node *node = &fl->root;
	if (!cpu_needs_another_gp(fl, cs)) {
		spin_unlock_irqrestore(&fl->root.lock, flags);
		return;
	}
	fl->gp_number++;
	WARN_ON_ONCE(fl->fqs_state == RCU_FQS_INIT);
	fl->fqs_state = RCU_FQS_INIT;
	fl->force_deadline = jiffies + RCU_FORCE_DELAY;
	WARN_ON_ONCE(node->qs_mask);
	node->gp_number = fl->gp_number;
	node->qs_mask = node->qs_mask_init;
	node->completed = fl->completed;
	fl->fqs_state = RCU_FQS_ALLOWED;
	__note_gp_end(node, cs);
	// Everything queued so far waits for this grace period.
	cs->cb_tails[RCU_NEXT_READY_TAIL] = cs->cb_tails[RCU_NEXT_TAIL];
	cs->cb_tails[RCU_WAIT_TAIL] = cs->cb_tails[RCU_NEXT_TAIL];
	note_new_gp(cs);
	spin_unlock_irqrestore(&fl->root.lock, flags);
}

// One processor: the next context switch is the quiescent state.
static void force_quiescent_state(struct rcu_flavour *fl)
{
	unsigned long flags;
	spin_lock_irqsave(&fl->root.lock, flags);
	fl->force_deadline = jiffies + RCU_FORCE_BACKOFF;
	spin_unlock_irqrestore(&fl->root.lock, flags);
	set_need_resched();
}

// The queue is long enough to force the grace period on (count the
// count after this callback). Both counts are of callbacks queued at once,
// each a record of its own in a 32-bit address space, so their difference
// is far inside an int.
static bool over_qhimark(const struct rcu_cpu_state *cs, u32 count)
{
	return (s32)(count - cs->cb_count_at_force) > rcu_qhimark;
}

// Interrupts off (flags their earlier state), head filled in: the
// queueing with every step it may need, then interrupts as they were.
static noinline void queue_callback_full(struct rcu_callback *head, struct rcu_flavour *fl, unsigned long flags)
{
	struct rcu_cpu_state *cs = fl->cpu_data;
	note_gp_end(cs);
	check_new_gp(fl, cs);

	*cs->cb_tails[RCU_NEXT_TAIL] = head;
	cs->cb_tails[RCU_NEXT_TAIL] = &head->next;

	if (!gp_in_progress(fl)) {
		unsigned long nflags;
		spin_lock_irqsave(&fl->root.lock, nflags);
		rcu_start_gp(fl, nflags);
	}

	cs->cb_count++;
	if (over_qhimark(cs, cs->cb_count)) {
		cs->batch_limit = RCU_BATCH_UNLIMITED;
		if (fl->force_count == cs->force_count_snap && *cs->cb_tails[RCU_DONE_TAIL] != head)
			force_quiescent_state(fl);
		cs->cb_count_at_force = cs->cb_count;
		cs->force_count_snap = fl->force_count;
	} else if (time_after(jiffies, fl->force_deadline)) {
		force_quiescent_state(fl);
	}
	local_irq_restore(flags);
}

// The common case, a grace period under way that this processor has
// seen, no grace-period end to note and no forcing due, is the append
// alone. Anything else goes to the full queueing, which does every step
// in its order. A
// caller with interrupts off already (irqs_off) leaves them alone; its
// full queueing is handed the state it finds.
static __always_inline void queue_callback(struct rcu_callback *head, rcu_callback_fn func, struct rcu_flavour *fl,
					   bool irqs_off = false)
{
	head->next = nullptr;
	head->func = func;
	unsigned long flags = 0;
	if (!irqs_off)
		local_irq_save(flags);
	struct rcu_cpu_state *cs = fl->cpu_data;
	// The deadline read with the flavour's other words, through the
	// flavour's address in hand, rather than formed again after the tests.
	// The processor's node is its flavour's root, the one node there is.
	u32 deadline = fl->force_deadline;
	if (likely(cs->completed_seen == READ_ONCE(fl->root.completed) && cs->gp_seen == fl->gp_number &&
		   gp_in_progress(fl) && !over_qhimark(cs, cs->cb_count + 1) && !time_after(jiffies, deadline))) {
		*cs->cb_tails[RCU_NEXT_TAIL] = head;
		cs->cb_tails[RCU_NEXT_TAIL] = &head->next;
		cs->cb_count++;
		if (!irqs_off)
			local_irq_restore(flags);
		return;
	}
	if (irqs_off)
		flags = arch_local_save_flags();
	queue_callback_full(head, fl, flags);
}

void rcu_queue_callback(struct rcu_callback *head, rcu_callback_fn func, struct rcu_flavour *fl)
{
	head->next = nullptr;
	head->func = func;
	unsigned long flags;
	local_irq_save(flags);
	queue_callback_full(head, fl, flags);
}

noinline void call_rcu_sched(struct rcu_callback *head, rcu_callback_fn func)
{
	queue_callback(head, func, &rcu_sched_flavour);
}
EXPORT_SYMBOL_GPL(call_rcu_sched);
noinline void call_rcu(struct rcu_callback *head, rcu_callback_fn func) { queue_callback(head, func, &rcu_sched_flavour); }
EXPORT_SYMBOL_GPL(call_rcu);
noinline void call_rcu_irqs_off(struct rcu_callback *head, rcu_callback_fn func)
{
	queue_callback(head, func, &rcu_sched_flavour, true);
}
noinline void call_rcu_bh(struct rcu_callback *head, rcu_callback_fn func) { queue_callback(head, func, &rcu_bh_flavour); }
EXPORT_SYMBOL_GPL(call_rcu_bh);

u32 rcu_batches_completed_sched(void) { return rcu_sched_flavour.completed; }
EXPORT_SYMBOL_GPL(rcu_batches_completed_sched);
u32 rcu_batches_completed(void) { return rcu_sched_flavour.completed; }
EXPORT_SYMBOL_GPL(rcu_batches_completed);
u32 rcu_batches_completed_bh(void) { return rcu_bh_flavour.completed; }
EXPORT_SYMBOL_GPL(rcu_batches_completed_bh);

// The processor's quiescent state ends its part of the grace period; the
// last one ends the grace period. With one processor its node is the root,
// whose lock rcu_start_gp releases; the analysis cannot see they are one.
static void report_qs(struct rcu_flavour *fl, struct rcu_cpu_state *cs) NO_THREAD_SAFETY_ANALYSIS
{
	struct rcu_tree_node *node = cs->node;
	unsigned long flags;
	spin_lock_irqsave(&node->lock, flags);
	if (cs->qs_completed_snap != fl->completed) {
		// Passed before the current grace period began.
		cs->passed_qs = 0;
		spin_unlock_irqrestore(&node->lock, flags);
		return;
	}
	if (!(node->qs_mask & cs->group_mask)) {
		spin_unlock_irqrestore(&node->lock, flags);
		return;
	}
	cs->qs_pending = 0;
	cs->cb_tails[RCU_WAIT_TAIL] = cs->cb_tails[RCU_NEXT_READY_TAIL];
	node->qs_mask &= ~cs->group_mask;
	if (node->qs_mask) {
		spin_unlock_irqrestore(&node->lock, flags);
		return;
	}
	WARN_ON_ONCE(!gp_in_progress(fl));
	fl->completed = fl->gp_number;
	// The root sees the end itself, so the processor can move its
	// callbacks on without waiting for another grace period to start.
	node->completed = fl->completed;
	fl->fqs_state = RCU_FQS_IDLE;
	rcu_start_gp(fl, flags);
}

static void check_quiescent_state(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	if (check_new_gp(fl, cs))
		return;
	if (!cs->qs_pending || !cs->passed_qs)
		return;
	report_qs(fl, cs);
}

static void invoke_callbacks(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	if (!callbacks_ready(cs))
		return;
	unsigned long flags;
	local_irq_save(flags);
	struct rcu_callback *list = cs->cb_list;
	cs->cb_list = *cs->cb_tails[RCU_DONE_TAIL];
	*cs->cb_tails[RCU_DONE_TAIL] = nullptr;
	struct rcu_callback **tail = cs->cb_tails[RCU_DONE_TAIL];
	for (int i = RCU_NEXT_SIZE - 1; i >= 0; i--)
		if (cs->cb_tails[i] == tail)
			cs->cb_tails[i] = &cs->cb_list;
	local_irq_restore(flags);

	u32 count = 0;
	while (list) {
		struct rcu_callback *next = list->next;
		list->func(list);
		list = next;
		if (++count >= cs->batch_limit)
			break;
	}

	local_irq_save(flags);
	cs->cb_count -= count;
	if (list) {
		// Not invoked this time: back in front, still done.
		*tail = cs->cb_list;
		cs->cb_list = list;
		for (int i = 0; i < RCU_NEXT_SIZE; i++)
			if (cs->cb_tails[i] == &cs->cb_list)
				cs->cb_tails[i] = tail;
	}
	if (cs->batch_limit == RCU_BATCH_UNLIMITED && (s64)cs->cb_count <= rcu_qlowmark)
		cs->batch_limit = (u32)rcu_blimit;
	if (cs->cb_count == 0 && cs->cb_count_at_force != 0) {
		cs->cb_count_at_force = 0;
		cs->force_count_snap = fl->force_count;
	} else if ((s64)cs->cb_count < (s64)cs->cb_count_at_force - rcu_qhimark) {
		cs->cb_count_at_force = cs->cb_count;
	}
	local_irq_restore(flags);
	if (callbacks_ready(cs))
		softirq_raise(RCU_SOFTIRQ);
}

void rcu_process_flavour(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	WARN_ON_ONCE(!cs->online);
	if (time_after(jiffies, fl->force_deadline))
		force_quiescent_state(fl);
	{
		irqsave_scope irq;
		note_gp_end(cs);
	}
	check_quiescent_state(fl, cs);
	if (cpu_needs_another_gp(fl, cs)) {
		unsigned long flags;
		spin_lock_irqsave(&fl->root.lock, flags);
		rcu_start_gp(fl, flags);
	}
	invoke_callbacks(fl, cs);
}

void rcu_softirq_handler(struct softirq_action *)
{
	rcu_process_flavour(&rcu_sched_flavour, &rcu_sched_cpu);
	rcu_process_flavour(&rcu_bh_flavour, &rcu_bh_cpu);
}

int rcu_pending_check(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	if (cs->qs_pending)
		return 1;
	if (callbacks_ready(cs))
		return 1;
	if (cpu_needs_another_gp(fl, cs))
		return 1;
	if (READ_ONCE(fl->completed) != cs->completed_seen)
		return 1;
	if (READ_ONCE(fl->gp_number) != cs->gp_seen)
		return 1;
	if (gp_in_progress(fl) && time_after(jiffies, fl->force_deadline))
		return 1;
	return 0;
}

int rcu_needs_cpu(int)
{
	return rcu_sched_cpu.cb_list || rcu_bh_cpu.cb_list;
}


// ---- boot ----

static void rcu_init_cpu_state(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	struct rcu_tree_node *node = cs->node;
	unsigned long flags;
	spin_lock_irqsave(&fl->root.lock, flags);
	cs->preemptible = 0;
	cs->cb_count_at_force = 0;
	cs->passed_qs = 0;
	cs->online = 1;
	cs->qs_pending = 1;
	cs->force_count_snap = fl->force_count;
	cs->batch_limit = (u32)rcu_blimit;
	spin_unlock(&fl->root.lock);

	spin_lock(&fl->onoff_lock);
	spin_lock(&node->lock);
	node->qs_mask_init |= cs->group_mask;
	cs->gp_seen = node->completed;
	cs->completed_seen = node->completed;
	cs->qs_completed_snap = node->completed - 1;
	spin_unlock(&node->lock);
	spin_unlock(&fl->onoff_lock);
	local_irq_restore(flags);
}

int rcu_cpu_callback(void *, unsigned long action, void *)
{
	if (action == RCU_CPU_UP_PREPARE || action == RCU_CPU_UP_PREPARE_FROZEN) {
		rcu_init_cpu_state(&rcu_sched_flavour, &rcu_sched_cpu);
		rcu_init_cpu_state(&rcu_bh_flavour, &rcu_bh_cpu);
	}
	return 1; // NOTIFY_OK
}

static void rcu_init_flavour(struct rcu_flavour *fl, struct rcu_cpu_state *cs)
{
	struct rcu_tree_node *node = &fl->root;
	// Callbacks queued before boot keep their flavour's grace periods.
	if (cs->cb_list)
		return;
	// Lock classes "&rnp->lock" and "&rcu_get_root(rsp)->lock" are the
	// lock checker's business; the locks here take no class.
	spin_lock_init(&node->lock);
	node->gp_number = node->completed = 0;
	node->qs_mask = node->qs_mask_init = 0;
	node->group_mask = 0;
	node->group_low = node->group_high = 0;
	node->group_number = node->level = 0;
	node->parent = nullptr;
	INIT_LIST_HEAD(&node->blocked_tasks[0]);
	INIT_LIST_HEAD(&node->blocked_tasks[1]);
	fl->level_nodes[0] = node;
	fl->level_count[0] = 1;
	fl->fqs_state = RCU_FQS_IDLE;
	fl->gp_number = fl->completed = 0;
	spin_lock_init(&fl->onoff_lock);
	fl->force_deadline = jiffies;
	fl->force_count = 0;
	fl->cpu_data = cs;

	cs->node = node;
	cs->group_mask = 1;
	cs->cb_list = nullptr;
	for (auto &t : cs->cb_tails)
		t = &cs->cb_list;
	cs->cb_count = 0;
	cs->cpu = 0;
}

void rcu_boot_init(void)
{
	printk(KERN_INFO "Hierarchical RCU implementation.\n");
	rcu_init_flavour(&rcu_sched_flavour, &rcu_sched_cpu);
	rcu_init_flavour(&rcu_bh_flavour, &rcu_bh_cpu);
	softirq_register_action(RCU_SOFTIRQ, rcu_softirq_handler);
	rcu_cpu_callback(nullptr, RCU_CPU_UP_PREPARE, nullptr);
}

void rcu_mark_scheduler_running(void)
{
	WARN_ON(runqueue_nr_switches() > 0);
	rcu_scheduler_active = 1;
}

}
