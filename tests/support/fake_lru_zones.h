// tests/support/fake_lru_zones.h: what the page cache and its LRU lists
// need of the page allocator and the zones: freeing by record, and one node
// whose zones have their LRU lists. Included by the page fakes that stand
// in for one another (fake_mm, fake_alias_pages), so one program has one
// copy.
#pragma once
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>

extern "C" {
struct pglist_data contig_page_data;
atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
int movable_zone;

void free_page_to_pcp(struct page *page, int)
{
	page->flags &= ~PAGE_FLAGS_MASK;
	page->mapping = nullptr;
	__free_pages(page, 0);
}
void free_page_hot(struct page *page) { free_page_to_pcp(page, 0); }
void free_page_cold(struct page *page) { free_page_to_pcp(page, 1); }
// Blocks of these fakes are never compound.
void compound_page_free(struct page *page) { __free_pages(page, 0); }
}

static int fake_lru_zones_init = [] {
	for (auto &z : contig_page_data.node_zones) {
		spin_lock_init(&z.lru_lock);
		for (auto &l : z.lru)
			INIT_LIST_HEAD(&l);
	}
	return 0;
}();
