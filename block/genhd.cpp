// block/genhd.cpp: disks, the registry of block majors and device-number
// ranges, extended numbers, adding a disk (numbered, mapped, registered,
// partitions scanned, its queue in sysfs) and removing it again, and the
// disk views in /sys and /proc.
#include "blk_view.h"
#include <orvane/genhd.h>
#include <orvane/blkdev.h>
#include <orvane/devnum_map.h>
#include <orvane/device.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/idr.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/seq_file.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/jiffies.h>
#include <orvane/backing-dev.h>
#include <orvane/random.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Guards the major registry and the device-number map.
static DEFINE_MUTEX(block_class_lock);
struct kobject *block_depr;

// --- Majors ---

struct blk_major_name {
	struct blk_major_name *next;
	int major;
	char name[16];
};

static struct blk_major_name *major_names[BLKDEV_MAJOR_HASH_SIZE];

static unsigned int major_to_index(unsigned int major) { return major % BLKDEV_MAJOR_HASH_SIZE; }

void blkdev_show_major(struct seq_file *seqf, u32 index)
{
	if (index >= BLKDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&block_class_lock);
	for (struct blk_major_name *dp = major_names[index]; dp; dp = dp->next)
		seq_printf(seqf, "%3d %s\n", dp->major, dp->name);
	mutex_unlock(&block_class_lock);
}

int register_blkdev(unsigned int major, const char *name)
{
	int ret = 0;
	mutex_lock(&block_class_lock);
	if (major == 0) {
		unsigned int index;
		for (index = BLKDEV_MAJOR_HASH_SIZE - 1; index > 0; index--)
			if (!major_names[index])
				break;
		if (index == 0) {
			printk("register_blkdev: failed to get major for %s\n", name);
			ret = -EBUSY;
			goto out;
		}
		major = index;
		ret = (int)major;
	}

	{
		auto *p = (struct blk_major_name *)kmalloc(sizeof(struct blk_major_name), GFP_KERNEL);
		if (!p) {
			ret = -ENOMEM;
			goto out;
		}
		p->major = (int)major;
		strlcpy(p->name, name, sizeof(p->name));
		p->next = nullptr;
		unsigned int index = major_to_index(major);
		struct blk_major_name **n;
		for (n = &major_names[index]; *n; n = &(*n)->next)
			if ((*n)->major == (int)major)
				break;
		if (*n) {
			printk("register_blkdev: cannot get major %d for %s\n", major, name);
			kfree(p);
			ret = -EBUSY;
			goto out;
		}
		*n = p;
	}
out:
	mutex_unlock(&block_class_lock);
	return ret;
}
EXPORT_SYMBOL(register_blkdev);

void unregister_blkdev(unsigned int major, const char *name)
{
	mutex_lock(&block_class_lock);
	struct blk_major_name **n;
	for (n = &major_names[major_to_index(major)]; *n; n = &(*n)->next)
		if ((*n)->major == (int)major)
			break;
	struct blk_major_name *p = nullptr;
	if (!*n || strcmp((*n)->name, name)) {
		WARN_ON(1);
	} else {
		p = *n;
		*n = p->next;
	}
	mutex_unlock(&block_class_lock);
	kfree(p);
}
EXPORT_SYMBOL(unregister_blkdev);

// --- The device-number map ---

static struct devnum_map *bdev_map;

static struct kobject *base_probe(u32 devt, int *, void *)
{
	if (request_module("block-major-%d-%d", MAJOR(devt), MINOR(devt)) > 0)
		request_module("block-major-%d", MAJOR(devt));
	return nullptr;
}

void blk_register_region(u32 devt, unsigned long range, struct module *module,
			 struct kobject *(*probe)(u32, int *, void *), int (*lock)(u32, void *), void *data)
{
	devnum_map_add(bdev_map, devt, (u32)range, module, probe, lock, data);
}
EXPORT_SYMBOL(blk_register_region);

void blk_unregister_region(u32 devt, unsigned long range)
{
	devnum_map_remove(bdev_map, devt, (u32)range);
}
EXPORT_SYMBOL(blk_unregister_region);

// --- Extended numbers ---

