// asm/exception-stacks.h: the stacks of the critical, debug and
// machine-check levels, and the architecture's interrupt start-up. Each
// stack is 8 KB with its own task_stack_info at the base; a level prologue
// that interrupts kernel code builds its frame 256 bytes below the top.
#pragma once

#define EXC_LEVEL_CRIT 0
#define EXC_LEVEL_DBG 1
#define EXC_LEVEL_MC 2
#define EXC_LEVELS 3

#ifndef __ASSEMBLY__
extern "C" {
// Kernel virtual addresses of the three stacks, indexed by EXC_LEVEL_*;
// architecture set-up allocates them, the level prologues read them.
extern void *exception_level_stack_table[EXC_LEVELS];
// Clears the stacks (allocating any that set-up left out) and sets up their
// task_stack_info: processor 0, preemption count 0, and one hard-interrupt
// level on the machine-check stack.
void exception_stacks_init(void);
// The machine description's interrupt set-up hook when it has one, then
// the exception stacks.
void init_irq_start(void);
}
#endif
