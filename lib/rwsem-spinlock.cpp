// Reader/writer semaphores over a spinlock. Access is granted by the
// releasing task: it counts the new holders in `holders` before waking them,
// so a woken task never competes again. Readers join running readers only
// while nobody waits.
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/compiler.h>
#include <orvane/export.h>

extern "C" void __init_anon_rwsem(struct anon_rwsem *sem, const char *, struct lock_class_key *)
{
	sem->holders = 0;
	__raw_spin_lock_init(&sem->wait_lock.rlock, "&sem->wait_lock", nullptr);
	INIT_LIST_HEAD(&sem->waiters);
}
EXPORT_SYMBOL(__init_anon_rwsem);

// The waiter lives on the woken task's stack: once its task pointer is
// cleared the waker must not touch it again.
static void rwsem_grant_one(struct rwsem_wait_record *w)
{
	list_del(&w->link);
	struct task_struct *t = w->task;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&w->task, nullptr, __ATOMIC_RELEASE);
	wake_up_process(t);
	put_task_struct(t);
}

static void rwsem_grant_readers(struct anon_rwsem *sem)
{
	s32 woken = 0;
	while (!list_empty(&sem->waiters)) {
		struct rwsem_wait_record *w = list_first_entry(&sem->waiters, struct rwsem_wait_record, link);
		if (!(w->flags & RWSEM_WAITING_FOR_READ))
			break;
		rwsem_grant_one(w);
		woken++;
	}
	sem->holders += woken;
}

static void rwsem_wake(struct anon_rwsem *sem, bool writers_allowed)
{
	struct rwsem_wait_record *w = list_first_entry(&sem->waiters, struct rwsem_wait_record, link);
	if (w->flags & RWSEM_WAITING_FOR_WRITE) {
		if (!writers_allowed)
			return;
		sem->holders = -1;
		rwsem_grant_one(w);
		return;
	}
	rwsem_grant_readers(sem);
}

// Called with wait_lock held and interrupts off; returns granted.
static void rwsem_wait(struct anon_rwsem *sem, u32 flags) RELEASE(sem->wait_lock)
{
	struct task_struct *tsk = current;
	set_task_state(tsk, TASK_UNINTERRUPTIBLE);
	struct rwsem_wait_record w;
	w.task = tsk;
	w.flags = flags;
	get_task_struct(tsk);
	list_add_tail(&w.link, &sem->waiters);
	spin_unlock_irq(&sem->wait_lock);
	while (__atomic_load_n(&w.task, __ATOMIC_ACQUIRE)) {
		schedule();
		set_task_state(tsk, TASK_UNINTERRUPTIBLE);
	}
	set_task_state(tsk, TASK_RUNNING);
}

// The rwsem primitives: wait_lock is handed to rwsem_wait, which drops it to sleep.
extern "C" void __down_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_irq(&sem->wait_lock);
	if (sem->holders >= 0 && list_empty(&sem->waiters)) {
		sem->holders++;
		spin_unlock_irq(&sem->wait_lock);
		return;
	}
	rwsem_wait(sem, RWSEM_WAITING_FOR_READ);
}

// As __down_read: rwsem_wait drops wait_lock.
extern "C" void __down_write_nested(struct anon_rwsem *sem, int) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_irq(&sem->wait_lock);
	if (sem->holders == 0 && list_empty(&sem->waiters)) {
		sem->holders = -1;
		spin_unlock_irq(&sem->wait_lock);
		return;
	}
	rwsem_wait(sem, RWSEM_WAITING_FOR_WRITE);
}

// The body of a primitive, as above.
extern "C" void __down_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __down_write_nested(sem, 0); }

// The body of a primitive: it holds wait_lock only while it tests.
extern "C" int __down_read_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	int ok = sem->holders >= 0 && list_empty(&sem->waiters);
	if (ok)
		sem->holders++;
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return ok;
}

// The body of a primitive: it holds wait_lock only while it tests.
extern "C" int __down_write_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	int ok = sem->holders == 0 && list_empty(&sem->waiters);
	if (ok)
		sem->holders = -1;
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return ok;
}

// The body of a primitive: the wake-up runs under wait_lock.
extern "C" void __up_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (--sem->holders == 0 && !list_empty(&sem->waiters)) {
		// Readers never wait behind readers alone: the head is a writer.
		sem->holders = -1;
		rwsem_grant_one(list_first_entry(&sem->waiters, struct rwsem_wait_record, link));
	}
	spin_unlock_irqrestore(&sem->wait_lock, flags);
}

// The body of a primitive: the wake-up runs under wait_lock.
extern "C" void __up_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	sem->holders = 0;
	if (!list_empty(&sem->waiters))
		rwsem_wake(sem, true);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
}

extern "C" void __downgrade_write(struct anon_rwsem *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	sem->holders = 1;
	if (!list_empty(&sem->waiters))
		rwsem_wake(sem, false);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
}

extern "C" int anon_rwsem_is_locked(struct anon_rwsem *sem)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = 1;
	if (spin_trylock(&sem->wait_lock)) {
		ret = sem->holders != 0;
		spin_unlock(&sem->wait_lock);
	}
	local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL(anon_rwsem_is_locked);
