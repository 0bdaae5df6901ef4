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

extern "C" {
// The context whose PID is in the PID register (its active flag is set),
// or null before the first switch.
extern mm_context_t *mmu_pid_loaded;
// The switch of a space without a PID, or with a stale one: the maps
// under mmu_context_lock.
void switch_mmu_context_locked(mm_context_t *next);
}

// switch_mmu_context's steps, in line for the scheduling pass (its own
// function and the pass's copy are this one code). A space that keeps its
// PID with nothing stale under it (nearly every switch) takes no lock:
// the lock orders the maps and owners between switches and releases, and
// this reads only the incoming space's own PID and its stale bit. Both
// change only in a switch or in that space's release; the space is live,
// and switches do not overlap: one core, a switch never sleeps, and no
// holder of the lock switches. load(id) loads the PID register; locked()
// calls switch_mmu_context_locked for next (a leaf branches to it).
template <typename Load, typename Locked>
static __always_inline void switch_mmu_context_steps(mm_context_t *next, Load load, Locked locked)
{
	unsigned id = next->id;
	if (__builtin_expect(id == MMU_NO_CONTEXT, 0) || (pid_stale_map[id / 32] >> (id % 32) & 1)) {
		locked();
		return;
	}
	// The register's space changes hands: the caller's previous space may
	// be stale (a kernel thread's borrowed one), so the register's own
	// record says which space leaves it.
	if (mmu_pid_loaded)
		mmu_pid_loaded->active = 0;
	next->active = 1;
	mmu_pid_loaded = next;
	load(id);
}

// A new address space has no PID until its first switch.
static inline void mmu_context_init_new(struct task_struct *, mm_context_t *mm)
{
	mm->id = MMU_NO_CONTEXT;
	mm->active = 0;
}
