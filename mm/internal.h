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

constexpr unsigned TAINT_BAD_PAGE = 5;

static inline unsigned long mm_jiffies(void) { return jiffies; }

// The frame number of a low-memory physical address and back.
static inline unsigned long pfn_of(phys_addr_t phys) { return (unsigned long)(phys >> PAGE_SHIFT); }
static inline phys_addr_t pfn_phys(unsigned long pfn) { return (phys_addr_t)pfn << PAGE_SHIFT; }

// Page records of a set-up zone (mmzone.cpp).
extern "C" void memmap_init_zone(unsigned long size, int zone_idx, unsigned long start_pfn);
static inline unsigned long pages_up(unsigned long bytes) { return (bytes + PAGE_SIZE - 1) >> PAGE_SHIFT; }
