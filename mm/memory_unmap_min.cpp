// No page tables behind user areas yet: unmapping only counts the accounted
// pages and takes the areas off their anon_vma and file, and nothing can be
// faulted in.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/rmap.h>
#include <orvane/errno.h>

extern "C" {
unsigned long areas_unmap_range(struct mmu_gather *, struct vm_area_struct *vma, unsigned long start_addr,
				unsigned long end_addr, unsigned long *nr_accounted, struct zap_details *)
{
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next) {
		unsigned long start = vma->vm_start > start_addr ? vma->vm_start : start_addr;
		unsigned long end = vma->vm_end < end_addr ? vma->vm_end : end_addr;
		if (start < end && (vma->vm_flags & AREA_ACCOUNT))
			*nr_accounted += (end - start) >> PAGE_SHIFT;
	}
	return end_addr;
}

void area_tables_free(struct mmu_gather *, struct vm_area_struct *vma, unsigned long, unsigned long)
{
	for (; vma; vma = vma->vm_next) {
		anon_vma_detach(vma);
		vma_unlink_file(vma);
	}
}

int pages_make_present(unsigned long, unsigned long) { return -EFAULT; }
struct page *pte_normal_page(struct vm_area_struct *, unsigned long, u64) { return nullptr; }
}
