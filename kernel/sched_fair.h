// kernel/sched_fair.h: the fair class's queue operations in line, for its
// own file and for the core's fast paths (a fair wake-up, a pass whose
// previous task is fair), which take them without a call of their own.
// Inside the scheduler only.
#pragma once
#include "sched_core.h"
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/posix-timers.h>
#include <orvane/profile.h>
#include <orvane/rbtree.h>
#include <orvane/sched_signal.h>
#include <orvane/sched_tunables.h>

#define NICE_0_WEIGHT 1024u

extern "C" {
// A fair task still runnable going back into the tree at the end of its
// turn; out of line, so the common case (a task that went to sleep) saves
// no registers for it.
void fair_put_back(struct run_queue *rq, struct task_sched_entity *se);
// The pick's choice when a buddy is set: the buddies weighed against the
// leftmost entity and cleared for the one chosen. Out of line, so the
// common pick (no buddy) keeps nothing in saved registers for the tests'
// calls.
struct task_sched_entity *fair_pick_buddy(struct run_queue *rq, struct task_sched_entity *left);
// The rest of a charge of delta to the running entity curr whose weight
// is not nice 0's (the scaling's call) or whose group has a CPU timer
// running: its virtual time, the queue's minimum and the group timer. Out
// of line, so the frames the charge is in line in keep neither for its
// calls in saved registers.
void fair_charge_rest(struct run_queue *rq, struct task_sched_entity *curr, u32 delta);
// The tree's removal of n with company left (the leftmost moved on when
// it is n). Out of line, so the frames the removal is in line in keep n
// through neither call in a saved register.
void fair_tree_erase(struct cfs_rq *cfs, struct rbtree_node *n);
// Sleep profiling's hit for p's wait address, weighed by its sleep in
// units of 2^20 ns. Out of line, so the sleep's length is not kept through
// the address walk in the wake-ups' frames.
void fair_sleep_profile_hit(struct task_struct *p, unsigned int units);
// A woken p whose virtual time is before the running curr's: the lead
// against the scaled granularity, and the reschedule and last buddy when
// it is past it. Out of line, so the wake-ups' frames keep nothing for
// the scaling's and the reschedule's calls.
void fair_wakeup_preempt_lead(struct run_queue *rq, struct task_struct *curr, struct task_struct *p)
	REQUIRES(runqueue.lock);
// The wake-up preemption test's steps after the class tests when the
// feature switches f are not the default mix (a next buddy, the sync,
// overlap or running test on, or preemption off). Out of line, so the
// wake-ups test for the default mix with one compare.
void fair_wakeup_preempt_switches(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock);
}

namespace {

inline bool feat(u32 bit) { return sysctl_sched_features & bit; }
// The same as one word load and a mask, for a lone test between stores:
// the compiler narrows a plain read to a byte load off an address it
// forms apart, one instruction more.
__always_inline u32 feat_word() { return __atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED); }
__always_inline bool feat_lone(u32 bit) { return feat_word() & bit; }

// A wake-up's sync hint counts only with its feature on. Taken where the
// flags are used rather than once at the start, so no masked copy is
// held through the enqueue (nothing changes the switches under the
// run-queue lock).
__always_inline int wake_flags_checked(int wake_flags)
{
	return feat_lone(SCHED_FEAT_SYNC_WAKEUPS) ? wake_flags : wake_flags & ~WAKE_SYNC;
}
// The same against the switches a wake-up read once (f).
__always_inline int wake_flags_checked(int wake_flags, u32 f)
{
	return (f & SCHED_FEAT_SYNC_WAKEUPS) ? wake_flags : wake_flags & ~WAKE_SYNC;
}


// The high word of a x b, from the one multiply that makes it.
__always_inline u32 mul_hi_word(u32 a, u32 b)
{
#ifdef __powerpc__
	return __builtin_ppc_mulhwu(a, b);
#else
	return (u32)(((u64)a * b) >> 32);
#endif
}

