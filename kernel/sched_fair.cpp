// The fair class: runnable tasks ordered by virtual run time, which each
// accrues at a rate inverse to its weight; a latency period is shared out
// in proportion to the weights. One sub-queue, no groups.
#include "sched_core.h"
#include <orvane/sched_tunables.h>
#include <orvane/sysctl.h>
#include <orvane/hrtimer.h>
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/posix-timers.h>
#include <orvane/sched_signal.h>

// Charges the running task's real time to its virtual time, keeps the waiting tasks in a red-black
// tree ordered by that time, and normally picks the leftmost. The current entity is out of the
// tree while it runs but still counts in nr_running and load; fair_put_prev puts it back if it is
// still queued. Most operations charge the current entity first, so that comparisons see its
// up-to-date virtual time, and they rely on the run queue's clock having been read before. The
// state lives in runqueue.fair_queue under runqueue.lock, which fair_fork_setup and
// fair_round_robin_interval take themselves and the other operations expect to be held.
#define NICE_0_WEIGHT 1024u

extern "C" {

// Nanoseconds, like the two granularities below: 100 ms, 20 ms and 5 ms.
constinit u32 sysctl_sched_latency = 100000000;
constinit u32 sysctl_sched_min_granularity = 20000000;
constinit u32 sysctl_sched_wakeup_granularity = 5000000;
constinit u32 sysctl_sched_latency_boot = 100000000;
constinit u32 sysctl_sched_min_granularity_boot = 20000000;
constinit u32 sysctl_sched_wakeup_granularity_boot = 5000000;
constinit u32 sysctl_sched_shares_ratelimit_boot = 250000;
constinit u32 sysctl_sched_child_runs_first = 1;
constinit u32 sysctl_sched_compat_yield = 0;
constinit u32 sysctl_sched_migration_cost = 500000;
// Runnable tasks that fit one latency period at the minimum granularity: 100000000 / 20000000 = 5.
// sched_latency_handler recomputes it on a write, so a changed default above needs this one
// changed too.
constinit u32 latency_task_count = 5;
constinit u32 sysctl_sched_shares_ratelimit = 250000;
constinit s32 sysctl_sched_shares_thresh = 4;
constinit u32 sysctl_sched_nr_migrate = 32;
constinit u32 sysctl_sched_time_avg = 1000;
constinit u32 sysctl_timer_migration = 1;

// The default leaves FAIR_SLEEPERS, NEXT_BUDDY, WAKEUP_SYNC, WAKEUP_OVERLAP, WAKEUP_RUNNING,
// HRTICK and DOUBLE_TICK off, so the branches they guard below run only after a switch is turned
// on.
constinit u32 sysctl_sched_features = SCHED_FEATURES_DEFAULT;

// Position i must name bit i of enum sched_feature, since the features file turns a name into 1u
// << i: HRTICK is entry 18, and 1 << 18 is 0x40000.
constinit const char *const sched_feature_names[SCHED_FEAT_COUNT] = {
	"FAIR_SLEEPERS", "GENTLE_FAIR_SLEEPERS", "NORMALIZED_SLEEPER", "START_DEBIT",
	"WAKEUP_PREEMPT", "ADAPTIVE_GRAN", "ASYM_GRAN", "WAKEUP_SYNC",
	"WAKEUP_OVERLAP", "WAKEUP_RUNNING", "SYNC_WAKEUPS", "AFFINE_WAKEUPS",
	"SYNC_LESS", "SYNC_MORE", "NEXT_BUDDY", "LAST_BUDDY",
	"CACHE_HOT_BUDDY", "ARCH_POWER", "HRTICK", "DOUBLE_TICK",
	"LB_BIAS", "LB_SHARES_UPDATE", "ASYM_EFF_LOAD", "OWNER_SPIN",
};

}

