// Locking memory: the mlock family of calls, the mlocked mark of pages and
// their moves to and from the unevictable list, and the locked-memory
// accounting of address spaces (that of users is in mlock_shm.cpp).
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/vmstat.h>
#include <orvane/swap.h>
#include <orvane/rmap.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "mlock_internal.h"


// Pages faulted in and marked per round of the area walk.
#define FAULT_IN_BATCH 16

extern "C" {

// Carries out the locking calls in layers. The system calls take mmap_sem for writing, with rights
// and limits checked where locking is asked for; mlock_range_apply or mlockall_apply then walks
// the areas and passes pieces to mlock_area_fixup, which splits or merges them, adjusts locked_vm
// and faults pages in or releases them. For single pages, mlock_page_mark and mlock_page_release
// keep the mark, the NR_MLOCK count and the page's list in step. mlock_area_range and
// munlock_area_range leave locked_vm to their callers.
int can_do_mlock(void)
{
	if (capable(CAP_IPC_LOCK))
		return 1;
	struct signal_cache *sig = current->group_signals;
	return !sig || sig->rlimits[RLIMIT_MEMLOCK].rlim_cur != 0;
}

void mlock_page_mark(struct page *page)
{
	BUG_ON(!PageLocked(page));
	// The test-and-set makes marking idempotent: a page mapped by several locked areas is counted
	// in NR_MLOCK once.
	if (TestSetPageMlocked(page))
		return;
	zone_page_state_add(1, page_zone(page), NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGS_MLOCKED);
	// The put-back sees the mark and files the page as unevictable.
	if (!lru_page_isolate(page))
		lru_page_putback(page);
}

void mlock_page_release(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!TestClearPageMlocked(page))
		return;
	zone_page_state_add(-1, page_zone(page), NR_MLOCK);
	// Isolation returns 0 on success. The page then goes back through the put-back, which files it
	// by whatever mark rmap_munlock left on it.
	if (!lru_page_isolate(page)) {
		// Another locked area mapping the page marks it again.
		int ret = rmap_munlock(page);
		if (ret == UNMAP_SUCCESS || ret == UNMAP_AGAIN)
			count_vm_event(UNEVICTABLE_PGS_MUNLOCKED);
		lru_page_putback(page);
	} else if (PageUnevictable(page)) {
		// Somebody else has the page off its list, so it cannot be moved from here and is counted
		// as stranded.
		count_vm_event(UNEVICTABLE_PGS_STRANDED);
	} else {
		count_vm_event(UNEVICTABLE_PGS_MUNLOCKED);
	}
}

} // extern "C"

// Faults in and marks the pages of [start, end) of a locked area; 0 or the
// walk's error.
static long mlock_area_fault_in(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	struct mm_struct *mm = vma->vm_mm;
	BUG_ON(start & ~PAGE_MASK);
	BUG_ON(end & ~PAGE_MASK);
	BUG_ON(start < vma->vm_start || end > vma->vm_end);
	unsigned flags = WALK_TOUCH | WALK_GET;
	// Writable areas are faulted in for writing, so that private pages are copied now and not at
	// the first store after the call.
	if (vma->vm_flags & AREA_WRITE)
		flags |= WALK_WRITE;
	// The guard page at the foot of a stack stays unmapped.
	if ((vma->vm_flags & AREA_GROWSDOWN) && start == vma->vm_start) {
		struct vm_area_struct *prev = nullptr;
		find_vma_with_prev(mm, start, &prev);
		// The page is skipped when start is the true foot of the stack. If another
		// downward-growing area ends exactly here, the stack merely continues across a split and
		// the page is an ordinary one.
		if (!prev || prev->vm_end != start || !(prev->vm_flags & AREA_GROWSDOWN))
			start += PAGE_SIZE;
	}
	struct page *pages[FAULT_IN_BATCH];
	while (start < end) {
		long nr = (long)((end - start) >> PAGE_SHIFT);
		if (nr > FAULT_IN_BATCH)
			nr = FAULT_IN_BATCH;
		long got = user_pages_walk(current, mm, start, nr, flags, pages, nullptr);
		if (got < 0)
			return got;
		// No progress without an error would loop forever, so it is turned into -EFAULT.
		if (got == 0)
			return -EFAULT;
		// Freshly faulted pages may still wait in this CPU's batches; they must be on a list
		// before mlock_page_mark can isolate them.
		lru_pagevecs_drain_local();
		for (long i = 0; i < got; i++) {
			struct page *page = pages[i];
			if (page->mapping) {
				lock_page(page);
				// Truncation may have taken it from its file meanwhile.
				if (page->mapping)
					mlock_page_mark(page);
				unlock_page(page);
			}
			put_page(page);
		}
		start += (unsigned long)got << PAGE_SHIFT;
	}
	return 0;
}

