// No vmalloc space of its own; kernel mappings are shared by every page
// directory, so there is nothing to synchronise.
#include <orvane/vmalloc.h>

extern "C" {
void vmalloc_boot_init(void) {}
void vmalloc_sync_all(void) {}
}
