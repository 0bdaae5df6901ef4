// Shrinker registration. Reclaim is not there yet to call the shrinkers,
// and no task runs as the background reclaim thread.
#include <orvane/shrinker.h>
#include <orvane/rwsem.h>
#include <orvane/export.h>

extern "C" {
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
}
