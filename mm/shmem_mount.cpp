// tmpfs mounts: the options with their limits, mounting and remounting,
// the option display, statfs and the boot-time internal instance.
#include <orvane/shmem_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/statfs.h>
#include <orvane/seq_file.h>
#include <orvane/backing-dev.h>
#include <orvane/mm.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "shmem_internal.h"

#define TMPFS_DEFAULT_MODE 01777

extern "C" {

// --- Options ---

static unsigned long default_block_limit(void) { return totalram_pages / 2; }

static unsigned long default_inode_limit(void)
{
	unsigned long low = totalram_pages - totalhigh_pages;
	return low < totalram_pages / 2 ? low : totalram_pages / 2;
}

// The next option of *text: commas end it unless a digit follows.
static char *next_option(char **text)
{
	char *start = *text;
	char *p = start;
	for (;; p++) {
		if (!*p) {
			*text = p;
			return start;
		}
		if (*p == ',' && !(p[1] >= '0' && p[1] <= '9')) {
			*p = '\0';
			*text = p + 1;
			return start;
		}
	}
}

static bool page_count_of(unsigned long long bytes, unsigned long *pages)
{
	unsigned long long n = (bytes + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (bytes > ~0ULL - PAGE_SIZE || n != (unsigned long)n)
		return false;
	*pages = (unsigned long)n;
	return true;
}

int tmpfs_parse_options(char *options, struct tmpfs_sb_info *sbinfo, int remount)
{
	char *text = options;
	while (text && *text) {
		char *name = next_option(&text);
		if (!*name)
			continue;
		char *value = strchr(name, '=');
		if (!value) {
			printk(KERN_ERR "tmpfs: No value for mount option '%s'\n", name);
			return 1;
		}
		*value++ = '\0';
		char *rest = value;
		if (!strcmp(name, "size")) {
			unsigned long long size = memparse(value, &rest);
			if (rest != value && *rest == '%') {
				// A percentage too large to compute is no limit at all.
				unsigned long long unit = (unsigned long long)PAGE_SIZE * totalram_pages;
				if (unit && size > ~0ULL / unit)
					goto bad_value;
				size = size * unit / 100;
				rest++;
			}
			if (rest == value || *rest || !page_count_of(size, &sbinfo->block_limit))
				goto bad_value;
		} else if (!strcmp(name, "nr_blocks") || !strcmp(name, "nr_inodes")) {
			unsigned long long n = memparse(value, &rest);
			if (rest == value || *rest || n != (unsigned long)n)
				goto bad_value;
			if (name[3] == 'b')
				sbinfo->block_limit = (unsigned long)n;
			else
				sbinfo->inode_limit = (unsigned long)n;
		} else if (!strcmp(name, "mode") || !strcmp(name, "uid") || !strcmp(name, "gid")) {
			if (remount)
				continue;
			unsigned long n = simple_strtoul(value, &rest, name[0] == 'm' ? 8 : 0);
			if (rest == value || *rest)
				goto bad_value;
			if (name[0] == 'm')
				sbinfo->mode = (u16)(n & 07777);
			else if (name[0] == 'u')
				sbinfo->uid = (u32)n;
			else
				sbinfo->gid = (u32)n;
		} else if (!strcmp(name, "mpol")) {
			goto bad_value; // no memory policies on one node
		} else {
			printk(KERN_ERR "tmpfs: Bad mount option %s\n", name);
			return 1;
		}
		continue;
	bad_value:
		printk(KERN_ERR "tmpfs: Bad value '%s' for mount option '%s'\n", value, name);
		return 1;
	}
	return 0;
}

int tmpfs_remount(struct superblock *sb, int *, char *data)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(sb);
	struct tmpfs_sb_info config = *sbinfo;
	if (tmpfs_parse_options(data, &config, 1))
		return -EINVAL;
	int error = -EINVAL;
	spin_lock(&sbinfo->stat_lock);
	unsigned long blocks = sbinfo->block_limit - sbinfo->blocks_free;
	unsigned long inodes = sbinfo->inode_limit - sbinfo->inodes_free;
	if (config.block_limit < blocks || config.inode_limit < inodes)
		goto out;
	// Nothing recorded what an unlimited mount uses.
	if ((config.block_limit && !sbinfo->block_limit) || (config.inode_limit && !sbinfo->inode_limit))
		goto out;
	error = 0;
	sbinfo->block_limit = config.block_limit;
	sbinfo->blocks_free = config.block_limit - blocks;
	sbinfo->inode_limit = config.inode_limit;
	sbinfo->inodes_free = config.inode_limit - inodes;
	sbinfo->mpol = config.mpol;
out:
	spin_unlock(&sbinfo->stat_lock);
	return error;
}

int tmpfs_show_options(struct seq_file *m, struct vfsmount *mnt)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(mnt->mnt_sb);
	if (sbinfo->block_limit != default_block_limit())
		seq_printf(m, ",size=%luk", sbinfo->block_limit * (PAGE_SIZE / 1024));
	if (sbinfo->inode_limit != default_inode_limit())
		seq_printf(m, ",nr_inodes=%lu", sbinfo->inode_limit);
	if (sbinfo->mode != TMPFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%03o", sbinfo->mode);
	if (sbinfo->uid)
		seq_printf(m, ",uid=%u", sbinfo->uid);
	if (sbinfo->gid)
		seq_printf(m, ",gid=%u", sbinfo->gid);
	return 0;
}

int tmpfs_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(dentry->d_sb);
	buf->type = TMPFS_MAGIC;
	buf->bsize = PAGE_SIZE;
	buf->namelen = 255;
	spin_lock(&sbinfo->stat_lock);
	if (sbinfo->block_limit) {
		buf->blocks = sbinfo->block_limit;
		buf->bavail = buf->bfree = sbinfo->blocks_free;
	}
	if (sbinfo->inode_limit) {
		buf->files = sbinfo->inode_limit;
		buf->ffree = sbinfo->inodes_free;
	}
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

// --- Mounting ---

static void tmpfs_put_super(struct superblock *sb)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
}

