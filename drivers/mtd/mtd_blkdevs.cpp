// drivers/mtd/mtd_blkdevs.cpp: the block-translation core. Each
// translator gets a block major, a request queue and one thread that
// turns requests into the translator's per-block reads and writes; every
// usable memory-technology device is offered to every translator.
#include "mtd_blkdevs.h"
#include <orvane/mtd/mtd.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Newest translator first.
static LIST_HEAD(blktrans_majors);
static bool blktrans_user_registered;

int mtd_blktrans_do_request(struct mtd_blktrans *tr, struct mtd_blktrans_dev *dev, struct request *req)
{
	u64 block = ((u64)blk_rq_pos(req) << 9) >> tr->blkshift;
	u32 nblocks = blk_rq_cur_bytes(req) >> tr->blkshift;
	char *buf = req->buffer;

	if (!blk_fs_request(req))
		return -EIO;
	if (blk_rq_pos(req) + blk_rq_cur_sectors(req) > get_capacity(req->rq_disk))
		return -EIO;
	if (blk_discard_rq(req))
		return tr->discard ? tr->discard(dev, (unsigned long)block, nblocks) : -EIO;

	int (*op)(struct mtd_blktrans_dev *, unsigned long, char *) = rq_data_dir(req) ? tr->writesect : tr->readsect;
	if (!op)
		return -EIO;
	for (; nblocks; nblocks--, block++, buf += tr->blksize)
		if (op(dev, (unsigned long)block, buf))
			return -EIO;
	return 0;
}

int mtd_blktrans_thread(void *arg)
{
	auto *tr = (struct mtd_blktrans *)arg;
	struct blkdev_queue *rq = tr->blkcore_priv->rq;
	struct request *req = nullptr;

	// Page write-out under memory pressure comes through here.
	current->process_flags |= TASK_IN_RECLAIM;

	spin_lock_irq(rq->queue_lock);
	while (!kthread_should_stop()) {
		if (!req && !(req = blk_fetch_request(rq))) {
			set_current_state(TASK_INTERRUPTIBLE);
			// A stop asked for before the state change would
			// otherwise find the thread asleep for good.
			if (kthread_should_stop()) {
				set_current_state(TASK_RUNNING);
				break;
			}
			spin_unlock_irq(rq->queue_lock);
			schedule();
			spin_lock_irq(rq->queue_lock);
			continue;
		}
		auto *dev = (struct mtd_blktrans_dev *)req->rq_disk->private_data;
		spin_unlock_irq(rq->queue_lock);
		mutex_lock(&dev->lock);
		int res = mtd_blktrans_do_request(dev->tr, dev, req);
		mutex_unlock(&dev->lock);
		spin_lock_irq(rq->queue_lock);
		if (!__blk_end_request_cur(req, res))
			req = nullptr;
	}
	if (req)
		__blk_end_request_all(req, -EIO);
	spin_unlock_irq(rq->queue_lock);
	return 0;
}

// Called by the block layer with the queue lock held.
static void mtd_blktrans_request(struct blkdev_queue *rq)
{
	struct mtd_blkcore_priv *priv = container_of(rq->queue_lock, struct mtd_blkcore_priv, queue_lock);
	// Once the thread is gone (the translator going away) nobody would
	// ever finish them.
	if (!priv->thread) {
		struct request *req;
		while ((req = blk_fetch_request(rq)))
			__blk_end_request_all(req, -EIO);
		return;
	}
	wake_up_process(priv->thread);
}

static int blktrans_open(struct bdev *bdev, u32)
{
	auto *dev = (struct mtd_blktrans_dev *)bdev->bd_disk->private_data;
	struct mtd_blktrans *tr = dev->tr;
	struct mtd_device *mtd = get_mtd_device(nullptr, dev->mtd->index);
	if (IS_ERR(mtd))
		return -ENODEV;
	if (!try_module_get(tr->owner)) {
		put_mtd_device(mtd);
		return -ENODEV;
	}
	// The disk's own count: the device is busy while the disk is open.
	mutex_lock(&mtd_table_mutex);
	mtd->usecount++;
	mutex_unlock(&mtd_table_mutex);
	if (tr->open) {
		int ret = tr->open(dev);
		if (ret) {
			mutex_lock(&mtd_table_mutex);
			mtd->usecount--;
			mutex_unlock(&mtd_table_mutex);
			put_mtd_device(mtd);
			module_put(tr->owner);
			return ret;
		}
	}
	return 0;
}

