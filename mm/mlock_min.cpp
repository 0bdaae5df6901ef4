// No memory locking yet: locked areas are counted, their pages are not
// faulted in or marked.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>

extern "C" {
int can_do_mlock(void)
{
	if (capable(CAP_IPC_LOCK))
		return 1;
	struct signal_cache *sig = current->group_signals;
	return !sig || sig->rlimits[RLIMIT_MEMLOCK].rlim_cur != 0;
}
long mlock_area_range(struct vm_area_struct *, unsigned long, unsigned long) { return 0; }
void munlock_area_range(struct vm_area_struct *vma, unsigned long, unsigned long) { vma->vm_flags &= ~AREA_LOCKED; }
void mlock_page_mark(struct page *page) { SetPageMlocked(page); }
void mlock_clear_page(struct page *) {}
}