// weighted_delta_calc's body, in line in the slice's leaf and in a new
// child's placement.
__always_inline u64 weighted_delta_inline(u32 delta, u32 weight, struct load_weight *lw)
{
	if (!lw->inv_weight) {
		// (2^32 - 1 - w / 2) / (w + 1) + 1, kept to 32 bits: both sides of
		// the division fit a word unless w + 1 wraps (then the quotient
		// is 0), so one word division does instead of the 64-bit helper.
		u32 w = lw->weight;
		u32 q = w != 0xffffffffu ? (0xffffffffu - w / 2) / (w + 1) : 0;
		lw->inv_weight = q + 1;
	}
	u32 inv = lw->inv_weight;
	// The product's words apart, each high word from its own multiply: as
	// one 64-bit value the compiler tested its size with the 64-bit
	// compares and condition steps, about twenty instructions more.
	u32 th = mul_hi_word(delta, weight), tl = delta * weight;
	if (!th) {
		// A word: (t x inv + 2^31) >> 32 is the high word of the product
		// with the carry of its low word's rounding.
		u32 pl = tl * inv, r = mul_hi_word(tl, inv) + (pl + 0x80000000u < pl);
		return r > 0x7fffffffu ? 0x7fffffffu : r;
	}
	// Rounded to 2^16: a = (t + 2^15) >> 16. The sum does not wrap, as t
	// is at most (2^32 - 1)^2.
	u32 al = tl + 0x8000u, ah = th + (al < tl);
	if (!(ah >> 16)) {
		// a is a word: its product with the rounding fits 64 bits, and
		// one of 2^47 or more is past the cap.
		u32 a = ah << 16 | al >> 16;
		u32 ml = a * inv, ml_r = ml + 0x8000u, hi = mul_hi_word(a, inv) + (ml_r < ml);
		if (hi >> 15)
			return 0x7fffffff;
		return hi << 16 | ml_r >> 16;
	}
	// A product of 2^47 or more is past the cap anyway; stop before it
	// can wrap 64 bits.
	u64 a = (u64)(ah >> 16) << 32 | (ah << 16 | al >> 16);
	if (fls64(a) + fls64(inv) > 48)
		return 0x7fffffff;
	return min((a * inv + (1u << 15)) >> 16, (u64)0x7fffffff);
}

// The period that n queued entities share.
__always_inline u64 fair_period_ns(u64 n)
{
	return n <= latency_task_count ? (u64)sysctl_sched_latency : (u64)sysctl_sched_min_granularity * n;
}

// The slice of an entity not queued (a new child's), as fair_slice_ns
// answers it: the queue's count and weight with the entity's own.
__always_inline u64 fair_slice_unqueued_inline(cfs_rq *cfs, task_sched_entity *se)
{
	u64 period = fair_period_ns(cfs->nr_running + 1);
	const u32 w = se->load.weight;
	load_weight with = {cfs->load.weight + w, 0};
	return weighted_delta_inline((u32)period, w, &with);
}

inline task_struct *task_of(task_sched_entity *se) { return container_of(se, struct task_struct, se); }

inline task_sched_entity *entity_of(rbtree_node *n) { return rb_entry(n, struct task_sched_entity, tree_node); }

// vruntime values wrap: order them by signed difference.
inline bool vruntime_before(u64 a, u64 b) { return (s64)(a - b) < 0; }

inline s64 entity_key(cfs_rq *cfs, task_sched_entity *se) { return (s64)(se->vruntime - cfs->min_vruntime); }

// A delta of real time as the entity's virtual time.
inline u64 to_virtual(u32 delta, task_sched_entity *se)
{
	if (se->load.weight == NICE_0_WEIGHT)
		return delta;
	return weighted_delta_calc(delta, NICE_0_WEIGHT, &se->load);
}

// A statistic's maximum: a new one is rare, so only it stores. The high
// words first: a value below the maximum's high word is out at one
// compare, and equal high words leave one compare of the low ones,
// instead of the two compares and two condition steps of the 64-bit test.
inline void note_max(u64 *m, u64 v)
{
	u32 vh = (u32)(v >> 32), mh = (u32)(*m >> 32);
	if (vh >= mh && unlikely(vh > mh || (u32)v > (u32)*m))
		*m = v;
}
// A word's worth (a charge, a short wait): the maximum is at least its low
// word, so a value not above that is out at one load and compare; the
// maximum's high word is loaded only past it.
inline void note_max(u64 *m, u32 v)
{
	if (unlikely(v > (u32)*m) && (u32)(*m >> 32) == 0)
		*m = v;
}

