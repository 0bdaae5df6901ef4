// The plain access primitives of a flash map: native loads and stores of
// one bus word on the uncached window, and copies out of and into it.
#include <orvane/mtd/map.h>
#include <orvane/string.h>
#include <asm/io.h>
#include <asm/iomap.h>

namespace {

u32 simple_read(struct flash_map *map, unsigned long ofs)
{
	volatile u8 __iomem *p = (volatile u8 __iomem *)map->virt + ofs;
	switch (map->bankwidth) {
	case 1:
		return in_8(p);
	case 2:
		return in_be16((volatile u16 __iomem *)p);
	default:
		return in_be32((volatile u32 __iomem *)p);
	}
}

// The stores order themselves against earlier accesses, so commands reach
// the chip in program order.
void simple_write(struct flash_map *map, u32 word, unsigned long ofs)
{
	volatile u8 __iomem *p = (volatile u8 __iomem *)map->virt + ofs;
	switch (map->bankwidth) {
	case 1:
		out_8(p, (u8)word);
		break;
	case 2:
		out_be16((volatile u16 __iomem *)p, (u16)word);
		break;
	default:
		out_be32((volatile u32 __iomem *)p, word);
		break;
	}
}

void simple_copy_from(struct flash_map *map, void *to, unsigned long from, size_t len)
{
	if (map->cached) {
		memcpy(to, (const u8 *)map->cached + from, len);
		return;
	}
	_memcpy_fromio(to, (const volatile u8 __iomem *)map->virt + from, len);
}

void simple_copy_to(struct flash_map *map, unsigned long to, const void *from, size_t len)
{
	_memcpy_toio((volatile u8 __iomem *)map->virt + to, from, len);
}

} // namespace

extern "C" bool simple_map_init(struct flash_map *map)
{
	if (!map_bankwidth_supported(map->bankwidth))
		return false;
	map->read = simple_read;
	map->write = simple_write;
	map->copy_from = simple_copy_from;
	map->copy_to = simple_copy_to;
	return true;
}
