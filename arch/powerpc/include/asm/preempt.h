// asm/preempt.h: the preemption count lives in the task_stack_info at the
// base of the running kernel stack, found by masking the stack pointer.
#pragma once
#include <orvane/types.h>
#include <asm/thread_info.h>

static inline s32 *preempt_count_ptr(void)
{
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	return &((struct task_stack_info *)(sp & ~(unsigned long)(THREAD_SIZE - 1)))->preempt_count;
}
