// include/orvane/mtd/physmap.h: a flash chip mapped directly into the
// physical address space, described to the physical-map flash driver as a
// platform device "physmap-flash" with its window as resource 0.
#pragma once
#include <orvane/types.h>

// A partition's writeable flag; a mask with it makes the partition read-only.
#define MTD_WRITEABLE 0x400u

extern "C" {
struct map_info;

struct mtd_partition {
	const char *name;
	u64 size;
	u64 offset;
	u32 mask_flags; // flags taken away from the partition
};

struct physmap_flash_data {
	unsigned int width; // bank width in bytes
	void (*set_vpp)(struct map_info *map, int on);
	unsigned int nr_parts;
	const struct mtd_partition *parts;
};
}