static DEFINE_MUTEX(ext_devt_mutex);
static struct idr ext_devt_idr;

static u32 blk_mangle_minor(u32 minor) { return minor; }

int blk_devt_alloc(struct disk_part *part, u32 *devt)
{
	struct gendisk *disk = part_to_disk(part);
	if (part->partno < disk->minors) {
		*devt = MKDEV((u32)disk->major, (u32)(disk->first_minor + part->partno));
		return 0;
	}
	int idx, rc;
	do {
		if (!idr_pre_get(&ext_devt_idr, GFP_KERNEL))
			return -ENOMEM;
		mutex_lock(&ext_devt_mutex);
		rc = idr_get_new(&ext_devt_idr, part, &idx);
		mutex_unlock(&ext_devt_mutex);
	} while (rc == -EAGAIN);
	if (rc)
		return rc;
	if ((u32)idx >= BLK_EXT_MINORS) {
		mutex_lock(&ext_devt_mutex);
		idr_remove(&ext_devt_idr, idx);
		mutex_unlock(&ext_devt_mutex);
		return -EBUSY;
	}
	*devt = MKDEV(BLOCK_EXT_MAJOR, blk_mangle_minor((u32)idx));
	return 0;
}

void blk_devt_free(u32 devt)
{
	if (devt == 0)
		return;
	if (MAJOR(devt) == BLOCK_EXT_MAJOR) {
		mutex_lock(&ext_devt_mutex);
		idr_remove(&ext_devt_idr, (int)blk_mangle_minor(MINOR(devt)));
		mutex_unlock(&ext_devt_mutex);
	}
}

// --- Partition tables ---

static struct disk_part_tbl *part_tbl_alloc(int len, int node)
{
	size_t size = sizeof(struct disk_part_tbl) + (size_t)len * sizeof(struct disk_part *);
	auto *t = (struct disk_part_tbl *)kzalloc(size, GFP_KERNEL);
	if (t)
		t->len = len;
	return t;
}

static void part_tbl_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct disk_part_tbl, rcu_head));
}

static void part_tbl_retire(struct disk_part_tbl *old)
{
	if (!old)
		return;
	rcu_assign_pointer(old->last_lookup, nullptr);
	call_rcu(&old->rcu_head, part_tbl_free_rcu);
}

int disk_part_table_grow(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *old = disk->part_tbl;
	int target = partno + 1;
	int limit = (disk->flags & GENHD_FL_EXT_DEVT) ? DISK_MAX_PARTS : disk->minors;
	if (partno < 0 || (limit && target > limit))
		return -EINVAL;
	if (old && old->len >= target)
		return 0;
	struct disk_part_tbl *t = part_tbl_alloc(target, disk->node_id);
	if (!t)
		return -ENOMEM;
	if (old)
		for (int i = 0; i < old->len; i++)
			t->part[i] = old->part[i];
	rcu_assign_pointer(disk->part_tbl, t);
	part_tbl_retire(old);
	return 0;
}

struct disk_part *disk_get_part(struct gendisk *disk, int partno)
{
	struct disk_part *part = nullptr;
	rcu_read_lock();
	struct disk_part_tbl *t = rcu_dereference(disk->part_tbl);
	if (partno >= 0 && partno < t->len) {
		part = rcu_dereference(t->part[partno]);
		if (part)
			get_device(part_to_dev(part));
	}
	rcu_read_unlock();
	return part;
}
EXPORT_SYMBOL(disk_get_part);

void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags)
{
	piter->disk = disk;
	piter->part = nullptr;
	if (flags & DISK_PITER_REVERSE)
		piter->idx = disk->part_tbl->len - 1;
	else if (flags & (DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY_PART0))
		piter->idx = 0;
	else
		piter->idx = 1;
	piter->flags = flags;
}
EXPORT_SYMBOL(disk_part_iter_init);

struct disk_part *disk_part_iter_next(struct disk_part_iter *piter)
{
	disk_put_part(piter->part);
	piter->part = nullptr;

