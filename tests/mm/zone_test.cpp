// Zone sizing from the early node map and the platform's limits, the early
// node map itself, and the per-zone tuning arithmetic.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "mm_fixture.h"

// A memory size and the zone ends expected for it, as exclusive frame numbers. With 4 KB pages,
// 1024 MB is 0x40000 frames; low memory stops at 0x30000, so HighMem gets the last 0x10000.
struct layout_case {
	unsigned ram_mb;
	unsigned long dma_end, high_end;
	const char *ranges; // the "Zone PFN ranges" report
};
static const layout_case layouts[] = {
	{512, 0x20000, 0x20000,
	 "Zone PFN ranges:\n  DMA      0x00000000 -> 0x00020000\n  Normal   0x00020000 -> 0x00020000\n"
	 "  HighMem  0x00020000 -> 0x00020000\n"},
	{1024, 0x30000, 0x40000,
	 "Zone PFN ranges:\n  DMA      0x00000000 -> 0x00030000\n  Normal   0x00030000 -> 0x00030000\n"
	 "  HighMem  0x00030000 -> 0x00040000\n"},
	{3072, 0x30000, 0xc0000,
	 "Zone PFN ranges:\n  DMA      0x00000000 -> 0x00030000\n  Normal   0x00030000 -> 0x00030000\n"
	 "  HighMem  0x00030000 -> 0x000c0000\n"},
};

TEST(zone_layout, dma_holds_low_memory_and_highmem_the_rest)
{
	for (const auto &c : layouts) {
		mm_boot((u64)c.ram_mb << 20);
		SCOPED_TRACE(c.ram_mb);
		// Lines printed at the default level carry its prefix.
		std::string log;
		// The body cuts one line off the front of all in each pass, which is what ends the loop.
		// Text without a final newline is taken whole, since npos + 1 would wrap to 0 and nothing
		// would be erased.
		for (std::string line, all = printk_text(); !all.empty();) {
			size_t nl = all.find('\n');
			line = all.substr(0, nl == std::string::npos ? all.size() : nl + 1);
			all.erase(0, line.size());
			log += line.size() > 2 && line[0] == '<' && line[2] == '>' ? line.substr(3) : line;
		}
		EXPECT_NE(log.find(c.ranges), std::string::npos) << log;
		EXPECT_NE(log.find("early_node_map[1] active PFN ranges\n    0: 0x00000000 -> "), std::string::npos);

		zone *dma = zone_of(ZONE_DMA), *normal = zone_of(ZONE_NORMAL), *high = zone_of(ZONE_HIGHMEM);
		EXPECT_EQ(dma->zone_start_pfn, 0u);
		EXPECT_EQ(dma->spanned_pages, c.dma_end);
		unsigned long memmap = (c.dma_end * sizeof(struct page) + PAGE_SIZE - 1) / PAGE_SIZE;
		EXPECT_EQ(dma->present_pages, c.dma_end - memmap) << "the page array is charged to its zone";
		EXPECT_EQ(normal->spanned_pages, 0u);
		EXPECT_EQ(normal->pageblock_flags, nullptr) << "an empty zone has no page-block bitmap";
		EXPECT_STREQ(normal->name, "Normal");
		EXPECT_EQ(high->spanned_pages, c.high_end - c.dma_end);
		if (c.high_end > c.dma_end) {
			EXPECT_EQ(high->zone_start_pfn, c.dma_end);
			EXPECT_TRUE(PageHighMem(pfn_to_page(c.dma_end)));
			EXPECT_EQ(page_address(pfn_to_page(c.dma_end)), nullptr);
			// The count is the index of the last populated zone plus one, so an empty Normal in
			// between still counts: 3 here, but 1 when only DMA has frames.
			EXPECT_EQ(contig_page_data.nr_zones, 3);
		} else {
			EXPECT_EQ(contig_page_data.nr_zones, 1);
		}
		EXPECT_FALSE(PageHighMem(pfn_to_page(c.dma_end - 1)));
		EXPECT_EQ(max_mapnr, c.high_end);
		EXPECT_EQ(highest_memmap_pfn, c.high_end - 1);
		EXPECT_EQ(contig_page_data.node_spanned_pages, c.high_end);
		EXPECT_EQ(nr_kernel_pages, dma->present_pages);
		EXPECT_EQ(nr_all_pages, dma->present_pages + high->present_pages);

		// The zonelist lists high memory first, then the low zones.
		zoneref *zr = contig_page_data.node_zonelists[0]._zonerefs;
		// Empty zones are left out of the list, so zr may step only past entries that exist.
		// Normal is not in it, and a null zone ends it.
		if (c.high_end > c.dma_end) {
			EXPECT_EQ((zr++)->zone, high);
		}
		EXPECT_EQ((zr++)->zone, dma);
		EXPECT_EQ(zr->zone, nullptr);
		EXPECT_NE(log.find("mobility grouping on.  Total pages: "), std::string::npos);

		// Every frame was handed over except the reservations.
		unsigned long reserved = 0;
		for (unsigned long pfn = 0; pfn < max_mapnr; pfn++)
			reserved += PageReserved(pfn_to_page(pfn));
		// Free frames parked on the per-CPU lists are not part of nr_free_pages, so their counts
		// are added. Normal needs no term because it is empty in each of these layouts.
		EXPECT_EQ(nr_free_pages() + zone_of(ZONE_DMA)->pageset.count + zone_of(ZONE_HIGHMEM)->pageset.count,
			  max_mapnr - reserved);
		EXPECT_EQ(totalram_pages, max_mapnr - reserved);
		EXPECT_EQ(totalhigh_pages, c.high_end - c.dma_end);
		mm_check_free_lists();
	}
	mm_unmap();
}

