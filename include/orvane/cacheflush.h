// include/orvane/cacheflush.h: keeping the instruction side and other
// mappings coherent with data written through a kernel mapping.
// Declarations only, until the architecture provides them.
#pragma once

extern "C" {
struct page;

// Writes the page's dirty data-cache lines back.
void flush_dcache_page(struct page *page);
struct vm_area_struct;
// After the kernel wrote len bytes at user address addr of page (ptrace
// pokes): the instruction cache must not run stale code.
void flush_icache_user_range(struct vm_area_struct *vma, struct page *page, unsigned long addr, int len);
}
