// The memory-block map: merging, removal, capping, top-down allocation
// below its limits and array growth.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "memblock_lists.h"
#include <orvane/memblock.h>

namespace {

constexpr u64 MB = 1ULL << 20;

void reset() { memblock_test_reset(); }
using ranges = memblock_ranges;
ranges list(const memblock_type &t) { return memblock_list(t); }

struct map_test : ::testing::Test {
	// The map is one set of globals shared by the whole program, so each test must start by
	// emptying it. The growth test at the end doesn't use this fixture and calls reset() itself.
	void SetUp() override { reset(); }
};

} // namespace

TEST_F(map_test, adding_merges_touching_overlapping_and_bridging_ranges)
{
	memblock_add_memory(0x1000, 0x1000);
	memblock_add_memory(0x2000, 0x1000);
	EXPECT_EQ(list(memblock.memory), (ranges{{0x1000, 0x2000}}));
	memblock_add_memory(0x1800, 0x100);
	EXPECT_EQ(list(memblock.memory), (ranges{{0x1000, 0x2000}})) << "inside: nothing changes";
	memblock_add_memory(0x8000, 0x1000);
	memblock_add_memory(0x5000, 0x1000);
	EXPECT_EQ(list(memblock.memory), (ranges{{0x1000, 0x2000}, {0x5000, 0x1000}, {0x8000, 0x1000}}));
	// The new range is 0x2800 to 0x8800. It starts inside the first entry, covers the second and
	// ends inside the third, which itself ends at 0x9000, so the one entry left runs from 0x1000
	// to 0x9000.
	memblock_add_memory(0x2800, 0x6000); // bridges all three
	EXPECT_EQ(list(memblock.memory), (ranges{{0x1000, 0x8000}}));
	memblock_add_memory(0x0, 0x800);
	memblock_add_memory(0x800, 0x800); // extends the lowest one down to touch
	EXPECT_EQ(list(memblock.memory), (ranges{{0x0, 0x9000}}));
}

TEST_F(map_test, a_range_past_the_top_of_the_address_space_is_clipped)
{
	// A device tree can claim any base and size; the sum must not wrap to
	// a small end that would swallow the map's ordering.
	memblock_add_memory(0x1000, 0x1000);
	// The base is 0xfffffffffffff000, and adding 0x10000 would wrap to 0xf000. The size is cut to
	// 0xfff, so the end is ~0ULL, the largest a u64 holds.
	memblock_add_memory(~0ULL - 0xfff, 0x10000);
	EXPECT_EQ(list(memblock.memory), (ranges{{0x1000, 0x1000}, {~0ULL - 0xfff, 0xfff}}));
}

TEST_F(map_test, removing_splits_cuts_and_drops)
{
	memblock_add_memory(0x10000, 0x10000);
	// A hole in the middle turns one entry into two: 0x10000 to 0x14000 and 0x15000 to 0x20000.
	memblock_remove_memory(0x14000, 0x1000);
	EXPECT_EQ(list(memblock.memory), (ranges{{0x10000, 0x4000}, {0x15000, 0xb000}}));
	memblock_remove_memory(0xf000, 0x2000); // lower end
	EXPECT_EQ(list(memblock.memory), (ranges{{0x11000, 0x3000}, {0x15000, 0xb000}}));
	memblock_remove_memory(0x1f000, 0x5000); // upper end
	EXPECT_EQ(list(memblock.memory), (ranges{{0x11000, 0x3000}, {0x15000, 0xa000}}));
	memblock_remove_memory(0x0, 0x100000);
	// An emptied map still lists one entry of base 0 and size 0, so a walk over the entries has to
	// cope with a zero size.
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 0}})) << "back to the single empty entry";
}

TEST_F(map_test, allocation_is_top_down_aligned_and_avoids_reservations)
{
	memblock_add_memory(0, 256 * MB);
	memblock_mark_reserved(0, 4 * MB);
	memblock_set_alloc_limit(256 * MB);
	EXPECT_EQ(memblock_alloc_below(4096, 4096, 0), 256 * MB - 4096);
	// 100 bytes at alignment 64 take 128. The block lies right under the first one, which shows
	// that an allocation reserves what it returns.
	EXPECT_EQ(memblock_alloc_below(100, 64, 0), 256 * MB - 4096 - 128) << "size rounded to the alignment";
	// Below an explicit limit, skipping a reservation in the way.
	memblock_mark_reserved(15 * MB, 1 * MB);
	// The megabyte at 15 MB is taken, so the highest 2 MB that fit under 16 MB are 13 to 15 MB.
	EXPECT_EQ(memblock_alloc_below(2 * MB, MB, 16 * MB), 13 * MB);
	EXPECT_TRUE(memblock_range_overlaps_reserved(13 * MB, 1));
	EXPECT_TRUE(memblock_addr_reserved(13 * MB + 5));
	EXPECT_FALSE(memblock_addr_reserved(12 * MB));
	// current_limit bounds the accessible allocations; ANYWHERE does not.
	memblock_set_alloc_limit(8 * MB);
	// A limit of 0 stands for the limit set just above, hence the last megabyte under 8 MB.
	EXPECT_EQ(memblock_alloc_below(MB, MB, 0), 7 * MB);
	EXPECT_EQ(memblock_alloc_below(MB, MB, MEMBLOCK_ALLOC_ANYWHERE), 254 * MB) << "the top MB holds the first two";
	// Nothing left below 5 MB once 4-7 MB go.
	memblock_mark_reserved(4 * MB, 3 * MB);
	EXPECT_EQ(memblock_alloc_below(MB, MB, 5 * MB), 0u);
}

