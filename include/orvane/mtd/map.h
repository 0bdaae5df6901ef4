// include/orvane/mtd/map.h: a memory-mapped flash bank (the flash map), the
// bus-word access primitives all chip code goes through, and the registry
// of chip probe drivers that turn a map into an MTD device.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>

struct module;

extern "C" {

struct mtd_device;
struct mtd_chip_driver;

struct flash_map {
	const char *name;
	u32 size;
	u64 phys;
	void __iomem *virt;
	void *cached;
	int bankwidth; // 1, 2 or 4 bytes
	void (*inval_cache)(struct flash_map *map, unsigned long addr, ssize_t len);
	void (*set_vpp)(struct flash_map *map, int on);
	void *fldrv_priv;
	struct mtd_chip_driver *fldrv;

	// Access primitives (simple_map_init installs the plain ones). A bus
	// word is bankwidth bytes, held as the value a big-endian load of that
	// width gives; byte i of the word is the byte at offset + i.
	u32 (*read)(struct flash_map *map, unsigned long ofs);
	void (*write)(struct flash_map *map, u32 word, unsigned long ofs);
	void (*copy_from)(struct flash_map *map, void *to, unsigned long from, size_t len);
	void (*copy_to)(struct flash_map *map, unsigned long to, const void *from, size_t len);
	void *map_priv; // the owner of the access primitives, when not plain
};

struct mtd_chip_driver {
	struct mtd_device *(*probe)(struct flash_map *map);
	void (*destroy)(struct mtd_device *mtd);
	struct module *module;
	const char *name;
	struct list_head list;
};

void register_mtd_chip_driver(struct mtd_chip_driver *drv);
void unregister_mtd_chip_driver(struct mtd_chip_driver *drv);
struct mtd_device *do_map_probe(const char *name, struct flash_map *map);
void map_destroy(struct mtd_device *mtd);

// Installs the plain loads, stores (each followed by a barrier) and copies
// on map->virt; false when the bank width is not 1, 2 or 4.
bool simple_map_init(struct flash_map *map);

static inline bool map_bankwidth_supported(int w) { return w == 1 || w == 2 || w == 4; }

static inline u32 map_read(struct flash_map *map, unsigned long ofs) { return map->read(map, ofs); }
static inline void map_write(struct flash_map *map, u32 word, unsigned long ofs) { map->write(map, word, ofs); }
static inline void map_copy_from(struct flash_map *map, void *to, unsigned long from, size_t len)
{
	map->copy_from(map, to, from, len);
}

// The word of all ones over the bus width.
static inline u32 map_word_ff(const struct flash_map *map)
{
	return map->bankwidth == 4 ? 0xFFFFFFFFu : (1u << (8 * map->bankwidth)) - 1;
}

// Bytes of a word in memory order. The bus is big-endian, as the plain
// primitives' loads are: byte 0 is the word's most significant.
static inline u32 map_word_load(const struct flash_map *map, const u8 *bytes)
{
	u32 v = 0;
	for (int i = 0; i < map->bankwidth; i++)
		v = v << 8 | bytes[i];
	return v;
}
static inline void map_word_store(const struct flash_map *map, u32 word, u8 *bytes)
{
	for (int i = map->bankwidth - 1; i >= 0; i--) {
		bytes[i] = (u8)word;
		word >>= 8;
	}
}

}
