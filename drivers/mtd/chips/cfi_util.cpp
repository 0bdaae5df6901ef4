// Commands across interleaved chips, the query mode, the vendor table
// reader, fixup tables and the per-erase-block walker.
#include <orvane/mtd/cfi.h>
#include <orvane/mtd/mtd.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

u32 cfi_build_cmd(u32 c, struct flash_map *map, struct cfi_info *cfi)
{
	int chipmode = map->bankwidth / cfi->interleave;
	BUG_ON(chipmode != 1 && chipmode != 2 && chipmode != 4);
	u32 one = chipmode == 1 ? (c & 0xFF) : chipmode == 2 ? (c & 0xFFFF) : c;
	if (cfi->interleave == 2)
		one |= one << (8 * chipmode);
	return one;
}

u32 cfi_build_cmd_addr(u32 a, struct flash_map *map, struct cfi_info *cfi)
{
	u32 n = (u32)(cfi->device_type * cfi->interleave);
	u32 addr = a * n;
	// A wide chip on a narrow bus takes its unlock address with one more
	// address line.
	if ((int)n > map->bankwidth && (a & 0xFF) == 0xAA)
		addr |= (u32)((cfi->device_type >> 1) * cfi->interleave);
	return addr;
}

void cfi_send_gen_cmd(u32 c, u32 a, u32 base, struct flash_map *map, struct cfi_info *cfi)
{
	map_write(map, cfi_build_cmd(c, map, cfi), base + cfi_build_cmd_addr(a, map, cfi));
}

u8 cfi_read_query(struct flash_map *map, u32 addr) { return (u8)map_read(map, addr); }

u16 cfi_read_query16(struct flash_map *map, u32 addr) { return (u16)map_read(map, addr); }

bool map_word_andequal(struct flash_map *map, u32 word, u32 b, struct cfi_info *cfi)
{
	u32 rep = cfi_build_cmd(b, map, cfi);
	return (word & rep) == rep;
}

namespace {
u32 ofs_factor(struct cfi_info *cfi) { return (u32)(cfi->interleave * cfi->device_type); }

// Exact, not by bits: erased flash in array mode has every bit set.
bool qry_byte(struct flash_map *map, u32 base, u32 q, u8 want, struct cfi_info *cfi)
{
	u32 w = map_read(map, base + q * ofs_factor(cfi)) & map_word_ff(map);
	return w == cfi_build_cmd(want, map, cfi);
}
} // namespace

int cfi_qry_present(struct flash_map *map, u32 base, struct cfi_info *cfi)
{
	return qry_byte(map, base, 0x10, 'Q', cfi) && qry_byte(map, base, 0x11, 'R', cfi) &&
	       qry_byte(map, base, 0x12, 'Y', cfi);
}

int cfi_qry_mode_on(u32 base, struct flash_map *map, struct cfi_info *cfi)
{
	cfi_send_gen_cmd(0xF0, 0, base, map, cfi);
	cfi_send_gen_cmd(0x98, 0x55, base, map, cfi);
	if (cfi_qry_present(map, base, cfi))
		return 1;
	cfi_send_gen_cmd(0xF0, 0, base, map, cfi);
	cfi_send_gen_cmd(0xFF, 0, base, map, cfi);
	cfi_send_gen_cmd(0x98, 0x55, base, map, cfi);
	if (cfi_qry_present(map, base, cfi))
		return 1;
	cfi_send_gen_cmd(0xF0, 0, base, map, cfi);
	cfi_send_gen_cmd(0x98, 0x555, base, map, cfi);
	return cfi_qry_present(map, base, cfi) ? 1 : 0;
}

void cfi_qry_mode_off(u32 base, struct flash_map *map, struct cfi_info *cfi)
{
	cfi_send_gen_cmd(0xF0, 0, base, map, cfi);
	cfi_send_gen_cmd(0xFF, 0, base, map, cfi);
	if (cfi->mfr == 0x0020 && (cfi->id == 0x227E || cfi->id == 0x007E))
		cfi_send_gen_cmd(0xF0, 0, base, map, cfi);
}

