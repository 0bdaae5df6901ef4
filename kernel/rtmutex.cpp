// Priority-inheritance mutexes. The owner word takes the uncontended lock
// and release without the wait lock; everything else runs under it. A
// release hands the lock to the top waiter as pending owner, which a task
// of strictly better priority may still steal. Every blocked task lends its
// priority to the owner through the owner's pi_waiters list (one entry per
// lock it owns: that lock's top waiter), and the loan travels along the
// chain of owners that are themselves blocked.
#include <orvane/rtmutex.h>
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/ktime.h>

extern "C" {

int max_lock_depth = 1024;

#define SIGKILL_BIT (1u << (9 - 1))

static bool fatal_signal_queued(struct task_struct *t)
{
	return signal_pending(t) && (t->private_pending.signal[0] & SIGKILL_BIT);
}
static int lock_depth_reported;

static struct pi_waiter *lock_top_waiter(struct rt_mutex *lock)
{
	struct prio_list_node *n = prio_list_first(&lock->waiters);
	return n ? container_of(n, struct pi_waiter, lock_node) : nullptr;
}
static bool lock_has_waiters(struct rt_mutex *lock) { return !prio_list_empty(&lock->waiters); }
static bool task_has_pi_waiters(struct task_struct *t) { return !prio_list_empty(&t->pi_waiters); }
static struct pi_waiter *task_top_pi_waiter(struct task_struct *t)
{
	struct prio_list_node *n = prio_list_first(&t->pi_waiters);
	return n ? container_of(n, struct pi_waiter, owner_node) : nullptr;
}
static bool lock_pending(const struct rt_mutex *lock) { return lock->owner_word & RT_MUTEX_PENDING_OWNER; }

static bool owner_cmpxchg(struct rt_mutex *lock, unsigned long old, unsigned long n)
{
	return __atomic_compare_exchange_n(&lock->owner_word, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static void owner_set(struct rt_mutex *lock, struct task_struct *owner, unsigned long bits)
{
	if (lock_has_waiters(lock))
		bits |= RT_MUTEX_HAS_WAITERS;
	lock->owner_word = (unsigned long)owner | bits;
}

static void waiters_bit_set(struct rt_mutex *lock)
{
	unsigned long old = __atomic_load_n(&lock->owner_word, __ATOMIC_RELAXED);
	while (!owner_cmpxchg(lock, old, old | RT_MUTEX_HAS_WAITERS))
		old = __atomic_load_n(&lock->owner_word, __ATOMIC_RELAXED);
}

static void waiters_bit_fixup(struct rt_mutex *lock)
{
	if (!lock_has_waiters(lock))
		lock->owner_word &= ~RT_MUTEX_HAS_WAITERS;
}

// A zero-filled lock has no list heads yet, and a zero spinlock word reads
// as held here: both are set up on first contention, before the wait lock
// is taken (one processor, no preemption: nobody else is inside).
static void lazy_init_if_unset(struct rt_mutex *lock)
{
	if (lock->waiters.prio_list.prev)
		return;
	__raw_spin_lock_init(&lock->wait_lock.rlock, "&lock->wait_lock", nullptr);
	prio_list_head_init(&lock->waiters);
}

int rt_mutex_effective_prio(struct task_struct *task)
{
	int prio = task->normal_prio_value;
	if (task_has_pi_waiters(task) && task_top_pi_waiter(task)->owner_node.prio < prio)
		prio = task_top_pi_waiter(task)->owner_node.prio;
	return prio;
}
EXPORT_SYMBOL_GPL(rt_mutex_effective_prio);

void task_pi_prio_refresh_held(struct task_struct *task)
{
	int prio = rt_mutex_effective_prio(task);
	if (task->prio != prio)
		sched_set_inherited_prio(task, prio);
}

void task_pi_prio_refresh(struct task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->pi_lock, flags);
	task_pi_prio_refresh_held(task);
	spin_unlock_irqrestore(&task->pi_lock, flags);
}

// A pending owner loses the lock to a task of strictly better priority;
// the loan of the top waiter moves to the thief. wait_lock held.
static bool pending_owner_steal(struct rt_mutex *lock, struct task_struct *task)
{
	struct task_struct *pending = rt_mutex_owner(lock);
	spin_lock(&pending->pi_lock);
	if (task->prio >= pending->prio) {
		spin_unlock(&pending->pi_lock);
		return false;
	}
	if (!lock_has_waiters(lock)) {
		spin_unlock(&pending->pi_lock);
		return true;
	}
	struct pi_waiter *next = lock_top_waiter(lock);
	prio_list_remove(&next->owner_node, &pending->pi_waiters);
	task_pi_prio_refresh_held(pending);
	spin_unlock(&pending->pi_lock);
	if (next->task != task) {
		spin_lock(&task->pi_lock);
		prio_list_add(&next->owner_node, &task->pi_waiters);
		task_pi_prio_refresh_held(task);
		spin_unlock(&task->pi_lock);
	}
	return true;
}

// wait_lock held: 1 when task now owns the lock.
static int lock_try_take_for(struct rt_mutex *lock, struct task_struct *task)
{
	waiters_bit_set(lock);
	struct task_struct *owner = rt_mutex_owner(lock);
	if (owner) {
		if (!lock_pending(lock))
			return 0;
		if (owner != task && !pending_owner_steal(lock, task))
			return 0;
	}
	owner_set(lock, task, 0);
	return 1;
}

int rt_mutex_try_take(struct rt_mutex *lock) { return lock_try_take_for(lock, current); }

// Walks from task (whose reference the walk owns) to the owners of the
// locks it waits on, requeueing each waiter at its task's priority and
// moving the loan to the next owner.
int rt_mutex_chain_walk(struct task_struct *task, int detect_deadlock, struct rt_mutex *orig_lock,
			struct pi_waiter *orig_waiter, struct task_struct *top_task)
	// hand-over-hand walk: each step drops one wait_lock and takes the next
	NO_THREAD_SAFETY_ANALYSIS
{
	struct pi_waiter *top_waiter = orig_waiter;
	int depth = 0, ret = 0;
	unsigned long flags;

	for (;;) {
		if (++depth > max_lock_depth) {
			if (max_lock_depth != lock_depth_reported) {
				lock_depth_reported = max_lock_depth;
				printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
				       top_task->comm, top_task->thread_id);
			}
			put_task_struct(task);
			return detect_deadlock ? -EDEADLK : 0;
		}
		struct pi_waiter *waiter;
		struct rt_mutex *lock;
		for (;;) {
			spin_lock_irqsave(&task->pi_lock, flags);
			waiter = (struct pi_waiter *)task->pi_blocked_on;
			if (!waiter || !waiter->task)
				goto out_unlock_pi;
			if (orig_waiter && !orig_waiter->task)
				goto out_unlock_pi;
			if (top_waiter && (!task_has_pi_waiters(task) || top_waiter != task_top_pi_waiter(task)))
				goto out_unlock_pi;
			if (!detect_deadlock && waiter->lock_node.prio == task->prio)
				goto out_unlock_pi;
			lock = waiter->lock;
			if (_raw_spin_trylock(&lock->wait_lock.rlock))
				break;
			spin_unlock_irqrestore(&task->pi_lock, flags);
		}

		if (lock == orig_lock || rt_mutex_owner(lock) == top_task || !rt_mutex_owner(lock)) {
			spin_unlock(&lock->wait_lock);
			if (rt_mutex_owner(lock))
				ret = detect_deadlock ? -EDEADLK : 0;
			goto out_unlock_pi;
		}

		top_waiter = lock_top_waiter(lock);
		prio_list_remove(&waiter->lock_node, &lock->waiters);
		waiter->lock_node.prio = task->prio;
		prio_list_add(&waiter->lock_node, &lock->waiters);
		spin_unlock(&task->pi_lock);
		put_task_struct(task);

		task = rt_mutex_owner(lock);
		get_task_struct(task);
		spin_lock(&task->pi_lock);
		if (waiter == lock_top_waiter(lock)) {
			prio_list_remove(&top_waiter->owner_node, &task->pi_waiters);
			waiter->owner_node.prio = waiter->lock_node.prio;
			prio_list_add(&waiter->owner_node, &task->pi_waiters);
			task_pi_prio_refresh_held(task);
		} else if (top_waiter == waiter) {
			prio_list_remove(&waiter->owner_node, &task->pi_waiters);
			struct pi_waiter *next = lock_top_waiter(lock);
			next->owner_node.prio = next->lock_node.prio;
			prio_list_add(&next->owner_node, &task->pi_waiters);
			task_pi_prio_refresh_held(task);
		}
		spin_unlock(&task->pi_lock);

		top_waiter = lock_top_waiter(lock);
		spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (!detect_deadlock && waiter != top_waiter)
			goto out_put_task;
	}

out_unlock_pi:
	spin_unlock_irqrestore(&task->pi_lock, flags);
out_put_task:
	put_task_struct(task);
	return ret;
}

// Queues waiter for task and lends task's priority to the owner. wait_lock
// held with interrupts off; a walk drops it for its length.
int rt_mutex_block_task(struct rt_mutex *lock, struct pi_waiter *waiter, struct task_struct *task,
			int detect_deadlock, unsigned long flags)
	REQUIRES(lock->wait_lock)
{
	struct task_struct *owner = rt_mutex_owner(lock);
	spin_lock(&task->pi_lock);
	task_pi_prio_refresh_held(task);
	waiter->task = task;
	waiter->lock = lock;
	prio_list_node_init(&waiter->lock_node, task->prio);
	prio_list_node_init(&waiter->owner_node, task->prio);
	struct pi_waiter *top = lock_has_waiters(lock) ? lock_top_waiter(lock) : waiter;
	prio_list_add(&waiter->lock_node, &lock->waiters);
	task->pi_blocked_on = waiter;
	spin_unlock(&task->pi_lock);

	bool walk = false;
	if (waiter == lock_top_waiter(lock)) {
		spin_lock(&owner->pi_lock);
		if (top != waiter)
			prio_list_remove(&top->owner_node, &owner->pi_waiters);
		prio_list_add(&waiter->owner_node, &owner->pi_waiters);
		task_pi_prio_refresh_held(owner);
		walk = owner->pi_blocked_on != nullptr;
		spin_unlock(&owner->pi_lock);
	} else if (detect_deadlock) {
		walk = true;
	}
	if (!walk)
		return 0;

	get_task_struct(owner);
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	int ret = rt_mutex_chain_walk(owner, detect_deadlock, lock, waiter, task);
	spin_lock_irq(&lock->wait_lock);
	return ret;
}

// Takes waiter (of its task) off the lock and moves the loan it gave the
// owner to the next top waiter. wait_lock held.
void rt_mutex_remove_waiter(struct rt_mutex *lock, struct pi_waiter *waiter, unsigned long flags)
	REQUIRES(lock->wait_lock)
{
	struct task_struct *task = waiter->task;
	bool first = waiter == lock_top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);

	spin_lock(&task->pi_lock);
	prio_list_remove(&waiter->lock_node, &lock->waiters);
	waiter->task = nullptr;
	task->pi_blocked_on = nullptr;
	spin_unlock(&task->pi_lock);

	bool walk = false;
	if (first && owner && owner != task) {
		spin_lock(&owner->pi_lock);
		prio_list_remove(&waiter->owner_node, &owner->pi_waiters);
		if (lock_has_waiters(lock)) {
			struct pi_waiter *next = lock_top_waiter(lock);
			next->owner_node.prio = next->lock_node.prio;
			prio_list_add(&next->owner_node, &owner->pi_waiters);
		}
		task_pi_prio_refresh_held(owner);
		walk = owner->pi_blocked_on != nullptr;
		spin_unlock(&owner->pi_lock);
	}
	WARN_ON(!prio_list_node_empty(&waiter->owner_node));
	if (!walk)
		return;

	get_task_struct(owner);
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	rt_mutex_chain_walk(owner, 0, lock, nullptr, task);
	spin_lock_irq(&lock->wait_lock);
}

