// Registering a disk's queue directory "queue" and the scheduler's
// "iosched" below it.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/genhd.h>
#include <orvane/device.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/sysfs.h>

extern "C" {

struct sysfs_type_defaults blk_queue_defaults;

int blk_queue_dir_add(struct gendisk *disk)
{
	struct blkdev_queue *q = disk->queue;
	if (WARN_ON(!q))
		return -ENXIO;
	struct device *dev = &disk->part0.__dev;
	// A queue several disks share has its directory under the first.
	if (q->kobj.state & KOBJ_STATE_IN_SYSFS)
		return 0;
	get_device(dev);
	// Every queue has the same name: no copy of it to make.
	kobject_set_name_const(&q->kobj, "queue");
	struct sysfs_dir_extra extra = {};
	extra.defaults = &blk_queue_defaults;
	int ret = kobject_add_named(&q->kobj, &dev->kobj, &extra);
	if (ret < 0) {
		put_device(dev);
		return ret;
	}
	kobject_uevent(&q->kobj, KOBJ_ADD);
	if (!q->request_fn)
		return 0;
	ret = elv_queue_dir_add(q);
	if (ret) {
		kobject_uevent(&q->kobj, KOBJ_REMOVE);
		kobject_del(&q->kobj);
		put_device(dev);
		return ret;
	}
	return 0;
}

void blk_queue_dir_remove(struct gendisk *disk)
{
	struct blkdev_queue *q = disk->queue;
	if (WARN_ON(!q))
		return;
	// A directory that never made it (add_disk only warned) holds no
	// device reference to give back.
	if (!(q->kobj.state & KOBJ_STATE_IN_SYSFS))
		return;
	// Only the disk it hangs under takes a shared queue's directory away.
	if (q->kobj.parent != &disk->part0.__dev.kobj)
		return;
	if (q->request_fn)
		elv_queue_dir_remove(q);
	kobject_uevent(&q->kobj, KOBJ_REMOVE);
	kobject_del(&q->kobj);
	put_device(&disk->part0.__dev);
}

}
