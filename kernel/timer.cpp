// kernel/timer.cpp: jiffies, the timer wheel, the sleeping calls on it and
// the per-tick accounting.
//
// Five levels: level1 holds the next 256 jiffies one slot each; each further
// level covers 64 slots of the previous level's whole span. When the wheel's
// position crosses a level boundary, the matching slot of the next level is
// cascaded down. Tail insertion everywhere keeps equal expiries in the order
// they were added.
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/hardirq.h>
#include <orvane/interrupt.h>
#include <orvane/notifier.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/compiler.h>
#include <orvane/sched.h>
#include <orvane/interrupt.h>
#include <orvane/kernel_stat.h>
#include <orvane/loadavg.h>
#include <orvane/syspage.h>
#include <orvane/irq_regs.h>
#include <orvane/timekeeping.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/softlockup.h>
#include <orvane/profile.h>
#include <orvane/perf_event.h>
#include <orvane/posix-timers.h>
#include <orvane/hrtimer.h>
#include <orvane/kernel.h>

// The spans add up to the whole 32-bit counter: 8 + 4 * 6 = 32 bits. The levels reach 2^8, 2^14,
// 2^20, 2^26 and 2^32 jiffies, so changing either width means rechecking the level 5 index, which
// is not masked.
#define L1_BITS 8
#define LN_BITS 6
#define L1_SIZE (1 << L1_BITS)
#define LN_SIZE (1 << LN_BITS)
#define L1_MASK (L1_SIZE - 1)
#define LN_MASK (LN_SIZE - 1)



extern "C" {

// The lock guards the lists and the position. wheel_jiffies is the next jiffy to process, so it
// stands one past jiffies once run_wheel has caught up. running names the timer whose handler is
// executing, which is how a synchronous delete notices it. next_expiry is only a hint about the
// earliest non-deferrable timer, and run_wheel expires timers without updating it.
struct timer_base {
	spinlock_t lock;
	struct timer *running;
	struct waitqueue_head running_waitq;
	u32 wheel_jiffies;
	u32 next_expiry;
	struct list_head level1[L1_SIZE];
	struct list_head level2[LN_SIZE];
	struct list_head level3[LN_SIZE];
	struct list_head level4[LN_SIZE];
	struct list_head level5[LN_SIZE];
};

volatile u64 jiffies_64 = (u64)INITIAL_JIFFIES;
// This is the low half of jiffies_64, copied by global_tick. It wraps, so compare it with
// time_before and its relatives or by signed difference.
volatile u32 jiffies = INITIAL_JIFFIES;
EXPORT_SYMBOL(jiffies_64);
EXPORT_SYMBOL(jiffies);

}

// One processor on this board; the table still names each base by number
// so add_timer_on and the processor callback stay honest.
#define TIMER_NR_CPUS 1

static struct timer_base boot_timer_base;
// The first processor prepared takes the static base and so needs no allocation; later ones would
// get theirs from kzalloc.
static bool boot_timer_base_used;
static struct timer_base *timer_bases[TIMER_NR_CPUS];

// The entry is null until timer_wheel_boot_init has run. A timer initialised before that would
// carry a null base, and timer_lock_base would spin on it.
static inline struct timer_base *this_cpu_base(void) { return timer_bases[0]; }

static inline struct timer_base *base_of(const struct timer *t)
{
	// The flag shares the word with the pointer, so base_and_flags must never be dereferenced
	// directly.
	return (struct timer_base *)((unsigned long)t->base_and_flags & ~TIMER_FLAG_DEFERRABLE);
}
static inline bool timer_deferrable(const struct timer *t)
{
	return (unsigned long)t->base_and_flags & TIMER_FLAG_DEFERRABLE;
}
static inline void timer_set_base(struct timer *t, struct timer_base *b)
{
	// The deferrable flag survives even when b is null, so a timer keeps its kind while it moves
	// between bases.
	t->base_and_flags = (struct timer_base *)((unsigned long)b |
						  ((unsigned long)t->base_and_flags & TIMER_FLAG_DEFERRABLE));
}

