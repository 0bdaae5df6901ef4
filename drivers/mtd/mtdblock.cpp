// drivers/mtd/mtdblock.cpp: "mtdblock%d" on block major 31, 512-byte
// sectors over every memory-technology device. Flash is rewritten a whole
// erase block at a time, so sector writes go through a one-block
// write-back cache per open device: read the block, change it in memory,
// erase and program it when the cache is given up.
#include "mtdblock.h"
#include "mtd_blkdevs.h"
#include <orvane/mtd/mtd.h>
#include <orvane/vmalloc.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

#define MTDBLK_SECTOR 512

struct mtdblk_cache *mtdblks[MAX_MTD_DEVICES];
static struct mutex mtdblks_lock;

static void erase_callback(struct mtd_erase_request *req)
{
	wake_up((struct waitqueue_head *)req->priv);
}

// A read or program of the whole range; a short one is an I/O error.
static int read_whole(struct mtd_device *mtd, u64 pos, size_t len, u8 *buf)
{
	size_t retlen = 0;
	int ret = mtd->read(mtd, pos, len, &retlen, buf);
	return ret ? ret : retlen != len ? -EIO : 0;
}

static int write_whole(struct mtd_device *mtd, u64 pos, size_t len, const u8 *buf)
{
	size_t retlen = 0;
	int ret = mtd->write(mtd, pos, len, &retlen, buf);
	return ret ? ret : retlen != len ? -EIO : 0;
}

// Erases [pos, pos + len) and programs buf there.
static int erase_write(struct mtd_device *mtd, u64 pos, u32 len, const u8 *buf)
{
	struct waitqueue_head waitq;
	init_waitqueue_head(&waitq);
	struct mtd_erase_request erase = {};
	erase.mtd = mtd;
	erase.addr = pos;
	erase.len = len;
	erase.callback = erase_callback;
	erase.priv = (unsigned long)&waitq;

	// On the queue before the erase starts: a completion reported
	// during the call is not lost.
	DECLARE_WAITQUEUE(wait, current);
	set_current_state(TASK_INTERRUPTIBLE);
	add_wait_queue(&waitq, &wait);
	int ret = mtd->erase(mtd, &erase);
	if (ret) {
		set_current_state(TASK_RUNNING);
		remove_wait_queue(&waitq, &wait);
		printk(KERN_WARNING "mtdblock: erase of region [0x%lx, 0x%x] on \"%s\" failed\n", (unsigned long)pos,
		       len, mtd->name);
		return ret;
	}
	// A signal must not cut the wait short: the buffer is on this
	// stack and the erase is not finished.
	while (READ_ONCE(erase.state) != ERASE_STATE_DONE && READ_ONCE(erase.state) != ERASE_STATE_FAILED) {
		schedule();
		set_current_state(TASK_UNINTERRUPTIBLE);
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&waitq, &wait);
	if (erase.state == ERASE_STATE_FAILED) {
		printk(KERN_WARNING "mtdblock: erase of region [0x%lx, 0x%x] on \"%s\" failed\n", (unsigned long)pos,
		       len, mtd->name);
		return -EIO;
	}

	return write_whole(mtd, pos, len, buf);
}

static int write_cached_data(struct mtdblk_cache *mtdblk)
{
	if (mtdblk->cache_state != MTDBLK_STATE_DIRTY)
		return 0;
	int ret = erase_write(mtdblk->mtd, mtdblk->cache_offset, mtdblk->cache_size, mtdblk->cache_data);
	if (ret)
		return ret; // still dirty: nothing is dropped
	// Empty, not clean: changes made to the flash behind our back would
	// not show in a kept copy.
	mtdblk->cache_state = MTDBLK_STATE_EMPTY;
	return 0;
}