extern "C" {

// Returns how many pages did not become locked, which callers take off their accounting: 0 for an
// ordinary area, the whole range for special ones, whose AREA_LOCKED is cleared. For an ordinary
// area a fault-in error is ignored and the area stays flagged as locked.
long mlock_area_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	BUG_ON(!(vma->vm_flags & AREA_LOCKED));
	long pages = (long)((end - start) >> PAGE_SHIFT);
	if (vma->vm_flags & (AREA_IO | AREA_PFNMAP)) {
		vma->vm_flags &= ~AREA_LOCKED;
		return pages;
	}
	if (vma->vm_flags & (AREA_DONTEXPAND | AREA_RESERVED)) {
		pages_make_present(start, end);
		vma->vm_flags &= ~AREA_LOCKED;
		return pages;
	}
	mlock_area_fault_in(vma, start, end);
	return 0;
}

void munlock_area_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	lru_pagevecs_drain_local();
	// The flag goes first: mlock_page_release looks for other locked areas mapping the page, and
	// this one must no longer count among them.
	vma->vm_flags &= ~AREA_LOCKED;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		// Holes and special entries come back as error pointers.
		struct page *page = page_lookup_in_area(vma, addr, WALK_GET | WALK_DUMP);
		if (page && !IS_ERR(page)) {
			lock_page(page);
			// The mapping is tested under the page lock, since a page cut from its file before
			// that has none.
			if (page->mapping)
				mlock_page_release(page);
			unlock_page(page);
			put_page(page);
		}
		cond_resched();
	}
}

} // extern "C"

// Sets or clears the locked flag of [start, end) of an area, splitting or
// merging it; *prev is the area then covering start.
static long mlock_area_fixup(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			     unsigned long end, u32 newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	long ret = 0;
	const bool lock = newflags & AREA_LOCKED;
	if (newflags == vma->vm_flags || (vma->vm_flags & (AREA_IO | AREA_PFNMAP))) {
		*prev = vma;
		return 0;
	}
	if (vma->vm_flags & (AREA_DONTEXPAND | AREA_RESERVED)) {
		// Driver and special areas are not flagged or counted.
		if (lock)
			pages_make_present(start, end);
		*prev = vma;
		return 0;
	}
	// The area returned covers the range but may be a neighbour that absorbed it, so vma is
	// replaced and not used in its old form again.
	struct vm_area_struct *area = vma_range_isolate(mm, *prev, vma, start, end, newflags);
	if (IS_ERR(area)) {
		*prev = vma;
		return (int)PTR_ERR(area);
	}
	vma = area;
	*prev = vma;
	unsigned long pages = (end - start) >> PAGE_SHIFT;
	if (lock) {
		mm->locked_vm += pages;
		vma->vm_flags = newflags;
		ret = mlock_area_fault_in(vma, start, end);
		// Translates fault-in errors into those of the calls: an address that cannot be faulted
		// reads as -ENOMEM, a shortage of memory as -EAGAIN.
		if (ret == -EFAULT)
			ret = -ENOMEM;
		else if (ret == -ENOMEM)
			ret = -EAGAIN;
	} else {
		mm->locked_vm -= pages;
		munlock_area_range(vma, start, end);
		vma->vm_flags = newflags;
	}
	return ret;
}

static long mlock_range_apply(unsigned long start, unsigned long len, bool on)
{
	struct mm_struct *mm = current->addr_space;
	len = mc_page_align(len);
	unsigned long end = start + len;
	// Rejects a range that wraps past the top of the address space.
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	struct vm_area_struct *prev = nullptr;
	struct vm_area_struct *vma = find_vma_with_prev(mm, start, &prev);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	// When the range begins inside an area, that area is its own predecessor, as the merge code
	// expects.
	if (start > vma->vm_start)
		prev = vma;
	for (unsigned long nstart = start;;) {
		u32 newflags = vma->vm_flags & ~AREA_LOCKED;
		if (on)
			newflags |= AREA_LOCKED;
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		long err = mlock_area_fixup(vma, &prev, nstart, tmp, newflags);
		if (err)
			return err;
		nstart = tmp;
		// The fixup may have merged the piece with areas further up, so the walk resumes at the
		// end of the area now covering it.
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			return 0;
		vma = prev->vm_next;
		// A gap between areas fails the call, while the pieces before it keep their new state.
		if (!vma || vma->vm_start != nstart)
			return -ENOMEM;
	}
}