// wait_lock held with interrupts off; the current task's state is set.
int rt_mutex_wait_loop(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout, struct pi_waiter *waiter,
		       int detect_deadlock, unsigned long flags)
	REQUIRES(lock->wait_lock)
{
	for (;;) {
		if (rt_mutex_try_take(lock))
			return 0;
		if (state == TASK_INTERRUPTIBLE) {
			int ret = 0;
			if (signal_pending(current))
				ret = -EINTR;
			if (timeout && !timeout->task)
				ret = -ETIMEDOUT;
			if (ret)
				return ret;
		} else if (state == TASK_KILLABLE && fatal_signal_queued(current)) {
			// The scheduler will not put a killable sleeper with SIGKILL
			// pending to sleep: waiting on would spin until the owner lets go.
			return -EINTR;
		}
		if (!waiter->task) {
			int ret = rt_mutex_block_task(lock, waiter, current, detect_deadlock, flags);
			// Released to us (or stolen from us) during the walk.
			if (!waiter->task)
				continue;
			if (ret)
				return ret;
		}
		spin_unlock_irq(&lock->wait_lock);
		if (waiter->task)
			schedule();
		spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
}

int rt_mutex_lock_slow(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout, int detect_deadlock)
{
	struct pi_waiter waiter = {};
	unsigned long flags;
	lazy_init_if_unset(lock);
	spin_lock_irqsave(&lock->wait_lock, flags);
	if (rt_mutex_try_take(lock)) {
		spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 0;
	}
	set_current_state(state);
	if (timeout) {
		struct hrtimer *t = &timeout->timer;
		unsigned long slack = (unsigned long)ktime_to_ns(ktime_sub(t->expires, t->softexpires));
		hrtimer_start_range_ns(t, t->softexpires, slack, HRTIMER_MODE_ABS);
		if (!hrtimer_active(t))
			timeout->task = nullptr;
	}
	int ret = rt_mutex_wait_loop(lock, state, timeout, &waiter, detect_deadlock, flags);
	set_current_state(TASK_RUNNING);
	if (waiter.task)
		rt_mutex_remove_waiter(lock, &waiter, flags);
	waiters_bit_fixup(lock);
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	// A loan received as pending owner ends with the failed wait.
	if (ret)
		task_pi_prio_refresh(current);
	return ret;
}

int rt_mutex_trylock_slow(struct rt_mutex *lock)
{
	int ret = 0;
	unsigned long flags;
	lazy_init_if_unset(lock);
	spin_lock_irqsave(&lock->wait_lock, flags);
	if (rt_mutex_owner(lock) != current) {
		ret = rt_mutex_try_take(lock);
		waiters_bit_fixup(lock);
	}
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

void rt_mutex_unlock_slow(struct rt_mutex *lock)
{
	unsigned long flags;
	spin_lock_irqsave(&lock->wait_lock, flags);
	if (!lock_has_waiters(lock)) {
		lock->owner_word = 0;
		spin_unlock_irqrestore(&lock->wait_lock, flags);
		return;
	}

	spin_lock(&current->pi_lock);
	struct pi_waiter *waiter = lock_top_waiter(lock);
	BUG_ON(waiter->lock != lock);
	prio_list_remove(&waiter->lock_node, &lock->waiters);
	prio_list_remove(&waiter->owner_node, &current->pi_waiters);
	struct task_struct *pending = waiter->task;
	waiter->task = nullptr;
	// One processor, interrupts off: it runs only after this release.
	wake_up_process(pending);
	owner_set(lock, pending, RT_MUTEX_PENDING_OWNER);
	spin_unlock(&current->pi_lock);

	spin_lock(&pending->pi_lock);
	struct pi_waiter *blocked = (struct pi_waiter *)pending->pi_blocked_on;
	WARN_ON(!blocked);
	WARN_ON(blocked && blocked != waiter);
	WARN_ON(blocked && blocked->lock != lock);
	pending->pi_blocked_on = nullptr;
	if (lock_has_waiters(lock)) {
		struct pi_waiter *next = lock_top_waiter(lock);
		next->owner_node.prio = next->lock_node.prio;
		prio_list_add(&next->owner_node, &pending->pi_waiters);
	}
	spin_unlock(&pending->pi_lock);
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	// The loan from this lock ends only now.
	task_pi_prio_refresh(current);
}

void __rt_mutex_init(struct rt_mutex *lock, const char *)
{
	lock->owner_word = 0;
	__raw_spin_lock_init(&lock->wait_lock.rlock, "&lock->wait_lock", nullptr);
	prio_list_head_init(&lock->waiters);
}
EXPORT_SYMBOL_GPL(__rt_mutex_init);

void rt_mutex_destroy(struct rt_mutex *lock) { WARN_ON(lock->owner_word != 0); }
EXPORT_SYMBOL_GPL(rt_mutex_destroy);

static int lock_fast_or_slow(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout,
			     int detect_deadlock)
{
	if (!detect_deadlock && owner_cmpxchg(lock, 0, (unsigned long)current))
		return 0;
	return rt_mutex_lock_slow(lock, state, timeout, detect_deadlock);
}

void rt_mutex_lock(struct rt_mutex *lock) { lock_fast_or_slow(lock, TASK_UNINTERRUPTIBLE, nullptr, 0); }
EXPORT_SYMBOL_GPL(rt_mutex_lock);

int rt_mutex_lock_interruptible(struct rt_mutex *lock, int detect_deadlock)
{
	return lock_fast_or_slow(lock, TASK_INTERRUPTIBLE, nullptr, detect_deadlock);
}
EXPORT_SYMBOL_GPL(rt_mutex_lock_interruptible);

int rt_mutex_lock_killable(struct rt_mutex *lock, int detect_deadlock)
{
	return lock_fast_or_slow(lock, TASK_KILLABLE, nullptr, detect_deadlock);
}
EXPORT_SYMBOL_GPL(rt_mutex_lock_killable);

int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout, int detect_deadlock)
{
	return lock_fast_or_slow(lock, TASK_INTERRUPTIBLE, timeout, detect_deadlock);
}
EXPORT_SYMBOL_GPL(rt_mutex_timed_lock);

int rt_mutex_trylock(struct rt_mutex *lock)
{
	if (owner_cmpxchg(lock, 0, (unsigned long)current))
		return 1;
	return rt_mutex_trylock_slow(lock);
}
EXPORT_SYMBOL_GPL(rt_mutex_trylock);

void rt_mutex_unlock(struct rt_mutex *lock)
{
	if (owner_cmpxchg(lock, (unsigned long)current, 0))
		return;
	rt_mutex_unlock_slow(lock);
}
EXPORT_SYMBOL_GPL(rt_mutex_unlock);

void rt_mutex_proxy_init_locked(struct rt_mutex *lock, struct task_struct *owner)
{
	__rt_mutex_init(lock, nullptr);
	owner_set(lock, owner, 0);
}

void rt_mutex_proxy_release(struct rt_mutex *lock)
{
	lock->owner_word = lock_has_waiters(lock) ? RT_MUTEX_HAS_WAITERS : 0;
}

struct task_struct *rt_mutex_top_waiter_task(struct rt_mutex *lock)
{
	if (!lock_has_waiters(lock))
		return nullptr;
	struct pi_waiter *w = lock_top_waiter(lock);
	BUG_ON(w->lock != lock);
	return w->task;
}

int rt_mutex_proxy_lock_start(struct rt_mutex *lock, struct pi_waiter *waiter, struct task_struct *task,
			      int detect_deadlock)
{
	unsigned long flags;
	spin_lock_irqsave(&lock->wait_lock, flags);
	if (lock_try_take_for(lock, task)) {
		spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 1;
	}
	int ret = rt_mutex_block_task(lock, waiter, task, detect_deadlock, flags);
	if (ret && !waiter->task) {
		ret = 0; // released to the task during the walk
	} else if (ret) {
		// Refused: the waiter must not stay queued for a task that will
		// never wait on it.
		rt_mutex_remove_waiter(lock, waiter, flags);
		waiters_bit_fixup(lock);
	}
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

int rt_mutex_proxy_lock_finish(struct rt_mutex *lock, struct hrtimer_sleeper *timeout, struct pi_waiter *waiter,
			       int detect_deadlock)
{
	unsigned long flags;
	spin_lock_irqsave(&lock->wait_lock, flags);
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = rt_mutex_wait_loop(lock, TASK_INTERRUPTIBLE, timeout, waiter, detect_deadlock, flags);
	set_current_state(TASK_RUNNING);
	if (waiter->task)
		rt_mutex_remove_waiter(lock, waiter, flags);
	waiters_bit_fixup(lock);
	spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (ret)
		task_pi_prio_refresh(current);
	return ret;
}

void rt_mutex_reprioritise_blocked(struct task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->pi_lock, flags);
	auto *waiter = (struct pi_waiter *)task->pi_blocked_on;
	if (!waiter || waiter->lock_node.prio == task->prio) {
		spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	get_task_struct(task);
	spin_unlock_irqrestore(&task->pi_lock, flags);
	rt_mutex_chain_walk(task, 0, nullptr, nullptr, task);
}

static struct sysctl_table rtmutex_kernel_table[] = {
	{.name = "max_lock_depth", .data = &max_lock_depth, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
static struct sysctl_table rtmutex_sysctl_dirs[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = rtmutex_kernel_table},
	{},
};

int rtmutex_sysctl_register(void)
{
	register_sysctl_table(rtmutex_sysctl_dirs);
	return 0;
}
core_initcall(rtmutex_sysctl_register);
}
