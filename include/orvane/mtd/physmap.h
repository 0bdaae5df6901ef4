// include/orvane/mtd/physmap.h: a flash chip mapped directly into the
// physical address space, described to the physical-map flash driver as a
// platform device "physmap-flash" with its window as resource 0.
#pragma once
#include <orvane/types.h>
#include <orvane/mtd/partitions.h>

struct resource;

extern "C" {
struct flash_map;

struct physmap_platform_data {
	u32 width; // bank width in bytes
	void (*set_vpp)(struct flash_map *map, int on);
	u32 nr_parts;
	const struct mtd_partition *parts;
};

// The compatibility device the driver registers at start-up, set by the
// board before that. A window of size 0 means the board has no flash to
// probe, and no device is registered.
void physmap_compat_set_window(u64 base, u32 size, u32 width, void (*set_vpp)(struct flash_map *map, int on));
void physmap_compat_set_parts(const struct mtd_partition *parts, int num_parts);
extern struct resource physmap_flash_resource;
// Start-up: the "physmap-flash" driver, then the compatibility device.
int physmap_init(void);
// Tear-down: the device, then the driver.
void physmap_exit(void);
extern struct physmap_platform_data physmap_flash_data;
}