TEST(zone_layout, small_memory_turns_mobility_grouping_off)
{
	mm_boot(64u << 20);
	EXPECT_NE(printk_text().find("mobility grouping off"), std::string::npos);
	EXPECT_EQ(mobility_grouping_off, 1);
	EXPECT_EQ(allocflags_to_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	// Every block is written Unmovable whatever is asked.
	set_pageblock_migratetype(pfn_to_page(0), MIGRATE_MOVABLE);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(0)), MIGRATE_UNMOVABLE);
	mm_unmap();
}

TEST(early_node_map, ranges_merge_and_split)
{
	// The map is global and may hold ranges from an earlier test. Ranges are half-open, so [100,
	// 200) and [200, 300) touch and merge, while [400, 500) stays apart.
	early_map_clear();
	early_map_add_range(0, 100, 200);
	early_map_add_range(0, 120, 150); // inside: nothing added
	early_map_add_range(0, 200, 300); // touches the end: extends it
	early_map_add_range(0, 50, 100);  // touches the start: extends it
	early_map_add_range(0, 400, 500);
	ASSERT_EQ(nr_nodemap_entries, 2);
	EXPECT_EQ(early_node_map[0].start_pfn, 50u);
	EXPECT_EQ(early_node_map[0].end_pfn, 300u);
	EXPECT_EQ(absent_pages_in_range(0, 600), 50u + 100u + 100u);

	// Entry 0 keeps [50, 150) and the remainder, [160, 300), goes to the end as entry 2, behind
	// [400, 500). A split therefore leaves the map out of order.
	early_map_remove_range(0, 150, 160); // splits the first entry
	ASSERT_EQ(nr_nodemap_entries, 3);
	EXPECT_EQ(early_node_map[0].end_pfn, 150u);
	EXPECT_EQ(early_node_map[2].start_pfn, 160u);
	early_map_remove_range(0, 400, 500); // removes the second entry
	EXPECT_EQ(nr_nodemap_entries, 2);

	unsigned long s, e;
	// The node's range runs from the lowest start to the highest end and ignores holes: frame 155
	// lies between 50 and 300 and still belongs to no node.
	node_frame_range(0, &s, &e);
	EXPECT_EQ(s, 50u);
	EXPECT_EQ(e, 300u);
	EXPECT_EQ(early_frame_node_or_none(155), -1);
	EXPECT_EQ(early_frame_node_or_none(170), 0);

	early_map_clear();
	fake_printk_clear();
	// The gaps of five frames keep the ranges from merging, so each needs its own entry. The 33rd
	// finds the table full and is dropped with a message.
	for (unsigned long i = 0; i < 33; i++)
		early_map_add_range(0, i * 10, i * 10 + 5);
	EXPECT_EQ(nr_nodemap_entries, 32);
	EXPECT_NE(printk_text().find("More than 32 memory regions, truncating"), std::string::npos);
	fake_printk_clear();
	EXPECT_EQ(node_first_frame(0), 0u);
	early_map_clear();
	EXPECT_EQ(node_first_frame(0), 0u);
	EXPECT_NE(printk_text().find("Could not find start_pfn for node 0"), std::string::npos);
}