inline void load_add(load_weight *lw, u32 w)
{
	lw->weight += w;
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

inline void raise_min_vruntime(cfs_rq *cfs)
{
	u64 candidate = cfs->min_vruntime;
	task_sched_entity *curr = cfs->current_entity;
	if (curr)
		candidate = curr->vruntime;
	if (cfs->leftmost) {
		task_sched_entity *left = entity_of(cfs->leftmost);
		if (!curr || vruntime_before(left->vruntime, candidate))
			candidate = left->vruntime;
	}
	if (vruntime_before(cfs->min_vruntime, candidate))
		cfs->min_vruntime = candidate;
}

// The same when the running entity's virtual time v has just been
// charged: no test for a running entity, and v from the register it is in
// rather than loaded again.
__always_inline void raise_min_vruntime_charged(cfs_rq *cfs, u64 v)
{
	if (cfs->leftmost) {
		task_sched_entity *left = entity_of(cfs->leftmost);
		if (vruntime_before(left->vruntime, v))
			v = left->vruntime;
	}
	if (vruntime_before(cfs->min_vruntime, v))
		cfs->min_vruntime = v;
}

// key: the entity's virtual time less the queue's minimum.
__always_inline void check_spread_key(cfs_rq *cfs, s64 key)
{
	// |key| > limit as one unsigned compare: key + limit lies in
	// [0, 2 limit] exactly when the key is within the limit. The bounds
	// are kept with the latency, so no multiplies here.
	if ((u64)key + sched_spread.limit > sched_spread.span)
		cfs->nr_spread_over++;
}
// The same for a key known not to be negative (the placement without an
// offset leaves none): with the span twice the limit, key + limit is past
// the span exactly when the key is past the limit, one compare of the key
// with the limit alone.
__always_inline void check_spread_key_unsigned(cfs_rq *cfs, s64 key)
{
	if ((u64)key > sched_spread.limit)
		cfs->nr_spread_over++;
}
inline void check_spread(cfs_rq *cfs, task_sched_entity *se) { check_spread_key(cfs, entity_key(cfs, se)); }

// A wait below four seconds (nearly every one) has no high word: its
// maximum takes the word's test and its sum the word's add, with the high
// word raised only on the carry.
inline void wait_end(run_queue *rq, task_sched_entity *se, u64 now)
{
	u64 waited = now - se->wait_start;
	if (likely((u32)(waited >> 32) == 0)) {
		note_max(&se->wait_max, (u32)waited);
		sched_count_inc(&se->wait_count);
		sched_count_add(&se->wait_sum, (u32)waited);
	} else {
		note_max(&se->wait_max, waited);
		sched_count_inc(&se->wait_count);
		se->wait_sum += waited;
	}
	se->wait_start = 0;
}

// last and next: the buddies as the caller read them.
inline void clear_buddies_of(cfs_rq *cfs, task_sched_entity *se, task_sched_entity *last, task_sched_entity *next)
{
	if (last == se)
		cfs->last_buddy = nullptr;
	if (next == se)
		cfs->next_buddy = nullptr;
}
// Without a buddy (the common case) one or'ed test, one branch instead of
// two.
inline void clear_buddies(cfs_rq *cfs, task_sched_entity *se)
{
	task_sched_entity *last = cfs->last_buddy, *next = cfs->next_buddy;
	if (unlikely(((uintptr_t)last | (uintptr_t)next) != 0))
		clear_buddies_of(cfs, se, last, next);
}

// A sleep that ended: d = now - start, or 0 when the clock stepped back,
// added to *sum. A sleep below four seconds (nearly every one) has no
// high word, so it is not negative: its maximum takes the word's test (the
// maximum is at least its low word, its high word loaded only past it)
// and the sum the word's add. Any other d takes the 64-bit steps, where a
// negative d, as unsigned past every maximum, is clamped in the
// maximum's branch.
inline u64 sleep_ended(u64 now, u64 *start, u64 *maxv, u64 *sum)
{
	u64 d = now - *start;
	u32 vh = (u32)(d >> 32);
	if (likely(vh == 0)) {
		if (unlikely((u32)d > (u32)*maxv) && (u32)(*maxv >> 32) == 0)
			*maxv = d;
		sched_count_add(sum, (u32)d);
	} else {
		u32 mh = (u32)(*maxv >> 32);
		if (vh >= mh && (vh > mh || (u32)d > (u32)*maxv)) {
			if ((s64)d < 0)
				d = 0;
			else
				*maxv = d;
		}
		*sum += d;
	}
	*start = 0;
	return d;
}

// now: the run queue's clock, read once by the caller (the statistics'
// stores may alias it, so each use would load it again).
inline void sleep_stats_end(u64 now, task_struct *p)
{
	task_sched_entity *se = &p->se;
	if (se->sleep_start)
		(void)sleep_ended(now, &se->sleep_start, &se->sleep_max, &se->sum_sleep);
	if (se->block_start) {
		u64 d = sleep_ended(now, &se->block_start, &se->block_max, &se->sum_sleep);
		if (p->bit_flags & TBIT_IO_WAITING) {
			se->iowait_sum += d;
			sched_count_inc(&se->iowait_count);
		}
		// Walking the stack for the wait address is dear: only when sleep
		// profiling asks for it.
		if (unlikely(prof_on__imv == PROFILE_SLEEP))
			fair_sleep_profile_hit(p, (unsigned int)(d >> 20));
	}
}

// The slice timer is a feature switch, off by default: test it before
// anything else, here rather than in a call.
inline void hrtick_update(run_queue *rq, u32 f)
{
	if ((f & SCHED_FEAT_HRTICK) && fair_running(rq) && rq->fair_queue.nr_running < latency_task_count)
		fair_hrtick_start(rq->curr);
}
inline void hrtick_update(run_queue *rq) { hrtick_update(rq, feat_word()); }

// The group's CPU timer takes the charge only while one is armed.
inline void charge_group_timer(task_struct *p, u32 delta)
{
	signal_cache *sig = p->group_signals;
	if (unlikely(sig && sig->cputimer.running))
		group_cputimer_charge(p, delta);
}

// The running entity's run time since its last charge; true when there
// was some, and the queue's minimum was raised after it.
// curr is the running entity, known to the caller; now is the run
// queue's clock. leaving: curr stops running here (the pass's dequeue of a
// sleeper), so its start is not stored: only a running entity's start is
// read, and its next pick sets it before it runs again. sum: the entity's
// run time as the caller holds it in registers, kept up to date here (its
// store is then the whole value's, not the word's add).
__always_inline bool charge_entity(run_queue *rq, task_sched_entity *curr, u64 now, bool leaving = false,
				   u64 *sum = nullptr)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The low words alone: a 64-bit difference here had the compiler carry
	// its high word into the virtual time's add.
	u32 delta = (u32)now - (u32)curr->exec_start;
	if (!delta)
		return false;
	// The new start first, while the clock's low word is in hand: nothing
	// below reads it.
	if (!leaving)
		curr->exec_start = now;
	note_max(&curr->exec_max, delta);
	if (sum) {
		*sum += delta;
		curr->sum_exec_runtime = *sum;
	} else {
		sched_count_add(&curr->sum_exec_runtime, delta);
	}
	sched_count_add(&cfs->exec_clock, delta);
	signal_cache *sig = task_of(curr)->group_signals;
	if (unlikely(curr->load.weight != NICE_0_WEIGHT || (sig && sig->cputimer.running))) {
		fair_charge_rest(rq, curr, delta);
		// Loaded again rather than held through the call in saved
		// registers: the call leaves it as it is.
		if (sum)
			*sum = curr->sum_exec_runtime;
		return true;
	}
	// Nice 0's weight: the virtual time is the real one.
	u64 v = curr->vruntime + delta;
	curr->vruntime = v;
	raise_min_vruntime_charged(cfs, v);
	return true;
}

