// mm/internal.h: what the page allocator, boot memory and zone set-up share
// among themselves, and the few services of other subsystems they call,
// declared here until their owners' headers exist.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/jiffies.h>

#ifdef ORVANE_TARGET
#define __mm_service __weak
#else
#define __mm_service
#endif

extern "C" {
void dump_stack(void) __mm_service;
void add_taint(unsigned flag);
// The slab allocator's allocation by size, for boot-memory calls made
// after it is up.
void *kzalloc(size_t size, gfp_t flags);
}

constexpr unsigned TAINT_BAD_PAGE = 5;

static inline unsigned long mm_jiffies(void) { return jiffies; }

// The frame number of a low-memory physical address and back.
static inline unsigned long pfn_of(phys_addr_t phys) { return (unsigned long)(phys >> PAGE_SHIFT); }
static inline phys_addr_t pfn_phys(unsigned long pfn) { return (phys_addr_t)pfn << PAGE_SHIFT; }

// Page records of a set-up zone (mmzone.cpp).
extern "C" void memmap_init_zone(unsigned long size, int zone_idx, unsigned long start_pfn);
static inline unsigned long pages_up(unsigned long bytes) { return (bytes + PAGE_SIZE - 1) >> PAGE_SHIFT; }
