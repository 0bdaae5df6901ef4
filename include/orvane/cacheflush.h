// include/orvane/cacheflush.h: keeping the instruction side and other
// mappings coherent with data written through a kernel mapping.
// Declarations only, until the architecture provides them.
#pragma once

extern "C" {
struct page;

// Writes the page's dirty data-cache lines back.
void flush_dcache_page(struct page *page);
}
