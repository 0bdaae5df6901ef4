// No reverse mappings: areas are not chained, and a page only counts its
// mappings. Every anonymous area shares one anchor, enough to mark its
// pages anonymous.
#include <orvane/rmap.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

extern "C" {
void anon_vma_cache_init(void) {}
void anon_vma_attach(struct vm_area_struct *) {}

alignas(8) static char anon_anchor[8];

int anon_vma_ensure(struct vm_area_struct *vma)
{
	if (!vma->anon_vma)
		vma->anon_vma = (struct anon_vma *)anon_anchor;
	return 0;
}

void anon_vma_unlink(struct vm_area_struct *) {}

void rmap_add_new_anon(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	atomic_set(&page->_mapcount, 0);
	page->mapping = (struct address_space *)((unsigned long)vma->anon_vma | 1);
	page->index = (u32)(((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
}

void rmap_add_anon(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	if (atomic_inc_return(&page->_mapcount) == 0)
		rmap_add_new_anon(page, vma, address);
}

void rmap_add_file(struct page *page) { atomic_inc(&page->_mapcount); }
void rmap_remove(struct page *page) { atomic_dec(&page->_mapcount); }
}
