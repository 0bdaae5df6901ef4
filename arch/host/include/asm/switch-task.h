// asm/switch-task.h: the host's task switch is a call (arch/host/switch.cpp).
#pragma once
#include <orvane/sched.h>

static inline struct task_struct *arch_switch_task_inline(struct task_struct *prev, struct task_struct *next)
{
	return arch_switch_task(prev, next);
}
static inline struct task_struct *arch_switch_kernel_task_inline(struct task_struct *prev, struct task_struct *next)
{
	return arch_switch_task(prev, next);
}
