// asm/copy-thread.h: the host's copy_thread is a function of the test
// support; the fork's in-line form calls it. The thread state a fork
// copies is the e500's record, copied as the e500 copies it.
#pragma once
#include <asm/processor.h>

static inline int copy_thread_inline(unsigned long clone_flags, unsigned long usp, struct task_struct *p, void *,
				     struct arch_thread_state *, struct trap_frame *regs)
{
	return copy_thread(clone_flags, usp, 0, p, regs);
}

// A kernel-thread child takes the words exec keeps, a user child all.
static inline void arch_thread_copy_for_fork(struct arch_thread_state *dst, const struct arch_thread_state *src,
					     bool kernel_child)
{
	if (!kernel_child) {
		*dst = *src;
		return;
	}
	dst->user_limit = src->user_limit;
	dst->pgdir = src->pgdir;
	dst->dump_word = src->dump_word;
	dst->debug_ctl0 = src->debug_ctl0;
	dst->fp_status = src->fp_status;
	dst->fp_exception_mode = src->fp_exception_mode;
	dst->unaligned_mode = src->unaligned_mode;
	dst->dabr = src->dabr;
}