namespace {

inline bool feat(u32 bit) { return sysctl_sched_features & bit; }

inline cfs_rq *fair_rq() { return &runqueue.fair_queue; }

inline task_struct *task_of(task_sched_entity *se) { return container_of(se, struct task_struct, se); }

inline task_sched_entity *entity_of(rbtree_node *n) { return rb_entry(n, struct task_sched_entity, tree_node); }

// vruntime values wrap: order them by signed difference.
inline bool vruntime_before(u64 a, u64 b) { return (s64)(a - b) < 0; }
// Holds across a wrap while the two are less than 2^63 apart: for a = 2^64 - 1 and b = 1, a - b is
// -2 as a signed value, so b is the later.
inline u64 vruntime_later(u64 a, u64 b) { return vruntime_before(a, b) ? b : a; }

// Signed distance from the queue's minimum, negative for an entity behind it. Raising the minimum
// shifts the keys equally, so the order of nodes already in the tree stands.
inline s64 entity_key(cfs_rq *cfs, task_sched_entity *se) { return (s64)(se->vruntime - cfs->min_vruntime); }

// A delta of real time as the entity's virtual time.
inline u64 to_virtual(u32 delta, task_sched_entity *se)
{
	// At weight 1024 virtual time equals real time, which spares the scaling. At weight 2048 a
	// delta of 1000000 becomes about half as much.
	if (se->load.weight == NICE_0_WEIGHT)
		return delta;
	return weighted_delta_calc(delta, NICE_0_WEIGHT, &se->load);
}

inline void load_add(load_weight *lw, u32 w)
{
	lw->weight += w;
	// Zero marks the cached inverse as stale, and weighted_delta_calc rebuilds it at the next use.
	// Without this, slices would still be divided by the old total.
	lw->inv_weight = 0;
}
inline void load_sub(load_weight *lw, u32 w)
{
	lw->weight -= w;
	lw->inv_weight = 0;
}

inline bool fair_running(run_queue *rq)
{
	return rq->curr && rq->curr->sched_class_ptr == &fair_sched_class_table;
}

void raise_min_vruntime(cfs_rq *cfs)
{
	// Moves the minimum to the smaller of the current and the leftmost virtual time, but never
	// back. From 100, with current at 130 and leftmost at 120, it goes to 120; with leftmost at 90
	// it stays at 100.
	u64 candidate = cfs->min_vruntime;
	task_sched_entity *curr = cfs->current_entity;
	if (curr)
		candidate = curr->vruntime;
	if (cfs->leftmost) {
		task_sched_entity *left = entity_of(cfs->leftmost);
		// With no current entity the candidate is just the old minimum, so the leftmost replaces
		// it even when it is larger.
		if (!curr || vruntime_before(left->vruntime, candidate))
			candidate = left->vruntime;
	}
	cfs->min_vruntime = vruntime_later(cfs->min_vruntime, candidate);
}

void check_spread(cfs_rq *cfs, task_sched_entity *se)
{
	s64 d = entity_key(cfs, se);
	if (d < 0)
		d = -d;
	// Counts entities more than three latency periods from the minimum, 300 ms by default;
	// placement is not affected.
	if (d > 3 * (s64)sysctl_sched_latency)
		cfs->nr_spread_over++;
}

void wait_end(run_queue *rq, task_sched_entity *se)
{
	// wait_start must have been set by fair_enqueue or fair_put_back, so callers leave the current
	// entity out: it is not waiting.
	u64 waited = rq->clock - se->wait_start;
	se->wait_max = max(se->wait_max, waited);
	se->wait_count++;
	se->wait_sum += waited;
	se->wait_start = 0;
}

void clear_buddies(cfs_rq *cfs, task_sched_entity *se)
{
	// The buddies are bare pointers that fair_pick_next may choose from. An entity leaving the
	// queue must be dropped here, or a later pick could run a task that is no longer queued.
	if (cfs->last_buddy == se)
		cfs->last_buddy = nullptr;
	if (cfs->next_buddy == se)
		cfs->next_buddy = nullptr;
}

// A sleep that ended: d = now - start, or 0 when the clock stepped back.
u64 sleep_ended(run_queue *rq, u64 *start, u64 *maxv)
{
	s64 d = (s64)(rq->clock - *start);
	if (d < 0)
		d = 0;
	*maxv = max(*maxv, (u64)d);
	*start = 0;
	return (u64)d;
}

void sleep_stats_end(run_queue *rq, task_struct *p)
{
	task_sched_entity *se = &p->se;
	// Zero means no such sleep is pending; fair_dequeue sets the stamps from the task's state, and
	// sleep_ended clears them so that one sleep is counted once.
	if (se->sleep_start)
		se->sum_sleep += sleep_ended(rq, &se->sleep_start, &se->sleep_max);
	if (se->block_start) {
		u64 d = sleep_ended(rq, &se->block_start, &se->block_max);
		se->sum_sleep += d;
		if (p->bit_flags & TBIT_IO_WAITING) {
			se->iowait_sum += d;
			se->iowait_count++;
		}
		// Walking the stack for the wait address is dear: only when sleep
		// profiling asks for it.
		if (unlikely(prof_on__imv == PROFILE_SLEEP))
			profile_hits(PROFILE_SLEEP, (void *)task_wait_address(p), (unsigned int)(d >> 20));
	}
}

// The slice timer is a feature switch, off by default: test it before
// anything else, here rather than in a call.
void hrtick_update(run_queue *rq)
{
	// A task added or removed changes the running task's slice, so its timer is set again; from
	// latency_task_count runnable tasks on, this is left out.
	if (feat(SCHED_FEAT_HRTICK) && fair_running(rq) && fair_rq()->nr_running < latency_task_count)
		fair_hrtick_start(rq->curr);
}

// The group's CPU timer takes the charge only while one is armed.
inline void charge_group_timer(task_struct *p, u32 delta)
{
	signal_cache *sig = p->group_signals;
	if (unlikely(sig && sig->cputimer.running))
		group_cputimer_charge(p, delta);
}

// The running entity's run time since its last charge; true when there
// was some, and the queue's minimum was raised after it.
__always_inline bool charge_current()
{
	run_queue *rq = &runqueue;
	cfs_rq *cfs = fair_rq();
	task_sched_entity *curr = cfs->current_entity;
	if (!curr)
		return false;
	// The charge is held in 32 bits, so charges must come less than 2^32 ns, about 4.29 s, apart.
	u32 delta = (u32)(rq->clock - curr->exec_start);
	if (!delta)
		return false;
	curr->exec_max = max(curr->exec_max, (u64)delta);
	curr->sum_exec_runtime += delta;
	cfs->exec_clock += delta;
	// Must come before raise_min_vruntime, which reads the current entity's virtual time.
	curr->vruntime += to_virtual(delta, curr);
	raise_min_vruntime(cfs);
	// Moving the start to the clock makes charge_due false until the clock is read again, so no
	// time is charged twice.
	curr->exec_start = rq->clock;
	charge_group_timer(task_of(curr), delta);
	return true;
}

// Most calls come right after another at the same clock reading, with
// nothing to charge: those make no call. Enqueue and dequeue, which
// nearly always charge, take the work inline.
__always_inline bool charge_due()
{
	task_sched_entity *curr = fair_rq()->current_entity;
	return curr && runqueue.clock != curr->exec_start;
}
__always_inline void update_current()
{
	if (charge_due())
		fair_update_current();
}
__always_inline void update_current_inline()
{
	if (charge_due())
		(void)charge_current();
}

bool hrtick_enabled(run_queue *rq)
{
	if (!feat(SCHED_FEAT_HRTICK))
		return false;
	// A timer with no base yet counts as disabled, as does a base that is not in high-resolution
	// mode.
	hrtimer_clock_base *base = rq->slice_timer.base;
	return base && base->cpu_base->hres_active;
}

}

