// The window and partition table of the board's flash, set by the board's
// start-up before the physical-map driver registers its device.
#include <orvane/mtd/physmap.h>
#include <orvane/ioport.h>

extern "C" {

struct resource physmap_flash_resource = {
	.start = 0xFF000000,
	.end = 0xFFFFFFFF,
	.name = nullptr,
	.flags = IORESOURCE_MEM,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

struct physmap_platform_data physmap_flash_data = {
	.width = 2,
	.set_vpp = nullptr,
	.nr_parts = 0,
	.parts = nullptr,
};

void physmap_compat_set_window(u64 base, u32 size, u32 width, void (*set_vpp)(struct flash_map *map, int on))
{
	physmap_flash_resource.start = base;
	physmap_flash_resource.end = base + size - 1;
	physmap_flash_resource.flags = size ? IORESOURCE_MEM : 0;
	physmap_flash_data.width = width;
	physmap_flash_data.set_vpp = set_vpp;
}

void physmap_compat_set_parts(const struct mtd_partition *parts, int num_parts)
{
	physmap_flash_data.nr_parts = (u32)num_parts;
	physmap_flash_data.parts = parts;
}
}
