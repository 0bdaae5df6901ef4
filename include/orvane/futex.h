// include/orvane/futex.h: fast user-space locks. A waiter is a record on the
// waiting thread's kernel stack, queued in one bucket of a fixed hash table
// under the key of the word it waits on.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/plist.h>
#include <orvane/ktime.h>
#include <orvane/syscalls.h>

extern "C" {
struct task_struct;
struct timespec;
struct restart_record;
struct pi_waiter;
struct futex_pi_record;
struct hrtimer_sleeper;

#include <orvane/abi/futex.h>

// Robust lists: entries walked at exit before the walk is cut.
#define ROBUST_LIST_LIMIT 2048

// Identifies a futex word. The low two bits of offset are the kind.
#define FUTEX_KEY_PRIVATE 0
#define FUTEX_KEY_INODE 1
#define FUTEX_KEY_MM 2
struct futex_hash_key {
	unsigned long word;  // page address, or page index in the file
	void *object;        // the address space or the inode; null: empty key
	unsigned long offset; // offset in the page plus the kind
};

static inline bool futex_key_match(const struct futex_hash_key *a, const struct futex_hash_key *b)
{
	return a->word == b->word && a->object == b->object && a->offset == b->offset;
}

#define FUTEX_HASH_SIZE 256
struct futex_bucket_head {
	spinlock_t lock;
	struct prio_list_head queue;
};
extern struct futex_bucket_head futex_queues[FUTEX_HASH_SIZE];
extern int futex_atomic_ops_enabled;

struct futex_waiter {
	struct prio_list_node node;
	struct task_struct *thread;
	spinlock_t *lock_ref; // the bucket lock that guards it; null once a waker removed it
	struct futex_hash_key key;
	struct futex_pi_record *pi_record;
	struct pi_waiter *pi_waiter;
	struct futex_hash_key *requeue_target;
	u32 wake_mask;
};

int futex_key_get(u32 __user *uaddr, int shared, struct futex_hash_key *key, int write);
void futex_key_put(struct futex_hash_key *key);
void futex_key_get_ref(struct futex_hash_key *key);
struct futex_bucket_head *futex_bucket(const struct futex_hash_key *key);
u32 futex_key_hash(const struct futex_hash_key *key);

int futex_word_read_atomic(u32 *val, u32 __user *uaddr);
int futex_user_cmpxchg(u32 __user *uaddr, u32 expected, u32 newval, u32 *found);
int futex_word_make_writable(u32 __user *uaddr);

int futex_wait_for_change(u32 __user *uaddr, int shared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt);
long futex_wait_resume(struct restart_record *r);
// Wakes up to nr_wake waiters on the word; the number woken.
int futex_wake_waiters(u32 __user *uaddr, int shared, int nr_wake, u32 bitset);
int futex_modify_and_wake(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_wake2, int op);
int futex_move_waiters(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		       u32 *cmpval, int requeue_pi);
void futex_wake_one(struct futex_waiter *q);

// Bucket and waiter steps shared with the priority-inheriting operations.
void futex_queue_prepare(struct futex_waiter *q);
// The two words of a wake-and-modify or a requeue: their keys and buckets.
struct futex_key_pair {
	struct futex_hash_key key1, key2;
	struct futex_bucket_head *hb1, *hb2;
};
// Gets both keys (the second for writing when write2) and their buckets;
// an error with nothing held.
int futex_key_pair_get(struct futex_key_pair *p, u32 __user *uaddr1, u32 __user *uaddr2, int shared, int write2);
void futex_key_pair_put(struct futex_key_pair *p);
// Locks both buckets (one when they are the same) in address order.
void futex_key_pair_lock(struct futex_key_pair *p);
void futex_key_pair_unlock(struct futex_key_pair *p);
void futex_waiter_enqueue(struct futex_waiter *q, struct futex_bucket_head *hb);
void futex_waiter_move(struct futex_waiter *q, struct futex_bucket_head *from, struct futex_bucket_head *to,
		       struct futex_hash_key *key2);
// Gets the key, locks its bucket and checks the word: 0 with the bucket
// locked, or an error with nothing held.
int futex_wait_setup(u32 __user *uaddr, int shared, u32 val, struct futex_waiter *q, struct futex_bucket_head **hbp);
// Queues the waiter (releasing the bucket), starts the timer and sleeps.
int futex_wait_sleep(struct futex_waiter *q, struct futex_bucket_head *hb, struct hrtimer_sleeper *to);
void futex_sleeper_prepare(struct hrtimer_sleeper *sl, ktime_t *abs_time, int clockrt, unsigned long slack);

// The priority-inheriting operations and robust lists.
int futex_lock_pi(u32 __user *uaddr, int shared, ktime_t *abs_time, int trylock);
int futex_unlock_pi(u32 __user *uaddr, int shared);
int futex_wait_requeue_pi(u32 __user *uaddr, int shared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt,
			  u32 __user *uaddr2);
int futex_requeue_pi(u32 __user *uaddr1, int shared, u32 __user *uaddr2, int nr_wake, int nr_requeue, u32 *cmpval);
void futex_exit_robust_list(struct task_struct *tsk);
void futex_exit_pi_records(struct task_struct *tsk);

int futex_boot_init(void);

}