extern "C" {

// Approximates delta * weight / lw->weight by multiplying with a cached 32-bit inverse. For delta
// 1000000, weight 1024 and lw->weight 2048 the inverse is 2096128 and the result 499756.
u64 weighted_delta_calc(u32 delta, u32 weight, struct load_weight *lw)
{
	// The + 1 in the divisor keeps a zero weight from dividing by zero; the inverse then truncates
	// to 0 and so does the result.
	if (!lw->inv_weight)
		lw->inv_weight = (u32)((0xffffffffull - lw->weight / 2) / ((u64)lw->weight + 1) + 1);
	u64 inv = lw->inv_weight;
	u64 t = (u64)delta * weight;
	u64 r;
	if (t <= 0xffffffffull) {
		// Both factors are below 2^32, so the product and the rounding half fit in 64 bits.
		r = (t * inv + (1ull << 31)) >> 32;
	} else {
		// Larger products drop 16 bits before the multiplication and 16 after it. Delta 100000000
		// at weight 1024 over 2048 gives a = 1562500 and a result of 49975586.
		u64 a = (t + (1u << 15)) >> 16;
		// A product of 2^47 or more is past the cap anyway; stop before
		// it can wrap 64 bits.
		if (fls64(a) + fls64(inv) > 48)
			return 0x7fffffff;
		r = (a * inv + (1u << 15)) >> 16;
	}
	// The cap keeps the result positive when a caller treats it as a signed 32-bit value.
	return min(r, (u64)0x7fffffff);
}

u64 fair_slice_ns(struct task_sched_entity *se)
{
	cfs_rq *cfs = fair_rq();
	// An entity not yet queued is counted as if it were, since its slice is asked for as a member
	// of the queue.
	u64 n = cfs->nr_running + !se->queued;
	// With the defaults, 4 tasks share 100 ms and 8 tasks share 8 * 20 = 160 ms, so crowding
	// lengthens the period instead of shrinking slices further.
	u64 period = n <= latency_task_count ? (u64)sysctl_sched_latency : (u64)sysctl_sched_min_granularity * n;
	if (se->queued)
		return weighted_delta_calc((u32)period, se->load.weight, &cfs->load);
	// A local copy with the entity's weight added: the queue's own load and its cached inverse
	// stay as they are, and the zero makes the inverse be computed for the new total.
	load_weight with = {cfs->load.weight + se->load.weight, 0};
	return weighted_delta_calc((u32)period, se->load.weight, &with);
}

void fair_update_current(void) { (void)charge_current(); }

__inline_in_file void fair_entity_placement(struct task_sched_entity *se, int initial)
{
	cfs_rq *cfs = fair_rq();
	u64 v = cfs->min_vruntime;
	// A new task starts one slice behind the minimum, so that forking does not win extra processor
	// time.
	if (initial && feat(SCHED_FEAT_START_DEBIT))
		v += to_virtual((u32)fair_slice_ns(se), se);
	if (!initial && feat(SCHED_FEAT_FAIR_SLEEPERS)) {
		u64 credit = sysctl_sched_latency;
		// Turns the credit into virtual time, so a heavier task gets less of it.
		if (feat(SCHED_FEAT_NORMALIZED_SLEEPER) && task_of(se)->policy != SCHED_IDLE &&
		    se->load.weight != NICE_0_WEIGHT)
			credit = weighted_delta_calc((u32)credit, NICE_0_WEIGHT, &se->load);
		if (feat(SCHED_FEAT_GENTLE_FAIR_SLEEPERS))
			credit >>= 1;
		v -= credit;
	}
	// Placement never moves an entity back. With the minimum at 1000 ms and a credit of 50 ms, a
	// sleeper at 700 ms is lifted to 950 ms, while one at 980 ms keeps its place and gains nothing
	// from a short sleep.
	se->vruntime = vruntime_later(se->vruntime, v);
}

__inline_in_file void fair_tree_insert(struct task_sched_entity *se)
{
	// The virtual time must be final before this call: changing it while the node is in the tree
	// would break the order the walk depends on.
	cfs_rq *cfs = fair_rq();
	rbtree_node *n = &se->tree_node;
	// An empty tree (one runnable task besides the current one) takes the
	// node as its black root, which is all the colouring would do.
	if (!cfs->timeline.rb_node) {
		// The whole word is written, so the parent is null and the colour black.
		n->rb_parent_color = RB_BLACK;
		n->rb_left = n->rb_right = nullptr;
		cfs->timeline.rb_node = cfs->leftmost = n;
		cfs->tree_count++;
		return;
	}
	rbtree_node **link = &cfs->timeline.rb_node, *parent = nullptr;
	s64 key = entity_key(cfs, se);
	// Stays true only if the walk never turns right, in which case the node is the new minimum and
	// the cached pointer moves to it.
	bool leftmost = true;
	while (*link) {
		parent = *link;
		// Equal keys go right: equal entities run in the order they came.
		if (key < entity_key(cfs, entity_of(parent))) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		cfs->leftmost = &se->tree_node;
	rb_link_node(&se->tree_node, parent, link);
	rb_insert_color(&se->tree_node, &cfs->timeline);
	cfs->tree_count++;
}

__inline_in_file void fair_tree_remove(struct task_sched_entity *se)
{
	cfs_rq *cfs = fair_rq();
	rbtree_node *n = &se->tree_node;
	cfs->tree_count--;
	// The lone root: the tree is empty after it, with nothing to rebalance.
	if (cfs->timeline.rb_node == n && !n->rb_left && !n->rb_right) {
		cfs->timeline.rb_node = cfs->leftmost = nullptr;
		return;
	}
	// The successor has to be found before rb_erase takes the node's links out of the tree.
	if (cfs->leftmost == n)
		cfs->leftmost = rb_next(n);
	rb_erase(n, &cfs->timeline);
}

__inline_in_file int fair_wakeup_preempt_test(struct task_sched_entity *curr, struct task_sched_entity *se)
{
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff <= 0)
		return -1;
	u64 gran = sysctl_sched_wakeup_granularity;
	cfs_rq *cfs = fair_rq();
	if (cfs->current_entity && feat(SCHED_FEAT_ADAPTIVE_GRAN)) {
		u64 run = curr->sum_exec_runtime - curr->slice_start_runtime;
		u64 expected = 2 * se->avg_wakeup * cfs->nr_running;
		// The granularity shrinks as the current slice runs on. With 2 runnable and avg_wakeup
		// 1000000, expected is 4000000: after 1500000 of run time it is 2500000, and from 4000000
		// on it is 0.
		gran = min(run < expected ? expected - run : 0, gran);
	}
	// Scaling by the waking entity's weight gives a heavier one a smaller granularity, so it
	// preempts sooner.
	if (feat(SCHED_FEAT_ASYM_GRAN))
		gran = to_virtual((u32)gran, se);
	else
		gran = to_virtual((u32)gran, curr);
	return vdiff > (s64)gran ? 1 : 0;
}

__inline_in_file void fair_set_next_entity(struct task_sched_entity *se)
{
	run_queue *rq = &runqueue;
	cfs_rq *cfs = fair_rq();
	// A queued entity that is not current sits in the tree. It stops waiting and leaves the tree
	// here, but keeps its queued mark, its load and its place in nr_running.
	if (se->queued) {
		wait_end(rq, se);
		fair_tree_remove(se);
	}
	// Without this the first charge would bill the time spent waiting as run time.
	se->exec_start = rq->clock;
	cfs->current_entity = se;
	// Only a slice that had company says something about slice length.
	if (rq->load.weight >= 2 * se->load.weight)
		se->slice_max = max(se->slice_max, se->sum_exec_runtime - se->slice_start_runtime);
	// The base from which the tick, the slice timer and the wake-up test measure how long this
	// slice has run.
	se->slice_start_runtime = se->sum_exec_runtime;
}

void fair_hrtick_start(struct task_struct *p) REQUIRES(runqueue.lock)
{
	run_queue *rq = &runqueue;
	// A lone task has nobody to give way to, so no timer is set.
	if (!hrtick_enabled(rq) || fair_rq()->nr_running <= 1)
		return;
	task_sched_entity *se = &p->se;
	s64 delta = (s64)fair_slice_ns(se) - (s64)(se->sum_exec_runtime - se->slice_start_runtime);
	// The slice is already used up: a running task is asked to reschedule at once and no timer is
	// started.
	if (delta < 0) {
		if (p == rq->curr)
			resched_task(p);
		return;
	}
	// A task about to be switched in gets at least 10 us before the timer.
	if (p != rq->curr)
		delta = max(delta, (s64)10000);
	hrtimer_enqueue_range(&rq->slice_timer, ns_to_ktime(delta), 0, HRTIMER_MODE_REL_PINNED, 0);
}

__inline_in_file void fair_enqueue(struct run_queue *rq, struct task_struct *p, int wakeup, bool head)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	// A second enqueue changes nothing, so load and counts are not added twice.
	if (se->queued)
		return;
	// Charging first brings min_vruntime up to date before the placement below reads it.
	update_current_inline();
	load_add(&cfs->load, se->load.weight);
	load_add(&rq->load, se->load.weight);
	list_add(&se->list_node, &cfs->entity_list);
	cfs->nr_running++;
	se->queued = 1;
	if (wakeup) {
		fair_entity_placement(se, 0);
		sleep_stats_end(rq, p);
	}
	// The running task can be enqueued too; it is not waiting and must stay out of the tree.
	if (se != cfs->current_entity)
		se->wait_start = rq->clock;
	check_spread(cfs, se);
	if (se != cfs->current_entity)
		fair_tree_insert(se);
	hrtick_update(rq);
}