static void internal_add_timer(struct timer_base *base, struct timer *t)
{
	u32 e = t->expiry;
	// Unsigned subtraction gives the right distance across the counter's wrap: expiry 5 with the
	// wheel at 0xfffffffb is 10 jiffies ahead.
	u32 d = e - base->wheel_jiffies;
	struct list_head *vec;

	// The distance picks the level, but the absolute expiry picks the slot. With the wheel at
	// 1000, expiry 1100 is 100 away and goes to level1 slot 76; expiry 2000 is 1000 away and goes
	// to level2 slot 7. That slot is cascaded when the wheel reaches 7 * 256 = 1792, and the timer
	// then lands in level1 slot 208. An expiry in the past gives a huge unsigned distance, which
	// the signed test catches before level5.
	if (d < L1_SIZE)
		vec = &base->level1[e & L1_MASK];
	else if (d < 1u << (L1_BITS + LN_BITS))
		vec = &base->level2[(e >> L1_BITS) & LN_MASK];
	else if (d < 1u << (L1_BITS + 2 * LN_BITS))
		vec = &base->level3[(e >> (L1_BITS + LN_BITS)) & LN_MASK];
	else if (d < 1u << (L1_BITS + 3 * LN_BITS))
		vec = &base->level4[(e >> (L1_BITS + 2 * LN_BITS)) & LN_MASK];
	else if ((s32)d < 0)
		vec = &base->level1[base->wheel_jiffies & L1_MASK]; // already due
	else
		vec = &base->level5[e >> (L1_BITS + 3 * LN_BITS)];
	list_add_tail(&t->links, vec);
}

static void detach_timer(struct timer *t, bool clear_pending)
{
	struct list_head *e = &t->links;
	__list_del(e->prev, e->next);
	// A null next marks the timer idle. A caller about to queue it again passes false, so that
	// lockless timer_pending checks do not see it as idle in between.
	if (clear_pending)
		e->next = nullptr;
	e->prev = TIMER_POISON;
}

// The hint only ever moves back to the wheel's position: recomputing the
// earliest expiry would mean a walk of every level.
static void forget_expiry(struct timer_base *base, struct timer *t)
{
	// Deferrable timers never enter the hint through note_expiry, so removing one must not disturb
	// it.
	if (t->expiry == base->next_expiry && !timer_deferrable(t))
		base->next_expiry = base->wheel_jiffies;
}

static void note_expiry(struct timer_base *base, struct timer *t)
{
	if (!timer_deferrable(t) && time_before(t->expiry, base->next_expiry))
		base->next_expiry = t->expiry;
}

