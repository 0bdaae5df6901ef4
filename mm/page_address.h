// mm/page_address.h: the hash that gives the window address of a mapped
// high page, shared by the look-up and the persistent mappings.
#pragma once
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <asm/pgtable.h>

struct page;

// Entry s belongs to window slot s.
struct page_address_map {
	struct page *page;
	void *virt;
	struct list_head list;
};

struct page_address_slot {
	struct list_head lh;
	spinlock_t lock;
};

constexpr unsigned PAGE_ADDRESS_HASH_BITS = 7;

extern "C" {
extern struct page_address_slot page_address_htable[1u << PAGE_ADDRESS_HASH_BITS];
extern struct page_address_map page_address_maps[LAST_PKMAP];
}

// The bucket of a page: the top bits of its record's address times a
// golden-ratio constant.
static inline struct page_address_slot *page_address_bucket(const struct page *page)
{
	u32 h = (u32)(unsigned long)page * 0x9e370001u;
	return &page_address_htable[h >> (32 - PAGE_ADDRESS_HASH_BITS)];
}

void page_address_hash_init();
