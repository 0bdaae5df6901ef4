// asm/sched-fastpath.h (host): the scheduler's fast path takes its values
// as they are.
#pragma once

template <typename T> static inline T *sched_fast_pinned(T *p) { return p; }
