// asm/sched-fastpath.h: the e500 half of the scheduler's fast path
// (kernel/fastpath/sched_pass.cpp).
#pragma once
#include <orvane/compiler.h>

// p as a value the compiler cannot form again from its symbol: the fast
// path keeps the run queue's address in one register through its calls
// instead of building it (two instructions) at each use.
template <typename T> static __always_inline T *sched_fast_pinned(T *p)
{
	__asm__("" : "+r"(p));
	return p;
}