	rcu_read_lock();
	struct disk_part_tbl *t = rcu_dereference(piter->disk->part_tbl);
	int inc, end;
	if (piter->flags & DISK_PITER_REVERSE) {
		inc = -1;
		end = (piter->flags & (DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY_PART0)) ? -1 : 0;
	} else {
		inc = 1;
		end = t->len;
	}
	for (; piter->idx != end; piter->idx += inc) {
		if (piter->idx < 0 || piter->idx >= t->len)
			continue;
		struct disk_part *part = rcu_dereference(t->part[piter->idx]);
		if (!part)
			continue;
		if (!part->nr_sects && !(piter->flags & DISK_PITER_INCL_EMPTY) &&
		    !((piter->flags & DISK_PITER_INCL_EMPTY_PART0) && piter->idx == 0))
			continue;
		get_device(part_to_dev(part));
		piter->part = part;
		piter->idx += inc;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}
EXPORT_SYMBOL(disk_part_iter_next);

void disk_part_iter_exit(struct disk_part_iter *piter)
{
	disk_put_part(piter->part);
	piter->part = nullptr;
}
EXPORT_SYMBOL(disk_part_iter_exit);

static bool sector_in_part(struct disk_part *part, u64 sector)
{
	return part->start_sect <= sector && sector < part->start_sect + part->nr_sects;
}

struct disk_part *disk_map_sector_rcu(struct gendisk *disk, u64 sector)
{
	struct disk_part_tbl *t = rcu_dereference(disk->part_tbl);
	if (!t)
		return &disk->part0; // a disk made without a table has no partitions
	struct disk_part *part = rcu_dereference(t->last_lookup);
	if (part && sector_in_part(part, sector))
		return part;
	for (int i = 1; i < t->len; i++) {
		part = rcu_dereference(t->part[i]);
		if (part && sector_in_part(part, sector)) {
			rcu_assign_pointer(t->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}
EXPORT_SYMBOL(disk_map_sector_rcu);

// --- Disk attributes ---

static ssize_t disk_range_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->minors);
}
static ssize_t disk_ext_range_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	return sprintf(buf, "%d\n", disk_max_parts(disk));
}
static ssize_t disk_removable_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->flags & GENHD_FL_REMOVABLE ? 1 : 0);
}
static ssize_t disk_ro_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", get_disk_ro(dev_to_disk(dev)) ? 1 : 0);
}
static ssize_t disk_size_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)get_capacity(dev_to_disk(dev)));
}
static ssize_t disk_alignment_offset_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	return sprintf(buf, "%d\n", disk->queue ? queue_disk_alignment_offset(disk->queue) : 0);
}
static ssize_t disk_discard_alignment_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gendisk *disk = dev_to_disk(dev);
	return sprintf(buf, "%u\n", disk->queue ? queue_disk_discard_alignment(disk->queue) : 0);
}
static ssize_t disk_capability_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%x\n", dev_to_disk(dev)->flags);
}

static DEVICE_ATTR(range, 0444, disk_range_show, nullptr);
static DEVICE_ATTR(ext_range, 0444, disk_ext_range_show, nullptr);
static DEVICE_ATTR(removable, 0444, disk_removable_show, nullptr);
static DEVICE_ATTR(ro, 0444, disk_ro_show, nullptr);
static DEVICE_ATTR(size, 0444, disk_size_show, nullptr);
static DEVICE_ATTR(alignment_offset, 0444, disk_alignment_offset_show, nullptr);
static DEVICE_ATTR(discard_alignment, 0444, disk_discard_alignment_show, nullptr);
static DEVICE_ATTR(capability, 0444, disk_capability_show, nullptr);
static DEVICE_ATTR(stat, 0444, part_stat_show, nullptr);
static DEVICE_ATTR(inflight, 0444, part_inflight_show, nullptr);

static struct attribute *disk_attrs[] = {
	&dev_attr_range.attr,
	&dev_attr_ext_range.attr,
	&dev_attr_removable.attr,
	&dev_attr_ro.attr,
	&dev_attr_size.attr,
	&dev_attr_alignment_offset.attr,
	&dev_attr_discard_alignment.attr,
	&dev_attr_capability.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	nullptr,
};
static struct attribute_group disk_attr_group = {.name = nullptr, .attrs = disk_attrs};
static const struct attribute_group *disk_attr_groups[] = {&disk_attr_group, nullptr};

