// include/orvane/sched.h: the task record. Only the fields that start-up,
// the entry code and the fault reports use exist so far; the rest of the
// record joins it with the scheduler and process creation.
#pragma once
#include <orvane/types.h>
#include <asm/processor.h>
#include <asm/thread_info.h>

extern "C" {
struct task_struct {
	s32 run_state;
	void *kernel_stack; // 8 KB; task_stack_info at its base
	u32 process_flags;
	s32 thread_id;
	s32 group_id;
	char comm[16];
	struct arch_thread_state thread; // SPRG3 points here while the task runs
};

extern struct task_struct init_task;

// The system call the task is in, from its saved user registers: the call
// number (-1 when none) and the first maxargs (at most 6) arguments.
// -EAGAIN for another task that is running or for one without user
// registers; -EINVAL for more than six arguments.
int task_current_syscall(struct task_struct *task, long *callno, unsigned long args[6], unsigned int maxargs,
			 unsigned long *sp, unsigned long *pc);

// The initial task's stack: its task_stack_info at the base, the stack-end
// marker right after it.
struct init_stack_area {
	struct task_stack_info info;
	u32 end_marker;
	u8 stack[THREAD_SIZE - sizeof(struct task_stack_info) - 4];
};
extern struct init_stack_area init_stack;
}

static_assert(sizeof(struct init_stack_area) == THREAD_SIZE);

// The task_stack_info of the stack a kernel stack pointer lies in.
static inline struct task_stack_info *stack_info_of(unsigned long sp)
{
	return (struct task_stack_info *)(sp & ~(unsigned long)(THREAD_SIZE - 1));
}

#include <asm/current.h>