__always_inline bool charge_current(run_queue *rq)
{
	task_sched_entity *curr = rq->fair_queue.current_entity;
	return curr && charge_entity(rq, curr, rq->clock);
}

// Most calls come right after another at the same clock reading, with
// nothing to charge: those make no call. Enqueue and dequeue, which
// nearly always charge, take the work inline. The charge is the low
// words' difference, so the low words alone say whether there is one.
__always_inline bool charge_due(run_queue *rq)
{
	task_sched_entity *curr = rq->fair_queue.current_entity;
	return curr && (u32)rq->clock != (u32)curr->exec_start;
}
__always_inline void update_current(run_queue *rq)
{
	if (charge_due(rq))
		fair_update_current();
}
// In line the charge's own test of its delta is the only one: the low
// words' compare first would test the same thing twice.
__always_inline void update_current_inline(run_queue *rq) { (void)charge_current(rq); }

// f: the feature switches, read once by a caller that tests them again.
// Answers the placed entity's key (its virtual time less the queue's
// minimum) from the times in hand: the spread test that follows would
// load both again after the stores between. spread: the spread test of
// that key is made here, in each branch, so the one without an offset
// takes the key as not negative. unqueued: the caller knows the entity is
// not queued (a new child's), so its slice is worked out in line.
__always_inline s64 fair_entity_placement_key(run_queue *rq, struct task_sched_entity *se, int initial,
					      u32 f = sysctl_sched_features, bool spread = false,
					      bool unqueued = false)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The placement's offset from the queue's minimum: a debit, a credit
	// (as its negative) or none.
	u64 off;
	if (initial && (f & SCHED_FEAT_START_DEBIT)) {
		off = to_virtual((u32)(unqueued ? fair_slice_unqueued_inline(cfs, se) : fair_slice_ns(se)), se);
	} else if (!initial && (f & SCHED_FEAT_FAIR_SLEEPERS)) {
		u64 credit = sysctl_sched_latency;
		if ((f & SCHED_FEAT_NORMALIZED_SLEEPER) && task_of(se)->policy != SCHED_IDLE &&
		    se->load.weight != NICE_0_WEIGHT)
			credit = weighted_delta_calc((u32)credit, NICE_0_WEIGHT, &se->load);
		if (f & SCHED_FEAT_GENTLE_FAIR_SLEEPERS)
			credit >>= 1;
		off = 0 - credit;
	} else {
		// No offset (a wake-up with sleepers' credit off, the
		// default): the key's sign alone.
		u64 min = cfs->min_vruntime;
		s64 key = (s64)(se->vruntime - min);
		if (key < 0) {
			se->vruntime = min;
			key = 0;
		}
		if (spread)
			check_spread_key_unsigned(cfs, key);
		return key;
	}
	// The minimum is read after the scaling calls, which do not change
	// it, so it is not kept through them. The entity's time against
	// min + off is its key against off (the same difference modulo 2^64).
	u64 min = cfs->min_vruntime;
	s64 key = (s64)(se->vruntime - min);
	if ((s64)((u64)key - off) < 0) {
		se->vruntime = min + off;
		key = (s64)off;
	}
	if (spread)
		check_spread_key(cfs, key);
	return key;
}
__always_inline void fair_entity_placement_inline(run_queue *rq, struct task_sched_entity *se, int initial,
						  u32 f = sysctl_sched_features, bool unqueued = false)
{
	(void)fair_entity_placement_key(rq, se, initial, f, false, unqueued);
}

