// asm/switch-task.h (host): the host's task switch is a call
// (arch/host/switch.cpp).
#pragma once
#include <asm/processor.h>
#include <asm/mmu_context.h>

static inline struct task_struct *arch_switch_task_inline(struct task_struct *prev, struct arch_thread_state *,
							  struct task_struct *next, struct arch_thread_state *)
{
	return arch_switch_task(prev, next);
}
static inline struct task_struct *arch_switch_kernel_task_inline(struct task_struct *prev, struct arch_thread_state *,
								 struct task_struct *next, struct arch_thread_state *)
{
	return arch_switch_task(prev, next);
}
// The pass's space switch: sched_mm_activate's call (pgd, ctx and same are
// for the board's in-line steps).
static inline void arch_switch_space_inline(struct mm_struct *prev_active, struct task_struct *next, const void *,
					    mm_context_t *, bool)
{
	sched_mm_activate(prev_active, next);
}
