// block/block_dev.cpp: block devices: the "bdev" pseudo file system whose
// inodes carry each device's page cache, look-up, open and close with
// partition rescans, exclusive claims, sizes and block sizes, freezing, and
// the file and page-cache operations of block-device nodes.
#include "blk_view.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/path.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/aio.h>
#include <orvane/wait.h>
#include <orvane/rwsem.h>
#include <orvane/uio.h>
#include <orvane/splice.h>
#include <orvane/fcntl.h>
#include <orvane/stat.h>
#include <orvane/slab.h>
#include <orvane/module.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/dcache.h>
#include <orvane/uaccess.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

#define BDEVFS_MAGIC 0x62646576

// A block device and its inode, allocated together.
struct bdev_inode {
	struct bdev bdev;
	struct inode vfs_inode;
};

// The argument must be the inode inside a bdev_inode. A device node on another file system is not
// one, so the subtraction would land in foreign memory; from a node, go through i_bdev or the
// mapping's host instead.
static inline struct bdev_inode *BDEV_I(struct inode *inode)
{
	return container_of(inode, struct bdev_inode, vfs_inode);
}

struct bdev *I_BDEV(struct inode *inode) { return &BDEV_I(inode)->bdev; }
EXPORT_SYMBOL(I_BDEV);

// Guards all_bdevs, the device-node lists and the holder fields.
static DEFINE_SPINLOCK(bdev_lock);
// A device is listed from the bdget call that creates its inode until bdev_inode_forget_all takes
// it off. Walk it under bdev_lock.
static LIST_HEAD(all_bdevs);
static struct kmem_cache *bdev_cachep;
// The internal mount: kept for the life of the system.
struct vfsmount *bd_mnt;
static struct superblock *blockdev_superblock;

// Declared ahead of its definition because bdget installs it on new inodes.
extern const struct address_space_ops def_blk_aops;

// --- The "bdev" file system ---

static struct inode *bdev_alloc_inode(struct superblock *)
{
	struct bdev_inode *ei = (struct bdev_inode *)kmem_cache_alloc(bdev_cachep, GFP_KERNEL);
	return ei ? &ei->vfs_inode : nullptr;
}

static void bdev_destroy_inode(struct inode *inode)
{
	kmem_cache_free(bdev_cachep, BDEV_I(inode));
}

// Prepares the locks, the list heads and the embedded inode, none of which bdev_alloc_inode
// touches. The device number and the fields that go with it are filled in later, by bdev_set and
// bdget.
static void bdev_init_once(void *p)
{
	auto *ei = (struct bdev_inode *)p;
	struct bdev *bdev = &ei->bdev;
	memset(bdev, 0, sizeof(*bdev));
	mutex_init(&bdev->bd_mutex, "&bdev->bd_mutex");
	INIT_LIST_HEAD(&bdev->bd_inodes);
	INIT_LIST_HEAD(&bdev->bd_list);
	INIT_LIST_HEAD(&bdev->bd_holder_list);
	inode_init_once(&ei->vfs_inode);
	mutex_init(&bdev->bd_fsfreeze_mutex, "&bdev->bd_fsfreeze_mutex");
}

// The caller holds bdev_lock. While bound, the node's i_mapping names the device's cache, so it
// must go back to the node's own i_data before the binding ends. The binding's reference is not
// dropped here; bdev_inode_detach does that once the lock is released.
static void __bdev_inode_detach(struct inode *inode)
{
	list_del_init(&inode->i_devices);
	inode->i_bdev = nullptr;
	inode->i_mapping = &inode->i_data;
}

// The device's own inode goes: unbind every device node still naming it.
static void bdev_inode_forget_all(struct inode *inode)
{
	struct bdev *bdev = &BDEV_I(inode)->bdev;
	spin_lock(&bdev_lock);
	while (!list_empty(&bdev->bd_inodes)) {
		struct inode *i = list_first_entry(&bdev->bd_inodes, struct inode, i_devices);
		__bdev_inode_detach(i);
	}
	list_del_init(&bdev->bd_list);
	spin_unlock(&bdev_lock);
}

static constinit const struct sb_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.destroy_inode = bdev_destroy_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.clear_inode = bdev_inode_forget_all,
};

static int bd_get_sb(struct fs_type *fs_type, int, const char *, void *, struct vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "bdev:", &bdev_sops, BDEVFS_MAGIC, mnt);
}

static struct fs_type bd_type = {
	.name = "bdev",
	.get_sb = bd_get_sb,
	.kill_sb = kill_anon_super,
};

void bdev_cache_boot_init(void)
{
	// The cache must exist before the mount below, since the file system takes its inodes from it.
	// Failure at any step here panics.
	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(struct bdev_inode), 0, SLAB_PANIC, bdev_init_once);
	if (register_filesystem(&bd_type))
		panic("Cannot register bdev pseudo-fs");
	bd_mnt = kern_mount_data(&bd_type, nullptr);
	if (IS_ERR(bd_mnt))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = bd_mnt->mnt_sb;
}

// --- Finding devices ---

static int bdev_test(struct inode *inode, void *data)
{
	return BDEV_I(inode)->bdev.bd_dev == *(u32 *)data;
}

static int bdev_set(struct inode *inode, void *data)
{
	BDEV_I(inode)->bdev.bd_dev = *(u32 *)data;
	return 0;
}

// Different numbers may collide, for example 8:1 and 7:2, which both give 9. bdev_test settles it
// by comparing the whole number.
static u32 hash_devt(u32 dev) { return MAJOR(dev) + MINOR(dev); }

