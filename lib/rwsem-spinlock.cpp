// Reader/writer semaphores over a spinlock. Access is granted by the
// releasing task: it counts the new holders in `holders` before waking them,
// so a woken task never competes again. While nobody waits, readers join
// running readers, and a writer takes a free semaphore, without the lock;
// every holder leaves without it.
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

// `holders` also changes outside wait_lock: while nobody waits a reader
// comes in with one atomic step, and a writer moves it from 0 to -1 with
// one; every holder leaves with one. So even inside the lock a free
// semaphore may be taken at any moment, and readers are counted in only
// by an exchange that finds no writer.
static s32 holders_load(struct anon_rwsem *sem) { return __atomic_load_n(&sem->holders, __ATOMIC_SEQ_CST); }
static void holders_store(struct anon_rwsem *sem, s32 v) { __atomic_store_n(&sem->holders, v, __ATOMIC_SEQ_CST); }
static bool holders_move(struct anon_rwsem *sem, s32 from, s32 to)
{
	return __atomic_compare_exchange_n(&sem->holders, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
// n more readers unless a writer holds it; false when one does.
static bool holders_join(struct anon_rwsem *sem, s32 n)
{
	s32 v = holders_load(sem);
	while (v >= 0)
		if (__atomic_compare_exchange_n(&sem->holders, &v, v + n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return true;
	return false;
}

// The waiter lives on the woken task's stack: once its task pointer is
// cleared the waker must not touch it again.
static void rwsem_grant_one(struct rwsem_wait_record *w)
{
	list_del(&w->link);
	struct task_struct *t = w->task;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&w->task, nullptr, __ATOMIC_RELEASE);
	// A waiter granted while queueing itself has not slept.
	if (t != current)
		wake_up_process(t);
	put_task_struct(t);
}

static void rwsem_grant_readers(struct anon_rwsem *sem)
{
	while (!list_empty(&sem->waiters)) {
		struct rwsem_wait_record *w = list_first_entry(&sem->waiters, struct rwsem_wait_record, link);
		if (!(w->flags & RWSEM_WAITING_FOR_READ))
			break;
		rwsem_grant_one(w);
	}
}

// The readers at the head of the queue.
static s32 rwsem_leading_readers(struct anon_rwsem *sem)
{
	s32 n = 0;
	struct rwsem_wait_record *w;
	list_for_each_entry(w, &sem->waiters, link) {
		if (!(w->flags & RWSEM_WAITING_FOR_READ))
			break;
		n++;
	}
	return n;
}

// With wait_lock held, the semaphore free (holders 0) and a queue: the head
// gets it. A holder that came in meanwhile without the lock keeps it from
// the head, and hands it over when it leaves.
static void rwsem_grant_free(struct anon_rwsem *sem)
{
	struct rwsem_wait_record *w = list_first_entry(&sem->waiters, struct rwsem_wait_record, link);
	if (w->flags & RWSEM_WAITING_FOR_WRITE) {
		if (holders_move(sem, 0, -1))
			rwsem_grant_one(w);
		return;
	}
	// Counted before they run, as every grant is.
	if (holders_join(sem, rwsem_leading_readers(sem)))
		rwsem_grant_readers(sem);
}

// Called with wait_lock held and interrupts off; returns granted. A reader
// may have left without the lock between the caller's test and the queueing:
// once queued (which that reader sees, or this test sees it gone) the
// semaphore is handed on here if it is free.
static void rwsem_wait(struct anon_rwsem *sem, u32 flags) RELEASE(sem->wait_lock)
{
	struct task_struct *tsk = current;
	set_task_state(tsk, TASK_UNINTERRUPTIBLE);
	struct rwsem_wait_record w;
	w.task = tsk;
	w.flags = flags;
	get_task_struct(tsk);
	list_add_tail(&w.link, &sem->waiters);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (holders_load(sem) == 0)
		rwsem_grant_free(sem);
	spin_unlock_irq(&sem->wait_lock);
	while (__atomic_load_n(&w.task, __ATOMIC_ACQUIRE)) {
		schedule();
		set_task_state(tsk, TASK_UNINTERRUPTIBLE);
	}
	set_task_state(tsk, TASK_RUNNING);
}

// The locked way in for a reader: wait_lock is handed to rwsem_wait, which drops it to sleep.
static noinline void down_read_locked(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->waiters) && holders_join(sem, 1)) {
		spin_unlock_irq(&sem->wait_lock);
		return;
	}
	rwsem_wait(sem, RWSEM_WAITING_FOR_READ);
}

// The rwsem primitives: the body of each works on the unannotated inner state.
extern "C" void __down_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	if (!rwsem_read_enter_quick(sem))
		down_read_locked(sem);
}

// As __down_read: rwsem_wait drops wait_lock.
extern "C" void __down_write_nested(struct anon_rwsem *sem, int) NO_THREAD_SAFETY_ANALYSIS
{
	if (rwsem_write_enter_quick(sem))
		return;
	spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->waiters) && holders_move(sem, 0, -1)) {
		spin_unlock_irq(&sem->wait_lock);
		return;
	}
	rwsem_wait(sem, RWSEM_WAITING_FOR_WRITE);
}

// The body of a primitive, as above.
extern "C" void __down_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __down_write_nested(sem, 0); }

// The inner state is unannotated: it holds wait_lock only while it tests.
static noinline int down_read_trylock_locked(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	int ok = list_empty(&sem->waiters) && holders_join(sem, 1);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return ok;
}

// The body of a primitive: the uncontended case needs no lock; otherwise
// it holds wait_lock only while it tests.
extern "C" int __down_read_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	return rwsem_read_enter_quick(sem) || down_read_trylock_locked(sem);
}

// The body of a primitive: the uncontended case needs no lock; otherwise
// it holds wait_lock only while it tests.
extern "C" int __down_write_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS
{
	if (rwsem_write_enter_quick(sem))
		return 1;
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	int ok = list_empty(&sem->waiters) && holders_move(sem, 0, -1);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return ok;
}

// The semaphore came free with a queue: the head gets it if still free.
extern "C" void rwsem_leave_slow(struct anon_rwsem *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (holders_load(sem) == 0 && !list_empty(&sem->waiters))
		rwsem_grant_free(sem);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
}

// The body of a primitive: rwsem.h's quick leave, which calls the hand-on
// above only when the last reader leaves a queue.
extern "C" void __up_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { rwsem_read_leave_quick(sem); }

// The body of a primitive: rwsem.h's quick leave. Once 0 the queue's head
// is handed it under wait_lock, as when the last reader leaves.
extern "C" void __up_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { rwsem_write_leave_quick(sem); }

extern "C" void __downgrade_write(struct anon_rwsem *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	holders_store(sem, 1 + rwsem_leading_readers(sem));
	rwsem_grant_readers(sem);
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
