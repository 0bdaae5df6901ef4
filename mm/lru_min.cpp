// No LRU lists yet: pages are not queued for reclaim.
#include <orvane/swap.h>

extern "C" {
void lru_pagevecs_drain_local(void) {}
void lru_cache_add_list(struct page *, int) {}
int page_evictable_check(struct page *, struct vm_area_struct *) { return 1; }
void lru_add_unevictable(struct page *) {}
}
