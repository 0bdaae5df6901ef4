// The slab caches' sysfs directories left out: programs over the real
// allocator would otherwise carry sysfs and the whole VFS behind it.
#include <orvane/slab.h>
#include <orvane/workqueue.h>

extern "C" {
int cache_dir_add(struct kmem_cache *) { return 0; }
int cache_dir_alias(struct kmem_cache *, const char *) { return 0; }
void cache_dir_remove(struct kmem_cache *s) { kfree(s); }
void cache_dir_deferred_work(struct work *) {}
}
void cache_dir_defer(void) {}
