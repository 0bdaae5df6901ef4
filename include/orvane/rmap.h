// include/orvane/rmap.h: reverse mappings of anonymous pages.
#pragma once

extern "C" {
struct vm_area_struct;

void anon_vma_cache_init(void);
// Links a copied area into the anonymous-mapping chain of its original.
void anon_vma_attach(struct vm_area_struct *vma);

struct page;
// Gives the area an anon_vma (shared with a neighbour or new): 0 or -ENOMEM.
int anon_vma_ensure(struct vm_area_struct *vma);
// Takes the area off its anon_vma's list.
void anon_vma_unlink(struct vm_area_struct *vma);
// A page new to the anonymous area, mapped once at address.
void rmap_add_new_anon(struct page *page, struct vm_area_struct *vma, unsigned long address);
// One more mapping of a locked anonymous page (swap-in).
void rmap_add_anon(struct page *page, struct vm_area_struct *vma, unsigned long address);
// One more mapping of a file page.
void rmap_add_file(struct page *page);
// One mapping fewer.
void rmap_remove(struct page *page);
}
