// The cache flushes of a page (cacheflush_min.cpp, board only), for programs
// without the crypto fakes (which count flushes): the host has no cache to
// keep coherent.
#include <orvane/cacheflush.h>

extern "C" {
void flush_dcache_page(struct page *) {}
void flush_icache_user_range(struct vm_area_struct *, struct page *, unsigned long, int) {}
}