__inline_in_file void fair_dequeue(struct run_queue *rq, struct task_struct *p, int sleep)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	bool charged = charge_due() && charge_current();
	if (se != cfs->current_entity)
		wait_end(rq, se);
	// The run state must still be the one the task sleeps in, as it decides which stamp
	// sleep_stats_end will find at the wake-up.
	if (sleep) {
		if (p->run_state & TASK_INTERRUPTIBLE)
			se->sleep_start = rq->clock;
		if (p->run_state & TASK_UNINTERRUPTIBLE)
			se->block_start = rq->clock;
	}
	clear_buddies(cfs, se);
	if (se != cfs->current_entity)
		fair_tree_remove(se);
	load_sub(&cfs->load, se->load.weight);
	load_sub(&rq->load, se->load.weight);
	list_del_init(&se->list_node);
	cfs->nr_running--;
	// With the mark cleared, fair_put_prev does not put the entity back into the tree.
	se->queued = 0;
	// The running task going to sleep, just charged, leaves the tree and
	// its own virtual time as the charge's raise saw them.
	if (!charged || se != cfs->current_entity)
		raise_min_vruntime(cfs);
	hrtick_update(rq);
}

void fair_yield_current(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_struct *curr = rq->curr;
	task_sched_entity *se = &curr->se;
	if (cfs->nr_running == 1)
		return;
	clear_buddies(cfs, se);
	// The usual yield only charges the run time; the task keeps its virtual time and may be picked
	// again if it is still the furthest behind.
	if (!sysctl_sched_compat_yield && curr->policy != SCHED_BATCH) {
		runqueue_clock_update(rq);
		update_current();
		return;
	}
	rbtree_node *last = rb_last(&cfs->timeline);
	if (!last)
		return;
	task_sched_entity *right = entity_of(last);
	// Goes just past the last waiter: with right at 500 and the task at 300, it becomes 501. The
	// current entity is out of the tree, so its key can change here.
	if (!vruntime_before(right->vruntime, se->vruntime))
		se->vruntime = right->vruntime + 1;
}

