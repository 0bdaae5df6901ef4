// Resizing and moving mappings of the caller's address space.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/fs.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/security.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include "memory_internal.h"
#include "mlock_internal.h"


// At most this many entries move under one hold of the page-table lock.
#define RELOCATE_STEP (64 * PAGE_SIZE)

extern "C" {

// Returns how many bytes of the range were dealt with, holes included; less than len means a page
// table for the destination could not be allocated. mremap_move_area then calls it again with the
// areas swapped to undo the part done.
unsigned long page_tables_relocate(struct vm_area_struct *vma, unsigned long old_addr,
				   struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len)
	NO_THREAD_SAFETY_ANALYSIS // the file's lock is taken only for file areas
{
	struct mm_struct *mm = vma->vm_mm;
	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	unsigned long done = 0;
	// Upward: a move down within one range never lands on an entry not
	// yet moved.
	while (done < len) {
		unsigned long from = old_addr + done, to = new_addr + done;
		// A step stays inside one page table on both sides. With a PGDIR_SIZE of 0x400000, from
		// 0x3ff000 and to 0x800000 leave 0x1000 and 0x400000, so a single 4 KiB page moves first.
		unsigned long step = PGDIR_SIZE - (from & (PGDIR_SIZE - 1));
		unsigned long room = PGDIR_SIZE - (to & (PGDIR_SIZE - 1));
		if (room < step)
			step = room;
		if (step > RELOCATE_STEP)
			step = RELOCATE_STEP;
		if (step > len - done)
			step = len - done;
		pgd_t *opgd = pgd_offset(mm, from);
		if (pgd_bad(*opgd))
			top_entry_clear_bad(opgd);
		if (pgd_none(*opgd)) {
			done += step;
			continue;
		}
		pgd_t *npgd = pgd_offset(mm, to);
		if (pgd_bad(*npgd))
			top_entry_clear_bad(npgd);
		if (pgd_none(*npgd) && pte_table_alloc(mm, npgd))
			break;
		if (mapping) {
			// Keeps a truncation of the file from clearing the new range before the old one and so
			// missing entries moved in between. Zeroing the count stops the new area from passing
			// as one that truncation has already handled. The file's lock is taken outside
			// page_table_lock.
			spin_lock(&mapping->i_mmap_lock);
			new_vma->vm_truncate_count = 0;
		}
		spin_lock(&mm->page_table_lock);
		for (unsigned long off = 0; off < step; off += PAGE_SIZE) {
			pte_t *opte = pte_offset(opgd, from + off);
			if (pte_none(*opte))
				continue;
			pte_t e = pte_clear_flush(vma, from + off, opte);
			pte_store_filtered(mm, to + off, pte_offset(npgd, to + off), e);
		}
		spin_unlock(&mm->page_table_lock);
		if (mapping)
			spin_unlock(&mapping->i_mmap_lock);
		done += step;
		cond_resched();
	}
	return done;
}

// Finds the area for a resize and checks that it may grow. The charge for the growth comes last,
// so no error is returned once *charged is set; from then on the caller has to give it back if the
// resize fails.
struct vm_area_struct *mremap_area_check(unsigned long addr, unsigned long old_len, unsigned long new_len,
					 unsigned long *charged)
{
	struct mm_struct *mm = current->addr_space;
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start > addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (old_len > vma->vm_end - addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (new_len > old_len) {
		if (vma->vm_flags & (AREA_DONTEXPAND | AREA_PFNMAP))
			return (struct vm_area_struct *)ERR_PTR(-EFAULT);
		// The page offset of addr itself, checked next for wrapping. An area at 0x10000 with
		// vm_pgoff 5 and 4 KiB pages gives 7 for addr 0x12000.
		unsigned long pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
		if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
			return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	}
	unsigned long grow = new_len > old_len ? (new_len - old_len) >> PAGE_SHIFT : 0;
	if ((vma->vm_flags & AREA_LOCKED) && !capable(CAP_IPC_LOCK) &&
	    mm->locked_vm + grow > mc_memlock_limit_pages())
		return (struct vm_area_struct *)ERR_PTR(-EAGAIN);
	if (!vm_may_expand(mm, grow))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	if ((vma->vm_flags & AREA_ACCOUNT) && grow) {
		if (capability_vm_enough_memory(mm, (long)grow))
			return (struct vm_area_struct *)ERR_PTR(-EFAULT);
		*charged = grow;
	}
	return vma;
}

unsigned long mremap_move_area(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
			       unsigned long new_len, unsigned long new_addr)
{
	struct mm_struct *mm = vma->vm_mm;
	// The copy adds an area and cutting the old range out of the middle of its area can add more,
	// so room is checked while nothing has changed yet.
	if (mm->map_count >= sysctl_max_map_count - 3)
		return (unsigned long)-ENOMEM;
	unsigned long new_pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *new_vma = vma_copy_to(&vma, new_addr, new_len, new_pgoff);
	if (!new_vma)
		return (unsigned long)-ENOMEM;
	unsigned long moved = page_tables_relocate(vma, old_addr, new_vma, new_addr, old_len);
	if (moved < old_len) {
		// Put back what moved and drop the new area instead of the old one.
		page_tables_relocate(new_vma, new_addr, vma, old_addr, moved);
		// Swapping the roles lets the shared code below unmap the new area, while new_addr now
		// carries the error to return.
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = (unsigned long)-ENOMEM;
	}
	u32 vm_flags = vma->vm_flags;
	unsigned long excess = 0;
	bool split = false;
	if (vm_flags & AREA_ACCOUNT) {
		// The unmap below must not return the charge the new area keeps.
		vma->vm_flags &= ~AREA_ACCOUNT;
		// Pages of the area that stay behind. Moving 0x12000-0x14000 out of 0x10000-0x18000 with 4
		// KiB pages leaves 8 - 2 = 6, and split is true because pieces remain on both sides.
		excess = mc_area_pages(vma) - (old_len >> PAGE_SHIFT);
		split = old_addr > vma->vm_start && old_addr + old_len < vma->vm_end;
	}
	// total_vm counts both copies for a moment, which must not be recorded as a peak.
	unsigned long hiwater = mm->hiwater_vm;
	// The unmap below takes old_len (or, after a failed move, the new
	// area) off these counts again.
	mm->total_vm += new_len >> PAGE_SHIFT;
	vma_stat_account(mm, vma->vm_flags, vma->vm_file, (long)(new_len >> PAGE_SHIFT));
	if (do_munmap(mm, old_addr, old_len) < 0) {
		// The old area stays mapped without AREA_ACCOUNT, so the charge for its remaining pages is
		// returned here.
		vm_committed_as -= (s64)excess;
		excess = 0;
	}
	mm->hiwater_vm = hiwater;
	if (excess) {
		vma->vm_flags |= AREA_ACCOUNT;
		// The piece above the hole is a separate area and needs the flag as well.
		if (split)
			vma->vm_next->vm_flags |= AREA_ACCOUNT;
	}
	if (vm_flags & AREA_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		if (new_len > old_len)
			mlock_area_range(new_vma, new_addr + old_len, new_addr + new_len);
	}
	return new_addr;
}

// May the area of addr grow in place from old_len to new_len?
static bool area_grows_in_place(struct vm_area_struct *vma, unsigned long addr, unsigned long new_len)
{
	unsigned long end = addr + new_len;
	if (end < addr)
		return false;
	if (vma->vm_next && vma->vm_next->vm_start < end)
		return false;
	// MAP_FIXED asks whether the whole enlarged range is allowed at this place. An error is a
	// small negative number and so has bits below the page size set, unlike a valid address.
	unsigned long r = get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED);
	return !(r & ~PAGE_MASK);
}

unsigned long mremap_apply(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			   unsigned long new_addr)
{
	struct mm_struct *mm = current->addr_space;
	unsigned long charged = 0;
	unsigned long ret = (unsigned long)-EINVAL;
	struct vm_area_struct *vma;
	if (flags & ~(MREMAP_MAYMOVE | MREMAP_FIXED))
		return ret;
	if (addr & ~PAGE_MASK)
		return ret;
	old_len = mc_page_align(old_len);
	new_len = mc_page_align(new_len);
	if (!new_len)
		return ret;

	if (flags & MREMAP_FIXED) {
		if (!(flags & MREMAP_MAYMOVE))
			return ret;
		if (new_addr & ~PAGE_MASK)
			return ret;
		if (new_len > TASK_SIZE || new_addr > TASK_SIZE - new_len)
			return ret;
		// The two ranges may not share a byte.
		if (new_addr < addr + old_len && addr < new_addr + new_len)
			return ret;
		ret = (unsigned long)(long)capability_mmap_addr_check(nullptr, 0, 0, 0, new_addr, 1);
		if (ret)
			return ret;
		// Comes before the area lookup, because unmapping can split or free areas and a pointer
		// found earlier could be stale. The old contents of the destination are gone even if a
		// later step fails.
		ret = (unsigned long)(long)do_munmap(mm, new_addr, new_len);
		if (ret)
			return ret;
		if (old_len >= new_len) {
			// With equal lengths this unmaps nothing, and any error for the zero length is
			// ignored.
			ret = (unsigned long)(long)do_munmap(mm, addr + new_len, old_len - new_len);
			if (ret && old_len != new_len)
				return ret;
			old_len = new_len;
		}
		vma = mremap_area_check(addr, old_len, new_len, &charged);
		if (IS_ERR(vma)) {
			ret = (unsigned long)PTR_ERR(vma);
			goto out;
		}
		unsigned long map_flags = MAP_FIXED | ((vma->vm_flags & AREA_MAYSHARE) ? MAP_SHARED : 0);
		ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
					vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		if (ret & ~PAGE_MASK)
			goto out;
		ret = mremap_move_area(vma, addr, old_len, new_len, new_addr);
		goto out;
	}

	if (old_len >= new_len) {
		ret = (unsigned long)(long)do_munmap(mm, addr + new_len, old_len - new_len);
		if (ret && old_len != new_len)
			return ret;
		return addr;
	}

	vma = mremap_area_check(addr, old_len, new_len, &charged);
	if (IS_ERR(vma)) {
		ret = (unsigned long)PTR_ERR(vma);
		goto out;
	}
	// Growth in place needs a range that reaches the area's end; otherwise the area's own pages
	// are in the way.
	if (old_len == vma->vm_end - addr && area_grows_in_place(vma, addr, new_len)) {
		long pages = (long)((new_len - old_len) >> PAGE_SHIFT);
		vma_bounds_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr);
		mm->total_vm += (unsigned long)pages;
		vma_stat_account(mm, vma->vm_flags, vma->vm_file, pages);
		if (vma->vm_flags & AREA_LOCKED) {
			mm->locked_vm += (unsigned long)pages;
			mlock_area_range(vma, addr + old_len, addr + new_len);
		}
		return addr;
	}
	ret = (unsigned long)-ENOMEM;
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = (vma->vm_flags & AREA_MAYSHARE) ? MAP_SHARED : 0;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		ret = new_addr;
		if (new_addr & ~PAGE_MASK)
			goto out;
		ret = (unsigned long)(long)capability_mmap_addr_check(nullptr, 0, 0, 0, new_addr, 1);
		if (ret)
			goto out;
		ret = mremap_move_area(vma, addr, old_len, new_len, new_addr);
	}
out:
	// Reached with charged still 0 when the check failed. On success the charge stays with the
	// area.
	if ((ret & ~PAGE_MASK) && charged)
		vm_committed_as -= (s64)charged;
	return ret;
}

unsigned long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			     unsigned long new_addr)
{
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);
	unsigned long ret = mremap_apply(addr, old_len, new_len, flags, new_addr);
	anon_up_write(&mm->mmap_sem);
	return ret;
}

} // extern "C"