ssize_t part_stat_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct disk_part *p = dev_to_part(dev);
	part_stats_round(part_to_disk(p), p);
	const struct disk_part *s = p;
	return sprintf(buf, "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u\n", s->ios[0], s->merges[0],
		       (unsigned long long)s->sectors[0], jiffies_to_msecs((u32)s->ticks[0]), s->ios[1], s->merges[1],
		       (unsigned long long)s->sectors[1], jiffies_to_msecs((u32)s->ticks[1]), part_in_flight(p),
		       jiffies_to_msecs((u32)s->io_ticks), jiffies_to_msecs((u32)s->time_in_queue));
}

ssize_t part_inflight_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct disk_part *p = dev_to_part(dev);
	return sprintf(buf, "%8u %8u\n", p->in_flight[0], p->in_flight[1]);
}

// --- The block class and the disk type ---

static char *block_devnode(struct device *dev, u32 *mode)
{
	struct gendisk *disk = dev_to_disk(dev);
	if (disk->devnode)
		return disk->devnode(disk, mode);
	return nullptr;
}

struct device_class block_class = {
	.name = "block",
};
EXPORT_SYMBOL(block_class);

static void disk_release(struct device *dev)
{
	struct gendisk *disk = dev_to_disk(dev);
	kfree(disk->random);
	struct disk_part_tbl *t = disk->part_tbl;
	disk->part_tbl = nullptr;
	part_tbl_retire(t);
	kfree(disk);
}

constinit const struct device_kind disk_type = {
	.name = "disk",
	.groups = disk_attr_groups,
	.uevent = nullptr,
	.devnode = block_devnode,
	.release = disk_release,
};

static void media_change_notify_thread(struct work *work)
{
	struct gendisk *disk = container_of(work, struct gendisk, async_notify);
	char event[] = "MEDIA_CHANGE=1";
	char *envp[] = {event, nullptr};
	kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
	put_device(disk->driverfs_dev);
}

