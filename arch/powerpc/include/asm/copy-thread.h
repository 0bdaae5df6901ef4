// asm/copy-thread.h: the child's kernel stack at fork (copy_thread's
// frames), in line for the fork, whose frame saves every register it can
// already: the call, the arguments' moves and the answer's test go; and
// the thread state a fork copies. On the architecture's records only: the
// task is a value here (the child's r2).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/words_copy.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/thread-copy.h>
#include <asm/reg.h>
#include <asm/cache.h>
#include <asm/cache-insn.h>

// A frame as the exception code lays it on a stack: header, then registers.
struct stack_trap_frame {
	u32 back_chain;
	u32 link;
	u32 marker;
	u32 pad;
	struct trap_frame regs;
};
static_assert(sizeof(struct stack_trap_frame) == INT_FRAME_SIZE);

// Reports a partial parent frame; answers 0.
int partial_frame_report(const char *who);

// copy_thread but the partial frame's report.
static inline __attribute__((always_inline)) void copy_thread_frames(unsigned long clone_flags, unsigned long usp,
								      struct task_struct *p, void *kernel_stack,
								      struct arch_thread_state *thread,
								      struct trap_frame *regs)
{
	unsigned long base = (unsigned long)kernel_stack;
	auto *child = (struct stack_trap_frame *)(base + THREAD_SIZE - INT_FRAME_SIZE);
	auto *sw = child - 1;
	// The header's four words and the copied registers make the whole frame.
	static_assert(offsetof(struct stack_trap_frame, regs) == 4 * sizeof(u32));
	// The two frames lie in whole lines at the top of the stack (whole
	// pages of the linear map, cacheable), so the words they clear go a
	// line at a time: the child's six lines of kernel_thread's frame and
	// the switch frame's last, from lr on.
	static_assert(THREAD_SIZE % L1_CACHE_BYTES == 0 && INT_FRAME_SIZE % L1_CACHE_BYTES == 0 &&
			      INT_FRAME_SIZE == sizeof(struct stack_trap_frame),
		      "the frames at the stack's top start on line boundaries");
	static_assert(offsetof(struct stack_trap_frame, regs.lr) == INT_FRAME_SIZE - L1_CACHE_BYTES,
		      "the switch frame's last line holds lr to the end");
	struct trap_frame *cregs = &child->regs;
	u32 start;
	if (regs->nip == (u32)(unsigned long)&kernel_thread_start && !user_mode(regs)) {
		// kernel_thread's frame: only these words are its own, the rest
		// are clear in the child (r1 to r3 are set below). Each word is
		// loaded just before its store, so the leaf needs no saved
		// register.
		cache_lines_zero<0, INT_FRAME_SIZE>(child);
		child->marker = STACK_FRAME_REGS_MARKER;
		cregs->gpr[30] = regs->gpr[30];
		cregs->gpr[31] = regs->gpr[31];
		cregs->nip = (u32)(unsigned long)&kernel_thread_start;
		cregs->msr = regs->msr;
		cregs->entry_r3 = regs->entry_r3;
		cregs->trap = regs->trap;
		// The switch loads fn and arg from its own frame (below) as well,
		// and its return goes straight to the thread's start.
		sw->regs.gpr[30] = regs->gpr[30];
		sw->regs.gpr[31] = regs->gpr[31];
		start = (u32)(unsigned long)&kernel_thread_first;
	} else {
		child->back_chain = 0;
		child->marker = STACK_FRAME_REGS_MARKER;
		child->pad = 0;
		words_copy_short<sizeof(*regs)>(cregs, regs);
		start = (u32)(unsigned long)&ret_from_fork_entry;
	}
	// The switch returns through the return-address word of the frame
	// above its own, as after any call (the top frame's link here); the
	// switch frame's nip names the same start for a stack trace.
	child->link = start;
	sw->regs.nip = start;
	if (user_mode(regs)) {
		cregs->gpr[1] = (u32)usp;
		thread->user_frame = cregs;
		if (clone_flags & CLONE_SETTLS)
			cregs->gpr[2] = regs->gpr[6];
	} else {
		// A kernel thread starts on its own empty stack, below the top
		// frame, which the system-call entry may use (kernel_thread.S).
		cregs->gpr[1] = (u32)(unsigned long)child;
		cregs->gpr[2] = (u32)(unsigned long)p;
		thread->user_frame = nullptr;
	}
	cregs->gpr[3] = 0;

	// The switch frame below it: the register switch pops it and returns
	// into the fork return path, which restores r13..r31 from the copy, or
	// into a kernel thread's first instructions. Its general registers are
	// left as they are but a kernel thread's fn and arg: the switch loads
	// r13..r31 from it and the fork return path loads them again from the
	// copy, a kernel thread's start uses just those two, and nothing reads
	// the others. The rest is what the switch and a stack trace of the new
	// task read.
	static_assert(offsetof(struct trap_frame, gpr) == 0 &&
		      offsetof(struct trap_frame, nip) == sizeof(sw->regs.gpr) &&
		      offsetof(struct trap_frame, syscall_result) + sizeof(u32) == sizeof(struct trap_frame));
	sw->back_chain = (u32)(unsigned long)child;
	sw->link = 0;
	sw->marker = STACK_FRAME_REGS_MARKER;
	sw->pad = 0;
	static_assert(offsetof(struct trap_frame, msr) == offsetof(struct trap_frame, nip) + sizeof(u32) &&
			      offsetof(struct trap_frame, lr) == offsetof(struct trap_frame, msr) + 3 * sizeof(u32),
		      "msr, entry_r3 and ctr come before the last line");
	sw->regs.msr = MSR_KERNEL;
	sw->regs.entry_r3 = 0;
	sw->regs.ctr = 0;
	cache_lines_zero<offsetof(struct stack_trap_frame, regs.lr), INT_FRAME_SIZE>(sw);
	thread->saved_ksp = (u32)(unsigned long)sw;
	thread->stack_limit = (u32)(base + 64);
}


// copy_thread in line: the same frames and report; answers 0 as it does.
static inline __attribute__((always_inline)) int copy_thread_inline(unsigned long clone_flags, unsigned long usp,
								     struct task_struct *p, void *kernel_stack,
								     struct arch_thread_state *thread,
								     struct trap_frame *regs)
{
	copy_thread_frames(clone_flags, usp, p, kernel_stack, thread, regs);
	if (unlikely(!frame_is_full(regs)))
		partial_frame_report("copy_thread");
	return 0;
}

