// Bus address translation through "ranges", shared by the expanded tree's
// users and the flat-tree walks of early boot.
#include <orvane/of.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>

extern "C" {

u64 of_read_cells(const void *cells, unsigned int n)
{
	const u8 *p = (const u8 *)cells;
	u64 v = 0;
	for (unsigned int i = 0; i < n; i++)
		v = v << 32 | get_unaligned_be32(p + 4 * i);
	return v;
}

int of_ranges_translate(const void *ranges, unsigned long len, unsigned int cna, unsigned int pna, unsigned int cns,
			u64 *addr)
{
	if (!cna || cna > OF_MAX_ADDR_CELLS || !pna || pna > OF_MAX_ADDR_CELLS || cns > OF_MAX_ADDR_CELLS)
		return -EINVAL;
	if (len == 0)
		return 0;
	const u8 *r = (const u8 *)ranges;
	unsigned long entry = 4 * (cna + pna + cns);
	u64 a = *addr;
	for (unsigned long off = 0; off + entry <= len; off += entry) {
		u64 child = of_read_cells(r + off, cna), parent = of_read_cells(r + off + 4 * cna, pna);
		u64 size = of_read_cells(r + off + 4 * (cna + pna), cns);
		if (a >= child && a - child < size) {
			*addr = parent + (a - child);
			return 0;
		}
	}
	return -EINVAL;
}

}
