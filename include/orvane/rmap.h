// include/orvane/rmap.h: reverse mappings of anonymous pages.
#pragma once

extern "C" {
struct vm_area_struct;

void anon_vma_cache_init(void);
// Links a copied area into the anonymous-mapping chain of its original.
void anon_vma_attach(struct vm_area_struct *vma);
}
