// asm/debug_ctl.h: a task's DBCR0 image, kept together with the work flag
// that tells the system-call fast path the task runs user code with it.
#pragma once
#include <orvane/types.h>
#include <orvane/sched.h>
#include <asm/reg.h>
#include <asm/thread_info.h>

// Every change of the image goes through here, so TIF_OWN_DBCR0 is set
// exactly while it has internal debug mode.
static inline void debug_ctl0_set(struct task_struct *t, u32 value)
{
	t->thread.debug_ctl0 = value;
	if (value & DBCR0_IDM)
		set_tsk_thread_flag(t, TIF_OWN_DBCR0);
	else
		clear_tsk_thread_flag(t, TIF_OWN_DBCR0);
}
