// No page cache whose pages user mappings could see stale: nothing to flush.
#include <orvane/cacheflush.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <asm/cacheflush.h>

extern "C" void flush_dcache_page(struct page *) {}

extern "C" void flush_icache_user_range(struct vm_area_struct *vma, struct page *page, unsigned long addr, int len)
{
	void *k = page_address(page);
	if (!(vma->vm_flags & AREA_EXEC) || !k)
		return;
	unsigned long start = (unsigned long)k + (addr & ~PAGE_MASK);
	flush_icache_range(start, start + (unsigned long)len);
}
