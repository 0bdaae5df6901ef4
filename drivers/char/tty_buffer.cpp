// drivers/char/tty_buffer.cpp: flip buffers, the chain of chunks that
// carries received bytes and their flags from a driver (usually in its
// interrupt handler) to the line discipline, which takes them on the
// "events" work queue. The receive path never sleeps and never allocates
// past the per-line memory limit; small chunks are recycled.
#include <orvane/tty_flip.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

static struct tty_buffer *tty_buffer_init(struct tty_buffer *b, int size)
{
	b->next = nullptr;
	b->used = b->commit = b->read = 0;
	b->size = size;
	b->char_buf_ptr = (unsigned char *)b->data;
	b->flag_buf_ptr = (char *)b->data + size;
	return b;
}

static_assert(sizeof(struct tty_buffer) + 2 * TTY_BUFFER_PAGE <= 4096, "one insertion step fits a page");

// Called with the lock held.
static void tty_buffer_release(struct tty *tty, struct tty_buffer *b)
{
	tty->buf.memory_used -= b->size;
	WARN_ON(tty->buf.memory_used < 0);
	if (b->size >= TTY_BUFFER_FREE_BELOW) {
		kfree(b);
	} else {
		b->next = tty->buf.free;
		tty->buf.free = b;
	}
}

// Called with the lock held: releases every chunk from the head on.
static void tty_buffer_release_chain(struct tty *tty)
{
	struct tty_buffer *b;
	while ((b = tty->buf.head) != nullptr) {
		tty->buf.head = b->next;
		tty_buffer_release(tty, b);
	}
	tty->buf.tail = nullptr;
}

// Called with the lock held: a recycled chunk that fits, or a new one
// within the memory limit; null when neither can be had.
static struct tty_buffer *tty_buffer_find(struct tty *tty, size_t size)
{
	for (struct tty_buffer **p = &tty->buf.free; *p; p = &(*p)->next) {
		struct tty_buffer *b = *p;
		if ((size_t)b->size >= size) {
			*p = b->next;
			tty->buf.memory_used += b->size;
			return tty_buffer_init(b, b->size);
		}
	}
	if (size > TTY_BUFFER_LIMIT)
		return nullptr;
	int rounded = (int)((size + TTY_BUFFER_ROUND - 1) & ~(size_t)(TTY_BUFFER_ROUND - 1));
	if (tty->buf.memory_used + rounded > TTY_BUFFER_LIMIT)
		return nullptr;
	auto *b = (struct tty_buffer *)kmalloc(sizeof(struct tty_buffer) + 2 * (size_t)rounded, GFP_ATOMIC);
	if (!b)
		return nullptr;
	tty->buf.memory_used += rounded;
	return tty_buffer_init(b, rounded);
}

int tty_buffer_request_room(struct tty *tty, size_t size)
{
	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	struct tty_buffer *b = tty->buf.tail;
	size_t left = b ? (size_t)(b->size - b->used) : 0;
	size_t granted = size;
	if (left < size) {
		struct tty_buffer *n = tty_buffer_find(tty, size);
		if (n) {
			if (b) {
				b->commit = b->used;
				b->next = n;
			} else {
				tty->buf.head = n;
			}
			tty->buf.tail = n;
		} else {
			granted = left;
		}
	}
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	return (int)granted;
}

// Stores in steps of at most a page's worth; without flags every byte is
// normal.
static int tty_insert_flip(struct tty *tty, const unsigned char *chars, const char *flags, size_t size)
{
	size_t copied = 0;
	while (copied < size) {
		size_t goal = min<size_t>(size - copied, TTY_BUFFER_PAGE);
		int space = tty_buffer_request_room(tty, goal);
		struct tty_buffer *tb = tty->buf.tail;
		if (!space || !tb)
			break;
		memcpy(tb->char_buf_ptr + tb->used, chars + copied, (size_t)space);
		if (flags)
			memcpy(tb->flag_buf_ptr + tb->used, flags + copied, (size_t)space);
		else
			memset(tb->flag_buf_ptr + tb->used, TTY_NORMAL, (size_t)space);
		tb->used += space;
		copied += (size_t)space;
	}
	return (int)copied;
}

int tty_insert_flip_string_flags(struct tty *tty, const unsigned char *chars, const char *flags, size_t size)
{
	return tty_insert_flip(tty, chars, flags, size);
}

int tty_insert_flip_string(struct tty *tty, const unsigned char *chars, size_t size)
{
	return tty_insert_flip(tty, chars, nullptr, size);
}

int tty_prepare_flip_string(struct tty *tty, unsigned char **chars, size_t size)
{
	int space = tty_buffer_request_room(tty, size);
	struct tty_buffer *tb = tty->buf.tail;
	if (space && tb) {
		*chars = tb->char_buf_ptr + tb->used;
		memset(tb->flag_buf_ptr + tb->used, TTY_NORMAL, (size_t)space);
		tb->used += space;
	}
	return space;
}

int tty_prepare_flip_string_flags(struct tty *tty, unsigned char **chars, char **flags, size_t size)
{
	int space = tty_buffer_request_room(tty, size);
	struct tty_buffer *tb = tty->buf.tail;
	if (space && tb) {
		*chars = tb->char_buf_ptr + tb->used;
		*flags = tb->flag_buf_ptr + tb->used;
		tb->used += space;
	}
	return space;
}

static void tty_flip_commit(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (tty->buf.tail)
		tty->buf.tail->commit = tty->buf.tail->used;
	spin_unlock_irqrestore(&tty->buf.lock, flags);
}

