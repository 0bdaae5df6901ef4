// Which pages of a range of the caller's address space are resident.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include "memory_internal.h"

// Entries filled per round, one page of the temporary vector.
#define MINCORE_ROUND PAGE_SIZE

// Answers residency queries in rounds: sys_mincore walks the areas with mmap_sem held for reading,
// mincore_fill turns a run of page-table entries into bytes of a temporary page, and the bytes are
// copied to the user after the semaphore is dropped. A page that is not mapped is looked up in its
// file's page cache, where it counts as present once it is up to date.
extern "C" unsigned char mincore_cached_page(struct address_space *mapping, u32 pgoff)
{
	struct page *page = find_get_page(mapping, pgoff);
	if (!page)
		return 0;
	unsigned char present = PageUptodate(page) ? 1 : 0;
	put_page(page);
	return present;
}

static unsigned char file_state(struct vm_area_struct *vma, u32 pgoff)
{
	return vma->vm_file ? mincore_cached_page(vma->vm_file->f_mapping, pgoff) : 0;
}

// Fills vec for n pages from addr, all inside vma and one page-table page.
static void mincore_fill(struct vm_area_struct *vma, unsigned long addr, unsigned long n, unsigned char *vec)
{
	struct mm_struct *mm = vma->vm_mm;
	u32 pgoff = (u32)(((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
	pgd_t *pgd = pgd_offset(mm, addr);
	// With no page table here nothing is mapped, so the page cache alone answers. Anonymous areas
	// have no file and read as 0.
	if (pgd_none(*pgd) || pgd_bad(*pgd)) {
		for (unsigned long i = 0; i < n; i++)
			vec[i] = file_state(vma, pgoff + (u32)i);
		return;
	}
	spin_lock(&mm->page_table_lock);
	for (unsigned long i = 0; i < n; i++) {
		pte_t e = *pte_offset(pgd, addr + i * PAGE_SIZE);
		if (pte_present(e)) {
			vec[i] = 1;
		} else if (pte_none(e)) {
			vec[i] = file_state(vma, pgoff + (u32)i);
		} else if (pte_file(e)) {
			vec[i] = file_state(vma, pte_to_pgoff(e));
		} else {
			u32 val = pte_swap_value(e);
			u32 type = swap_value_type(val);
			// A page being migrated is still in memory, though its entry is not a present one for
			// the moment.
			if (type == SWP_MIGRATION_READ || type == SWP_MIGRATION_WRITE) {
				vec[i] = 1;
			} else {
				struct page *page = lookup_swap_cache(pte_to_swp_entry(e));
				vec[i] = page && PageUptodate(page) ? 1 : 0;
				if (page)
					put_page(page);
			}
		}
	}
	spin_unlock(&mm->page_table_lock);
}

extern "C" long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec)
{
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!access_ok((const void __user *)start, len))
		return -ENOMEM;
	// Rounds up without adding to len, which could wrap: with 4096-byte pages, 4097 bytes give 1 +
	// 1 = 2.
	unsigned long pages = (len >> PAGE_SHIFT) + ((len & ~PAGE_MASK) != 0);
	if (!access_ok(vec, pages))
		return -EFAULT;
	auto *tmp = (unsigned char *)__get_free_page(GFP_USER);
	if (!tmp)
		return -EAGAIN;
	struct mm_struct *mm = current->addr_space;
	long ret = 0;
	while (pages) {
		anon_down_read(&mm->mmap_sem);
		unsigned long want = pages < MINCORE_ROUND ? pages : MINCORE_ROUND;
		unsigned long done = 0;
		while (done < want) {
			unsigned long addr = start + (done << PAGE_SHIFT);
			struct vm_area_struct *vma = find_vma(mm, addr);
			if (!vma || vma->vm_start > addr) {
				// A hole fails the call, and the bytes gathered in this round are dropped; those
				// of earlier rounds have already reached the user.
				ret = -ENOMEM;
				break;
			}
			// A run stops at the end of the page table, of the area or of the round, whichever is
			// nearest, as mincore_fill looks up one pgd entry per call.
			unsigned long n = PTRS_PER_PTE - pte_index(addr);
			unsigned long in_area = (vma->vm_end - addr) >> PAGE_SHIFT;
			if (n > in_area)
				n = in_area;
			if (n > want - done)
				n = want - done;
			mincore_fill(vma, addr, n, tmp + done);
			done += n;
		}
		anon_up_read(&mm->mmap_sem);
		if (ret)
			break;
		// Writing to user memory may fault, and the fault needs mmap_sem, so the copy waits until
		// it is released.
		if (copy_to_user(vec, tmp, done)) {
			ret = -EFAULT;
			break;
		}
		pages -= done;
		vec += done;
		start += done << PAGE_SHIFT;
	}
	free_page((unsigned long)tmp);
	return ret;
}
