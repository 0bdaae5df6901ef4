// Wait queues, completions and bit waits. Heads are locked with interrupts
// off so interrupt handlers may wake; wake functions run under the head's
// lock and take the run-queue lock inside it.
#include <orvane/wait.h>
#include <orvane/wait_sleep.h>
#include <orvane/completion.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/timer.h>
#include <orvane/spinlock_debug.h>


extern "C" {


// One class key for every head; the key argument is not used.
void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *key)
{
	waitqueue_head_init_inline(q);
}
EXPORT_SYMBOL(__init_waitqueue_head);

void add_wait_queue(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	e->entry_flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard g(&q->lock);
	list_add(&e->link, &q->waiter_list);
}
EXPORT_SYMBOL(add_wait_queue);

void add_wait_queue_exclusive(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	e->entry_flags |= WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard g(&q->lock);
	list_add_tail(&e->link, &q->waiter_list);
}
EXPORT_SYMBOL(add_wait_queue_exclusive);

void remove_wait_queue(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	spin_irqsave_guard g(&q->lock);
	list_del(&e->link);
}
EXPORT_SYMBOL(remove_wait_queue);

// The state is set before the lock is dropped: a wake-up between here and
// schedule() finds it and puts the task back to running.
// Every sleep on a queue and its wake-up take the head's lock: its checks
// in line there (prepare_to_wait, finish_wait, the wake-up's walk), with
// interrupts off around it as the entry points have them.
void prepare_to_wait(struct waitqueue_head *q, struct wait_queue_entry *e, int state)
{
	prepare_to_wait_inline(q, e, state);
}
EXPORT_SYMBOL(prepare_to_wait);

void prepare_to_wait_exclusive(struct waitqueue_head *q, struct wait_queue_entry *e, int state)
{
	e->entry_flags |= WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard g(&q->lock);
	if (list_empty(&e->link))
		list_add_tail(&e->link, &q->waiter_list);
	set_task_state(get_current(), state);
}
EXPORT_SYMBOL(prepare_to_wait_exclusive);

// An entry still on the queue leaves it under the lock; out of line, so
// the common finish (finish_wait_inline) makes no call.
noinline void finish_wait_queued(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock_inline(&q->lock);
	list_del_init(&e->link);
	spin_unlock_inline(&q->lock);
	local_irq_restore(flags);
}

void finish_wait(struct waitqueue_head *q, struct wait_queue_entry *e)
{
	finish_wait_inline(q, e);
}
EXPORT_SYMBOL(finish_wait);

void abort_exclusive_wait(struct waitqueue_head *q, struct wait_queue_entry *e, unsigned int mode, void *key)
{
	set_task_state(get_current(), TASK_RUNNING);
	spin_irqsave_guard g(&q->lock);
	if (wait_entry_queued(e))
		list_del_init(&e->link);
	else if (waitqueue_active(q))
		waitqueue_wake_locked_key(q, mode, key);
}
EXPORT_SYMBOL(abort_exclusive_wait);

int autoremove_wake_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *key)
{
	int r = default_wake_function(e, mode, wake_flags, key);
	if (r)
		list_del_init(&e->link);
	return r;
}
EXPORT_SYMBOL(autoremove_wake_function);

void waitqueue_wake_common(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key)
{
	waitqueue_wake_walk(q, mode, nr, wake_flags, key);
}

// Whether anybody waits on q, without its lock: one core, and the lock is
// only held with interrupts off by code that does not sleep, so no holder
// is between its steps when this runs, and an empty head is empty under
// the lock too. A wake-up nobody waits for takes no lock. The compiler
// barrier keeps the caller's stores (the condition a waiter tests) before
// the read.
static __always_inline bool head_has_waiters(const struct waitqueue_head *q)
{
	barrier();
	return READ_ONCE(q->waiter_list.next) != &q->waiter_list;
}

// The walk itself, with the head's lock held and interrupts off for it:
// the wake-ups take the run-queue lock without saving and restoring them
// again. Out of line, so the lone sleeper's wake-up below keeps nothing
// for the loop in saved registers.
static noinline void wake_walk_irqs_off(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key)
{
	waitqueue_wake_walk_by(q, mode, nr, wake_flags, key, [](struct task_struct *p, unsigned int m, int f) {
		return try_wake_up_irqs_off(p, m, f);
	});
}

