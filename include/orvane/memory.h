// include/orvane/memory.h: user page tables: the fault entry, the walk
// over user pages, and the range operations on page tables (unmap, fork
// copy, table freeing, raw-frame insertion).
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/spinlock_types.h>
#include <asm/pgtable.h>

// User pages: movable, high memory allowed, may sleep, do I/O and call
// filesystems, hardwall (gfp.h).
static_assert(GFP_HIGHUSER_MOVABLE == 0x200da);

// User-page walk flags.
#define WALK_WRITE 0x1u
#define WALK_TOUCH 0x2u
#define WALK_GET 0x4u
#define WALK_DUMP 0x8u
#define WALK_FORCE 0x10u
#define WALK_COW 0x4000u

extern "C" {
struct mm_struct;
struct vm_area_struct;
struct page;
struct task_struct;
struct address_space;
struct inode;
struct mmu_gather;

// The shared zero page's frame and the highest frame with a page record.
extern unsigned long zero_pfn;
extern unsigned long highest_page_pfn;

// Resolves a fault in vma at address (flags FREQ_WRITE or 0): FAULT_* bits.
// The caller holds mm->mmap_sem for reading.
unsigned mm_fault_dispatch(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			   unsigned flags);
unsigned file_fault_install(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			    pgd_t *pgd, u32 pgoff, unsigned flags, pte_t orig);
// Entered with ptl held and the table mapped; returns with both released.
unsigned cow_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address, pte_t *ptep,
		   pgd_t *pgd, spinlock_t *ptl, pte_t orig) RELEASE(ptl);
// The page record behind a present entry, or null (special, zero page, no record).
struct page *pte_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
void report_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);
int pte_table_alloc(struct mm_struct *mm, pgd_t *pgd);
int kernel_pte_table_alloc(pgd_t *pgd);
void top_entry_clear_bad(pgd_t *pgd);
void upper_entry_report_bad(pgd_t *entry);
void middle_entry_report_bad(pgd_t *entry);

// What the unmap walk leaves alone or must keep (file truncation).
struct zap_details {
	struct address_space *check_mapping; // only this mapping's pages; null: all
	struct vm_area_struct *nonlinear_vma;
	u32 first_index, last_index;
	spinlock_t *i_mmap_lock;
	u32 truncate_count;
};

// The user-page walk: pages done (> 0), or a negative error when none was.
struct page *page_lookup_in_area(struct vm_area_struct *vma, unsigned long address, unsigned flags);
long user_pages_walk(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, long nr_pages,
		     unsigned flags, struct page **pages, struct vm_area_struct **vmas);
long get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, long nr_pages, int write,
		    int force, struct page **pages, struct vm_area_struct **vmas);
struct page *coredump_page_get(unsigned long addr);
int pages_make_present(unsigned long start, unsigned long end);
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, int write);
// Rewrites the present entries of an area with its vm_page_prot, its dirty
// ones writable when it is writable and private: only for an area whose
// pages are all its own (never shared by a fork). The caller holds mmap_sem.
void area_own_pages_reprotect(struct vm_area_struct *vma);

unsigned long areas_unmap_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				unsigned long end, unsigned long *nr_accounted, struct zap_details *details);
unsigned long zap_page_range(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			     struct zap_details *details);
int zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void unmap_mapping_range(struct address_space *mapping, s64 holebegin, s64 holelen, int even_cows);
int inode_truncate_range_mapped(struct inode *inode, s64 start, s64 end);
void area_tables_free(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		      unsigned long ceiling);
void page_tables_free_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
			    unsigned long ceiling);
// The teardown of every area of a space nobody else uses, from first on:
// its entries and its tables in one walk, a table at a time. The tables
// are taken out of the directory and put on tables, for
// page_tables_release once the gather's finish has flushed the TLB.
void areas_teardown(struct mmu_gather *tlb, struct vm_area_struct *first, unsigned long *nr_accounted,
		    struct list_head *tables);
void page_tables_release(struct list_head *tables);

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    u32 prot);
// The access operation of areas mapping physical frames (a debugger's
// reads and writes of them): bytes done or a negative error.
int vma_phys_access(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
typedef int (*pte_fn_t)(pte_t *pte, void *table_page, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long address, unsigned long size, pte_fn_t fn, void *data);
pte_t *pte_get_locked(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);
int pte_follow(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
int pte_follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned flags, u32 *prot, u64 *phys);
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);
int area_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
void print_area_address(const char *prefix, unsigned long ip);

// Pinning user pages of the current process.
// Pages pinned (each with a reference) or a negative error when none was:
// a lock-free walk first, the locked slow path for the rest.
int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages);
int user_pages_pin_generic(unsigned long start, int nr_pages, int write, struct page **pages);
}