__always_inline void fair_tree_insert_inline(run_queue *rq, struct task_sched_entity *se)
{
	cfs_rq *cfs = &rq->fair_queue;
	rbtree_node *n = &se->tree_node;
	// An empty tree (one runnable task besides the current one) takes the
	// node as its black root, which is all the colouring would do. The
	// count of an empty tree is 0 (the removal empties the tree exactly
	// when its count reaches 0), so it becomes 1 without its load.
	if (!cfs->timeline.rb_node) {
		n->rb_parent_color = RB_BLACK;
		n->rb_left = n->rb_right = nullptr;
		cfs->timeline.rb_node = cfs->leftmost = n;
		cfs->tree_count = 1;
		return;
	}
	rbtree_node **link = &cfs->timeline.rb_node, *parent = nullptr;
	s64 key = entity_key(cfs, se);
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

__always_inline void fair_tree_remove_inline(run_queue *rq, struct task_sched_entity *se)
{
	cfs_rq *cfs = &rq->fair_queue;
	rbtree_node *n = &se->tree_node;
	// The count keeps every insert and removal: none left means this was
	// the lone root, and the tree is empty with nothing to rebalance.
	if (--cfs->tree_count == 0) {
		cfs->timeline.rb_node = cfs->leftmost = nullptr;
		return;
	}
	fair_tree_erase(cfs, n);
}

__always_inline int fair_wakeup_preempt_test_inline(run_queue *rq, struct task_sched_entity *curr,
						   struct task_sched_entity *se)
{
	// No lead: the reverse difference's sign alone, one word's test
	// instead of the two of vdiff <= 0. Only the most negative vdiff, its
	// own reverse, passes it; the last test below answers it.
	if ((s64)(se->vruntime - curr->vruntime) >= 0)
		return -1;
	u64 gran = sysctl_sched_wakeup_granularity;
	cfs_rq *cfs = &rq->fair_queue;
	if (cfs->current_entity && feat(SCHED_FEAT_ADAPTIVE_GRAN)) {
		u64 run = curr->sum_exec_runtime - curr->slice_start_runtime;
		u64 expected = 2 * se->avg_wakeup * cfs->nr_running;
		gran = min(run < expected ? expected - run : 0, gran);
	}
	if (feat(SCHED_FEAT_ASYM_GRAN))
		gran = to_virtual((u32)gran, se);
	else
		gran = to_virtual((u32)gran, curr);
	// The difference again rather than kept through the scaling's call
	// (a weight other than nice 0's), which would cost two saved registers
	// in every caller's frame.
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff > (s64)gran)
		return 1;
	return vdiff > 0 ? 0 : -1;
}

// picked: se comes from the tree (the leftmost or a buddy, which the
// tree holds: a buddy leaves with its dequeue, and a running one is put
// back before the pick), so it is queued without a test.
__always_inline void fair_set_next_entity_inline(run_queue *rq, struct task_sched_entity *se, u64 now,
						 bool picked = false)
{
	cfs_rq *cfs = &rq->fair_queue;
	if (picked || se->queued) {
		wait_end(rq, se, now);
		fair_tree_remove_inline(rq, se);
	}
	se->exec_start = now;
	cfs->current_entity = se;
	// Only a slice that had company says something about slice length.
	// The run time loaded ahead of the test: both of its paths then end
	// in the one store, with no jump over the other's loads.
	const u64 sum = se->sum_exec_runtime;
	if (rq->load.weight >= 2 * se->load.weight)
		se->slice_max = max(se->slice_max, sum - se->slice_start_runtime);
	se->slice_start_runtime = sum;
}

// waking: p is a task woken or a new child, not queued, so not the
// running entity (a running task's entity stays queued up to its pass,
// which holds the run-queue lock to the switch; the boot task, which runs
// fair unqueued, has no running entity).
// f: the feature switches as the caller read them (the wake-up reads
// them once for its enqueue, preemption test and counts).
__always_inline void fair_enqueue_inline(struct run_queue *rq, struct task_struct *p, int wakeup, bool head,
					 bool waking = false, u32 f = feat_word())
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	// A waking task's caller has found it not queued.
	if (!waking && se->queued)
		return;
	const bool other = waking || se != cfs->current_entity;
	update_current_inline(rq);
	// The weight once: the first load_add's stores may alias it.
	const u32 w = se->load.weight;
	load_add(&cfs->load, w);
	// The run queue's total caches no inverse (nothing scales by it), as
	// on the dequeue side: the weight alone.
	rq->load.weight += w;
	list_add(&se->list_node, &cfs->entity_list);
	cfs->nr_running++;
	se->queued = 1;
	if (wakeup) {
		// The spread test with the placement's times in hand, before
		// the statistics' stores (it writes only its own count).
		(void)fair_entity_placement_key(rq, se, 0, f, true);
		// The clock once for the wait's start and the sleep's end; the
		// wait's start first, so the reading is not kept through the
		// sleep profile's call.
		u64 now = rq->clock;
		if (other)
			se->wait_start = now;
		sleep_stats_end(now, p);
	} else {
		if (other)
			se->wait_start = rq->clock;
		// The spread test's loads after the stores above: hoisted
		// ahead of them, they took four more saved registers in a new
		// child's wake-up frame.
		barrier();
		check_spread(cfs, se);
	}
	if (other)
		fair_tree_insert_inline(rq, se);
	hrtick_update(rq, f);
}