// Under the head's lock, out of line: a wake-up of an empty head saves no
// registers for it. A lone sleeper on a queue entry of the two common
// functions (a pipe's or a socket's sleeper, nearly every wake-up) is
// woken as the walk would wake it, without the loop.
static __always_inline void wake_up_waiters_body(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags,
						 void *key)
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock_inline(&q->lock);
	struct list_head *head = &q->waiter_list, *first = head->next;
	struct wait_queue_entry *e = list_entry(first, struct wait_queue_entry, link);
	if (first != head && first->next == head &&
	    (e->wake_fn == autoremove_wake_function || e->wake_fn == default_wake_function)) {
		if (try_wake_up_irqs_off(e->task, mode, wake_flags) && e->wake_fn == autoremove_wake_function)
			list_del_init(first);
	} else {
		wake_walk_irqs_off(q, mode, nr, wake_flags, key);
	}
	spin_unlock_inline(&q->lock);
	local_irq_restore(flags);
}

noinline void __wake_up_waiters(struct waitqueue_head *q, unsigned int mode, int nr, int wake_flags, void *key)
{
	wake_up_waiters_body(q, mode, nr, wake_flags, key);
}
EXPORT_SYMBOL(__wake_up_waiters);

// With its constants folded in, the frame keeps less across the wake.
noinline void __wake_up_waiters_one_sync(struct waitqueue_head *q, unsigned int mode)
{
	wake_up_waiters_body(q, mode, 1, WAKE_SYNC, nullptr);
}

void __wake_up(struct waitqueue_head *q, unsigned int mode, int nr, void *key)
{
	if (head_has_waiters(q))
		__wake_up_waiters(q, mode, nr, WAKE_SYNC, key);
}
EXPORT_SYMBOL(__wake_up);

void __wake_up_sync_key(struct waitqueue_head *q, unsigned int mode, int nr, void *key)
{
	if (q && head_has_waiters(q))
		__wake_up_waiters(q, mode, nr, nr ? WAKE_SYNC : 0, key);
}
EXPORT_SYMBOL_GPL(__wake_up_sync_key);

void __wake_up_sync(struct waitqueue_head *q, unsigned int mode, int nr)
{
	if (q && head_has_waiters(q))
		__wake_up_waiters(q, mode, nr, nr ? WAKE_SYNC : 0, nullptr);
}
EXPORT_SYMBOL_GPL(__wake_up_sync);

void waitqueue_wake_locked(struct waitqueue_head *q, unsigned int mode) { waitqueue_wake_common(q, mode, 1, 0, nullptr); }
void waitqueue_wake_locked_key(struct waitqueue_head *q, unsigned int mode, void *key)
{
	waitqueue_wake_common(q, mode, 1, 0, key);
}

// Sleep-on calls.

long __sched waitqueue_sleep_common(struct waitqueue_head *q, int state, long t)
{
	struct wait_queue_entry wait = {0, get_current(), default_wake_function, {nullptr, nullptr}};
	unsigned long flags;
	set_task_state(get_current(), state);
	spin_lock_irqsave(&q->lock, flags);
	list_add(&wait.link, &q->waiter_list);
	spin_unlock(&q->lock);
	t = schedule_timeout(t);
	spin_lock_irq(&q->lock);
	list_del(&wait.link);
	spin_unlock_irqrestore(&q->lock, flags);
	return t;
}

