// The data-cache flush of a page, for programs without the crypto fakes
// (which count flushes): the host has no cache to keep coherent.
#include <orvane/cacheflush.h>

extern "C" void flush_dcache_page(struct page *) {}
