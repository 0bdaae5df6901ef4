// asm/pgtable.h (powerpc): the kernel's virtual map and the two-level page
// tables the TLB-miss handlers walk. A 64-bit PTE holds the frame number in
// bits 63-24 and the flags below; the handlers turn it into MAS2/MAS3/MAS7.
#pragma once
#include <orvane/types.h>
#include <asm/page.h>
#include <asm/mmu.h>

// PTE flags.
#define _PAGE_PRESENT 0x000001u
#define _PAGE_FILE 0x000002u // file offset entry, when not present
#define _PAGE_SR 0x000004u
#define _PAGE_UR 0x000008u
#define _PAGE_SW 0x000010u
#define _PAGE_UW 0x000020u
#define _PAGE_SX 0x000040u
#define _PAGE_UX 0x000080u
#define _PAGE_PSIZE_4K 0x000200u
#define _PAGE_DIRTY 0x001000u
#define _PAGE_SPECIAL 0x002000u
#define _PAGE_ACCESSED 0x040000u
#define _PAGE_ENDIAN 0x080000u
#define _PAGE_GUARDED 0x100000u
#define _PAGE_COHERENT 0x200000u
#define _PAGE_NO_CACHE 0x400000u
#define _PAGE_WRITETHRU 0x800000u

#define _PAGE_RW (_PAGE_SW | _PAGE_UW)
#define _PAGE_USER (_PAGE_UR)
#define _PAGE_WIMGE_MASK 0xf80000u
#define _PAGE_WIMG_MASK 0xf00000u
#define PTE_FLAGS_MASK 0xffffffu
#define PTE_RPN_SHIFT 24

#define PAGE_KERNEL 0x41215u      // present, supervisor read/write, dirty, 4 KB, accessed
#define PAGE_KERNEL_TEXT 0x40245u // present, supervisor read/execute, 4 KB, accessed
#define PAGE_KERNEL_RWX 0x41255u  // CAM entries: cacheable, not coherent
#define PAGE_KERNEL_NCG (PAGE_KERNEL | _PAGE_NO_CACHE | _PAGE_GUARDED)

// What the miss handlers require before loading an entry.
#define _PAGE_MISS_REQ (_PAGE_PRESENT | _PAGE_ACCESSED)

// Kernel virtual map.
#define MAX_LOW_MEMORY 0x30000000ul
#define IOREMAP_TOP 0xffc00000ul
#define PKMAP_BASE 0xffc00000ul
#define LAST_PKMAP 512
#define PKMAP_END (PKMAP_BASE + LAST_PKMAP * PAGE_SIZE)
#define FIXADDR_TOP 0xfffff000ul
#define VMALLOC_OFFSET 0x01000000ul // 16 MB gap after low memory

// Two levels: 2048 directory words (address bits 31-21), 512 PTEs per page (bits 20-12).
#define PGDIR_SHIFT 21
#define PTRS_PER_PGD 2048
#define PTRS_PER_PTE 512
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)

#ifndef __ASSEMBLY__
extern "C" {
typedef u64 pte_t;
// A directory word is the kernel-virtual address of a PTE page, or 0.
typedef unsigned long pgd_t;
}
#ifdef ORVANE_TARGET
static_assert(sizeof(pgd_t) == 4 && sizeof(pte_t) == 8, "the miss handlers walk this layout");
#endif

static inline unsigned pgd_index(unsigned long va) { return (u32)va >> PGDIR_SHIFT; }
static inline unsigned pte_index(unsigned long va) { return ((u32)va >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }
static constexpr pte_t pfn_pte(u64 pfn, u32 flags) { return pfn << PTE_RPN_SHIFT | flags; }
static constexpr u64 pte_pfn(pte_t pte) { return pte >> PTE_RPN_SHIFT; }
static constexpr u32 pte_flags(pte_t pte) { return (u32)pte & PTE_FLAGS_MASK; }
static constexpr bool pte_present(pte_t pte) { return pte & _PAGE_PRESENT; }
// A file-offset entry of a nonlinear area: the page offset above bit 3.
static constexpr pte_t pgoff_to_pte(u64 pgoff) { return pgoff << 3 | _PAGE_FILE; }
static constexpr u64 pte_to_pgoff(pte_t pte) { return pte >> 3; }

// The TLB entry a PTE gives (what the miss handlers load): permissions are
// PTE bits 0x04-0x80 shifted down, writes only once the page is dirty.
static constexpr u32 pte_to_mas3(pte_t pte)
{
	u32 perm = ((u32)pte >> 2) & MAS3_PERM_MASK;
	if (!(pte & _PAGE_DIRTY))
		perm &= ~(MAS3_SW | MAS3_UW);
	return ((u32)(pte_pfn(pte) << PAGE_SHIFT) & MAS3_RPN_MASK) | perm;
}
static constexpr u32 pte_to_mas2_wimge(pte_t pte) { return ((u32)pte >> 19) & MAS2_WIMGE_MASK; }
static constexpr u32 pte_to_mas7(pte_t pte) { return (u32)(pte_pfn(pte) >> (32 - PAGE_SHIFT)); }

struct page;
struct mm_struct;
struct file;

extern "C" {
// The kernel's page directory (that of the initial address space).
extern pgd_t kernel_page_directory[PTRS_PER_PGD];

// Memory sizes set up by mmu_boot_init.
extern phys_addr_t total_memory;
extern phys_addr_t total_lowmem;
extern phys_addr_t lowmem_end_addr;
extern phys_addr_t memstart_addr;
extern phys_addr_t __max_low_memory;
extern unsigned long max_pfn, max_low_pfn, min_low_pfn;
extern unsigned long num_physpages;
extern unsigned long high_memory; // kernel-virtual end of low memory
extern unsigned long early_io_floor;
extern int mem_init_done;
extern int bootmem_ready;
extern pte_t *kmap_pte;
extern u32 kmap_prot;
extern pte_t *pkmap_page_table;

int kernel_page_map(unsigned long va, phys_addr_t pa, u32 flags);
void pte_store_filtered(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte);
pte_t *kernel_pte_lookup(unsigned long va);
bool pfn_is_ram(unsigned long pfn);
u32 phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size, u32 prot);
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
void *zalloc_maybe_boot(size_t size, gfp_t flags);
void *alloc_maybe_boot(size_t size, gfp_t flags);

void mmu_boot_init(void);
void bootmem_boot_init(void);
void paging_setup(void);
void mem_boot_init(void);
void lowmem_mapin(void);
}
#endif