static int blktrans_release(struct gendisk *disk, u32)
{
	auto *dev = (struct mtd_blktrans_dev *)disk->private_data;
	struct mtd_blktrans *tr = dev->tr;
	if (tr->release) {
		int ret = tr->release(dev);
		if (ret)
			return ret;
	}
	mutex_lock(&mtd_table_mutex);
	dev->mtd->usecount--;
	mutex_unlock(&mtd_table_mutex);
	put_mtd_device(dev->mtd);
	module_put(tr->owner);
	return 0;
}

static int blktrans_getgeo(struct bdev *bdev, struct hd_geometry *geo)
{
	auto *dev = (struct mtd_blktrans_dev *)bdev->bd_disk->private_data;
	if (dev->tr->getgeo)
		return dev->tr->getgeo(dev, geo);
	return -ENOTTY;
}

static int blktrans_ioctl(struct bdev *bdev, u32, unsigned int cmd, unsigned long)
{
	auto *dev = (struct mtd_blktrans_dev *)bdev->bd_disk->private_data;
	switch (cmd) {
	case BLKFLSBUF:
		return dev->tr->flush ? dev->tr->flush(dev) : 0;
	default:
		return -ENOTTY;
	}
}

const struct bdev_disk_ops mtd_blktrans_ops = {
	.open = blktrans_open,
	.release = blktrans_release,
	.ioctl = blktrans_ioctl,
	.getgeo = blktrans_getgeo,
	.owner = nullptr,
};

int add_mtd_blktrans_dev(struct mtd_blktrans_dev *newdev)
{
	struct mtd_blktrans *tr = newdev->tr;
	struct mtd_blktrans_dev *d;
	int last_devnum = -1;

	BUG_ON(!mutex_is_locked(&mtd_table_mutex));

	list_for_each_entry(d, &tr->devs, list) {
		if (newdev->devnum == -1) {
			// The first gap takes it.
			if (d->devnum != last_devnum + 1) {
				newdev->devnum = last_devnum + 1;
				list_add_tail(&newdev->list, &d->list);
				goto added;
			}
		} else if (d->devnum == newdev->devnum) {
			return -EBUSY;
		} else if (d->devnum > newdev->devnum) {
			list_add_tail(&newdev->list, &d->list);
			goto added;
		}
		last_devnum = d->devnum;
	}
	if (newdev->devnum == -1)
		newdev->devnum = last_devnum + 1;
	if ((newdev->devnum << tr->part_bits) > 256)
		return -EBUSY;
	list_add_tail(&newdev->list, &tr->devs);
added:
	mutex_init(&newdev->lock, "mtd_blktrans_dev.lock");
	if (!tr->writesect)
		newdev->readonly = 1;

	struct gendisk *gd = alloc_disk(1 << tr->part_bits);
	if (!gd) {
		list_del(&newdev->list);
		return -ENOMEM;
	}
	gd->major = tr->major;
	gd->first_minor = newdev->devnum << tr->part_bits;
	gd->fops = &mtd_blktrans_ops;
	if (tr->part_bits) {
		if (newdev->devnum < 26)
			snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%c", tr->name, 'a' + newdev->devnum);
		else
			snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%c%c", tr->name,
				 'a' - 1 + newdev->devnum / 26, 'a' + newdev->devnum % 26);
	} else {
		snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%d", tr->name, newdev->devnum);
	}
	set_capacity(gd, (u64)newdev->size * (u32)tr->blksize / 512);
	gd->private_data = newdev;
	newdev->blkcore_priv = gd;
	gd->queue = tr->blkcore_priv->rq;
	gd->driverfs_dev = &newdev->mtd->dev;
	if (newdev->readonly)
		set_disk_ro(gd, 1);
	add_disk(gd);
	return 0;
}

