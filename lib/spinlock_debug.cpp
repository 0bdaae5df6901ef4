// The checking acquire and release behind every busy-wait lock. With one
// processor a held spinlock can only be a bug (a recursion, or an interrupt
// handler taking a lock its victim holds), so each check reports and the
// operation carries on as if the lock were sound; only the first report of
// a run prints, so one fault does not bury the console under its echoes.
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/jiffies.h>
#include <asm/time.h>

extern "C" {
int lock_debugging_enabled = 1;
int lock_debugging_silent;
}

namespace {

inline bool owner_is_task(unsigned long word) { return word != 0 && word != LOCK_OWNER_NONE; }

inline void spin_set_owner(raw_spinlock_t *lock)
{
	lock->owner = current;
	lock->owner_cpu = 0;
}

// Waits for a lock nobody on this processor can release but an interrupt
// handler; after about a second it says so once, and keeps waiting.
void spin_wait_lockup(raw_spinlock_t *lock)
{
	u32 loops = (u32)loops_per_jiffy * HZ;
	bool reported = false;
	for (;;) {
		for (u64 i = 0; i < loops; i++) {
			if (spinlock_debug_try(lock)) {
				spin_set_owner(lock);
				return;
			}
			__delay(1);
		}
		if (!reported) {
			reported = true;
			printk(KERN_EMERG "BUG: spinlock lockup on CPU#%d, %s/%d, %p\n", 0, current->comm,
			       current->thread_id, lock);
			dump_stack();
		}
	}
}

} // namespace

noinline void spinlock_acquire_checked(raw_spinlock_t *lock)
{
	if (lock->magic != SPINLOCK_MAGIC)
		spinlock_bug_report(lock, "bad magic");
	if (lock->owner == current)
		spinlock_bug_report(lock, "recursion");
	if (lock->owner_cpu == 0)
		spinlock_bug_report(lock, "cpu recursion");
	if (spinlock_debug_try(lock)) {
		spin_set_owner(lock);
		return;
	}
	spin_wait_lockup(lock);
}

noinline __attribute__((cold)) void spinlock_release_checked(raw_spinlock_t *lock)
{
	if (lock->magic != SPINLOCK_MAGIC)
		spinlock_bug_report(lock, "bad magic");
	if (lock->lock_word != 0)
		spinlock_bug_report(lock, "already unlocked");
	if (lock->owner != current)
		spinlock_bug_report(lock, "wrong owner");
	if (lock->owner_cpu != 0)
		spinlock_bug_report(lock, "wrong CPU");
	spinlock_debug_release_store(lock);
}

extern "C" {

int lock_debugging_disable(void)
{
	if (!__atomic_exchange_n(&lock_debugging_enabled, 0, __ATOMIC_SEQ_CST))
		return 0;
	if (lock_debugging_silent)
		return 0;
	oops_in_progress = 1;
	if (console_loglevel)
		console_loglevel = 15;
	return 1;
}
EXPORT_SYMBOL(lock_debugging_disable);

// Reports are rare: kept out of line and out of the way, so the checks on
// the fast paths below cost a few compares and no register saving.
noinline __attribute__((cold)) void spinlock_bug_report(raw_spinlock_t *lock, const char *msg)
{
	if (!lock_debugging_disable())
		return;
	struct task_struct *self = current;
	printk(KERN_EMERG "BUG: spinlock %s on CPU#%d, %s/%d\n", msg, 0, self->comm, self->thread_id);
	const char *owner_comm = "<none>";
	int owner_pid = -1;
	if (owner_is_task(lock->owner_word)) {
		owner_comm = lock->owner->comm;
		owner_pid = lock->owner->thread_id;
	}
	printk(KERN_EMERG " lock: %p, .magic: %08x, .owner: %s/%d, .owner_cpu: %d\n", lock, lock->magic, owner_comm,
	       owner_pid, lock->owner_cpu);
	dump_stack();
}

noinline __attribute__((cold)) void rwlock_bug_report(rwlock_t *lock, const char *msg)
{
	if (!lock_debugging_disable())
		return;
	printk(KERN_EMERG "BUG: rwlock %s on CPU#%d, %s/%d, %p\n", msg, 0, current->comm, current->thread_id, lock);
	dump_stack();
}

void __raw_spin_lock_init(raw_spinlock_t *lock, const char *, struct lock_class_key *)
{
	raw_spin_lock_init_state(lock);
}
EXPORT_SYMBOL(__raw_spin_lock_init);

void __rwlock_init(rwlock_t *lock, const char *, struct lock_class_key *)
{
	lock->owner_cpu = -1;
	lock->magic = RWLOCK_MAGIC;
	lock->owner_word = LOCK_OWNER_NONE;
}
EXPORT_SYMBOL(__rwlock_init);

void spinlock_debug_acquire(raw_spinlock_t *lock) { spinlock_debug_acquire_inline(lock); }

int spinlock_debug_try_acquire(raw_spinlock_t *lock)
{
	if (spinlock_debug_try(lock)) {
		spin_set_owner(lock);
		return 1;
	}
	// Nothing can release it while we run: a trylock that fails here
	// would have deadlocked as a lock.
	spinlock_bug_report(lock, "trylock failure on UP");
	return 0;
}

void spinlock_debug_release(raw_spinlock_t *lock) { spinlock_debug_release_inline(lock); }

void rwlock_debug_read_acquire(rwlock_t *lock)
{
	if (lock->magic != RWLOCK_MAGIC)
		rwlock_bug_report(lock, "bad magic");
}

void rwlock_debug_read_release(rwlock_t *lock)
{
	if (lock->magic != RWLOCK_MAGIC)
		rwlock_bug_report(lock, "bad magic");
}

int rwlock_debug_read_try_acquire(rwlock_t *) { return 1; }

void rwlock_debug_write_acquire(rwlock_t *lock)
{
	if (lock->magic != RWLOCK_MAGIC)
		rwlock_bug_report(lock, "bad magic");
	if (lock->owner == current)
		rwlock_bug_report(lock, "recursion");
	if (lock->owner_cpu == 0)
		rwlock_bug_report(lock, "cpu recursion");
	lock->owner = current;
	lock->owner_cpu = 0;
}

int rwlock_debug_write_try_acquire(rwlock_t *lock)
{
	lock->owner = current;
	lock->owner_cpu = 0;
	return 1;
}

void rwlock_debug_write_release(rwlock_t *lock)
{
	if (lock->magic != RWLOCK_MAGIC)
		rwlock_bug_report(lock, "bad magic");
	if (lock->owner != current)
		rwlock_bug_report(lock, "wrong owner");
	if (lock->owner_cpu != 0)
		rwlock_bug_report(lock, "wrong CPU");
	lock->owner_cpu = -1;
	lock->owner_word = LOCK_OWNER_NONE;
}

} // extern "C"
