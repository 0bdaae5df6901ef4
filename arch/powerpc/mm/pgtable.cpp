// orvane:host-build
// The kernel page directory, the stores into it, and the I/O mappings:
// before memory initialisation they are carved downward from 0xffc00000,
// afterwards they come from vmalloc space.
#include "mmu_decl.h"
#include <orvane/export.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include <asm/fixmap.h>
#include <asm/highmem.h>
#include <asm/tlbflush.h>
#include <asm/io-map.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>

extern "C" {
alignas(8192) pgd_t kernel_page_directory[PTRS_PER_PGD];

phys_addr_t total_memory;
phys_addr_t total_lowmem;
phys_addr_t lowmem_end_addr;
phys_addr_t memstart_addr;
phys_addr_t __max_low_memory = MAX_LOW_MEMORY;
unsigned long max_pfn, max_low_pfn, min_low_pfn;
unsigned long num_physpages;
unsigned long high_memory;
unsigned long early_io_floor = IOREMAP_TOP;
int mem_init_done;
int ioremap_allow_reserved;
pte_t *kmap_pte;
u32 kmap_prot;
pte_t *pkmap_page_table;
}

static inline pte_t *pgd_page(pgd_t e) { return (pte_t *)e; }

extern "C" pte_t *kernel_pte_lookup(unsigned long va)
{
	pte_t *pt = pgd_page(kernel_page_directory[pgd_index(va)]);
	return pt ? &pt[pte_index(va)] : nullptr;
}

