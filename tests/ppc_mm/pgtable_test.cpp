// Atomic mappings of pages through the fixed slots.
#include "mmu_fakes.h"
#include <asm/highmem.h>

TEST(kmap_atomic, low_pages_are_linear_high_pages_take_their_slot)
{
	fake_mm_reset(0x00020010, 1ull << 30);
	mmu_boot_init();
	paging_setup();

	struct page &low = *pfn_to_page(0x1234), &high = *pfn_to_page(0x38000), &high2 = *pfn_to_page(0x38001);
	EXPECT_EQ((unsigned long)kmap_atomic_prot(&low, KM_PTE0, PAGE_KERNEL), PAGE_OFFSET + 0x1234000);
	EXPECT_EQ(fake.pagefault_disabled, 1);
	kunmap_atomic(nullptr, KM_PTE0);
	EXPECT_EQ(fake.pagefault_disabled, 0);

	for (int type : {(int)KM_IO0, (int)KM_PTE0, (int)KM_PPC_SYNC_ICACHE}) {
		unsigned long slot = 0xffffe000ul - type * PAGE_SIZE;
		// A stale translation of the slot from its previous user.
		host_tlb.tlb0[(slot >> 12) & 127][1] = {MAS1_VALID | MAS1_TSIZE(12), (u32)slot, 0x15, 0};
		void *v = kmap_atomic_prot(&high, type, PAGE_KERNEL);
		EXPECT_EQ((unsigned long)v, slot) << type;
		EXPECT_EQ(*kernel_pte_lookup(slot), pfn_pte(0x38000, PAGE_KERNEL)) << type;
		EXPECT_FALSE(host_tlb.tlb0[(slot >> 12) & 127][1].mas1 & MAS1_VALID) << "the old translation must go";
		kunmap_atomic(v, type);
		// The next user of the type overwrites the slot.
		v = kmap_atomic_prot(&high2, type, PAGE_KERNEL_TEXT);
		EXPECT_EQ(*kernel_pte_lookup(slot), pfn_pte(0x38001, PAGE_KERNEL_TEXT)) << type;
		kunmap_atomic(v, type);
	}
	EXPECT_EQ(fake.pagefault_disabled, 0);
}
