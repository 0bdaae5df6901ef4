// asm/tlbflush.h (powerpc): TLB invalidation and the flushes built on it.
// Address spaces are named by their MMU context (the PID holder).
#pragma once
#include <orvane/types.h>
#include <asm/mmu.h>

extern "C" {
struct mmu_gather;

void tlb_invalidate_all(void);
void tlb_invalidate_pid(unsigned int pid);
void tlb_invalidate_va(unsigned long addr, unsigned int pid);

void local_flush_tlb_mm(mm_context_t *mm);
void mmu_gather_tlb_flush(mm_context_t *mm);
void flush_tlb_range(mm_context_t *mm, unsigned long start, unsigned long end);
// mm may be null: a kernel (PID 0) page.
void local_flush_tlb_page(mm_context_t *mm, unsigned long addr);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);

// TLB1 (CAM) entries mapping low memory.
void cam_entry_set(int index, unsigned long virt, phys_addr_t phys, unsigned long size, u32 flags,
		   unsigned int pid);
void cam_entry_load(int index);
// Invalidates TLB1 entry index and forgets what it mapped.
void cam_entry_clear(int index);
unsigned long cam_size(int index);
phys_addr_t tlbcam_virt_to_phys(unsigned long va);
unsigned long tlbcam_phys_to_virt(phys_addr_t pa);
unsigned long mem_map_in_cams(unsigned long ram, int max_cam_idx);
void lowmem_cam_adjust(void);
}
