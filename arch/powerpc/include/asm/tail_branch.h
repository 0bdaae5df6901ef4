// asm/tail_branch.h: the slow-path branch of a leaf fast path, and its
// value fences (kernel/fastpath/ and arch/ only).
// clang has no tail calls on this target, and a call anywhere in a
// function gives the whole function a frame on entry. A hot entry point
// whose fast path makes no call ends its slow path with a plain branch
// instead: the arguments where the callee takes them and the caller's
// return address still in the link register, so the callee returns
// straight to the caller with the result. Only as the last statement of a
// noinline function that makes no call at all: it has no frame to undo,
// and no copy of it is inlined into a caller that has one. The lock check
// (ktest=locks) looks for a frame in each function that uses it.
#pragma once
#include <orvane/compiler.h>

// Argument n of a tail branch in its register rN.
#define tail_arg_(n, x) register __typeof__(x) tail_r##n##_ asm("r" #n) = (x)
#define tail_branch1(fn, a)                                                \
	do {                                                               \
		tail_arg_(3, a);                                           \
		__asm__ __volatile__("b %1" ::"r"(tail_r3_), "i"(fn) : "memory"); \
		__builtin_unreachable();                                   \
	} while (0)
// end: what follows the branch for the compiler (the branch never comes back).
#define tail_branch2_end_(fn, a, b, end)                                                          \
	do {                                                                                      \
		tail_arg_(3, a);                                                                  \
		tail_arg_(4, b);                                                                  \
		__asm__ __volatile__("b %2" ::"r"(tail_r3_), "r"(tail_r4_), "i"(fn) : "memory"); \
		end;                                                                              \
	} while (0)
#define tail_branch2(fn, a, b) tail_branch2_end_(fn, a, b, __builtin_unreachable())
#define tail_branch3(fn, a, b, c)                                                                          \
	do {                                                                                               \
		tail_arg_(3, a);                                                                           \
		tail_arg_(4, b);                                                                           \
		tail_arg_(5, c);                                                                           \
		__asm__ __volatile__("b %3" ::"r"(tail_r3_), "r"(tail_r4_), "r"(tail_r5_), "i"(fn) : "memory"); \
		__builtin_unreachable();                                                                   \
	} while (0)
#define tail_branch4(fn, a, b, c, d)                                                                   \
	do {                                                                                           \
		tail_arg_(3, a);                                                                       \
		tail_arg_(4, b);                                                                       \
		tail_arg_(5, c);                                                                       \
		tail_arg_(6, d);                                                                       \
		__asm__ __volatile__("b %4" ::"r"(tail_r3_), "r"(tail_r4_), "r"(tail_r5_), "r"(tail_r6_), \
				     "i"(fn)                                                           \
				     : "memory");                                                      \
		__builtin_unreachable();                                                               \
	} while (0)
#define tail_branch6(fn, a, b, c, d, e, f)                                                              \
	do {                                                                                            \
		tail_arg_(3, a);                                                                        \
		tail_arg_(4, b);                                                                        \
		tail_arg_(5, c);                                                                        \
		tail_arg_(6, d);                                                                        \
		tail_arg_(7, e);                                                                        \
		tail_arg_(8, f);                                                                        \
		__asm__ __volatile__("b %6" ::"r"(tail_r3_), "r"(tail_r4_), "r"(tail_r5_), "r"(tail_r6_), \
				     "r"(tail_r7_), "r"(tail_r8_), "i"(fn)                              \
				     : "memory");                                                       \
		__builtin_unreachable();                                                                \
	} while (0)
#define tail_branch8(fn, a, b, c, d, e, f, g, h)                                                        \
	do {                                                                                            \
		tail_arg_(3, a);                                                                        \
		tail_arg_(4, b);                                                                        \
		tail_arg_(5, c);                                                                        \
		tail_arg_(6, d);                                                                        \
		tail_arg_(7, e);                                                                        \
		tail_arg_(8, f);                                                                        \
		tail_arg_(9, g);                                                                        \
		tail_arg_(10, h);                                                                       \
		__asm__ __volatile__("b %8" ::"r"(tail_r3_), "r"(tail_r4_), "r"(tail_r5_), "r"(tail_r6_), \
				     "r"(tail_r7_), "r"(tail_r8_), "r"(tail_r9_), "r"(tail_r10_), "i"(fn)  \
				     : "memory");                                                       \
		__builtin_unreachable();                                                                \
	} while (0)
// The last statement of a void leaf whose every path ends in a tail
// branch: the branch without the unreachable mark. With the mark on every
// path clang takes the function for one that never returns, and drops
// what follows a call to it in the same file; here the dead return after
// the branch keeps it an ordinary function.
#define tail_branch2_void(fn, a, b) tail_branch2_end_(fn, a, b, return)
// A value the compiler must take as changed here, so it keeps it in a
// register as it is, rather than holding what it was formed from, or a
// condition field, through the code that follows.
#define value_fence(x) __asm__("" : "+r"(x))
// The caller's return address in such a leaf: the link register, which
// nothing has changed (__builtin_return_address builds a frame to read it
// from the stack).
static __always_inline void *leaf_return_address(void)
{
	void *lr;
	__asm__("mflr %0" : "=r"(lr));
	return lr;
}
