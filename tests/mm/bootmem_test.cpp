// The boot-memory bitmap: reservations, allocation with alignment, goal and
// packing, the hand-over count and the slab fallback.
#include "mm_fixture.h"
#include <vector>

// 256 frames; the bitmap in frame 0, frames 1-255 free.
static bootmem_data *small_node()
{
	mm_reset(1u << 20);
	bootmem_node_setup(0, 0, 0, 256);
	bootmem_free_range(PAGE_SIZE, 255 * PAGE_SIZE);
	return &bootmem_node_data[0];
}

static unsigned long frame_of(void *p) { return (unsigned long)(lowmem_phys(p) >> PAGE_SHIFT); }
static bool reserved(unsigned long pfn)
{
	return (bootmem_node_data[0].node_bootmem_map[pfn / 32] >> (pfn % 32)) & 1;
}

TEST(bootmem, bitmap_size)
{
	struct {
		unsigned long frames, pages;
	} cases[] = {{0, 0}, {1, 1}, {32768, 1}, {32769, 2}, {262144, 8}, {262145, 9}};
	for (auto c : cases)
		EXPECT_EQ(bootmem_map_pages_needed(c.frames), c.pages) << c.frames;
}

TEST(bootmem, small_allocations_share_a_frame)
{
	small_node();
	char *a = (char *)bootmem_alloc_or_panic(100, 32, 0);
	char *b = (char *)bootmem_alloc_or_panic(100, 32, 0);
	EXPECT_EQ(frame_of(a), 1u);
	EXPECT_EQ(b - a, 128) << "the second starts at the next 32-byte boundary";
	EXPECT_FALSE(reserved(2)) << "only one frame is taken";
	char *c = (char *)bootmem_alloc_or_panic(PAGE_SIZE, PAGE_SIZE, 0);
	EXPECT_EQ(frame_of(c), 2u) << "a page-aligned request starts a fresh frame";
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(b[i], 0);
	mm_unmap();
}

TEST(bootmem, goal_then_fallback_to_the_start)
{
	small_node();
	void *a = bootmem_alloc_or_panic(PAGE_SIZE, PAGE_SIZE, 200 * PAGE_SIZE);
	EXPECT_EQ(frame_of(a), 200u);
	// Nothing of 100 frames fits at or above frame 200: search from the start.
	void *b = bootmem_alloc_or_panic(100 * PAGE_SIZE, PAGE_SIZE, 180 * PAGE_SIZE);
	EXPECT_EQ(frame_of(b), 1u);
	// A limit below the only free room fails without panicking.
	EXPECT_EQ(bootmem_alloc_nopanic_limit(PAGE_SIZE, PAGE_SIZE, 0, 101 * PAGE_SIZE), nullptr);
	EXPECT_NE(bootmem_alloc_nopanic_limit(PAGE_SIZE, PAGE_SIZE, 0, 102 * PAGE_SIZE), nullptr);
	// Alignment counts on absolute frame numbers.
	void *c = bootmem_alloc_or_panic(PAGE_SIZE, 16 * PAGE_SIZE, 0);
	EXPECT_EQ(frame_of(c) % 16, 0u);
	mm_unmap();
}

TEST(bootmem, freed_frames_below_the_hint_are_reused)
{
	small_node();
	void *a = bootmem_alloc_or_panic(4 * PAGE_SIZE, PAGE_SIZE, 0);
	bootmem_alloc_or_panic(PAGE_SIZE, PAGE_SIZE, 0);
	bootmem_free_range(lowmem_phys(a), 4 * PAGE_SIZE);
	EXPECT_EQ(bootmem_node_data[0].hint_idx, 1u);
	EXPECT_EQ(bootmem_alloc_or_panic(2 * PAGE_SIZE, PAGE_SIZE, 0), a);
	mm_unmap();
}

TEST(bootmem, reservations)
{
	small_node();
	EXPECT_EQ(bootmem_reserve_range(10 * PAGE_SIZE + 100, PAGE_SIZE, BOOTMEM_DEFAULT), 0);
	EXPECT_TRUE(reserved(10));
	EXPECT_TRUE(reserved(11)) << "every touched frame is reserved";
	EXPECT_EQ(bootmem_reserve_range(11 * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT), 0) << "double reserve is allowed";
	// Exclusive: frames 8 and 9 are free, 10 is not; nothing stays taken.
	EXPECT_EQ(bootmem_reserve_range(8 * PAGE_SIZE, 3 * PAGE_SIZE, BOOTMEM_EXCLUSIVE), -EBUSY);
	EXPECT_FALSE(reserved(8));
	EXPECT_FALSE(reserved(9));
	// Freeing releases only whole frames inside the range.
	bootmem_free_range(10 * PAGE_SIZE + 1, 2 * PAGE_SIZE);
	EXPECT_TRUE(reserved(10));
	EXPECT_FALSE(reserved(11));
	EXPECT_DEATH(bootmem_free_range(20 * PAGE_SIZE, PAGE_SIZE * 300), "kernel BUG") << "beyond the node";
	EXPECT_DEATH(bootmem_free_range(0, PAGE_SIZE * 3), "kernel BUG") << "frame 0 is reserved, 1 is free";
	mm_unmap();
}