static constinit const struct sb_operations tmpfs_ops = {
	.alloc_inode = tmpfs_alloc_inode,
	.destroy_inode = tmpfs_destroy_inode,
	.drop_inode = generic_delete_inode,
	.delete_inode = tmpfs_delete_inode,
	.put_super = tmpfs_put_super,
	.statfs = tmpfs_statfs,
	.remount_fs = tmpfs_remount,
	.show_options = tmpfs_show_options,
};

int tmpfs_fill_super(struct superblock *sb, void *data, int)
{
	auto *sbinfo = (struct tmpfs_sb_info *)kzalloc(sizeof(struct tmpfs_sb_info), GFP_KERNEL);
	if (!sbinfo)
		return -ENOMEM;
	sbinfo->mode = TMPFS_DEFAULT_MODE;
	sbinfo->uid = task_fsuid();
	sbinfo->gid = task_fsgid();
	spin_lock_init(&sbinfo->stat_lock);
	sb->s_fs_info = sbinfo;

	// The internal instance has no limits and takes no options.
	if (!(sb->s_flags & SBF_NOUSER)) {
		sbinfo->block_limit = default_block_limit();
		sbinfo->inode_limit = default_inode_limit();
		if (tmpfs_parse_options((char *)data, sbinfo, 0)) {
			tmpfs_put_super(sb);
			return -EINVAL;
		}
	}
	sb->s_export_op = &tmpfs_export_ops;
	sb->s_xattr = tmpfs_xattr_handlers;
	sbinfo->blocks_free = sbinfo->block_limit;
	sbinfo->inodes_free = sbinfo->inode_limit;

	sb->s_maxbytes = TMPFS_MAX_BYTES;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &tmpfs_ops;
	sb->s_time_gran = 1;

	struct inode *inode = tmpfs_get_inode(sb, S_IFDIR | sbinfo->mode, 0, TMPFS_NORESERVE);
	if (!inode)
		goto nomem;
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	{
		struct dentry *root = d_alloc_root(inode);
		if (!root) {
			iput(inode);
			goto nomem;
		}
		sb->s_root = root;
	}
	return 0;
nomem:
	tmpfs_put_super(sb);
	return -ENOMEM;
}

int tmpfs_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags, data, tmpfs_fill_super, mnt);
}

static struct fs_type tmpfs_fs_type = {
	.name = "tmpfs",
	.get_sb = tmpfs_get_sb,
	.kill_sb = kill_litter_super,
};

void tmpfs_boot_init(void)
{
	int error = bdi_init(&tmpfs_backing_dev_info);
	if (error)
		goto out;
	tmpfs_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(struct tmpfs_inode_info), 0, 0,
					       tmpfs_inode_ctor);
	error = -ENOMEM;
	if (!tmpfs_inode_cachep)
		goto destroy_bdi;
	error = register_filesystem(&tmpfs_fs_type);
	if (error)
		goto destroy_cache;
	tmpfs_internal_mnt = vfs_kern_mount(&tmpfs_fs_type, (int)SBF_NOUSER, tmpfs_fs_type.name, nullptr);
	if (IS_ERR(tmpfs_internal_mnt)) {
		error = (int)PTR_ERR(tmpfs_internal_mnt);
		goto unregister;
	}
	return;

unregister:
	unregister_filesystem(&tmpfs_fs_type);
destroy_cache:
	kmem_cache_destroy(tmpfs_inode_cachep);
	tmpfs_inode_cachep = nullptr;
destroy_bdi:
	bdi_destroy(&tmpfs_backing_dev_info);
out:
	printk(KERN_ERR "Could not register tmpfs\n");
	tmpfs_internal_mnt = (struct vfsmount *)ERR_PTR(error);
}
}