void tty_flip_buffer_push(struct tty *tty)
{
	tty_flip_commit(tty);
	// The discipline may sleep (N_TTY's throttle takes a mutex): a push
	// from an interrupt, or with interrupts off, leaves the delivery to the
	// work queue at once even on a low-latency line.
	bool atomic = in_interrupt() || irqs_disabled();
	if (tty->low_latency && !atomic)
		tty_flip_deliver(&tty->buf.work.work);
	else
		schedule_delayed_work(&tty->buf.work, tty->low_latency ? 0 : 1);
}

void tty_schedule_flip(struct tty *tty)
{
	tty_flip_commit(tty);
	schedule_delayed_work(&tty->buf.work, 1);
}

void tty_flip_deliver(struct work *work)
{
	struct tty *tty = container_of(work, struct tty, buf.work.work);
	struct tty_ldisc *disc = tty_ldisc_ref(tty);
	if (!disc)
		return;

	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
		// The settings are changing: try again once they are done.
		schedule_delayed_work(&tty->buf.work, 1);
		spin_unlock_irqrestore(&tty->buf.lock, flags);
		tty_ldisc_deref(disc);
		return;
	}

	bool ran = false;
	if (!test_and_set_bit(TTY_FLUSHING, &tty->flags)) {
		ran = true;
		struct tty_buffer *tail = tty->buf.tail;
		bool passed_tail = false;
		struct tty_buffer *head;
		while ((head = tty->buf.head) != nullptr) {
			int count = head->commit - head->read;
			if (!count) {
				if (!head->next)
					break;
				if (head == tail)
					passed_tail = true;
				tty->buf.head = head->next;
				tty_buffer_release(tty, head);
				continue;
			}
			if (test_bit(TTY_FLUSHPENDING, &tty->flags))
				break;
			// Bound one run when the driver keeps adding chunks, and
			// come back when the discipline has room again.
			if (!tty->receive_room || passed_tail) {
				schedule_delayed_work(&tty->buf.work, 1);
				break;
			}
			if ((unsigned)count > tty->receive_room)
				count = (int)tty->receive_room;
			unsigned char *chars = head->char_buf_ptr + head->read;
			char *fl = head->flag_buf_ptr + head->read;
			head->read += count;
			spin_unlock_irqrestore(&tty->buf.lock, flags);
			if (disc->ops->receive_buf)
				disc->ops->receive_buf(tty, chars, fl, count);
			spin_lock_irqsave(&tty->buf.lock, flags);
		}
		clear_bit(TTY_FLUSHING, &tty->flags);
	}

	// A flush that came while a delivery ran is carried out by that
	// delivery; one started beside it must not free the chunk it is
	// still handing over.
	if (ran && test_bit(TTY_FLUSHPENDING, &tty->flags)) {
		tty_buffer_release_chain(tty);
		clear_bit(TTY_FLUSHPENDING, &tty->flags);
	}
	wake_up_all(&tty->read_wait);
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	tty_ldisc_deref(disc);
}

// Committed bytes the discipline has not taken yet.
static bool tty_flip_waiting(struct tty *tty)
{
	u32 flags;
	bool waiting = false;
	spin_lock_irqsave(&tty->buf.lock, flags);
	for (struct tty_buffer *b = tty->buf.head; b && !waiting; b = b->next)
		waiting = b->commit != b->read;
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	return waiting;
}

void tty_flip_deliver_now(struct tty *tty)
{
	// The cancel owns the item while it runs: a push from the receive
	// interrupt in that time queues nothing, so its bytes are looked for
	// here or they would wait for the next push.
	if (cancel_delayed_work_sync(&tty->buf.work) || tty_flip_waiting(tty))
		tty_flip_deliver(&tty->buf.work.work);
}

void tty_flip_discard(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (!test_bit(TTY_FLUSHING, &tty->flags)) {
		tty_buffer_release_chain(tty);
		spin_unlock_irqrestore(&tty->buf.lock, flags);
		return;
	}
	// The running delivery discards the data and clears the flag.
	set_bit(TTY_FLUSHPENDING, &tty->flags);
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&tty->read_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!test_bit(TTY_FLUSHPENDING, &tty->flags))
			break;
		schedule();
	}
	finish_wait(&tty->read_wait, &wait);
}

void tty_flip_setup(struct tty *tty)
{
	spin_lock_init(&tty->buf.lock);
	tty->buf.head = tty->buf.tail = tty->buf.free = nullptr;
	tty->buf.memory_used = 0;
	INIT_DELAYED_WORK(&tty->buf.work, tty_flip_deliver);
}

void tty_flip_release_all(struct tty *tty)
{
	struct tty_buffer *b;
	while ((b = tty->buf.head) != nullptr) {
		tty->buf.head = b->next;
		kfree(b);
	}
	while ((b = tty->buf.free) != nullptr) {
		tty->buf.free = b->next;
		kfree(b);
	}
	tty->buf.tail = nullptr;
	tty->buf.memory_used = 0;
}

EXPORT_SYMBOL(tty_buffer_request_room);
EXPORT_SYMBOL(tty_insert_flip_string_flags);
EXPORT_SYMBOL(tty_insert_flip_string);
EXPORT_SYMBOL(tty_prepare_flip_string);
EXPORT_SYMBOL(tty_prepare_flip_string_flags);
EXPORT_SYMBOL(tty_flip_buffer_push);
EXPORT_SYMBOL(tty_schedule_flip);

}
