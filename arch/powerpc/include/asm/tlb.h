// asm/tlb.h (powerpc): the TLB gather an unmap carries on its stack. The
// walk records that entries went; finishing flushes the address space's
// TLB entries once instead of one flush per page.
#pragma once
#include <orvane/types.h>
#include <asm/tlbflush.h>

struct page;
struct mm_struct;

extern "C" {
struct mmu_gather {
	struct mm_struct *mm;
	u32 fullmm;     // the whole address space goes
	u32 need_flush; // some entry was cleared
	u32 nr;
	struct page *pages[8];
};
}
