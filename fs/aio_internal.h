// fs/aio_internal.h: what the two halves of asynchronous I/O share.
#pragma once
#include <orvane/aio.h>
#include <orvane/aio_abi.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/rcupdate.h>
#include <orvane/mm.h>

extern "C" {
// Lays down the event ring that kernel and process share, and the context record that owns it. A
// kioctx embeds one aio_ring_info, whose pages start with eight 32-bit words, 32 bytes in all,
// followed by 32-byte event slots. The context is reference counted, and its request lists are
// worked on under ctx_lock.
#define AIO_RING_MAGIC 0xa10a10a1u
#define AIO_RING_COMPAT_FEATURES 1u
#define AIO_RING_INCOMPAT_FEATURES 0u
#define AIO_RING_HEADER 32u
#define AIO_EVENT_SIZE 32u
#define AIO_EVENTS_PER_PAGE (PAGE_SIZE / AIO_EVENT_SIZE)
#define AIO_RING_PAGES 8
#define AIO_MAX_EVENTS 1864135u
#define AIO_SUBMIT_MAX 536870911L

struct aio_ring_info {
	unsigned long mmap_base;
	unsigned long mmap_size;
	// Points at internal_pages for up to AIO_RING_PAGES pages and at a separately allocated array
	// beyond that.
	struct page **ring_pages;
	spinlock_t ring_lock;
	// The number of pages actually pinned, which after a partial failure is less than the number
	// asked for.
	long nr_pages;
	unsigned int nr; // event capacity
	unsigned int tail;
	struct page *internal_pages[AIO_RING_PAGES];
};

struct kioctx {
	atomic_t users;
	int dead;
	struct mm_struct *mm;
	// The user address of the ring mapping, which also serves as the context handle.
	unsigned long user_id;
	struct list_head list;
	struct waitqueue_head wait;
	spinlock_t ctx_lock;
	int reqs_active;
	struct list_head active_reqs;
	struct list_head run_list;
	// Also the amount charged to aio_nr, so it is zeroed when no charge was made.
	unsigned int max_reqs;
	struct aio_ring_info ring_info;
	struct delayed_work wq;
	struct rcu_callback rcu_head;
};

enum { RING_ID, RING_NR, RING_HEAD, RING_TAIL, RING_MAGIC, RING_COMPAT, RING_INCOMPAT, RING_HEADER_LEN };

extern spinlock_t aio_nr_lock;
extern struct kmem_cache *kiocb_cachep;
extern struct kmem_cache *kioctx_cachep;
extern struct workqueue *aio_wq;

u32 aio_ring_word(struct aio_ring_info *info, unsigned int i);
void aio_ring_word_set(struct aio_ring_info *info, unsigned int i, u32 v);
void *aio_event_map(struct aio_ring_info *info, unsigned int i, unsigned int *off);
void aio_free_ring(struct kioctx *ctx);
// The last reference: the ring goes and the record is freed after a grace period.
void aio_ctx_free(struct kioctx *ctx);
void aio_ctx_get(struct kioctx *ctx);
void aio_ctx_put(struct kioctx *ctx);
void aio_ctx_destroy(struct kioctx *ctx);
// Runs the kicked requests; true when there were any.
bool aio_run_kicked(struct kioctx *ctx) REQUIRES(ctx->ctx_lock);
}