// running: p is the running task, whose entity is the running one (the
// pass's dequeue of the task going out: a fair task runs only after its
// pick or its class's set_current made its entity the running one; the
// boot task, fair without either, does not sleep before it turns idle).
// now is the run queue's clock.
// sum: with running, the entity's run time in the caller's registers,
// which the charge keeps up to date. state: with running, p's state as
// the pass holds it.
__always_inline void fair_dequeue_inline(struct run_queue *rq, struct task_struct *p, int sleep, u64 now,
					 bool running = false, u64 *sum = nullptr, u32 state = 0)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_sched_entity *se = &p->se;
	const bool cur = running || se == cfs->current_entity;
	// The sleep's start first, while the state read by the caller's
	// tests is in hand: the charge's word stores may alias it. Nothing
	// below reads these times.
	if (sleep) {
		const u32 st = running ? state : (u32)p->run_state;
		if (st & TASK_INTERRUPTIBLE)
			se->sleep_start = now;
		if (st & TASK_UNINTERRUPTIBLE)
			se->block_start = now;
	}
	// The running task going to sleep leaves the tree and its own virtual
	// time as they are: its minimum is raised here, by the charge or
	// without one, and nothing below changes what the raise reads. Any
	// other entity raises it after leaving the tree.
	if (running) {
		// The entity itself, not the running one loaded and tested; the
		// charge's own test of its delta is the only one.
		if (!charge_entity(rq, se, now, true, sum))
			raise_min_vruntime(cfs);
	} else if (cur) {
		if (!charge_current(rq))
			raise_min_vruntime(cfs);
	} else {
		update_current_inline(rq);
		wait_end(rq, se, now);
	}
	clear_buddies(cfs, se);
	if (!cur)
		fair_tree_remove_inline(rq, se);
	// The weight once: the first load_sub's stores may alias it.
	const u32 w = se->load.weight;
	load_sub(&cfs->load, w);
	// The run queue's total caches no inverse (nothing scales by it), so
	// its inverse stays the zero it starts as: the weight alone.
	rq->load.weight -= w;
	list_del_init(&se->list_node);
	cfs->nr_running--;
	se->queued = 0;
	if (!cur)
		raise_min_vruntime(cfs);
	// The pass's dequeue of the task going out arms no slice timer for
	// it: the pass's pick arms the timer for the task it picks, and a task
	// of another class picked instead has none.
	if (!running)
		hrtick_update(rq);
}

// p's entity's address formed at its use, from p through an empty asm:
// otherwise the compiler forms it once at the enqueue and keeps it in a
// saved register through the wake-up's calls for the buddy's store alone.
__always_inline task_sched_entity *entity_formed_here(task_struct *p)
{
	__asm__("" : "+r"(p));
	return &p->se;
}

// charged: the running entity was charged at this clock reading already
// (the enqueue of the same wake-up did it), so there is nothing to charge.
// fair: the caller knows p is a fair task. child: p is a new child, so
// not the running task.
__always_inline void fair_check_wakeup_preempt_inline(struct run_queue *rq, struct task_struct *p, int wake_flags,
						      bool charged = false, bool fair = false, bool child = false,
						      u32 f = sysctl_sched_features)
	REQUIRES(runqueue.lock)
{
	// The running task, as rq->curr names it under the lock: r2.
	task_struct *curr = get_current();
	if (!charged)
		update_current(rq);
	if (rt_prio(p->prio)) {
		resched_task(curr);
		return;
	}
	if (!fair && p->sched_class_ptr != &fair_sched_class_table)
		return;
	// The default switches (no next buddy, none of the three tests that
	// are off by default, preemption on) by one compare; any other mix
	// takes the whole order out of line.
	constexpr u32 rare = SCHED_FEAT_NEXT_BUDDY | SCHED_FEAT_WAKEUP_SYNC | SCHED_FEAT_WAKEUP_OVERLAP |
			     SCHED_FEAT_WAKEUP_RUNNING;
	if (unlikely((f & (rare | SCHED_FEAT_WAKEUP_PREEMPT)) != SCHED_FEAT_WAKEUP_PREEMPT)) {
		if (!child && p == curr)
			return;
		fair_wakeup_preempt_switches(rq, p, wake_flags, f);
		return;
	}
	// The running task woken needs no test of its own here: its policy is
	// p's, so not idle, and it has no lead on itself, so each test below
	// answers no, as the test for it would.
	if (running_need_resched(curr))
		return;
	// Both tasks normal, the common pair, by one or'ed test (SCHED_NORMAL
	// is 0); any other pair takes the two tests in their order.
	if (unlikely((p->policy | curr->policy) != SCHED_NORMAL)) {
		// Batch and idle tasks never preempt at wake-up.
		if (p->policy != SCHED_NORMAL)
			return;
		if (curr->policy == SCHED_IDLE) {
			resched_task(curr);
			return;
		}
	}
	// No lead, the common answer, in line: the same sign test as the
	// full test's first.
	if ((s64)(p->se.vruntime - curr->se.vruntime) >= 0)
		return;
	fair_wakeup_preempt_lead(rq, curr, p);
}

