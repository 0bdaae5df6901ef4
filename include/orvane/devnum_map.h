// include/orvane/devnum_map.h: maps of device-number ranges to the objects
// behind them, found on demand through each range's probe.
#pragma once
#include <orvane/types.h>

extern "C" {
struct kobject;
struct module;
struct mutex;
struct devnum_map;

// The object behind dev (index: dev's place within the range), or null.
typedef struct kobject *(*devnum_probe_t)(u32 dev, int *index, void *data);
// 0 when the object may be taken now, negative otherwise.
typedef int (*devnum_lock_t)(u32 dev, void *data);

// A map whose catch-all range (every number but 0) asks base_probe; every
// change and walk runs under lock.
struct devnum_map *devnum_map_create(devnum_probe_t base_probe, struct mutex *lock);
int devnum_map_add(struct devnum_map *map, u32 dev, u32 range, struct module *owner, devnum_probe_t probe,
		   devnum_lock_t lock, void *data);
// Removes the range added with exactly (dev, range).
void devnum_map_remove(struct devnum_map *map, u32 dev, u32 range);
// The narrowest range covering dev that produces an object, or null.
struct kobject *devnum_map_lookup(struct devnum_map *map, u32 dev, int *index);
}
