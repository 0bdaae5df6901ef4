// include/orvane/mm.h: page frames and their kernel addresses, and the
// page-allocator totals.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

#ifdef ORVANE_TARGET
#include <asm/page.h>
static inline void *lowmem_virt(phys_addr_t phys) { return __va(phys); }
static inline phys_addr_t lowmem_phys(const void *virt) { return __pa(virt); }
#else
// The host build's low memory is a buffer of the test's: physical address
// p lives at host_lowmem_offset + p.
extern "C" unsigned long host_lowmem_offset;
static inline void *lowmem_virt(phys_addr_t phys) { return (void *)(host_lowmem_offset + (unsigned long)phys); }
static inline phys_addr_t lowmem_phys(const void *virt) { return (phys_addr_t)((unsigned long)virt - host_lowmem_offset); }
#endif

extern "C" {
struct page;

// Pages the page allocator manages, and of them in high memory.
extern unsigned long totalram_pages;
extern unsigned long totalhigh_pages;
extern unsigned long total_reserve_pages;
extern unsigned long total_usable_pages;

// Index arithmetic on mem_map: the record of frame n is mem_map + n.
unsigned long page_to_pfn(const struct page *page);
struct page *pfn_to_page(unsigned long pfn);
bool pfn_valid(unsigned long pfn);
// The page record of a directly mapped kernel address.
struct page *virt_to_page(const void *addr);
// The record n pages after page in the page-frame array.
struct page *nth_page(struct page *page, unsigned long n);
// The kernel address of a low-memory page; null for a high-memory page.
void *page_address(const struct page *page);
bool PageHighMem(const struct page *page);

unsigned long nr_free_pages(void);
unsigned long nr_free_buffer_pages(void);
unsigned long pagecache_capacity_pages(void);
unsigned long zones_free_above_high(unsigned zone_class);
void report_free_areas(void);
// The free areas and a census of every page frame, on the log.
void mem_summary_print(void);

// Areas of address spaces, as fork, exec and exit use them.
struct mm_struct;
struct vm_area_struct;
struct file;
extern s64 vm_committed_pages;
void vm_commit_counter_init(void);
// Charges pages to the commit count: 0 or -ENOMEM.
int vm_commit_charge(struct mm_struct *mm, long pages, int admin);
void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm);
void mm_exe_file_replace(struct mm_struct *mm, struct file *file);
void vma_stat_account(struct mm_struct *mm, u32 flags, struct file *file, long pages);
void vma_prio_tree_link_alias(struct vm_area_struct *vma, struct vm_area_struct *old);
void vma_rbtree_link(struct mm_struct *mm, struct vm_area_struct *vma);
int fork_copy_page_tables(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *vma);
void mm_teardown_mappings(struct mm_struct *mm);
// The program break of an address space.
unsigned long mm_program_break(const struct mm_struct *mm);
struct page;
struct task_struct;
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
// Callers hold mmap_sem for writing.
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff);
int do_munmap(struct mm_struct *mm, unsigned long start, unsigned long len);
unsigned long do_brk(unsigned long addr, unsigned long len);
void vma_bounds_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		       struct vm_area_struct *insert);
int mm_vma_insert(struct mm_struct *mm, struct vm_area_struct *vma);
int special_pages_map(struct mm_struct *mm, unsigned long addr, unsigned long len, u32 vm_flags,
		      struct page **pages);
int stack_vma_grow(struct vm_area_struct *vma, unsigned long addr);
struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr);
u32 vm_get_page_prot(u32 vm_flags);
// Changes the flags of [start, end) of an area, splitting or merging it;
// *pprev is the area that then covers start.
int vma_protection_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
			 unsigned long end, u32 newflags);
// Moves the page-table entries of a range; the bytes moved.
unsigned long page_tables_relocate(struct vm_area_struct *vma, unsigned long old_addr,
				   struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len);
// The lowest address a user mapping may take (sysctl "mmap_min_addr").
extern unsigned long mmap_min_addr;
// Pins count pages of mm from start (faulting them in): the number pinned or
// an error.
int get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, int count, int write,
		   int force, struct page **pages, struct vm_area_struct **vmas);
// The default layout of a new address space.
void mmap_layout_choose(struct mm_struct *mm);
// The mapping service of the mmap calls, page offset in pages.
long mmap_syscall_common(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			 unsigned long fd, unsigned long pgoff);
// File access advice over a 64-bit offset: 0 or an error.
long sys_file_advise(int fd, loff_t offset, u32 len, int advice);
// 0 turns the stack randomisation off.
extern int address_randomisation_level;
// Counts a kernel stack in (delta 1) or out of its zone's statistics.
void zone_kernel_stack_count(void *stack, int delta);
}

[[nodiscard]] static inline unsigned long __get_free_page(gfp_t flags) { return __get_free_pages(flags, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }
