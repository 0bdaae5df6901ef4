// Device-number maps as one list of ranges, shortest first, instead of
// buckets by major: the same answers (the narrowest covering range whose
// probe produces an object wins, a probe that loads a driver makes the
// lookup try the narrower ranges it registered), walked in full.
#include <orvane/devnum_map.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

struct devnum_range {
	struct devnum_range *next;
	u32 dev;
	u32 range;
	struct module *owner;
	devnum_probe_t probe;
	devnum_lock_t lock;
	void *data;
};

struct devnum_map {
	struct devnum_range *ranges;
	struct mutex *lock;
};

struct devnum_map *devnum_map_create(devnum_probe_t base_probe, struct mutex *lock)
{
	auto *map = (struct devnum_map *)kzalloc(sizeof(struct devnum_map), GFP_KERNEL);
	auto *all = (struct devnum_range *)kzalloc(sizeof(struct devnum_range), GFP_KERNEL);
	if (!map || !all) {
		kfree(map);
		kfree(all);
		return nullptr;
	}
	all->dev = 1;
	all->range = ~0u;
	all->probe = base_probe;
	map->ranges = all;
	map->lock = lock;
	return map;
}

int devnum_map_add(struct devnum_map *map, u32 dev, u32 range, struct module *owner, devnum_probe_t probe,
		   devnum_lock_t lock, void *data)
{
	auto *r = (struct devnum_range *)kzalloc(sizeof(struct devnum_range), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	*r = {nullptr, dev, range, owner, probe, lock, data};
	mutex_lock(map->lock);
	struct devnum_range **s = &map->ranges;
	while (*s && (*s)->range < range)
		s = &(*s)->next;
	r->next = *s;
	*s = r;
	mutex_unlock(map->lock);
	return 0;
}

void devnum_map_remove(struct devnum_map *map, u32 dev, u32 range)
{
	struct devnum_range *found = nullptr;
	mutex_lock(map->lock);
	for (struct devnum_range **s = &map->ranges; *s; s = &(*s)->next) {
		if ((*s)->dev == dev && (*s)->range == range) {
			found = *s;
			*s = found->next;
			break;
		}
	}
	mutex_unlock(map->lock);
	kfree(found);
}

struct kobject *devnum_map_lookup(struct devnum_map *map, u32 dev, int *index)
{
	u32 best = ~0u;
retry:
	mutex_lock(map->lock);
	for (struct devnum_range *r = map->ranges; r; r = r->next) {
		if (r->dev > dev || r->dev + (r->range - 1) < dev)
			continue;
		if (r->range - 1 >= best)
			break;
		if (!try_module_get(r->owner))
			continue;
		struct module *owner = r->owner;
		devnum_probe_t probe = r->probe;
		void *data = r->data;
		best = r->range - 1;
		*index = (int)(dev - r->dev);
		if (r->lock && r->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(map->lock);
		struct kobject *kobj = probe(dev, index, data);
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(map->lock);
	return nullptr;
}

}
