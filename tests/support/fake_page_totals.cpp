// The page allocator's totals and free count (the commit charge, the
// queue limits and the cache sizes read them), for programs on the page
// allocator's fakes: fixed figures a test may change.
#include <orvane/types.h>

extern "C" {
unsigned long totalram_pages = 16384;
unsigned long total_reserve_pages;
unsigned long totalhigh_pages; // no high memory
unsigned long nr_free_pages(void) { return 1024; }
}