TEST(zone_tuning, pcp_batch_sizes)
{
	// The expected batches are powers of two less one, which comes to 0 for the small zones: 65536
	// frames give 15, 131072 give 31, and 200000 still give 31.
	struct {
		u32 present;
		int batch;
	} cases[] = {{0, 0}, {4000, 0}, {4096, 0}, {8192, 1}, {65536, 15}, {131072, 31}, {200000, 31}};
	for (auto c : cases) {
		zone z{};
		z.present_pages = c.present;
		EXPECT_EQ(zone_pcp_batch_size(&z), c.batch) << c.present;
	}
	zone_pcp z{};
	zone_pcp_init(&z, 0);
	EXPECT_EQ(z.batch, 1);
	EXPECT_EQ(z.high, 0);
}

TEST(zone_tuning, watermarks_and_reserves)
{
	mm_reset(1ull << 30);
	zone *dma = zone_of(ZONE_DMA), *high = zone_of(ZONE_HIGHMEM);
	// The zones' locks as the zone set-up leaves them.
	for_each_zone(z)
		spin_lock_init(&z->lock);
	// The page counts are set by hand, without building the zones. 1024 KB is 256 pages, and DMA,
	// holding all of low memory here, gets the whole 256. The low and high marks add a quarter and
	// a half of that: 320 and 384.
	dma->present_pages = 100000;
	high->present_pages = 20000;
	min_free_kbytes = 1024;
	zone_watermarks_setup();
	EXPECT_EQ(dma->watermark[WMARK_MIN], 256u);
	EXPECT_EQ(dma->watermark[WMARK_LOW], 320u);
	EXPECT_EQ(dma->watermark[WMARK_HIGH], 384u);
	EXPECT_EQ(high->watermark[WMARK_MIN], 32u) << "20000/1024 is raised to 32";
	// tmp for high memory is its share of pages_min: 256 * 20000 / 100000.
	EXPECT_EQ(high->watermark[WMARK_LOW], 32u + 51u / 4);
	EXPECT_EQ(high->watermark[WMARK_HIGH], 32u + 51u / 2);

	lowmem_reserve_ratio[0] = 0; // raised to 1 and kept
	// A zone's reserve is the pages of the zones above it divided by its ratio, so 0 cannot be
	// used as it is. Ratio 1 makes DMA hold back all 20000; 32 makes Normal hold back 625.
	lowmem_reserve_setup();
	EXPECT_EQ(lowmem_reserve_ratio[0], 1);
	EXPECT_EQ(dma->lowmem_reserve[ZONE_HIGHMEM], 20000u);
	EXPECT_EQ(zone_of(ZONE_NORMAL)->lowmem_reserve[ZONE_HIGHMEM], 20000u / 32);
	EXPECT_EQ(dma->lowmem_reserve[ZONE_DMA], 0u);
	// DMA: min(20000 + 384, 100000); HighMem: 32 + 25.
	EXPECT_EQ(total_reserve_pages, 20384u + 57u);

	// 262144 pages are 1 GB, so this zone has 4 GB and the ratio is the whole part of sqrt(10 *
	// 4), about 6.32. One page less than 1 GB counts as no gigabytes, and the ratio is then 1, not
	// 0.
	dma->present_pages = 262144 * 4;
	zone_inactive_ratio_compute(dma);
	EXPECT_EQ(dma->inactive_ratio, 6u) << "sqrt(40)";
	dma->present_pages = 262143;
	zone_inactive_ratio_compute(dma);
	EXPECT_EQ(dma->inactive_ratio, 1u);
	mm_unmap();
}

