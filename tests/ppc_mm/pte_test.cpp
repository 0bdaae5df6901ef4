// The TLB entry a PTE turns into: what the miss handlers load.
#include "mmu_fakes.h"
#include <gtest/gtest.h>

// Checks how pte_to_mas3, pte_to_mas2_wimge and pte_to_mas7 split a PTE into the words of a TLB
// entry. One table varies the flags over a fixed frame, the other varies the physical address
// under fixed flags, so a failure points at either the flag translation or the address split.
struct pte_case {
	const char *what;
	u32 flags;
	u32 mas3_perm;
	u32 wimge;
};

// Write permission reaches MAS3 only together with _PAGE_DIRTY: 0xfc gives all six bits, 0x3f,
// when dirty, and loses both write bits when clean.
static const pte_case pte_cases[] = {
	{"supervisor read", _PAGE_SR, MAS3_SR, 0},
	{"user read", _PAGE_UR, MAS3_UR, 0},
	{"supervisor write, dirty", _PAGE_SW | _PAGE_DIRTY, MAS3_SW, 0},
	{"user write, dirty", _PAGE_UW | _PAGE_DIRTY, MAS3_UW, 0},
	{"supervisor write, clean", _PAGE_SW, 0, 0},
	{"user write, clean", _PAGE_UW, 0, 0},
	{"supervisor execute", _PAGE_SX, MAS3_SX, 0},
	{"user execute", _PAGE_UX, MAS3_UX, 0},
	{"all permissions, dirty", 0xfc | _PAGE_DIRTY, 0x3f, 0},
	{"all permissions, clean", 0xfc, MAS3_SR | MAS3_UR | MAS3_SX | MAS3_UX, 0},
	{"kernel read-write", PAGE_KERNEL, MAS3_SR | MAS3_SW, 0},
	{"kernel text", PAGE_KERNEL_TEXT, MAS3_SR | MAS3_SX, 0},
	{"write-through", _PAGE_WRITETHRU, 0, MAS2_W},
	{"caching inhibited", _PAGE_NO_CACHE, 0, MAS2_I},
	{"coherent", _PAGE_COHERENT, 0, MAS2_M},
	{"guarded", _PAGE_GUARDED, 0, MAS2_G},
	{"little-endian", _PAGE_ENDIAN, 0, MAS2_E},
	{"I/O default", PAGE_KERNEL_NCG, MAS3_SR | MAS3_SW, MAS2_I | MAS2_G},
	// Bits that are not permissions or attributes stay out of the entry.
	{"present, accessed, special, file", _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_SPECIAL | _PAGE_FILE | _PAGE_PSIZE_4K, 0, 0},
};

TEST(pte_to_mas, permissions_and_attributes)
{
	for (const auto &c : pte_cases) {
		pte_t pte = pfn_pte(0x12345, c.flags);
		EXPECT_EQ(pte_to_mas3(pte), 0x12345000u | c.mas3_perm) << c.what;
		EXPECT_EQ(pte_to_mas2_wimge(pte), c.wimge) << c.what;
		EXPECT_EQ(pte_to_mas7(pte), 0u) << c.what;
	}
}

TEST(pte_to_mas, physical_addresses_above_4g_go_to_mas7)
{
	struct {
		u64 phys;
		u32 mas3_rpn, mas7;
	} cases[] = {
		{0xfe0000000ull, 0xe0000000, 0xf}, // the SoC registers
		{0xfe0004000ull, 0xe0004000, 0xf},
		{0xc00000000ull, 0x00000000, 0xc}, // PCI memory window
		{0x0fffff000ull, 0xfffff000, 0x0},
		{0x100000000ull, 0x00000000, 0x1},
		{0xfffffff000ull, 0xfffff000, 0xff},
	};
	for (const auto &c : cases) {
		// For 0xfe0004000 the frame is 0xfe0004; the low 32 address bits, 0xe0004000, go to MAS3
		// and the remaining 0xf to MAS7.
		pte_t pte = pfn_pte(c.phys >> PAGE_SHIFT, PAGE_KERNEL_NCG);
		// The mask drops the permission bits that PAGE_KERNEL_NCG puts into the same word.
		EXPECT_EQ(pte_to_mas3(pte) & MAS3_RPN_MASK, c.mas3_rpn) << std::hex << c.phys;
		EXPECT_EQ(pte_to_mas7(pte), c.mas7) << std::hex << c.phys;
		EXPECT_EQ(pte_pfn(pte), c.phys >> PAGE_SHIFT);
	}
}
