// Changing the protection of ranges of the caller's address space.
#include <orvane/mm.h>
#include <orvane/err.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/personality.h>
#include <orvane/security.h>
#include <orvane/perf_event.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include "memory_internal.h"
#include "mlock_internal.h"

// Gives a page range new access rights in two layers: the flags of its areas and the page-table
// entries already present. sys_mprotect checks the request, takes mmap_sem for writing and walks
// the areas from start to end, handing each piece to vma_protection_fixup. That settles the memory
// charge, isolates the piece as an area, stores the new flags and then rewrites the entries under
// page_table_lock. A failure partway leaves the pieces already done with their new rights.
#define PROT_SEM 0x8u

// Rewrites the present entries of [start, end) with prot; with dirty_ok a
// dirty entry stays writable (shared areas that want write notification,
// and private areas whose pages are all their own).
static void protection_range_rewrite(struct vm_area_struct *vma, unsigned long start, unsigned long end, u32 prot,
				     bool dirty_ok)
{
	struct mm_struct *mm = vma->vm_mm;
	for (unsigned long addr = start; addr < end;) {
		pgd_t *pgd = pgd_offset(mm, addr);
		// The end of the span one top-level entry maps: with a PGDIR_SIZE of 0x400000, addr
		// 0x401000 gives 0x800000. In the topmost span the sum wraps to 0, which the next test
		// turns into end.
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next == 0 || next > end)
			next = end;
		if (pgd_none(*pgd) || pgd_bad(*pgd)) {
			addr = next;
			continue;
		}
		spin_lock(&mm->page_table_lock);
		for (; addr < next; addr += PAGE_SIZE) {
			pte_t *ptep = pte_offset(pgd, addr);
			pte_t e = *ptep;
			if (pte_present(e)) {
				// The entry is cleared and flushed before it is changed, so a dirty bit the
				// processor sets late is carried into n and not lost.
				pte_t n = pte_modify(pte_clear_flush(vma, addr, ptep), prot);
				if (dirty_ok && pte_dirty(n))
					n = pte_mkwrite(n);
				pte_set(mm, addr, ptep, n);
			} else if (!pte_none(e) && !pte_file(e)) {
				// A page under migration would come back writable from a write-type entry; the
				// read type makes the next write fault and check the area's flags.
				u32 val = pte_swap_value(e);
				if (swap_value_type(val) == SWP_MIGRATION_WRITE)
					pte_set(mm, addr, ptep,
						swap_value_pte(swap_value_make(SWP_MIGRATION_READ, swap_value_offset(val))));
			}
		}
		spin_unlock(&mm->page_table_lock);
	}
}

extern "C" void area_own_pages_reprotect(struct vm_area_struct *vma)
{
	const bool writable = (vma->vm_flags & (AREA_WRITE | AREA_SHARED)) == AREA_WRITE;
	protection_range_rewrite(vma, vma->vm_start, vma->vm_end, vma->vm_page_prot, writable);
}

extern "C" int vma_protection_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
				    unsigned long end, u32 newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	u32 oldflags = vma->vm_flags;
	long pages = (long)((end - start) >> PAGE_SHIFT);
	long charged = 0;
	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	// A private area becoming writable needs its copies charged; one made
	// read-only keeps its charge, so flipping back charges nothing twice.
	if ((newflags & AREA_WRITE) &&
	    !(oldflags & (AREA_ACCOUNT | AREA_WRITE | AREA_HUGETLB | AREA_SHARED | AREA_NORESERVE))) {
		if (capability_vm_enough_memory(mm, pages))
			return -ENOMEM;
		charged = pages;
		newflags |= AREA_ACCOUNT;
	}
	struct vm_area_struct *area = vma_range_isolate(mm, *pprev, vma, start, end, newflags);
	if (IS_ERR(area)) {
		vm_committed_as -= charged;
		*pprev = vma;
		return (int)PTR_ERR(area);
	}
	vma = area;
	*pprev = vma;
	vma->vm_flags = newflags;
	u32 prot = vm_get_page_prot(newflags);
	bool dirty_ok = false;
	// Asked after vm_flags is stored, because the answer is drawn from the area. Leaving
	// AREA_SHARED out of prot then keeps clean entries read-only, so the first write to each
	// faults and can be noticed.
	if (vma_wants_write_notify(vma)) {
		prot = vm_get_page_prot(newflags & ~AREA_SHARED);
		dirty_ok = true;
	}
	vma->vm_page_prot = prot;
	protection_range_rewrite(vma, start, end, prot, dirty_ok);
	vma_stat_account(mm, oldflags, vma->vm_file, -pages);
	vma_stat_account(mm, newflags, vma->vm_file, pages);
	if (newflags & AREA_EXEC)
		perf_record_mmap(vma);
	return 0;
}

extern "C" long sys_mprotect(unsigned long start, unsigned long len, unsigned long prot)
{
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	prot &= ~(PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = mc_page_align(len);
	// A sum that wraps and a len that rounding up turned into 0 both leave end at or below start.
	unsigned long end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM))
		return -EINVAL;
	if ((prot & PROT_READ) && (current->inherited.personality_word & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;
	const u32 want = (u32)prot & (AREA_READ | AREA_WRITE | AREA_EXEC);

	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	long err = -ENOMEM;
	struct vm_area_struct *prev = nullptr;
	struct vm_area_struct *vma = find_vma_with_prev(mm, start, &prev);
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		err = -EINVAL;
		if (!(vma->vm_flags & AREA_GROWSDOWN))
			goto out;
	} else if (grows & PROT_GROWSUP) {
		err = -EINVAL; // no area grows up here
		goto out;
	} else if (vma->vm_start > start) {
		goto out;
	}
	// With start inside the area, the part below start becomes the neighbour before the piece, so
	// the area itself is passed as prev.
	if (start > vma->vm_start)
		prev = vma;
	for (unsigned long nstart = start;;) {
		u32 newflags = (vma->vm_flags & ~(AREA_READ | AREA_WRITE | AREA_EXEC)) | want;
		// Each granted right needs its may-bit (AREA_MAYREAD is AREA_READ << 4).
		if (want & ~(vma->vm_flags >> 4)) {
			err = -EACCES;
			goto out;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		err = vma_protection_fixup(vma, &prev, nstart, tmp, newflags);
		if (err)
			goto out;
		nstart = tmp;
		// The piece may have been merged into a longer area. If tmp is 0x5000 and prev now ends at
		// 0x7000, the walk resumes at 0x7000.
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			err = -ENOMEM;
			goto out;
		}
	}
out:
	anon_up_write(&mm->mmap_sem);
	return err;
}