extern "C" pte_t *kernel_pte_page_alloc(void)
{
	if (mem_init_done)
		return (pte_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	void *p = early_page_get();
	if (p)
		mmu_zero(p, PAGE_SIZE);
	return (pte_t *)p;
}

extern "C" pte_t *user_pte_page_alloc(void) { return (pte_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0); }

// A directory comes back with every entry clear (its space's tables went
// first), so a few are kept and handed out again as they are: each fork
// and exec takes one, which would otherwise cost two pages from the
// allocator and their clearing.
static constexpr int pgd_spares_max = 4;
static pgd_t *pgd_spares[pgd_spares_max];
static int pgd_spare_count;
static DEFINE_SPINLOCK(pgd_spare_lock);

extern "C" pgd_t *pgd_table_alloc(void)
{
	{
		spin_guard guard(&pgd_spare_lock);
		if (pgd_spare_count)
			return pgd_spares[--pgd_spare_count];
	}
	return (pgd_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 1);
}

extern "C" void pgd_table_free(pgd_t *pgd)
{
	{
		spin_guard guard(&pgd_spare_lock);
		if (pgd_spare_count < pgd_spares_max) {
			pgd_spares[pgd_spare_count++] = pgd;
			return;
		}
	}
	free_pages((unsigned long)pgd, 1);
}

// The miss handlers may read the entry between the two halves: the high
// word (frame) goes first, the low word (present bit) after it.
static inline void pte_write(pte_t *ptep, pte_t pte)
{
#ifdef ORVANE_TARGET
	volatile u32 *w = (volatile u32 *)ptep;
	w[0] = (u32)(pte >> 32);
	__asm__ __volatile__("eieio" ::: "memory");
	w[1] = (u32)pte;
#else
	*(volatile pte_t *)ptep = pte;
#endif
}

extern "C" void pte_store_filtered(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	BUG_ON(pte_present(*ptep));
	pte_write(ptep, pte);
}

extern "C" int kernel_page_map(unsigned long va, phys_addr_t pa, u32 flags)
{
	pgd_t *pgd = &kernel_page_directory[pgd_index(va)];
	if (!*pgd) {
		pte_t *pt = kernel_pte_page_alloc();
		if (!pt)
			return -ENOMEM;
		*pgd = (pgd_t)pt;
	}
	pte_t *ptep = &pgd_page(*pgd)[pte_index(va)];
	BUG_ON(pte_present(*ptep) && flags);
	pte_store_filtered(nullptr, va, ptep, pfn_pte(pa >> PAGE_SHIFT, flags));
	return 0;
}

// Lowest address the early I/O area may reach: the start of vmalloc space.
static unsigned long early_io_limit()
{
	return ALIGN_DOWN(PAGE_OFFSET + (unsigned long)total_lowmem + VMALLOC_OFFSET, VMALLOC_OFFSET);
}

static void __iomem *ioremap_caller(phys_addr_t addr, unsigned long size, u32 flags, void *caller)
{
	if (!(flags & _PAGE_PRESENT))
		flags |= PAGE_KERNEL;
	if (!(addr & ~PAGE_MASK) && addr < 0x1000000)
		addr += isa_mem_base;

	phys_addr_t p = addr & ~(phys_addr_t)~PAGE_MASK;
	if (size == 0 || addr + size < addr)
		return nullptr;
	unsigned long span = (unsigned long)(PAGE_ALIGN(addr + size) - p);

	if (mem_init_done && p < lowmem_end_addr &&
	    !(ioremap_allow_reserved && memblock_range_overlaps_reserved(p, span))) {
		printk("__ioremap(): phys addr 0x%llx is RAM lr %p\n", (unsigned long long)p, caller);
		return nullptr;
	}

	unsigned long offset = (unsigned long)(addr & ~PAGE_MASK);
	unsigned long v = tlbcam_phys_to_virt(p);
	if (v && tlbcam_phys_to_virt(p + span - 1) == v + span - 1)
		return (void __iomem *)(v + offset);

	if (mem_init_done) {
		v = ioremap_area_get(span, p, caller);
		if (!v)
			return nullptr;
	} else {
		if (span > early_io_floor - early_io_limit())
			return nullptr;
		early_io_floor -= span;
		v = early_io_floor;
	}

	if (flags & _PAGE_NO_CACHE)
		flags &= ~_PAGE_COHERENT;
	for (unsigned long i = 0; i < span; i += PAGE_SIZE) {
		if (kernel_page_map(v + i, p + i, flags)) {
			if (mem_init_done)
				ioremap_area_put(v);
			return nullptr;
		}
	}
	return (void __iomem *)(v + offset);
}

extern "C" void __iomem *ioremap(phys_addr_t addr, unsigned long size)
{
	return ioremap_caller(addr, size, PAGE_KERNEL_NCG, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap);

extern "C" void __iomem *ioremap_flags(phys_addr_t addr, unsigned long size, unsigned long flags)
{
	u32 f = (u32)flags;
	if (f & _PAGE_RW)
		f |= _PAGE_DIRTY;
	// Kernel mappings are global: no user permission may leak into them.
	f &= ~(_PAGE_UR | _PAGE_UW | _PAGE_UX);
	f |= _PAGE_SR;
	return ioremap_caller(addr, size, f, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap_flags);

extern "C" void __iomem *__ioremap(phys_addr_t addr, unsigned long size, unsigned long flags)
{
	return ioremap_caller(addr, size, (u32)flags, __builtin_return_address(0));
}
EXPORT_SYMBOL(__ioremap);

extern "C" void iounmap(volatile void __iomem *addr)
{
	unsigned long v = (unsigned long)addr;
	// Early and CAM-covered mappings stay for good.
	if (v > high_memory && v < early_io_floor)
		ioremap_area_put(v & PAGE_MASK);
}
EXPORT_SYMBOL(iounmap);

extern "C" void fixmap_set(unsigned int slot, phys_addr_t phys, u32 flags)
{
	BUG_ON(slot >= NR_FIXMAPS);
	unsigned long va = fix_to_virt(slot);
	pte_t *ptep = kernel_pte_lookup(va);
	if (ptep) {
		*ptep = 0;
		tlb_invalidate_va(va, 0);
	}
	kernel_page_map(va, phys, flags);
}

extern "C" bool pfn_is_ram(unsigned long pfn)
{
	for (u32 i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region &r = memblock.memory.regions[i];
		if (pfn >= PFN_UP(r.base) && pfn < PFN_DOWN(r.base + r.size))
			return true;
	}
	return false;
}

extern "C" u32 phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size, u32 prot)
{
	if (pfn_is_ram(pfn))
		return prot;
	return (prot & ~_PAGE_WIMG_MASK) | _PAGE_NO_CACHE | _PAGE_GUARDED;
}
EXPORT_SYMBOL(phys_mem_access_prot);

extern "C" int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
				     int (*func)(unsigned long, unsigned long, void *))
{
	unsigned long end_pfn = start_pfn + nr_pages;
	for (u32 i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region &r = memblock.memory.regions[i];
		unsigned long s = max(PFN_UP(r.base), start_pfn);
		unsigned long e = min(PFN_DOWN(r.base + r.size), end_pfn);
		if (s >= e)
			continue;
		int ret = func(s, e - s, arg);
		if (ret)
			return ret;
	}
	return -1;
}
EXPORT_SYMBOL(walk_system_ram_range);

extern "C" void *zalloc_maybe_boot(size_t size, gfp_t flags)
{
	return mem_init_done ? kzalloc(size, flags) : boot_table_zalloc(size, 32);
}

extern "C" void *alloc_maybe_boot(size_t size, gfp_t flags)
{
	return mem_init_done ? kmalloc(size, flags) : boot_table_zalloc(size, 32);
}

// Atomic mappings: a low page is already mapped; a high one takes the
// fixed slot of its type until the next use of that type.
extern "C" void *kmap_atomic_prot(struct page *page, int type, u32 prot)
{
	pagefault_disable();
	if (!PageHighMem(page))
		return page_address(page);
	unsigned long va = fix_to_virt(FIX_KMAP_BEGIN + type);
	pte_t *ptep = kmap_pte - type;
	*ptep = pfn_pte(page_to_pfn(page), prot);
	tlb_invalidate_va(va, 0);
	return (void *)va;
}
EXPORT_SYMBOL(kmap_atomic_prot);

extern "C" void kunmap_atomic(void *addr, int type) { pagefault_enable(); }
EXPORT_SYMBOL(kunmap_atomic);