struct gendisk *alloc_disk_node(int minors, int node_id)
{
	auto *disk = (struct gendisk *)kzalloc(sizeof(struct gendisk), GFP_KERNEL);
	if (!disk)
		return nullptr;
	disk->node_id = node_id;
	if (disk_part_table_grow(disk, 0)) {
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->part[0] = &disk->part0;
	disk->minors = minors;
	disk->random = (struct timing_entropy_state *)kzalloc(sizeof(struct timing_entropy_state), GFP_KERNEL);
	struct device *ddev = disk_to_dev(disk);
	ddev->dev_class = &block_class;
	ddev->type = &disk_type;
	device_initialize(ddev);
	INIT_WORK(&disk->async_notify, media_change_notify_thread);
	return disk;
}
EXPORT_SYMBOL(alloc_disk_node);

struct gendisk *alloc_disk(int minors) { return alloc_disk_node(minors, -1); }
EXPORT_SYMBOL(alloc_disk);

struct kobject *get_disk(struct gendisk *disk)
{
	struct module *owner = disk->fops ? disk->fops->owner : nullptr;
	if (owner && !try_module_get(owner))
		return nullptr;
	struct device *dev = get_device(disk_to_dev(disk));
	if (!dev) {
		module_put(owner);
		return nullptr;
	}
	return &dev->kobj;
}
EXPORT_SYMBOL(get_disk);

void put_disk(struct gendisk *disk)
{
	if (disk)
		put_device(disk_to_dev(disk));
}
EXPORT_SYMBOL(put_disk);

struct bdev *bdget_disk(struct gendisk *disk, int partno)
{
	struct disk_part *part = disk_get_part(disk, partno);
	if (!part)
		return nullptr;
	struct bdev *bdev = part_devt(part) ? bdget(part_devt(part)) : nullptr;
	disk_put_part(part);
	return bdev;
}
EXPORT_SYMBOL(bdget_disk);

// --- Read-only marks ---

void set_device_ro(struct bdev *bdev, int flag)
{
	bdev->bd_part->policy = flag;
}
EXPORT_SYMBOL(set_device_ro);

void set_disk_ro(struct gendisk *disk, int flag)
{
	if (flag != disk->part0.policy) {
		char event[] = "DISK_RO=1";
		char *envp[] = {event, nullptr};
		if (!flag)
			event[8] = '0';
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		disk->part0.policy = flag;
	}
	struct disk_part_iter piter;
	struct disk_part *part;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		part->policy = flag;
	disk_part_iter_exit(&piter);
}
EXPORT_SYMBOL(set_disk_ro);

int bdev_read_only(struct bdev *bdev)
{
	if (!bdev || !bdev->bd_part)
		return 0;
	return bdev->bd_part->policy;
}
EXPORT_SYMBOL(bdev_read_only);

int invalidate_partition(struct gendisk *disk, int partno)
{
	struct bdev *bdev = bdget_disk(disk, partno);
	if (!bdev)
		return 0;
	fsync_bdev(bdev);
	int res = __invalidate_device(bdev);
	bdput(bdev);
	return res;
}
EXPORT_SYMBOL(invalidate_partition);

// --- Adding and removing disks ---

static struct kobject *exact_match(u32, int *, void *data)
{
	return &disk_to_dev((struct gendisk *)data)->kobj;
}

static int exact_lock(u32, void *data)
{
	return get_disk((struct gendisk *)data) ? 0 : -1;
}

// A disk's "holders" and "slaves", empty until a claim links into them:
// one record for both, named with constants. Each object holds the
// record; the last one's release frees it.
struct disk_dirs {
	struct kobject dir[2];
	atomic_t live;
};

static void disk_dirs_put(struct disk_dirs *d)
{
	if (atomic_dec_and_test(&d->live))
		kfree(d);
}

static void disk_holders_release(struct kobject *kobj) { disk_dirs_put(container_of(kobj, struct disk_dirs, dir[0])); }
static void disk_slaves_release(struct kobject *kobj) { disk_dirs_put(container_of(kobj, struct disk_dirs, dir[1])); }

static struct ktype disk_dir_ktype[2] = {
	{.release = disk_holders_release, .sysfs_ops = &kobj_sysfs_ops},
	{.release = disk_slaves_release, .sysfs_ops = &kobj_sysfs_ops},
};

static void disk_dirs_add(struct gendisk *disk, struct kobject *parent)
{
	static const char *const names[] = {"holders", "slaves"};
	struct kobject *dirs[2] = {};
	auto *d = (struct disk_dirs *)kzalloc(sizeof(struct disk_dirs), GFP_KERNEL);
	if (d) {
		atomic_set(&d->live, 2);
		for (int i = 0; i < 2; i++) {
			kobject_init(&d->dir[i], &disk_dir_ktype[i]);
			kobject_set_name_const(&d->dir[i], names[i]);
			dirs[i] = &d->dir[i];
		}
		if (kobject_add_named_batch(dirs, parent, nullptr, 2)) {
			kobject_put(dirs[0]);
			kobject_put(dirs[1]);
			d = nullptr;
		}
	}
	// Otherwise the general road, which makes them one by one when the
	// pair cannot be made at once.
	if (!d)
		(void)kobjects_create_and_add(names, 2, parent, dirs);
	disk->part0.holder_dir = dirs[0];
	disk->slave_dir = dirs[1];
}

static void disk_register_device(struct gendisk *disk)
{
	struct device *ddev = disk_to_dev(disk);
	ddev->parent = disk->driverfs_dev;
	// The name kept in the disk's record: no copy of its own to make.
	size_t len = strnlen(disk->disk_name, sizeof(disk->disk_name) - 1);
	if (!len)
		return;
	kobject_set_name_stored(&ddev->kobj, disk->dev_name_store, disk->disk_name, len);
	ddev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	if (device_add(ddev))
		return;
	disk_dirs_add(disk, &ddev->kobj);

	if (disk_partitionable(disk) && get_capacity(disk)) {
		struct bdev *bdev = bdget_disk(disk, 0);
		if (bdev) {
			bdev->bd_invalidated = 1;
			if (!blkdev_get(bdev, FMODE_READ))
				blkdev_put(bdev, FMODE_READ);
		}
	}

	ddev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	struct disk_part_iter piter;
	struct disk_part *part;
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter)))
		kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);
}

