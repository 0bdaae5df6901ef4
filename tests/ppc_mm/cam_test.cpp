// TLB1 (CAM) entries for low memory: sizes, limits and the registers written.
#include "mmu_fakes.h"

struct cam_case {
	unsigned long long ram;
	int max;
	std::vector<unsigned> sizes_mb; // entries, in order
};

static const cam_case cam_cases[] = {
	{64ull << 20, 3, {64}},
	{256ull << 20, 3, {256}},
	{512ull << 20, 3, {256, 256}},
	{768ull << 20, 3, {256, 256, 256}},
	{1ull << 30, 3, {1024}},
	{3ull << 30, 3, {1024}}, // the kernel's 1 GB of address space ends there
	{100ull << 20, 3, {64, 16, 16}},       // 4 MB left over
	{129ull << 20, 3, {64, 64, 1}},
	{(64ull << 20) + 4096, 3, {64, 0}},     // the last page fits no entry
	{512ull << 20, 1, {256}},
};

TEST(mem_map_in_cams, entry_sizes)
{
	for (const auto &c : cam_cases) {
		fake_mm_reset(0x00020010, c.ram);
		std::vector<unsigned> want = c.sizes_mb;
		u64 sum = 0;
		for (unsigned mb : want)
			sum += (u64)mb << 20;
		if (!want.empty() && want.back() == 0) { // a 4 KB entry after the 64 MB one
			want.back() = 0;
			sum += 4096;
		}
		unsigned long got = mem_map_in_cams((unsigned long)c.ram, c.max);
		EXPECT_EQ(got, sum) << c.ram;
		ASSERT_EQ(tlbcam_index, (int)want.size()) << c.ram;
		unsigned long virt = PAGE_OFFSET;
		for (int i = 0; i < tlbcam_index; i++) {
			unsigned long size = want[i] ? (unsigned long)want[i] << 20 : 4096;
			EXPECT_EQ(cam_size(i), size) << c.ram << " entry " << i;
			const host_tlb_entry &e = host_tlb.tlb1[i];
			EXPECT_EQ(e.mas1, MAS1_VALID | MAS1_IPROT | MAS1_TSIZE(__builtin_ctzl(size))) << i;
			EXPECT_EQ(e.mas2, virt) << "kernel entries are cacheable, not coherent";
			EXPECT_EQ(e.mas3, (u32)(virt - PAGE_OFFSET) | MAS3_SX | MAS3_SW | MAS3_SR);
			EXPECT_EQ(tlbcam_virt_to_phys(virt + 0x123), virt - PAGE_OFFSET + 0x123);
			virt += size;
		}
		EXPECT_EQ(tlbcam_virt_to_phys(virt), 0u) << "past the mapping";
	}
}

TEST(mem_map_in_cams, limited_by_tlb1_and_alignment)
{
	fake_mm_reset();
	host_tlb_reset(16, 9); // TLB1 takes at most 256 MB
	EXPECT_EQ(mem_map_in_cams(1ul << 30, 3), 768ul << 20);
	EXPECT_EQ(cam_size(0), 256ul << 20);

	// A TLB1 with fewer entries than asked for.
	fake_mm_reset();
	tlb1_entry_count = 2;
	EXPECT_EQ(mem_map_in_cams(768ul << 20, 3), 512ul << 20);
	EXPECT_EQ(tlbcam_index, 2);

	// Memory starting at 16 MB: the physical side limits the first entry,
	// the virtual side the ones after it.
	fake_mm_reset();
	memstart_addr = 16ul << 20;
	EXPECT_EQ(mem_map_in_cams(256ul << 20, 3), 48ul << 20);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(cam_size(i), 16ul << 20);
	EXPECT_EQ(tlbcam_virt_to_phys(PAGE_OFFSET), 16ul << 20);
	EXPECT_EQ(tlbcam_phys_to_virt(40ul << 20), PAGE_OFFSET + (24ul << 20));
	EXPECT_EQ(tlbcam_phys_to_virt(4096), 0u) << "below the memory start";
}