// Returns the device with a reference that the caller gives back through bdput, or null when no
// inode can be had. No disk need exist for the number: that is found out at open, which then fails
// with -ENXIO.
struct bdev *bdget(u32 dev)
{
	struct inode *inode = iget5_locked(blockdev_superblock, hash_devt(dev), bdev_test, bdev_set, &dev);
	if (!inode)
		return nullptr;
	struct bdev *bdev = &BDEV_I(inode)->bdev;
	if (inode->i_state & IST_NEW) {
		bdev->bd_contains = nullptr;
		bdev->bd_inode = inode;
		bdev->bd_block_size = 1u << inode->i_blkbits;
		bdev->bd_part_count = 0;
		bdev->bd_invalidated = 0;
		inode->i_mode = S_IFBLK;
		inode->i_rdev = dev;
		inode->i_bdev = bdev;
		inode->i_data.a_ops = &def_blk_aops;
		mapping_set_gfp_mask(&inode->i_data, GFP_USER);
		// A placeholder until the device is opened: bdev_open_common puts the disk queue's record
		// here, and the last close restores this one.
		inode->i_data.backing_dev_info = &default_backing_dev_info;
		spin_lock(&bdev_lock);
		list_add(&bdev->bd_list, &all_bdevs);
		spin_unlock(&bdev_lock);
		// Comes last, so that another bdget for the same number gets the inode with its fields set
		// and the device listed.
		unlock_new_inode(inode);
	}
	return bdev;
}
EXPORT_SYMBOL(bdget);

void bdput(struct bdev *bdev) { iput(bdev->bd_inode); }
EXPORT_SYMBOL(bdput);

struct bdev *bdev_grab(struct bdev *bdev)
{
	igrab(bdev->bd_inode);
	return bdev;
}
EXPORT_SYMBOL(bdev_grab);

unsigned long bdev_cached_pages_total(void)
{
	unsigned long ret = 0;
	spin_lock(&bdev_lock);
	struct bdev *bdev;
	list_for_each_entry(bdev, &all_bdevs, bd_list)
		ret += bdev->bd_inode->i_mapping->nrpages;
	spin_unlock(&bdev_lock);
	return ret;
}

// Gives the device behind a node, with a reference for the caller, or null. The first call binds
// the node to the device; later ones find the binding in i_bdev and skip the inode look-up.
struct bdev *bdev_acquire(struct inode *inode)
{
	spin_lock(&bdev_lock);
	struct bdev *bdev = inode->i_bdev;
	if (bdev) {
		bdev_grab(bdev);
		spin_unlock(&bdev_lock);
		return bdev;
	}
	spin_unlock(&bdev_lock);

	// Allocating an inode may sleep, so the spinlock is dropped around this call and i_bdev is
	// tested again afterwards. If another opener bound the node in between, that binding stays and
	// the reference taken here still serves the caller.
	bdev = bdget(inode->i_rdev);
	if (!bdev)
		return nullptr;
	spin_lock(&bdev_lock);
	if (!inode->i_bdev) {
		// The node's reference: this one stays with the binding, the
		// caller gets another.
		bdev_grab(bdev);
		inode->i_bdev = bdev;
		// From here on, I/O through this node uses the device's page cache, so two nodes with the
		// same number see the same pages.
		inode->i_mapping = bdev->bd_inode->i_mapping;
		list_add(&inode->i_devices, &bdev->bd_inodes);
	}
	spin_unlock(&bdev_lock);
	return bdev;
}
EXPORT_SYMBOL(bdev_acquire);

void bdev_inode_detach(struct inode *inode)
{
	struct bdev *bdev = nullptr;
	spin_lock(&bdev_lock);
	if (inode->i_bdev) {
		// A device's own inode also has i_bdev set, but bdget took no reference for it. Only nodes
		// of other file systems have one to give back.
		if (!inode->i_sb || inode->i_sb != blockdev_superblock)
			bdev = inode->i_bdev;
		__bdev_inode_detach(inode);
	}
	spin_unlock(&bdev_lock);
	// Done after unlocking: the last reference leads to bdev_inode_forget_all, which takes
	// bdev_lock itself.
	if (bdev)
		iput(bdev->bd_inode);
}

// Failure comes back as an ERR_PTR code, not as null. On success the caller owns a reference to a
// device that is not yet opened.
struct bdev *lookup_bdev(const char *pathname)
{
	if (!pathname || !*pathname)
		return (struct bdev *)ERR_PTR(-EINVAL);
	struct path path;
	int error = kern_path(pathname, WALK_FOLLOW, &path);
	if (error)
		return (struct bdev *)ERR_PTR(error);
	struct inode *inode = path.dentry->d_inode;
	struct bdev *bdev;
	if (!S_ISBLK(inode->i_mode))
		bdev = (struct bdev *)ERR_PTR(-ENOTBLK);
	else if (path.mnt->mnt_flags & MNTF_NODEV)
		bdev = (struct bdev *)ERR_PTR(-EACCES);
	else if (!(bdev = bdev_acquire(inode)))
		bdev = (struct bdev *)ERR_PTR(-ENOMEM);
	// The device is held by its own reference, so the path can be let go.
	path_put(&path);
	return bdev;
}
EXPORT_SYMBOL(lookup_bdev);

// --- Sizes ---

void bd_set_size(struct bdev *bdev, s64 size)
{
	u32 bsize = queue_logical_block_size(bdev_get_queue(bdev));
	bdev->bd_inode->i_size = size;
	// Doubles the block size for as long as the device's size remains a multiple of it, up to a
	// page. With 512-byte logical blocks and a size of 1 MiB + 1024 bytes, bit 512 is clear, so it
	// grows to 1024; bit 1024 is set, so it stops there and the last 1024 bytes stay addressable
	// as a whole block.
	while (bsize < PAGE_SIZE) {
		if ((u64)size & bsize)
			break;
		bsize <<= 1;
	}
	bdev->bd_block_size = bsize;
	bdev->bd_inode->i_blkbits = (u32)__builtin_ctz(bsize);
}
EXPORT_SYMBOL(bd_set_size);

void bdev_drop_cache(struct bdev *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	if (mapping->nrpages == 0)
		return;
	// The buffer look-up caches hold references to buffers of these pages, so they are emptied
	// before the pages go.
	invalidate_bh_lrus();
	truncate_inode_pages(mapping, 0);
}
EXPORT_SYMBOL(bdev_drop_cache);

