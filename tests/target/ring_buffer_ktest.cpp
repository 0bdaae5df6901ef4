// The ring buffer on the board: a loop writes events while a timer
// interrupt writes its own in the middle of the loop's reservations;
// a reader drains both as it goes. Every event comes back once, whole and
// in its writer's order, and the page handed out by a whole-page read has
// the big-endian layout.
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>
#include <orvane/ring_buffer.h>
#include <orvane/hrtimer.h>
#include "highres_wait.h"
#include <orvane/byteorder.h>

static struct ring_buffer *kt_rb;
static struct hrtimer kt_timer;
// Written by the timer only; the loop reads them with atomic loads.
static int kt_ticks, kt_armed;
static u32 kt_irq_written, kt_nested_hits;
constexpr int kt_tick_count = 40;
constexpr u32 kt_irq_mark = 0x80000000u;

static void kt_fill(u32 *w, u32 id)
{
	for (int i = 0; i < 6; i++)
		w[i] = id * 2654435761u + (u32)i;
	w[0] = id;
}

static enum hrtimer_restart kt_tick(struct hrtimer *)
{
	// A writer of the loop was between reserve and commit.
	if (atomic_read(&kt_rb->cpu_parts[0]->nest_depth))
		kt_nested_hits++;
	for (int i = 0; i < 3; i++) {
		u32 w[6];
		kt_fill(w, kt_irq_mark | kt_irq_written);
		if (ring_buffer_write(kt_rb, sizeof(w), w) == 0)
			kt_irq_written++;
	}
	kt_ticks++;
	__atomic_store_n(&kt_armed, 0, __ATOMIC_RELAXED);
	return HRTIMER_NORESTART;
}

struct kt_reader {
	u32 next_main, next_irq;
	int bad;
};

static void kt_drain(struct kt_reader *r)
{
	u64 last = 0, ts;
	while (struct rb_event *e = ring_buffer_consume(kt_rb, 0, &ts)) {
		const u32 *w = (const u32 *)ring_buffer_event_data(e);
		u32 expect[6];
		kt_fill(expect, w[0]);
		for (int i = 0; i < 6; i++)
			if (w[i] != expect[i])
				r->bad++;
		if (ring_buffer_event_length(e) != 24)
			r->bad++;
		u32 *next = w[0] & kt_irq_mark ? &r->next_irq : &r->next_main;
		if ((w[0] & ~kt_irq_mark) != *next) {
			printk(KERN_ERR "ring_buffer_nesting: event %#x, expected %#x\n", w[0], *next);
			r->bad++;
		}
		*next = (w[0] & ~kt_irq_mark) + 1;
		if (ts < last)
			r->bad++;
		last = ts;
	}
}

// The events of a page read out, checked as stored: each header word
// big-endian, the short data of 24 bytes code 6 in its top five bits (28
// bytes an event) with the writer's count in its first word, counted from
// 0. A pause of the host longer than a header's delta puts a time extend
// (code 30, 8 bytes) between them; a page can end in padding (code 29).
// The number of events, or -1 for a layout that is not so.
static int kt_page_events(const void *page)
{
	const unsigned char *b = (const unsigned char *)page;
	auto word = [](const unsigned char *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; };
	u32 commit = word(b + 8), off = 0;
	int events = 0;
	while (off < commit) {
		const unsigned char *h = b + 12 + off;
		u32 code = h[0] >> 3, delta = word(h) & RB_DELTA_MASK;
		if (code == 6 && off + 28 <= commit && word(h + 4) == (u32)events) {
			events++;
			off += 28;
		} else if (code == RB_TYPE_TIME_EXTEND && off + 8 <= commit) {
			off += 8;
		} else if (code == RB_TYPE_PADDING && !delta) {
			off += 4; // the rest of the page
		} else if (code == RB_TYPE_PADDING && off + 8 <= commit) {
			off += 4 + word(h + 4);
		} else {
			break;
		}
	}
	if (off != commit || rb_data_page_length(page) != commit + 12) {
		printk(KERN_ERR "ring_buffer_nesting: page of %u bytes, %d events whole, stopped at %u\n", commit,
		       events, off);
		return -1;
	}
	return events;
}

static int ring_buffer_nesting(void)
{
	kt_rb = __ring_buffer_alloc(8 * RB_PAGE_DATA, 0, nullptr);
	if (!kt_rb)
		return -ENOMEM;
	if (!highres_wait())
		return -ENODEV;
	hrtimer_init(&kt_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	kt_timer.function = kt_tick;
	kt_timer.irqsafe = 1; // in the interrupt itself

	struct kt_reader r = {};
	u32 written = 0;
	while (__atomic_load_n(&kt_ticks, __ATOMIC_RELAXED) < kt_tick_count) {
		if (!__atomic_load_n(&kt_armed, __ATOMIC_RELAXED)) {
			kt_armed = 1;
			hrtimer_start(&kt_timer, ktime_set(0, 137000), HRTIMER_MODE_REL);
		}
		struct rb_event *e = ring_buffer_lock_reserve(kt_rb, 24);
		if (!e)
			return -EBUSY;
		kt_fill((u32 *)ring_buffer_event_data(e), written);
		ring_buffer_unlock_commit(kt_rb, e);
		written++;
		if (written % 64 == 0)
			kt_drain(&r);
	}
	hrtimer_cancel(&kt_timer);
	kt_drain(&r);

	struct rb_cpu_buffer *cb = kt_rb->cpu_parts[0];
	printk(KERN_INFO "ring_buffer_nesting: %u + %u events, %u ticks inside a writer\n", written,
	       kt_irq_written, kt_nested_hits);
	int err = 0;
	if (r.bad || r.next_main != written || r.next_irq != kt_irq_written)
		err = -EIO;
	if ((u32)atomic_read(&cb->committed_events) != written + kt_irq_written ||
	    ring_buffer_entries(kt_rb) || atomic_read(&kt_rb->disable_count) || atomic_read(&cb->nest_depth))
		err = -EPROTO;
	if (!kt_nested_hits)
		err = -EAGAIN;

	// A page read out: its header and event words are big-endian as
	// stored, which on this processor is the native order.
	for (u32 i = 0; i < 200; i++) {
		u32 w[6];
		kt_fill(w, i);
		ring_buffer_write(kt_rb, sizeof(w), w);
	}
	// The reader's page can hold nothing but the padding its writer left
	// at the end: the events follow on the next page.
	void *page = ring_buffer_alloc_read_page(kt_rb);
	int found = 0;
	for (int reads = 0; page && found == 0 && reads < 2; reads++) {
		if (ring_buffer_read_page(kt_rb, &page, RB_PAGE_BYTES, 0, 0))
			break;
		found = kt_page_events(page);
	}
	if (found <= 0)
		err = -EFAULT;
	if (page)
		ring_buffer_free_read_page(kt_rb, page);
	ring_buffer_free(kt_rb);
	return err;
}
KTEST_LATE(ring_buffer_nesting);