__inline_in_file void fair_check_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_struct *curr = rq->curr;
	update_current();
	// A real-time task preempts without any comparison of virtual times.
	if (rt_prio(p->prio)) {
		resched_task(curr);
		return;
	}
	if (p->sched_class_ptr != &fair_sched_class_table || p == curr)
		return;
	// A charge leaves the count as it is.
	bool busy = cfs->nr_running >= latency_task_count;
	// Remembers the woken task for the next pick even when no preemption follows below.
	if (feat(SCHED_FEAT_NEXT_BUDDY) && busy && !(wake_flags & WAKE_FORK) && p->policy != SCHED_IDLE)
		cfs->next_buddy = &p->se;
	// Batch and idle tasks never preempt at wake-up.
	if (test_tsk_thread_flag(curr, TIF_NEED_RESCHED) || p->policy != SCHED_NORMAL)
		return;
	if (curr->policy == SCHED_IDLE) {
		resched_task(curr);
		return;
	}
	if ((feat(SCHED_FEAT_WAKEUP_SYNC) && (wake_flags & WAKE_SYNC)) ||
	    (feat(SCHED_FEAT_WAKEUP_OVERLAP) && curr->se.avg_overlap < sysctl_sched_migration_cost &&
	     p->se.avg_overlap < sysctl_sched_migration_cost)) {
		resched_task(curr);
		return;
	}
	if (feat(SCHED_FEAT_WAKEUP_RUNNING) && p->se.avg_running < curr->se.avg_running) {
		if (p->policy != SCHED_IDLE)
			cfs->next_buddy = &p->se;
		resched_task(curr);
		return;
	}
	// A lead within the granularity (0) is not enough, which keeps tasks close together from
	// switching at each wake-up.
	if (!feat(SCHED_FEAT_WAKEUP_PREEMPT) || fair_wakeup_preempt_test(&curr->se, &p->se) != 1)
		return;
	resched_task(curr);
	// Notes the preempted task so that fair_pick_next can return to it while the leftmost does not
	// lead it by more than the granularity.
	if (curr->se.queued && curr != rq->idle_task && feat(SCHED_FEAT_LAST_BUDDY) && busy &&
	    curr->policy != SCHED_IDLE)
		cfs->last_buddy = &curr->se;
}