int set_blocksize(struct bdev *bdev, int size)
{
	// Accepts powers of two from 512 bytes to a page. The next test also refuses a size below what
	// the device can address.
	if (size > (int)PAGE_SIZE || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if (size < (int)queue_logical_block_size(bdev_get_queue(bdev)))
		return -EINVAL;
	if (bdev->bd_block_size != (u32)size) {
		// Cached buffers are cut to the old block size. Dirty ones are written out while that size
		// still holds; then the size changes and the cache is dropped, so later reads build
		// buffers of the new size.
		sync_blockdev(bdev);
		bdev->bd_block_size = (u32)size;
		bdev->bd_inode->i_blkbits = (u32)__builtin_ctz((unsigned)size);
		bdev_drop_cache(bdev);
	}
	return 0;
}
EXPORT_SYMBOL(set_blocksize);

int bdev_sync_mapping(struct bdev *bdev, int wait)
{
	// No device, or a record carrying no cache: nothing to write.
	if (!bdev || !bdev->bd_inode)
		return 0;
	struct address_space *mapping = bdev->bd_inode->i_mapping;
	return wait ? filemap_write_and_wait(mapping) : filemap_flush(mapping);
}
EXPORT_SYMBOL(bdev_sync_mapping);

int sync_blockdev(struct bdev *bdev) { return bdev_sync_mapping(bdev, 1); }
EXPORT_SYMBOL(sync_blockdev);

// With a file system mounted, syncing goes through it, so that its own dirty data reaches the
// device too; otherwise the device's page cache is all there is to write.
int fsync_bdev(struct bdev *bdev)
{
	struct superblock *sb = get_super(bdev);
	if (sb) {
		int res = sync_filesystem(sb);
		drop_super(sb);
		return res;
	}
	return sync_blockdev(bdev);
}
EXPORT_SYMBOL(fsync_bdev);

// Discards cached data without writing it first. A nonzero result comes from invalidate_inodes and
// is what bdev_flush_disk reports as busy inodes.
int __invalidate_device(struct bdev *bdev)
{
	struct superblock *sb = get_super(bdev);
	int res = 0;
	if (sb) {
		shrink_dcache_sb(sb);
		res = invalidate_inodes(sb);
		drop_super(sb);
	}
	invalidate_bdev(bdev);
	return res;
}
EXPORT_SYMBOL(__invalidate_device);

void bdev_flush_disk(struct bdev *bdev)
{
	if (__invalidate_device(bdev)) {
		char name[BDEVNAME_SIZE] = "";
		if (bdev->bd_disk)
			disk_part_name(bdev->bd_disk, 0, name);
		printk(KERN_WARNING "VFS: busy inodes on changed media or resized disk %s\n", name);
	}
	// Leaves a note for bdev_open_common, which rescans the partitions when it next opens the
	// whole disk.
	if (bdev->bd_disk && disk_partitionable(bdev->bd_disk))
		bdev->bd_invalidated = 1;
}

// Compares in bytes: a capacity of 2048 sectors is 2048 << 9 = 1048576. The size is set before the
// flush. revalidate_disk calls this with bd_mutex held.
void check_disk_size_change(struct gendisk *disk, struct bdev *bdev)
{
	s64 disk_size = (s64)get_capacity(disk) << 9;
	s64 bdev_size = bdev->bd_inode->i_size;
	if (disk_size != bdev_size) {
		printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n", disk->disk_name,
		       (long long)bdev_size, (long long)disk_size);
		bd_set_size(bdev, disk_size);
		bdev_flush_disk(bdev);
	}
}
EXPORT_SYMBOL(check_disk_size_change);

