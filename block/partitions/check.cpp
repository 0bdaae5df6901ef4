// block/partitions/check.cpp: partition records, their devices and the
// rescan that rebuilds a disk's table from its partition table.
#include "check.h"
#include "../blk_view.h"
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/highmem.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/vsprintf.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// --- Names ---

static bool ends_in_digit(const char *s)
{
	// n is tested first, since s[n - 1] on an empty name would read before the string.
	size_t n = strlen(s);
	return n && isdigit((unsigned char)s[n - 1]);
}

// Part 0 is the whole disk. "sda" and 3 give "sda3"; "md0" and 1 give "md0p1", as "md01" would
// read like another disk. buf must hold BDEVNAME_SIZE bytes.
char *disk_part_name(struct gendisk *disk, int partno, char *buf)
{
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", disk->disk_name);
	else if (ends_in_digit(disk->disk_name))
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", disk->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", disk->disk_name, partno);
	return buf;
}

const char *bdevname(struct bdev *bdev, char *buf)
{
	// A record without its disk (never opened) has only its number; one
	// without its partition names the whole disk.
	if (!bdev->bd_disk)
		return __bdevname(bdev->bd_dev, buf);
	return disk_part_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, buf);
}
EXPORT_SYMBOL(bdevname);

// --- Sectors through the device's page cache ---

static int fill_from_device(void *data, struct page *page)
{
	// read_cache_page() hands back the mapping it was given as data; there is no open file, hence
	// the null.
	struct address_space *mapping = (struct address_space *)data;
	return mapping->a_ops->readpage(nullptr, page);
}

// Returns the sector's 512 bytes inside a mapped cache page, or null when it can't be read. On
// success ref holds the page and its mapping until put_dev_sector(), after which the pointer is
// dead.
unsigned char *read_dev_sector(struct bdev *bdev, u64 sector, struct sector_ref *ref)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	ref->page = nullptr;
	struct page *page = read_cache_page(mapping, (u32)(sector >> (PAGE_SHIFT - 9)), fill_from_device, mapping);
	if (IS_ERR(page))
		return nullptr;
	if (PageError(page)) {
		page_cache_release(page);
		return nullptr;
	}
	ref->page = page;
	// With 4 KiB pages a page holds 8 sectors: sector 13 is in page 1, at index 13 & 7 = 5, so at
	// byte 2560.
	return (unsigned char *)kmap(page) + ((sector & ((1u << (PAGE_SHIFT - 9)) - 1)) << 9);
}
EXPORT_SYMBOL(read_dev_sector);

void put_dev_sector(struct sector_ref *ref)
{
	// A failed read leaves page null and a put clears it, so a put after either does nothing.
	if (ref->page) {
		kunmap(ref->page);
		page_cache_release(ref->page);
		ref->page = nullptr;
	}
}
EXPORT_SYMBOL(put_dev_sector);

static unsigned char *scan_read(struct part_scan *state, u64 sector, struct sector_ref *ref)
{
	return read_dev_sector(state->bdev, sector, ref);
}

// --- Partition attributes ---

static ssize_t part_partition_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->partno);
}
static ssize_t part_start_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->start_sect);
}
static ssize_t part_size_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->nr_sects);
}
static ssize_t part_alignment_offset_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->alignment_offset);
}
static ssize_t part_discard_alignment_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", dev_to_part(dev)->discard_alignment);
}
// Shows nothing: the file's presence is the information.
static ssize_t whole_disk_show(struct device *, struct device_attribute *, char *) { return 0; }

static DEVICE_ATTR(partition, 0444, part_partition_show, nullptr);
static DEVICE_ATTR(start, 0444, part_start_show, nullptr);
static DEVICE_ATTR(size, 0444, part_size_show, nullptr);
static DEVICE_ATTR(alignment_offset, 0444, part_alignment_offset_show, nullptr);
static DEVICE_ATTR(discard_alignment, 0444, part_discard_alignment_show, nullptr);
static DEVICE_ATTR(stat, 0444, part_stat_show, nullptr);
static DEVICE_ATTR(inflight, 0444, part_inflight_show, nullptr);
static DEVICE_ATTR(whole_disk, 0444, whole_disk_show, nullptr);

// whole_disk is not listed, since partition_add() creates that file just for partitions flagged
// ADDPART_FLAG_WHOLEDISK.
static struct attribute *part_attrs[] = {
	&dev_attr_partition.attr,
	&dev_attr_start.attr,
	&dev_attr_size.attr,
	&dev_attr_alignment_offset.attr,
	&dev_attr_discard_alignment.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	nullptr,
};
static struct attribute_group part_attr_group = {.name = nullptr, .attrs = part_attrs};
static const struct attribute_group *part_attr_groups[] = {&part_attr_group, nullptr};

