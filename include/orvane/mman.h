// include/orvane/mman.h: the areas of an address space and the mapping
// calls that change them.
#pragma once
#include <orvane/types.h>
#include <orvane/mm_lifetime.h> // TASK_UNMAPPED_BASE

extern "C" {
struct mm_struct;
struct vm_area_struct;
struct file;
struct page;

// The first area whose end is above addr, or null.
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
// Grows a stack area down to addr: 0 or a negative error.
int stack_vma_grow(struct vm_area_struct *vma, unsigned long address);
// The area covering addr, a stack area grown to it when needed, or null.
struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr);
// The entry protection of area flags.
u32 vm_get_page_prot(u32 vm_flags);
// Caller holds mmap_sem for writing: the mapped address or an error.
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff);
// The bottom-up free-range search and its hook for a freed range.
unsigned long unmapped_area_bottomup(struct file *file, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
void unmapped_area_release_bottomup(struct mm_struct *mm, unsigned long addr);
struct prio_search_root;
struct prio_search_iter;
// The file's tree of linear areas: insertion, and the walk over the areas
// whose page range overlaps the iterator's (start with prev = null).
void vma_tree_insert(struct vm_area_struct *vma, struct prio_search_root *root);
struct vm_area_struct *vma_tree_next(struct vm_area_struct *prev, struct prio_search_iter *iter);
// Takes the area out of its file's mapping lists.
void vma_unlink_file(struct vm_area_struct *vma);
// A locked page leaves an mlocked area (the caller cleared its mark).
void mlock_clear_page(struct page *page);

// The mmap and mmap2 bodies.
long mmap_syscall_common(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			 unsigned long fd, unsigned long pgoff);
// The default layout of a new address space.
void mmap_layout_choose(struct mm_struct *mm);
}

// mmap flags the common body reads.
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_DENYWRITE 0x0800
#define MAP_EXECUTABLE 0x1000
#define MAP_HUGETLB 0x40000