extern "C" {

long sys_mlock(unsigned long start, unsigned long len)
{
	if (!can_do_mlock())
		return -EPERM;
	// Empties the page batches of the CPUs so that pages can be isolated, before mmap_sem is
	// taken.
	lru_pagevecs_drain_everywhere();
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	// The offset within the first page is added before rounding. With 4096-byte pages, start
	// 0x1ffe and len 4 give 0x1002, hence 0x2000: two pages from 0x1000.
	len = mc_page_align(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;
	long err = -ENOMEM;
	unsigned long want = mm->locked_vm + (len >> PAGE_SHIFT);
	if (want <= mc_memlock_limit_pages() || capable(CAP_IPC_LOCK))
		err = mlock_range_apply(start, len, true);
	anon_up_write(&mm->mmap_sem);
	return err;
}

long sys_munlock(unsigned long start, unsigned long len)
{
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	len = mc_page_align(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;
	long err = mlock_range_apply(start, len, false);
	anon_up_write(&mm->mmap_sem);
	return err;
}

} // extern "C"

static long mlockall_apply(int flags)
{
	struct mm_struct *mm = current->addr_space;
	// def_flags is merged into the flags of areas made later. Without MCL_FUTURE it is reset,
	// which is how munlockall, passing 0, ends an earlier request.
	mm->def_flags = (flags & MCL_FUTURE) ? AREA_LOCKED : 0;
	if (flags == MCL_FUTURE)
		return 0;
	struct vm_area_struct *prev = nullptr;
	// The step goes through prev because a merge may have freed the area just handled.
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = prev->vm_next) {
		u32 newflags = vma->vm_flags & ~AREA_LOCKED;
		if (flags & MCL_CURRENT)
			newflags |= AREA_LOCKED;
		// A failure on one area does not stop the others.
		mlock_area_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags);
	}
	return 0;
}

extern "C" {

long sys_mlockall(int flags)
{
	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE)))
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	lru_pagevecs_drain_everywhere();
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	long ret = -ENOMEM;
	// Locking what exists now is measured by the whole address space; MCL_FUTURE alone skips this
	// test, since new mappings are checked as they are made.
	if (!(flags & MCL_CURRENT) || mm->total_vm <= mc_memlock_limit_pages() || capable(CAP_IPC_LOCK))
		ret = mlockall_apply(flags);
	anon_up_write(&mm->mmap_sem);
	return ret;
}

long sys_munlockall(void)
{
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	long ret = mlockall_apply(0);
	anon_up_write(&mm->mmap_sem);
	return ret;
}

int locked_memory_charge(struct mm_struct *mm, struct rlimit *limits, size_t size)
{
	unsigned long pages = mc_page_align(size) >> PAGE_SHIFT;
	unsigned long as_lim = limits[RLIMIT_AS].rlim_cur >> PAGE_SHIFT;
	unsigned long lock_lim = limits[RLIMIT_MEMLOCK].rlim_cur >> PAGE_SHIFT;
	int ret = -ENOMEM;
	anon_down_write(&mm->mmap_sem);
	// Both limits are tested before either counter moves, so a refusal leaves nothing to undo.
	if (mm->total_vm + pages <= as_lim && mm->locked_vm + pages <= lock_lim) {
		mm->total_vm += pages;
		mm->locked_vm += pages;
		ret = 0;
	}
	anon_up_write(&mm->mmap_sem);
	return ret;
}

// Takes the same size as the charge, since both round it up to whole pages.
void locked_memory_refund(struct mm_struct *mm, size_t size)
{
	unsigned long pages = mc_page_align(size) >> PAGE_SHIFT;
	anon_down_write(&mm->mmap_sem);
	mm->total_vm -= pages;
	mm->locked_vm -= pages;
	anon_up_write(&mm->mmap_sem);
}

} // extern "C"
