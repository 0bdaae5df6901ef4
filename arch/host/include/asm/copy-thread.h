// asm/copy-thread.h: the host's copy_thread is a function of the test
// support; the fork's in-line form calls it.
#pragma once
#include <asm/processor.h>

static inline int copy_thread_inline(unsigned long clone_flags, unsigned long usp, struct task_struct *p,
				     struct trap_frame *regs)
{
	return copy_thread(clone_flags, usp, 0, p, regs);
}
