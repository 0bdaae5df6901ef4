// The byte FIFO. Positions are the counters reduced by size - 1; a copy
// that crosses the end of the buffer goes on at its start.
#include <orvane/kfifo.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {
constexpr bool is_pow2(u32 n) { return n && !(n & (n - 1)); }
}

extern "C" {

struct kfifo *kfifo_init(unsigned char *buffer, u32 size, gfp_t gfp_mask, spinlock_t *lock)
{
	BUG_ON(!is_pow2(size));
	// The allocation flags pick the cache (DMA-capable when they ask for it).
	struct kfifo *fifo = (struct kfifo *)kmalloc(sizeof(struct kfifo), gfp_mask);
	if (!fifo)
		return (struct kfifo *)ERR_PTR(-ENOMEM);
	fifo->buffer = buffer;
	fifo->size = size;
	fifo->in = fifo->out = 0;
	fifo->lock = lock;
	return fifo;
}
EXPORT_SYMBOL(kfifo_init);

struct kfifo *kfifo_alloc(u32 size, gfp_t gfp_mask, spinlock_t *lock)
{
	if (!is_pow2(size)) {
		BUG_ON(size > 0x80000000u);
		size = size ? 1u << fls(size) : 1;
	}
	unsigned char *buffer = (unsigned char *)kmalloc(size, gfp_mask);
	if (!buffer)
		return (struct kfifo *)ERR_PTR(-ENOMEM);
	struct kfifo *fifo = kfifo_init(buffer, size, gfp_mask, lock);
	if (IS_ERR(fifo))
		kfree(buffer);
	return fifo;
}
EXPORT_SYMBOL(kfifo_alloc);

void kfifo_free(struct kfifo *fifo)
{
	kfree(fifo->buffer);
	kfree(fifo);
}
EXPORT_SYMBOL(kfifo_free);

u32 __kfifo_put(struct kfifo *fifo, const unsigned char *buffer, u32 len)
{
	len = min(len, fifo->size - fifo->in + fifo->out);
	u32 pos = fifo->in & (fifo->size - 1);
	u32 first = min(len, fifo->size - pos);
	memcpy(fifo->buffer + pos, buffer, first);
	memcpy(fifo->buffer, buffer + first, len - first);
	// The bytes must be in place before the consumer sees the new count.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	fifo->in += len;
	return len;
}
EXPORT_SYMBOL(__kfifo_put);

u32 __kfifo_get(struct kfifo *fifo, unsigned char *buffer, u32 len)
{
	len = min(len, fifo->in - fifo->out);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	u32 pos = fifo->out & (fifo->size - 1);
	u32 first = min(len, fifo->size - pos);
	memcpy(buffer, fifo->buffer + pos, first);
	memcpy(buffer + first, fifo->buffer, len - first);
	// Done reading before the producer may overwrite the space.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	fifo->out += len;
	return len;
}
EXPORT_SYMBOL(__kfifo_get);

}
