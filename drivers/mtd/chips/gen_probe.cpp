// The generic chip probe: tries every bus layout at the start of the map,
// finds further chip sets and their aliases, builds the chip records and
// hands the map to the command set the chips speak.
#include <orvane/mtd/cfi.h>
#include <orvane/mtd/mtd.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <orvane/bitops.h>
#include <orvane/vsprintf.h>

namespace {

int genprobe_new_chip(struct flash_map *map, struct chip_probe *cp, struct cfi_info *cfi)
{
	int max_chips = map->bankwidth / 4 > 1 ? map->bankwidth / 4 : 1;
	for (int nr = map->bankwidth; nr >= max_chips; nr /= 2) {
		if (nr != 1 && nr != 2)
			continue;
		for (int type = map->bankwidth / nr; type <= 4; type <<= 1) {
			cfi->interleave = nr;
			cfi->device_type = type;
			if (cp->probe_chip(map, 0, nullptr, cfi))
				return 1;
		}
	}
	return 0;
}

typedef struct mtd_device *(*cmdset_fn)(struct flash_map *map, int primary);

struct mtd_device *cfi_cmdset_unknown(struct flash_map *map, int primary)
{
	auto *cfi = (struct cfi_info *)map->fldrv_priv;
	u16 type = primary ? cfi->cfiq->p_id : cfi->cfiq->a_id;
	char name[24];
	snprintf(name, sizeof(name), "cfi_cmdset_%4.4X", type);
	unsigned long sym = __symbol_get(name);
	if (!sym) {
		request_module("%s", name);
		sym = __symbol_get(name);
	}
	if (sym) {
		struct mtd_device *mtd = ((cmdset_fn)sym)(map, primary);
		__symbol_put(name);
		return mtd;
	}
	printk(KERN_NOTICE "Support for command set %04X not present\n", type);
	return nullptr;
}

struct mtd_device *check_cmd_set(struct flash_map *map, int primary)
{
	auto *cfi = (struct cfi_info *)map->fldrv_priv;
	u16 type = primary ? cfi->cfiq->p_id : cfi->cfiq->a_id;
	if (type == 0 || type == 0xFFFF)
		return nullptr;
	switch (type) {
	case 0x0001:
	case 0x0003:
	case 0x0200:
		return cfi_cmdset_0001(map, primary);
	default:
		return cfi_cmdset_unknown(map, primary);
	}
}

bool test_pos(const unsigned long *m, unsigned long i)
{
	return m[i / BITS_PER_LONG] >> (i % BITS_PER_LONG) & 1;
}

} // namespace

extern "C" struct mtd_device *mtd_do_chip_probe(struct flash_map *map, struct chip_probe *cp)
{
	struct cfi_info cfi;
	memset(&cfi, 0, sizeof(cfi));
	if (!genprobe_new_chip(map, cp, &cfi))
		return nullptr;

	cfi.chipshift = cfi.cfiq->dev_size;
	if (cfi.interleave == 2)
		cfi.chipshift++;
	cfi.numchips = 1;
	unsigned long max_chips = map->size >> cfi.chipshift;
	if (!max_chips) {
		printk(KERN_WARNING "NOR chip too large to fit in mapping. Attempting to cope...\n");
		max_chips = 1;
	}
	size_t words = (max_chips + BITS_PER_LONG - 1) / BITS_PER_LONG;
	auto *chip_map = (unsigned long *)kzalloc(words * sizeof(unsigned long), GFP_KERNEL);
	if (!chip_map) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI chip map\n", map->name);
		kfree(cfi.cfiq);
		return nullptr;
	}
	chip_map[0] = 1;
	for (unsigned long i = 1; i < max_chips; i++)
		cp->probe_chip(map, (u32)(i << cfi.chipshift), chip_map, &cfi);

	size_t sz = sizeof(struct cfi_info) + cfi.numchips * sizeof(struct flash_chip);
	auto *retcfi = (struct cfi_info *)kzalloc(sz, GFP_KERNEL);
	if (!retcfi) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI private structure\n", map->name);
		kfree(cfi.cfiq);
		kfree(chip_map);
		return nullptr;
	}
	memcpy(retcfi, &cfi, sizeof(cfi));
	int j = 0;
	for (unsigned long i = 0; i < max_chips; i++) {
		if (!test_pos(chip_map, i))
			continue;
		struct flash_chip *c = &retcfi->chips[j++];
		c->start = (u32)(i << cfi.chipshift);
		c->state = CHIP_READY;
		c->oldstate = CHIP_READY;
		init_waitqueue_head(&c->wq);
		spin_lock_init(&c->_spinlock);
		c->mutex = &c->_spinlock;
	}
	kfree(chip_map);

	map->fldrv_priv = retcfi;
	struct mtd_device *mtd = check_cmd_set(map, 1);
	if (!mtd)
		mtd = check_cmd_set(map, 0);
	if (mtd) {
		if (mtd->size > map->size) {
			printk(KERN_WARNING "Reducing visibility of %ldKiB chip to %ldKiB\n",
			       (long)(mtd->size >> 10), (long)(map->size >> 10));
			mtd->size = map->size;
		}
		return mtd;
	}
	printk(KERN_WARNING "gen_probe: No supported Vendor Command Set found\n");
	// The command set may have replaced the record (hardware partitions).
	auto *cur = (struct cfi_info *)map->fldrv_priv;
	kfree(cur->cfiq);
	kfree(cur);
	map->fldrv_priv = nullptr;
	return nullptr;
}
EXPORT_SYMBOL(mtd_do_chip_probe);
