// include/orvane/rmap.h: reverse mappings: from a page to the user entries
// that map it, through the page's anon_vma or its file's area tree.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct vm_area_struct;
struct mm_struct;
struct page;

// The areas that may map the anonymous pages of one origin. Freed only
// after a grace period: a page's mapping word may still point here.
struct anon_vma {
	spinlock_t lock;
	struct list_head head; // areas, through anon_vma_node
};

// Reverse-unmap actions (low byte) and flags, and the results.
#define UNMAP_NORMAL 0u
#define UNMAP_MIGRATION 1u
#define UNMAP_MUNLOCK 2u
#define UNMAP_ACTION_MASK 0xffu
#define UNMAP_IGNORE_MLOCK 0x100u
#define UNMAP_IGNORE_ACCESS 0x200u

#define UNMAP_SUCCESS 0
#define UNMAP_AGAIN 1
#define UNMAP_FAIL 2
#define UNMAP_MLOCK 3

// Nonlinear areas are scanned in clusters of this many bytes.
#define RMAP_CLUSTER_SIZE (32u * 4096u)

void anon_vma_cache_init(void);
// Gives the area an anon_vma (shared with a neighbour or new): 0 or -ENOMEM.
int anon_vma_ensure(struct vm_area_struct *vma);
struct anon_vma *anon_vma_find_mergeable(struct vm_area_struct *vma);
// Links a copied area into the chain of its original (fork).
void anon_vma_attach(struct vm_area_struct *vma);
void anon_vma_link_locked(struct vm_area_struct *vma);
void anon_vma_drop_merged(struct vm_area_struct *vma, struct vm_area_struct *next);
// Takes the area off its anon_vma's list.
void anon_vma_detach(struct vm_area_struct *vma);
struct anon_vma *anon_vma_lock_page(struct page *page);
void anon_vma_unlock_page(struct anon_vma *anon_vma);

// A page new to the anonymous area, mapped once at address: fresh from the
// allocator, on no list yet.
void rmap_add_new_anon(struct page *page, struct vm_area_struct *vma, unsigned long address);
// One more mapping of a locked anonymous page (swap-in).
void rmap_add_anon(struct page *page, struct vm_area_struct *vma, unsigned long address);
// One more mapping of a file page.
void rmap_add_file(struct page *page);
// One mapping fewer.
void rmap_remove(struct page *page);
// The page's user address in the area, or -EFAULT.
unsigned long rmap_address_in_area(struct page *page, struct vm_area_struct *vma);
u64 *rmap_find_pte(struct page *page, struct mm_struct *mm, unsigned long address, spinlock_t **ptlp, int sync);
int rmap_mapped_in_area(struct page *page, struct vm_area_struct *vma);
int rmap_referenced(struct page *page, int is_locked, void *mem_group, u32 *vm_flags);
int rmap_unmap(struct page *page, u32 flags);
int rmap_munlock(struct page *page);
int page_mkclean(struct page *page);
}
