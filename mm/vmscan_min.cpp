// Shrinker registration. Reclaim is not there yet to call the shrinkers,
// and no task runs as the background reclaim thread.
#include <orvane/shrinker.h>
#include <orvane/rwsem.h>
#include <orvane/export.h>

extern "C" {
// Keeps a locked list of shrinkers and lets shrink_slab ask each for its object count, then free
// in batches of 128. Registering and unregistering take the lock for writing; shrink_slab only
// tries for a read lock and returns 1 if it fails.
static LIST_HEAD(shrinker_list);
static DECLARE_ANON_RWSEM(shrinker_rwsem);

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

int current_is_kswapd(void) { return 0; }

unsigned long shrink_slab(unsigned long scanned, gfp_t gfp_mask, unsigned long lru_pages)
{
	unsigned long freed = 0;
	if (!anon_down_read_trylock(&shrinker_rwsem))
		return 1;
	struct shrinker *s;
	list_for_each_entry(s, &shrinker_list, list) {
		int max = s->shrink(0, gfp_mask);
		if (max <= 0)
			continue;
		// With scanned 1000, seeks 2, max 500 and lru_pages 999, nr is 2000 * 500 / 1000 = 1000,
		// just at the cap. Seven batches ask for 896; the last 104 are dropped, not carried over.
		u64 nr = (u64)(4 * scanned / (unsigned long)(s->seeks ? s->seeks : 1)) * (u64)max / (lru_pages + 1);
		if (nr > 2 * (u64)max)
			nr = 2 * (u64)max;
		while (nr >= 128) {
			int before = s->shrink(0, gfp_mask);
			int after = s->shrink(128, gfp_mask);
			if (after < 0)
				break;
			if (before > after)
				freed += (unsigned long)(before - after);
			nr -= 128;
		}
	}
	anon_up_read(&shrinker_rwsem);
	return freed;
}
}