// A request goes to the first run of free frames long enough, past taken
// frames on either side of word boundaries.
TEST(bootmem, allocation_takes_the_first_gap_that_fits)
{
	static const struct {
		std::vector<unsigned long> taken;
		unsigned long pages, want;
	} cases[] = {
		{{40}, 40, 41},
		{{40, 70}, 40, 71},
		{{31, 32, 63, 64}, 30, 1},
		{{31, 32, 63, 64}, 31, 65},
		{{2, 95, 96, 97}, 93, 98},
	};
	for (const auto &c : cases) {
		small_node();
		for (unsigned long pfn : c.taken)
			ASSERT_EQ(bootmem_reserve_range(pfn * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT), 0);
		void *p = bootmem_alloc_or_panic(c.pages * PAGE_SIZE, PAGE_SIZE, 0);
		EXPECT_EQ(frame_of(p), c.want) << c.pages << " pages";
		mm_unmap();
	}
}

// Ranges are marked a word at a time: a part word, whole words, a part word.
TEST(bootmem, ranges_marked_across_words)
{
	static const struct {
		unsigned long start, end;
	} cases[] = {{5, 20}, {30, 70}, {64, 128}, {33, 200}, {96, 97}, {1, 256}};
	for (auto c : cases) {
		small_node();
		ASSERT_EQ(bootmem_mark_range(c.start, c.end, 1, 0), 0);
		for (unsigned long pfn = 1; pfn < 256; pfn++)
			ASSERT_EQ(reserved(pfn), pfn >= c.start && pfn < c.end) << c.start << "-" << c.end << " pfn " << pfn;
		bootmem_mark_range(c.start, c.end, 0, 0);
		for (unsigned long pfn = 1; pfn < 256; pfn++)
			ASSERT_FALSE(reserved(pfn)) << c.start << "-" << c.end << " pfn " << pfn;
		mm_unmap();
	}
	// A whole word with one frame already free is a bug, as a part word is.
	small_node();
	ASSERT_EQ(bootmem_mark_range(64, 128, 1, 0), 0);
	bootmem_mark_range(100, 101, 0, 0);
	EXPECT_DEATH(bootmem_mark_range(64, 128, 0, 0), "kernel BUG");
	mm_unmap();
}

