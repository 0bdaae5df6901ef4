// A page's kernel address and back: a low page's by its frame, a high
// page's its window while it is mapped. Apart from the persistent mappings
// and the zones, so that code over the page records alone can use it.
#include "page_address.h"
#include "internal.h"
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/export.h>

extern "C" {
struct page_address_slot page_address_htable[1u << PAGE_ADDRESS_HASH_BITS];
struct page_address_map page_address_maps[LAST_PKMAP];
}

void page_address_hash_init()
{
	for (auto &m : page_address_maps) {
		m.page = nullptr;
		m.virt = nullptr;
		INIT_LIST_HEAD(&m.list);
	}
	for (auto &b : page_address_htable) {
		INIT_LIST_HEAD(&b.lh);
		spin_lock_init(&b.lock);
	}
}

// Out of line, so that a low page's address needs no frame of its own.
extern "C" noinline void *page_address_high(const struct page *page)
{
	page_address_slot *pas = page_address_bucket(page);
	if (!pas->lh.next)
		return nullptr; // before the table is set up nothing is mapped
	spin_irqsave_guard g(&pas->lock);
	page_address_map *e;
	list_for_each_entry(e, &pas->lh, list) {
		if (e->page == page)
			return e->virt;
	}
	return nullptr;
}
EXPORT_SYMBOL(page_address_high);

// Index arithmetic on mem_map; frames at or above max_mapnr have no record.
extern "C" struct page *virt_to_page(const void *addr) { return pfn_to_page(pfn_of(lowmem_phys(addr))); }
extern "C" struct page *nth_page(struct page *page, unsigned long n) { return page + n; }
extern "C" bool PageHighMem(const struct page *page) { return is_highmem_idx(page_zonenum(page)); }

extern "C" void *page_address_low(const struct page *page)
{
	if (PageHighMem(page))
		return nullptr;
	return lowmem_virt(pfn_phys(page_to_pfn(page)));
}

extern "C" void *page_address(const struct page *page)
{
	if (PageHighMem(page))
		return page_address_high(page);
	return page_address_low(page);
}
