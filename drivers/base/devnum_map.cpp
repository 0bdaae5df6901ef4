// Device-number maps: ranges of numbers hashed by major into 255 buckets,
// each bucket shortest range first, so a lookup meets the narrowest range
// covering a number first; a probe that produces nothing sends the lookup
// on to strictly narrower ranges (which the probe may just have added).
#include <orvane/devnum_map.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>

extern "C" {

#define DEVNUM_BUCKETS 255u

struct devnum_probe {
	struct devnum_probe *next;
	u32 dev;
	u32 range;
	struct module *owner;
	devnum_probe_t get;
	devnum_lock_t lock;
	void *data;
};

struct devnum_map {
	struct devnum_probe *probes[DEVNUM_BUCKETS];
	struct mutex *lock;
};

}

namespace {

// The buckets a range touches: one per major, at most all of them.
u32 bucket_count(u32 dev, u32 range)
{
	u32 n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	return n > DEVNUM_BUCKETS ? DEVNUM_BUCKETS : n;
}

} // namespace

extern "C" {

struct devnum_map *devnum_map_create(devnum_probe_t base_probe, struct mutex *lock)
{
	auto *map = (struct devnum_map *)kzalloc(sizeof(struct devnum_map), GFP_KERNEL);
	auto *base = (struct devnum_probe *)kzalloc(sizeof(struct devnum_probe), GFP_KERNEL);
	if (!map || !base) {
		kfree(map);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0u;
	base->get = base_probe;
	for (u32 i = 0; i < DEVNUM_BUCKETS; i++)
		map->probes[i] = base;
	map->lock = lock;
	return map;
}
EXPORT_SYMBOL(devnum_map_create);

int devnum_map_add(struct devnum_map *map, u32 dev, u32 range, struct module *owner, devnum_probe_t probe,
		   devnum_lock_t lock, void *data)
{
	u32 n = bucket_count(dev, range);
	auto *p = (struct devnum_probe *)kmalloc(n * sizeof(struct devnum_probe), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	for (u32 i = 0; i < n; i++)
		p[i] = {nullptr, dev, range, owner, probe, lock, data};
	u32 major = MAJOR(dev);
	mutex_lock(map->lock);
	for (u32 i = 0; i < n; i++) {
		struct devnum_probe **s = &map->probes[(major + i) % DEVNUM_BUCKETS];
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p[i].next = *s;
		*s = &p[i];
	}
	mutex_unlock(map->lock);
	return 0;
}
EXPORT_SYMBOL(devnum_map_add);

void devnum_map_remove(struct devnum_map *map, u32 dev, u32 range)
{
	u32 n = bucket_count(dev, range);
	u32 major = MAJOR(dev);
	struct devnum_probe *found = nullptr;
	mutex_lock(map->lock);
	for (u32 i = 0; i < n; i++) {
		for (struct devnum_probe **s = &map->probes[(major + i) % DEVNUM_BUCKETS]; *s; s = &(*s)->next) {
			struct devnum_probe *p = *s;
			if (p->dev == dev && p->range == range) {
				*s = p->next;
				if (!found)
					found = p;
				break;
			}
		}
	}
	mutex_unlock(map->lock);
	kfree(found);
}
EXPORT_SYMBOL(devnum_map_remove);

struct kobject *devnum_map_lookup(struct devnum_map *map, u32 dev, int *index)
{
	u32 best = ~0u;
retry:
	mutex_lock(map->lock);
	for (struct devnum_probe *p = map->probes[MAJOR(dev) % DEVNUM_BUCKETS]; p; p = p->next) {
		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		struct module *owner = p->owner;
		devnum_probe_t probe = p->get;
		void *data = p->data;
		best = p->range - 1;
		*index = (int)(dev - p->dev);
		if (p->lock && p->lock(dev, data) < 0) {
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
EXPORT_SYMBOL(devnum_map_lookup);

}
