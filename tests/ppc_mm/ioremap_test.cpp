// Kernel page-table mappings and the I/O mappings built on them.
#include "mmu_fakes.h"

// Checks the kernel's page-table mappings by making them and reading the entries back through
// pte_at, which gives 0 where no entry exists, so a missing mapping fails a comparison instead of
// crashing the test. The fixture starts with 512 MB of RAM mapped linearly by CAM entries. While
// mem_init_done is 0, ioremap takes space downwards from IOREMAP_TOP and early_io_floor marks the
// lowest address used; once it is set, space comes from the vmalloc area and iounmap gives it
// back. The last test covers the RAM map that decides which pages count as memory.
static pte_t pte_at(unsigned long va)
{
	pte_t *p = kernel_pte_lookup(va);
	return p ? *p : 0;
}

struct ioremap_fixture : ::testing::Test {
	void SetUp() override
	{
		fake_mm_reset(0x00020010, 512ull << 20);
		// Must follow the reset, which sets the RAM size that this call maps; the linear address
		// test relies on all 512 MB being covered.
		lowmem_cam_adjust();
	}
};

TEST_F(ioremap_fixture, early_mappings_come_from_the_top_down)
{
	// The SoC register block, above 4 GB.
	void __iomem *ccsr = ioremap(0xfe0000000ull, 0x100000);
	ASSERT_EQ((unsigned long)ccsr, IOREMAP_TOP - 0x100000);
	EXPECT_EQ(early_io_floor, IOREMAP_TOP - 0x100000);
	pte_t pte = pte_at((unsigned long)ccsr + 0x4000);
	EXPECT_EQ(pte_pfn(pte), 0xfe0004ull);
	EXPECT_EQ(pte_flags(pte), (PAGE_KERNEL | _PAGE_NO_CACHE | _PAGE_GUARDED));
	// Physical 0xfe0004000 does not fit in 32 bits; the bits above them, 0xf, go to MAS7.
	EXPECT_EQ(pte_to_mas7(pte), 0xfu);

	// An unaligned range spanning two pages keeps its offset.
	void __iomem *uart = ioremap(0xfe0004ff8ull, 0x10);
	// 0xfe0004ff8 plus 0x10 ends at 0xfe0005008, past a page boundary, so the floor drops by two
	// pages and the offset 0xff8 is added back.
	EXPECT_EQ((unsigned long)uart, IOREMAP_TOP - 0x100000 - 0x2000 + 0xff8);
	EXPECT_EQ(pte_pfn(pte_at(early_io_floor + 0x1000)), 0xfe0005ull);
	EXPECT_EQ(pte_at(early_io_floor + 0x2000), pfn_pte(0xfe0000, PAGE_KERNEL_NCG)) << "the earlier mapping";
}

TEST_F(ioremap_fixture, ram_covered_by_a_cam_entry_gives_the_linear_address)
{
	void __iomem *p = ioremap(0x01234567ull, 0x100);
	EXPECT_EQ((unsigned long)p, PAGE_OFFSET + 0x01234567);
	EXPECT_EQ(early_io_floor, IOREMAP_TOP) << "no early space used";
	EXPECT_EQ(kernel_pte_lookup(PAGE_OFFSET + 0x01234000), nullptr);
	// A range running past the end of the CAM mapping needs its own.
	p = ioremap((512ull << 20) - 0x1000, 0x2000);
	// The range starts in the last covered page and ends one page beyond 512 MB, so the linear
	// address cannot serve all of it.
	EXPECT_EQ((unsigned long)p, IOREMAP_TOP - 0x2000);
}

TEST_F(ioremap_fixture, ram_is_refused_after_memory_init)
{
	mem_init_done = 1;
	EXPECT_EQ(ioremap(0x01000000ull, 0x1000), nullptr);
	EXPECT_NE(fake.log.find("__ioremap(): phys addr 0x1000000 is RAM lr 0x"), std::string::npos) << fake.log;
	EXPECT_TRUE(fake.areas_put.empty());

	// Reserved RAM may be mapped when the board allows it.
	ioremap_allow_reserved = 1;
	void __iomem *p = ioremap(0x00100000ull, 0x1000); // inside the kernel's reserved 4 MB
	EXPECT_EQ((unsigned long)p, PAGE_OFFSET + 0x00100000);
	EXPECT_EQ(ioremap(0x01000000ull, 0x1000), nullptr) << "not reserved";
}