int del_mtd_blktrans_dev(struct mtd_blktrans_dev *old)
{
	BUG_ON(!mutex_is_locked(&mtd_table_mutex));
	list_del(&old->list);
	del_gendisk(old->blkcore_priv);
	put_disk(old->blkcore_priv);
	return 0;
}

static void blktrans_notify_add(struct mtd_device *mtd)
{
	if (mtd->type == MTD_ABSENT)
		return;
	struct mtd_blktrans *tr;
	list_for_each_entry(tr, &blktrans_majors, list)
		tr->add_mtd(tr, mtd);
}

static void blktrans_notify_remove(struct mtd_device *mtd)
{
	struct mtd_blktrans *tr;
	list_for_each_entry(tr, &blktrans_majors, list) {
		struct mtd_blktrans_dev *dev, *next;
		list_for_each_entry_safe(dev, next, &tr->devs, list)
			if (dev->mtd == mtd)
				tr->remove_dev(dev);
	}
}

struct mtd_user blktrans_user = {
	.add = blktrans_notify_add,
	.remove = blktrans_notify_remove,
	.list = {nullptr, nullptr},
};

int register_mtd_blktrans(struct mtd_blktrans *tr)
{
	if (!blktrans_user_registered) {
		register_mtd_user(&blktrans_user);
		blktrans_user_registered = true;
	}
	auto *priv = (struct mtd_blkcore_priv *)kzalloc(sizeof(struct mtd_blkcore_priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	tr->blkcore_priv = priv;

	mutex_lock(&mtd_table_mutex);
	int ret = register_blkdev((unsigned)tr->major, tr->name);
	if (ret < 0) {
		printk(KERN_WARNING "Unable to register %s block device on major %d: %d\n", tr->name, tr->major, ret);
		goto out_free;
	}
	spin_lock_init(&priv->queue_lock);
	priv->rq = blk_init_queue(mtd_blktrans_request, &priv->queue_lock);
	if (!priv->rq) {
		ret = -ENOMEM;
		goto out_blkdev;
	}
	blk_queue_logical_block_size(priv->rq, (u16)tr->blksize);
	if (tr->discard)
		queue_flag_set(QUEUE_FLAG_DISCARD, priv->rq);
	tr->blkshift = __builtin_ctz((unsigned)tr->blksize);

	priv->thread = kthread_create(mtd_blktrans_thread, tr, "%sd", tr->name);
	if (IS_ERR(priv->thread)) {
		ret = (int)PTR_ERR(priv->thread);
		goto out_queue;
	}
	wake_up_process(priv->thread);

	INIT_LIST_HEAD(&tr->devs);
	list_add(&tr->list, &blktrans_majors);
	for (int i = 0; i < MAX_MTD_DEVICES; i++)
		if (mtd_table[i] && mtd_table[i]->type != MTD_ABSENT)
			tr->add_mtd(tr, mtd_table[i]);
	mutex_unlock(&mtd_table_mutex);
	return 0;

out_queue:
	blk_cleanup_queue(priv->rq);
out_blkdev:
	unregister_blkdev((unsigned)tr->major, tr->name);
out_free:
	mutex_unlock(&mtd_table_mutex);
	kfree(priv);
	tr->blkcore_priv = nullptr;
	return ret;
}

int deregister_mtd_blktrans(struct mtd_blktrans *tr)
{
	struct mtd_blkcore_priv *priv = tr->blkcore_priv;
	mutex_lock(&mtd_table_mutex);
	kthread_stop(priv->thread);
	spin_lock_irq(&priv->queue_lock);
	priv->thread = nullptr;
	spin_unlock_irq(&priv->queue_lock);
	list_del(&tr->list);
	struct mtd_blktrans_dev *dev, *next;
	list_for_each_entry_safe(dev, next, &tr->devs, list)
		tr->remove_dev(dev);
	blk_cleanup_queue(priv->rq);
	unregister_blkdev((unsigned)tr->major, tr->name);
	mutex_unlock(&mtd_table_mutex);
	kfree(priv);
	tr->blkcore_priv = nullptr;
	BUG_ON(!list_empty(&tr->devs));
	return 0;
}

void mtd_blktrans_exit(void)
{
	if (blktrans_user_registered) {
		unregister_mtd_user(&blktrans_user);
		blktrans_user_registered = false;
	}
}
}
