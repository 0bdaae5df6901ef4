// asm/thread-copy.h: what a fork copies of the e500's thread state. The
// host build keeps the same record and takes this header as it is.
#pragma once
#include <asm/processor.h>

// The thread state a child takes from its parent. A user child takes it
// whole. A kernel thread's FP and SPE registers are not live: it runs no
// user code, and every reader (signal frames, ptrace's register sets, the
// FP and SPE emulation and lazy switching) needs a user context, which
// only exec gives it: exec's flush writes them for a task without user
// registers before it can fault or be attached, and start_thread clears
// them again. So a kernel-thread child takes just the words exec keeps;
// copy_thread sets the stack pointer, the stack limit and the user frame,
// and the prologues' parking words are written before each read.
static inline void arch_thread_copy_for_fork(struct arch_thread_state *dst, const struct arch_thread_state *src,
					     bool kernel_child)
{
	if (!kernel_child) {
		*dst = *src;
		return;
	}
	dst->pgdir = src->pgdir;
	dst->dump_word = src->dump_word;
	dst->debug_ctl0 = src->debug_ctl0;
	dst->fp_status = src->fp_status;
	dst->fp_exception_mode = src->fp_exception_mode;
	dst->unaligned_mode = src->unaligned_mode;
	dst->dabr = src->dabr;
}
