// The call trace of a task's kernel stack, and dump_stack. The walk itself
// (traps_show.cpp) reads the stack through its base address.
#include <asm/traps.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/export.h>
#include <orvane/console.h>

extern "C" {

void print_call_trace(struct task_struct *tsk, unsigned long sp)
{
	if (!tsk)
		tsk = current;
	if (!sp) {
		if (tsk == current)
			sp = (unsigned long)__builtin_frame_address(0);
		else
			sp = tsk->thread.saved_ksp;
	}
	call_trace_walk((u32)(unsigned long)tsk->kernel_stack, tsk->kernel_stack, (u32)sp);
}

void dump_stack(void)
{
	dump_stack_in_progress = 1;
	print_call_trace(nullptr, 0);
	dump_stack_in_progress = 0;
}
EXPORT_SYMBOL(dump_stack);
}