TEST(lowmem_cam_adjust, covers_at_most_768mb_with_three_entries)
{
	struct {
		unsigned long long ram;
		unsigned long covered;
		const char *msg;
	} cases[] = {
		{512ull << 20, 512ul << 20, "<6>Memory CAM mapping: <c>256/<c>256 Mb, residual: 0Mb\n"},
		{1ull << 30, 768ul << 20, "<6>Memory CAM mapping: <c>256/<c>256/<c>256 Mb, residual: 256Mb\n"},
		{3ull << 30, 768ul << 20, "<6>Memory CAM mapping: <c>256/<c>256/<c>256 Mb, residual: 2304Mb\n"},
		{64ull << 20, 64ul << 20, "<6>Memory CAM mapping: <c>64 Mb, residual: 0Mb\n"},
		{100ull << 20, 96ul << 20, "<6>Memory CAM mapping: <c>64/<c>16/<c>16 Mb, residual: 4Mb\n"},
	};
	for (const auto &c : cases) {
		fake_mm_reset(0x00020010, c.ram);
		lowmem_cam_adjust();
		EXPECT_EQ(__max_low_memory, c.covered) << c.ram;
		EXPECT_EQ(fake.log, c.msg);
		EXPECT_EQ(fake.alloc_limit, c.covered) << "boot allocations stay inside the mapping";
	}
}

TEST(cam_entry_set, attributes_user_access_and_36bit)
{
	struct {
		u32 flags;
		u32 mas2_wimg, mas3_perm;
	} cases[] = {
		{PAGE_KERNEL_RWX, 0, MAS3_SX | MAS3_SW | MAS3_SR},
		{PAGE_KERNEL_TEXT, 0, MAS3_SX | MAS3_SR},
		{PAGE_KERNEL_NCG, MAS2_I | MAS2_G, MAS3_SX | MAS3_SW | MAS3_SR},
		{PAGE_KERNEL | _PAGE_WRITETHRU | _PAGE_COHERENT, MAS2_W | MAS2_M, MAS3_SX | MAS3_SW | MAS3_SR},
		// Supervisor read alone never opens the entry to user mode.
		{_PAGE_PRESENT | _PAGE_SR, 0, MAS3_SX | MAS3_SR},
		{_PAGE_PRESENT | _PAGE_SR | _PAGE_UR, 0, MAS3_SX | MAS3_SR | MAS3_UX | MAS3_UR},
		{_PAGE_PRESENT | _PAGE_SR | _PAGE_UR | _PAGE_UW, 0, 0x3f},
	};
	for (const auto &c : cases) {
		fake_mm_reset();
		cam_entry_set(3, 0xe0000000, 0xfe0000000ull, 16ul << 20, c.flags, 5);
		const host_tlb_entry &e = host_tlb.tlb1[3];
		EXPECT_EQ(tlbcam_table[3].MAS0, MAS0_TLBSEL1 | MAS0_ESEL(3) | MAS0_NV(4));
		EXPECT_EQ(e.mas1, MAS1_VALID | MAS1_IPROT | MAS1_TID(5) | 0x700) << std::hex << c.flags;
		EXPECT_EQ(e.mas2, 0xe0000000u | c.mas2_wimg) << std::hex << c.flags;
		EXPECT_EQ(e.mas3, 0xe0000000u | c.mas3_perm) << std::hex << c.flags;
		EXPECT_EQ(e.mas7, 0xfu);
	}
	// A core without 36-bit addressing has no MAS7 to write.
	fake_mm_reset(0x00000010);
	host_tlb.mas7 = 0;
	cam_entry_set(1, 0xe0000000, 0xfe0000000ull, 16ul << 20, PAGE_KERNEL_NCG, 0);
	EXPECT_EQ(tlbcam_table[1].MAS7, 0u);
	EXPECT_EQ(host_tlb.mas7, 0u);
}
