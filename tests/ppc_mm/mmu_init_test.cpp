// The MMU initialisation of the boot and the paging set-up.
#include "mmu_fakes.h"
#include <asm/highmem.h>

// Runs mmu_boot_init and paging_setup against the fakes and compares the globals, page-table
// slots, log text and zone limits they leave. Every test resets the fakes before mmu_boot_init,
// and that call comes before paging_setup or a second ioremap, because both build on the limits it
// sets.
TEST(mmu_boot_init, sizes_low_memory_and_limits_boot_allocations)
{
	struct {
		unsigned long long ram;
		unsigned long lowmem;
	} cases[] = {
		{64ull << 20, 64ul << 20},
		{512ull << 20, 512ul << 20},
		{1ull << 30, 768ul << 20},
		{2ull << 30, 768ul << 20},
		{100ull << 20, 96ul << 20}, // what three CAM entries cover
	};
	for (const auto &c : cases) {
		fake_mm_reset(0x00020010, c.ram);
		// fake_mm_reset presets these to the RAM size, so they are zeroed here: a correct value
		// can then only come from mmu_boot_init.
		total_memory = total_lowmem = lowmem_end_addr = 0;
		mmu_boot_init();
		EXPECT_EQ(total_memory, c.ram);
		EXPECT_EQ(total_lowmem, c.lowmem) << c.ram;
		EXPECT_EQ(lowmem_end_addr, c.lowmem) << c.ram;
		EXPECT_EQ(high_memory, PAGE_OFFSET + c.lowmem);
		EXPECT_EQ(fake.alloc_limit, c.lowmem) << "boot allocations only from mapped low memory";
		EXPECT_EQ(early_io_floor, IOREMAP_TOP);
		EXPECT_EQ(host_tlb.icache_invalidates, 1u);
		EXPECT_EQ(fake.log.find("Only using"), std::string::npos);
	}
}

TEST(mmu_boot_init, uses_only_the_first_memory_bank)
{
	fake_mm_reset();
	// This must follow the reset, which installs a single bank. The banks leave a gap from 256 MB
	// to 1 GB, so the second is dropped.
	fake_memory_set({{0, 256ull << 20}, {1ull << 30, 256ull << 20}}, {{0, 4u << 20}});
	mmu_boot_init();
	EXPECT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(total_memory, 256ull << 20);
	EXPECT_NE(fake.log.find("<4>Only using first contiguous memory region"), std::string::npos) << fake.log;
}

TEST(mmu_boot_init, keeps_io_mappings_made_before_it)
{
	fake_mm_reset(0x00020010, 512ull << 20);
	void __iomem *early = ioremap(0xfe0004000ull, 0x1000);
	// I/O space is handed out downwards: the first page ends at IOREMAP_TOP, the next one directly
	// below it.
	ASSERT_EQ((unsigned long)early, IOREMAP_TOP - 0x1000);
	mmu_boot_init();
	void __iomem *later = ioremap(0xfe0040000ull, 0x1000);
	EXPECT_EQ((unsigned long)later, IOREMAP_TOP - 0x2000) << "the early console's page is not handed out again";
	EXPECT_EQ(pte_pfn(*kernel_pte_lookup((unsigned long)early)), 0xfe0004ull);
}

TEST(paging_setup, page_tables_for_fixmap_and_kmap_and_zones)
{
	fake_mm_reset(0x00020010, 1ull << 30);
	mmu_boot_init();
	fake.log.clear();
	paging_setup();
	ASSERT_NE(kmap_pte, nullptr);
	EXPECT_EQ(kmap_pte, kernel_pte_lookup(0xffffe000ul)) << "slot 1 carries atomic type 0";
	// A higher fixmap index means a lower address, so the slot of a type is found by subtracting
	// it from kmap_pte.
	EXPECT_EQ(kmap_pte - KM_PPC_SYNC_ICACHE, kernel_pte_lookup(fix_to_virt(FIX_KMAP_BEGIN + KM_PPC_SYNC_ICACHE)));
	EXPECT_EQ(pkmap_page_table, kernel_pte_lookup(PKMAP_BASE));
	EXPECT_NE(kernel_pte_lookup(PKMAP_END - 1), nullptr);
	EXPECT_EQ(*kernel_pte_lookup(fix_to_virt(15)), 0u) << "slots start empty";
	EXPECT_EQ(kmap_prot, PAGE_KERNEL);
	// One call for both lines: the second takes the first's level.
	EXPECT_EQ(fake.log, "<7>Top of RAM: 0x40000000, Total RAM: 0x40000000\nMemory hole size: 0MB\n");
	ASSERT_EQ(fake.zones.size(), 4u);
	// Limits are frame numbers: 768 MB / 4 KB = 0x30000 and 1 GB / 4 KB = 0x40000.
	EXPECT_EQ(fake.zones[0], 0x30000ul) << "DMA: all of low memory";
	EXPECT_EQ(fake.zones[1], 0x30000ul) << "normal: empty";
	EXPECT_EQ(fake.zones[2], 0x40000ul) << "high memory up to the top of RAM";
}
