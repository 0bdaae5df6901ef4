// Cache shrinkers: caches register a callback that reports and frees
// objects; reclaim asks each in proportion to the page scanning it did.
// The VFS caches' shrinkers scale what they report by the cache pressure.
#include <orvane/shrinker.h>
#include <orvane/fs.h>
#include <orvane/swap.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/vmstat.h>
#include <orvane/printk.h>
#include <orvane/export.h>

#define SHRINK_BATCH 128

extern "C" {
static LIST_HEAD(shrinker_list);
DECLARE_ANON_RWSEM(shrinker_rwsem);
// How hard reclaim presses the dentry, inode and other VFS caches against
// the page cache, in percent: their shrinkers scale their counts by it.
int sysctl_vfs_cache_pressure = 100;
EXPORT_SYMBOL(sysctl_vfs_cache_pressure);

void register_shrinker(struct shrinker *shrinker)
{
	shrinker->nr = 0;
	anon_down_write(&shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
	anon_up_write(&shrinker_rwsem);
}
EXPORT_SYMBOL(register_shrinker);

void unregister_shrinker(struct shrinker *shrinker)
{
	anon_down_write(&shrinker_rwsem);
	list_del(&shrinker->list);
	anon_up_write(&shrinker_rwsem);
}
EXPORT_SYMBOL(unregister_shrinker);

int current_is_kswapd(void) { return (current->process_flags & TASK_KSWAPD) != 0; }

// Work left below one batch is carried in the shrinker's nr, so frequent
// small scans still add up to calls.
unsigned long shrink_slab(unsigned long scanned, gfp_t gfp_mask, unsigned long lru_pages)
{
	// Readers only try: reclaim never waits behind a registration.
	if (!anon_down_read_trylock(&shrinker_rwsem))
		return 1;
	if (scanned == 0)
		scanned = SWAP_CLUSTER_MAX;
	unsigned long freed = 0;
	struct shrinker *s;
	list_for_each_entry(s, &shrinker_list, list) {
		unsigned long max = (unsigned long)s->shrink(0, gfp_mask);
		u64 delta = (u64)(4 * scanned / (unsigned long)s->seeks) * max;
		delta /= (u64)lru_pages + 1;
		s->nr += (long)delta;
		if (s->nr < 0) {
			printk(KERN_ERR "shrink_slab: %pF negative objects to delete nr=%ld\n", (void *)s->shrink, s->nr);
			s->nr = (long)max;
		}
		if ((unsigned long)s->nr > 2 * max)
			s->nr = (long)(2 * max);
		unsigned long total = (unsigned long)s->nr;
		s->nr = 0;
		while (total >= SHRINK_BATCH) {
			int before = s->shrink(0, gfp_mask);
			int after = s->shrink(SHRINK_BATCH, gfp_mask);
			if (after == -1)
				break;
			if (after < before)
				freed += (unsigned long)(before - after);
			__count_vm_events(SLABS_SCANNED, SHRINK_BATCH);
			total -= SHRINK_BATCH;
			_cond_resched();
		}
		s->nr += (long)total;
	}
	anon_up_read(&shrinker_rwsem);
	return freed;
}
}
