// asm/debug_ctl.h: a thread's DBCR0 image, kept together with the work flag
// that tells the system-call fast path the thread runs user code with it.
// Arch records only: callers pass the task's thread state and stack record.
#pragma once
#include <orvane/types.h>
#include <asm/reg.h>
#include <asm/processor.h>
#include <asm/thread_info.h>

// Every change of the image goes through here, so TIF_OWN_DBCR0 is set
// exactly while it has internal debug mode.
static inline void debug_ctl0_set(struct arch_thread_state *thread, struct task_stack_info *info, u32 value)
{
	thread->debug_ctl0 = value;
	if (value & DBCR0_IDM)
		__atomic_fetch_or(&info->work_flags, TIF_OWN_DBCR0, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&info->work_flags, ~TIF_OWN_DBCR0, __ATOMIC_SEQ_CST);
}
