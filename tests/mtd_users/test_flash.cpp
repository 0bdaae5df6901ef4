// See test_flash.h.
#include <cstring>
#include <map>
#include "test_flash.h"
#include <orvane/errno.h>

namespace {

// Keyed by the device's address, because the mtd callbacks receive that pointer and nothing else;
// an entry lives from constructor to destructor.
std::map<struct mtd_device *, test_flash *> flashes;
int (*ram_write)(struct mtd_device *, u64, size_t, size_t *, const u8 *);

// Clamps the length and passes the inner write's result through: with write_limit 100, a 512-byte
// request programs only its first 100 bytes.
int limited_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	test_flash *f = flashes.at(mtd);
	return ram_write(mtd, to, len < f->write_limit ? len : f->write_limit, retlen, buf);
}

void counted_sync(struct mtd_device *mtd) { flashes.at(mtd)->syncs++; }

} // namespace

test_flash::test_flash(uint64_t size_, uint32_t erasesize, uint32_t flags, const char *name)
	: r(ram_mtd_new(name, size_, erasesize)), mtd(r->mtd), data(r->data), size(size_)
{
	// Must be saved before mtd.write is replaced, or limited_write would call itself.
	ram_write = mtd.write;
	mtd.write = limited_write;
	mtd.sync = counted_sync;
	mtd.flags = flags;
	flashes[&mtd] = this;
}

test_flash::~test_flash()
{
	flashes.erase(&mtd);
	ram_mtd_free(r);
}

void test_flash::fill(uint8_t v) { memset(data, v, size); }

int test_flash::add() { return add_mtd_device(&mtd); }

int test_flash::del() { return del_mtd_device(&mtd); }

void test_flash::heal()
{
	r->read_fault = {};
	r->write_fault = {};
	r->erase_fault = {};
	r->erase_fail_async = false;
	write_limit = SIZE_MAX;
}
