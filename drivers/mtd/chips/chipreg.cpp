// The chip probe drivers, newest first, and running one of them by name
// over a flash map.
#include <orvane/mtd/map.h>
#include <orvane/mtd/mtd.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/export.h>

namespace {
DEFINE_SPINLOCK(chip_drvs_lock);
LIST_HEAD(chip_drvs_list);

// Takes a reference on the driver's module; null when it is going away.
struct mtd_chip_driver *get_mtd_chip_driver(const char *name)
{
	struct mtd_chip_driver *ret = nullptr;
	spin_lock(&chip_drvs_lock);
	struct list_head *pos;
	list_for_each(pos, &chip_drvs_list) {
		auto *d = list_entry(pos, struct mtd_chip_driver, list);
		if (strcmp(d->name, name) == 0) {
			if (try_module_get(d->module))
				ret = d;
			break;
		}
	}
	spin_unlock(&chip_drvs_lock);
	return ret;
}
} // namespace

extern "C" {

void register_mtd_chip_driver(struct mtd_chip_driver *drv)
{
	spin_lock(&chip_drvs_lock);
	list_add(&drv->list, &chip_drvs_list);
	spin_unlock(&chip_drvs_lock);
}

void unregister_mtd_chip_driver(struct mtd_chip_driver *drv)
{
	spin_lock(&chip_drvs_lock);
	list_del(&drv->list);
	spin_unlock(&chip_drvs_lock);
}

struct mtd_device *do_map_probe(const char *name, struct flash_map *map)
{
	struct mtd_chip_driver *drv = get_mtd_chip_driver(name);
	if (!drv) {
		request_module("%s", name);
		drv = get_mtd_chip_driver(name);
	}
	if (!drv)
		return nullptr;
	struct mtd_device *ret = drv->probe(map);
	// The device holds a reference on the command set's module, not on
	// the probe's.
	module_put(drv->module);
	return ret;
}

void map_destroy(struct mtd_device *mtd)
{
	auto *map = (struct flash_map *)mtd->priv;
	if (map->fldrv) {
		if (map->fldrv->destroy)
			map->fldrv->destroy(mtd);
		module_put(map->fldrv->module);
	}
	kfree(mtd);
}

EXPORT_SYMBOL(register_mtd_chip_driver);
EXPORT_SYMBOL(unregister_mtd_chip_driver);
EXPORT_SYMBOL(do_map_probe);
EXPORT_SYMBOL(map_destroy);
}