__inline_in_file struct task_struct *fair_pick_next(struct run_queue *rq) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The tree can be empty with nr_running above zero, when the one queued entity is the current
	// one.
	if (!cfs->nr_running || !cfs->leftmost)
		return nullptr;
	task_sched_entity *left = entity_of(cfs->leftmost), *choice = left;
	// A buddy is taken unless the leftmost leads it by more than the granularity, so the hint
	// cannot hold back a waiter for long. The last buddy is tested second and wins when both
	// qualify.
	if (cfs->next_buddy && fair_wakeup_preempt_test(cfs->next_buddy, left) < 1)
		choice = cfs->next_buddy;
	if (cfs->last_buddy && fair_wakeup_preempt_test(cfs->last_buddy, left) < 1)
		choice = cfs->last_buddy;
	// A hint is used up by the pick it led to.
	clear_buddies(cfs, choice);
	fair_set_next_entity(choice);
	task_struct *p = task_of(choice);
	if (feat(SCHED_FEAT_HRTICK))
		fair_hrtick_start(p);
	return p;
}

// A task still runnable goes back into the tree; kept apart so the common
// case, a task that went to sleep, makes no saves.
static noinline void fair_put_back(struct run_queue *rq, struct task_sched_entity *se)
{
	// The charge changes the key, so it has to come before the insertion.
	update_current();
	check_spread(&rq->fair_queue, se);
	se->wait_start = rq->clock;
	fair_tree_insert(se);
}

