// orvane:host-build
// The MMU initialisation run by the boot entry after the machine
// initialisation, and the paging set-up run by setup_arch.
#include "mmu_decl.h"
#include <asm/pgtable.h>
#include <asm/fixmap.h>
#include <asm/tlbflush.h>
#include <asm/tlb-hw.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/mmzone.h>
#include <orvane/sections.h>

extern "C" void lowmem_mapin(void)
{
	unsigned long s = tlbcam_index ? tlbcam_addrs[tlbcam_index - 1].limit + 1 - PAGE_OFFSET : 0;
	for (; s < total_lowmem; s += PAGE_SIZE) {
		unsigned long v = PAGE_OFFSET + s;
		u32 prot = v < (unsigned long)_etext ? PAGE_KERNEL_TEXT : PAGE_KERNEL;
		kernel_page_map(v, memstart_addr + s, prot);
	}
}

extern "C" void mmu_boot_init(void)
{
	if (memblock.memory.cnt > 1) {
		while (memblock.memory.cnt > 1) {
			const memblock_region &r = memblock.memory.regions[memblock.memory.cnt - 1];
			memblock_remove_memory(r.base, r.size);
		}
		printk(KERN_WARNING "Only using first contiguous memory region");
	}
	memstart_addr = memblock.memory.regions[0].base;
	total_memory = memblock_memory_top() - memstart_addr;
	lowmem_end_addr = memstart_addr + total_memory;
	total_lowmem = total_memory;

	lowmem_cam_adjust();

	if (total_lowmem > __max_low_memory) {
		total_lowmem = __max_low_memory;
		lowmem_end_addr = memstart_addr + total_lowmem;
	}
	high_memory = PAGE_OFFSET + (unsigned long)total_lowmem;

	tlbhw_icache_invalidate();
	lowmem_mapin();
	// The early I/O area starts at IOREMAP_TOP; mappings made before this
	// point (an early console) keep their place rather than being reused.
	early_io_floor = min(early_io_floor, IOREMAP_TOP);
	memblock_set_alloc_limit(lowmem_end_addr);
}

// Page-table pages for a range, with every entry left empty.
static void map_empty(unsigned long start, unsigned long end)
{
	for (unsigned long v = start; v < end && v >= start; v += PGDIR_SIZE)
		kernel_page_map(v, 0, 0);
}

extern "C" void paging_setup(void)
{
	map_empty(FIXADDR_START, FIXADDR_TOP);
	map_empty(PKMAP_BASE, PKMAP_END);
	pkmap_page_table = kernel_pte_lookup(PKMAP_BASE);
	kmap_pte = kernel_pte_lookup(fix_to_virt(FIX_KMAP_BEGIN));
	kmap_prot = PAGE_KERNEL;

	u64 top = memblock_memory_top();
	u64 total = memblock_total_memory();
	printk(KERN_DEBUG "Top of RAM: 0x%llx, Total RAM: 0x%lx\nMemory hole size: %ldMB\n", (unsigned long long)top,
	       (unsigned long)total, (long)((top - total) >> 20));

	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};
	max_zone_pfns[ZONE_DMA] = PFN_DOWN(lowmem_end_addr);
	max_zone_pfns[ZONE_NORMAL] = PFN_DOWN(lowmem_end_addr);
	max_zone_pfns[ZONE_HIGHMEM] = PFN_DOWN(top);
	zone_ranges_boot_init(max_zone_pfns);
}