int revalidate_disk(struct gendisk *disk)
{
	int ret = 0;
	if (disk->fops && disk->fops->revalidate_disk)
		ret = disk->fops->revalidate_disk(disk);
	// If no device can be had, the driver has still been asked and its answer is returned; just
	// the size update is skipped.
	struct bdev *bdev = bdget_disk(disk, 0);
	if (!bdev)
		return ret;
	mutex_lock(&bdev->bd_mutex);
	check_disk_size_change(disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	return ret;
}
EXPORT_SYMBOL(revalidate_disk);

int check_disk_change(struct bdev *bdev)
{
	struct gendisk *disk = bdev->bd_disk;
	const struct bdev_disk_ops *bdops = disk->fops;
	if (!bdops->media_changed || !bdops->media_changed(disk))
		return 0;
	// What is cached belongs to the old medium, so it goes before the driver reads the new
	// medium's properties.
	bdev_flush_disk(bdev);
	if (bdops->revalidate_disk)
		bdops->revalidate_disk(disk);
	return 1;
}
EXPORT_SYMBOL(check_disk_change);

// --- Open and close ---

static int bdev_close_common(struct bdev *bdev, u32 mode, int for_part);

// Takes over the caller's reference to bdev: success keeps it for the matching close, failure
// drops it. The first open binds the disk, the partition record and the size; later ones mostly
// add to bd_openers. A partition opens its whole disk through one recursive call with for_part
// set, which also counts in the whole disk's bd_part_count.
static int bdev_open_common(struct bdev *bdev, u32 mode, int for_part)
{
	struct gendisk *disk;
	int partno, ret;
restart:
	ret = -ENXIO;
	disk = disk_from_devt(bdev->bd_dev, &partno);
	if (!disk)
		goto out_bdput;

	mutex_lock(&bdev->bd_mutex);
	// Already open: bd_disk holds the disk and module references from the first open, so those
	// just taken by the look-up are given back.
	if (bdev->bd_openers) {
		put_disk(disk);
		if (disk->fops && disk->fops->owner)
			module_put(disk->fops->owner);
		disk = bdev->bd_disk;
		// The driver's open runs again for each open of the whole disk. A further open of a
		// partition skips it, as the partition holds the whole disk open once, from its first open
		// to its last close.
		if (bdev->bd_contains == bdev) {
			ret = 0;
			if (disk->fops->open)
				ret = disk->fops->open(bdev, mode);
			if (bdev->bd_invalidated && !ret)
				partitions_rescan(disk, bdev);
			if (ret) {
				mutex_unlock(&bdev->bd_mutex);
				goto out_bdput;
			}
		}
		goto success;
	}

	bdev->bd_disk = disk;
	// Starts out as the device itself. For a partition this changes only once the whole disk has
	// been opened, which is how out_clear knows whether there is a whole disk to close.
	bdev->bd_contains = bdev;
	if (!partno) {
		ret = -ENXIO;
		bdev->bd_part = disk_get_part(disk, partno);
		if (!bdev->bd_part)
			goto out_clear;
		if (disk->fops->open) {
			ret = disk->fops->open(bdev, mode);
			// The driver asks for another try. The lock, the references and the bindings are all
			// undone first, because the disk behind the number is looked up afresh.
			if (ret == -ERESTARTSYS) {
				disk_put_part(bdev->bd_part);
				bdev->bd_part = nullptr;
				bdev->bd_disk = nullptr;
				bdev->bd_contains = nullptr;
				mutex_unlock(&bdev->bd_mutex);
				put_disk(disk);
				if (disk->fops->owner)
					module_put(disk->fops->owner);
				goto restart;
			}
			if (ret)
				goto out_clear;
		}
		bd_set_size(bdev, (s64)get_capacity(disk) << 9);
		struct backing_dev_info *bdi = disk->queue ? queue_bdi(disk->queue) : &default_backing_dev_info;
		bdev->bd_inode->i_data.backing_dev_info = bdi;
		if (bdev->bd_invalidated)
			partitions_rescan(disk, bdev);
	} else {
		// The whole disk is partition 0 and takes the branch above, so the recursion is one level
		// deep.
		BUG_ON(for_part);
		struct bdev *whole = bdget_disk(disk, 0);
		ret = -ENOMEM;
		if (!whole)
			goto out_clear;
		// On failure this call has already dropped the reference to whole, so out_clear must not
		// close it; bd_contains still points at bdev and prevents that.
		ret = bdev_open_common(whole, mode, 1);
		if (ret)
			goto out_clear;
		// What the whole disk holds dirty reaches the sectors this view
		// reads from now on.
		sync_blockdev(whole);
		bdev->bd_contains = whole;
		bdev->bd_inode->i_data.backing_dev_info = whole->bd_inode->i_data.backing_dev_info;
		bdev->bd_part = disk_get_part(disk, partno);
		// The disk may have gone away, or the partition may be missing or empty. The whole disk is
		// open by now, and out_clear closes it through bd_contains.
		if (!(disk->flags & GENHD_FL_UP) || !bdev->bd_part || !bdev->bd_part->nr_sects) {
			ret = -ENXIO;
			goto out_clear;
		}
		bd_set_size(bdev, (s64)bdev->bd_part->nr_sects << 9);
	}
success:
	bdev->bd_openers++;
	if (for_part)
		bdev->bd_part_count++;
	mutex_unlock(&bdev->bd_mutex);
	return 0;

out_clear:
	disk_put_part(bdev->bd_part);
	bdev->bd_disk = nullptr;
	bdev->bd_part = nullptr;
	bdev->bd_inode->i_data.backing_dev_info = &default_backing_dev_info;
	// Balances the recursive open above, hence for_part 1.
	if (bdev != bdev->bd_contains && bdev->bd_contains)
		bdev_close_common(bdev->bd_contains, mode, 1);
	bdev->bd_contains = nullptr;
	mutex_unlock(&bdev->bd_mutex);
	put_disk(disk);
	if (disk->fops && disk->fops->owner)
		module_put(disk->fops->owner);
out_bdput:
	bdput(bdev);
	return ret;
}

int blkdev_get(struct bdev *bdev, u32 mode) { return bdev_open_common(bdev, mode, 0); }
EXPORT_SYMBOL(blkdev_get);

// Undoes one open and drops its reference to bdev. The last close writes out and empties the page
// cache, unbinds the disk, and then closes the whole disk if bdev is a partition. The result is
// what the driver's release returned, or 0 if it was not called.
static int bdev_close_common(struct bdev *bdev, u32 mode, int for_part)
{
	int ret = 0;
	struct gendisk *disk = bdev->bd_disk;
	struct bdev *victim = nullptr;

	mutex_lock(&bdev->bd_mutex);
	if (for_part)
		bdev->bd_part_count--;
	if (!--bdev->bd_openers) {
		// Comes before the driver's release, while the device can still take the dirty pages; the
		// cache is dropped after they are written.
		sync_blockdev(bdev);
		bdev_drop_cache(bdev);
	}
	if (bdev->bd_contains == bdev && disk->fops->release)
		ret = disk->fops->release(disk, mode);
	if (!bdev->bd_openers) {
		// Read now, because put_disk below may free the disk. The module goes last, since
		// releasing the disk may still need its code.
		struct module *owner = disk->fops ? disk->fops->owner : nullptr;
		disk_put_part(bdev->bd_part);
		bdev->bd_part = nullptr;
		bdev->bd_disk = nullptr;
		bdev->bd_inode->i_data.backing_dev_info = &default_backing_dev_info;
		if (bdev != bdev->bd_contains)
			victim = bdev->bd_contains;
		bdev->bd_contains = nullptr;
		put_disk(disk);
		if (owner)
			module_put(owner);
	}
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	// The whole disk is closed after bdev's own mutex is released; bd_contains was cleared above,
	// so victim is the remaining pointer to it.
	if (victim)
		bdev_close_common(victim, mode, 1);
	return ret;
}

int blkdev_put(struct bdev *bdev, u32 mode) { return bdev_close_common(bdev, mode, 0); }
EXPORT_SYMBOL(blkdev_put);

struct bdev *open_by_devnum(u32 dev, u32 mode)
{
	struct bdev *bdev = bdget(dev);
	if (!bdev)
		return (struct bdev *)ERR_PTR(-ENOMEM);
	// A failed blkdev_get has already dropped the reference from bdget, so there is nothing to put
	// here.
	int err = blkdev_get(bdev, mode);
	return err ? (struct bdev *)ERR_PTR(err) : bdev;
}
EXPORT_SYMBOL(open_by_devnum);

// --- Claims ---

// The holder of a whole disk whose partitions are claimed apart.
static int bd_claim_marker;

// Called under bdev_lock. The same holder may claim again. Otherwise a partition is refused if its
// disk is held by a real holder, and a disk is refused if a partition is claimed, because
// bd_holder then carries the marker. Two partitions of one disk can have different holders.
static int bd_may_claim(struct bdev *bdev, struct bdev *whole, void *holder)
{
	if (bdev->bd_holder == holder)
		return 0;
	if (bdev->bd_holder)
		return -EBUSY;
	if (whole == bdev)
		return 0;
	if (whole->bd_holder == (void *)&bd_claim_marker)
		return 0;
	if (whole->bd_holder)
		return -EBUSY;
	return 0;
}

// The device must be open, as bd_contains is null before that. Each success needs one bd_release.
int bd_claim(struct bdev *bdev, void *holder)
{
	struct bdev *whole = bdev->bd_contains;
	spin_lock(&bdev_lock);
	int res = bd_may_claim(bdev, whole, holder);
	if (!res) {
		// The order matters when bdev is the whole disk: the marker is written first and then
		// replaced by the real holder, and bd_holders rises by 2. bd_release takes both counts off
		// again, so the holder is cleared by the second decrement.
		whole->bd_holders++;
		whole->bd_holder = (void *)&bd_claim_marker;
		bdev->bd_holders++;
		bdev->bd_holder = holder;
	}
	spin_unlock(&bdev_lock);
	return res;
}
EXPORT_SYMBOL(bd_claim);

void bd_release(struct bdev *bdev)
{
	spin_lock(&bdev_lock);
	if (!--bdev->bd_contains->bd_holders)
		bdev->bd_contains->bd_holder = nullptr;
	if (!--bdev->bd_holders)
		bdev->bd_holder = nullptr;
	spin_unlock(&bdev_lock);
}
EXPORT_SYMBOL(bd_release);

// One per pair of claimed device and claiming disk.
struct bd_holder {
	struct list_head list;
	// Claims by this disk on this device; the links go when it reaches 0.
	int count;
	// The claiming disk's slave_dir, also the key that find_bd_holder compares. It receives a link
	// to sdev.
	struct kobject *sdir;
	struct kobject *hdev;
	// The claimed device's holder_dir, which receives a link to hdev.
	struct kobject *hdir;
	struct kobject *sdev;
};

static struct bd_holder *find_bd_holder(struct bdev *bdev, struct kobject *sdir)
{
	struct bd_holder *h;
	list_for_each_entry(h, &bdev->bd_holder_list, list)
		if (h->sdir == sdir)
			return h;
	return nullptr;
}

// Claims bdev for holder and shows the relation in sysfs by two links: the claimed device in the
// disk's slave_dir, and the disk in the device's holder_dir. bd_mutex guards bd_holder_list and
// the counts. Undo with bd_release_from_disk.
int bd_claim_by_disk(struct bdev *bdev, void *holder, struct gendisk *disk)
{
	if (!disk->slave_dir)
		return -EINVAL;
	struct bd_holder *h = (struct bd_holder *)kzalloc(sizeof(struct bd_holder), GFP_KERNEL);
	if (!h)
		return -ENOMEM;
	mutex_lock(&bdev->bd_mutex);
	int res = bd_claim(bdev, holder);
	if (res)
		goto out_free;
	{
		// A repeated claim by the same disk finds its links in place, so it just counts. bd_claim
		// has counted it as well, and each release takes one off both.
		struct bd_holder *found = find_bd_holder(bdev, disk->slave_dir);
		if (found) {
			found->count++;
			goto out_free;
		}
	}
	h->count = 1;
	h->sdir = kobject_get(disk->slave_dir);
	h->sdev = bdev->bd_part ? kobject_get(&part_to_dev(bdev->bd_part)->kobj) : nullptr;
	h->hdir = bdev->bd_part ? kobject_get(bdev->bd_part->holder_dir) : nullptr;
	h->hdev = kobject_get(&disk_to_dev(disk)->kobj);
	if (!h->sdir || !h->sdev || !h->hdir || !h->hdev) {
		res = -EBUSY;
		goto out_put;
	}
	res = sysfs_create_link(h->sdir, h->sdev, kobject_name(h->sdev));
	if (res)
		goto out_put;
	res = sysfs_create_link(h->hdir, h->hdev, kobject_name(h->hdev));
	if (res) {
		// Both links exist or neither does, so the first one is taken back.
		sysfs_remove_link(h->sdir, kobject_name(h->sdev));
		goto out_put;
	}
	list_add_tail(&h->list, &bdev->bd_holder_list);
	mutex_unlock(&bdev->bd_mutex);
	return 0;
out_put:
	kobject_put(h->sdir);
	kobject_put(h->sdev);
	kobject_put(h->hdir);
	kobject_put(h->hdev);
	bd_release(bdev);
	h->count = 0;
out_free:
	mutex_unlock(&bdev->bd_mutex);
	// Reached with a refused claim, a repeated one or a failed set-up; h is on no list in any of
	// these.
	if (!res || !h->count)
		kfree(h);
	return res;
}
EXPORT_SYMBOL(bd_claim_by_disk);

// The counterpart of bd_claim_by_disk. The claim is released even when no link record is found.
void bd_release_from_disk(struct bdev *bdev, struct gendisk *disk)
{
	mutex_lock(&bdev->bd_mutex);
	bd_release(bdev);
	struct bd_holder *h = disk->slave_dir ? find_bd_holder(bdev, disk->slave_dir) : nullptr;
	if (h) {
		BUG_ON(h->count <= 0);
		if (!--h->count) {
			list_del(&h->list);
			sysfs_remove_link(h->sdir, kobject_name(h->sdev));
			sysfs_remove_link(h->hdir, kobject_name(h->hdev));
			kobject_put(h->sdir);
			kobject_put(h->sdev);
			kobject_put(h->hdir);
			kobject_put(h->hdev);
			kfree(h);
		}
	}
	mutex_unlock(&bdev->bd_mutex);
}
EXPORT_SYMBOL(bd_release_from_disk);

// On success the device is open and claimed, and close_bdev_exclusive undoes both. Errors come
// back as ERR_PTR codes with nothing left open.
struct bdev *open_bdev_exclusive(const char *path, u32 mode, void *holder)
{
	struct bdev *bdev = lookup_bdev(path);
	if (IS_ERR(bdev))
		return bdev;
	int error = blkdev_get(bdev, mode);
	// blkdev_get dropped the reference itself, so this path must not go through the label below.
	if (error)
		return (struct bdev *)ERR_PTR(error);
	error = -EACCES;
	if ((mode & FMODE_WRITE) && bdev_read_only(bdev))
		goto blkdev_put;
	error = bd_claim(bdev, holder);
	if (error)
		goto blkdev_put;
	return bdev;
blkdev_put:
	// The function, not the label: labels have a name space of their own in C++.
	blkdev_put(bdev, mode);
	return (struct bdev *)ERR_PTR(error);
}
EXPORT_SYMBOL(open_bdev_exclusive);

void close_bdev_exclusive(struct bdev *bdev, u32 mode)
{
	// The claim goes first, because the last close clears bd_contains, which bd_release follows.
	bd_release(bdev);
	blkdev_put(bdev, mode);
}
EXPORT_SYMBOL(close_bdev_exclusive);

// --- Freezing ---

// Freeze levels of s_frozen: writers wait from the first on.
enum { SB_UNFROZEN = 0, SB_FREEZE_WRITE = 1, SB_FREEZE_TRANS = 2 };

// Freezes nest: the first one does the work, later ones add to the count, and the matching number
// of thaw_bdev calls ends it. Returns the file system's superblock, null if there is none, or an
// ERR_PTR when the file system refuses. bd_fsfreeze_mutex is held throughout, so a second caller
// returns only after the first freeze is complete.
struct superblock *freeze_bdev(struct bdev *bdev)
{
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (++bdev->bd_fsfreeze_count > 1) {
		// Already frozen: the instance, no further reference kept.
		struct superblock *sb = bdev->bd_super;
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	struct superblock *sb = bdev->bd_super;
	// Without a file system the device is just written out. The count stays raised, so this needs
	// a thaw too, with a null sb.
	if (!sb) {
		sync_blockdev(bdev);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return nullptr;
	}
	anon_down_write(&sb->s_umount);
	if (sb->s_flags & MS_RDONLY) {
		__atomic_store_n(&sb->s_frozen, SB_FREEZE_TRANS, __ATOMIC_RELEASE);
		anon_up_write(&sb->s_umount);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	// New writers are held off first, then what is already dirty is written out, and only then
	// does the level rise to SB_FREEZE_TRANS. In the other order, writers could dirty more data
	// behind the sync.
	__atomic_store_n(&sb->s_frozen, SB_FREEZE_WRITE, __ATOMIC_RELEASE);
	sync_filesystem(sb);
	__atomic_store_n(&sb->s_frozen, SB_FREEZE_TRANS, __ATOMIC_RELEASE);
	sync_blockdev(sb->s_bdev);
	if (sb->s_op->freeze_fs) {
		int err = sb->s_op->freeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem freeze failed\n");
			// Back to the state before the call: level, waiters and count. A failed freeze needs
			// no thaw.
			__atomic_store_n(&sb->s_frozen, SB_UNFROZEN, __ATOMIC_RELEASE);
			wake_up(&sb->s_wait_unfrozen);
			anon_up_write(&sb->s_umount);
			bdev->bd_fsfreeze_count--;
			mutex_unlock(&bdev->bd_fsfreeze_mutex);
			return (struct superblock *)ERR_PTR(err);
		}
	}
	anon_up_write(&sb->s_umount);
	sync_blockdev(bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}
EXPORT_SYMBOL(freeze_bdev);

int thaw_bdev(struct bdev *bdev, struct superblock *sb)
{
	int err = 0;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	// Nothing to thaw, still frozen by someone else, or no file system: all return 0. The
	// decrement happens in the middle test, so a count of 2 becomes 1 and the file system stays
	// frozen.
	if (!bdev->bd_fsfreeze_count || --bdev->bd_fsfreeze_count > 0 || !sb)
		goto out;
	BUG_ON(sb->s_bdev != bdev);
	anon_down_write(&sb->s_umount);
	if (!(sb->s_flags & MS_RDONLY) && sb->s_op->unfreeze_fs) {
		err = sb->s_op->unfreeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem thaw failed\n");
			// The file system stays frozen, so the count is restored and the caller can try again.
			bdev->bd_fsfreeze_count++;
			anon_up_write(&sb->s_umount);
			goto out;
		}
	}
	// The level is stored before the wake-up, so that woken writers find it already at
	// SB_UNFROZEN.
	__atomic_store_n(&sb->s_frozen, SB_UNFROZEN, __ATOMIC_RELEASE);
	wake_up(&sb->s_wait_unfrozen);
	anon_up_write(&sb->s_umount);
out:
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return err;
}
EXPORT_SYMBOL(thaw_bdev);

// --- The device's own page cache ---

int bdev_map_block(struct inode *inode, u64 block, struct buffer_head *bh, int create)
{
	loff_t size = inode->i_size;
	// One past the last whole block; a size of 0 counts as no limit. An 8192-byte device with
	// 4096-byte blocks gives 2, so blocks 0 and 1 map.
	u64 last = size ? (u64)size >> inode->i_blkbits : ~0ull;
	// Past the end a read succeeds with the buffer left unmapped, while a write gets -EIO.
	if (block >= last)
		return create ? -EIO : 0;
	bh->b_bdev = I_BDEV(inode);
	bh->b_blocknr = block;
	bh->b_state |= BH_MAPPED;
	return 0;
}
EXPORT_SYMBOL(bdev_map_block);

// Like bdev_map_block, but for a run of blocks: b_size brings the bytes wanted and returns the
// bytes mapped. On a device of 10 blocks of 4096 bytes, a request for 16384 bytes at block 8 wants
// 4, has 2, and comes back as 8192. A read wholly past the end returns 0 with b_size 0.
int bdev_map_blocks(struct inode *inode, u64 block, struct buffer_head *bh, int create)
{
	loff_t size = inode->i_size;
	u64 end = size ? (u64)size >> inode->i_blkbits : ~0ull;
	u64 want = bh->b_size >> inode->i_blkbits;
	u64 have = block < end ? end - block : 0;
	if (want > have)
		want = have;
	if (!want) {
		if (create)
			return -EIO;
		bh->b_size = 0;
		return 0;
	}
	bh->b_bdev = I_BDEV(inode);
	bh->b_blocknr = block;
	bh->b_size = (size_t)(want << inode->i_blkbits);
	bh->b_state |= BH_MAPPED;
	return 0;
}
EXPORT_SYMBOL(bdev_map_blocks);

static int bdev_writepage(struct page *page, struct writeback_ctl *wbc)
{
	return block_write_full_page(page, bdev_map_block, wbc);
}

static int bdev_readpage(struct file *, struct page *page)
{
	return block_read_full_page(page, bdev_map_block);
}

static int bdev_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
			    unsigned int flags, struct page **pagep, void **fsdata)
{
	*pagep = nullptr;
	return block_write_begin(nullptr, mapping, pos, len, flags, pagep, fsdata, bdev_map_block);
}

static int bdev_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			  unsigned int copied, struct page *page, void *fsdata)
{
	int ret = block_write_end(file, mapping, pos, len, copied, page, fsdata);
	// block_write_begin returned the page locked and referenced; both end here, whatever ret says.
	unlock_page(page);
	page_cache_release(page);
	return ret;
}

