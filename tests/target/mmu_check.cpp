// In-kernel checks of the e500 memory code, run by "ktest=NAME" in the test
// image: I/O mappings of the SoC registers, and kernel page-table mappings
// reached through the TLB-miss handlers.
#include "../../arch/powerpc/mm/mmu_decl.h"
#include <asm/pgtable.h>
#include <orvane/vmalloc.h>
#include <asm/tlbflush.h>
#include <asm/tlb-hw.h>
#include <asm/io.h>
#include <orvane/printk.h>

#if __has_include(<orvane/ktest.h>)
#include <orvane/ktest.h>
#else
#define KTEST(fn) static_assert(sizeof(&fn) != 0, "")
#define KTEST_LATE(fn) static_assert(sizeof(&fn) != 0, "")
#endif

#define CCSR_BASE 0xfe0000000ull
#define UART0 (CCSR_BASE + 0x4500)
#define MPIC_FRR (CCSR_BASE + 0x41000)

// The TLB entry the miss handler loaded for va, as a PTE gives it.
static bool tlb_matches_pte(unsigned long va)
{
	pte_t *ptep = kernel_pte_lookup(va);
	if (!ptep)
		return false;
	tlbhw_mtspr<SPRN_MAS6>(MAS6_SPID(0) | MAS6_SIZE_4K);
	tlbhw_sx(va);
	u32 mas1 = tlbhw_mfspr<SPRN_MAS1>();
	return (mas1 & MAS1_VALID) && MAS1_TID_OF(mas1) == 0 &&
	       (tlbhw_mfspr<SPRN_MAS2>() & MAS2_WIMGE_MASK) == pte_to_mas2_wimge(*ptep) &&
	       tlbhw_mfspr<SPRN_MAS3>() == pte_to_mas3(*ptep) && tlbhw_mfspr<SPRN_MAS7>() == pte_to_mas7(*ptep);
}

// UART0's line status reads "transmitter empty" (0x60) and the MPIC's
// feature register is never 0; both through the miss handler.
extern "C" int mmu_ioremap_ccsr(void)
{
	volatile u8 __iomem *uart = (volatile u8 __iomem *)ioremap(UART0, 0x100);
	volatile u32 __iomem *frr = (volatile u32 __iomem *)ioremap(MPIC_FRR, 4);
	if (!uart || !frr)
		return -1;
	u8 lsr = in_8(uart + 5);
	u32 features = in_be32(frr);
	printk(KERN_INFO "mmu: uart0 lsr %#x, mpic frr %#x\n", lsr, features);
	if ((lsr & 0x60) != 0x60 || features == 0 || features == ~0u)
		return -2;
	if (!tlb_matches_pte((unsigned long)uart & PAGE_MASK))
		return -3;
	return 0;
}
KTEST(mmu_ioremap_ccsr);

// A RAM page mapped a second time through the kernel page tables: a write
// through the alias is seen at the linear address, after a TLB miss.
alignas(4096) static u32 alias_page[1024];

extern "C" int mmu_page_table_miss(void)
{
	unsigned long va = early_io_floor - 16 * PAGE_SIZE; // below every I/O mapping so far
	if (kernel_page_map(va, __pa(alias_page), PAGE_KERNEL))
		return -1;
	tlb_invalidate_va(va, 0);
	volatile u32 *alias = (volatile u32 *)va;
	alias[7] = 0x5eed1234;
	if (alias_page[7] != 0x5eed1234)
		return -2;
	if (!tlb_matches_pte(va))
		return -3;
	return 0;
}
KTEST(mmu_page_table_miss);

// Mappings made once memory is up take kernel-virtual areas above low
// memory: each is followed by a guard page, an unmapped area's space is
// taken again by the next mapping of its size once the lazily freed
// ranges are purged, and the mapped registers read as through the early
// mapping.
extern "C" int mmu_late_ioremap(void)
{
	// Ranges freed lazily at boot would otherwise be reused before ours.
	vm_unmap_aliases();
	volatile u32 __iomem *a = (volatile u32 __iomem *)ioremap(MPIC_FRR, 4);
	volatile u32 __iomem *b = (volatile u32 __iomem *)ioremap(MPIC_FRR, 4);
	if (!a || !b)
		return -1;
	unsigned long va = (unsigned long)a & PAGE_MASK, vb = (unsigned long)b & PAGE_MASK;
	u32 fa = in_be32(a), fb = in_be32(b);
	printk(KERN_INFO "mmu_late_ioremap: %08lx %08lx frr %#x %#x\n", va, vb, fa, fb);
	if (va <= high_memory || vb >= early_io_floor || fa != fb || fa == 0 || fa == ~0u)
		return -2;
	if (vb < va + 2 * PAGE_SIZE)
		return -3; // no guard page between them
	iounmap(a);
	if (*kernel_pte_lookup(va))
		return -4; // still mapped
	vm_unmap_aliases();
	volatile u32 __iomem *c = (volatile u32 __iomem *)ioremap(MPIC_FRR, 4);
	bool reused = c && ((unsigned long)c & PAGE_MASK) == va && in_be32(c) == fa;
	iounmap(c);
	iounmap(b);
	return reused ? 0 : -5;
}
KTEST_LATE(mmu_late_ioremap);
