// include/orvane/kfifo.h: a byte ring for one producer and one consumer.
// The counters run freely and wrap; only their difference matters, so the
// two sides need no lock between them. The lock is kept for callers that
// serialise several producers or consumers themselves.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/spinlock.h>

extern "C" {
struct kfifo {
	unsigned char *buffer;
	u32 size; // a power of two
	u32 in;   // bytes ever written
	u32 out;  // bytes ever read
	spinlock_t *lock;
};

// The buffer stays the caller's. Its size must be a power of two.
struct kfifo *kfifo_init(unsigned char *buffer, u32 size, gfp_t gfp_mask, spinlock_t *lock);
// Rounds size up to a power of two and allocates the buffer too.
struct kfifo *kfifo_alloc(u32 size, gfp_t gfp_mask, spinlock_t *lock);
void kfifo_free(struct kfifo *fifo);
// Bytes stored / taken, at most len.
u32 __kfifo_put(struct kfifo *fifo, const unsigned char *buffer, u32 len);
u32 __kfifo_get(struct kfifo *fifo, unsigned char *buffer, u32 len);
}

static inline u32 __kfifo_len(const struct kfifo *fifo) { return fifo->in - fifo->out; }