TEST_F(map_test, never_hands_out_the_first_page)
{
	memblock_add_memory(0, 3 * 4096);
	// Each answer is marked reserved before the next search, so the results step down from page 2
	// to page 1. After that 0 can only mean failure, because page 0 is never an answer.
	EXPECT_EQ(memblock_find_base(4096, 4096, 0, 0), 2 * 4096u);
	memblock_mark_reserved(2 * 4096, 4096);
	EXPECT_EQ(memblock_find_base(4096, 4096, 0, 0), 4096u);
	memblock_mark_reserved(4096, 4096);
	EXPECT_EQ(memblock_find_base(4096, 4096, 0, 0), 0u) << "page 0 is free but never returned";
	EXPECT_EQ(memblock_alloc_on_node(4096, 4096, 0), 0u);
}

TEST_F(map_test, node_allocation_walks_bottom_up)
{
	memblock_add_memory(0x100000, 0x100000);
	memblock_add_memory(0x400000, 0x100000);
	// Entries are tried from the lowest up, but within an entry the highest fit wins.
	EXPECT_EQ(memblock_alloc_on_node(0x1000, 0x1000, 0), 0x1ff000u) << "top of the lowest entry";
	// This reservation ends at 0x1ff000, where the page just allocated begins. Together they fill
	// the lowest entry, and the next call has to move on to the second.
	memblock_mark_reserved(0x100000, 0xff000);
	EXPECT_EQ(memblock_alloc_on_node(0x1000, 0x1000, 0), 0x4ff000u);
}

TEST_F(map_test, capping_trims_memory_and_reservations)
{
	memblock_add_memory(0, 16 * MB);
	memblock_add_memory(32 * MB, 16 * MB);
	memblock_mark_reserved(30 * MB, 1 * MB);
	memblock_mark_reserved(34 * MB, 4 * MB);
	memblock_mark_reserved(40 * MB, 1 * MB);
	// The cap counts bytes of memory, not addresses: 16 MB come from the first entry and 4 MB from
	// the second, so memory now ends at 36 MB. The reservation at 34 MB is cut there and the one
	// at 40 MB dropped, while the one at 30 MB stays although it lies in the hole.
	memblock_cap_memory(20 * MB);
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 16 * MB}, {32 * MB, 4 * MB}}));
	EXPECT_EQ(list(memblock.reserved), (ranges{{30 * MB, MB}, {34 * MB, 2 * MB}}));
	EXPECT_EQ(memblock_memory_top(), 36 * MB);

	reset();
	memblock_add_memory(0, 16 * MB);
	memblock_mark_reserved(15 * MB, 2 * MB);
	memblock_mark_reserved(20 * MB, MB);
	memblock_cap_memory(64 * MB);
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 16 * MB}})) << "a larger limit keeps memory";
	EXPECT_EQ(list(memblock.reserved), (ranges{{15 * MB, MB}})) << "but reservations past it go";
	memblock_finalize_sizes();
	EXPECT_EQ(memblock_total_memory(), 16 * MB);
	EXPECT_TRUE(memblock_range_is_memory(MB, MB));
	EXPECT_FALSE(memblock_range_is_memory(15 * MB, 2 * MB));
}

TEST_F(map_test, the_array_cannot_grow_before_finalize)
{
	// The ranges lie 0x10000 apart and are 0x1000 long, so none touch and each uses up an entry of
	// its own.
	for (u64 i = 0; i < 127; i++)
		ASSERT_EQ(memblock_add_memory(i * 0x10000, 0x1000), 0) << i;
	EXPECT_EQ(memblock_add_memory(127 * 0x10000, 0x1000), -1) << "the 128th entry";
	// The refused add leaves the map as it was, with the range of i = 126 still last.
	EXPECT_EQ(memblock.memory.cnt, 127u);
	EXPECT_EQ(list(memblock.memory).back(), std::make_pair(u64(126 * 0x10000), u64(0x1000)));
}

TEST(memblock_grow, doubles_into_map_memory_and_reserves_it)
{
	reset();
	// Memory the map can really write: a host buffer seen at physical 1 MB.
	static std::vector<uint8_t> arena(1 << 20);
	// Adding this to physical 1 MB gives the arena's first byte. It is static because the lambda
	// below captures nothing and can use only variables that outlive the call.
	static uintptr_t offset = (uintptr_t)arena.data() - MB;
	memblock_virt_of = [](u64 phys) { return (void *)(uintptr_t)(phys + offset); };
	memblock_add_memory(MB, 1 << 20);
	// The array refuses to grow before this call, as the test above shows.
	memblock_finalize_sizes();
	memblock_debug = 1;
	printk_capture cap;
	// These ranges lie far above the arena at 1 to 2 MB, so they take none of the space the new
	// array needs, and the gaps keep them from merging.
	for (u64 i = 0; i < 130; i++)
		ASSERT_EQ(memblock_mark_reserved(64 * MB + i * 0x10000, 0x1000), 0) << i;
	EXPECT_EQ(memblock.reserved.max, 256u);
	EXPECT_TRUE(cap.has("memblock: reserved array is doubled to 256")) << cap.text;
	// The new array itself (4 KB at the top of the arena) is reserved.
	EXPECT_TRUE(memblock_addr_reserved(2 * MB - 1));
	// 130 ranges from the loop plus one for the array itself.
	EXPECT_EQ(memblock.reserved.cnt, 131u);
	memblock_debug = 0;
	memblock_virt_of = nullptr;
}