__inline_in_file void fair_put_prev(struct run_queue *rq, struct task_struct *p)
{
	if (p->se.queued)
		fair_put_back(rq, &p->se);
	// Cleared last, because the charge in fair_put_back works on current_entity.
	rq->fair_queue.current_entity = nullptr;
}

void fair_wake_activate(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	// Reads the state the task slept in, so the caller must not have set it to running yet.
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible--;
	task_enqueue_note(rq, p, 1);
	fair_enqueue(rq, p, 1, false);
	p->se.queued = 1;
	rq->nr_running++;
	// Comes after fair_enqueue, whose charge brings sum_exec_runtime up to date when the waker is
	// the current fair entity.
	wake_note_waker(rq);
	fair_check_wakeup_preempt(rq, p, wake_flags);
}

struct task_struct *fair_pass_next(struct run_queue *rq, struct task_struct *prev, bool deactivate)
{
	if (deactivate) {
		if (counts_uninterruptible(prev))
			rq->nr_uninterruptible++;
		task_dequeue_note(rq, prev, 1);
		fair_dequeue(rq, prev, 1);
		prev->se.queued = 0;
		rq->nr_running--;
	}
	pass_put_prev_note(prev);
	fair_put_prev(rq, prev);
	// rq->nr_running spans the classes, so a difference means a task of another class is runnable
	// and this path cannot decide alone. Null also comes back when no fair task is waiting.
	if (rq->nr_running != rq->fair_queue.nr_running)
		return nullptr;
	return fair_pick_next(rq);
}

void fair_set_current(struct run_queue *rq) { fair_set_next_entity(&rq->curr->se); }

