// The "cfi_probe" chip driver: finds chips that answer the common flash
// query, reads their query table and tells aliases from further chips.
#include <orvane/mtd/cfi.h>
#include <orvane/mtd/mtd.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bitops.h>
#include <orvane/init.h>
#include <orvane/export.h>

namespace {

u16 le16_at(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
u32 le32_at(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// The widest chip set whose offsets still fit the 32-bit chip records.
constexpr u8 CFI_MAX_DEV_SHIFT = 30;

int cfi_chip_setup(struct flash_map *map, struct cfi_info *cfi)
{
	u32 f = (u32)(cfi->interleave * cfi->device_type);
	int regions = cfi_read_query(map, (0x10 + 28) * f);
	if (!regions)
		return 0;
	size_t len = sizeof(struct cfi_query) + 4 * (size_t)regions;
	auto *raw = (u8 *)kmalloc(len, GFP_KERNEL);
	if (!raw) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI ident structure\n", map->name);
		return 0;
	}
	memset(raw, 0, sizeof(struct cfi_query));
	cfi->cfi_mode = 1;
	for (size_t i = 0; i < len; i++)
		raw[i] = cfi_read_query(map, (u32)((0x10 + i) * f));
	auto *q = (struct cfi_query *)raw;
	q->p_id = le16_at(raw + 3);
	q->p_adr = le16_at(raw + 5);
	q->a_id = le16_at(raw + 7);
	q->a_adr = le16_at(raw + 9);
	q->interface_desc = le16_at(raw + 24);
	q->max_buf_write_size = le16_at(raw + 26);
	for (int i = 0; i < regions; i++)
		q->erase_region_info[i] = le32_at(raw + 29 + 4 * i);

	// The table is the chip's word: a size that cannot be mapped would
	// overflow every chip offset after it.
	if (q->dev_size == 0 || q->dev_size > CFI_MAX_DEV_SHIFT) {
		printk(KERN_WARNING "%s: CFI device size 2^%d out of range\n", map->name, q->dev_size);
		cfi_qry_mode_off(0, map, cfi);
		kfree(raw);
		return 0;
	}
	cfi->cfiq = q;

	cfi_send_gen_cmd(0xF0, 0, 0, map, cfi);
	cfi_send_gen_cmd(0xAA, 0x555, 0, map, cfi);
	cfi_send_gen_cmd(0x55, 0x2AA, 0, map, cfi);
	cfi_send_gen_cmd(0x90, 0x555, 0, map, cfi);
	cfi->mfr = cfi_read_query16(map, 0);
	cfi->id = cfi_read_query16(map, f);
	// Byte-wide chips side by side each give their code in their own lane:
	// one lane is the code, not both.
	if (map->bankwidth / cfi->interleave == 1) {
		cfi->mfr &= 0xFF;
		cfi->id &= 0xFF;
	}
	if (cfi->mfr == 0x0001 && (cfi->id & 0xFF) == 0x7E)
		cfi->id = cfi_read_query(map, 0x0E * f) << 8 | cfi_read_query(map, 0x0F * f);

	cfi_qry_mode_off(0, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank\n", map->name, cfi->interleave,
	       cfi->device_type * 8, 0, map->bankwidth * 8);
	return 1;
}

int cfi_probe_chip(struct flash_map *map, u32 base, unsigned long *chip_map, struct cfi_info *cfi)
{
	if (base >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x00](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base, (unsigned long)map->size - 1);
		return 0;
	}
	if ((u64)base + 0xFF >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x55](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base + 0x55, (unsigned long)map->size - 1);
		return 0;
	}
	if (!cfi_qry_mode_on(base, map, cfi))
		return 0;
	if (!cfi->numchips)
		return cfi_chip_setup(map, cfi);

	for (unsigned long i = 0; i < (base >> cfi->chipshift); i++) {
		if (!(chip_map[i / BITS_PER_LONG] >> (i % BITS_PER_LONG) & 1))
			continue;
		u32 start = (u32)(i << cfi->chipshift);
		if (cfi_qry_present(map, start, cfi)) {
			// The earlier chip should be in array mode: showing the query
			// too, it is the same chip seen again, or holds the letters
			// as data.
			cfi_qry_mode_off(start, map, cfi);
			if (!cfi_qry_present(map, start, cfi)) {
				printk(KERN_DEBUG "%s: Found an alias at 0x%x for the chip at 0x%lx\n", map->name,
				       base, (unsigned long)start);
				return 0;
			}
			// Data after all: if the new chip reads the same in array
			// mode, it is still the same chip.
			cfi_qry_mode_off(base, map, cfi);
			if (cfi_qry_present(map, base, cfi)) {
				printk(KERN_DEBUG "%s: Found an alias at 0x%x for the chip at 0x%lx\n", map->name,
				       base, (unsigned long)start);
				return 0;
			}
		}
	}
	unsigned long pos = base >> cfi->chipshift;
	chip_map[pos / BITS_PER_LONG] |= 1UL << (pos % BITS_PER_LONG);
	cfi->numchips++;
	cfi_qry_mode_off(base, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank\n", map->name, cfi->interleave,
	       cfi->device_type * 8, base, map->bankwidth * 8);
	return 1;
}

struct chip_probe cfi_chip_probe = {
	.name = "CFI",
	.probe_chip = cfi_probe_chip,
};

struct mtd_device *cfi_probe(struct flash_map *map) { return mtd_do_chip_probe(map, &cfi_chip_probe); }

struct mtd_chip_driver cfi_chipdrv = {
	.probe = cfi_probe,
	.destroy = nullptr,
	.module = nullptr,
	.name = "cfi_probe",
	.list = {},
};

} // namespace

extern "C" int cfi_probe_init(void)
{
	register_mtd_chip_driver(&cfi_chipdrv);
	return 0;
}
device_initcall(cfi_probe_init);

extern "C" void cfi_probe_exit(void) { unregister_mtd_chip_driver(&cfi_chipdrv); }