static int bdev_release_page(struct page *page, gfp_t wait)
{
	// A mounted file system may keep state of its own on the buffers, so its hook, if it has one,
	// decides whether they can be freed.
	struct superblock *super = I_BDEV(page->mapping->host)->bd_super;
	if (super && super->s_op->bdev_try_to_free_page)
		return super->s_op->bdev_try_to_free_page(super, page, wait);
	return try_to_free_buffers(page);
}

static ssize_t bdev_direct_io(int rw, struct kiocb *iocb, const struct iovec *iov, loff_t offset,
			      unsigned long nr_segs)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	return __blockdev_direct_IO(rw, iocb, inode, I_BDEV(inode), iov, offset, nr_segs, bdev_map_blocks, nullptr,
				    DIO_NO_LOCKING);
}

constinit const struct address_space_ops def_blk_aops = {
	.writepage = bdev_writepage,
	.readpage = bdev_readpage,
	.sync_page = block_sync_page,
	.writepages = generic_writepages,
	.write_begin = bdev_write_begin,
	.write_end = bdev_write_end,
	.releasepage = bdev_release_page,
	.direct_IO = bdev_direct_io,
};

// --- File operations of block-device nodes ---

static loff_t bdev_file_llseek(struct file *file, loff_t offset, int origin)
{
	// The device's own inode, not the node's: i_size is kept there.
	struct inode *bd_inode = file->f_mapping->host;
	mutex_lock(&bd_inode->i_mutex);
	loff_t size = bd_inode->i_size;
	loff_t retval;
	switch (origin) {
	case 2: // from the end
		offset += size;
		break;
	case 1: // from the current position
		offset += file->f_pos;
		break;
	case 0:
		break;
	default:
		offset = -1;
	}
	retval = -EINVAL;
	// Seeking to exactly the end is allowed, beyond it is not. A bad origin was turned into -1 and
	// fails here as well.
	if (offset >= 0 && offset <= size) {
		if (offset != file->f_pos)
			file->f_pos = offset;
		retval = offset;
	}
	mutex_unlock(&bd_inode->i_mutex);
	return retval;
}

