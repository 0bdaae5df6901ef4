// asm/pte-install.h (powerpc): storing a new user entry and loading its
// TLB entry, in line for the anonymous first-write fault; fault_pte.cpp
// and tlb.cpp give the same steps out of line to everyone else.
#pragma once
#include <orvane/types.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/mmu.h>
#include <asm/cputable.h>
#include <asm/tlb-hw.h>

// High word (frame) first, then the low word that holds the present bit:
// a miss handler never sees a present entry with a stale frame.
static __always_inline void pte_set_inline(pte_t *ptep, pte_t pte)
{
#ifdef ORVANE_TARGET
	volatile u32 *w = (volatile u32 *)ptep;
	w[1] = 0;
	__asm__ __volatile__("eieio" ::: "memory");
	w[0] = (u32)(pte >> 32);
	__asm__ __volatile__("eieio" ::: "memory");
	w[1] = (u32)pte;
#else
	*(volatile pte_t *)ptep = pte;
#endif
}

// The entry the data miss handler would load for a present, accessed user
// PTE, written at once when the address space runs on this core: the access
// that faulted then finds it instead of missing a second time. A flush that
// is still pending (an unmap clears PTEs before it flushes) can leave an
// entry for the address, so the search comes first: a hit is replaced in
// its own way, so that no two entries ever match one address; a miss names
// the way the hardware replaces next. A CAM entry is left alone.
static __always_inline void tlb_preload_inline(mm_context_t *mm, unsigned long addr, pte_t pte)
{
	if (addr >= PAGE_OFFSET || (pte & _PAGE_MISS_REQ) != _PAGE_MISS_REQ)
		return;
	unsigned long flags = arch_local_irq_save();
	unsigned int pid = tlbhw_mfspr<SPRN_PID>();
	if (mm->id == pid) {
		tlbhw_mtspr<SPRN_MAS6>(MAS6_SPID(pid) | MAS6_SIZE_4K);
		tlbhw_sx(addr);
		if (!(tlbhw_mfspr<SPRN_MAS0>() & MAS0_TLBSEL(3)) && !(tlbhw_mfspr<SPRN_MAS1>() & MAS1_IPROT)) {
			tlbhw_mtspr<SPRN_MAS1>(MAS1_VALID | MAS1_TID(pid) | MAS1_TSIZE(PAGE_SHIFT));
			tlbhw_mtspr<SPRN_MAS2>((addr & MAS2_EPN_MASK) | pte_to_mas2_wimge(pte));
			tlbhw_mtspr<SPRN_MAS3>(pte_to_mas3(pte));
			if (mmu_has_feature(MMU_FTR_BIG_PHYS))
				tlbhw_mtspr<SPRN_MAS7>(pte_to_mas7(pte));
			tlbhw_we();
		}
	}
	arch_local_irq_restore(flags);
}
