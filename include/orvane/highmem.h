// include/orvane/highmem.h: kernel mappings of pages that have no permanent
// kernel address. Low pages map at their direct address; high pages take a
// slot of the persistent window or, briefly, a per-processor fixed slot.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <asm/highmem.h>
#include <asm/pgtable.h>

extern "C" {
struct page;

// Persistent-window slot: count 0 free and unmapped, 1 free but still
// mapped, 2 + n in use n + 1 times; no_address when the frame has no
// page-address entry.
struct kmap_slot {
	atomic_t count;
	u32 no_address;
};
extern struct kmap_slot kmap_slots[LAST_PKMAP];
extern atomic_t kmap_hand, kmap_free, kmap_users;

// Persistent mapping; may sleep for a slot. kunmap must not be called from
// interrupt context.
void *kmap(struct page *page);
void kunmap(struct page *page);
// Per-processor mapping in the given slot; undone before sleeping.
void *kmap_atomic(struct page *page, int type);

// The persistent window itself.
void *kmap_high(struct page *page);
void kunmap_high(struct page *page);
// Like kmap_high without the per-task accounting; never null.
void *kmap_high_get(struct page *page);
void kmap_high_put(struct page *page);
// Maps any frame with the given protection (device memory too).
void *kmap_pfn_prot(unsigned long pfn, u32 prot);
// Drops one use of the window slot holding addr; other addresses are ignored.
void kunmap_address(const void *addr);
void kmap_flush_stale(void);
unsigned long highmem_free_pages(void);
// The window address of a high page, null while it is not mapped.
void *page_address_high(const struct page *page);
// Boot: every slot free but mapped, the page-address hash empty.
void page_address_table_init(void);
// Sections in which a user-access fault is fixed up, never waited on.
void pagefault_disable(void);
void pagefault_enable(void);
}
