// orvane:host-build
// TLB invalidation, the flushes built on it, and the TLB1 (CAM) entries
// that map low memory in a few large protected pieces. The instructions
// themselves are the inlines of asm/tlb-hw.h.
#include "mmu_decl.h"
#include <orvane/export.h>
#include <asm/tlbflush.h>
#include <asm/tlb-hw.h>
#include <asm/pte-install.h>
#include <asm/pgtable.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/mm_types.h>

extern "C" {
struct tlbcam_entry tlbcam_table[NUM_TLBCAMS];
struct tlbcam_range tlbcam_addrs[NUM_TLBCAMS];
int tlbcam_index;
u32 tlb1_entry_count;
}

static void tlb_flash_wait()
{
	tlbhw_mtspr<SPRN_MMUCSR0>(MMUCSR0_FLASH_ALL);
	while (tlbhw_mfspr<SPRN_MMUCSR0>() & MMUCSR0_FLASH_ALL)
		;
}

extern "C" void tlb_invalidate_all(void)
{
	if (mmu_has_feature(MMU_FTR_USE_TLBILX))
		tlbhw_ilx_all();
	else
		tlb_flash_wait();
	tlbhw_sync();
}

extern "C" void tlb_invalidate_pid(unsigned int pid)
{
	irqsave_scope irq;
	if (mmu_has_feature(MMU_FTR_USE_TLBILX)) {
		u32 mas6 = tlbhw_mfspr<SPRN_MAS6>();
		tlbhw_mtspr<SPRN_MAS6>(MAS6_SPID(pid));
		tlbhw_ilx_pid();
		tlbhw_mtspr<SPRN_MAS6>(mas6);
	} else {
		tlb_flash_wait();
	}
	tlbhw_sync();
}

extern "C" void tlb_invalidate_va(unsigned long addr, unsigned int pid)
{
	irqsave_scope irq;
	tlbhw_mtspr<SPRN_MAS6>(MAS6_SPID(pid) | MAS6_SIZE_4K);
	if (mmu_has_feature(MMU_FTR_USE_TLBILX)) {
		tlbhw_ilx_va(addr);
	} else {
		tlbhw_sx(addr);
		u32 mas1 = tlbhw_mfspr<SPRN_MAS1>();
		// The search also finds CAM entries: those stay, as with every invalidation.
		if ((mas1 & MAS1_VALID) && !(mas1 & MAS1_IPROT)) {
			tlbhw_mtspr<SPRN_MAS1>(mas1 & ~MAS1_VALID);
			tlbhw_we();
		}
	}
	tlbhw_sync();
}

extern "C" void pte_cache_update(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	tlb_preload_inline(&vma->vm_mm->context, addr & PAGE_MASK, pte);
}

extern "C" void local_flush_tlb_mm(mm_context_t *mm)
{
	if (mm->id != MMU_NO_CONTEXT)
		tlb_invalidate_pid(mm->id);
}
EXPORT_SYMBOL(local_flush_tlb_mm);

extern "C" void mmu_gather_tlb_flush(mm_context_t *mm) { local_flush_tlb_mm(mm); }

extern "C" void flush_tlb_range(mm_context_t *mm, unsigned long start, unsigned long end)
{
	local_flush_tlb_mm(mm);
}
EXPORT_SYMBOL(flush_tlb_range);

extern "C" void local_flush_tlb_page(mm_context_t *mm, unsigned long addr)
{
	unsigned int pid = mm ? mm->id : 0;
	if (pid != MMU_NO_CONTEXT)
		tlb_invalidate_va(addr, pid);
}
EXPORT_SYMBOL(local_flush_tlb_page);

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end) { tlb_invalidate_pid(0); }
EXPORT_SYMBOL(flush_tlb_kernel_range);

// CAM entries.

static int ilog2_ul(u64 v) { return 63 - __builtin_clzll(v); }

extern "C" void cam_entry_load(int index)
{
	const tlbcam_entry &e = tlbcam_table[index];
	tlbhw_mtspr<SPRN_MAS0>(e.MAS0);
	tlbhw_mtspr<SPRN_MAS1>(e.MAS1);
	tlbhw_mtspr<SPRN_MAS2>(e.MAS2);
	tlbhw_mtspr<SPRN_MAS3>(e.MAS3);
	if (mmu_has_feature(MMU_FTR_BIG_PHYS))
		tlbhw_mtspr<SPRN_MAS7>(e.MAS7);
	tlbhw_we();
}