void add_disk(struct gendisk *disk)
{
	WARN_ON(disk->minors && !(disk->major || disk->first_minor));
	WARN_ON(!disk->minors && !(disk->flags & GENHD_FL_EXT_DEVT));

	disk->flags |= GENHD_FL_UP;
	u32 devt;
	int err = blk_devt_alloc(&disk->part0, &devt);
	if (err) {
		WARN_ON(1);
		return;
	}
	disk_to_dev(disk)->devt = devt;
	disk->major = (int)MAJOR(devt);
	disk->first_minor = (int)MINOR(devt);

	struct backing_dev_info *bdi = disk->queue ? queue_bdi(disk->queue) : nullptr;
	if (bdi && bdi_register_dev(bdi, devt))
		WARN_ON(1);

	blk_register_region(devt, (unsigned long)disk->minors, nullptr, exact_match, exact_lock, disk);
	disk_register_device(disk);
	if (blk_queue_dir_add(disk))
		WARN_ON(1);
	if (bdi && bdi->dev && sysfs_create_link(&disk_to_dev(disk)->kobj, &bdi->dev->kobj, "bdi"))
		WARN_ON(1);
}
EXPORT_SYMBOL(add_disk);

void del_gendisk(struct gendisk *disk)
{
	struct disk_part_iter piter;
	struct disk_part *part;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY | DISK_PITER_REVERSE);
	while ((part = disk_part_iter_next(&piter))) {
		invalidate_partition(disk, part->partno);
		partition_delete(disk, part->partno);
	}
	disk_part_iter_exit(&piter);

	invalidate_partition(disk, 0);
	blk_devt_free(disk_devt(disk));
	set_capacity(disk, 0);
	disk->flags &= ~GENHD_FL_UP;

	struct backing_dev_info *bdi = disk->queue ? queue_bdi(disk->queue) : nullptr;
	sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	if (bdi)
		bdi_unregister(bdi);
	blk_queue_dir_remove(disk);
	blk_unregister_region(disk_devt(disk), (unsigned long)disk->minors);

	part_stats_clear(&disk->part0);
	kobject_put(disk->part0.holder_dir);
	disk->part0.holder_dir = nullptr;
	kobject_put(disk->slave_dir);
	disk->slave_dir = nullptr;
	disk->driverfs_dev = nullptr;
	device_del(disk_to_dev(disk));
}
EXPORT_SYMBOL(del_gendisk);

// --- Finding disks ---

struct gendisk *disk_from_devt(u32 devt, int *partno)
{
	struct gendisk *disk = nullptr;
	if (MAJOR(devt) != BLOCK_EXT_MAJOR) {
		int idx = 0;
		struct kobject *kobj = devnum_map_lookup(bdev_map, devt, &idx);
		if (!IS_ERR_OR_NULL(kobj)) {
			disk = dev_to_disk(kobj_to_dev(kobj));
			*partno = idx;
		}
		return disk;
	}
	mutex_lock(&ext_devt_mutex);
	auto *part = (struct disk_part *)idr_find(&ext_devt_idr, (int)blk_mangle_minor(MINOR(devt)));
	if (part && get_disk(part_to_disk(part))) {
		*partno = part->partno;
		disk = part_to_disk(part);
	}
	mutex_unlock(&ext_devt_mutex);
	return disk;
}
EXPORT_SYMBOL(disk_from_devt);

// --- /proc/partitions and /proc/diskstats ---

static void *disk_seqf_start(struct seq_file *seqf, loff_t *pos)
{
	struct class_dev_iter *iter = (struct class_dev_iter *)kmalloc(sizeof(struct class_dev_iter), GFP_KERNEL);
	if (!iter)
		return ERR_PTR(-ENOMEM);
	seqf->private_data = iter;
	class_dev_iter_init(iter, &block_class, nullptr, &disk_type);
	void *dev;
	loff_t skip = *pos;
	do {
		dev = class_dev_iter_next(iter);
		if (!dev)
			return nullptr;
	} while (skip--);
	return dev;
}

