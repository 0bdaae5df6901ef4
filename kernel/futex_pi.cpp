// Priority-inheriting futexes and robust lists. A contended word gets a
// record with an rt_mutex proxy-owned by the word's owner, so waiters lend
// it their priority; unlock hands the word and the mutex to the top waiter.
// At exit the robust list marks the locks the thread still held, and its
// records are released so their next owners learn of the death.
#include <orvane/futex.h>
#include <orvane/rtmutex.h>
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/slab.h>
#include <orvane/rcupdate.h>
#include <orvane/uaccess.h>
#include <orvane/list.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>

extern "C" {

struct futex_pi_record {
	struct list_head link; // in the owner's pi_records
	struct rt_mutex pi_lock_mutex;
	struct task_struct *owner; // null after the owner died
	atomic_t references;
	struct futex_hash_key key;
};

static u32 task_tid(struct task_struct *t) { return (u32)task_pid_vnr(t); }

static struct futex_waiter *node_waiter(struct prio_list_node *n)
{
	return container_of(n, struct futex_waiter, node);
}

static struct futex_waiter *bucket_first_match(struct futex_bucket_head *hb, const struct futex_hash_key *key)
{
	struct prio_list_node *n;
	list_for_each_entry(n, &hb->queue.node_list, node_list) {
		struct futex_waiter *q = node_waiter(n);
		if (futex_key_match(&q->key, key))
			return q;
	}
	return nullptr;
}

static int record_cache_fill(void)
{
	if (current->pi_record_cache)
		return 0;
	auto *r = (struct futex_pi_record *)kzalloc(sizeof(struct futex_pi_record), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	INIT_LIST_HEAD(&r->link);
	atomic_set(&r->references, 1);
	current->pi_record_cache = r;
	return 0;
}

static struct futex_pi_record *record_cache_take(void)
{
	auto *r = (struct futex_pi_record *)current->pi_record_cache;
	WARN_ON(!r);
	current->pi_record_cache = nullptr;
	return r;
}

static void record_put(struct futex_pi_record *r)
{
	if (!atomic_dec_and_test(&r->references))
		return;
	if (r->owner) {
		spin_lock_irq(&r->owner->pi_lock);
		list_del_init(&r->link);
		rt_mutex_proxy_release(&r->pi_lock_mutex);
		spin_unlock_irq(&r->owner->pi_lock);
	}
	if (current->pi_record_cache) {
		kfree(r);
		return;
	}
	r->owner = nullptr;
	atomic_set(&r->references, 1);
	current->pi_record_cache = r;
}

static void record_move(struct futex_pi_record *r, struct task_struct *to)
{
	if (r->owner) {
		spin_lock_irq(&r->owner->pi_lock);
		WARN_ON(list_empty(&r->link));
		list_del_init(&r->link);
		spin_unlock_irq(&r->owner->pi_lock);
	}
	spin_lock_irq(&to->pi_lock);
	list_add(&r->link, &to->pi_records);
	r->owner = to;
	spin_unlock_irq(&to->pi_lock);
}

// The record of the word: the one its waiters share, or a new one owned by
// the thread the word names. Bucket lock held.
static int record_find(u32 uval, struct futex_bucket_head *hb, struct futex_hash_key *key,
		       struct futex_pi_record **out)
{
	u32 pid = uval & FUTEX_TID_MASK;
	struct futex_waiter *q = bucket_first_match(hb, key);
	if (q) {
		struct futex_pi_record *r = q->pi_record;
		if (!r)
			return -EINVAL; // plain waiters on a priority-inheriting word
		WARN_ON(!atomic_read(&r->references));
		if (pid && r->owner && task_tid(r->owner) != pid)
			return -EINVAL;
		atomic_inc(&r->references);
		*out = r;
		return 0;
	}
	if (!pid)
		return -ESRCH;
	struct task_struct *p = find_task_by_vpid((s32)pid);
	if (!p)
		return -ESRCH;
	spin_lock_irq(&p->pi_lock);
	if (p->process_flags & PF_EXITING) {
		int ret = (p->process_flags & PF_EXITPIDONE) ? -ESRCH : -EAGAIN;
		spin_unlock_irq(&p->pi_lock);
		return ret;
	}
	struct futex_pi_record *r = record_cache_take();
	if (!r) {
		spin_unlock_irq(&p->pi_lock);
		return -ENOMEM;
	}
	rt_mutex_proxy_init_locked(&r->pi_lock_mutex, p);
	r->key = *key;
	list_add(&r->link, &p->pi_records);
	r->owner = p;
	spin_unlock_irq(&p->pi_lock);
	*out = r;
	return 0;
}

// Takes the word for task if it is free (1), or finds its record (0).
// Bucket lock held.
static int pi_take_atomic(u32 __user *uaddr, struct futex_bucket_head *hb, struct futex_hash_key *key,
			  struct futex_pi_record **out, struct task_struct *task, int set_waiters)
{
	u32 tid = task_tid(task);
	u32 newval = tid | (set_waiters ? FUTEX_WAITERS : 0);
	bool owner_gone = false;
	for (;;) {
		u32 cur;
		if (futex_user_cmpxchg(uaddr, 0, newval, &cur))
			return -EFAULT;
		if ((cur & FUTEX_TID_MASK) == tid)
			return -EDEADLK;
		if (!cur)
			return 1;
		u32 uval = cur, want = cur | FUTEX_WAITERS;
		bool taken = false;
		if (!(cur & FUTEX_TID_MASK) || (owner_gone && (cur & FUTEX_OWNER_DIED))) {
			want = (cur & ~FUTEX_TID_MASK) | tid;
			taken = true;
		}
		owner_gone = false;
		if (futex_user_cmpxchg(uaddr, uval, want, &cur))
			return -EFAULT;
		if (cur != uval)
			continue;
		if (taken)
			return 1;
		int ret = record_find(want, hb, key, out);
		if (ret != -ESRCH)
			return ret;
		if (futex_word_read_atomic(&cur, uaddr))
			return -EFAULT;
		if (!(cur & FUTEX_OWNER_DIED))
			return -ESRCH;
		owner_gone = true; // take over the dead owner's lock
	}
}

// Writes the new owner into the word and moves the record to it. The
// bucket lock (q->lock_ref) is held; a fault drops it for the fault-in.
static int owner_rewrite(u32 __user *uaddr, struct futex_waiter *q, struct task_struct *newowner)
	// called with the waiter's bucket lock (q->lock_ref) held; drops it to fault the word in
	NO_THREAD_SAFETY_ANALYSIS
{
	struct futex_pi_record *r = q->pi_record;
	struct task_struct *oldowner = r->owner;
	u32 newtid = task_tid(newowner) | FUTEX_WAITERS;
	if (!oldowner)
		newtid |= FUTEX_OWNER_DIED;
	for (;;) {
		u32 uval, cur;
		int fault = futex_word_read_atomic(&uval, uaddr);
		while (!fault) {
			if (futex_user_cmpxchg(uaddr, uval, (uval & FUTEX_OWNER_DIED) | newtid, &cur)) {
				fault = -EFAULT;
				break;
			}
			if (cur == uval)
				break;
			uval = cur;
		}
		if (!fault) {
			record_move(r, newowner);
			return 0;
		}
		spinlock_t *lock = q->lock_ref;
		spin_unlock(lock);
		int ret = futex_word_make_writable(uaddr);
		spin_lock(lock);
		if (r->owner != oldowner)
			return 0; // someone else fixed it meanwhile
		if (ret)
			return ret;
	}
}

// After the mutex wait: make the word and the record agree with who holds
// the mutex. 1 when the caller now holds the lock.
static int fixup_owner(u32 __user *uaddr, struct futex_waiter *q, int locked)
{
	struct futex_pi_record *r = q->pi_record;
	if (locked) {
		if (r->owner != current) {
			int ret = owner_rewrite(uaddr, q, current);
			if (ret)
				return ret;
		}
		return 1;
	}
	if (r->owner == current) {
		// Released to us on the way back.
		if (rt_mutex_trylock(&r->pi_lock_mutex))
			return 1;
		struct task_struct *holder = rt_mutex_owner(&r->pi_lock_mutex);
		return holder ? owner_rewrite(uaddr, q, holder) : 0;
	}
	if (rt_mutex_owner(&r->pi_lock_mutex) == current)
		printk(KERN_ERR "fixup_owner: ret = %d pi-mutex: %p pi-state %p\n", 0,
		       (void *)r->pi_lock_mutex.owner_word, (void *)r->owner);
	return 0;
}

// Leaves the bucket and drops the record; the bucket lock is released.
static void waiter_dequeue_pi(struct futex_waiter *q)
	// releases the bucket lock reached through q->lock_ref
	NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_t *lock = q->lock_ref;
	struct futex_bucket_head *hb = container_of(lock, struct futex_bucket_head, lock);
	WARN_ON(prio_list_node_empty(&q->node));
	prio_list_remove(&q->node, &hb->queue);
	BUG_ON(!q->pi_record);
	record_put(q->pi_record);
	q->pi_record = nullptr;
	spin_unlock(lock);
}

int futex_lock_pi(u32 __user *uaddr, int shared, ktime_t *abs_time, int trylock)
	// the bucket lock is reached through q.lock_ref, which a requeue may change
	NO_THREAD_SAFETY_ANALYSIS
{
	if (record_cache_fill())
		return -ENOMEM;
	struct hrtimer_sleeper sl, *to = nullptr;
	if (abs_time) {
		to = &sl;
		futex_sleeper_prepare(&sl, abs_time, 1, 0);
	}
	struct futex_waiter q;
	futex_queue_prepare(&q);
	int ret;
	struct futex_bucket_head *hb;
retry:
	ret = futex_key_get(uaddr, shared, &q.key, 1);
	if (ret)
		goto out;
retry_private:
	hb = futex_bucket(&q.key);
	q.lock_ref = &hb->lock;
	spin_lock(&hb->lock);
	ret = pi_take_atomic(uaddr, hb, &q.key, &q.pi_record, current, 0);
	if (ret) {
		spin_unlock(&hb->lock);
		switch (ret) {
		case 1:
			ret = 0;
			goto out_put_key;
		case -EFAULT:
			ret = futex_word_make_writable(uaddr);
			if (ret)
				goto out_put_key;
			if (!shared)
				goto retry_private;
			futex_key_put(&q.key);
			goto retry;
		case -EAGAIN:
			// The owner is exiting: let it finish.
			futex_key_put(&q.key);
			yield();
			goto retry;
		default:
			goto out_put_key;
		}
	}

	futex_waiter_enqueue(&q, hb);
	set_current_state(TASK_RUNNING);
	{
		struct rt_mutex *m = &q.pi_record->pi_lock_mutex;
		if (!trylock)
			ret = rt_mutex_timed_lock(m, to, 1);
		else
			ret = rt_mutex_trylock(m) ? 0 : -EWOULDBLOCK;
		spin_lock(q.lock_ref);
		int res = fixup_owner(uaddr, &q, !ret);
		if (res)
			ret = res > 0 ? 0 : res;
		if (ret && rt_mutex_owner(m) == current)
			rt_mutex_unlock(m);
	}
	waiter_dequeue_pi(&q);
out_put_key:
	futex_key_put(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret != -EINTR ? ret : -ERESTARTNOINTR;
}

// Hands the word and the mutex to the top waiter. Bucket lock held.
static int pi_hand_over(u32 __user *uaddr, u32 uval, struct futex_waiter *q)
{
	struct futex_pi_record *r = q->pi_record;
	if (!r || r->owner != current)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&r->pi_lock_mutex.wait_lock, flags);
	struct task_struct *newowner = rt_mutex_top_waiter_task(&r->pi_lock_mutex);
	if (!newowner)
		newowner = q->thread;
	if (!(uval & FUTEX_OWNER_DIED)) {
		u32 cur;
		int ret = 0;
		if (futex_user_cmpxchg(uaddr, uval, task_tid(newowner) | FUTEX_WAITERS, &cur))
			ret = -EFAULT;
		else if (cur != uval)
			ret = -EINVAL;
		if (ret) {
			spin_unlock_irqrestore(&r->pi_lock_mutex.wait_lock, flags);
			return ret;
		}
	}
	spin_lock(&current->pi_lock);
	WARN_ON(list_empty(&r->link));
	list_del_init(&r->link);
	spin_unlock(&current->pi_lock);
	spin_lock(&newowner->pi_lock);
	list_add(&r->link, &newowner->pi_records);
	r->owner = newowner;
	spin_unlock(&newowner->pi_lock);
	spin_unlock_irqrestore(&r->pi_lock_mutex.wait_lock, flags);
	rt_mutex_unlock(&r->pi_lock_mutex);
	return 0;
}

int futex_unlock_pi(u32 __user *uaddr, int shared)
{
	for (;;) {
		u32 uval, cur;
		if (get_user(uval, uaddr))
			return -EFAULT;
		u32 tid = task_tid(current);
		if ((uval & FUTEX_TID_MASK) != tid)
			return -EPERM;
		struct futex_hash_key key = {};
		int ret = futex_key_get(uaddr, shared, &key, 1);
		if (ret)
			return ret;
		struct futex_bucket_head *hb = futex_bucket(&key);
		spin_lock(&hb->lock);
		ret = 0;
		if (!(uval & FUTEX_OWNER_DIED)) {
			if (futex_user_cmpxchg(uaddr, tid, 0, &cur)) {
				ret = -EFAULT;
				goto fault;
			}
			if (cur == tid)
				goto out; // nobody waited
			uval = cur;
		}
		if (struct futex_waiter *q = bucket_first_match(hb, &key)) {
			ret = pi_hand_over(uaddr, uval, q);
			if (ret == -EFAULT)
				goto fault;
			goto out;
		}
		if (!(uval & FUTEX_OWNER_DIED)) {
			if (futex_user_cmpxchg(uaddr, uval, 0, &cur)) {
				ret = -EFAULT;
				goto fault;
			}
			if (cur != uval)
				ret = -EAGAIN;
		}
	out:
		spin_unlock(&hb->lock);
		futex_key_put(&key);
		return ret;
	fault:
		spin_unlock(&hb->lock);
		futex_key_put(&key);
		ret = futex_word_make_writable(uaddr);
		if (ret)
			return ret;
	}
}

// A requeued waiter that got the lock: it leaves the first bucket as owner
// of the second word.
static void requeue_pi_wake_owner(struct futex_waiter *q, struct futex_hash_key *key2,
				  struct futex_bucket_head *hb1, struct futex_bucket_head *hb2)
{
	futex_key_get_ref(key2);
	q->key = *key2;
	prio_list_remove(&q->node, &hb1->queue);
	q->pi_waiter = nullptr;
	q->lock_ref = &hb2->lock;
	try_wake_up(q->thread, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, 0);
}

int futex_requeue_pi(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_requeue, u32 *cmpval)
{
	if (record_cache_fill())
		return -ENOMEM;
	if (nr_wake != 1 || uaddr1 == uaddr2)
		return -EINVAL;
	struct futex_pi_record *r = nullptr;
	int ret, handled;
	for (;;) {
		if (r) {
			record_put(r);
			r = nullptr;
		}
		struct futex_key_pair p;
		ret = futex_key_pair_get(&p, uaddr1, uaddr2, shared, 1);
		if (ret)
			return ret;
		int drop = 0;
		handled = 0;
		enum { DONE, FAULT1, FAULT2, BUSY } how = DONE;
		futex_key_pair_lock(&p);
		if (cmpval) {
			u32 cur;
			if (futex_word_read_atomic(&cur, uaddr1)) {
				how = FAULT1;
				goto unlock;
			}
			if (cur != *cmpval) {
				ret = -EAGAIN;
				goto unlock;
			}
		}
		if (struct futex_waiter *top = bucket_first_match(p.hb1, &p.key1)) {
			if (!top->requeue_target || !futex_key_match(top->requeue_target, &p.key2)) {
				ret = -EINVAL;
				goto unlock;
			}
			u32 cur2;
			if (futex_word_read_atomic(&cur2, uaddr2)) {
				how = FAULT2;
				goto unlock;
			}
			ret = pi_take_atomic(uaddr2, p.hb2, &p.key2, &r, top->thread, nr_requeue != 0);
			if (ret == 1) {
				requeue_pi_wake_owner(top, &p.key2, p.hb1, p.hb2);
				handled++;
				drop++;
				ret = 0;
				if (futex_word_read_atomic(&cur2, uaddr2)) {
					how = FAULT2;
					goto unlock;
				}
				ret = record_find(cur2, p.hb2, &p.key2, &r);
			}
			if (ret == -EFAULT) {
				how = FAULT2;
				goto unlock;
			}
			if (ret == -EAGAIN) {
				how = BUSY;
				goto unlock;
			}
			if (ret)
				goto unlock;
		}

		{
			struct prio_list_node *n, *next;
			list_for_each_entry_safe(n, next, &p.hb1->queue.node_list, node_list) {
				if (handled - nr_wake >= nr_requeue)
					break;
				struct futex_waiter *q = node_waiter(n);
				if (!futex_key_match(&q->key, &p.key1))
					continue;
				if (!q->pi_waiter || !q->requeue_target || !futex_key_match(q->requeue_target, &p.key2)) {
					ret = -EINVAL;
					break;
				}
				if (!r) {
					ret = -EINVAL;
					break;
				}
				handled++;
				atomic_inc(&r->references);
				q->pi_record = r;
				int got = rt_mutex_proxy_lock_start(&r->pi_lock_mutex, q->pi_waiter, q->thread, 1);
				if (got == 1) {
					requeue_pi_wake_owner(q, &p.key2, p.hb1, p.hb2);
					drop++;
				} else if (got == 0) {
					futex_waiter_move(q, p.hb1, p.hb2, &p.key2);
					drop++;
				} else {
					q->pi_record = nullptr;
					record_put(r);
					ret = got;
					break;
				}
			}
		}
	unlock:
		futex_key_pair_unlock(&p);
		for (int i = 0; i < drop; i++)
			futex_key_put(&p.key1);
		futex_key_pair_put(&p);
		if (how == DONE)
			break;
		if (how == BUSY) {
			yield();
			continue;
		}
		if (how == FAULT1) {
			// Only the fault-in matters: the value is read again under the lock.
			[[maybe_unused]] u32 v;
			if (get_user(v, uaddr1)) {
				ret = -EFAULT;
				break;
			}
			continue;
		}
		ret = futex_word_make_writable(uaddr2);
		if (ret)
			break;
	}
	if (r)
		record_put(r);
	return ret ? ret : handled;
}

int futex_wait_requeue_pi(u32 __user *uaddr, int shared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt,
			  u32 __user *uaddr2)
	// the bucket lock is reached through q.lock_ref, which a requeue may change
	NO_THREAD_SAFETY_ANALYSIS
{
	// A requeue onto the same word could not be told from none.
	if (uaddr == uaddr2)
		return -EINVAL;
	bitset = FUTEX_BITSET_MATCH_ANY;
	struct hrtimer_sleeper sl, *to = nullptr;
	if (abs_time) {
		to = &sl;
		futex_sleeper_prepare(&sl, abs_time, clockrt, current->inherited.timer_slack_ns);
	}
	struct futex_hash_key key2 = {};
	int ret = futex_key_get(uaddr2, shared, &key2, 1);
	if (ret)
		goto out;
	{
		struct pi_waiter rt_waiter = {};
		struct futex_waiter q;
		futex_queue_prepare(&q);
		q.wake_mask = bitset;
		q.pi_waiter = &rt_waiter;
		q.requeue_target = &key2;
		struct futex_bucket_head *hb;
		ret = futex_wait_setup(uaddr, shared, val, &q, &hb);
		if (ret)
			goto out_key2;
		futex_wait_sleep(&q, hb, to);

		spin_lock(&hb->lock);
		if (!futex_key_match(&q.key, &key2)) {
			// Not requeued: still queued on the first word.
			WARN_ON(q.lock_ref != &hb->lock);
			prio_list_remove(&q.node, &hb->queue);
			spin_unlock(&hb->lock);
			ret = -EWOULDBLOCK;
			if (to && !to->task)
				ret = -ETIMEDOUT;
			else if (signal_pending(current))
				ret = -ERESTARTNOINTR;
			futex_key_put(&q.key);
			goto out_key2;
		}
		spin_unlock(&hb->lock);

		if (!q.pi_waiter) {
			// Woken as owner by the requeue.
			if (q.pi_record) {
				spin_lock(q.lock_ref);
				if (q.pi_record->owner != current)
					ret = owner_rewrite(uaddr2, &q, current);
				record_put(q.pi_record);
				q.pi_record = nullptr;
				spin_unlock(q.lock_ref);
			}
		} else {
			struct rt_mutex *m = &q.pi_record->pi_lock_mutex;
			ret = rt_mutex_proxy_lock_finish(m, to, &rt_waiter, 1);
			spin_lock(q.lock_ref);
			int res = fixup_owner(uaddr2, &q, !ret);
			if (res)
				ret = res > 0 ? 0 : res;
			if (ret == -EFAULT && rt_mutex_owner(m) == current)
				rt_mutex_unlock(m);
			waiter_dequeue_pi(&q);
			// The requeue happened: a restart would only see a changed word.
			if (ret == -EINTR)
				ret = -EWOULDBLOCK;
		}
		futex_key_put(&q.key);
	}
out_key2:
	futex_key_put(&key2);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

// ---- robust lists ----

// Marks a lock the dying thread still holds; nonzero on a fault.
static int robust_mark(u32 __user *uaddr, struct task_struct *tsk, int pi)
{
	if ((unsigned long)uaddr % sizeof(u32))
		return -EINVAL;
	for (;;) {
		u32 uval, cur;
		if (get_user(uval, uaddr))
			return -EFAULT;
		if ((uval & FUTEX_TID_MASK) != task_tid(tsk))
			return 0;
		if (futex_user_cmpxchg(uaddr, uval, (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED, &cur))
			return -EFAULT;
		if (cur != uval)
			continue;
		// PI waiters are woken by the release of the PI records.
		if (!pi && (uval & FUTEX_WAITERS))
			futex_wake_waiters(uaddr, 1, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}
}

void futex_exit_robust_list(struct task_struct *tsk)
{
	if (!futex_atomic_ops_enabled)
		return;
	unsigned long head = (unsigned long)tsk->robust_list_head;
	u32 next, pending;
	s32 offset;
	auto *uhead = (struct robust_list_head __user *)head;
	if ((head % sizeof(u32)) || get_user(next, &uhead->next) || get_user(offset, &uhead->futex_offset) ||
	    get_user(pending, &uhead->pending))
		return;
	unsigned long entry = next & ~1u, pend = pending & ~1u;
	int pi = next & 1, pend_pi = pending & 1;
	// The list lives in user memory: a circular or endless one is cut.
	for (int limit = ROBUST_LIST_LIMIT; entry != head && limit > 0; limit--) {
		if (entry % sizeof(u32))
			return; // not a list this kernel built: stop rather than trap
		u32 nextw;
		long rc = get_user(nextw, (u32 __user *)entry);
		if (entry != pend && robust_mark((u32 __user *)(entry + offset), tsk, pi))
			return;
		if (rc)
			return;
		entry = nextw & ~1u;
		pi = nextw & 1;
		cond_resched();
	}
	if (pend)
		robust_mark((u32 __user *)(pend + offset), tsk, pend_pi);
}

void futex_exit_pi_records(struct task_struct *tsk)
{
	if (!futex_atomic_ops_enabled)
		return;
	spin_lock_irq(&tsk->pi_lock);
	while (!list_empty(&tsk->pi_records)) {
		struct list_head *first = tsk->pi_records.next;
		auto *r = list_entry(first, struct futex_pi_record, link);
		struct futex_hash_key key = r->key;
		struct futex_bucket_head *hb = futex_bucket(&key);
		spin_unlock_irq(&tsk->pi_lock);
		spin_lock(&hb->lock);
		spin_lock_irq(&tsk->pi_lock);
		if (tsk->pi_records.next != first) {
			spin_unlock(&hb->lock);
			continue;
		}
		WARN_ON(r->owner != tsk);
		WARN_ON(list_empty(&r->link));
		list_del_init(&r->link);
		r->owner = nullptr;
		spin_unlock_irq(&tsk->pi_lock);
		rt_mutex_unlock(&r->pi_lock_mutex);
		spin_unlock(&hb->lock);
		spin_lock_irq(&tsk->pi_lock);
	}
	spin_unlock_irq(&tsk->pi_lock);
}

long sys_set_robust_list(void __user *head, u32 len)
{
	if (!futex_atomic_ops_enabled)
		return -ENOSYS;
	if (len != sizeof(struct robust_list_head))
		return -EINVAL;
	current->robust_list_head = head;
	return 0;
}

long sys_get_robust_list(s32 pid, void __user *__user *head_ptr, u32 __user *len_ptr)
{
	if (!futex_atomic_ops_enabled)
		return -ENOSYS;
	void *head;
	rcu_read_lock();
	struct task_struct *p = current;
	if (pid) {
		p = find_task_by_vpid(pid);
		if (!p) {
			rcu_read_unlock();
			return -ESRCH;
		}
		const struct cred *pc = p->cred;
		uid_t euid = current_euid();
		if (euid != pc->euid && euid != pc->uid && !capable(CAP_SYS_PTRACE)) {
			rcu_read_unlock();
			return -EPERM;
		}
	}
	head = p->robust_list_head;
	rcu_read_unlock();
	if (put_user((u32)sizeof(struct robust_list_head), len_ptr))
		return -EFAULT;
	if (put_user(head, head_ptr))
		return -EFAULT;
	return 0;
}
}
