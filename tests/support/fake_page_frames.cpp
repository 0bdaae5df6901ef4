// The frame array for programs on the page allocator's fake: records a
// test sets itself, and the boot's memory bounds (the totals are
// fake_page_totals').
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/bootmem.h>

extern "C" {
struct page *mem_map;
unsigned long max_mapnr;

struct zone *first_zone(void) { return contig_page_data.node_zones; }
struct zone *next_zone(struct zone *zone)
{
	return zone + 1 < contig_page_data.node_zones + MAX_NR_ZONES ? zone + 1 : nullptr;
}

// A test writes every record it sets: none is left for the allocator.
bool memmap_unit_unwritten(unsigned long) { return false; }
void memmap_unit_ensure(unsigned long) {}
bool memmap_unit_held(unsigned long) { return false; }
void memmap_range_ensure(unsigned long, unsigned long) {}

unsigned long high_memory;
}