static int block_fsync(struct file *filp, struct dentry *, int)
{
	return sync_blockdev(I_BDEV(filp->f_mapping->host));
}

// --- One disk, several caches ---
//
// A partition and its whole disk keep the same sectors in two page caches.
// A write through one view of a disk while another is open goes to the
// disk at once; before it the other views write out what they hold dirty
// of those sectors (older data), after it they drop what they cache of
// them, so a read through any view sees the write.

static loff_t bdev_start_byte(struct bdev *bdev) { return (loff_t)bdev->bd_part->start_sect << 9; }

// The byte range [first, last] of the disk as seen through view, as page
// indexes of its cache; false when the view does not cover any of it.
static bool bdev_view_pages(struct bdev *view, loff_t first, loff_t last, u32 *lo, u32 *hi)
{
	loff_t start = bdev_start_byte(view), end = start + ((loff_t)view->bd_part->nr_sects << 9);
	if (last < start || first >= end)
		return false;
	// Clips the range to the view and makes it relative to the view's start. For a partition
	// starting at 1048576 with 4096-byte pages, the bytes 1052672 to 1060863 become 4096 to 12287,
	// which are pages 1 and 2.
	loff_t a = (first > start ? first : start) - start, b = (last < end - 1 ? last : end - 1) - start;
	*lo = (u32)(a >> PAGE_SHIFT);
	*hi = (u32)(b >> PAGE_SHIFT);
	return true;
}

