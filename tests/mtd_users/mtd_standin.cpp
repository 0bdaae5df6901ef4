// The registry stand-in and the RAM NOR device (see mtd_standin.h).
#include <algorithm>
#include <cstring>
#include "mtd_standin.h"
#include <orvane/list.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {
// Keeps a device table and a user list in step under one mutex: a user that registers hears of the
// devices already present, and a device that is added is announced to the users already listed.
// The rest backs such a device with a byte vector, counting operations and failing on demand.
// Users' add and remove run with the mutex held, so they must not call get_mtd_device or
// put_mtd_device, which take it again.
unsigned long totalhigh_pages; // the block layer's bouncing: no high memory here

struct mtd_device *mtd_table[MAX_MTD_DEVICES];
DEFINE_MUTEX(mtd_table_mutex);
static LIST_HEAD(standin_users);

struct mtd_device *get_mtd_device(struct mtd_device *mtd, int num)
{
	mutex_lock(&mtd_table_mutex);
	struct mtd_device *found = nullptr;
	// With -1 the pointer is searched for; a null mtd then matches only empty slots, so the result
	// is -ENODEV.
	if (num == -1) {
		for (auto *m : mtd_table)
			if (m == mtd)
				found = m;
	} else if (num >= 0 && num < MAX_MTD_DEVICES) {
		found = mtd_table[num];
		if (mtd && mtd != found)
			found = nullptr;
	}
	if (found)
		found->usecount++;
	mutex_unlock(&mtd_table_mutex);
	return found ? found : (struct mtd_device *)ERR_PTR(-ENODEV);
}

void put_mtd_device(struct mtd_device *mtd)
{
	mutex_lock(&mtd_table_mutex);
	mtd->usecount--;
	mutex_unlock(&mtd_table_mutex);
}

void register_mtd_user(struct mtd_user *user)
{
	mutex_lock(&mtd_table_mutex);
	list_add(&user->list, &standin_users);
	for (auto *m : mtd_table)
		if (m)
			user->add(m);
	mutex_unlock(&mtd_table_mutex);
}

int unregister_mtd_user(struct mtd_user *user)
{
	mutex_lock(&mtd_table_mutex);
	for (auto *m : mtd_table)
		if (m)
			user->remove(m);
	list_del(&user->list);
	mutex_unlock(&mtd_table_mutex);
	return 0;
}

void mtd_erase_callback(struct mtd_erase_request *req)
{
	if (req->callback)
		req->callback(req);
}
}

int standin_add(struct ram_nor *dev)
{
	mutex_lock(&mtd_table_mutex);
	int i = 0;
	while (i < MAX_MTD_DEVICES && mtd_table[i])
		i++;
	if (i == MAX_MTD_DEVICES) {
		mutex_unlock(&mtd_table_mutex);
		return 1;
	}
	mtd_table[i] = &dev->mtd;
	dev->mtd.index = i;
	// The class device the core would make: disks hang below it.
	device_initialize(&dev->mtd.dev);
	// The device sits inside ram_nor, so dropping the last reference must free nothing here.
	dev->mtd.dev.release = [](struct device *) {};
	if (dev_set_name(&dev->mtd.dev, "mtd%d", i) || device_add(&dev->mtd.dev)) {
		mtd_table[i] = nullptr;
		mutex_unlock(&mtd_table_mutex);
		return 1;
	}
	// Users hear of it last, once its index and class device are in place.
	struct mtd_user *u;
	list_for_each_entry(u, &standin_users, list)
		u->add(&dev->mtd);
	mutex_unlock(&mtd_table_mutex);
	return 0;
}

int standin_del(struct ram_nor *dev)
{
	mutex_lock(&mtd_table_mutex);
	if (dev->mtd.usecount) {
		mutex_unlock(&mtd_table_mutex);
		return -EBUSY;
	}
	struct mtd_user *u;
	list_for_each_entry(u, &standin_users, list)
		u->remove(&dev->mtd);
	mtd_table[dev->mtd.index] = nullptr;
	mutex_unlock(&mtd_table_mutex);
	device_del(&dev->mtd.dev);
	put_device(&dev->mtd.dev);
	return 0;
}

static ram_nor *nor_of(struct mtd_device *mtd) { return container_of(mtd, ram_nor, mtd); }

static int nor_read(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	ram_nor *d = nor_of(mtd);
	d->reads++;
	*retlen = 0;
	// Subtracting from the size avoids the wrap that from + len could have.
	if (from > mtd->size || len > mtd->size - from)
		return -EINVAL;
	memcpy(buf, d->data.data() + from, len);
	*retlen = len;
	return 0;
}

static int nor_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	ram_nor *d = nor_of(mtd);
	d->writes++;
	*retlen = 0;
	if (to > mtd->size || len > mtd->size - to)
		return -EINVAL;
	if (d->fail_write > 0) {
		d->fail_write--;
		return -EIO;
	}
	// A short program still returns 0: with a limit of 100, a 300-byte request reports 100 in
	// retlen. Writing 0x3C over 0xF0 leaves 0x30.
	size_t n = std::min(len, d->write_limit);
	for (size_t i = 0; i < n; i++)
		d->data[to + i] &= buf[i];
	*retlen = n;
	return 0;
}

static int nor_erase(struct mtd_device *mtd, struct mtd_erase_request *req)
{
	ram_nor *d = nor_of(mtd);
	// Requests refused here are not counted, whereas reads and writes are counted before their
	// range check.
	if (req->addr > mtd->size || req->len > mtd->size - req->addr || req->addr % mtd->erasesize ||
	    req->len % mtd->erasesize || !req->len)
		return -EINVAL;
	d->erases++;
	if (d->fail_erase > 0) {
		d->fail_erase--;
		req->state = ERASE_STATE_FAILED;
		req->fail_addr = req->addr;
		// The caller gets either -EIO and no callback, or 0 and a callback that finds the failed
		// state; the bytes stay unchanged both ways.
		if (!d->fail_erase_late)
			return -EIO;
		mtd_erase_callback(req);
		return 0;
	}
	d->erased.push_back({req->addr, req->len});
	memset(d->data.data() + req->addr, 0xFF, req->len);
	req->state = ERASE_STATE_DONE;
	mtd_erase_callback(req);
	return 0;
}

static void nor_sync(struct mtd_device *mtd) { nor_of(mtd)->syncs++; }

ram_nor::ram_nor(uint64_t size, uint32_t erasesize, uint32_t flags, const char *name) : data(size, 0xFF)
{
	mtd.type = MTD_NORFLASH;
	mtd.flags = flags;
	mtd.size = size;
	mtd.erasesize = erasesize;
	mtd.writesize = 1;
	mtd.name = name;
	// No slot yet; standin_add fills it in.
	mtd.index = -1;
	mtd.read = nor_read;
	mtd.write = nor_write;
	mtd.erase = nor_erase;
	mtd.sync = nor_sync;
}