TEST_F(ioremap_fixture, late_mappings_come_from_vmalloc_space_and_unmap)
{
	// Mapped before mem_init_done is set, so that iounmap later meets an address from the early
	// area.
	void __iomem *early = ioremap(0xfe0000000ull, 0x1000);
	mem_init_done = 1;
	void __iomem *p = ioremap(0xfe0040000ull, 0x40000);
	EXPECT_EQ((unsigned long)p, 0xe8000000ul);
	// The last of 64 pages: 0xfe0040000 + 0x3f000 is page 0xfe007f.
	EXPECT_EQ(pte_pfn(pte_at(0xe8000000ul + 0x3f000)), 0xfe007full);
	iounmap(p);
	ASSERT_EQ(fake.areas_put.size(), 1u);
	EXPECT_EQ(fake.areas_put[0], 0xe8000000ul);

	// Early and linear mappings stay.
	iounmap(early);
	iounmap((void *)(PAGE_OFFSET + 0x1000));
	EXPECT_EQ(fake.areas_put.size(), 1u);
}

TEST_F(ioremap_fixture, flags_of_the_three_forms)
{
	struct {
		int form; // 0 ioremap, 1 ioremap_flags, 2 __ioremap
		// Under ioremap_flags, supervisor read is added, and coherent is dropped beside no-cache
		// but kept beside write-through. __ioremap takes flags with the present bit as they are.
		u32 flags, want;
	} cases[] = {
		{0, 0, PAGE_KERNEL_NCG},
		// Write adds dirty; user permissions never reach a global kernel entry.
		{1, _PAGE_PRESENT | _PAGE_SW | _PAGE_UR | _PAGE_UW | _PAGE_UX, _PAGE_PRESENT | _PAGE_SR | _PAGE_SW | _PAGE_DIRTY},
		{1, _PAGE_PRESENT | _PAGE_NO_CACHE | _PAGE_COHERENT, _PAGE_PRESENT | _PAGE_SR | _PAGE_NO_CACHE},
		{1, _PAGE_PRESENT | _PAGE_SR | _PAGE_WRITETHRU | _PAGE_COHERENT, _PAGE_PRESENT | _PAGE_SR | _PAGE_WRITETHRU | _PAGE_COHERENT},
		{2, _PAGE_PRESENT | _PAGE_UR, _PAGE_PRESENT | _PAGE_UR},
		{2, 0, PAGE_KERNEL}, // no present bit: the kernel defaults
	};
	for (const auto &c : cases) {
		void __iomem *p = c.form == 0   ? ioremap(0xfe0000000ull, 0x1000)
				  : c.form == 1 ? ioremap_flags(0xfe0000000ull, 0x1000, c.flags)
						: __ioremap(0xfe0000000ull, 0x1000, c.flags);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(pte_flags(pte_at((unsigned long)p)), c.want) << c.form << " " << std::hex << c.flags;
	}
}

TEST_F(ioremap_fixture, bad_ranges_and_exhaustion)
{
	EXPECT_EQ(ioremap(0xfe0000000ull, 0), nullptr);
	EXPECT_EQ(ioremap(~0ull - 0x10, 0x100), nullptr) << "wraps";
	// The early area ends where vmalloc space begins (512 MB low memory:
	// 0xe1000000); nothing may reach below it.
	unsigned long room = IOREMAP_TOP - 0xe1000000ul;
	// One page too many must fail without moving the floor, or the exact fit below would fail too.
	EXPECT_EQ(ioremap(0xc00000000ull, room + 0x1000), nullptr);
	EXPECT_EQ(early_io_floor, IOREMAP_TOP);
	EXPECT_NE(ioremap(0xc00000000ull, room), nullptr);
	EXPECT_EQ(early_io_floor, 0xe1000000ul);
	EXPECT_EQ(ioremap(0xfe0000000ull, 0x1000), nullptr);
}