enum class view_step { flush, drop };

// Calls the step on every other open view of bdev's disk with pages in the
// range; the count of such views.
static int bdev_other_views(struct bdev *bdev, loff_t first, loff_t last, view_step step)
{
	int views = 0;
	struct bdev *held = nullptr;
	spin_lock(&bdev_lock);
	struct list_head *pos = all_bdevs.next;
	while (pos != &all_bdevs) {
		struct bdev *v = list_entry(pos, struct bdev, bd_list);
		pos = pos->next;
		if (v == bdev || v->bd_disk != bdev->bd_disk || !v->bd_openers || !v->bd_part)
			continue;
		// Counted before the cache and range tests, so another open view that caches nothing of
		// the range still makes the caller write through.
		views++;
		u32 lo, hi;
		if (!v->bd_inode->i_mapping->nrpages || !bdev_view_pages(v, first, last, &lo, &hi))
			continue;
		// The reference keeps v on the list while the lock is dropped.
		bdev_grab(v);
		spin_unlock(&bdev_lock);
		// The previous view is put only now that the lock is dropped, because a last bdput takes
		// bdev_lock. The same goes for the one after the loop.
		if (held)
			bdput(held);
		held = v;
		struct address_space *mapping = v->bd_inode->i_mapping;
		if (step == view_step::flush)
			filemap_write_and_wait_range(mapping, (loff_t)lo << PAGE_SHIFT, ((loff_t)(hi + 1) << PAGE_SHIFT) - 1);
		else
			invalidate_inode_pages2_range(mapping, lo, hi);
		spin_lock(&bdev_lock);
		// Read again under the lock, as the neighbour noted earlier may have left the list
		// meanwhile. v itself is still listed.
		pos = v->bd_list.next;
	}
	spin_unlock(&bdev_lock);
	if (held)
		bdput(held);
	return views;
}

