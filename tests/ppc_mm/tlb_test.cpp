// Invalidation primitives and flushes against the TLB model, on cores with
// and without the local invalidation instructions.
#include "mmu_fakes.h"
#include <orvane/mm_types.h>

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

// The entry a fault stores goes into the TLB as the miss handler would load
// it, only while its address space runs here, and never over a CAM entry.
struct tlb_preload : tlb_flush {
	struct mm_struct mm {};
	struct vm_area_struct vma {};
	void SetUp() override
	{
		tlb_flush::SetUp();
		mm.context.id = 7;
		vma.vm_mm = &mm;
		host_tlb.pid = 7;
		// A CAM load was the last to set MAS0 up.
		host_tlb.mas0 = MAS0_TLBSEL1 | MAS0_ESEL(6);
	}
	// The one TLB0 entry of pid that covers ea.
	const host_tlb_entry &entry(unsigned long ea, unsigned pid = 7)
	{
		static const host_tlb_entry none{};
		for (auto &e : host_tlb.tlb0[(ea >> 12) & 127])
			if (host_tlb_covers(e, ea) && host_tlb_tid(e) == pid)
				return e;
		return none;
	}
	unsigned valid_for(unsigned long ea, unsigned pid)
	{
		unsigned n = 0;
		for (auto &e : host_tlb.tlb0[(ea >> 12) & 127])
			n += host_tlb_covers(e, ea) && host_tlb_tid(e) == pid;
		return n;
	}
};

TEST_P(tlb_preload, loads_what_the_miss_handler_would)
{
	const u32 user_rw = _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_SR | _PAGE_UR | _PAGE_RW | _PAGE_COHERENT;
	pte_t pte = pfn_pte(0x1234, user_rw | _PAGE_DIRTY);
	pte_cache_update(&vma, 0x20003abc, pte);
	const host_tlb_entry &e = entry(0x20003000);
	EXPECT_EQ(e.mas1, MAS1_VALID | MAS1_TID(7) | MAS1_TSIZE(12));
	EXPECT_EQ(e.mas2, 0x20003000u | pte_to_mas2_wimge(pte));
	EXPECT_EQ(e.mas3, 0x01234000u | MAS3_SR | MAS3_UR | MAS3_SW | MAS3_UW);
	EXPECT_EQ(e.mas7, 0u);
	EXPECT_EQ(host_tlb.tlb1[6].mas1, 0u) << "MAS0 named TLB1: the entry still goes to TLB0";
	EXPECT_EQ(valid_for(0x20003000, 7), 1u);

	// Frames above 4 GB keep their high bits in MAS7.
	pte_cache_update(&vma, 0x20005000, pfn_pte(0x123456, user_rw));
	EXPECT_EQ(entry(0x20005000).mas7, 0x1u);
	EXPECT_EQ(entry(0x20005000).mas3, 0x23456000u | MAS3_SR | MAS3_UR) << "clean: no write yet";
}

TEST_P(tlb_preload, copy_on_write_replaces_the_read_only_entry)
{
	const u32 user = _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_SR | _PAGE_UR;
	// A read fault maps the shared page read-only and loads it.
	pte_cache_update(&vma, 0x30000000, pfn_pte(0x100, user | _PAGE_SPECIAL));
	EXPECT_EQ(valid_for(0x30000000, 7), 1u);
	// The write breaks it: the old entry is flushed, the copy's loaded writable.
	local_flush_tlb_page(&mm.context, 0x30000000);
	EXPECT_EQ(valid_for(0x30000000, 7), 0u);
	pte_cache_update(&vma, 0x30000010, pfn_pte(0x200, user | _PAGE_RW | _PAGE_DIRTY));
	EXPECT_EQ(valid_for(0x30000000, 7), 1u);
	EXPECT_EQ(entry(0x30000000).mas3, 0x00200000u | MAS3_SR | MAS3_UR | MAS3_SW | MAS3_UW);
}

TEST_P(tlb_preload, an_entry_a_pending_flush_left_is_replaced_in_its_own_way)
{
	const u32 user = _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_SR | _PAGE_UR;
	// Every way of the set holds an entry: a new one would take the next victim's.
	for (unsigned long ea : {0x50000000ul, 0x50080000ul, 0x50100000ul})
		pte_cache_update(&vma, ea, pfn_pte(0x100, user));
	pte_cache_update(&vma, 0x50180000, pfn_pte(0x300, user));
	// Its PTE was cleared and refilled before the unmap's flush came.
	pte_cache_update(&vma, 0x50180000, pfn_pte(0x400, user | _PAGE_RW | _PAGE_DIRTY));
	EXPECT_EQ(valid_for(0x50180000, 7), 1u) << "two entries would match one address";
	EXPECT_EQ(entry(0x50180000).mas3, 0x00400000u | MAS3_SR | MAS3_UR | MAS3_SW | MAS3_UW);
	for (unsigned long ea : {0x50000000ul, 0x50080000ul, 0x50100000ul})
		EXPECT_EQ(valid_for(ea, 7), 1u) << std::hex << ea << " was pushed out";

	// An address a CAM entry covers is left to it.
	host_tlb.tlb1[2] = {MAS1_VALID | MAS1_IPROT | MAS1_TSIZE(24), 0x60000000, 0x60000000 | MAS3_SR | MAS3_UR, 0};
	unsigned writes = host_tlb.writes;
	pte_cache_update(&vma, 0x60004000, pfn_pte(0x500, user));
	EXPECT_EQ(host_tlb.writes, writes);
}

TEST_P(tlb_preload, nothing_the_miss_handler_would_refuse_or_another_space_owns)
{
	const u32 user = _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_SR | _PAGE_UR;
	unsigned writes = host_tlb.writes;
	pte_cache_update(&vma, 0x40000000, pfn_pte(0x100, user & ~_PAGE_ACCESSED));
	pte_cache_update(&vma, 0x40001000, pfn_pte(0x100, user & ~_PAGE_PRESENT));
	pte_cache_update(&vma, 0xd0004000, pfn_pte(0x100, user)); // a kernel address
	host_tlb.pid = 8;
	pte_cache_update(&vma, 0x40002000, pfn_pte(0x100, user)); // another space runs
	mm.context.id = MMU_NO_CONTEXT;
	pte_cache_update(&vma, 0x40003000, pfn_pte(0x100, user));
	EXPECT_EQ(host_tlb.writes, writes);
	EXPECT_FALSE(irqs_disabled());
}

INSTANTIATE_TEST_SUITE_P(cores, tlb_preload, ::testing::Values(0x00020010u, 0x000a0010u),
			 [](const auto &info) { return info.param & MMU_FTR_USE_TLBILX ? "local" : "broadcast"; });