long __sched sleep_on(struct waitqueue_head *q) { return waitqueue_sleep_common(q, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
EXPORT_SYMBOL(sleep_on);
long __sched sleep_on_timeout(struct waitqueue_head *q, long t) { return waitqueue_sleep_common(q, TASK_UNINTERRUPTIBLE, t); }
EXPORT_SYMBOL(sleep_on_timeout);
long __sched interruptible_sleep_on(struct waitqueue_head *q)
{
	return waitqueue_sleep_common(q, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(interruptible_sleep_on);
long __sched interruptible_sleep_on_timeout(struct waitqueue_head *q, long t)
{
	return waitqueue_sleep_common(q, TASK_INTERRUPTIBLE, t);
}
EXPORT_SYMBOL(interruptible_sleep_on_timeout);

// Bit waits.

// Every word hashes into one table; the memory zones carry none.
#define STANDIN_BIT_WAIT_BITS 8
static struct waitqueue_head standin_bit_heads[1u << STANDIN_BIT_WAIT_BITS];
static struct bit_wait_table standin_bit_table;

struct bit_wait_table *bit_wait_table_of(const void *word)
{
	if (!standin_bit_table.heads) {
		for (auto &h : standin_bit_heads)
			__init_waitqueue_head(&h, nullptr);
		standin_bit_table.bits = STANDIN_BIT_WAIT_BITS;
		standin_bit_table.heads = standin_bit_heads;
	}
	return &standin_bit_table;
}

struct waitqueue_head *bit_waitqueue(void *word, int bit)
{
	struct bit_wait_table *t = bit_wait_table_of(word);
	u32 v = (u32)(((unsigned long)word << 5) | (unsigned long)bit);
	u32 index = (u32)(v * 0x9e370001u) >> (32 - t->bits);
	return &t->heads[index];
}
EXPORT_SYMBOL(bit_waitqueue);

static inline bool word_bit_set(const void *word, int bit)
{
	const u32 *w = (const u32 *)word + bit / 32;
	return (__atomic_load_n(w, __ATOMIC_ACQUIRE) >> (bit % 32)) & 1;
}

static inline bool word_bit_test_and_set(void *word, int bit)
{
	u32 *w = (u32 *)word + bit / 32;
	u32 m = 1u << (bit % 32);
	return __atomic_fetch_or(w, m, __ATOMIC_SEQ_CST) & m;
}

int wake_bit_function(struct wait_queue_entry *e, unsigned int mode, int wake_flags, void *arg)
{
	struct bit_wait_key *key = (struct bit_wait_key *)arg;
	struct bit_wait_record *r = container_of(e, struct bit_wait_record, wait);
	if (r->key.word != key->word || r->key.bit != key->bit || word_bit_set(key->word, key->bit))
		return 0;
	return autoremove_wake_function(e, mode, wake_flags, arg);
}
EXPORT_SYMBOL(wake_bit_function);

void __wake_up_bit(struct waitqueue_head *q, void *word, int bit)
{
	struct bit_wait_key key = {word, bit};
	if (waitqueue_active(q))
		__wake_up(q, TASK_NORMAL, 1, &key);
}
EXPORT_SYMBOL(__wake_up_bit);

void wake_up_bit(void *word, int bit) { __wake_up_bit(bit_waitqueue(word, bit), word, bit); }
EXPORT_SYMBOL(wake_up_bit);

int __sched __wait_on_bit(struct waitqueue_head *q, struct bit_wait_record *r, int (*action)(void *), unsigned int mode)
{
	int ret = 0;
	do {
		prepare_to_wait(q, &r->wait, (int)mode);
		if (word_bit_set(r->key.word, r->key.bit))
			ret = action(r->key.word);
	} while (word_bit_set(r->key.word, r->key.bit) && !ret);
	finish_wait(q, &r->wait);
	return ret;
}
EXPORT_SYMBOL(__wait_on_bit);

static inline void bit_wait_record_init(struct bit_wait_record *r, void *word, int bit)
{
	r->key.word = word;
	r->key.bit = bit;
	r->wait.entry_flags = 0;
	r->wait.task = get_current();
	r->wait.wake_fn = wake_bit_function;
	INIT_LIST_HEAD(&r->wait.link);
}

int __sched out_of_line_wait_on_bit(void *word, int bit, int (*action)(void *), unsigned int mode)
{
	struct bit_wait_record r;
	bit_wait_record_init(&r, word, bit);
	return __wait_on_bit(bit_waitqueue(word, bit), &r, action, mode);
}
EXPORT_SYMBOL(out_of_line_wait_on_bit);

int __sched __wait_on_bit_lock(struct waitqueue_head *q, struct bit_wait_record *r, int (*action)(void *),
			       unsigned int mode)
{
	do {
		prepare_to_wait_exclusive(q, &r->wait, (int)mode);
		if (word_bit_set(r->key.word, r->key.bit)) {
			int ret = action(r->key.word);
			if (ret) {
				abort_exclusive_wait(q, &r->wait, mode, &r->key);
				return ret;
			}
		}
	} while (word_bit_test_and_set(r->key.word, r->key.bit));
	finish_wait(q, &r->wait);
	return 0;
}
EXPORT_SYMBOL(__wait_on_bit_lock);

int __sched out_of_line_wait_on_bit_lock(void *word, int bit, int (*action)(void *), unsigned int mode)
{
	struct bit_wait_record r;
	bit_wait_record_init(&r, word, bit);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &r, action, mode);
}
EXPORT_SYMBOL(out_of_line_wait_on_bit_lock);
}
