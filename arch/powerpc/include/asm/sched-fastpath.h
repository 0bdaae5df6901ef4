// asm/sched-fastpath.h: the e500 half of the scheduler's hot paths (the
// fast path, kernel/fastpath/sched_pass.cpp, and the run queue's flag test).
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

// The running task p's stack record: the one the stack pointer lies in,
// whose base the preemption count's reading has formed already (no load of
// the task's stack field). A level stack's record mirrors the interrupted
// task's flags as they were at entry. A macro, so that the record's
// helpers (the core's) are the caller's to include.
#define sched_running_stack_info(p) ((void)(p), stack_info_of((unsigned long)__builtin_frame_address(0)))
