// include/orvane/psrwlock.h: a reader/writer lock whose readers come from
// up to four execution contexts of rising priority. Uncontended readers
// and writers take one compare-and-swap on the uncontended word; a waiting
// writer excludes the reader contexts one at a time, lowest first, so a
// higher-priority reader still gets in while lower ones are being shut out.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

// Execution contexts, in rising priority, and their reader-set bits.
enum psrw_context { PSR_PTHREAD = 0, PSR_NPTHREAD = 1, PSR_BH = 2, PSR_IRQ = 3 };
#define PSR_PTHREAD_BIT (1u << PSR_PTHREAD)
#define PSR_NPTHREAD_BIT (1u << PSR_NPTHREAD)
#define PSR_BH_BIT (1u << PSR_BH)
#define PSR_IRQ_BIT (1u << PSR_IRQ)

// The uncontended word.
#define PSR_UC_WRITER 0x1u      // held by a fast-path writer
#define PSR_UC_SLOW_WRITER 0x2u // writers subscribed
#define PSR_UC_WQ_ACTIVE 0x4u   // somebody sleeps on the wait lists
#define PSR_UC_READER 0x8u      // one reader
#define PSR_UC_READER_MASK (~0x7u)

// The writer state.
#define PSR_WS_WQ_MUTEX 0x1u
#define PSR_WS_COUNT_MUTEX 0x2u
#define PSR_WS_LOCK_MUTEX 0x4u // write lock held through the slow path
#define PSR_WS_WRITER 0x8u     // one subscribed writer
#define PSR_WS_WRITER_MASK (~0x7u)

// A context counter: writers excluding the context, slow-path readers.
#define PSR_CTX_WRITER_MASK 0xffffu
#define PSR_CTX_READER 0x10000u
#define PSR_CTX_READER_MASK 0xffff0000u

// A reader enters while the reader count (bits 3-31 as a value) is below these.
#define PSR_PTHREAD_LIMIT 0x1ffffff8u
#define PSR_NPTHREAD_LIMIT 0x3ffffff8u
#define PSR_BH_LIMIT 0x7ffffff8u
#define PSR_IRQ_LIMIT 0xfffffff8u

extern "C" {
struct lock_class_key;

struct psrwlock {
	u32 uc;
	u32 ws;
	u32 prio[4];
	u32 rctx_bitmap;
	u32 wctx;
	struct list_head wait_list_r;
	struct list_head wait_list_w;
};

void __psrwlock_init(struct psrwlock *lock, const char *name, struct lock_class_key *key, u32 rctx, u32 wctx);

// 1 taken, 0 not (trylocks), or a negative error.
int _psread_trylock_slow(u32 uc, struct psrwlock *lock);
int _psread_trylock_slow_inatomic(u32 uc, struct psrwlock *lock);
int _psread_trylock_slow_bh(u32 uc, struct psrwlock *lock);
int _psread_trylock_slow_irq(u32 uc, struct psrwlock *lock);
int _psread_lock_slow(u32 uc, struct psrwlock *lock);
// 0 on success, -EINTR on a signal.
int _psread_lock_interruptible_slow(u32 uc, struct psrwlock *lock);
int _psread_lock_slow_inatomic(u32 uc, struct psrwlock *lock);
int _psread_lock_slow_bh(u32 uc, struct psrwlock *lock);
int _psread_lock_slow_irq(u32 uc, struct psrwlock *lock);

int _pswrite_trylock_slow(u32 uc, struct psrwlock *lock);
int _pswrite_lock_interruptible_slow(u32 uc, struct psrwlock *lock);
int _pswrite_lock_slow(u32 uc, struct psrwlock *lock);
void _pswrite_unlock_slow(u32 uc, struct psrwlock *lock);
void _psrwlock_wakeup(u32 uc, struct psrwlock *lock);
}
