// include/orvane/spinlock_types.h: the busy-wait lock records. Every lock
// records its owner task and processor so misuse can be reported; with one
// processor that record is all the locking there is.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#define SPINLOCK_MAGIC 0xdead4eadu
#define RWLOCK_MAGIC 0xdeaf1eedu
// The owner word of a free lock: all ones, never a task's address.
#define LOCK_OWNER_NONE (~0UL)

extern "C" {
struct task_struct;
// Accepted by the initialisers and ignored: there is no dependency checker.
struct lock_class_key;

struct CAPABILITY("spinlock") raw_spinlock {
	u32 lock_word; // 1 free, 0 held; only the low byte is tested
	u32 magic;
	s32 owner_cpu; // -1 free, 0 held
	// The owner is a task pointer; the word form lets the static
	// initialisers spell "none" as all ones in a constant expression.
	union {
		struct task_struct *owner;
		unsigned long owner_word;
	};
};
typedef struct raw_spinlock raw_spinlock_t;

// Lock-class names spell the inner level: "&(&x->lock)->rlock".
struct CAPABILITY("spinlock") spinlock {
	struct raw_spinlock rlock;
};
typedef struct spinlock spinlock_t;

// One processor: readers are not counted, only a writer is recorded.
struct CAPABILITY("rwlock") rwlock {
	u32 magic;
	s32 owner_cpu; // -1 no writer, 0 write-held
	union {
		struct task_struct *owner;
		unsigned long owner_word;
	};
};
typedef struct rwlock rwlock_t;
}

// Four and three 32-bit words on the board.
static_assert(sizeof(void *) != 4 || (sizeof(struct raw_spinlock) == 16 && __builtin_offsetof(struct raw_spinlock, owner) == 12));
static_assert(sizeof(void *) != 4 || (sizeof(struct rwlock) == 12 && __builtin_offsetof(struct rwlock, owner) == 8));

#define __RAW_SPIN_LOCK_UNLOCKED(name) { 1, SPINLOCK_MAGIC, -1, { .owner_word = LOCK_OWNER_NONE } }
#define __SPIN_LOCK_UNLOCKED(name) { __RAW_SPIN_LOCK_UNLOCKED(name) }
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define __RW_LOCK_UNLOCKED(name) { RWLOCK_MAGIC, -1, { .owner_word = LOCK_OWNER_NONE } }
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)
