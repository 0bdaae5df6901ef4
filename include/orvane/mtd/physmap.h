// include/orvane/mtd/physmap.h: a flash chip mapped directly into the
// physical address space, described to the physical-map flash driver as a
// platform device "physmap-flash" with its window as resource 0.
#pragma once
#include <orvane/types.h>
#include <orvane/mtd/partitions.h>

extern "C" {
struct flash_map;

struct physmap_flash_data {
	unsigned int width; // bank width in bytes
	void (*set_vpp)(struct flash_map *map, int on);
	unsigned int nr_parts;
	const struct mtd_partition *parts;
};
}
