// include/orvane/highmem.h: temporary kernel mappings of pages. Declarations
// only, until memory management provides them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct page;

// Persistent mapping; may sleep for a slot. kunmap must not be called from
// interrupt context.
void *kmap(struct page *page);
void kunmap(struct page *page);
// Per-processor mapping in the given slot; interrupts must be off.
void *kmap_atomic(struct page *page, int type);
void kunmap_atomic(void *addr, int type);
}
