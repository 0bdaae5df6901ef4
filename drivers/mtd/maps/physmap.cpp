// The "physmap-flash" platform driver: maps each flash window of its
// device, probes the chips in it and registers the result, split by a
// partition parser or by the board's table.
#include <orvane/mtd/physmap.h>
#include <orvane/mtd/map.h>
#include <orvane/mtd/mtd.h>
#include <orvane/mtd/partitions.h>
#include <orvane/platform_device.h>
#include <orvane/devres.h>
#include <orvane/ioport.h>
#include <orvane/io.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/init.h>

namespace {

constexpr int MAX_RESOURCES = 4;

struct physmap_info {
	struct mtd_device *mtd[MAX_RESOURCES];
	struct mtd_device *cmtd;
	struct flash_map map[MAX_RESOURCES];
	int nr_parts;
	struct mtd_partition *parts;
};

const char physmap_name[] = "physmap-flash";

// A reserved window, released with the device's managed resources.
struct region_res {
	u64 start;
	u64 n;
};

void region_release(struct device *, void *res)
{
	auto *r = (struct region_res *)res;
	release_mem_region(r->start, r->n);
}

bool devm_reserve_region(struct device *dev, u64 start, u64 n, const char *name)
{
	auto *r = (struct region_res *)devres_alloc(region_release, sizeof(struct region_res), GFP_KERNEL);
	if (!r)
		return false;
	if (!request_mem_region(start, n, name)) {
		devres_free(r);
		return false;
	}
	r->start = start;
	r->n = n;
	devres_add(dev, r);
	return true;
}

int physmap_flash_remove(struct platform_device *dev)
{
	auto *info = (struct physmap_info *)dev_get_drvdata(&dev->dev);
	if (!info)
		return 0;
	dev_set_drvdata(&dev->dev, nullptr);
	auto *pd = (struct physmap_platform_data *)dev->dev.platform_data;
	if (info->cmtd) {
		if (info->nr_parts || (pd && pd->nr_parts))
			del_mtd_partitions(info->cmtd);
		else
			del_mtd_device(info->cmtd);
	}
	if (info->nr_parts)
		kfree(info->parts);
	for (int i = 0; i < MAX_RESOURCES; i++)
		if (info->mtd[i])
			map_destroy(info->mtd[i]);
	return 0;
}

const char *const rom_probe_types[] = {"cfi_probe", "jedec_probe", "qinfo_probe", "map_rom", nullptr};
const char *const part_probe_types[] = {"cmdlinepart", "RedBoot", nullptr};

int physmap_flash_probe(struct platform_device *dev)
{
	auto *pd = (struct physmap_platform_data *)dev->dev.platform_data;
	if (!pd)
		return -ENODEV;
	auto *info = (struct physmap_info *)devm_kzalloc(&dev->dev, sizeof(struct physmap_info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	dev_set_drvdata(&dev->dev, info);

	int err = 0;
	int devices_found = 0;
	for (int i = 0; i < MAX_RESOURCES; i++) {
		struct resource *res = platform_get_resource(dev, IORESOURCE_MEM, (unsigned)i);
		if (!res)
			break;
		u64 len = res->end - res->start + 1;
		printk(KERN_NOTICE "physmap platform flash device: %.8llx at %.8llx\n", (unsigned long long)len,
		       (unsigned long long)res->start);
		if (!devm_reserve_region(&dev->dev, res->start, len, dev_name(&dev->dev))) {
			printk(KERN_ERR "%s %s: Could not reserve memory region\n", physmap_name, dev_name(&dev->dev));
			err = -ENOMEM;
			goto err_out;
		}
		struct flash_map *map = &info->map[i];
		map->name = dev_name(&dev->dev);
		map->phys = res->start;
		map->size = (u32)len;
		map->bankwidth = (int)pd->width;
		map->set_vpp = pd->set_vpp;
		map->virt = devm_ioremap(&dev->dev, map->phys, map->size);
		if (!map->virt) {
			printk(KERN_ERR "%s %s: Failed to ioremap flash region\n", physmap_name, dev_name(&dev->dev));
			err = -EIO;
			goto err_out;
		}
		if (!simple_map_init(map)) {
			printk(KERN_ERR "%s %s: bank width %d not supported\n", physmap_name, dev_name(&dev->dev),
			       map->bankwidth);
			err = -EINVAL;
			goto err_out;
		}
		for (const char *const *t = rom_probe_types; !info->mtd[i] && *t; t++)
			info->mtd[i] = do_map_probe(*t, map);
		if (!info->mtd[i]) {
			printk(KERN_ERR "%s %s: map_probe failed\n", physmap_name, dev_name(&dev->dev));
			err = -ENXIO;
			goto err_out;
		}
		devices_found++;
		info->mtd[i]->owner = nullptr;
		info->mtd[i]->dev.parent = &dev->dev;
	}

	if (devices_found == 1) {
		info->cmtd = info->mtd[0];
	} else if (devices_found > 1) {
		printk(KERN_ERR "physmap-flash: multiple devices found but MTD concat support disabled.\n");
		err = -ENXIO;
		goto err_out;
	}
	if (!info->cmtd) {
		err = -ENODEV;
		goto err_out;
	}

	err = parse_mtd_partitions(info->cmtd, part_probe_types, &info->parts, 0);
	if (err > 0) {
		add_mtd_partitions(info->cmtd, info->parts, err);
		info->nr_parts = err;
		return 0;
	}
	if (pd->nr_parts) {
		printk(KERN_NOTICE "Using physmap partition information\n");
		add_mtd_partitions(info->cmtd, pd->parts, (int)pd->nr_parts);
		return 0;
	}
	add_mtd_device(info->cmtd);
	return 0;

err_out:
	physmap_flash_remove(dev);
	return err;
}

struct platform_driver physmap_flash_driver = {
	.probe = physmap_flash_probe,
	.remove = physmap_flash_remove,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.driver = {.name = physmap_name},
	.id_table = nullptr,
};

struct platform_device *physmap_flash;

} // namespace

// After the chip drivers (device level, later in link order).
extern "C" int physmap_init(void)
{
	int err = platform_driver_register(&physmap_flash_driver);
	if (err)
		return err;
	if (!(physmap_flash_resource.flags & IORESOURCE_MEM))
		return 0; // the board has no flash to publish
	struct platform_device *pdev = platform_device_alloc(physmap_name, 0);
	if (!pdev)
		return 0;
	int r = platform_device_add_resources(pdev, &physmap_flash_resource, 1);
	if (!r)
		r = platform_device_add_data(pdev, &physmap_flash_data, sizeof(physmap_flash_data));
	if (!r)
		r = platform_device_add(pdev);
	if (r)
		platform_device_put(pdev);
	else
		physmap_flash = pdev;
	return err;
}
device_initcall(physmap_init);

extern "C" void physmap_exit(void)
{
	if (physmap_flash) {
		platform_device_unregister(physmap_flash);
		physmap_flash = nullptr;
	}
	platform_driver_unregister(&physmap_flash_driver);
}
