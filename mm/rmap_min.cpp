// No reverse mappings of anonymous pages: areas are not chained.
#include <orvane/rmap.h>

extern "C" {
void anon_vma_cache_init(void) {}
void anon_vma_attach(struct vm_area_struct *) {}
}