extern "C" void cam_entry_set(int index, unsigned long virt, phys_addr_t phys, unsigned long size, u32 flags,
			      unsigned int pid)
{
	tlbcam_entry &e = tlbcam_table[index];
	e.MAS0 = MAS0_TLBSEL1 | MAS0_ESEL(index) | MAS0_NV(index + 1);
	e.MAS1 = MAS1_VALID | MAS1_IPROT | MAS1_TSIZE(ilog2_ul(size)) | MAS1_TID(pid);
	e.MAS2 = (virt & MAS2_EPN_MASK) | ((flags >> 19) & (MAS2_W | MAS2_I | MAS2_M | MAS2_G));
	e.MAS3 = ((u32)phys & MAS3_RPN_MASK) | MAS3_SX | MAS3_SR;
	bool writable = flags & _PAGE_RW;
	if (writable)
		e.MAS3 |= MAS3_SW;
	// Only a user-readable mapping opens the entry to user mode.
	if (flags & _PAGE_UR) {
		e.MAS3 |= MAS3_UX | MAS3_UR;
		if (writable)
			e.MAS3 |= MAS3_UW;
	}
	e.MAS7 = mmu_has_feature(MMU_FTR_BIG_PHYS) ? (u32)(phys >> 32) : 0;

	tlbcam_addrs[index].start = virt;
	tlbcam_addrs[index].limit = virt + size - 1;
	tlbcam_addrs[index].phys = phys;
	cam_entry_load(index);
}

// Protected entries survive every flash invalidation: only writing the
// entry back without its valid bit removes one.
extern "C" void cam_entry_clear(int index)
{
	tlbcam_entry &e = tlbcam_table[index];
	e.MAS0 = MAS0_TLBSEL1 | MAS0_ESEL(index) | MAS0_NV(index + 1);
	e.MAS1 = e.MAS2 = e.MAS3 = e.MAS7 = 0;
	tlbcam_addrs[index] = {};
	cam_entry_load(index);
}

extern "C" unsigned long cam_size(int index)
{
	return 1UL << MAS1_TSIZE_LOG2(tlbcam_table[index].MAS1);
}

extern "C" phys_addr_t tlbcam_virt_to_phys(unsigned long va)
{
	for (int i = 0; i < tlbcam_index; i++)
		if (va >= tlbcam_addrs[i].start && va <= tlbcam_addrs[i].limit)
			return tlbcam_addrs[i].phys + (va - tlbcam_addrs[i].start);
	return 0;
}

extern "C" unsigned long tlbcam_phys_to_virt(phys_addr_t pa)
{
	for (int i = 0; i < tlbcam_index; i++) {
		const tlbcam_range &r = tlbcam_addrs[i];
		if (pa >= r.phys && pa - r.phys <= r.limit - r.start)
			return r.start + (unsigned long)(pa - r.phys);
	}
	return 0;
}

// Largest entry TLB1 takes, as log2 of bytes (MAXSIZE is a power of 4 KB).
static int cam_max_log2()
{
	u32 max = TLBnCFG_MAXSIZE(tlbhw_mfspr<SPRN_TLB1CFG>());
	return max ? 2 * (int)max + 10 : 32;
}

extern "C" unsigned long mem_map_in_cams(unsigned long ram, int max_cam_idx)
{
	unsigned long virt = PAGE_OFFSET, amount = 0;
	phys_addr_t phys = memstart_addr;
	int i = 0, max_log2 = cam_max_log2();

	// No more entries than TLB1 has, or than the table holds.
	if (tlb1_entry_count)
		max_cam_idx = min<int>(max_cam_idx, (int)tlb1_entry_count);
	max_cam_idx = min<int>(max_cam_idx, NUM_TLBCAMS);
	// Nothing maps past the top of the 32-bit address space.
	ram = (unsigned long)min<u64>(ram, 0x100000000ull - virt);
	for (; i < max_cam_idx && ram >= PAGE_SIZE; i++) {
		// A power of 4 no larger than what is left, than either address's alignment, or than TLB1 takes.
		int log2 = ilog2_ul(ram);
		if (virt)
			log2 = min(log2, __builtin_ctzl(virt));
		if (phys)
			log2 = min(log2, __builtin_ctzll(phys));
		log2 = min(log2, max_log2);
		log2 &= ~1;
		unsigned long size = 1UL << log2;

		cam_entry_set(i, virt, phys, size, PAGE_KERNEL_RWX, 0);
		ram -= size;
		amount += size;
		virt += size;
		phys += size;
	}
	tlbcam_index = i;
	return amount;
}

extern "C" void lowmem_cam_adjust(void)
{
	unsigned long ram = (unsigned long)min<phys_addr_t>(total_lowmem, MAX_LOW_MEMORY);
	unsigned long covered = mem_map_in_cams(ram, 3);

	__max_low_memory = covered;
	printk(KERN_INFO "Memory CAM mapping: ");
	for (int i = 0; i < tlbcam_index - 1; i++)
		printk("<c>%lu/", cam_size(i) >> 20);
	printk("<c>%lu Mb, residual: %dMb\n", tlbcam_index ? cam_size(tlbcam_index - 1) >> 20 : 0UL,
	       (int)((total_lowmem - covered) >> 20));
	memblock_set_alloc_limit(memstart_addr + covered);
}
