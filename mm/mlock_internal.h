// Small helpers of the memory calls (mprotect, mremap, mlock, madvise, ...).
#pragma once
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>

static inline unsigned long mc_page_align(unsigned long x) { return (x + PAGE_SIZE - 1) & PAGE_MASK; }
static inline unsigned long mc_area_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}
// The current task's locked-memory limit in pages (all ones: no limit).
static inline unsigned long mc_memlock_limit_pages(void)
{
	struct signal_cache *sig = current->group_signals;
	u32 lim = sig ? sig->rlimits[RLIMIT_MEMLOCK].rlim_cur : RLIM_INFINITY;
	return lim == RLIM_INFINITY ? ~0ul : (unsigned long)lim >> PAGE_SHIFT;
}