// Runs when the last reference to the device goes, and frees the record the device is embedded in.
static void part_release(struct device *dev)
{
	kfree(dev_to_part(dev));
}

constinit const struct device_kind part_type = {
	.name = "partition",
	.groups = part_attr_groups,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = part_release,
};

// --- Adding and deleting ---

struct disk_part *partition_add(struct gendisk *disk, int partno, u64 start, u64 len, int flags)
{
	// Grown before tbl is read, so that tbl is the table with room for partno.
	int err = disk_part_table_grow(disk, partno);
	if (err)
		return (struct disk_part *)ERR_PTR(err);
	struct disk_part_tbl *tbl = disk->part_tbl;
	if (tbl->part[partno])
		return (struct disk_part *)ERR_PTR(-EBUSY);

	struct disk_part *p = (struct disk_part *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return (struct disk_part *)ERR_PTR(-EBUSY);

	struct blkdev_queue *q = disk->queue;
	p->start_sect = start;
	p->alignment_offset = q ? queue_part_alignment_offset(q, start) : 0;
	p->discard_alignment = q ? queue_part_discard_alignment(q, start) : 0;
	p->nr_sects = len;
	p->partno = partno;
	p->policy = disk->part0.policy;

	struct device *ddev = disk_to_dev(disk);
	struct device *pdev = part_to_dev(p);
	// From here the record belongs to the device's reference count: error paths use put_device(),
	// which ends in part_release(), and never kfree().
	device_initialize(pdev);
	pdev->dev_class = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;
	if (ends_in_digit(dev_name(ddev)))
		err = dev_set_name(pdev, "%sp%d", dev_name(ddev), partno);
	else
		err = dev_set_name(pdev, "%s%d", dev_name(ddev), partno);
	if (err) {
		put_device(pdev);
		return (struct disk_part *)ERR_PTR(err);
	}

	u32 devt;
	// The number must be known before device_add(), which registers the device under it.
	err = blk_devt_alloc(p, &devt);
	if (err) {
		put_device(pdev);
		return (struct disk_part *)ERR_PTR(err);
	}
	pdev->devt = devt;

	// Events stay suppressed until the holders directory and the whole_disk file exist, so that
	// user space is not told of a half-built partition.
	pdev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	err = device_add(pdev);
	if (err)
		goto out_put;
	p->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
	if (!p->holder_dir) {
		err = -ENOMEM;
		goto out_del;
	}
	pdev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	if (flags & ADDPART_FLAG_WHOLEDISK) {
		err = device_create_file(pdev, &dev_attr_whole_disk);
		if (err)
			goto out_del;
	}

	// Published last: rcu_assign_pointer() orders the writes above before the pointer, so a
	// lockless reader that finds p sees its fields filled in.
	rcu_assign_pointer(tbl->part[partno], p);
	if (!(ddev->kobj.state & KOBJ_STATE_UEVENT_SUPPRESS))
		kobject_uevent(&pdev->kobj, KOBJ_ADD);
	return p;

out_del:
	kobject_put(p->holder_dir);
	p->holder_dir = nullptr;
	device_del(pdev);
out_put:
	put_device(pdev);
	blk_devt_free(devt);
	return (struct disk_part *)ERR_PTR(err);
}

// Runs after the grace period, when no RCU reader can still be using the range or the counters,
// and drops the reference that device_initialize() created.
static void partition_free_rcu(struct rcu_callback *head)
{
	struct disk_part *p = container_of(head, struct disk_part, rcu_head);
	p->start_sect = 0;
	p->nr_sects = 0;
	part_stats_clear(p);
	put_device(part_to_dev(p));
}

void partition_delete(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *tbl = disk->part_tbl;
	if (partno >= tbl->len)
		return;
	struct disk_part *p = tbl->part[partno];
	if (!p)
		return;
	blk_devt_free(part_devt(p));
	// Both the slot and the last_lookup cache must stop leading to p before the grace period
	// starts; otherwise a later reader could find it after it is freed.
	rcu_assign_pointer(tbl->part[partno], nullptr);
	rcu_assign_pointer(tbl->last_lookup, nullptr);
	kobject_put(p->holder_dir);
	p->holder_dir = nullptr;
	device_del(part_to_dev(p));
	call_rcu(&p->rcu_head, partition_free_rcu);
}

// --- Rescan ---

// A slot whose range leaves the disk: dropped, or cut to the end unless
// the driver can reveal more capacity. False: skip the slot.
static bool clip_slot(struct gendisk *disk, struct bdev *bdev, int p, u64 from, u64 *size)
{
	for (;;) {
		// Read afresh on each pass, as the native-capacity branch below may have raised it.
		u64 cap = get_capacity(disk);
		if (from >= cap) {
			printk(KERN_WARNING "%s: p%d ignored, start %llu is behind the end of the disk\n",
			       disk->disk_name, p, (unsigned long long)from);
			return false;
		}
		// The second test catches a sum that wraps past 2^64 and would look small enough.
		if (from + *size <= cap && from + *size >= from)
			return true;
		printk(KERN_WARNING "%s: p%d size %llu exceeds device capacity, ", disk->disk_name, p,
		       (unsigned long long)*size);
		const struct bdev_disk_ops *bdops = disk->fops;
		if (bdops && bdops->set_capacity && !(disk->flags & GENHD_FL_NATIVE_CAPACITY)) {
			printk(KERN_CONT "enabling native capacity\n");
			u64 native = bdops->set_capacity(disk, ~0ull);
			// Set whatever the driver answers, so the driver is asked once and the loop ends. With
			// capacity 1000, a slot at 900 of size 200 is kept if the native size is 1100, else
			// cut to 100.
			disk->flags |= GENHD_FL_NATIVE_CAPACITY;
			if (native > cap) {
				set_capacity(disk, native);
				check_disk_size_change(disk, bdev);
				// The rescan this flag asks for is the one already running.
				bdev->bd_invalidated = 0;
			}
			continue;
		}
		printk(KERN_CONT "limited to end of disk\n");
		*size = cap - from;
		return true;
	}
}

// Drops the old partitions, asks the driver for the current size, then reads and adds the new
// table. Returns 0 also for an empty disk or an unknown table; partitions that can't be added are
// only logged.
int partitions_rescan(struct gendisk *disk, struct bdev *bdev)
{
	// Open partitions would lose their records, so the rescan is refused before anything is
	// changed.
	if (bdev->bd_part_count)
		return -EBUSY;
	int res = invalidate_partition(disk, 0);
	if (res)
		return res;

	struct disk_part_iter piter;
	struct disk_part *part;
	// Empty partitions are included, or zero-length ones would survive and keep their slots busy
	// for partition_add().
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
	while ((part = disk_part_iter_next(&piter)))
		partition_delete(disk, part->partno);
	disk_part_iter_exit(&piter);

	if (disk->fops && disk->fops->revalidate_disk)
		disk->fops->revalidate_disk(disk);
	check_disk_size_change(disk, bdev);
	bdev->bd_invalidated = 0;
	// With no capacity there is nothing to read; the old partitions are already gone, which is the
	// right result.
	if (!get_capacity(disk))
		return 0;

	struct part_scan *state = (struct part_scan *)kzalloc(sizeof(*state), GFP_KERNEL);
	if (!state)
		return -ENOMEM;
	// Prefix of each slot in the log line: disk "sda" prints " sda1", disk "md0" prints " md0:
	// p1".
	if (ends_in_digit(disk->disk_name))
		strcpy(state->name, "p");
	else
		strlcpy(state->name, disk->disk_name, sizeof(state->name));
	state->limit = disk_max_parts(disk);
	state->sector_factor = disk->queue ? queue_sector_factor(disk->queue) : 1;
	state->bdev = bdev;
	state->read = scan_read;
	state->put = put_dev_sector;

	int r = part_scan_run(state);
	printk(KERN_INFO " %s:%.*s", disk->disk_name, state->msg_len, state->msg);
	if (r <= 0) {
		printk(KERN_CONT "%s", r < 0 ? " unable to read partition table\n" : " unknown partition table\n");
		kfree(state);
		return r < 0 ? -EIO : 0;
	}

	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);

	// Sized once for the highest used slot instead of step by step. The result can be ignored,
	// because partition_add() grows the table itself and reports failure.
	int highest = 0;
	for (int p = 1; p < state->limit; p++)
		if (state->parts[p].size)
			highest = p;
	if (highest)
		disk_part_table_grow(disk, highest);

	// Slot 0 stands for the whole disk and is never added. size is a copy, so clip_slot() can
	// shorten it without touching the scan state.
	for (int p = 1; p < state->limit; p++) {
		u64 size = state->parts[p].size;
		u64 from = state->parts[p].from;
		if (!size || !clip_slot(disk, bdev, p, from, &size))
			continue;
		part = partition_add(disk, p, from, size, state->parts[p].flags);
		if (IS_ERR(part))
			printk(KERN_ERR " %s: p%d could not be added: %ld\n", disk->disk_name, p, -PTR_ERR(part));
	}
	kfree(state);
	return 0;
}

}
