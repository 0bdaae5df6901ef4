// include/orvane/mm.h: page frames and their kernel addresses, and the
// page-allocator totals.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/gfp.h>
#include <orvane/mmzone.h>
// The architecture's page size.
#include <asm/page.h>
#include <orvane/syscalls.h>

#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

// lowmem_virt and lowmem_phys: the linear map of low memory.
#include <asm/lowmem.h>

extern "C" {
struct page;

// Pages the page allocator manages, and of them in high memory.
extern unsigned long totalram_pages;
struct kobject;
// /sys/kernel/mm, made by the start-up call mm_sysfs_init.
extern struct kobject *mm_kobj;
int mm_sysfs_init(void);
extern unsigned long totalhigh_pages;
extern unsigned long total_reserve_pages;
extern unsigned long total_usable_pages;

// Index arithmetic on mem_map: the record of frame n is mem_map + n.
// Inline: the boot's set-up and the allocator run them for every page.
static inline unsigned long page_to_pfn(const struct page *page) { return (unsigned long)(page - mem_map); }
static inline struct page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
static inline bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }
// The page record of a directly mapped kernel address.
struct page *virt_to_page(const void *addr);
// The record n pages after page in the page-frame array.
struct page *nth_page(struct page *page, unsigned long n);
// The kernel address of a low-memory page; null for a high-memory page.
void *page_address(const struct page *page);
// A low page's address in the linear map; null for a high page.
void *page_address_low(const struct page *page);
bool PageHighMem(const struct page *page);

unsigned long nr_free_pages(void);
unsigned long nr_free_buffer_pages(void);
unsigned long pagecache_capacity_pages(void);
unsigned long zones_free_above_high(unsigned zone_class);
void report_free_areas(void);
// The free areas and a census of every page frame, on the log.
void mem_summary_print(void);

// Areas of address spaces (mm/mmap.cpp).
struct mm_struct;
struct vm_area_struct;
struct file;
struct page;
struct anon_vma;
struct fault_request;
struct mmu_gather;

#define TASK_SIZE 0xc0000000ul
#define DEFAULT_MAX_MAP_COUNT 65530

// Overcommit settings ("overcommit_memory", "overcommit_ratio",
// "max_map_count") and the pages charged by accounted areas.
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern int sysctl_max_map_count;
extern s64 vm_committed_as;
void vm_commit_counter_init(void);

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_with_prev(struct mm_struct *mm, unsigned long addr,
					  struct vm_area_struct **pprev);
// The bottom-up free-range search and its release hook, and the top-down
// pair that no built-in layout installs.
unsigned long unmapped_area_bottomup(struct file *file, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
void unmapped_area_release_bottomup(struct mm_struct *mm, unsigned long addr);
unsigned long unmapped_area_topdown(struct file *file, unsigned long addr, unsigned long len,
				    unsigned long pgoff, unsigned long flags);
void unmapped_area_release_topdown(struct mm_struct *mm, unsigned long addr);
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
// Callers hold mmap_sem for writing.
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff);
unsigned long mmap_region_setup(struct file *file, unsigned long addr, unsigned long len, unsigned long flags,
				u32 vm_flags, unsigned long pgoff);
int do_munmap(struct mm_struct *mm, unsigned long start, unsigned long len);
unsigned long do_brk(unsigned long addr, unsigned long len);

struct vm_area_struct *vma_try_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				     unsigned long end, u32 vm_flags, struct anon_vma *anon_vma, struct file *file,
				     unsigned long pgoff);
int vma_split(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
// Gives [start, end) of vma (which contains it) newflags' shape: merged into
// a neighbour after prev when they match, else split out of vma. The area
// now covering the range (its flags not yet changed), or an error pointer.
struct vm_area_struct *vma_range_isolate(struct mm_struct *mm, struct vm_area_struct *prev,
					 struct vm_area_struct *vma, unsigned long start, unsigned long end,
					 u32 newflags);
void vma_bounds_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		       struct vm_area_struct *insert);
struct vm_area_struct *vma_copy_to(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				   unsigned long pgoff);
int mm_vma_insert(struct mm_struct *mm, struct vm_area_struct *vma);
// Links an area into list, tree, anon_vma list and file; map count + 1.
void vma_link_all(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev);
void vma_rbtree_link(struct mm_struct *mm, struct vm_area_struct *vma);
void vma_link_file(struct vm_area_struct *vma);
void vma_unlink_file(struct vm_area_struct *vma);
// Closes, drops the file of and frees an area; its next area.
struct vm_area_struct *vma_remove(struct vm_area_struct *vma);
int special_pages_map(struct mm_struct *mm, unsigned long addr, unsigned long len, u32 vm_flags,
		      struct page **pages);
