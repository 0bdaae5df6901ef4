// Futexes: keys that name a user word, the fixed hash of waiter queues,
// waiting until a word changes, waking, requeueing and wake-and-modify.
// User words are touched with page faults disabled while a bucket lock is
// held; a fault drops the locks, faults the page in and starts again.
#include <orvane/futex.h>
#include <orvane/jhash.h>
#include <orvane/rtmutex.h>
#include <orvane/sched.h>
#include <orvane/hrtimer.h>
#include <orvane/timekeeping.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/fs.h>
#include <orvane/rwsem.h>
#include <orvane/uaccess.h>
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/signal.h>
#include <asm/futex.h>
#include <asm/thread_info.h>

extern "C" {

struct futex_bucket_head futex_queues[FUTEX_HASH_SIZE];
int futex_atomic_ops_enabled;

// ---- user words ----

int futex_word_read_atomic(u32 *val, u32 __user *uaddr)
{
	pagefault_disable();
	long err = get_user(*val, uaddr);
	pagefault_enable();
	return err ? -EFAULT : 0;
}

int futex_user_cmpxchg(u32 __user *uaddr, u32 expected, u32 newval, u32 *found)
{
	// A reserved load needs an aligned word.
	if (!access_ok(uaddr, sizeof(u32)) || ((unsigned long)uaddr % sizeof(u32)))
		return -EFAULT;
	pagefault_disable();
	int err = arch_futex_cmpxchg_user(uaddr, expected, newval, found);
	pagefault_enable();
	return err;
}

int futex_word_make_writable(u32 __user *uaddr)
{
	struct mm_struct *mm = current->addr_space;
	if (!mm || !access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	anon_down_read(&mm->mmap_sem);
	struct page *page = nullptr;
	long ret = get_user_pages(current, mm, (unsigned long)uaddr & PAGE_MASK, 1, 1, 0, &page, nullptr);
	anon_up_read(&mm->mmap_sem);
	if (ret < 0)
		return (int)ret;
	if (ret == 0)
		return -EFAULT;
	put_page(page);
	return 0;
}

// ---- keys and buckets ----

enum class futex_area { shared, private_map, read_only_anon };

// What kind of mapping holds the word. Only this address space reaches a
// word of a private mapping, so there the private flag changes nothing: a
// waiter of either kind must meet a waker of either kind. An address no
// area covers yet (below a stack) is left to the pinning, as before.
static futex_area futex_area_of(struct mm_struct *mm, unsigned long address)
{
	futex_area kind = futex_area::shared;
	anon_down_read(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, address);
	if (vma && vma->vm_start <= address && !(vma->vm_flags & AREA_MAYSHARE)) {
		// Anonymous memory nobody may write can never change: nobody
		// would wake a shared waiter there.
		if (!(vma->vm_flags & AREA_WRITE) && !vma->vm_file)
			kind = futex_area::read_only_anon;
		else
			kind = futex_area::private_map;
	}
	anon_up_read(&mm->mmap_sem);
	return kind;
}

int futex_key_get(u32 __user *uaddr, int shared, struct futex_hash_key *key, int write)
{
	unsigned long address = (unsigned long)uaddr;
	struct mm_struct *mm = current->addr_space;
	key->offset = address % PAGE_SIZE;
	if (key->offset % sizeof(u32))
		return -EINVAL;
	address -= key->offset;

	if (shared) {
		if (!mm || !access_ok(uaddr, sizeof(u32)))
			return -EFAULT;
		futex_area kind = futex_area_of(mm, address);
		if (kind == futex_area::read_only_anon)
			return -EFAULT;
		if (kind == futex_area::private_map)
			shared = 0;
	}
	if (!shared) {
		if (!access_ok(uaddr, sizeof(u32)))
			return -EFAULT;
		key->word = address;
		key->object = mm;
		return 0;
	}

	for (;;) {
		struct page *page = nullptr;
		bool read_only = false;
		int err = user_pages_pin_generic(address, 1, 1, &page);
		if (err == -EFAULT && !write) {
			read_only = true;
			err = user_pages_pin_generic(address, 1, 0, &page);
		}
		if (err < 0)
			return err;
		if (err == 0)
			return -EFAULT;

		struct page *head = compound_head(page);
		if (head != page) {
			get_page(head);
			put_page(page);
		}
		lock_page(head);
		if (!head->mapping) {
			unlock_page(head);
			bool zero = page_to_pfn(head) == zero_pfn;
			put_page(head);
			if (zero)
				return -EFAULT;
			continue; // truncated under us: look again
		}
		err = 0;
		if (PageAnon(head)) {
			// A page we may only read can never change: nobody would wake us.
			if (read_only) {
				err = -EFAULT;
			} else {
				key->offset |= FUTEX_KEY_MM;
				key->word = address;
				key->object = mm;
				atomic_inc(&mm->mm_refs);
			}
		} else {
			struct inode *inode = head->mapping->host;
			key->offset |= FUTEX_KEY_INODE;
			key->word = head->index;
			key->object = inode;
			atomic_inc(&inode->i_count);
		}
		unlock_page(head);
		put_page(head);
		return err;
	}
}

void futex_key_get_ref(struct futex_hash_key *key)
{
	if (!key->object)
		return;
	switch (key->offset & 3) {
	case FUTEX_KEY_INODE:
		atomic_inc(&((struct inode *)key->object)->i_count);
		break;
	case FUTEX_KEY_MM:
		atomic_inc(&((struct mm_struct *)key->object)->mm_refs);
		break;
	}
}

void futex_key_put(struct futex_hash_key *key)
{
	if (!key->object) {
		WARN_ON_ONCE(1);
		return;
	}
	switch (key->offset & 3) {
	case FUTEX_KEY_INODE:
		iput((struct inode *)key->object);
		break;
	case FUTEX_KEY_MM:
		mmdrop((struct mm_struct *)key->object);
		break;
	}
}

// The 32-bit lookup2 hash of the key's first two words, seeded with the
// third.
u32 futex_key_hash(const struct futex_hash_key *key)
{
	return jhash_mix3((u32)key->word + JHASH_GOLDEN_RATIO, (u32)(unsigned long)key->object + JHASH_GOLDEN_RATIO,
			  (u32)key->offset + 8);
}

struct futex_bucket_head *futex_bucket(const struct futex_hash_key *key)
{
	return &futex_queues[futex_key_hash(key) & (FUTEX_HASH_SIZE - 1)];
}

static struct futex_bucket_head *bucket_of_lock(spinlock_t *lock)
{
	return container_of(lock, struct futex_bucket_head, lock);
}

int futex_key_pair_get(struct futex_key_pair *p, u32 __user *uaddr1, u32 __user *uaddr2, int shared, int write2)
{
	*p = {};
	int ret = futex_key_get(uaddr1, shared, &p->key1, 0);
	if (ret)
		return ret;
	ret = futex_key_get(uaddr2, shared, &p->key2, write2);
	if (ret) {
		futex_key_put(&p->key1);
		return ret;
	}
	p->hb1 = futex_bucket(&p->key1);
	p->hb2 = futex_bucket(&p->key2);
	return 0;
}

void futex_key_pair_put(struct futex_key_pair *p)
{
	futex_key_put(&p->key2);
	futex_key_put(&p->key1);
}

// The bucket at the lower address first, so two pairs never deadlock; which
// lock that is the analysis cannot follow.
void futex_key_pair_lock(struct futex_key_pair *p) NO_THREAD_SAFETY_ANALYSIS
{
	struct futex_bucket_head *a = p->hb1, *b = p->hb2;
	if (a > b) {
		a = p->hb2;
		b = p->hb1;
	}
	spin_lock(&a->lock);
	if (a != b)
		spin_lock(&b->lock);
}

// Releases what futex_key_pair_lock took: one lock or two.
void futex_key_pair_unlock(struct futex_key_pair *p) NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock(&p->hb1->lock);
	if (p->hb1 != p->hb2)
		spin_unlock(&p->hb2->lock);
}

// ---- waiters ----

void futex_queue_prepare(struct futex_waiter *q)
{
	*q = {};
	q->wake_mask = FUTEX_BITSET_MATCH_ANY;
	prio_list_node_init(&q->node, 100);
}

// The bucket lock is held and released here: from now on a waker may
// remove the waiter, and its sleep state is already set.
void futex_waiter_enqueue(struct futex_waiter *q, struct futex_bucket_head *hb) NO_THREAD_SAFETY_ANALYSIS
{
	set_current_state(TASK_INTERRUPTIBLE);
	smp_mb();
	int prio = current->normal_prio_value < 100 ? current->normal_prio_value : 100;
	prio_list_node_init(&q->node, prio);
	prio_list_add(&q->node, &hb->queue);
	q->thread = current;
	spin_unlock(&hb->lock);
}

static struct futex_bucket_head *waiter_bucket_lock(struct futex_waiter *q)
	// returns holding the lock of the bucket it returns, which may change while it waits
	NO_THREAD_SAFETY_ANALYSIS
{
	struct futex_bucket_head *hb = futex_bucket(&q->key);
	q->lock_ref = &hb->lock;
	spin_lock(&hb->lock);
	return hb;
}

// 1 when the waiter was still queued and is now removed, 0 when a waker
// removed it. A requeue may move it meanwhile: follow lock_ref.
static int waiter_dequeue(struct futex_waiter *q) NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		spinlock_t *lock = __atomic_load_n(&q->lock_ref, __ATOMIC_ACQUIRE);
		if (!lock)
			return 0;
		spin_lock(lock);
		if (lock != q->lock_ref) {
			spin_unlock(lock);
			continue;
		}
		WARN_ON(prio_list_node_empty(&q->node));
		prio_list_remove(&q->node, &bucket_of_lock(lock)->queue);
		BUG_ON(q->pi_record);
		spin_unlock(lock);
		return 1;
	}
}

void futex_wake_one(struct futex_waiter *q)
{
	struct task_struct *p = q->thread;
	get_task_struct(p);
	prio_list_remove(&q->node, &bucket_of_lock(q->lock_ref)->queue);
	// Once lock_ref is null the waiter may return and its record vanish.
	smp_wmb();
	__atomic_store_n(&q->lock_ref, nullptr, __ATOMIC_RELEASE);
	try_wake_up(p, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, 0);
	put_task_struct(p);
}

// Moves a waiter to key2 (and its bucket); it takes a reference on key2.
void futex_waiter_move(struct futex_waiter *q, struct futex_bucket_head *from, struct futex_bucket_head *to,
		       struct futex_hash_key *key2)
{
	if (from != to) {
		prio_list_remove(&q->node, &from->queue);
		prio_list_add(&q->node, &to->queue);
		q->lock_ref = &to->lock;
	}
	futex_key_get_ref(key2);
	q->key = *key2;
}

void futex_sleeper_prepare(struct hrtimer_sleeper *sl, ktime_t *abs_time, int clockrt, unsigned long slack)
{
	hrtimer_init(&sl->timer, clockrt ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(sl, current);
	sl->timer.softexpires = *abs_time;
	sl->timer.expires = ktime_add_safe(*abs_time, ns_to_ktime((s64)slack));
}

static void sleeper_start(struct hrtimer_sleeper *sl)
{
	struct hrtimer *t = &sl->timer;
	unsigned long slack = (unsigned long)ktime_to_ns(ktime_sub(t->expires, t->softexpires));
	hrtimer_start_range_ns(t, t->softexpires, slack, HRTIMER_MODE_ABS);
	if (!hrtimer_active(t))
		sl->task = nullptr;
}

// Gets the key, locks its bucket and checks the word: 0 with the bucket
// locked, or an error with nothing held.
int futex_wait_setup(u32 __user *uaddr, int shared, u32 val, struct futex_waiter *q, struct futex_bucket_head **hbp)
	// returns holding the bucket lock on success, taken by waiter_bucket_lock
	NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		int ret = futex_key_get(uaddr, shared, &q->key, 0);
		if (ret)
			return ret;
		for (;;) {
			struct futex_bucket_head *hb = waiter_bucket_lock(q);
			u32 uval;
			if (futex_word_read_atomic(&uval, uaddr) == 0) {
				if (uval != val) {
					spin_unlock(&hb->lock);
					futex_key_put(&q->key);
					return -EWOULDBLOCK;
				}
				*hbp = hb;
				return 0;
			}
			spin_unlock(&hb->lock);
			if (get_user(uval, uaddr)) {
				futex_key_put(&q->key);
				return -EFAULT;
			}
			if (shared)
				break;
		}
		futex_key_put(&q->key);
	}
}

