// Invalidation primitives and flushes against the TLB model, on cores with
// and without the local invalidation instructions.
#include "mmu_fakes.h"

static void tlb0_load(unsigned way, unsigned long ea, unsigned pid)
{
	host_tlb.tlb0[(ea >> 12) & 127][way] = {MAS1_VALID | MAS1_TID(pid) | MAS1_TSIZE(12), (u32)ea, 0x15, 0};
}
static bool tlb0_has(unsigned way, unsigned long ea)
{
	return host_tlb.tlb0[(ea >> 12) & 127][way].mas1 & MAS1_VALID;
}

struct tlb_flush : ::testing::TestWithParam<u32> {
	bool local() const { return GetParam() & MMU_FTR_USE_TLBILX; }
	void SetUp() override
	{
		fake_mm_reset(GetParam());
		mem_map_in_cams(256ul << 20, 3); // protected low-memory entry
		tlb0_load(0, 0x10000000, 1);
		tlb0_load(1, 0x10000000, 2);
		tlb0_load(0, 0x10001000, 1);
		tlb0_load(2, 0xd0000000, 0);
	}
	void TearDown() override
	{
		EXPECT_TRUE(host_tlb.tlb1[0].mas1 & MAS1_VALID) << "CAM entries survive every invalidation";
		EXPECT_FALSE(irqs_disabled());
	}
};

TEST_P(tlb_flush, invalidate_va_takes_one_page_of_one_pid)
{
	tlb_invalidate_va(0x10000123, 1);
	EXPECT_FALSE(tlb0_has(0, 0x10000000));
	EXPECT_TRUE(tlb0_has(1, 0x10000000)) << "same page, other PID";
	EXPECT_TRUE(tlb0_has(0, 0x10001000)) << "other page, same PID";
	EXPECT_EQ(host_tlb.mas6, MAS6_SPID(1) | MAS6_SIZE_4K);
	// An address inside a CAM entry leaves the protected entry alone.
	tlb_invalidate_va(PAGE_OFFSET + 0x5000, 0);
	EXPECT_TRUE(host_tlb.tlb1[0].mas1 & MAS1_VALID);
	// Kernel entries are global: PID 0 finds them.
	local_flush_tlb_page(nullptr, 0xd0000000);
	EXPECT_FALSE(tlb0_has(2, 0xd0000000));
}

TEST_P(tlb_flush, invalidate_pid)
{
	host_tlb.mas6 = 0x1234;
	tlb_invalidate_pid(2);
	EXPECT_FALSE(tlb0_has(1, 0x10000000));
	if (local()) {
		EXPECT_TRUE(tlb0_has(0, 0x10000000)) << "the local form keeps other PIDs";
		EXPECT_EQ(host_tlb.mas6, 0x1234u) << "MAS6 is restored";
	} else {
		EXPECT_FALSE(tlb0_has(0, 0x10000000)) << "without it the whole TLB goes";
		EXPECT_EQ(host_tlb.flashes, 1u);
	}
}

TEST_P(tlb_flush, invalidate_all_keeps_protected_entries)
{
	tlb_invalidate_all();
	EXPECT_FALSE(tlb0_has(0, 0x10000000));
	EXPECT_FALSE(tlb0_has(1, 0x10000000));
	EXPECT_FALSE(tlb0_has(2, 0xd0000000));
}

TEST_P(tlb_flush, flushes_of_an_address_space)
{
	mm_context_t none = {MMU_NO_CONTEXT, 0}, one = {1, 0};
	local_flush_tlb_page(&none, 0x10000000);
	local_flush_tlb_mm(&none);
	EXPECT_TRUE(tlb0_has(0, 0x10000000)) << "a space without a PID has nothing to flush";
	EXPECT_TRUE(tlb0_has(1, 0x10000000));

	local_flush_tlb_page(&one, 0x10001000);
	EXPECT_FALSE(tlb0_has(0, 0x10001000));
	EXPECT_TRUE(tlb0_has(0, 0x10000000));

	flush_tlb_range(&one, 0x10000000, 0x10001000);
	EXPECT_FALSE(tlb0_has(0, 0x10000000));
	flush_tlb_kernel_range(0xd0000000, 0xd0001000);
	EXPECT_FALSE(tlb0_has(2, 0xd0000000));
}

INSTANTIATE_TEST_SUITE_P(cores, tlb_flush, ::testing::Values(0x00020010u, 0x000a0010u),
			 [](const auto &info) { return info.param & MMU_FTR_USE_TLBILX ? "local" : "broadcast"; });
