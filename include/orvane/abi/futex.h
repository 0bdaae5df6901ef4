// include/orvane/abi/futex.h: the futex call's operations, the lock-word
// bits and the head of a thread's robust list.
#pragma once
#include <orvane/abi/types.h>

// Operation word of the futex call.
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#define FUTEX_FD 2
#define FUTEX_REQUEUE 3
#define FUTEX_CMP_REQUEUE 4
#define FUTEX_WAKE_OP 5
#define FUTEX_LOCK_PI 6
#define FUTEX_UNLOCK_PI 7
#define FUTEX_TRYLOCK_PI 8
#define FUTEX_WAIT_BITSET 9
#define FUTEX_WAKE_BITSET 10
#define FUTEX_WAIT_REQUEUE_PI 11
#define FUTEX_CMP_REQUEUE_PI 12
#define FUTEX_PRIVATE_FLAG 0x80
#define FUTEX_CLOCK_REALTIME 0x100
#define FUTEX_BITSET_MATCH_ANY 0xffffffffu

// The encoded operation of FUTEX_WAKE_OP: what to do to the second word
// (op and its 12-bit argument; FUTEX_OP_OPARG_SHIFT makes the argument a
// shift count) and how its old value is compared with cmparg to decide
// whether its waiters wake too.
#define FUTEX_OP_SET 0
#define FUTEX_OP_ADD 1
#define FUTEX_OP_OR 2
#define FUTEX_OP_ANDN 3
#define FUTEX_OP_XOR 4
#define FUTEX_OP_OPARG_SHIFT 8
#define FUTEX_OP_CMP_EQ 0
#define FUTEX_OP_CMP_NE 1
#define FUTEX_OP_CMP_LT 2
#define FUTEX_OP_CMP_LE 3
#define FUTEX_OP_CMP_GT 4
#define FUTEX_OP_CMP_GE 5
#define FUTEX_OP(op, oparg, cmp, cmparg) \
	((((op) & 0xf) << 28) | (((cmp) & 0xf) << 24) | (((oparg) & 0xfff) << 12) | ((cmparg) & 0xfff))

// The word of a priority-inheriting or robust lock.
#define FUTEX_WAITERS 0x80000000u
#define FUTEX_OWNER_DIED 0x40000000u
#define FUTEX_TID_MASK 0x3fffffffu

// The head set_robust_list registers, read at thread exit: the first entry
// (low bit set for a priority-inheriting lock; the list ends back at the
// head), the offset from an entry to its lock word, and the lock being
// taken or released when the thread died (0 if none).
struct robust_list_head {
	abi_u32 next;
	abi_s32 futex_offset;
	abi_u32 pending;
};
ABI_ASSERT(sizeof(struct robust_list_head) == 12);
ABI_ASSERT(__builtin_offsetof(struct robust_list_head, futex_offset) == 4);
ABI_ASSERT(__builtin_offsetof(struct robust_list_head, pending) == 8);