void fair_tick(struct run_queue *rq, struct task_struct *p, int queued) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	update_current();
	// The slice timer expired: the slice is over.
	if (queued) {
		resched_task(p);
		return;
	}
	// A running slice timer already ends the slice, so the ordinary tick has nothing to add unless
	// DOUBLE_TICK asks for both.
	if (!feat(SCHED_FEAT_DOUBLE_TICK) && hrtimer_active(&rq->slice_timer))
		return;
	if (cfs->nr_running <= 1 && feat(SCHED_FEAT_WAKEUP_PREEMPT))
		return;
	u64 ideal = fair_slice_ns(se);
	u32 ran = (u32)(se->sum_exec_runtime - se->slice_start_runtime);
	if (ran > ideal) {
		resched_task(p);
		// Otherwise a buddy hint could hand the processor straight back to the task whose slice
		// just ended.
		clear_buddies(cfs, se);
		return;
	}
	if (!feat(SCHED_FEAT_WAKEUP_PREEMPT) || ran < sysctl_sched_min_granularity || cfs->nr_running <= 1 ||
	    !cfs->leftmost)
		return;
	// Even within its slice the task gives way once its virtual time is more than a slice ahead of
	// the leftmost, though not before it has run the minimum granularity.
	if ((s64)(se->vruntime - entity_of(cfs->leftmost)->vruntime) > (s64)ideal)
		resched_task(p);
}

void fair_fork_setup(struct task_struct *p)
{
	run_queue *rq = &runqueue;
	cfs_rq *cfs = &rq->fair_queue;
	unsigned long flags;
	spin_lock_irqsave(&runqueue.lock, flags);
	runqueue_clock_update(rq);
	update_current();
	task_sched_entity *curr = cfs->current_entity;
	// The child starts from the current entity's virtual time, and placement then moves it later
	// if need be; it is not enqueued here.
	if (curr)
		p->se.vruntime = curr->vruntime;
	fair_entity_placement(&p->se, 1);
	// Swapping puts the child first without creating virtual time: current at 100 and child at 150
	// become 150 and 100. The current entity has no place in the tree to upset.
	if (sysctl_sched_child_runs_first && curr && vruntime_before(curr->vruntime, p->se.vruntime)) {
		u64 v = curr->vruntime;
		curr->vruntime = p->se.vruntime;
		p->se.vruntime = v;
		resched_task(task_of(curr));
	}
	spin_unlock_irqrestore(&runqueue.lock, flags);
}

void fair_priority_changed(struct run_queue *rq, struct task_struct *p, int oldprio, int running) REQUIRES(runqueue.lock)
{
	if (running) {
		// A larger number is a lower priority, so a running task that was lowered may have to give
		// way.
		if (p->prio > oldprio)
			resched_task(rq->curr);
		return;
	}
	// The class of the running task decides, since that task may not be a fair one.
	rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
}

void fair_class_entered(struct run_queue *rq, struct task_struct *p, int running) REQUIRES(runqueue.lock)
{
	if (running)
		resched_task(rq->curr);
	else
		rq->curr->sched_class_ptr->check_wakeup_preempt(rq, p, 0);
}

unsigned int fair_round_robin_interval(struct task_struct *p)
{
	unsigned long flags;
	struct run_queue *rq = task_runqueue_lock(p, &flags);
	unsigned int ticks = 0;
	// With no fair load the answer is 0 ticks; otherwise a slice of 49975586 ns gives 49. The lock
	// is needed because fair_slice_ns may write the queue's cached inverse.
	if (rq->fair_queue.load.weight)
		ticks = (u32)fair_slice_ns(&p->se) / 1000000u; // ticks at 1000 Hz
	spin_unlock_irqrestore(&runqueue.lock, flags);
	return ticks;
}

int sched_latency_handler(struct sysctl_table *entry, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// Reached only after a successful write, and the divisor must not be zero. Rounds up: a
	// latency of 100 ms with a granularity of 30 ms gives 4.
	latency_task_count = DIV_ROUND_UP(sysctl_sched_latency, sysctl_sched_min_granularity);
	return 0;
}

// The null class_left means there is nothing to do when a task leaves the class, and callers have
// to test for it.
constinit const struct sched_policy_class fair_sched_class_table = {
	.next_class = &idle_sched_class_table,
	.enqueue = fair_enqueue,
	.dequeue = fair_dequeue,
	.yield_current = fair_yield_current,
	.check_wakeup_preempt = fair_check_wakeup_preempt,
	.pick_next = fair_pick_next,
	.put_prev = fair_put_prev,
	.set_current = fair_set_current,
	.tick = fair_tick,
	.fork_setup = fair_fork_setup,
	.class_left = nullptr,
	.class_entered = fair_class_entered,
	.priority_changed = fair_priority_changed,
	.round_robin_interval = fair_round_robin_interval,
};

}
