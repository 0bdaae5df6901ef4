// No page cache whose pages user mappings could see stale: nothing to flush.
#include <orvane/cacheflush.h>

extern "C" void flush_dcache_page(struct page *) {}
