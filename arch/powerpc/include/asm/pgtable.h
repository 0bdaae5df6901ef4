// asm/pgtable.h (powerpc): the kernel's virtual map and the two-level page
// tables the TLB-miss handlers walk. A 64-bit PTE holds the frame number in
// bits 63-24 and the flags below; the handlers turn it into MAS2/MAS3/MAS7.
#pragma once
#include <orvane/types.h>
#include <asm/page.h>
#include <asm/mmu.h>
// max_pfn, max_low_pfn, min_low_pfn
#include <orvane/bootmem.h>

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

// Bits kept when an entry's protection changes: frame, dirty, special, accessed.
#define _PAGE_CHG_MASK 0xff043000u

// User entries. Either write bit makes an entry writable; making it
// writable sets both, and the miss handlers grant the write only once the
// entry is dirty.
static constexpr bool pte_none(pte_t pte) { return (u32)pte == 0; }
static constexpr bool pte_writable(pte_t pte) { return pte & _PAGE_RW; }
static constexpr bool pte_dirty(pte_t pte) { return pte & _PAGE_DIRTY; }
static constexpr bool pte_young(pte_t pte) { return pte & _PAGE_ACCESSED; }
static constexpr bool pte_special(pte_t pte) { return pte & _PAGE_SPECIAL; }
static constexpr bool pte_file(pte_t pte) { return !pte_present(pte) && (pte & _PAGE_FILE); }
static constexpr pte_t pte_mkwrite(pte_t pte) { return pte | _PAGE_RW; }
static constexpr pte_t pte_wrprotect(pte_t pte) { return pte & ~(pte_t)_PAGE_RW; }
static constexpr pte_t pte_mkdirty(pte_t pte) { return pte | _PAGE_DIRTY; }
static constexpr pte_t pte_mkclean(pte_t pte) { return pte & ~(pte_t)_PAGE_DIRTY; }
static constexpr pte_t pte_mkyoung(pte_t pte) { return pte | _PAGE_ACCESSED; }
static constexpr pte_t pte_mkold(pte_t pte) { return pte & ~(pte_t)_PAGE_ACCESSED; }
static constexpr pte_t pte_mkspecial(pte_t pte) { return pte | _PAGE_SPECIAL; }
static constexpr pte_t pte_modify(pte_t pte, u32 prot) { return (pte & (_PAGE_CHG_MASK | ~(pte_t)PTE_FLAGS_MASK)) | (prot & ~_PAGE_CHG_MASK); }

// Non-present entries: a file offset (bit 0x2 set) or a swap entry, both
// kept above bit 3. Swap values are type in the low 5 bits, offset above.
#define PTE_FILE_MAX_BITS 29
#define SWP_TYPE_BITS 5
static constexpr u32 pte_to_pgoff(pte_t pte) { return (u32)(pte >> 3); }
static constexpr pte_t pgoff_to_pte(u32 off) { return (pte_t)off << 3 | _PAGE_FILE; }
static constexpr u32 pte_swap_value(pte_t pte) { return (u32)(pte >> 3); }
static constexpr pte_t swap_value_pte(u32 val) { return (pte_t)val << 3; }
static constexpr u32 swap_value_type(u32 val) { return val & ((1u << SWP_TYPE_BITS) - 1); }
static constexpr u32 swap_value_offset(u32 val) { return val >> SWP_TYPE_BITS; }
static constexpr u32 swap_value_make(u32 type, u32 offset) { return offset << SWP_TYPE_BITS | type; }
#define SWP_MIGRATION_READ 30
#define SWP_MIGRATION_WRITE 31

// Clearing an entry writes the low word only: the miss handlers test the
// present bit there.
static inline void pte_clear(pte_t *ptep)
{
#ifdef ORVANE_TARGET
	((volatile u32 *)ptep)[1] = 0;
#else
	*ptep &= ~(pte_t)0xffffffffu;
#endif
}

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
struct vm_area_struct;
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
extern unsigned long num_physpages;
extern unsigned long high_memory; // kernel-virtual end of low memory
extern unsigned long early_io_floor;
extern int mem_init_done;
extern pte_t *kmap_pte;
extern u32 kmap_prot;
extern pte_t *pkmap_page_table;

int kernel_page_map(unsigned long va, phys_addr_t pa, u32 flags);
void pte_store_filtered(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte);
// Stores a user entry (present or not) the way the miss handlers expect.
void pte_set(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte);
// Writes the accessed and dirty bits of entry into *ptep when they differ
// from what is there: 1 when it changed the entry. The TLB entry of the
// address is dropped so the next access reloads it.
int pte_update_access_flags(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int dirty);
// Clears a user entry and drops its TLB entry; the old entry.
pte_t pte_clear_flush(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep);
// Drops the TLB entry of one user page.
void pte_flush_one(struct vm_area_struct *vma, unsigned long addr);
// Copies a user page for copy-on-write (kernel mappings of both pages).
void user_page_copy(void *to, const void *from, unsigned long vaddr, struct page *pg);
// After a new entry went in: its TLB entry is loaded at once, so the access
// that faulted does not miss again.
void pte_cache_update(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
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
