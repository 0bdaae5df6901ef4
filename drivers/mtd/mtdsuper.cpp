// drivers/mtd/mtdsuper.cpp: mounting a filesystem on an MTD device named
// "mtd:NAME", "mtdN" or by the path of its MTD block device; the super
// block holds the device until it is killed.
#include <orvane/mtd/mtd.h>
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/mount.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

static int get_sb_mtd_compare(struct superblock *sb, void *mtd)
{
	return sb->s_mtd == (struct mtd_device *)mtd;
}

static int get_sb_mtd_set(struct superblock *sb, void *data)
{
	struct mtd_device *mtd = (struct mtd_device *)data;
	sb->s_mtd = mtd;
	sb->s_dev = MKDEV(MTD_BLOCK_MAJOR, mtd->index);
	sb->s_bdi = mtd->backing_dev_info;
	return 0;
}

// Mounts on a device the caller holds; the hold passes to a new super
// block, or is given back when the device is mounted already.
static int get_sb_mtd_aux(struct fs_type *fs_type, int flags, void *data, struct mtd_device *mtd,
			  int (*fill_super)(struct superblock *, void *, int), struct vfsmount *mnt)
{
	struct superblock *sb = sget(fs_type, get_sb_mtd_compare, get_sb_mtd_set, mtd);
	if (IS_ERR(sb)) {
		put_mtd_device(mtd);
		return (int)PTR_ERR(sb);
	}
	if (sb->s_root) {
		put_mtd_device(mtd);
	} else {
		sb->s_flags = (u32)flags;
		int ret = fill_super(sb, data, (flags & MS_SILENT) ? 1 : 0);
		if (ret < 0) {
			deactivate_locked_super(sb);
			return ret;
		}
		sb->s_flags |= SBF_ACTIVE;
	}
	simple_set_mnt(mnt, sb);
	return 0;
}

static int get_sb_mtd_nr(struct fs_type *fs_type, int flags, void *data, int mtdnr,
			 int (*fill_super)(struct superblock *, void *, int), struct vfsmount *mnt)
{
	struct mtd_device *mtd = get_mtd_device(nullptr, mtdnr);
	if (IS_ERR(mtd))
		return (int)PTR_ERR(mtd);
	return get_sb_mtd_aux(fs_type, flags, data, mtd, fill_super, mnt);
}

int get_sb_mtd(struct fs_type *fs_type, int flags, const char *dev_name, void *data,
	       int (*fill_super)(struct superblock *sb, void *data, int silent), struct vfsmount *mnt)
{
	if (!dev_name)
		return -EINVAL;

	if (dev_name[0] == 'm' && dev_name[1] == 't' && dev_name[2] == 'd') {
		if (dev_name[3] == ':') {
			for (int i = 0; i < MAX_MTD_DEVICES; i++) {
				struct mtd_device *mtd = get_mtd_device(nullptr, i);
				if (IS_ERR(mtd))
					continue;
				if (!strcmp(mtd->name, dev_name + 4))
					return get_sb_mtd_aux(fs_type, flags, data, mtd, fill_super, mnt);
				put_mtd_device(mtd);
			}
			printk(KERN_NOTICE "MTD: MTD device with name \"%s\" not found.\n", dev_name + 4);
		} else if (dev_name[3] >= '0' && dev_name[3] <= '9') {
			char *end;
			unsigned long long mtdnr = simple_strtoull(dev_name + 3, &end, 0);
			// A number too big for the table is refused there, not wrapped.
			if (!*end)
				return get_sb_mtd_nr(fs_type, flags, data, mtdnr < MAX_MTD_DEVICES ? (int)mtdnr : MAX_MTD_DEVICES,
						     fill_super, mnt);
		}
	}

	struct bdev *bdev = lookup_bdev(dev_name);
	if (IS_ERR(bdev))
		return (int)PTR_ERR(bdev);
	u32 devt = bdev->bd_dev;
	bdput(bdev);
	if (MAJOR(devt) == MTD_BLOCK_MAJOR)
		return get_sb_mtd_nr(fs_type, flags, data, (int)MINOR(devt), fill_super, mnt);

	if (!(flags & MS_SILENT))
		printk(KERN_NOTICE "MTD: Attempt to mount non-MTD device \"%s\"\n", dev_name);
	return -EINVAL;
}
EXPORT_SYMBOL_GPL(get_sb_mtd);

void kill_mtd_super(struct superblock *sb)
{
	struct mtd_device *mtd = sb->s_mtd;
	generic_shutdown_super(sb);
	put_mtd_device(mtd);
	sb->s_mtd = nullptr;
}
EXPORT_SYMBOL_GPL(kill_mtd_super);

}
