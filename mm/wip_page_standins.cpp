// Until the page allocator lands: what the slab and the mappings use of it,
// weak, so the image links; no page is ever handed out.
#ifdef ORVANE_TARGET
#include <orvane/compiler.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>

extern "C" {
__weak gfp_t gfp_allowed = 0x3fff2f;
__weak struct pglist_data contig_page_data;
__weak atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
__weak struct page *mem_map;
__weak unsigned long max_mapnr;
__weak int movable_zone;
__weak struct page *alloc_pages(gfp_t, unsigned int) { return nullptr; }
__weak void __free_pages(struct page *, unsigned int) {}
__weak unsigned long page_to_pfn(const struct page *page) { return (unsigned long)(page - mem_map); }
__weak struct page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
__weak bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }
}
#endif