static void *disk_seqf_next(struct seq_file *seqf, void *, loff_t *pos)
{
	void *dev = class_dev_iter_next((struct class_dev_iter *)seqf->private_data);
	++*pos;
	return dev;
}

static void disk_seqf_stop(struct seq_file *seqf, void *)
{
	auto *iter = (struct class_dev_iter *)seqf->private_data;
	if (iter) {
		class_dev_iter_exit(iter);
		kfree(iter);
		seqf->private_data = nullptr;
	}
}

static void *show_partition_start(struct seq_file *seqf, loff_t *pos)
{
	void *p = disk_seqf_start(seqf, pos);
	if (!IS_ERR_OR_NULL(p) && !*pos)
		seq_puts(seqf, "major minor  #blocks  name\n\n");
	return p;
}

static int show_partition(struct seq_file *seqf, void *v)
{
	struct gendisk *sgp = dev_to_disk((struct device *)v);
	if (!get_capacity(sgp) || (!disk_partitionable(sgp) && (sgp->flags & GENHD_FL_REMOVABLE)) ||
	    (sgp->flags & GENHD_FL_SUPPRESS_PARTITION_INFO))
		return 0;
	struct disk_part_iter piter;
	struct disk_part *part;
	disk_part_iter_init(&piter, sgp, DISK_PITER_INCL_PART0);
	while ((part = disk_part_iter_next(&piter))) {
		char buf[BDEVNAME_SIZE];
		seq_printf(seqf, "%4d  %7d %10llu %s\n", MAJOR(part_devt(part)), MINOR(part_devt(part)),
			   (unsigned long long)part->nr_sects >> 1, disk_part_name(sgp, part->partno, buf));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

static const struct seq_iter_ops partitions_op = {
	.start = show_partition_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = show_partition,
};

static int diskstats_show(struct seq_file *seqf, void *v)
{
	struct gendisk *gp = dev_to_disk((struct device *)v);
	struct disk_part_iter piter;
	struct disk_part *hd;
	disk_part_iter_init(&piter, gp, DISK_PITER_INCL_EMPTY_PART0);
	while ((hd = disk_part_iter_next(&piter))) {
		char buf[BDEVNAME_SIZE];
		part_stats_round(gp, hd);
		const struct disk_part *s = hd;
		seq_printf(seqf, "%4d %7d %s %lu %lu %llu %u %lu %lu %llu %u %u %u %u\n", MAJOR(part_devt(hd)),
			   MINOR(part_devt(hd)), disk_part_name(gp, hd->partno, buf), s->ios[0], s->merges[0],
			   (unsigned long long)s->sectors[0], jiffies_to_msecs((u32)s->ticks[0]), s->ios[1],
			   s->merges[1], (unsigned long long)s->sectors[1], jiffies_to_msecs((u32)s->ticks[1]),
			   part_in_flight(hd), jiffies_to_msecs((u32)s->io_ticks),
			   jiffies_to_msecs((u32)s->time_in_queue));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

static const struct seq_iter_ops diskstats_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = diskstats_show,
};

static int partitions_open(struct inode *, struct file *file) { return seq_open(file, &partitions_op); }
static int diskstats_open(struct inode *, struct file *file) { return seq_open(file, &diskstats_op); }

static constinit const struct file_operations proc_partitions_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = partitions_open,
	.release = seq_release,
};

static constinit const struct file_operations proc_diskstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = diskstats_open,
	.release = seq_release,
};

// --- Boot ---

int genhd_device_init(void)
{
	block_class.dev_kobj = sysfs_dev_block_kobj;
	block_class.devnode = block_devnode;
	int error = class_register(&block_class);
	if (error)
		return error;
	idr_init(&ext_devt_idr);
	bdev_map = devnum_map_create(base_probe, &block_class_lock);
	// The block core's own start-up call of this level sets it up.
	register_blkdev(BLOCK_EXT_MAJOR, "blkext");
	return 0;
}
subsys_initcall(genhd_device_init);

int proc_genhd_init(void)
{
	proc_create("diskstats", 0, nullptr, &proc_diskstats_operations);
	proc_create("partitions", 0, nullptr, &proc_partitions_operations);
	return 0;
}
module_init(proc_genhd_init);

}