static ssize_t blkdev_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
	struct file *file = iocb->ki_filp;
	BUG_ON(iocb->ki_pos != pos);
	struct bdev *bdev = I_BDEV(file->f_mapping->host);
	size_t count = 0;
	for (unsigned long i = 0; i < nr_segs; i++)
		count += iov[i].iov_len;
	bool shared = bdev->bd_part && count;
	loff_t first = 0, last = 0;
	if (shared) {
		// pos is relative to this view. Adding its start gives disk offsets, which the other views
		// can be compared with.
		first = bdev_start_byte(bdev) + pos;
		last = first + (loff_t)count - 1;
		// Older dirty pages in other views must reach the disk before the new data, or their later
		// write-back would overwrite it.
		shared = bdev_other_views(bdev, first, last, view_step::flush) > 0;
	}
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	if (ret > 0 || ret == -EIOCBQUEUED) {
		ssize_t err = generic_write_sync(file, pos, ret);
		if (err < 0 && ret > 0)
			ret = err;
	}
	if (shared && ret > 0) {
		// The new data must be on the disk before the other views drop their pages; otherwise a
		// read through one of them could fetch the old sectors again. Just the ret bytes actually
		// written are covered.
		int err = filemap_write_and_wait_range(file->f_mapping, pos, pos + ret - 1);
		bdev_other_views(bdev, first, first + ret - 1, view_step::drop);
		if (err < 0)
			ret = err;
	}
	return ret;
}

static int bdev_file_open(struct inode *inode, struct file *filp)
{
	filp->f_flags |= O_LARGEFILE;
	if (filp->f_flags & O_NONBLOCK)
		filp->f_mode |= FMODE_NDELAY;
	if (filp->f_flags & O_EXCL)
		filp->f_mode |= FMODE_EXCL;
	if ((filp->f_flags & O_ACCMODE) == 3)
		filp->f_mode |= FMODE_WRITE_IOCTL;

	struct bdev *bdev = bdev_acquire(inode);
	if (!bdev)
		return -ENOMEM;
	// The file works on the device's page cache. The other operations here find the device again
	// through this mapping's host.
	filp->f_mapping = bdev->bd_inode->i_mapping;
	int res = blkdev_get(bdev, filp->f_mode);
	if (res)
		return res;
	if (filp->f_mode & FMODE_EXCL) {
		// The open file itself is the holder, so bdev_file_release can recognise its own claim,
		// and a second O_EXCL open is refused because its file differs.
		res = bd_claim(bdev, filp);
		if (res)
			blkdev_put(bdev, filp->f_mode);
	}
	return res;
}

static int bdev_file_release(struct inode *inode, struct file *filp)
{
	struct bdev *bdev = I_BDEV(filp->f_mapping->host);
	if (bdev->bd_holder == filp)
		bd_release(bdev);
	return blkdev_put(bdev, filp->f_mode);
}

static long bdev_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct bdev *bdev = I_BDEV(file->f_mapping->host);
	u32 mode = file->f_mode;
	// Taken from f_flags on each call rather than from the mode fixed at open, since O_NONBLOCK
	// can be changed on an open file.
	if (file->f_flags & O_NONBLOCK)
		mode |= FMODE_NDELAY;
	else
		mode &= ~FMODE_NDELAY;
	return blkdev_ioctl(bdev, mode, cmd, arg);
}

constinit const struct file_operations def_blk_fops = {
	.owner = nullptr,
	.llseek = bdev_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = blkdev_aio_write,
	.unlocked_ioctl = bdev_file_ioctl,
	.mmap = generic_file_mmap,
	.open = bdev_file_open,
	.release = bdev_file_release,
	.fsync = block_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};
EXPORT_SYMBOL(def_blk_fops);

// For kernel callers: arg is passed as it is. A command that takes a record
// gets one in kernel memory, so only a driver that answers kernel callers
// (a disc drive's table of contents) fills it; a driver that copies from
// user memory fails the copy, as the address is no user address.
int ioctl_by_bdev(struct bdev *bdev, unsigned int cmd, unsigned long arg)
{
	return blkdev_ioctl(bdev, 0, cmd, arg);
}
EXPORT_SYMBOL(ioctl_by_bdev);

}
