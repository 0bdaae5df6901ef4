// Until the slab allocator lands: its start-up call and readiness test,
// weak so the image links and the boot memory never falls back to it.
#include <orvane/compiler.h>
#include <orvane/bootmem.h>

extern "C" {
void kmem_cache_init(void);
__weak void kmem_cache_init(void) {}
__weak int slab_ready(void) { return 0; }
}
