// asm/preempt.h (host): the count of whatever runs as the current task
// (arch/host/preempt.cpp); the host's stacks are not THREAD_SIZE-aligned
// frames of the board's kind.
#pragma once
#include <orvane/types.h>

extern "C" s32 *preempt_count_ptr(void);