TEST(bootmem, debug_traces_operations)
{
	small_node();
	bootmem_debug_option(nullptr);
	fake_printk_clear();
	bootmem_alloc_or_panic(100, 32, 0);
	EXPECT_EQ(bootmem_reserve_range(50 * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT), 0);
	EXPECT_EQ(bootmem_reserve_range(50 * PAGE_SIZE, PAGE_SIZE, BOOTMEM_DEFAULT), 0) << "a shared reservation";
	std::string log = printk_text();
	EXPECT_NE(log.find("<6>bootmem::alloc_bootmem_core nid=0 size=64 [1 pages] align=20 goal=0 limit=0\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("<6>bootmem::mark_bootmem_node nid=0 start=32 end=33 reserve=1 flags=0\n"), std::string::npos);
	EXPECT_NE(log.find("silent double reserve of PFN 32"), std::string::npos);
	mm_unmap();
}

TEST(bootmem, exhaustion_panics)
{
	small_node();
	EXPECT_EQ(bootmem_alloc_nopanic(300 * PAGE_SIZE, PAGE_SIZE, 0), nullptr);
	EXPECT_DEATH(bootmem_alloc_or_panic(300 * PAGE_SIZE, PAGE_SIZE, 0), "bootmem alloc of 1228800 bytes failed");
	mm_unmap();
}

TEST(bootmem, hand_over_counts_free_frames_and_the_bitmap)
{
	mm_boot(64u << 20, {{0, 4u << 20}}, false);
	unsigned long free_bits = 0;
	for (unsigned long pfn = 0; pfn < max_low_pfn; pfn++)
		free_bits += !reserved(pfn);
	unsigned long map_pages = bootmem_map_pages_needed(max_low_pfn);
	EXPECT_EQ(bootmem_release_all(), free_bits + map_pages);
	EXPECT_EQ(bootmem_node_data[0].node_bootmem_map, nullptr) << "the bitmap is gone after the hand-over";
	EXPECT_EQ(bootmem_release_all(), 0u);
	mm_check_free_lists();
	auto s = mm_snapshot();
	EXPECT_EQ(s.total, free_bits + map_pages);
	// Late release adds whole frames only.
	unsigned long before = totalram_pages;
	void *p = page_address(alloc_pages(GFP_KERNEL, 2));
	SetPageReserved(virt_to_page(p));
	SetPageReserved(virt_to_page(p) + 1);
	bootmem_release_late(lowmem_phys(p), 2 * PAGE_SIZE);
	EXPECT_EQ(totalram_pages, before + 2);
	mm_unmap();
}

// Most page records are written only when their frames are released (or
// first reserved after the zones' set-up): over memory that starts out as
// garbage, every record must still end as the set-up and release leave it,
// the free lists must hold exactly the free frames, and the banner's
// reserved count must match the records.
TEST(bootmem, release_leaves_every_record_in_its_state)
{
	static const struct {
		const char *what;
		u64 ram, lowmem;
		std::vector<fake_range> reserved;
		std::vector<unsigned long> late; // allocations after the zones' set-up, in bytes
		std::vector<fake_range> freed;   // reservations given back after the set-up
	} cases[] = {
		{"default", 64u << 20, 768ull << 20, {{0, 4u << 20}}, {}},
		{"ranges off the unit boundaries", 64u << 20, 768ull << 20,
		 {{0, (4u << 20) + 5 * PAGE_SIZE}, {(20u << 20) + 3 * PAGE_SIZE, 7 * PAGE_SIZE}, {40u << 20, 1u << 20}},
		 {}},
		{"allocations after the set-up", 64u << 20, 768ull << 20, {{0, 4u << 20}},
		 {100, 3 * PAGE_SIZE + 100, 200u << 10, 2u << 20}},
		{"high memory above", 96u << 20, 64u << 20, {{0, 2u << 20}, {(63u << 20) + 9 * PAGE_SIZE, PAGE_SIZE}},
		 {5 * PAGE_SIZE}},
		{"low memory not a whole unit", (48u << 20) + 40 * PAGE_SIZE, 768ull << 20, {{0, 4u << 20}}, {PAGE_SIZE}},
		// Written units freed whole or in part among unwritten ones: a run
		// that mixes both, and partly free words beside whole free units.
		{"reservations freed after the set-up", 64u << 20, 768ull << 20,
		 {{0, 4u << 20}, {20u << 20, 1u << 20}, {(30u << 20) + 3 * PAGE_SIZE, 70 * PAGE_SIZE}, {33u << 20, 3u << 20}},
		 {},
		 {{20u << 20, 1u << 20}, {(30u << 20) + 4 * PAGE_SIZE, 5 * PAGE_SIZE}, {(33u << 20) + 64 * PAGE_SIZE, 2u << 20}}},
	};
	for (const auto &c : cases) {
		mm_ram_fill = 0xa5;
		mm_boot(c.ram, c.reserved, false, c.lowmem);
		mm_ram_fill = -1;
		for (unsigned long bytes : c.late) {
			void *p = bootmem_alloc_or_panic(bytes, PAGE_SIZE, 0);
			ASSERT_NE(p, nullptr) << c.what;
			// Its records are read before the release (virt_to_page).
			for (unsigned long i = 0; i < (bytes + PAGE_SIZE - 1) / PAGE_SIZE; i++) {
				struct page *r = virt_to_page((char *)p + i * PAGE_SIZE);
				EXPECT_TRUE(PageReserved(r) && atomic_read(&r->_count) == 1 &&
					    atomic_read(&r->_mapcount) == -1 && page_zonenum(r) == ZONE_DMA)
					<< c.what << " allocation of " << bytes << ", page " << i;
			}
		}
		for (const fake_range &r : c.freed)
			bootmem_free_range(r.base, (unsigned long)r.size);
		unsigned long free_bits = 0;
		for (unsigned long pfn = 0; pfn < max_low_pfn; pfn++)
			free_bits += !reserved(pfn);
		unsigned long map_pages = bootmem_map_pages_needed(max_low_pfn);
		mm_release();
		mm_check_free_lists();
		auto s = mm_snapshot();
		EXPECT_EQ(s.total, free_bits + map_pages + (max_pfn - max_low_pfn)) << c.what;

		unsigned long reserved_records = 0, free_end = 0;
		for (unsigned long pfn = 0; pfn < max_pfn; pfn++) {
			struct page *p = pfn_to_page(pfn);
			if (pfn % RECORD_UNIT && memmap_unit_unwritten(pfn)) {
				// Left for the allocator: only inside a free block.
				ASSERT_LT(pfn, free_end) << c.what << " pfn " << pfn;
				continue;
			}
			if (PageBuddy(p))
				free_end = pfn + (1ul << page_order(p));
			unsigned zone = pfn < max_low_pfn ? ZONE_DMA : ZONE_HIGHMEM;
			ASSERT_EQ(page_zonenum(p), zone) << c.what << " pfn " << pfn;
			EXPECT_EQ(atomic_read(&p->_mapcount), -1) << c.what << " pfn " << pfn;
			EXPECT_EQ(p->mapping, nullptr) << c.what << " pfn " << pfn;
			EXPECT_EQ(p->index, 0u) << c.what << " pfn " << pfn;
			if (PageReserved(p)) {
				reserved_records++;
				EXPECT_EQ(p->flags & PAGE_FLAGS_MASK, 1u << PG_reserved) << c.what << " pfn " << pfn;
				EXPECT_EQ(atomic_read(&p->_count), 1) << c.what << " pfn " << pfn;
				EXPECT_EQ(p->private_, 0ul) << c.what << " pfn " << pfn;
				EXPECT_TRUE(p->lru.next == &p->lru && p->lru.prev == &p->lru) << c.what << " pfn " << pfn;
			} else {
				// Free: a buddy head or a page inside a free block.
				EXPECT_EQ(p->flags & PAGE_FLAGS_MASK & ~(1u << PG_buddy), 0u) << c.what << " pfn " << pfn;
				EXPECT_EQ(atomic_read(&p->_count), 0) << c.what << " pfn " << pfn;
			}
		}
		EXPECT_EQ(reserved_records, max_pfn - s.total) << c.what;
		EXPECT_EQ(memmap_reserved_pages, reserved_records) << c.what;
	}
	mm_unmap();
}

// Frames reserved while the zones are set up and freed to boot memory
// after have set-up records someone could have changed: in a block whose
// other units are written only by the release, they are still tested,
// and a record at fault keeps the whole block out of the free lists.
TEST(bootmem, set_up_records_in_a_block_of_unwritten_ones_are_tested)
{
	const unsigned long unit = 5120, block = 4096, block_pages = 4096; // [4096, 8192): order 12
	mm_boot(64u << 20, {{0, 4u << 20}, {unit << PAGE_SHIFT, 256ul << PAGE_SHIFT}}, false);
	bootmem_free_range(unit << PAGE_SHIFT, 256ul << PAGE_SHIFT);
	mm_release();
	pcp_lists_drain_all();
	const unsigned long all_free = nr_free_pages();
	EXPECT_EQ(printk_text().find("Bad page state"), std::string::npos);

	mm_ram_fill = 0x5a;
	mm_boot(64u << 20, {{0, 4u << 20}, {unit << PAGE_SHIFT, 256ul << PAGE_SHIFT}}, false);
	mm_ram_fill = -1;
	bootmem_free_range(unit << PAGE_SHIFT, 256ul << PAGE_SHIFT);
	atomic_set(&pfn_to_page(unit + 10)->_mapcount, 0);
	fake_printk_clear();
	mm_release();
	pcp_lists_drain_all();
	std::string log = printk_text();
	EXPECT_NE(log.find("  pfn:0140a\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("Bad page state"), log.rfind("Bad page state")) << "one report: " << log;
	EXPECT_EQ(nr_free_pages(), all_free - block_pages);
	for (unsigned long pfn = block; pfn < block + block_pages; pfn++) {
		struct page *p = pfn_to_page(pfn);
		EXPECT_FALSE(PageReserved(p)) << pfn;
		EXPECT_EQ(atomic_read(&p->_count), 0) << pfn;
		EXPECT_EQ(atomic_read(&p->_mapcount), pfn == unit + 10 ? 0 : -1) << pfn;
	}
	mm_check_free_lists();
	mm_unmap();
}

TEST(bootmem, calls_after_slab_start_get_slab_memory)
{
	small_node();
	fake_slab_is_ready = 1;
	unsigned warns = host_warn_count;
	char *p = (char *)bootmem_alloc_or_panic(64, 32, 0);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 64; i++)
		EXPECT_EQ(p[i], 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	char *q = (char *)bootmem_alloc_or_panic(64, 32, 0);
	EXPECT_EQ(host_warn_count, warns + 1) << "one warning per entry point";
	kfree(p);
	kfree(q);
	fake_slab_is_ready = 0;
	mm_unmap();
}
