// mm/internal.h: what the page allocator, boot memory and zone set-up share
// among themselves.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/jiffies.h>

#include <orvane/kernel.h>
#include <orvane/slab.h>

static inline unsigned long mm_jiffies(void) { return jiffies; }

// The frame number of a low-memory physical address and back.
static inline unsigned long pfn_of(phys_addr_t phys) { return (unsigned long)(phys >> PAGE_SHIFT); }
static inline phys_addr_t pfn_phys(unsigned long pfn) { return (phys_addr_t)pfn << PAGE_SHIFT; }

// Page records of a set-up zone (mmzone.cpp).
extern "C" void memmap_init_zone(unsigned long size, int zone_idx, unsigned long start_pfn);

// A unit of records (RECORD_UNIT frames) that is wholly free in boot memory
// when its zone is set up gets only its first record then; boot memory has
// the others written when the unit is reserved (the set-up state,
// memmap_records_reserved). A unit released whole stays so (its first
// record in the released state) until the buddy allocator takes a block
// holding it (memmap_block_write); one released in part or in a block that
// fails its test is written by the release (memmap_records_released).
constexpr unsigned long LAZY_RECORD_UNITS = (768ul << (20 - PAGE_SHIFT)) >> RECORD_UNIT_ORDER; // low memory
extern "C" void memmap_records_reserved(unsigned long pfn, unsigned long n);
extern "C" void memmap_records_released(unsigned long pfn, unsigned long n);
// The units of a block released from boot memory with a bit in fresh (bit
// i: the unit at page + i units) get their first record released; the
// others are left to the allocator.
extern "C" void memmap_units_defer(struct page *page, unsigned int order, u64 fresh);
// A block of the given order, taken off the free lists from one of order
// at least RECORD_UNIT_ORDER, gets its unwritten units written (the unit
// holding it if it is smaller than one); zone lock held.
extern "C" void memmap_block_write(struct page *page, unsigned int order);
// The first run of units from pfn (unit-aligned) below end that are wholly
// free in boot memory, left unwritten for now: returns its start and sets
// *run_end; end when there is none (bootmem.cpp).
extern "C" unsigned long bootmem_records_defer(unsigned long pfn, unsigned long end, unsigned long *run_end);
// Releases a block of boot memory whose units with a bit in fresh (bit i:
// the unit at page + i units) are unwritten (page_alloc.cpp).
extern "C" void free_boot_block_units(struct page *page, unsigned int order, u64 fresh);
static inline unsigned long pages_up(unsigned long bytes) { return (bytes + PAGE_SIZE - 1) >> PAGE_SHIFT; }
