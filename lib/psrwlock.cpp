// The slow paths of the priority-sifting reader/writer lock. Every state
// change is a compare-and-swap or an atomic add on one word; the wait
// lists are guarded by a mutex bit of the writer state taken with
// interrupts off. Only preemptable readers and writers sleep.
#include <orvane/psrwlock.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/bottom_half.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/processor.h>

namespace {

constexpr int WAIT_LIST_READER = 0;
constexpr int WAIT_LIST_WRITER = 1;
// Failed tries before a waiter that may sleep does so; the count restarts after each sleep.
constexpr int RETRIES_BEFORE_SLEEP = 100;
constexpr u32 SIGKILL_BIT = 1u << (9 - 1);

// Warn-once flags: the three reader context checks, then the two writer ones.
bool warned[5];

void warn_once(int which)
{
	if (!warned[which]) {
		warned[which] = true;
		WARN_ON(1);
	}
}

u32 load(const u32 *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
// On failure the value found in *word is stored in *old, so callers can retry without loading
// again.
bool cas(u32 *word, u32 *old, u32 val)
{
	return __atomic_compare_exchange_n(word, old, val, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
void add(u32 *word, u32 v) { __atomic_add_fetch(word, v, __ATOMIC_ACQ_REL); }
void sub(u32 *word, u32 v) { __atomic_sub_fetch(word, v, __ATOMIC_ACQ_REL); }

// check_count is needed for pure mask waits: with count_mask and limit both 0 the comparison 0 >=
// 0 would always block.
bool blocks(u32 v, u32 excl, u32 count_mask, u32 limit, bool check_count)
{
	return (v & excl) || (check_count && (v & count_mask) >= limit);
}

// Interrupts must be off: an interrupt on this processor that wants the same bit would spin for
// ever. Other bits of ws may change meanwhile, so the bit is both taken and dropped atomically.
void wq_lock(struct psrwlock *lock)
{
	for (;;) {
		u32 v = load(&lock->ws);
		if (!(v & PSR_WS_WQ_MUTEX) && cas(&lock->ws, &v, v | PSR_WS_WQ_MUTEX))
			return;
		cpu_relax();
	}
}
void wq_unlock(struct psrwlock *lock) { sub(&lock->ws, PSR_WS_WQ_MUTEX); }

// Lives on the sleeper's stack, so it must leave the list before psrwlock_sleep returns.
struct psrw_waiter {
	struct list_head link;
	struct task_struct *task;
};

// Sleeps on a wait list until woken: 1, or -EINTR for a signal the state allows.
int psrwlock_sleep(struct psrwlock *lock, u32 *word, u32 excl, u32 count_mask, u32 limit, bool check_count, int list,
		   long state)
{
	unsigned long flags;
	local_irq_save(flags);
	wq_lock(lock);
	// The flag goes up before the word is tested again. A slow unlock after that test sees it and
	// calls _psrwlock_wakeup, which waits for the mutex bit until this task is queued, so the
	// wakeup is not missed.
	if (list_empty(&lock->wait_list_r) && list_empty(&lock->wait_list_w))
		__atomic_or_fetch(&lock->uc, PSR_UC_WQ_ACTIVE, __ATOMIC_ACQ_REL);
	int ret = 1;
	if (!blocks(load(word), excl, count_mask, limit, check_count))
		goto out;
	if ((state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) && signal_pending(current)) {
		if (state & TASK_INTERRUPTIBLE) {
			ret = -EINTR;
			goto out;
		}
		if (current->private_pending.signal[0] & SIGKILL_BIT) {
			ret = -EINTR;
			goto out;
		}
	}
	{
		struct psrw_waiter w;
		w.task = current;
		list_add_tail(&w.link, list == WAIT_LIST_WRITER ? &lock->wait_list_w : &lock->wait_list_r);
		// The state is set before the mutex bit is released, so a wakeup that comes before
		// schedule() makes the task runnable again rather than being lost.
		set_current_state(state);
		wq_unlock(lock);
		local_irq_restore(flags);
		// Coming back only means the word is worth another look. A signal also ends the sleep this
		// way, and gives -EINTR at the next attempt to sleep if the word still blocks.
		schedule();
		local_irq_save(flags);
		wq_lock(lock);
		set_current_state(TASK_RUNNING);
		list_del(&w.link);
	}
out:
	if (list_empty(&lock->wait_list_r) && list_empty(&lock->wait_list_w))
		__atomic_and_fetch(&lock->uc, ~PSR_UC_WQ_ACTIVE, __ATOMIC_ACQ_REL);
	wq_unlock(lock);
	local_irq_restore(flags);
	return ret;
}

// Adds inc to *word once nothing of excl is set and the count is below
// limit: 1, 0 for a failed try, or a sleep's error.
int psrwlock_cond_add(struct psrwlock *lock, u32 *word, u32 excl, u32 count_mask, u32 limit, u32 inc, int list,
		      bool spin, bool trylock, long state)
{
	int retries = 0;
	for (;;) {
		u32 v = load(word);
		while (!blocks(v, excl, count_mask, limit, true)) {
			if (cas(word, &v, v + inc))
				return 1;
		}
		if (trylock)
			return 0;
		if (spin || ++retries < RETRIES_BEFORE_SLEEP) {
			cpu_relax();
			continue;
		}
		int r = psrwlock_sleep(lock, word, excl, count_mask, limit, true, list, state);
		if (r < 0)
			return r;
		retries = 0;
	}
}

// Waits for the bits of mask to clear in *word: 1, 0 for a failed try, or an error.
int psrwlock_wait_clear(struct psrwlock *lock, u32 *word, u32 mask, bool spin, bool trylock, long state)
{
	int retries = 0;
	while (load(word) & mask) {
		if (trylock)
			return 0;
		if (spin || ++retries < RETRIES_BEFORE_SLEEP) {
			cpu_relax();
			continue;
		}
		int r = psrwlock_sleep(lock, word, mask, 0, 0, false, WAIT_LIST_WRITER, state);
		if (r < 0)
			return r;
		retries = 0;
	}
	return 1;
}

// uc may be an old snapshot; the swap fails on a stale value and refreshes it. A slow writer's
// flag also turns readers away here, which sends them to the per-context counts.
int psread_try_fast(u32 uc, struct psrwlock *lock, u32 limit)
{
	while (!(uc & (PSR_UC_WRITER | PSR_UC_SLOW_WRITER)) && (uc & PSR_UC_READER_MASK) < limit) {
		if (cas(&lock->uc, &uc, uc + PSR_UC_READER))
			return 1;
	}
	return 0;
}

void psread_check_context(struct psrwlock *lock, bool inatomic)
{
	u32 rctx = lock->rctx_bitmap;
	if (in_irq() || irqs_disabled()) {
		if (!(rctx & PSR_IRQ_BIT) || !inatomic)
			warn_once(0);
	} else if (in_softirq()) {
		if (!(rctx & PSR_BH_BIT) || !inatomic)
			warn_once(1);
	} else if (!((rctx & PSR_NPTHREAD_BIT) && inatomic) && !((rctx & PSR_PTHREAD_BIT) && !inatomic)) {
		warn_once(2);
	}
}

// Registers in the context's count, moves to uc, then leaves the context count. Taking uc before
// leaving matters: pswrite_exclude_context waits for the two counts in the same order, so the
// reader stays visible to it throughout. The result is 1, 0 for a failed try, or -EINTR.
int psread_slow_common(u32 uc, struct psrwlock *lock, u32 limit, int ctx, bool trylock, bool inatomic, long state)
{
	if (psread_try_fast(uc, lock, limit))
		return 1;
	psread_check_context(lock, inatomic);
	int r = psrwlock_cond_add(lock, &lock->prio[ctx], PSR_CTX_WRITER_MASK, PSR_CTX_READER_MASK, PSR_CTX_READER_MASK,
				  PSR_CTX_READER, WAIT_LIST_READER, inatomic, trylock, state);
	if (r <= 0)
		return r;
	// Only PSR_UC_WRITER blocks here. A slow writer must first see the context count drain, so its
	// flag need not hold back a reader already registered.
	r = psrwlock_cond_add(lock, &lock->uc, PSR_UC_WRITER, PSR_UC_READER_MASK, limit, PSR_UC_READER,
			      WAIT_LIST_READER, inatomic, trylock, state);
	sub(&lock->prio[ctx], PSR_CTX_READER);
	if (r == 1)
		return 1;
	// A writer may have gone to sleep on the registration just withdrawn.
	u32 now = load(&lock->uc);
	if (now & PSR_UC_WQ_ACTIVE)
		_psrwlock_wakeup(now, lock);
	return r;
}

// Re-enables what the inline write fast path disabled before its swap.
void pswrite_undo_fast_disable(struct psrwlock *lock)
{
	u32 rctx = lock->rctx_bitmap;
	if (lock->wctx == PSR_IRQ) {
		if (rctx & PSR_BH_BIT)
			local_bh_enable();
	} else if (rctx & PSR_IRQ_BIT) {
		local_irq_enable();
	} else if ((rctx & PSR_BH_BIT) && lock->wctx != PSR_BH) {
		local_bh_enable();
	}
}

void psrwlock_writer_unsubscribe(struct psrwlock *lock)
{
	// One writer less, the count mutex taken: -8 + 2.
	(void)psrwlock_cond_add(lock, &lock->ws, PSR_WS_COUNT_MUTEX, 0, 1, (u32)-6, WAIT_LIST_WRITER, true, false,
				TASK_UNINTERRUPTIBLE);
	// The count mutex keeps this test and the flag change in step with a writer just subscribing,
	// so the flag follows the count from 0 to 1 and back.
	if (!(load(&lock->ws) & PSR_WS_WRITER_MASK))
		sub(&lock->uc, PSR_UC_SLOW_WRITER);
	sub(&lock->ws, PSR_WS_COUNT_MUTEX);
}

// Gives context ctx back to its readers, re-enabling what excluding it disabled.
void pswrite_release_context(struct psrwlock *lock, int ctx)
{
	// Readers get the context back before interrupts go on again; in the other order an interrupt
	// reader here could spin on this very count.
	sub(&lock->prio[ctx], 1);
	if (ctx == PSR_IRQ && lock->wctx != PSR_IRQ)
		local_irq_enable();
	if (ctx == PSR_BH && lock->wctx != PSR_BH)
		local_bh_enable();
}

// Several writers may hold a context at once; the count blocks only when its field is full, and
// PSR_WS_LOCK_MUTEX picks the one that goes in. Readers are waited for in the context count first
// and then in uc. On failure the count is given back, so the caller must not release this context.
int pswrite_exclude_context(struct psrwlock *lock, int ctx, bool spin, bool trylock, long state)
{
	// Past the pthread context, bottom halves or interrupts may be off, so sleeping is ruled out.
	bool ctx_spin = spin || ctx != PSR_PTHREAD;
	int r = psrwlock_cond_add(lock, &lock->prio[ctx], 0, PSR_CTX_WRITER_MASK, PSR_CTX_WRITER_MASK, 1,
				  WAIT_LIST_WRITER, ctx_spin, trylock, state);
	if (r <= 0)
		return r;
	r = psrwlock_wait_clear(lock, &lock->prio[ctx], PSR_CTX_READER_MASK, ctx_spin, trylock, state);
	if (r > 0)
		r = psrwlock_wait_clear(lock, &lock->uc, PSR_UC_WRITER | PSR_UC_READER_MASK, ctx_spin, trylock, state);
	if (r <= 0)
		sub(&lock->prio[ctx], 1);
	return r;
}

int pswrite_slow_common(u32 uc, struct psrwlock *lock, bool trylock, long state)
{
	u32 rctx = lock->rctx_bitmap;
	u32 wctx = lock->wctx;
	// Starts again from the caller's own state; the loop below disables for each context just
	// before excluding it, so pthread readers can be waited for asleep.
	pswrite_undo_fast_disable(lock);
	if (wctx == PSR_IRQ && !in_irq() && !irqs_disabled())
		warn_once(3);
	if (wctx == PSR_BH && !in_softirq())
		warn_once(4);
	bool spin = wctx != PSR_PTHREAD;

	int r = psrwlock_cond_add(lock, &lock->ws, PSR_WS_COUNT_MUTEX, PSR_WS_WRITER_MASK, PSR_WS_WRITER_MASK,
				  PSR_WS_WRITER | PSR_WS_COUNT_MUTEX, WAIT_LIST_WRITER, spin, trylock, state);
	if (r <= 0)
		return r;
	if ((load(&lock->ws) & PSR_WS_WRITER_MASK) == PSR_WS_WRITER)
		add(&lock->uc, PSR_UC_SLOW_WRITER);
	sub(&lock->ws, PSR_WS_COUNT_MUTEX);

	int ctx;
	for (ctx = PSR_PTHREAD; ctx <= PSR_IRQ; ctx++) {
		if (!(rctx & (1u << ctx)))
			continue;
		// Must come before the count is raised: a reader in a softirq or interrupt on this
		// processor would otherwise spin on a writer it has interrupted.
		if (ctx == PSR_BH && wctx != PSR_BH)
			local_bh_disable();
		if (ctx == PSR_IRQ && wctx != PSR_IRQ)
			local_irq_disable();
		r = pswrite_exclude_context(lock, ctx, spin, trylock, state);
		if (r <= 0) {
			// Undo what was disabled for this context itself, then the rest.
			if (ctx == PSR_IRQ && wctx != PSR_IRQ)
				local_irq_enable();
			if (ctx == PSR_BH && wctx != PSR_BH)
				local_bh_enable();
			goto undo;
		}
	}
	// The contexts in rctx are closed to readers by now, so this only orders writers. With more
	// than the pthread context excluded it spins, as bottom halves or interrupts may be off.
	r = psrwlock_cond_add(lock, &lock->ws, PSR_WS_LOCK_MUTEX, 0, 1, PSR_WS_LOCK_MUTEX, WAIT_LIST_WRITER,
			      (rctx & ~PSR_PTHREAD_BIT) != 0, trylock, state);
	if (r > 0)
		return 1;
	// Steps past the last context so that the loop releases them all; after a failed exclusion ctx
	// itself is skipped.
	ctx = PSR_IRQ + 1;
undo:
	for (ctx--; ctx >= PSR_PTHREAD; ctx--)
		if (rctx & (1u << ctx))
			pswrite_release_context(lock, ctx);
	psrwlock_writer_unsubscribe(lock);
	{
		u32 now = load(&lock->uc);
		if (now & PSR_UC_WQ_ACTIVE)
			_psrwlock_wakeup(now, lock);
	}
	return r;
}

} // namespace

extern "C" {

void __psrwlock_init(struct psrwlock *lock, const char *, struct lock_class_key *, u32 rctx, u32 wctx)
{
	lock->uc = 0;
	lock->ws = 0;
	for (u32 &p : lock->prio)
		p = 0;
	lock->rctx_bitmap = rctx;
	lock->wctx = wctx;
	INIT_LIST_HEAD(&lock->wait_list_r);
	INIT_LIST_HEAD(&lock->wait_list_w);
}
EXPORT_SYMBOL(__psrwlock_init);

int _psread_trylock_slow(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_PTHREAD_LIMIT, PSR_PTHREAD, true, false, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_trylock_slow);

int _psread_trylock_slow_inatomic(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_NPTHREAD_LIMIT, PSR_NPTHREAD, true, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_trylock_slow_inatomic);

int _psread_trylock_slow_bh(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_BH_LIMIT, PSR_BH, true, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_trylock_slow_bh);

int _psread_trylock_slow_irq(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_IRQ_LIMIT, PSR_IRQ, true, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_trylock_slow_irq);

int _psread_lock_slow(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_PTHREAD_LIMIT, PSR_PTHREAD, false, false, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_lock_slow);

int _psread_lock_interruptible_slow(u32 uc, struct psrwlock *lock)
{
	int r = psread_slow_common(uc, lock, PSR_PTHREAD_LIMIT, PSR_PTHREAD, false, false, TASK_INTERRUPTIBLE);
	// A result of 0 stands for a failed try and cannot occur here, so 1 becomes 0 and a negative
	// error passes through.
	return r == 1 ? 0 : r;
}
EXPORT_SYMBOL(_psread_lock_interruptible_slow);

int _psread_lock_slow_inatomic(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_NPTHREAD_LIMIT, PSR_NPTHREAD, false, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_lock_slow_inatomic);

int _psread_lock_slow_bh(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_BH_LIMIT, PSR_BH, false, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_lock_slow_bh);

int _psread_lock_slow_irq(u32 uc, struct psrwlock *lock)
{
	return psread_slow_common(uc, lock, PSR_IRQ_LIMIT, PSR_IRQ, false, true, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(_psread_lock_slow_irq);

int _pswrite_trylock_slow(u32 uc, struct psrwlock *lock)
{
	// The state has no effect: a try returns before any sleep.
	return pswrite_slow_common(uc, lock, true, TASK_INTERRUPTIBLE);
}
EXPORT_SYMBOL(_pswrite_trylock_slow);

int _pswrite_lock_interruptible_slow(u32 uc, struct psrwlock *lock)
{
	int r = pswrite_slow_common(uc, lock, false, TASK_INTERRUPTIBLE);
	return r == 1 ? 0 : r;
}
EXPORT_SYMBOL(_pswrite_lock_interruptible_slow);

int _pswrite_lock_slow(u32 uc, struct psrwlock *lock)
{
	(void)pswrite_slow_common(uc, lock, false, TASK_UNINTERRUPTIBLE);
	// The result can be dropped: this is no try, and an uninterruptible sleep returns no error.
	return 1;
}
EXPORT_SYMBOL(_pswrite_lock_slow);

// PSR_UC_WRITER set in uc means the lock was taken on uc alone; otherwise the steps of
// pswrite_slow_common are undone in reverse.
void _pswrite_unlock_slow(u32 uc, struct psrwlock *lock)
{
	u32 rctx = lock->rctx_bitmap;
	if (uc & PSR_UC_WRITER) {
		sub(&lock->uc, PSR_UC_WRITER);
		pswrite_undo_fast_disable(lock);
	} else {
		sub(&lock->ws, PSR_WS_LOCK_MUTEX);
		for (int ctx = PSR_IRQ; ctx >= PSR_PTHREAD; ctx--)
			if (rctx & (1u << ctx))
				pswrite_release_context(lock, ctx);
		psrwlock_writer_unsubscribe(lock);
	}
	u32 now = load(&lock->uc);
	if (now & PSR_UC_WQ_ACTIVE)
		_psrwlock_wakeup(now, lock);
}
EXPORT_SYMBOL(_pswrite_unlock_slow);

// Wakes one task, a writer if one waits, and only when uc has no readers and the atomic contexts
// have no writers. The pthread writer count is not tested, since a sleeping writer may itself hold
// it.
void _psrwlock_wakeup(u32, struct psrwlock *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	wq_lock(lock);
	if ((load(&lock->uc) & ~(PSR_UC_WRITER | PSR_UC_SLOW_WRITER)) == PSR_UC_WQ_ACTIVE &&
	    !(load(&lock->prio[PSR_NPTHREAD]) & PSR_CTX_WRITER_MASK) &&
	    !(load(&lock->prio[PSR_BH]) & PSR_CTX_WRITER_MASK) && !(load(&lock->prio[PSR_IRQ]) & PSR_CTX_WRITER_MASK)) {
		struct list_head *l = !list_empty(&lock->wait_list_w) ? &lock->wait_list_w : &lock->wait_list_r;
		if (!list_empty(l))
			wake_up_process(list_first_entry(l, struct psrw_waiter, link)->task);
	}
	wq_unlock(lock);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(_psrwlock_wakeup);

} // extern "C"
