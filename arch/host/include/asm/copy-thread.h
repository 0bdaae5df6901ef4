// asm/copy-thread.h: the host's copy_thread is a function of the test
// support; the fork's in-line form calls it. The thread state a fork
// copies is the e500's record, copied as the e500 copies it.
#pragma once
#include <asm/processor.h>
#include <asm/thread-copy.h>

static inline int copy_thread_inline(unsigned long clone_flags, unsigned long usp, struct task_struct *p, void *,
				     struct arch_thread_state *, struct trap_frame *regs)
{
	return copy_thread(clone_flags, usp, 0, p, regs);
}