// Queues, sleeps and reports how the sleep ended: 0 woken by a waker, 1
// still queued (time-out, signal or a spurious wake-up).
int futex_wait_sleep(struct futex_waiter *q, struct futex_bucket_head *hb, struct hrtimer_sleeper *to)
{
	futex_waiter_enqueue(q, hb);
	if (to)
		sleeper_start(to);
	if (__atomic_load_n(&q->lock_ref, __ATOMIC_ACQUIRE) && (!to || to->task))
		schedule();
	set_current_state(TASK_RUNNING);
	return 0;
}

int futex_wait_for_change(u32 __user *uaddr, int shared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt)
{
	if (!bitset)
		return -EINVAL;
	struct hrtimer_sleeper sl, *to = nullptr;
	if (abs_time) {
		to = &sl;
		futex_sleeper_prepare(&sl, abs_time, clockrt, current->inherited.timer_slack_ns);
	}
	struct futex_waiter q;
	int ret;
	for (;;) {
		futex_queue_prepare(&q);
		q.wake_mask = bitset;
		struct futex_bucket_head *hb;
		ret = futex_wait_setup(uaddr, shared, val, &q, &hb);
		if (ret)
			goto out;
		futex_wait_sleep(&q, hb, to);
		if (!waiter_dequeue(&q)) {
			ret = 0;
			break;
		}
		if (to && !to->task) {
			ret = -ETIMEDOUT;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			if (abs_time) {
				struct restart_record *r = &task_stack_info_of(current)->restart;
				r->fn = futex_wait_resume;
				r->arg[0] = (unsigned long)uaddr;
				r->arg[1] = val;
				r->arg[2] = (unsigned long)abs_time->sec;
				r->arg[3] = (unsigned long)abs_time->nsec;
				r->arg[4] = bitset;
				r->arg[5] = (shared ? 1 : 0) | (clockrt ? 2 : 0) | 4;
				ret = -ERESTART_RESTARTBLOCK;
			}
			break;
		}
		futex_key_put(&q.key); // spurious: check the word again
	}
	futex_key_put(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

long futex_wait_resume(struct restart_record *r)
{
	u32 __user *uaddr = (u32 __user *)r->arg[0];
	u32 val = (u32)r->arg[1];
	u32 bitset = (u32)r->arg[4];
	unsigned long flags = r->arg[5];
	ktime_t t, *tp = nullptr;
	if (flags & 4) {
		t = ktime_set((s32)r->arg[2], (s32)r->arg[3]);
		tp = &t;
	}
	r->fn = restart_syscall_refuse;
	return futex_wait_for_change(uaddr, flags & 1, val, tp, bitset, (flags & 2) != 0);
}

static struct futex_waiter *node_waiter(struct prio_list_node *n)
{
	return container_of(n, struct futex_waiter, node);
}

int futex_wake_waiters(u32 __user *uaddr, int shared, int nr_wake, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	struct futex_hash_key key = {};
	int ret = futex_key_get(uaddr, shared, &key, 0);
	if (ret)
		return ret;
	struct futex_bucket_head *hb = futex_bucket(&key);
	spin_lock(&hb->lock);
	struct prio_list_node *n, *next;
	list_for_each_entry_safe(n, next, &hb->queue.node_list, node_list) {
		struct futex_waiter *q = node_waiter(n);
		if (!futex_key_match(&q->key, &key))
			continue;
		if (q->pi_record || q->pi_waiter) {
			ret = -EINVAL;
			break;
		}
		if (!(q->wake_mask & bitset))
			continue;
		futex_wake_one(q);
		if (++ret >= nr_wake)
			break;
	}
	spin_unlock(&hb->lock);
	futex_key_put(&key);
	return ret;
}

// Applies the encoded operation to the word; the old value, or -ENOSYS,
// -EFAULT.
static int wake_op_apply(int encoded, u32 __user *uaddr, u32 *oldp)
{
	int op = (encoded >> 28) & 7;
	int cmp = (encoded >> 24) & 15;
	int oparg = (encoded << 8) >> 20;
	if ((encoded >> 28) & FUTEX_OP_OPARG_SHIFT)
		oparg = 1 << (oparg & 31);
	if (op > FUTEX_OP_XOR || cmp > FUTEX_OP_CMP_GE)
		return -ENOSYS;
	u32 old;
	if (futex_word_read_atomic(&old, uaddr))
		return -EFAULT;
	for (;;) {
		u32 n;
		switch (op) {
		case FUTEX_OP_SET: n = (u32)oparg; break;
		case FUTEX_OP_ADD: n = old + (u32)oparg; break;
		case FUTEX_OP_OR: n = old | (u32)oparg; break;
		case FUTEX_OP_ANDN: n = old & ~(u32)oparg; break;
		default: n = old ^ (u32)oparg; break;
		}
		u32 found;
		if (futex_user_cmpxchg(uaddr, old, n, &found))
			return -EFAULT;
		if (found == old)
			break;
		old = found;
	}
	*oldp = old;
	return 0;
}

static bool wake_op_compare(int encoded, u32 old)
{
	int cmparg = (encoded << 20) >> 20;
	int v = (int)old;
	switch ((encoded >> 24) & 15) {
	case FUTEX_OP_CMP_EQ: return v == cmparg;
	case FUTEX_OP_CMP_NE: return v != cmparg;
	case FUTEX_OP_CMP_LT: return v < cmparg;
	case FUTEX_OP_CMP_LE: return v <= cmparg;
	case FUTEX_OP_CMP_GT: return v > cmparg;
	default: return v >= cmparg;
	}
}

static int bucket_wake(struct futex_bucket_head *hb, struct futex_hash_key *key, int nr)
{
	int woken = 0;
	struct prio_list_node *n, *next;
	list_for_each_entry_safe(n, next, &hb->queue.node_list, node_list) {
		struct futex_waiter *q = node_waiter(n);
		if (!futex_key_match(&q->key, key))
			continue;
		if (woken >= nr)
			break;
		futex_wake_one(q);
		woken++;
	}
	return woken;
}

int futex_modify_and_wake(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_wake2, int op)
{
	struct futex_key_pair p;
	for (;;) {
		int ret = futex_key_pair_get(&p, uaddr1, uaddr2, shared, 1);
		if (ret)
			return ret;
		for (;;) {
			futex_key_pair_lock(&p);
			u32 old;
			int r = wake_op_apply(op, uaddr2, &old);
			if (r == 0) {
				int woken = bucket_wake(p.hb1, &p.key1, nr_wake);
				if (wake_op_compare(op, old))
					woken += bucket_wake(p.hb2, &p.key2, nr_wake2);
				futex_key_pair_unlock(&p);
				futex_key_pair_put(&p);
				return woken;
			}
			futex_key_pair_unlock(&p);
			if (r != -EFAULT) {
				futex_key_pair_put(&p);
				return r;
			}
			r = futex_word_make_writable(uaddr2);
			if (r) {
				futex_key_pair_put(&p);
				return r;
			}
			if (shared)
				break;
		}
		futex_key_pair_put(&p);
	}
}

int futex_move_waiters(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		       u32 *cmpval, int requeue_pi)
{
	if (requeue_pi)
		return futex_requeue_pi(uaddr1, shared, uaddr2, nr_wake, nr_requeue, cmpval);
	struct futex_key_pair p;
	int ret;
	for (;;) {
		ret = futex_key_pair_get(&p, uaddr1, uaddr2, shared, 0);
		if (ret)
			return ret;
		bool again = false;
		for (;;) {
			futex_key_pair_lock(&p);
			if (!cmpval)
				break;
			u32 cur;
			if (futex_word_read_atomic(&cur, uaddr1) == 0) {
				if (cur != *cmpval) {
					futex_key_pair_unlock(&p);
					futex_key_pair_put(&p);
					return -EAGAIN;
				}
				break;
			}
			futex_key_pair_unlock(&p);
			if (get_user(cur, uaddr1)) {
				futex_key_pair_put(&p);
				return -EFAULT;
			}
			if (shared) {
				again = true;
				break;
			}
		}
		if (again) {
			futex_key_pair_put(&p);
			continue;
		}

		int handled = 0, moved = 0;
		ret = 0;
		struct prio_list_node *n, *next;
		list_for_each_entry_safe(n, next, &p.hb1->queue.node_list, node_list) {
			if (handled - nr_wake >= nr_requeue)
				break;
			struct futex_waiter *q = node_waiter(n);
			if (!futex_key_match(&q->key, &p.key1))
				continue;
			if (q->pi_waiter) {
				ret = -EINVAL;
				break;
			}
			if (++handled <= nr_wake) {
				futex_wake_one(q);
			} else {
				futex_waiter_move(q, p.hb1, p.hb2, &p.key2);
				moved++;
			}
		}
		futex_key_pair_unlock(&p);
		// The moved waiters held references on key1.
		for (int i = 0; i < moved; i++)
			futex_key_put(&p.key1);
		futex_key_pair_put(&p);
		return ret ? ret : handled;
	}
}

int futex_boot_init(void)
{
	u32 found;
	if (futex_user_cmpxchg(nullptr, 0, 0, &found) == -EFAULT)
		futex_atomic_ops_enabled = 1;
	for (int i = 0; i < FUTEX_HASH_SIZE; i++) {
		__raw_spin_lock_init(&futex_queues[i].lock.rlock, "&(&futex_queues[i].lock)->rlock", nullptr);
		prio_list_head_init(&futex_queues[i].queue);
	}
	return 0;
}
core_initcall(futex_boot_init);
}