static int do_cached_write(struct mtdblk_cache *mtdblk, u64 pos, size_t len, const u8 *buf)
{
	struct mtd_device *mtd = mtdblk->mtd;
	u32 sect_size = mtdblk->cache_size;
	if (!sect_size)
		return write_whole(mtd, pos, len, buf);
	while (len) {
		u64 sect_start = pos - pos % sect_size;
		u32 offset = (u32)(pos - sect_start);
		size_t size = sect_size - offset < len ? sect_size - offset : len;
		if (size == sect_size) {
			// A whole erase block needs no copy of the old one.
			int ret = erase_write(mtd, pos, (u32)size, buf);
			if (ret)
				return ret;
		} else {
			if (mtdblk->cache_state == MTDBLK_STATE_DIRTY && mtdblk->cache_offset != sect_start) {
				int ret = write_cached_data(mtdblk);
				if (ret)
					return ret;
			}
			if (mtdblk->cache_state == MTDBLK_STATE_EMPTY || mtdblk->cache_offset != sect_start) {
				mtdblk->cache_state = MTDBLK_STATE_EMPTY;
				int ret = read_whole(mtd, sect_start, sect_size, mtdblk->cache_data);
				if (ret)
					return ret;
				mtdblk->cache_offset = (u32)sect_start;
				mtdblk->cache_state = MTDBLK_STATE_CLEAN;
			}
			memcpy(mtdblk->cache_data + offset, buf, size);
			mtdblk->cache_state = MTDBLK_STATE_DIRTY;
		}
		buf += size;
		pos += size;
		len -= size;
	}
	return 0;
}

static int do_cached_read(struct mtdblk_cache *mtdblk, u64 pos, size_t len, u8 *buf)
{
	struct mtd_device *mtd = mtdblk->mtd;
	u32 sect_size = mtdblk->cache_size;
	if (!sect_size)
		return read_whole(mtd, pos, len, buf);
	while (len) {
		u64 sect_start = pos - pos % sect_size;
		u32 offset = (u32)(pos - sect_start);
		size_t size = sect_size - offset < len ? sect_size - offset : len;
		if (mtdblk->cache_state != MTDBLK_STATE_EMPTY && mtdblk->cache_offset == sect_start) {
			memcpy(buf, mtdblk->cache_data + offset, size);
		} else {
			int ret = read_whole(mtd, pos, size, buf);
			if (ret)
				return ret;
		}
		buf += size;
		pos += size;
		len -= size;
	}
	return 0;
}

static int mtdblock_readsect(struct mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	struct mtdblk_cache *mtdblk = mtdblks[dev->devnum];
	if (!mtdblk)
		return -EIO;
	// The cache is shared with flush and close, which sleep in the chip
	// driver while writing it back.
	mutex_guard cache(&mtdblk->cache_mutex);
	return do_cached_read(mtdblk, (u64)block * MTDBLK_SECTOR, MTDBLK_SECTOR, (u8 *)buf);
}

static int mtdblock_writesect(struct mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	struct mtdblk_cache *mtdblk = mtdblks[dev->devnum];
	if (!mtdblk)
		return -EIO;
	mutex_guard cache(&mtdblk->cache_mutex);
	if (mtdblk->cache_size && !mtdblk->cache_data) {
		mtdblk->cache_data = (u8 *)vmalloc(mtdblk->mtd->erasesize);
		if (!mtdblk->cache_data)
			return -EINTR;
	}
	return do_cached_write(mtdblk, (u64)block * MTDBLK_SECTOR, MTDBLK_SECTOR, (const u8 *)buf);
}

static int mtdblock_open(struct mtd_blktrans_dev *dev)
{
	int dnum = dev->devnum;
	mutex_guard guard(&mtdblks_lock);
	if (mtdblks[dnum]) {
		mtdblks[dnum]->count++;
		return 0;
	}
	auto *mtdblk = (struct mtdblk_cache *)kzalloc(sizeof(struct mtdblk_cache), GFP_KERNEL);
	if (!mtdblk)
		return -ENOMEM;
	struct mtd_device *mtd = dev->mtd;
	mtdblk->count = 1;
	mtdblk->mtd = mtd;
	mutex_init(&mtdblk->cache_mutex, "mtdblk_cache.cache_mutex");
	mtdblk->cache_state = MTDBLK_STATE_EMPTY;
	if (!(mtd->flags & MTD_FLAG_NO_ERASE) && mtd->erasesize)
		mtdblk->cache_size = mtd->erasesize;
	mtdblks[dnum] = mtdblk;
	return 0;
}

