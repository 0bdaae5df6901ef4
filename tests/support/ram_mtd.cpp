// A NOR-flash-like MTD device in host memory (see ram_mtd.h).
#include "ram_mtd.h"
#include <cstring>
#include <cstdlib>
#include <orvane/backing-dev.h>
#include <orvane/errno.h>

namespace {

// Subtracting from the offset avoids overflow in from + len. An empty range hits nothing.
bool hits(const ram_mtd_fault &f, u64 from, u64 len)
{
	return f.at != RAM_MTD_NO_FAULT && f.at >= from && f.at - from < len;
}

// The erase block size at ofs: the region's when the device has regions.
u32 block_at(struct mtd_device *mtd, u64 ofs)
{
	for (int i = 0; i < mtd->numeraseregions; i++) {
		const mtd_erase_region &r = mtd->eraseregions[i];
		if (ofs >= r.offset && ofs < r.offset + (u64)r.erasesize * r.numblocks)
			return r.erasesize;
	}
	// An offset in none of the regions gives 0, which ram_erase refuses.
	return mtd->numeraseregions ? 0 : mtd->erasesize;
}

int ram_read(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	ram_mtd *r = to_ram_mtd(mtd);
	r->nr_reads++;
	*retlen = 0;
	// Compared by subtraction, so a huge len cannot wrap past the check.
	if (from > mtd->size || len > mtd->size - from)
		return -EINVAL;
	// The data and retlen are in place before the fault is looked at, so a caller can still use
	// bytes that came with a corrected-error code.
	memcpy(buf, r->data + from, len);
	*retlen = len;
	if (hits(r->read_fault, from, len)) {
		if (r->read_fault.err == -EUCLEAN)
			mtd->ecc_stats.corrected++;
		else if (r->read_fault.err == -EBADMSG)
			mtd->ecc_stats.failed++;
		return r->read_fault.err;
	}
	return 0;
}

int ram_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	ram_mtd *r = to_ram_mtd(mtd);
	r->nr_writes++;
	*retlen = 0;
	if (to > mtd->size || len > mtd->size - to)
		return -EINVAL;
	if (to % mtd->writesize || len % mtd->writesize)
		return -EINVAL;
	// With to 0x100, len 0x10 and a fault at 0x104, 4 bytes are programmed and retlen is 4.
	size_t n = hits(r->write_fault, to, len) ? (size_t)(r->write_fault.at - to) : len;
	for (size_t i = 0; i < n; i++)
		r->data[to + i] &= buf[i];
	*retlen = n;
	return n == len ? 0 : r->write_fault.err;
}

int ram_erase(struct mtd_device *mtd, struct mtd_erase_request *req)
{
	ram_mtd *r = to_ram_mtd(mtd);
	r->nr_erases++;
	if (req->addr > mtd->size || req->len > mtd->size - req->addr || !req->len)
		return -EINVAL;
	// Check the whole range first: a misaligned request erases nothing.
	u64 end = req->addr + req->len;
	for (u64 a = req->addr; a < end;) {
		u32 bs = block_at(mtd, a);
		if (!bs || a % bs || end - a < bs)
			return -EINVAL;
		a += bs;
	}
	req->state = ERASE_STATE_ERASING;
	// The first pass proved that each block size is non-zero and that the steps end exactly at
	// end.
	for (u64 a = req->addr; a < end;) {
		u32 bs = block_at(mtd, a);
		if (hits(r->erase_fault, a, bs)) {
			// State and fail_addr are set before the callback, which may read them.
			req->state = ERASE_STATE_FAILED;
			req->fail_addr = r->erase_fail_addr_unknown ? MTD_FAIL_ADDR_UNKNOWN : a;
			if (!r->erase_fail_async)
				return r->erase_fault.err;
			mtd_erase_callback(req);
			return 0;
		}
		memset(r->data + a, 0xFF, bs);
		r->nr_erased_blocks++;
		a += bs;
	}
	req->state = ERASE_STATE_DONE;
	// The callback comes last: the request may belong to its owner again, so nothing here touches
	// it afterwards.
	mtd_erase_callback(req);
	return 0;
}

} // namespace

ram_mtd *ram_mtd_new(const char *name, u64 size, u32 erasesize, u32 writesize)
{
	// The braces zero the mtd fields that are not set below, such as numeraseregions.
	ram_mtd *r = new ram_mtd{};
	// At least one byte is requested, so a device of size 0 still gets a buffer that can be freed.
	r->data = (u8 *)malloc(size ? size : 1);
	memset(r->data, 0xFF, size);
	struct mtd_device *mtd = &r->mtd;
	mtd->type = MTD_NORFLASH;
	mtd->flags = MTD_CAP_NORFLASH;
	mtd->size = size;
	mtd->erasesize = erasesize;
	mtd->writesize = writesize;
	mtd->name = name;
	mtd->read = ram_read;
	mtd->write = ram_write;
	mtd->erase = ram_erase;
	return r;
}

void ram_mtd_free(ram_mtd *r)
{
	free(r->data);
	delete r;
}