TEST(zone_tuning, min_free_kbytes_from_low_memory)
{
	mm_boot(512u << 20);
	watermark_min_boot_init();
	unsigned long low = zone_of(ZONE_DMA)->present_pages;
	// A page is 4 KB and the root is taken of 16 times the kilobytes, hence the factor 64. All
	// 131072 frames would give 2896; the page array charged to the zone makes it slightly less.
	EXPECT_EQ((unsigned long)min_free_kbytes, (unsigned long)std::sqrt((double)(low * 64)));
	EXPECT_GT(zone_of(ZONE_DMA)->watermark[WMARK_MIN], 0u);
	mm_unmap();
}

TEST(zone_iteration, zones_and_zonelists)
{
	mm_boot(1u << 30, {{0, 4u << 20}}, false);
	EXPECT_EQ(node_data_first(), &contig_page_data);
	EXPECT_EQ(node_data_next(node_data_first()), nullptr);
	EXPECT_EQ(zone_next(zone_of(ZONE_MOVABLE)), nullptr);
	EXPECT_EQ(zone_next(zone_of(ZONE_DMA)), zone_of(ZONE_NORMAL));
	zone *z;
	zoneref *r = zonelist_skip_zones(contig_page_data.node_zonelists[0]._zonerefs, ZONE_DMA, nullptr, &z);
	EXPECT_EQ(z, zone_of(ZONE_DMA)) << "highest index 0 skips high memory";
	zonelist_skip_zones(r + 1, ZONE_DMA, nullptr, &z);
	EXPECT_EQ(z, nullptr);
	int n = 0;
	for_each_zone(zz)
		n++;
	EXPECT_EQ(n, 4);
	mm_unmap();
}

