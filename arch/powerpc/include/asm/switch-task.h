// asm/switch-task.h: the architecture's part of a task switch in line, for
// the scheduling pass, whose frame is there anyway; arch_switch_task is the
// same as a call. The tasks come with their thread records (the tasks'
// own thread fields); the tasks themselves are only compared and handed
// on.
#pragma once
#include <orvane/compiler.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <asm/mmu_context.h>

static __always_inline struct task_struct *arch_switch_task_inline(struct task_struct *prev,
								   struct arch_thread_state *prev_thread,
								   struct task_struct *next, struct arch_thread_state *t)
{
	(void)prev;
	// The unit stays with its owner: it returns to user mode with SPE on.
	// The owner first: a task that does not own it (nearly every one)
	// loads nothing more; the owner's frame is tested after.
	if (next == __atomic_load_n(&spe_owner, __ATOMIC_RELAXED) && t->user_frame)
		t->user_frame->msr |= MSR_SPE;
	if (unlikely(t->dabr))
		dabr_load(t->dabr);
	return switch_stack_frames(prev_thread, t);
}

// Between two tasks without an address space (kernel threads, or a task
// past its exit's release of its space): neither returns to user mode, so
// no user frame takes SPE back and the SPE status register stays.
static __always_inline struct task_struct *arch_switch_kernel_task_inline(struct task_struct *prev,
									  struct arch_thread_state *prev_thread,
									  struct task_struct *next,
									  struct arch_thread_state *t)
{
	(void)prev;
	(void)next;
	if (unlikely(t->dabr))
		dabr_load(t->dabr);
	return switch_stack_frames_kernel(prev_thread, t);
}

// sched_mm_activate in line in the pass, for a next task with a space of
// its own (pgd, ctx: its page directory and MMU context; same: the space
// is the one in use): the page directory for the miss handlers, and for
// another space the context by switch_mmu_context's steps, the PID
// register loaded here rather than by a call. prev_active is the host's.
static __always_inline void arch_switch_space_inline(struct mm_struct *prev_active, struct task_struct *next,
						     const void *pgd, mm_context_t *ctx, bool same)
{
	(void)prev_active;
	next->thread.pgdir = (u32)(unsigned long)pgd;
	if (same)
		return;
	switch_mmu_context_steps(
		ctx, [](unsigned id) { __asm__ __volatile__("mtspr %0,%1\n\tisync" ::"i"(SPRN_PID), "r"(id) : "memory"); },
		[ctx] { switch_mmu_context_locked(ctx); });
}