extern "C" {

static void timer_init_common(struct timer *timer, unsigned long flags)
{
	// Only the link and the base are set; function, data and expiry are left to the caller.
	// Running this on a queued timer would clear its link while its neighbours in the wheel still
	// point at it.
	timer->links.next = nullptr;
	timer->base_and_flags = (struct timer_base *)((unsigned long)this_cpu_base() | flags);
}

void init_timer_key(struct timer *timer, const char *name, struct lock_class_key *key)
{
	timer_init_common(timer, 0);
}
EXPORT_SYMBOL(init_timer_key);

void init_timer_deferrable_key(struct timer *timer, const char *name, struct lock_class_key *key)
{
	timer_init_common(timer, TIMER_FLAG_DEFERRABLE);
}
EXPORT_SYMBOL(init_timer_deferrable_key);

// Returns the timer's base locked. The analysis cannot follow a lock held
// inside a returned record, so this and its callers opt out of it.
struct timer_base *timer_lock_base(struct timer *timer, unsigned long *flags) NO_THREAD_SAFETY_ANALYSIS
{
	// The base can change between reading it and getting its lock, so it is read again under the
	// lock and the attempt repeated on a mismatch. A null base means __mod_timer is in the middle
	// of a move, so wait for the new one. On return interrupts are off, and the caller must
	// restore them from flags.
	for (;;) {
		struct timer_base *base = base_of(timer);
		if (likely(base != nullptr)) {
			spin_lock_irqsave(&base->lock, *flags);
			if (likely(base == base_of(timer)))
				return base;
			spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}
EXPORT_SYMBOL(timer_lock_base);

static int __mod_timer(struct timer *timer, u32 expiry, bool pending_only)
	// timer_lock_base takes the lock of the base it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// Returns 1 if the timer was pending and 0 if it was idle. With pending_only an idle timer is
	// left idle.
	BUG_ON(!timer->function);

	unsigned long flags;
	struct timer_base *base = timer_lock_base(timer, &flags);
	int ret = 0;

	// The callers' own pending checks run without the lock, so the state is decided again here.
	if (timer_pending(timer)) {
		detach_timer(timer, false);
		// This compares the old expiry with the hint, so it must come before the new expiry is
		// stored.
		forget_expiry(base, timer);
		ret = 1;
	} else if (pending_only) {
		spin_unlock_irqrestore(&base->lock, flags);
		return 0;
	}

	struct timer_base *nb = this_cpu_base();
	// A timer whose handler is running stays on its base, because try_to_del_timer_sync looks for
	// it in the running field of the timer's current base and would miss it after a move.
	if (base != nb && base->running != timer) {
		// Cleared while neither lock is held, so timer_lock_base waits.
		timer_set_base(timer, nullptr);
		// Only the lock is released; interrupts stay off until the final unlock restores the flags
		// saved by timer_lock_base.
		spin_unlock(&base->lock);
		base = nb;
		spin_lock(&base->lock);
		timer_set_base(timer, base);
	}

	timer->expiry = expiry;
	note_expiry(base, timer);
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int mod_timer(struct timer *timer, u32 expiry)
{
	// Re-arming for the same jiffy is answered without the lock, which keeps repeated calls cheap.
	if (timer_pending(timer) && timer->expiry == expiry)
		return 1;
	return __mod_timer(timer, expiry, false);
}
EXPORT_SYMBOL(mod_timer);

int mod_timer_pinned(struct timer *timer, u32 expiry) { return mod_timer(timer, expiry); }
EXPORT_SYMBOL(mod_timer_pinned);

int mod_timer_pending(struct timer *timer, u32 expiry)
{
	// A timer that expires or is deleted after this check is still not restarted, because
	// __mod_timer tests again under the lock.
	if (!timer_pending(timer))
		return 0;
	if (timer->expiry == expiry)
		return 1;
	return __mod_timer(timer, expiry, true);
}
EXPORT_SYMBOL(mod_timer_pending);

void add_timer(struct timer *timer)
{
	// The caller sets expiry beforehand and the timer must be idle; use mod_timer for one that may
	// be queued.
	BUG_ON(timer_pending(timer));
	mod_timer(timer, timer->expiry);
}
EXPORT_SYMBOL(add_timer);

void add_timer_on(struct timer *timer, int cpu)
{
	BUG_ON(timer_pending(timer) || !timer->function);
	BUG_ON(cpu < 0 || cpu >= TIMER_NR_CPUS || !timer_bases[cpu]);
	struct timer_base *base = timer_bases[cpu];
	unsigned long flags;
	// The target base is locked directly rather than through timer_lock_base, which relies on the
	// timer being idle and on nobody else arming it at the same time.
	spin_lock_irqsave(&base->lock, flags);
	timer_set_base(timer, base);
	note_expiry(base, timer);
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
}
EXPORT_SYMBOL(add_timer_on);

// Under the base lock: 1 when the timer was pending and is now idle.
static int detach_if_pending(struct timer_base *base, struct timer *timer)
{
	if (!timer_pending(timer))
		return 0;
	detach_timer(timer, true);
	forget_expiry(base, timer);
	return 1;
}

int del_timer(struct timer *timer)
	// timer_lock_base takes the lock of the base it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// The handler may still be running on return, even when the result is 0, because run_wheel
	// marks a timer idle before calling it. Use del_timer_sync before freeing what the handler
	// uses.
	if (!timer_pending(timer))
		return 0;
	unsigned long flags;
	struct timer_base *base = timer_lock_base(timer, &flags);
	int ret = detach_if_pending(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}
EXPORT_SYMBOL(del_timer);

int try_to_del_timer_sync(struct timer *timer)
	// timer_lock_base takes the lock of the base it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	struct timer_base *base = timer_lock_base(timer, &flags);
	// While the handler runs, the timer is left alone and -1 returned, even if the handler has
	// already queued it again. Otherwise the result is 1 for a timer removed and 0 for an idle
	// one.
	int ret = base->running == timer ? -1 : detach_if_pending(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}
EXPORT_SYMBOL(try_to_del_timer_sync);

int del_timer_sync(struct timer *timer)
{
	// Spins until the handler has returned, then removes the timer if the handler re-armed it.
	// Calling this from the timer's own handler, or while holding a lock that handler needs, would
	// never finish.
	for (;;) {
		int ret = try_to_del_timer_sync(timer);
		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}
EXPORT_SYMBOL(del_timer_sync);

int timer_active_state(struct timer *timer)
{
	// No lock is taken, so the answer may be out of date at once. A running handler wins over
	// pending: a timer that re-armed itself still reports -1.
	struct timer_base *base = base_of(timer);
	if (base && base->running == timer)
		return -1;
	return timer_pending(timer) ? 1 : 0;
}
EXPORT_SYMBOL(timer_active_state);

// Rounding to a whole second, staggered by processor so the processors'
// rounded timers do not all fire in the same jiffy.
static u32 round_jiffies_common(u32 j, int cpu, bool force_up)
{
	u32 original = j;
	j += cpu * 3;
	u32 rem = j % HZ;
	// With HZ at 1000 on processor 0, 5200 rounds down to 5000 and 5300 up to 6000; on processor
	// 1, 5300 becomes 5997. With force_up even an exact 5000 moves on to 6000.
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= cpu * 3;
	// Rounding down may reach the present or the past, and then the unrounded value is kept: at
	// jiffies 5100, 5200 would become 5000, so 5200 is returned.
	if (j <= jiffies) // unsigned, as callers expect
		return original;
	return j;
}

u32 __round_jiffies(u32 j, int cpu) { return round_jiffies_common(j, cpu, false); }
u32 __round_jiffies_relative(u32 j, int cpu)
{
	// One reading serves both the addition and the subtraction, so a tick in between cannot alter
	// the resulting delay.
	u32 j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}
u32 round_jiffies(u32 j) { return __round_jiffies(j, 0); }
u32 round_jiffies_relative(u32 j) { return __round_jiffies_relative(j, 0); }
u32 __round_jiffies_up(u32 j, int cpu) { return round_jiffies_common(j, cpu, true); }
u32 __round_jiffies_up_relative(u32 j, int cpu)
{
	u32 j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}
u32 round_jiffies_up(u32 j) { return __round_jiffies_up(j, 0); }
u32 round_jiffies_up_relative(u32 j) { return __round_jiffies_up_relative(j, 0); }
EXPORT_SYMBOL(__round_jiffies);
EXPORT_SYMBOL(__round_jiffies_relative);
EXPORT_SYMBOL(round_jiffies);
EXPORT_SYMBOL(round_jiffies_relative);
EXPORT_SYMBOL(__round_jiffies_up);
EXPORT_SYMBOL(__round_jiffies_up_relative);
EXPORT_SYMBOL(round_jiffies_up);
EXPORT_SYMBOL(round_jiffies_up_relative);

static void timer_process_timeout(unsigned long data)
{
	wake_up_process((struct task_struct *)data);
}

long schedule_timeout(long timeout)
{
	// No timer is armed here, so only another wakeup ends the sleep. The caller must have set a
	// sleeping task state first, or schedule may return at once.
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		// The caller has already marked the task as sleeping; since no sleep follows, that is
		// undone.
		set_task_state(get_current(), TASK_RUNNING);
		return 0;
	}

	u32 expiry = (u32)((u32)timeout + jiffies);
	struct timer t;
	setup_timer(&t, timer_process_timeout, (unsigned long)get_current());
	__mod_timer(&t, expiry, false);
	schedule();
	// The timer lives on this stack frame. After an early wakeup it may still be queued, or its
	// handler may be running, so it has to be gone before the function returns.
	del_timer_sync(&t);

	// With expiry 1500, waking at 1200 returns 300, while waking at 1503 gives -3 and returns 0.
	s32 left = (s32)(expiry - jiffies);
	return left < 0 ? 0 : left;
}
EXPORT_SYMBOL(schedule_timeout);

long schedule_timeout_interruptible(long timeout)
{
	// The state is set before the timer is armed; set afterwards, it could overwrite the wakeup of
	// a timer that had already fired.
	set_task_state(get_current(), TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_interruptible);

long schedule_timeout_killable(long timeout)
{
	set_task_state(get_current(), TASK_KILLABLE);
	return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_killable);

long schedule_timeout_uninterruptible(long timeout)
{
	set_task_state(get_current(), TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_uninterruptible);

void msleep(unsigned int msecs)
{
	// The current jiffy is already partly over, so one more is added to keep the sleep from
	// falling short. The loop resumes with the remainder after an early wakeup.
	long t = (long)msecs_to_jiffies(msecs) + 1;
	while (t)
		t = schedule_timeout_uninterruptible(t);
}
EXPORT_SYMBOL(msleep);

unsigned long msleep_interruptible(unsigned int msecs)
{
	long t = (long)msecs_to_jiffies(msecs) + 1;
	// A pending signal ends the sleep, and the return value is the time left in milliseconds, 0
	// after a full sleep.
	while (t && !signal_pending(get_current()))
		t = schedule_timeout_interruptible(t);
	return jiffies_to_msecs((u32)t);
}
EXPORT_SYMBOL(msleep_interruptible);

void usleep_range(unsigned long min_us, unsigned long max_us)
{
	ktime_t expires = ns_to_ktime((s64)min_us * 1000);
	set_task_state(get_current(), TASK_UNINTERRUPTIBLE);
	// The sleep is at least min_us, and the difference is the slack allowed for expiry. max_us
	// must not be below min_us, as the unsigned subtraction would wrap.
	schedule_hrtimeout_range(&expires, (max_us - min_us) * 1000, 1 /* relative */);
}
EXPORT_SYMBOL(usleep_range);

static void syspage_put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

void global_tick(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	// Derived from the 64-bit count rather than added to separately, so the two cannot drift
	// apart.
	jiffies = (u32)jiffies_64;
	wall_time_advance();
	loadavg_update_global();
	if (u8 *page = syspage) {
		// Ticks since boot: the counter started 300 s short of the wrap.
		u64 since_boot = jiffies_64 + 300000 - (1ULL << 32);
		// The two words form one big-endian 64-bit count at offset 8, high word first.
		syspage_put_be32(page + 8, (u32)(since_boot >> 32));
		syspage_put_be32(page + 12, (u32)since_boot);
	}
}

void process_tick(int user_tick)
{
	struct task_struct *p = get_current();

	tick_account_process_time(p, user_tick);
	if (u8 *page = syspage) {
		u64 ut, st;
		int slot = task_syspage_times(p, &ut, &st);
		// Each slot takes 12 bytes, of which two words are written here: slot 1 at offsets 40 and
		// 44, slot 127 at 1552 and 1556. A task with any other slot number leaves the page
		// untouched.
		if (slot >= 1 && slot <= 127) {
			syspage_put_be32(page + 4 * (3 * slot + 7), jiffies_to_msecs((u32)ut));
			syspage_put_be32(page + 4 * (3 * slot + 8), jiffies_to_msecs((u32)st));
		}
	}
	sched_tick();
	local_timer_tick();
	rcu_tick_check(0, user_tick);
	perf_run_pending_work();
	cpu_timers_tick(p);
}

void local_timer_tick(void)
{
	hrtimer_lowres_expire();
	// Wheel timers do not run in the tick itself; this raises the softirq in which
	// timer_run_softirq runs them.
	softirq_raise(TIMER_SOFTIRQ);
	softlockup_tick();
}

}

static void cascade(struct timer_base *base, struct list_head *slot)
{
	struct list_head work;
	INIT_LIST_HEAD(&work);
	// Emptying the slot first and re-adding from the head keeps the order of equal expiries. Each
	// timer is placed again by its distance from the present wheel position. The caller holds the
	// base lock.
	list_splice_init(slot, &work);
	while (!list_empty(&work)) {
		struct timer *t = container_of(work.next, struct timer, links);
		BUG_ON(base_of(t) != base);
		list_del(&t->links);
		internal_add_timer(base, t);
	}
}

// Cascades the slot of a level that the wheel position has reached; a
// non-zero slot index means the levels above are not due.
static u32 cascade_level(struct timer_base *base, struct list_head *level, int shift)
{
	u32 idx = (base->wheel_jiffies >> shift) & LN_MASK;
	cascade(base, &level[idx]);
	return idx;
}

static void run_wheel(struct timer_base *base)
{
	// The unlocks below enable interrupts unconditionally, so this must be entered with them
	// enabled.
	spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->wheel_jiffies)) {
		// Yielding happens between jiffies, before the position moves, so nothing is half done;
		// the loop condition is then checked afresh.
		if (softirq_preemption && softirq_thread_running() && need_resched()) {
			spin_unlock_irq(&base->lock);
			__wake_up(&base->running_waitq, TASK_NORMAL, 0, nullptr);
			cond_resched_softirq_context();
			spin_lock_irq(&base->lock);
			continue;
		}

		u32 index = base->wheel_jiffies & L1_MASK;
		// Higher levels are due only when the index below has wrapped to 0. At 16384, level2 gives
		// slot 0, so level3 slot 1 is cascaded too, and the chain stops there. Going from low to
		// high loses nothing, since re-adding by distance puts timers due within 256 jiffies
		// straight into level1.
		if (!index && !cascade_level(base, base->level2, L1_BITS) &&
		    !cascade_level(base, base->level3, L1_BITS + LN_BITS) &&
		    !cascade_level(base, base->level4, L1_BITS + 2 * LN_BITS))
			cascade_level(base, base->level5, L1_BITS + 3 * LN_BITS);

		// Advanced before the handlers run, so one that re-arms itself for a jiffy already due
		// goes into the next slot and not the one being emptied. If jiffy 1000 is being processed,
		// expiry 1000 lands in slot 1001 & 255 = 233, and the handler cannot keep this round going
		// forever.
		base->wheel_jiffies++;
		struct list_head due;
		INIT_LIST_HEAD(&due);
		list_splice_init(&base->level1[index], &due);

		// The lock is dropped around each handler and other timers may be deleted from this list
		// meanwhile, so the head is read anew each time.
		while (!list_empty(&due)) {
			struct timer *t = container_of(due.next, struct timer, links);
			// Function and data are taken while the lock is held, because the handler may free or
			// re-arm the timer; t is not read after the call.
			void (*fn)(unsigned long) = t->function;
			unsigned long data = t->data;

			// Set before the lock is released, so that a synchronous delete sees either a pending
			// timer or a running one, with no gap between.
			base->running = t;
			detach_timer(t, true);
			spin_unlock_irq(&base->lock);

			u32 count = preempt_count();
			fn(data);
			// A handler that returns with a different preempt count is reported, and the count is
			// put back so the error does not spread to later timers.
			if (count != preempt_count()) {
				printk(KERN_ERR "BUG: unbalanced timer-handler preempt count in %pS!\n", (void *)fn);
				printk(KERN_ERR "entered with %08x, exited with %08x.\n", count, preempt_count());
				*preempt_count_ptr() = (s32)count;
			}

			// From here del_timer_sync can return and its caller may free the timer.
			base->running = nullptr;
			cond_resched_softirq_context();
			spin_lock_irq(&base->lock);
		}
	}
	__wake_up(&base->running_waitq, TASK_NORMAL, 0, nullptr);
	spin_unlock_irq(&base->lock);
}

extern "C" {

void timer_run_softirq(struct softirq_action *h)
{
	struct timer_base *base = this_cpu_base();

	klog_wake_check();
	hrtimer_softirq_check_highres();
	perf_run_pending_work();

	// After a full run the wheel stands one past jiffies, so a second softirq within the same
	// jiffy returns here without taking the lock.
	if (time_before(jiffies, base->wheel_jiffies))
		return;
	run_wheel(base);
}

int timer_wheel_cpu_callback(struct notifier *nb, unsigned long action, void *hcpu)
{
	long cpu = (long)hcpu;
	// Only bringing a processor up is handled; a base is never torn down.
	if (action != CPU_UP_PREPARE && action != CPU_UP_PREPARE_FROZEN)
		return NOTIFY_DONE;
	if (cpu < 0 || cpu >= TIMER_NR_CPUS)
		return NOTIFY_BAD;

	struct timer_base *base;
	if (!boot_timer_base_used) {
		base = &boot_timer_base;
		boot_timer_base_used = true;
	} else {
		base = (struct timer_base *)kzalloc(sizeof(*base), GFP_KERNEL);
		if (!base)
			return NOTIFY_BAD;
		// Bit 0 of a timer's base pointer is its deferrable flag.
		BUG_ON((unsigned long)base & TIMER_FLAG_DEFERRABLE);
	}
	spin_lock_init(&base->lock);
	__init_waitqueue_head(&base->running_waitq, nullptr);
	for (auto &l : base->level1)
		INIT_LIST_HEAD(&l);
	for (int i = 0; i < LN_SIZE; i++) {
		INIT_LIST_HEAD(&base->level2[i]);
		INIT_LIST_HEAD(&base->level3[i]);
		INIT_LIST_HEAD(&base->level4[i]);
		INIT_LIST_HEAD(&base->level5[i]);
	}
	base->running = nullptr;
	// The wheel starts at the present jiffy, so the first run has no backlog to walk through.
	base->wheel_jiffies = base->next_expiry = jiffies;
	// Stored last, once the lock and lists are ready, because add_timer_on and this_cpu_base reach
	// the base through this table.
	timer_bases[cpu] = base;
	return NOTIFY_OK;
}

void timer_wheel_boot_init(void)
{
	// The base must exist before the softirq can run, since timer_run_softirq uses it without a
	// null check.
	BUG_ON(timer_wheel_cpu_callback(nullptr, CPU_UP_PREPARE, (void *)0L) == NOTIFY_BAD);
	softirq_register_action(TIMER_SOFTIRQ, timer_run_softirq);
}

}