TEST_F(ioremap_fixture, page_table_pages_are_cleared_and_allocation_failure_reported)
{
	ASSERT_EQ(kernel_page_map(0xe2000000ul, 0x1000, PAGE_KERNEL), 0);
	// Steps back from the entry to the start of its table. The address has index 0, so the loop
	// checks the entries after it.
	pte_t *pt = kernel_pte_lookup(0xe2000000ul) - pte_index(0xe2000000ul);
	for (unsigned i = 1; i < PTRS_PER_PTE; i++)
		ASSERT_EQ(pt[i], 0u) << "boot pages arrive dirty and must be cleared";
	fake.early_pages_left = 0;
	// This address needs a new table and no page is left for one.
	EXPECT_EQ(kernel_page_map(0xe4000000ul, 0x1000, PAGE_KERNEL), -ENOMEM);
	EXPECT_EQ(ioremap(0xfe0000000ull, 0x1000), nullptr);
	EXPECT_DEATH(kernel_page_map(0xe2000000ul, 0x2000, PAGE_KERNEL), "kernel BUG") << "mapping over a present PTE";
}

TEST_F(ioremap_fixture, fixmap_slots)
{
	// Slots count down from 0xfffff000: slot 3 is three pages lower, slot 15 fifteen.
	fixmap_set(3, 0xfe0000000ull, PAGE_KERNEL_NCG); // at 0xffffc000
	EXPECT_EQ(pte_at(0xffffc000ul), pfn_pte(0xfe0000, PAGE_KERNEL_NCG));
	// Overwriting a present entry is allowed here, while kernel_page_map treats it as a bug.
	fixmap_set(3, 0x2000, PAGE_KERNEL); // reused slot
	EXPECT_EQ(pte_at(0xffffc000ul), pfn_pte(2, PAGE_KERNEL));
	EXPECT_EQ(fix_to_virt(15), 0xffff0000ul);
	EXPECT_DEATH(fixmap_set(16, 0, PAGE_KERNEL), "kernel BUG");
}

static int record_range(unsigned long start, unsigned long n, void *arg)
{
	auto *v = (std::vector<std::pair<unsigned long, unsigned long>> *)arg;
	v->push_back({start, n});
	// The first call lets the walk go on and the second ends it, so a walk over a single range
	// never returns 7.
	return v->size() == 2 ? 7 : 0;
}

TEST(system_ram, ranges_and_access_protection)
{
	fake_mm_reset();
	// The first region runs from 0x800 to 0x10800, so only pages 1 to 0xf lie wholly inside it.
	fake_memory_set({{0x800, 0x10000}, {0x100000, 0x3000}, {0x200000, 0x4000}}, {});
	EXPECT_FALSE(pfn_is_ram(0)) << "partial first page";
	EXPECT_TRUE(pfn_is_ram(1));
	EXPECT_TRUE(pfn_is_ram(0x102));
	EXPECT_FALSE(pfn_is_ram(0x103));

	std::vector<std::pair<unsigned long, unsigned long>> seen;
	EXPECT_EQ(walk_system_ram_range(0x5, 0x50, &seen, record_range), -1) << "callbacks all returned 0";
	ASSERT_EQ(seen.size(), 1u); // [5, 0x10) of the first region only
	EXPECT_EQ(seen[0], std::make_pair(0x5ul, 0xbul));
	seen.clear();
	// Three regions lie below page 0x300, but the callback ends the walk at the second.
	EXPECT_EQ(walk_system_ram_range(0, 0x300, &seen, record_range), 7) << "stops at the first non-zero result";
	EXPECT_EQ(seen.size(), 2u);

	EXPECT_EQ(phys_mem_access_prot(nullptr, 1, 4096, PAGE_KERNEL | _PAGE_COHERENT), PAGE_KERNEL | _PAGE_COHERENT);
	// Page 0xfe0000 is not RAM, so the caller's cache attributes give way to uncached and guarded;
	// RAM above keeps its own.
	EXPECT_EQ(phys_mem_access_prot(nullptr, 0xfe0000, 4096, PAGE_KERNEL | _PAGE_COHERENT | _PAGE_WRITETHRU),
		  PAGE_KERNEL_NCG);
}
