// asm/mmu_context.h (powerpc): hardware PIDs for address spaces. A space
// gets its PID lazily at its first switch and keeps it until it is
// destroyed or its PID is stolen; the kernel's own entries use PID 0.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <asm/mmu.h>

extern "C" {
struct task_struct;

extern spinlock_t mmu_context_lock;
extern u32 *pid_map;
extern u32 *pid_stale_map;
extern mm_context_t **pid_owner;
extern unsigned int first_pid, last_pid, next_pid, nr_free_pids;
// The initial address space's context.
extern mm_context_t init_mm_context;

void switch_mmu_context(mm_context_t *prev, mm_context_t *next);
// For a task ending in an oops: lets go of mmu_context_lock when it held
// it, so its exit (and every later switch) can take it.
void mmu_context_oops_release(void);
void mmu_context_release(mm_context_t *mm);
void mmu_context_setup(void);
// Boot entry (asm): load the PID register and resynchronise.
void mmu_set_pid(unsigned long pid);
// Loads the incoming task's address space: page directory and MMU context.
struct mm_struct;
void sched_mm_activate(struct mm_struct *prev_active, struct task_struct *next);
}

// A new address space has no PID until its first switch.
static inline void mmu_context_init_new(struct task_struct *, mm_context_t *mm)
{
	mm->id = MMU_NO_CONTEXT;
	mm->active = 0;
}