TEST(boot_hash_tables, sized_from_low_memory)
{
	mm_boot(256u << 20, {{0, 4u << 20}}, false);
	unsigned shift = 0, mask = 0;
	fake_printk_clear();
	// With 0 entries asked for, the size follows memory: 2^28 bytes at one bucket per 2^13 bytes
	// is 2^15 buckets. At 4 bytes each they take 131072 bytes, which is 32 pages or order 5.
	void *t = boot_hash_table_alloc("Dentry cache", 4, 0, 13, HASH_EARLY, &shift, &mask, 0);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(shift, 15u);
	EXPECT_EQ(mask, 0x7fffu);
	EXPECT_NE(printk_text().find("<6>Dentry cache hash table entries: 32768 (order: 5, 131072 bytes)\n"),
		  std::string::npos)
		<< printk_text();

	boot_hash_table_alloc("Limited", 4, 0, 13, HASH_EARLY, &shift, nullptr, 1000);
	EXPECT_EQ(shift, 9u) << "lowered to the limit, rounded down";

	shift = 4;
	boot_hash_table_alloc("PID", 4, 0, 18, HASH_EARLY | HASH_SMALL, &shift, &mask, 4096);
	EXPECT_EQ(shift, 10u);

	// After the hand-over the table comes from the page allocator.
	totalram_pages += bootmem_release_all();
	// Its owner takes the heads as they come: a block that held other data
	// comes back cleared.
	pcp_lists_drain_all();
	// The late table's 1000 buckets round up to 1024, which at 8 bytes fill exactly this order 1
	// block. Without the pattern written first, finding zeros in it would prove nothing.
	unsigned long used = __get_free_pages(GFP_KERNEL, 1);
	ASSERT_NE(used, 0ul);
	memset((void *)used, 0xa5, 2 * PAGE_SIZE);
	free_pages(used, 1);
	void *late = boot_hash_table_alloc("Late", 8, 1000, 0, 0, &shift, &mask, 0);
	ASSERT_NE(late, nullptr);
	EXPECT_EQ(shift, 10u);
	EXPECT_FALSE(PageReserved(virt_to_page(late)));
	EXPECT_EQ((unsigned long)late, used) << "the block just freed is taken again";
	const unsigned char *bytes = (const unsigned char *)late;
	EXPECT_EQ(std::count(bytes, bytes + 8 * 1024, 0), 8 * 1024);

	// A caller that writes every bucket itself gets the block as it is,
	// sized the same.
	memset(late, 0xa5, 8 * 1024);
	free_pages_exact(late, 8 * 1024);
	// Pages held on the per-CPU lists cannot merge with their neighbours. Draining them lets the
	// order 1 block form again, so that raw gets the address that bytes still points to.
	pcp_lists_drain_all();
	fake_printk_clear();
	void *raw = boot_hash_table_alloc("Raw", 8, 1000, 0, HASH_NOZERO, &shift, &mask, 0);
	ASSERT_EQ(raw, late);
	EXPECT_EQ(shift, 10u);
	EXPECT_EQ(mask, 0x3ffu);
	EXPECT_EQ(std::count(bytes, bytes + 8 * 1024, 0xa5), 8 * 1024) << "not cleared first";
	EXPECT_NE(printk_text().find("<6>Raw hash table entries: 1024 (order: 1, 8192 bytes)\n"), std::string::npos)
		<< printk_text();
	mm_unmap();
}

TEST(zone_layout, holes_are_absent_and_a_sparse_zone_keeps_its_present_count)
{
	// Low memory [0, 768 MB); high memory only 10 frames, 60000 frames on.
	mm_reset(1ull << 30);
	unsigned long low = 0x30000, hs = low + 60000, he = hs + 10;
	bootmem_node_setup(0, 1024, 0, low);
	early_map_add_range(0, hs, he); // out of order: the set-up sorts the map
	early_map_add_range(0, 0, low);
	bootmem_free_active_ranges(0, low);
	ASSERT_EQ(bootmem_reserve_range(0, 1025 * PAGE_SIZE, BOOTMEM_DEFAULT), 0);
	// Each limit is the frame where a zone ends. Normal ends where DMA does and so is empty, while
	// high memory spans the hole up to he.
	unsigned long limits[MAX_NR_ZONES] = {low, low, he, 0};
	zone_ranges_boot_init(limits);
	EXPECT_EQ(early_node_map[0].start_pfn, 0u);

	zone *high = zone_of(ZONE_HIGHMEM);
	EXPECT_EQ(high->spanned_pages, he - low);
	EXPECT_EQ(high->present_pages, 10u) << "the page array would need more than the zone has";
	// The array covers the whole span of 60010 frames, hole included. At 32 bytes a record, for
	// example, it would take 469 pages; the zone has 10, so nothing is subtracted.
	unsigned long memmap = ((he - low) * sizeof(struct page) + PAGE_SIZE - 1) / PAGE_SIZE;
	char want[80];
	snprintf(want, sizeof want, "<4>  HighMem zone: %lu pages exceeds realsize 10\n", memmap);
	EXPECT_NE(printk_text().find(want), std::string::npos) << printk_text();
	// The node's count is taken before any page array is charged, so it is the full low + 10.
	EXPECT_EQ(contig_page_data.node_present_pages, low + 10);
	EXPECT_EQ(absent_pages_in_range(low, he), 60000u);
	EXPECT_EQ(high->pageset.batch, 1) << "a tiny zone spills every free";
	mm_unmap();
}
