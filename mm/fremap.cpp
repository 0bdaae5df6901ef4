// remap_file_pages: a shared file area whose pages show file pages in any
// order. The area becomes nonlinear (it leaves its file's tree for the
// file's nonlinear list) and each page's entry records its file offset,
// which the fault path reads back.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/mman.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/rmap.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/backing-dev.h>
#include <orvane/bug.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "memory_internal.h"

namespace {

constexpr unsigned long PGOFF_LIMIT = 1ul << 29;

void hiwater_rss_raise(struct mm_struct *mm)
{
	unsigned long rss = mm->file_rss + mm->anon_rss;
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

// Drops whatever the entry maps and leaves it recording file page pgoff.
int install_file_entry(struct vm_area_struct *vma, unsigned long addr, u32 pgoff)
	// pte_get_locked takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *ptep = pte_get_locked(mm, addr, &ptl);
	if (!ptep)
		return -ENOMEM;
	pte_t old = *ptep;
	if (pte_present(old)) {
		*ptep = 0;
		local_flush_tlb_page(&mm->context, addr);
		if (struct page *page = pte_normal_page(vma, addr, old)) {
			if (pte_dirty(old))
				set_page_dirty(page);
			rmap_remove(page);
			page_cache_release(page);
			hiwater_rss_raise(mm);
			mm->file_rss--;
		}
	} else if (!pte_none(old) && !pte_file(old)) {
		swap_free(pte_to_swp_entry(old));
	}
	pte_set(mm, addr, ptep, pgoff_to_pte(pgoff));
	spin_unlock(ptl);
	return 0;
}

// The area that may take the range, or null.
struct vm_area_struct *remap_area(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);
	if (!vma || vma->vm_start > start || !(vma->vm_flags & AREA_SHARED))
		return nullptr;
	if (vma->vm_private_data && !(vma->vm_flags & AREA_NONLINEAR))
		return nullptr;
	if (!(vma->vm_flags & AREA_CAN_NONLINEAR))
		return nullptr;
	if (end <= start || end > vma->vm_end)
		return nullptr;
	return vma;
}

} // namespace

extern "C" long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
					 unsigned long pgoff, unsigned long flags)
	// mmap_sem is taken for reading and upgraded to writing when the area must change
	NO_THREAD_SAFETY_ANALYSIS
{
	if (prot)
		return -EINVAL;
	unsigned long end = start + size;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return -EINVAL;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff || pgoff + (size >> PAGE_SHIFT) >= PGOFF_LIMIT)
		return -EINVAL;

	struct mm_struct *mm = current->addr_space;
	bool writing = false;
	anon_down_read(&mm->mmap_sem);
	long err;
	struct vm_area_struct *vma;
	for (;;) {
		err = -EINVAL;
		vma = remap_area(mm, start, end);
		if (!vma)
			goto out;
		if (vma->vm_flags & AREA_NONLINEAR)
			break;
		err = 0;
		if (pgoff == linear_page_index(vma, start))
			goto out;
		if (!writing) {
			anon_up_read(&mm->mmap_sem);
			anon_down_write(&mm->mmap_sem);
			writing = true;
			continue;
		}
		struct address_space *mapping = vma->vm_file->f_mapping;
		if (bdi_cap_account_dirty(mapping->backing_dev_info)) {
			// Dirty accounting needs linear areas: map the file again
			// over the range at the asked-for offset instead.
			struct file *file = get_file(vma->vm_file);
			unsigned long addr = mmap_region_setup(file, start, size, flags & MAP_NONBLOCK, vma->vm_flags, pgoff);
			fput(file);
			err = IS_ERR_VALUE(addr) ? (long)addr : 0;
			BUG_ON(!err && addr != start);
			goto out;
		}
		spin_lock(&mapping->i_mmap_lock);
		vma_tree_remove(vma, &mapping->i_mmap);
		vma->vm_flags |= AREA_NONLINEAR;
		list_add_tail(&vma->shared.vm_set.list, &mapping->i_mmap_nonlinear);
		spin_unlock(&mapping->i_mmap_lock);
		break;
	}

	if (vma->vm_flags & AREA_LOCKED) {
		u32 saved = vma->vm_flags;
		munlock_area_range(vma, start, start + size);
		vma->vm_flags = saved;
	}
	for (unsigned long i = 0; i < (size >> PAGE_SHIFT); i++) {
		err = install_file_entry(vma, start + (i << PAGE_SHIFT), (u32)(pgoff + i));
		if (err)
			goto out;
	}
	err = 0;
	if (!(flags & MAP_NONBLOCK)) {
		if (vma->vm_flags & AREA_LOCKED) {
			mlock_area_range(vma, start, start + size);
		} else {
			if (writing) {
				anon_downgrade_write(&mm->mmap_sem);
				writing = false;
			}
			(void)pages_make_present(start, start + size);
		}
	}
out:
	if (writing)
		anon_up_write(&mm->mmap_sem);
	else
		anon_up_read(&mm->mmap_sem);
	return err;
}