unsigned special_area_fault(struct vm_area_struct *vma, struct fault_request *req);
int stack_vma_grow(struct vm_area_struct *vma, unsigned long addr);
int stack_expand_down(struct vm_area_struct *vma, unsigned long addr);
int stack_vma_grow_down(struct vm_area_struct *vma, unsigned long addr);
struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr);
// Charges pages to the commit count: 0 or -ENOMEM.
int vm_commit_charge(struct mm_struct *mm, long pages, int admin);
int vm_may_expand(struct mm_struct *mm, unsigned long npages);
void vma_stat_account(struct mm_struct *mm, u32 flags, struct file *file, long pages);
int vma_wants_write_notify(struct vm_area_struct *vma);
u32 vm_get_page_prot(u32 vm_flags);
void mm_teardown_mappings(struct mm_struct *mm);
int mm_lock_all_mappings(struct mm_struct *mm);
void mm_unlock_all_mappings(struct mm_struct *mm);
// The executable file of an address space and the areas that map it.
void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm);
void mm_exe_file_replace(struct mm_struct *mm, struct file *file);
struct file *mm_exe_file_get(struct mm_struct *mm);
void mm_exe_vma_count_inc(struct mm_struct *mm);
void mm_exe_vma_count_dec(struct mm_struct *mm);
// File trees of areas (mm/prio_tree.cpp); callers hold the i_mmap lock.
struct prio_search_root;
struct prio_search_iter;
void vma_tree_insert(struct vm_area_struct *vma, struct prio_search_root *root);
void vma_tree_remove(struct vm_area_struct *vma, struct prio_search_root *root);
void vma_prio_tree_link_alias(struct vm_area_struct *vma, struct vm_area_struct *old);
struct vm_area_struct *vma_tree_next(struct vm_area_struct *vma, struct prio_search_iter *iter);
// A kernel thread works inside a user address space, and gives it back.
void kthread_adopt_user_mm(struct mm_struct *mm);
void kthread_drop_user_mm(struct mm_struct *mm);
// The program break of an address space.
unsigned long mm_program_break(const struct mm_struct *mm);

// No page is copied at fork: not a page address, so never a page of the
// space (page 0 can be mapped).
#define FORK_NO_HOT_PAGE (~0UL)

// Page tables behind the areas (mm/memory.cpp).
int fork_copy_page_tables(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *vma);
// The same for every area fork keeps, a table at a time (the areas of dst
// already in place); the private page at hot_addr (the parent's stack
// pointer, FORK_NO_HOT_PAGE for none) is copied for the child at once.
int fork_copy_address_tables(struct mm_struct *dst, struct mm_struct *src, unsigned long hot_addr);
// The walks over them are in orvane/memory.h.

// Changes the flags of [start, end) of an area, splitting or merging it;
// *pprev is the area that then covers start.
int vma_protection_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
			 unsigned long end, u32 newflags);
// As sys_mremap, with mmap_sem held for writing.
unsigned long mremap_apply(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			   unsigned long new_addr);
// The area of a resize, with the growth charged (*charged pages), or an
// error pointer.
struct vm_area_struct *mremap_area_check(unsigned long addr, unsigned long old_len, unsigned long new_len,
					 unsigned long *charged);
unsigned long mremap_move_area(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
			       unsigned long new_len, unsigned long new_addr);
// Shows file pages from pgoff on at [start, start + size) of a shared file area.
struct address_space;
// 1 when the mapping's page at pgoff is cached and up to date.
unsigned char mincore_cached_page(struct address_space *mapping, u32 pgoff);
// Moves the page-table entries of a range; the bytes moved.
unsigned long page_tables_relocate(struct vm_area_struct *vma, unsigned long old_addr,
				   struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len);

// File access advice over a 64-bit offset: 0 or an error.
long sys_file_advise(int fd, loff_t offset, u32 len, int advice);
long file_advise_common(int fd, loff_t offset, loff_t len, int advice);

// Memory locking (mm/mlock.cpp).
int can_do_mlock(void);
struct user_struct;
// Locked shared memory of a user: 1 allowed and charged, 0 refused.
int shm_lock_charge(loff_t size, struct user_struct *user);
void shm_lock_uncharge(loff_t size, struct user_struct *user);
long mlock_area_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void munlock_area_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void mlock_page_mark(struct page *page);
// A locked page leaves an mlocked area (the caller cleared its mark).
void mlock_clear_page(struct page *page);
// A page of an area being unlocked loses its mark unless another locked
// area maps it.
void mlock_page_release(struct page *page);
struct rlimit;
// Locked memory charged to an address space against the given limits:
// 0 or -ENOMEM; the refund gives it back.
int locked_memory_charge(struct mm_struct *mm, struct rlimit *limits, size_t size);
void locked_memory_refund(struct mm_struct *mm, size_t size);
// 0 turns the stack randomisation off.
extern int randomize_va_space;
// Counts a kernel stack in (delta 1) or out of its zone's statistics.
void zone_kernel_stack_count(void *stack, int delta);
}

[[nodiscard]] static inline unsigned long __get_free_page(gfp_t flags) { return __get_free_pages(flags, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }
