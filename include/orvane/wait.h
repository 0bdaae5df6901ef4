// include/orvane/wait.h: wait queues. A sleeper queues an entry naming its
// task, sets its state and calls schedule; a waker walks the queue and
// calls each entry's wake function. Exclusive entries sit at the back and
// bound how many tasks one event wakes.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct task_struct;
struct lock_class_key;
struct wait_queue_entry;

typedef int (*wait_queue_func_t)(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key);

struct waitqueue_head {
	spinlock_t lock;
	struct list_head waiter_list;
};

#define WQ_FLAG_EXCLUSIVE 0x1u

struct wait_queue_entry {
	u32 entry_flags;
	struct task_struct *task;
	wait_queue_func_t wake_fn;
	struct list_head link;
};

// What a bit waiter waits for, and the record it sleeps with.
struct bit_wait_key {
	void *word;
	int bit;
};
struct bit_wait_record {
	struct bit_wait_key key;
	struct wait_queue_entry wait;
};

void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *key);
// The same in line, for the paths that make a queue on every fork or
// thread start: the call cost about what the six stores do.
static inline void waitqueue_head_init_inline(struct waitqueue_head *q)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->waiter_list);
}
void add_wait_queue(struct waitqueue_head *q, struct wait_queue_entry *e);
void add_wait_queue_exclusive(struct waitqueue_head *q, struct wait_queue_entry *e);
void remove_wait_queue(struct waitqueue_head *q, struct wait_queue_entry *e);
// Queues the entry (once) and sets the current task's state.
void prepare_to_wait(struct waitqueue_head *q, struct wait_queue_entry *e, int state);
void prepare_to_wait_exclusive(struct waitqueue_head *q, struct wait_queue_entry *e, int state);
// Sets the task running and takes the entry off the queue if still on it.
void finish_wait(struct waitqueue_head *q, struct wait_queue_entry *e);
// An exclusive waiter giving up: a wake-up it already took goes on.
void abort_exclusive_wait(struct waitqueue_head *q, struct wait_queue_entry *e, unsigned int mode, void *key);

int default_wake_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key);
int autoremove_wake_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key);
int wake_bit_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key);

// Wakes every non-exclusive entry and up to nr exclusive ones (0: all).
void waitqueue_wake_common(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key);
void __wake_up(struct waitqueue_head *q, unsigned int mode, int nr, void *key);
void __wake_up_sync_key(struct waitqueue_head *q, unsigned int mode, int nr, void *key);
void __wake_up_sync(struct waitqueue_head *q, unsigned int mode, int nr);
// The wake-up of a head its caller has found waiters on (waitqueue_active,
// after its own barrier), with the flags as given: the calls above less
// their test, in the frame that takes the head's lock.
void __wake_up_waiters(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key);
// The same for one exclusive waiter at most, WAKE_SYNC and no key.
void __wake_up_waiters_one_sync(struct waitqueue_head *q, unsigned int mode);
// For callers holding the head's lock.
void waitqueue_wake_locked(struct waitqueue_head *q, unsigned int mode);
void waitqueue_wake_locked_key(struct waitqueue_head *q, unsigned int mode, void *key);

// Remaining ticks.
long sleep_on(struct waitqueue_head *q);
long sleep_on_timeout(struct waitqueue_head *q, long ticks);
long interruptible_sleep_on(struct waitqueue_head *q);
long interruptible_sleep_on_timeout(struct waitqueue_head *q, long ticks);
long waitqueue_sleep_common(struct waitqueue_head *q, int state, long ticks);

struct waitqueue_head *bit_waitqueue(void *word, int bit);
void __wake_up_bit(struct waitqueue_head *q, void *word, int bit);
void wake_up_bit(void *word, int bit);
int __wait_on_bit(struct waitqueue_head *q, struct bit_wait_record *r, int (*action)(void *), unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, int (*action)(void *), unsigned int mode);
int __wait_on_bit_lock(struct waitqueue_head *q, struct bit_wait_record *r, int (*action)(void *),
		       unsigned int mode);
int out_of_line_wait_on_bit_lock(void *word, int bit, int (*action)(void *), unsigned int mode);

// The bit-wait tables: 2^bits heads each, found from the word's address.
struct bit_wait_table {
	struct waitqueue_head *heads;
	unsigned int bits;
};
struct bit_wait_table *bit_wait_table_of(const void *word);
}


#include <orvane/sched.h>

// waitqueue_wake_common's walk; wake_default(task, mode, wake_flags) wakes
// an entry whose function is default_wake_function, called directly (one
// call fewer). The safe walk: an entry may unlink itself when woken.
template <typename WakeDefault>
static inline __attribute__((always_inline)) void
waitqueue_wake_walk_by(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key,
		       WakeDefault wake_default)
{
	struct wait_queue_entry *e, *next;
	list_for_each_entry_safe(e, next, &q->waiter_list, link) {
		u32 flags = e->entry_flags;
		int woken;
		if (e->wake_fn == default_wake_function) {
			woken = wake_default(e->task, mode, wake_flags);
		} else if (e->wake_fn == autoremove_wake_function) {
			// The common sleep's entry (DEFINE_WAIT): its function's
			// steps here, without its two calls.
			woken = wake_default(e->task, mode, wake_flags);
			if (woken)
				list_del_init(&e->link);
		} else {
			woken = e->wake_fn(e, mode, wake_flags, key);
		}
		if (woken && (flags & WQ_FLAG_EXCLUSIVE) && nr > 0 && !--nr)
			break;
	}
}

static inline void waitqueue_wake_walk(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key)
{
	waitqueue_wake_walk_by(q, mode, nr, wake_flags, key, [](struct task_struct *p, unsigned int m, int f) {
		return try_wake_up(p, m, f, 0);
	});
}

#define DEFINE_WAIT_FUNC(name, fn) \
	struct wait_queue_entry name = {0, get_current(), (fn), LIST_HEAD_INIT((name).link)}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define DECLARE_WAITQUEUE(name, tsk) \
	struct wait_queue_entry name = {0, (tsk), default_wake_function, {nullptr, nullptr}}
static inline void init_waitqueue_entry(struct wait_queue_entry *e, struct task_struct *p)
{
	e->entry_flags = 0;
	e->task = p;
	e->wake_fn = default_wake_function;
}
#define init_waitqueue_head(q) __init_waitqueue_head((q), nullptr)
#define wake_up(q) __wake_up((q), TASK_NORMAL, 1, nullptr)
#define wake_up_nr(q, nr) __wake_up((q), TASK_NORMAL, (nr), nullptr)
#define wake_up_all(q) __wake_up((q), TASK_NORMAL, 0, nullptr)
#define wake_up_interruptible(q) __wake_up((q), TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_all(q) __wake_up((q), TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_locked(q) waitqueue_wake_locked((q), TASK_NORMAL)
static inline bool waitqueue_active(const struct waitqueue_head *q) { return !list_empty(&q->waiter_list); }
#define __WAITQUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).waiter_list) }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct waitqueue_head name = __WAITQUEUE_HEAD_INITIALIZER(name)
