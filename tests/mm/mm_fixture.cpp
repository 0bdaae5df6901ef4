// The simulated board of mm_fixture.h.
#include "mm_fixture.h"
#include <sys/mman.h>

extern "C" {
// Host address that stands for physical 0. mm_reset points it at each new mapping, so addresses
// worked out before a reset are stale after it.
unsigned long host_lowmem_offset;
int slab_ready(void) { return fake_slab_is_ready; }
}
int fake_slab_is_ready;
int mm_ram_fill = -1;

static void *ram;
static size_t ram_len;

// Clearing the pointer makes a second call do nothing, so a test may unmap and the next mm_reset
// may call this again. It relies on ram_len still being the old length, which is why mm_reset
// unmaps before setting a new one.
void mm_unmap()
{
	if (ram)
		munmap(ram, ram_len);
	ram = nullptr;
}

void mm_reset(u64 ram_bytes, u64 lowmem)
{
	mm_unmap();
	// Only low memory gets a buffer. With 1 GB of RAM and the default split, 768 MB are mapped and
	// the upper 256 MB exist as frame numbers alone.
	ram_len = (size_t)std::min(ram_bytes, lowmem);
	ram = mmap(nullptr, ram_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	ASSERT_NE(ram, MAP_FAILED);
	if (mm_ram_fill >= 0)
		memset(ram, mm_ram_fill, ram_len);
	host_lowmem_offset = (unsigned long)ram;

	memset(&contig_page_data, 0, sizeof contig_page_data);
	mem_map = nullptr;
	max_mapnr = highest_memmap_pfn = 0;
	movable_zone = 0;
	for (auto &c : vm_stat)
		atomic_set(&c, 0);
	early_map_clear();
	for (int i = 0; i < 4; i++)
		arch_zone_lowest_possible_pfn[i] = arch_zone_highest_possible_pfn[i] = 0;
	zone_movable_pfn[0] = required_kernelcore = required_movablecore = dma_reserve = 0;
	nr_kernel_pages = nr_all_pages = 0;
	min_free_kbytes = 0;
	memset(bootmem_node_data, 0, sizeof bootmem_node_data);
	// An empty list head points to itself, so zeroing would not do here. The old links must go
	// too, as the node data was just wiped.
	INIT_LIST_HEAD(&bdata_list);
	bootmem_debug = 0;
	totalram_pages = totalhigh_pages = total_reserve_pages = total_usable_pages = 0;
	gfp_allowed = GFP_ALL_MASK;
	mobility_grouping_set(0);
	lowmem_reserve_ratio[0] = 256;
	lowmem_reserve_ratio[1] = lowmem_reserve_ratio[2] = 32;
	percpu_pagelist_fraction = 0;
	max_pfn = (unsigned long)(ram_bytes >> PAGE_SHIFT);
	max_low_pfn = (unsigned long)(ram_len >> PAGE_SHIFT);
	min_low_pfn = 0;
	fake_slab_is_ready = 0;
	fake_printk_clear();
}

void mm_boot(u64 ram_bytes, std::vector<fake_range> reserved, bool release, u64 lowmem)
{
	mm_reset(ram_bytes, lowmem);
	unsigned long map_pages = bootmem_map_pages_needed(max_low_pfn);
	// The bitmap goes right behind the first range, so the list must not be empty. For the default
	// 4 MB and 4 KB pages that is frame 1024.
	unsigned long map_pfn = (unsigned long)((reserved[0].base + reserved[0].size) >> PAGE_SHIFT);
	reserved.push_back({(u64)map_pfn << PAGE_SHIFT, (u64)map_pages << PAGE_SHIFT});

	bootmem_node_setup(0, map_pfn, 0, max_low_pfn);
	early_map_add_range(0, 0, max_pfn);
	// Freeing comes before the reservations: done the other way round, it would release the frames
	// they hold.
	bootmem_free_active_ranges(0, max_low_pfn);
	for (auto &r : reserved)
		ASSERT_EQ(bootmem_reserve_range(r.base, (unsigned long)r.size, BOOTMEM_DEFAULT), 0);
	active_ranges_mark_present(0);

	// Each entry is the frame where a zone ends. Normal ends where DMA does and is therefore
	// empty.
	unsigned long limits[MAX_NR_ZONES] = {max_low_pfn, max_low_pfn, max_pfn, 0};
	zone_ranges_boot_init(limits);
	zonelists_rebuild_all();
	if (release)
		mm_release();
}

void mm_release()
{
	totalram_pages += bootmem_release_all();
	for (unsigned long pfn = max_low_pfn; pfn < max_pfn; pfn++) {
		struct page *page = pfn_to_page(pfn);
		// The count must drop while the flag is still set; after the clear below this would
		// subtract 0.
		memmap_reserved_pages -= PageReserved(page);
		ClearPageReserved(page);
		// __free_pages drops one reference, so the page needs exactly one to be freed.
		init_page_count(page);
		__free_pages(page, 0);
		totalhigh_pages++;
		totalram_pages++;
	}
}

free_snapshot mm_snapshot()
{
	pcp_lists_drain_all();
	free_snapshot s{};
	s.total = nr_free_pages();
	for (unsigned z = 0; z < MAX_NR_ZONES; z++)
		for (unsigned o = 0; o < MAX_ORDER; o++)
			s.nr_free[z][o] = zone_of(z)->free_area[o].nr_free;
	return s;
}

void mm_check_free_lists()
{
	unsigned long total = 0;
	for (unsigned z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = zone_of(z);
		if (!zone->spanned_pages)
			continue; // no free lists
		unsigned long zone_free = 0;
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			unsigned long n = 0;
			struct page *p;
			for (auto &head : zone->free_area[o].free_list)
				list_for_each_entry(p, &head, lru) {
					unsigned long pfn = page_to_pfn(p);
					ASSERT_TRUE(PageBuddy(p)) << "pfn " << pfn;
					ASSERT_EQ(page_order(p), o) << "pfn " << pfn;
					ASSERT_EQ(pfn & ((1ul << o) - 1), 0ul) << "pfn " << pfn << " order " << o;
					ASSERT_TRUE(zone_spans_pfn(zone, pfn + (1ul << o) - 1)) << "pfn " << pfn;
					for (unsigned long i = 1; i < (1ul << o); i++) {
						// A unit's first record is checked even when the rest is unwritten. The
						// others may still hold the fill byte, where a PageBuddy test would mean
						// nothing.
						if ((pfn + i) % RECORD_UNIT && memmap_unit_unwritten(pfn + i))
							continue; // not written until handed out
						ASSERT_FALSE(PageBuddy(p + i)) << "pfn " << pfn + i << " inside a free block";
					}
					n++;
				}
			ASSERT_EQ(n, zone->free_area[o].nr_free) << zone->name << " order " << o;
			// Blocks become pages here: 3 blocks of order 4 add 48.
			zone_free += n << o;
		}
		// Pages on the per-CPU list are not counted free.
		ASSERT_EQ(zone_free, (unsigned long)zone_page_state(zone, NR_FREE_PAGES)) << zone->name;
		total += zone_free;
	}
	ASSERT_EQ(total, nr_free_pages());
}

// The length is passed along, so the text doesn't depend on a terminating zero.
std::string printk_text() { return std::string(fake_printk_log, fake_printk_len); }