// The wake-up preemption test's steps after the class tests, for any mix
// of the switches f, in their order.
__always_inline void fair_wakeup_preempt_switches_inline(struct run_queue *rq, struct task_struct *p, int wake_flags,
							 u32 f) REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	task_struct *curr = get_current();
	// The switches read once (f): nothing here changes them. The next
	// buddy is off by default, so its switch is tested before the count
	// and the latency's task count are loaded (a charge leaves the count
	// as it is).
	if (unlikely(f & SCHED_FEAT_NEXT_BUDDY) && cfs->nr_running >= latency_task_count && !(wake_flags & WAKE_FORK) &&
	    p->policy != SCHED_IDLE)
		cfs->next_buddy = entity_formed_here(p);
	// Batch and idle tasks never preempt at wake-up.
	if (running_need_resched(curr) || p->policy != SCHED_NORMAL)
		return;
	if (curr->policy == SCHED_IDLE) {
		resched_task(curr);
		return;
	}
	// Three tests that are off by default, behind one.
	if (f & (SCHED_FEAT_WAKEUP_SYNC | SCHED_FEAT_WAKEUP_OVERLAP | SCHED_FEAT_WAKEUP_RUNNING)) {
		if (((f & SCHED_FEAT_WAKEUP_SYNC) && (wake_flags & WAKE_SYNC)) ||
		    ((f & SCHED_FEAT_WAKEUP_OVERLAP) && curr->se.avg_overlap < sysctl_sched_migration_cost &&
		     p->se.avg_overlap < sysctl_sched_migration_cost)) {
			resched_task(curr);
			return;
		}
		if ((f & SCHED_FEAT_WAKEUP_RUNNING) && p->se.avg_running < curr->se.avg_running) {
			if (p->policy != SCHED_IDLE)
				cfs->next_buddy = entity_formed_here(p);
			resched_task(curr);
			return;
		}
	}
	// No lead, the common answer, in line: the same sign test as the
	// full test's first.
	if (!(f & SCHED_FEAT_WAKEUP_PREEMPT) || (s64)(p->se.vruntime - curr->se.vruntime) >= 0)
		return;
	fair_wakeup_preempt_lead(rq, curr, p);
}

// put_back: the pass's pick, whose put-back left the running entity set
// for the pick to clear: only where nothing takes its place (the stores
// between would have the compiler keep both stores otherwise). The
// buddies' preemption tests read it, so it is cleared before them.
__always_inline struct task_struct *fair_pick_next_inline(struct run_queue *rq, u64 now, bool put_back = false)
	REQUIRES(runqueue.lock)
{
	cfs_rq *cfs = &rq->fair_queue;
	// The tree holds queued entities only, so a leftmost one means a
	// nonzero count: the count needs no test of its own.
	if (!cfs->leftmost) {
		if (put_back)
			cfs->current_entity = nullptr;
		return nullptr;
	}
	task_sched_entity *choice = entity_of(cfs->leftmost);
	// Without a buddy the leftmost entity, and none to clear. Both
	// pointers or'ed and tested once: one branch instead of two.
	if (((uintptr_t)cfs->next_buddy | (uintptr_t)cfs->last_buddy) != 0) {
		if (put_back)
			cfs->current_entity = nullptr;
		choice = fair_pick_buddy(rq, choice);
	}
	fair_set_next_entity_inline(rq, choice, now, true);
	task_struct *p = task_of(choice);
	// The switch's mirror in the run queue, off the address in hand.
	if (rq->pass_flags & RQ_PASS_SLICE_TIMER)
		fair_hrtick_start(p);
	return p;
}

// keep_current: the caller's pick clears the running entity (or sets the
// new one) itself.
__always_inline void fair_put_prev_inline(struct run_queue *rq, struct task_struct *p, bool keep_current = false)
{
	if (p->se.queued)
		fair_put_back(rq, &p->se);
	if (!keep_current)
		rq->fair_queue.current_entity = nullptr;
}