static int mtdblock_release(struct mtd_blktrans_dev *dev)
{
	int dnum = dev->devnum;
	mutex_guard guard(&mtdblks_lock);
	struct mtdblk_cache *mtdblk = mtdblks[dnum];
	{
		mutex_guard cache(&mtdblk->cache_mutex);
		// Nothing to tell the closer: a failed write-back loses the block.
		if (write_cached_data(mtdblk))
			printk(KERN_WARNING "mtdblock: write-back of 0x%x on \"%s\" failed at close\n",
			       mtdblk->cache_offset, mtdblk->mtd->name);
	}
	if (!--mtdblk->count) {
		mtdblks[dnum] = nullptr;
		if (mtdblk->mtd->sync)
			mtdblk->mtd->sync(mtdblk->mtd);
		vfree(mtdblk->cache_data);
		kfree(mtdblk);
	}
	return 0;
}

static int mtdblock_flush(struct mtd_blktrans_dev *dev)
{
	struct mtdblk_cache *mtdblk = mtdblks[dev->devnum];
	if (!mtdblk)
		return 0;
	int ret;
	{
		mutex_guard cache(&mtdblk->cache_mutex);
		ret = write_cached_data(mtdblk);
	}
	if (mtdblk->mtd->sync)
		mtdblk->mtd->sync(mtdblk->mtd);
	// The caller asked for the data on flash: say when it is not (as EIO:
	// the block layer takes EINVAL for a command the driver lacks).
	return ret == -EINVAL ? -EIO : ret;
}

static void mtdblock_add_mtd(struct mtd_blktrans *tr, struct mtd_device *mtd)
{
	auto *dev = (struct mtd_blktrans_dev *)kzalloc(sizeof(struct mtd_blktrans_dev), GFP_KERNEL);
	if (!dev)
		return;
	dev->mtd = mtd;
	dev->devnum = mtd->index;
	dev->size = (u32)(mtd->size >> 9);
	dev->tr = tr;
	if (!(mtd->flags & MTD_FLAG_WRITEABLE))
		dev->readonly = 1;
	// A refused device would otherwise stay allocated with no owner.
	if (add_mtd_blktrans_dev(dev))
		kfree(dev);
}

static void mtdblock_remove_dev(struct mtd_blktrans_dev *dev)
{
	del_mtd_blktrans_dev(dev);
	kfree(dev);
}

struct mtd_blktrans mtdblock_tr = {
	.name = "mtdblock",
	.major = MTD_BLOCK_MAJOR,
	.part_bits = 0,
	.blksize = MTDBLK_SECTOR,
	.blkshift = 0,
	.readsect = mtdblock_readsect,
	.writesect = mtdblock_writesect,
	.discard = nullptr,
	.getgeo = nullptr,
	.flush = mtdblock_flush,
	.open = mtdblock_open,
	.release = mtdblock_release,
	.add_mtd = mtdblock_add_mtd,
	.remove_dev = mtdblock_remove_dev,
	.devs = {nullptr, nullptr},
	.list = {nullptr, nullptr},
	.owner = nullptr,
	.blkcore_priv = nullptr,
};

int init_mtdblock(void)
{
	mutex_init(&mtdblks_lock, "mtdblks_lock");
	return register_mtd_blktrans(&mtdblock_tr);
}
device_initcall(init_mtdblock);

void cleanup_mtdblock(void)
{
	deregister_mtd_blktrans(&mtdblock_tr);
}
}
