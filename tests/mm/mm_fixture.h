// A simulated board for the memory tests: a host buffer stands in for low
// memory (physical 0 at its start), and the boot steps of the e500 set-up
// run over it: boot memory, the early node map, the zones, the hand-over.
#pragma once
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/pageblock-flags.h>
#include <orvane/bootmem.h>
#include <orvane/gfp.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include "fake_printk.h"

extern "C" unsigned host_warn_count;
extern int fake_slab_is_ready;

struct fake_range {
	u64 base, size;
};

// Forgets every page-allocator and boot-memory record and maps low memory
// afresh (min(ram, lowmem) bytes).
void mm_reset(u64 ram, u64 lowmem = 768ull << 20);
// mm_reset plus the boot: bitmap after the first reserved range, memory
// [0, ram) with the given reservations, zones DMA / Normal (empty) /
// HighMem, zonelists; with release, boot memory and high memory go to the
// page allocator as mem_boot_init hands them over.
void mm_boot(u64 ram, std::vector<fake_range> reserved = {{0, 4u << 20}}, bool release = true,
	     u64 lowmem = 768ull << 20);
// The hand-over of a boot made without release.
void mm_release();
// A byte mm_reset fills low memory with (-1: left as mapped, zero), so
// that a page record read before it is written shows.
extern int mm_ram_fill;
void mm_unmap();

struct free_snapshot {
	unsigned long total;
	u32 nr_free[MAX_NR_ZONES][MAX_ORDER];
	bool operator==(const free_snapshot &o) const
	{
		return total == o.total && !memcmp(nr_free, o.nr_free, sizeof nr_free);
	}
};
// Drains the per-CPU lists first: every free page is then in a buddy list.
free_snapshot mm_snapshot();
// Every free block lies in its zone, is aligned to its order, heads no
// other block, and the counts add up.
void mm_check_free_lists();
std::string printk_text();

static inline zone *zone_of(unsigned idx) { return &contig_page_data.node_zones[idx]; }