void *cfi_read_pri(struct flash_map *map, u16 adr, u16 size, const char *name)
{
	auto *cfi = (struct cfi_info *)map->fldrv_priv;
	printk(" %s Extended Query Table at 0x%4.4X\n", name, adr);
	if (!adr)
		return nullptr;
	u8 *extp = (u8 *)kmalloc(size, GFP_KERNEL);
	if (!extp) {
		printk(KERN_ERR "Failed to allocate memory\n");
		return nullptr;
	}
	// A chip that leaves query mode meanwhile would hand back array data
	// as a table.
	if (!cfi_qry_mode_on(0, map, cfi)) {
		cfi_qry_mode_off(0, map, cfi);
		printk(KERN_ERR "%s: no query answer for the %s table\n", map->name, name);
		kfree(extp);
		return nullptr;
	}
	for (u32 i = 0; i < size; i++)
		extp[i] = cfi_read_query(map, (adr + i) * ofs_factor(cfi));
	cfi_qry_mode_off(0, map, cfi);
	return extp;
}

void cfi_fixup(struct mtd_device *mtd, const struct cfi_fixup_row *table)
{
	auto *map = (struct flash_map *)mtd->priv;
	auto *cfi = (struct cfi_info *)map->fldrv_priv;
	for (const struct cfi_fixup_row *f = table; f->fixup; f++) {
		if ((f->mfr == CFI_ID_ANY || f->mfr == cfi->mfr) && (f->id == CFI_ID_ANY || f->id == cfi->id))
			f->fixup(mtd, f->param);
	}
}

int cfi_varsize_frob(struct mtd_device *mtd, varsize_frob_t frob, u64 ofs, size_t len, void *thunk)
{
	auto *map = (struct flash_map *)mtd->priv;
	auto *cfi = (struct cfi_info *)map->fldrv_priv;
	struct mtd_erase_region *regions = mtd->eraseregions;
	int n = mtd->numeraseregions;
	if (ofs > mtd->size || len > mtd->size - ofs || n <= 0)
		return -EINVAL;
	int i = 0;
	while (i < n && ofs >= regions[i].offset)
		i++;
	i--;
	// Blocks lie on their region's start, which a query table need not
	// place on a multiple of the block size: a range off that grid would
	// make the walk step past its end.
	if (i < 0 || (ofs - regions[i].offset) % regions[i].erasesize)
		return -EINVAL;
	int first = i;
	u64 end = ofs + len;
	while (i < n && end >= regions[i].offset)
		i++;
	i--;
	if ((end - regions[i].offset) % regions[i].erasesize)
		return -EINVAL;

	int chipnum = (int)(ofs >> cfi->chipshift);
	unsigned long adr = (unsigned long)(ofs - ((u64)chipnum << cfi->chipshift));
	i = first;
	while (len) {
		u32 size = regions[i].erasesize;
		int ret = frob(map, &cfi->chips[chipnum], adr, (int)size, thunk);
		if (ret)
			return ret;
		adr += size;
		ofs += size;
		len -= size;
		if (ofs == regions[i].offset + (u64)size * regions[i].numblocks)
			i++;
		if (adr >> cfi->chipshift) {
			adr = 0;
			chipnum++;
			if (chipnum >= cfi->numchips)
				break;
		}
	}
	return 0;
}

EXPORT_SYMBOL(cfi_qry_present);
EXPORT_SYMBOL(cfi_qry_mode_on);
EXPORT_SYMBOL(cfi_qry_mode_off);
EXPORT_SYMBOL(cfi_read_pri);
EXPORT_SYMBOL(cfi_fixup);
EXPORT_SYMBOL(cfi_varsize_frob);
}
