// include/orvane/shrinker.h: caches that give memory back under pressure.
// Reclaim calls each registered shrinker with a number of objects to scan
// (0: only report) and its allocation flags.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define DEFAULT_SEEKS 2

extern "C" {
struct shrinker {
	// Objects the cache could free, or -1 when it cannot scan now.
	int (*shrink)(int nr_to_scan, gfp_t gfp_mask);
	int seeks; // cost of recreating an object
	struct list_head list;
	long nr;   // objects left to scan from earlier passes
};

struct anon_rwsem;
// Guards the shrinker list; reclaim only ever tries its read side.
extern struct anon_rwsem shrinker_rwsem;

void register_shrinker(struct shrinker *shrinker);
void unregister_shrinker(struct shrinker *shrinker);
// 1 when the running task is the background reclaim thread.
int current_is_kswapd(void);
// Asks every shrinker for a share of its objects matching scanned out of
// lru_pages; the objects freed, 1 when the shrinker list is busy.
unsigned long shrink_slab(unsigned long scanned, gfp_t gfp_mask, unsigned long lru_pages);
}
