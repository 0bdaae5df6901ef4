// Memory set-up steps that need the boot and page allocators: the boot
// allocator's set-up run by setup_arch and the hand-over to the page
// allocator run by start_kernel; the early/late switches that pgtable.cpp
// leaves to the board build (where page-table pages and I/O-mapping space
// come from).
#include <asm/machdep.h>
#include "mmu_decl.h"
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include <asm/fixmap.h>
#include <asm/tlbflush.h>
#include <asm/tlb-hw.h>
#include <asm/mmu_context.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/bootmem.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/memory.h>
#include <orvane/page-flags.h>
#include <orvane/vmalloc.h>
#include <orvane/sections.h>

// The page-table pages of the boot lie below what the CAM entries map,
// so the miss handlers never miss on them. Once the boot allocator has
// taken over, the block map answers from it (memblock_late_alloc).
extern "C" void *early_page_get(void)
{
	return __va(memblock_alloc_below_or_panic(PAGE_SIZE, PAGE_SIZE, 0));
}

extern "C" void *boot_table_zalloc(size_t size, size_t align)
{
	u64 pa = memblock_alloc_below(size, align, 0);
	if (!pa)
		return nullptr;
	void *p = __va(pa);
	mmu_zero(p, size);
	return p;
}

extern "C" unsigned long ioremap_area_get(unsigned long size, phys_addr_t phys, void *caller)
{
	struct vm_struct *area = vm_area_reserve_for(size, VMF_IOREMAP, caller);
	if (!area)
		return 0;
	area->phys = phys;
	return (unsigned long)vm_area_addr(area);
}

extern "C" void ioremap_area_put(unsigned long addr) { vunmap((const void *)addr); }

// The block map's allocations once the boot allocator has taken the
// reservations over: a range taken from the map alone would be handed to
// the page allocator at mem_boot_init while still in use.
static u64 late_alloc_from_bootmem(u64 size, u64 align, u64 limit)
{
	if (limit == MEMBLOCK_ALLOC_ANYWHERE)
		limit = 0;
	void *p = bootmem_alloc_nopanic_limit((unsigned long)size, (unsigned long)align, 0, (unsigned long)limit);
	return p ? __pa(p) : 0;
}

// After the hand-over to the page allocator nothing boot-time can serve.
static u64 late_alloc_refused(u64, u64, u64) { return 0; }

extern "C" void bootmem_boot_init(void)
{
	max_pfn = PFN_DOWN(memblock_memory_top());
	max_low_pfn = PFN_DOWN(lowmem_end_addr);
	min_low_pfn = PFN_UP(memstart_addr);

	unsigned long map_pages = bootmem_map_pages_needed(max_low_pfn - min_low_pfn);
	phys_addr_t map = memblock_alloc_below_or_panic(map_pages << PAGE_SHIFT, PAGE_SIZE, lowmem_end_addr);
	bootmem_node_setup(0, PFN_DOWN(map), min_low_pfn, max_low_pfn);

	for (u32 i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region &r = memblock.memory.regions[i];
		early_map_add_range(0, PFN_UP(r.base), PFN_DOWN(r.base + r.size));
	}
	bootmem_free_active_ranges(0, max_low_pfn);

	// The board's fixed ranges join the block map first, so the loop below
	// holds their low-memory part in the boot allocator and mem_boot_init
	// skips their high-memory part: a reservation made once boot memory is
	// released would hold nothing in low memory.
	board_memory_reserve();
	for (u32 i = 0; i < memblock.reserved.cnt; i++) {
		const memblock_region &r = memblock.reserved.regions[i];
		if (!r.size || r.base >= lowmem_end_addr)
			continue;
		u64 end = min<u64>(r.base + r.size, lowmem_end_addr);
		// Only an exclusive reservation can be refused; a range outside
		// the node is a BUG inside the call.
		(void)bootmem_reserve_range(r.base, (unsigned long)(end - r.base), BOOTMEM_DEFAULT);
	}
	active_ranges_mark_present(0);
	memblock_late_alloc = late_alloc_from_bootmem;
}

extern "C" void mem_boot_init(void)
{
	num_physpages = (unsigned long)(total_memory >> PAGE_SHIFT);
	unsigned long page_map_end = max_pfn;
	high_memory = PAGE_OFFSET + (unsigned long)lowmem_end_addr;

	memblock_late_alloc = late_alloc_refused;
	totalram_pages += bootmem_release_all();

	unsigned long highpages = 0;
	for (unsigned long pfn = max_low_pfn; pfn < max_pfn; pfn++) {
		if (memblock_addr_reserved(PFN_PHYS(pfn)))
			continue;
		struct page *page = pfn_to_page(pfn);
		memmap_reserved_pages -= PageReserved(page);
		ClearPageReserved(page);
		init_page_count(page);
		__free_pages(page, 0);
		highpages++;
	}
	totalhigh_pages += highpages;
	totalram_pages += highpages;
	// Mapped pages are checked against it from the first user mapping on,
	// which may come before the initcalls.
	highest_page_pfn = max_mapnr - 1;
	printk(KERN_DEBUG "High memory: %luk\n", highpages << (PAGE_SHIFT - 10));

	// Counted once high memory is given out, so the banner's figures add up:
	// every record starts reserved and only the releases above clear the
	// flag before this point, each taking it off the count.
	unsigned long reserved = memmap_reserved_pages;
	for (unsigned long pfn = page_map_end; pfn < max_mapnr; pfn++)
		reserved -= PageReserved(pfn_to_page(pfn));

	unsigned long code = (unsigned long)(_sdata - _stext);
	unsigned long data = (unsigned long)(_edata - _sdata);
	unsigned long bss = (unsigned long)(__bss_stop - __bss_start);
	unsigned long init = (unsigned long)(__init_end - __init_begin);
	printk(KERN_INFO "Memory: %luk/%luk available (%luk kernel code, %luk reserved, %luk data, %luk bss, %luk init)\n",
	       nr_free_pages() << (PAGE_SHIFT - 10), num_physpages << (PAGE_SHIFT - 10), code >> 10,
	       reserved << (PAGE_SHIFT - 10), data >> 10, bss >> 10, init >> 10);

	// One call for the table: every line takes the first's level.
	printk(KERN_INFO "Kernel virtual memory layout:\n"
			 "  * 0x%08lx..0x%08lx  : fixmap\n"
			 "  * 0x%08lx..0x%08lx  : highmem PTEs\n"
			 "  * 0x%08lx..0x%08lx  : early ioremap\n"
			 "  * 0x%08lx..0x%08lx  : vmalloc & ioremap\n",
	       (unsigned long)FIXADDR_START, (unsigned long)FIXADDR_TOP, (unsigned long)PKMAP_BASE,
	       (unsigned long)PKMAP_END, early_io_floor, (unsigned long)IOREMAP_TOP,
	       ALIGN_DOWN(high_memory + VMALLOC_OFFSET, VMALLOC_OFFSET), early_io_floor);
	mem_init_done = 1;
}