// A fair task woken while a fair task runs, in try_wake_up: activation,
// the waker's wake-up interval and the preemption test in its frame.
// wake_flags as the caller passed them, sync hint unchecked.
// f: the feature switches, read once for the whole wake-up (nothing
// changes them under the run-queue lock).
__always_inline void fair_wake_activate_inline(struct run_queue *rq, struct task_struct *p, int wake_flags, u32 f)
	REQUIRES(runqueue.lock)
{
	if (counts_uninterruptible(p))
		rq->nr_uninterruptible--;
	// task_enqueue_note's steps, the queue time without its test: a
	// sleeper has none. Every dequeue clears it, and the pass gives one
	// only to a task it leaves running, which no wake-up matches.
	p->se.enqueue_runtime = p->se.sum_exec_runtime;
	p->sched_info.last_queued = rq->clock;
	// The class's enqueue marks the entity queued.
	fair_enqueue_inline(rq, p, 1, false, true, f);
	rq->nr_running++;
	wake_note_waker(rq);
	fair_check_wakeup_preempt_inline(rq, p, wake_flags_checked(wake_flags, f), true, true, false, f);
}

// A new fair child of a fair parent, in sched_child_wake: its activation
// and the preemption test in that frame, as task_activate and the class's
// test would make them (the enqueue's charge is the test's, at the same
// clock reading). The child is running by state, so not counted
// uninterruptible, and its
// queue information was cleared by its set-up (sched_child_prepare) and
// untouched since, as it has never been queued: its queue time starts
// now without the test for one.
__always_inline void fair_fork_activate_inline(struct run_queue *rq, struct task_struct *p) REQUIRES(runqueue.lock)
{
	p->sched_info.last_queued = rq->clock;
	// The switches once for the enqueue and the preemption test, as in a
	// wake-up: nothing changes them under the run-queue lock.
	u32 f = feat_word();
	fair_enqueue_inline(rq, p, 0, false, true, f);
	rq->nr_running++;
	fair_check_wakeup_preempt_inline(rq, p, WAKE_FORK, true, true, true, f);
}

// The fair class's set-up of a new child p, in line in the fork's
// scheduler set-up (sched_child_prepare) for a fair child.
__always_inline void fair_fork_setup_inline(struct task_struct *p)
{
	run_queue *rq = runqueue_here();
	cfs_rq *cfs = &rq->fair_queue;
	unsigned long flags;
	local_irq_save(flags);
	rq_lock_inline(rq);
#ifdef ORVANE_TARGET
	runqueue_clock_read(rq);
#else
	// Host programs that stand in for the run queue keep its clock still.
	runqueue_clock_update(rq);
#endif
	// The running entity once for the charge and the copy: the charge's
	// stores would have it loaded and tested again.
	if (task_sched_entity *cur = cfs->current_entity) {
		(void)charge_entity(rq, cur, rq->clock);
		p->se.vruntime = cur->vruntime;
	}
	fair_entity_placement_inline(rq, &p->se, 1, feat_word(), true);
	// The running entity read again rather than kept through the
	// placement's scaling calls (a weight other than nice 0's), which
	// would take a saved register and the condition register's save in
	// this frame.
	task_sched_entity *curr = cfs->current_entity;
	if (sysctl_sched_child_runs_first && curr && vruntime_before(curr->vruntime, p->se.vruntime)) {
		u64 v = curr->vruntime;
		curr->vruntime = p->se.vruntime;
		p->se.vruntime = v;
		resched_task_locked(task_of(curr));
	}
	rq_unlock_inline(rq);
	local_irq_restore(flags);
}

// The fair class's combined steps for a pass whose previous task is fair
// (dequeue, put-back, pick), in the pass's own frame: one frame for what
// the general path does in several class calls. Null when a task of
// another class is runnable or the fair queue has none.
// now is the pass's clock reading, held in registers: the statistics'
// stores through the tasks would have it loaded again after each. state:
// prev's state as the pass read it (or knows it), which a sleeper still
// has.
__always_inline struct task_struct *fair_pass_next_inline(struct run_queue *rq, struct task_struct *prev, bool deactivate,
							  u64 now, u32 state) REQUIRES(runqueue.lock)
{
	// Whether another class has runnable tasks, taken in each branch
	// after its last change of the counts and before the note's stores,
	// which may alias them: no load of the counts again.
	bool others;
	if (deactivate) {
		if (counts_uninterruptible(prev, state))
			rq->nr_uninterruptible++;
		// The sleeper's run time once, for the note's average, the charge
		// and the put-back note's: the statistics' word stores between
		// would have it loaded again for each.
		u64 sum = prev->se.sum_exec_runtime;
		task_dequeue_note(rq, prev, 1, now, &sum);
		// The class's dequeue marks the entity not queued: no put-back.
		fair_dequeue_inline(rq, prev, 1, now, true, &sum, state);
		rq->nr_running--;
		others = rq->nr_running != rq->fair_queue.nr_running;
		pass_put_prev_note(prev, true, &sum);
	} else {
		pass_put_prev_note(prev);
		fair_put_prev_inline(rq, prev, true);
		others = rq->nr_running != rq->fair_queue.nr_running;
	}
	if (others) {
		rq->fair_queue.current_entity = nullptr;
		return nullptr;
	}
	return fair_pick_next_inline(rq, now, true);
}

} // namespace
