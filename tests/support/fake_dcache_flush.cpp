// The cache flush after the kernel writes a page-cache page: the host's
// caches are coherent, so there is nothing to do.
#include <orvane/cacheflush.h>

extern "C" void flush_dcache_page(struct page *) {}
