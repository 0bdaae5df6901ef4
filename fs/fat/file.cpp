// fs/fat/file.cpp: FAT regular files: the block mapper that allocates
// clusters, the page-cache and file operations, truncation of a chain's
// tail, attribute changes under FAT's fixed owner and mask rules, and the
// ioctls that read and set the attribute byte.
//
// A FAT file has no holes: clusters are allocated and zeroed from byte 0 up
// to mmu_private, and a write beyond it first fills the gap.
#include "fat.h"
#include <orvane/aio.h>
#include <orvane/attr.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/errno.h>
#include <orvane/file.h>
#include <orvane/fsnotify.h>
#include <orvane/jiffies.h>
#include <orvane/mount.h>
#include <orvane/mpage.h>
#include <orvane/pagemap.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/splice.h>
#include <orvane/uaccess.h>
#include <orvane/uio.h>
#include <orvane/writeback.h>
#include <orvane/bug.h>
#include <orvane/export.h>

#define FAT_RUGO 0444u
#define FAT_WUGO 0222u
#define FAT_XUGO 0111u
#define FAT_RWXUGO 0777u

extern "C" {

// FAT stores times in whole seconds at best; finer parts would only be
// lost on the next read of the entry.
static struct timespec fat_now_sec(void)
{
	struct timespec ts;
	ts.tv_sec = get_seconds();
	ts.tv_nsec = 0;
	return ts;
}


static u32 fat_caller_fsuid(void)
{
	const struct cred *c = current->cred;
	return c ? c->fsuid : 0;
}

// Whether the read-only attribute can live in the mode's write bits.
static bool fat_mode_holds_ro(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	if (S_ISREG(inode->i_mode))
		return (~sbi->options.fs_fmask & 0222) != 0;
	if (S_ISDIR(inode->i_mode))
		return sbi->options.rodir && (~sbi->options.fs_dmask & 0222) != 0;
	return false;
}

// --- Block mapping ---

static int fat_add_cluster(struct inode *inode)
{
	int cluster;
	int err = fat_claim_clusters(inode, &cluster, 1);
	if (err)
		return err;
	err = fat_chain_append(inode, cluster, 1);
	if (err)
		fat_free_clusters(inode, cluster);
	return err;
}

static int fat_free(struct inode *inode, int skip);

static int fat_bad_size(struct inode *inode)
{
	struct fat_inode *fi = MSDOS_I(inode);
	fat_fs_error(inode->i_sb, "corrupted file size (i_pos %lld, %lld)", (long long)fi->i_pos,
		     (long long)fi->mmu_private);
	return -EIO;
}

int fat_block_mapper(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *fi = MSDOS_I(inode);
	unsigned long max_blocks = bh_result->b_size >> inode->i_blkbits;
	unsigned long mapped_blocks;
	sector_t phys;

	int err = fat_map_sector(inode, iblock, &phys, &mapped_blocks, create);
	if (err)
		return err;
	if (phys) {
		map_bh(bh_result, sb, phys);
		if (mapped_blocks > max_blocks)
			mapped_blocks = max_blocks;
		bh_result->b_size = (u32)(mapped_blocks << sb->s_blocksize_bits);
		return 0;
	}
	if (!create)
		return 0;

	// Allocation only ever happens at the end of the zeroed part.
	if (iblock != (sector_t)(fi->mmu_private >> sb->s_blocksize_bits))
		return fat_bad_size(inode);
	// A size the chain does not hold (a damaged entry) would put the
	// new cluster at the wrong place in the file: the block before must
	// be mapped already.
	if (iblock) {
		err = fat_map_sector(inode, iblock - 1, &phys, &mapped_blocks, create);
		if (err)
			return err;
		if (!phys)
			return fat_bad_size(inode);
	}

	unsigned long offset = (unsigned long)(iblock & (sbi->sec_per_clus - 1));
	int had_start = fi->i_start;
	if (!offset) {
		err = fat_add_cluster(inode);
		if (err)
			return err;
	}
	mapped_blocks = sbi->sec_per_clus - offset;
	if (mapped_blocks > max_blocks)
		mapped_blocks = max_blocks;
	s64 old_private = fi->mmu_private;
	fi->mmu_private += (s64)mapped_blocks << sb->s_blocksize_bits;

	unsigned long wanted = mapped_blocks;
	err = fat_map_sector(inode, iblock, &phys, &mapped_blocks, create);
	if (err || !phys || mapped_blocks != wanted) {
		// The claimed cluster was never zeroed: it must not stay
		// inside the part of the file taken as written.
		fi->mmu_private = old_private;
		if (!offset && (iblock || !had_start))
			fat_free(inode, (int)(iblock >> (sbi->cluster_bits - sb->s_blocksize_bits)));
		return err ? err : fat_bad_size(inode);
	}
	set_buffer_new(bh_result);
	map_bh(bh_result, sb, phys);
	bh_result->b_size = (u32)(mapped_blocks << sb->s_blocksize_bits);
	return 0;
}
EXPORT_SYMBOL(fat_block_mapper);

// --- Address-space operations ---

static int fat_writepage(struct page *page, struct writeback_ctl *wbc)
{
	return block_write_full_page(page, fat_block_mapper, wbc);
}

static int fat_writepages(struct address_space *mapping, struct writeback_ctl *wbc)
{
	return mpage_writepages(mapping, wbc, fat_block_mapper);
}

static int fat_readpage(struct file *file, struct page *page) { return mpage_readpage(page, fat_block_mapper); }

static int fat_readpages(struct file *file, struct address_space *mapping, struct list_head *pages, unsigned nr)
{
	return mpage_readpages(mapping, pages, nr, fat_block_mapper);
}

static int fat_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned flags, struct page **pagep, void **fsdata)
{
	*pagep = nullptr;
	return cont_write_begin(file, mapping, pos, len, flags, pagep, fsdata, fat_block_mapper,
				&MSDOS_I(mapping->host)->mmu_private);
}

static int fat_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	int err = generic_write_end(file, mapping, pos, len, copied, page, fsdata);
	if (err >= 0 && !(MSDOS_I(inode)->i_attrs & ATTR_ARCH)) {
		inode->i_mtime = inode->i_ctime = fat_now_sec();
		MSDOS_I(inode)->i_attrs |= ATTR_ARCH;
		mark_inode_dirty(inode);
	}
	return err;
}

static ssize_t fat_direct_io(int rw, struct kiocb *iocb, const struct iovec *iov, loff_t offset,
			     unsigned long nr_segs)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	if (rw == WRITE) {
		// Clusters past mmu_private are not zeroed yet; returning 0
		// sends the caller to the buffered path, which fills them.
		loff_t end = offset;
		for (unsigned long i = 0; i < nr_segs; i++)
			end += (loff_t)iov[i].iov_len;
		if (end > MSDOS_I(inode)->mmu_private)
			return 0;
	}
	return __blockdev_direct_IO(rw, iocb, inode, inode->i_sb->s_bdev, iov, offset, nr_segs, fat_block_mapper,
				    nullptr, DIO_LOCKING);
}

static u64 fat_bmap(struct address_space *mapping, u32 block)
{
	// Truncation holds i_alloc_sem for writing: the chain stays put.
	struct inode *inode = mapping->host;
	anon_down_read(&inode->i_alloc_sem);
	u64 blocknr = generic_block_bmap(mapping, block, fat_block_mapper);
	anon_up_read(&inode->i_alloc_sem);
	return blocknr;
}

const struct address_space_ops fat_aops = {
	.writepage = fat_writepage,
	.readpage = fat_readpage,
	.sync_page = block_sync_page,
	.writepages = fat_writepages,
	.readpages = fat_readpages,
	.write_begin = fat_write_begin,
	.write_end = fat_write_end,
	.bmap = fat_bmap,
	.direct_IO = fat_direct_io,
};

// --- Truncation ---

// Frees the chain after its first `skip` clusters.
static int fat_free(struct inode *inode, int skip)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *fi = MSDOS_I(inode);
	int wait = fat_dirsync(inode);

	if (fi->i_start == 0)
		return 0;
	fat_cache_invalidate(inode);

	int i_start = fi->i_start, i_logstart = fi->i_logstart;
	int free_start = i_start;
	if (skip == 0) {
		// The entry drops its first cluster before any cluster is
		// freed: a crash in between leaves lost clusters, never a
		// file pointing into free space.
		fi->i_start = fi->i_logstart = 0;
		fi->i_attrs |= ATTR_ARCH;
		inode->i_mtime = inode->i_ctime = fat_now_sec();
		if (wait) {
			int err = fat_sync_inode(inode);
			if (err) {
				fi->i_start = i_start;
				fi->i_logstart = i_logstart;
				return err;
			}
		} else {
			mark_inode_dirty(inode);
		}
	} else {
		int fclus, dclus;
		int ret = fat_get_cluster(inode, skip - 1, &fclus, &dclus);
		if (ret < 0)
			return ret;
		if (ret == FAT_ENT_EOF)
			return 0;

		struct fat_entry_cursor fatent;
		fatent_init(&fatent);
		ret = fat_read_entry(inode, &fatent, dclus);
		if (ret == FAT_ENT_EOF) {
			fatent_brelse(&fatent);
			return 0;
		}
		if (ret == FAT_ENT_FREE) {
			fat_fs_error(sb, "%s: invalid cluster chain (i_pos %lld)", "fat_free", (long long)fi->i_pos);
			ret = -EIO;
		} else if (ret > 0) {
			int err = fat_write_entry(inode, &fatent, FAT_ENT_EOF, wait);
			if (err)
				ret = err;
		}
		fatent_brelse(&fatent);
		if (ret < 0)
			return ret;
		free_start = ret;
	}
	inode->i_blocks = (u64)skip << (sbi->cluster_bits - 9);
	return fat_free_clusters(inode, free_start);
}

void fat_truncate_file(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	struct fat_inode *fi = MSDOS_I(inode);
	if (fi->mmu_private > inode->i_size)
		fi->mmu_private = inode->i_size;
	int nr_clusters = (int)((inode->i_size + (loff_t)sbi->cluster_size - 1) >> sbi->cluster_bits);
	fat_free(inode, nr_clusters);
	fat_flush_inodes(inode->i_sb, inode, nullptr);
}
EXPORT_SYMBOL(fat_truncate_file);

void fat_delete_inode(struct inode *inode)
{
	truncate_inode_pages(&inode->i_data, 0);
	// Only unlink, rmdir and rename over detach an inode from its entry;
	// one still attached lost its links to a damaged count, and its
	// entry still names the chain.
	if (!is_bad_inode(inode) && MSDOS_I(inode)->i_pos == 0) {
		inode->i_size = 0;
		fat_truncate_file(inode);
	}
	clear_inode(inode);
}
EXPORT_SYMBOL(fat_delete_inode);

// --- Attributes ---

int fat_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	stat->blksize = MSDOS_SB(inode->i_sb)->cluster_size;
	return 0;
}
EXPORT_SYMBOL(fat_getattr);

// Grows the file with zeroes through the page cache.
static int fat_cont_expand(struct inode *inode, loff_t size)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t start = inode->i_size;
	int err = generic_cont_expand_simple(inode, size);
	if (err)
		return err;
	inode->i_ctime = inode->i_mtime = fat_now_sec();
	mark_inode_dirty(inode);
	if (inode_needs_sync(inode)) {
		err = filemap_fdatawrite_range(mapping, start, size - 1);
		int err2 = sync_mapping_buffers(mapping);
		if (!err)
			err = err2;
		err2 = write_inode_now(inode, 1);
		if (!err)
			err = err2;
		if (!err)
			err = filemap_fdatawait_range(mapping, start, size - 1);
	}
	return err;
}

// allow_utime lets group or others set explicit times without owning.
static bool fat_may_set_time(struct fat_super_info *sbi, struct inode *inode)
{
	if (fat_caller_fsuid() == inode->i_uid)
		return false;
	u16 allow = sbi->options.allow_utime;
	if (in_group_p(inode->i_gid))
		allow >>= 3;
	return (allow & 0002) != 0;
}

// A mode a FAT entry cannot express is dropped, not refused: chmod from
// copying tools must not fail on these volumes.
static int fat_filter_mode(struct fat_super_info *sbi, struct inode *inode, struct attr_change *attr)
{
	u32 mask = S_ISREG(inode->i_mode) ? sbi->options.fs_fmask : sbi->options.fs_dmask;
	u32 perm = attr->mode & ~(S_IFMT | mask);
	if ((perm & (FAT_RUGO | FAT_XUGO)) != (inode->i_mode & (FAT_RUGO | FAT_XUGO)))
		return -EPERM;
	u32 w = perm & FAT_WUGO;
	if (fat_mode_holds_ro(inode)) {
		if (w && w != (FAT_WUGO & ~mask))
			return -EPERM;
	} else if (w != (FAT_WUGO & ~mask)) {
		return -EPERM;
	}
	attr->mode &= (u16)(S_IFMT | perm);
	return 0;
}

#define FAT_TIMES_SET (CHANGE_ATIME_SET | CHANGE_MTIME_SET | CHANGE_TIMES_SET)
#define FAT_VALID_MODE (S_IFREG | S_IFDIR | FAT_RWXUGO)

int fat_setattr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	int error;

	if ((attr->valid & CHANGE_SIZE) && attr->size > inode->i_size) {
		error = fat_cont_expand(inode, attr->size);
		if (error || attr->valid == CHANGE_SIZE)
			return error;
		attr->valid &= ~CHANGE_SIZE;
	}

	u32 valid = attr->valid;
	if ((valid & FAT_TIMES_SET) && fat_may_set_time(sbi, inode))
		attr->valid &= ~FAT_TIMES_SET;
	error = inode_change_ok(inode, attr);
	attr->valid = valid;
	if (error)
		return sbi->options.quiet ? 0 : error;

	if (((valid & CHANGE_UID) && attr->uid != sbi->options.fs_uid) ||
	    ((valid & CHANGE_GID) && attr->gid != sbi->options.fs_gid) ||
	    ((valid & CHANGE_MODE) && (attr->mode & ~FAT_VALID_MODE)))
		return sbi->options.quiet ? 0 : -EPERM;

	if ((valid & CHANGE_MODE) && fat_filter_mode(sbi, inode, attr) < 0)
		attr->valid &= ~CHANGE_MODE;

	return inode_setattr(inode, attr);
}
EXPORT_SYMBOL(fat_setattr);

// --- Attribute ioctls ---

static long fat_set_attr_byte(struct file *filp, u32 __user *uarg)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	u32 attr;
	if (get_user(attr, uarg))
		return -EFAULT;

	mutex_lock(&inode->i_mutex);
	int err = mnt_want_write(filp->f_path.mnt);
	if (err)
		goto out_unlock;

	// fat_setattr turns a refused mode into success on quiet mounts;
	// the attribute byte must not change for a caller without the right.
	if (fat_caller_fsuid() != inode->i_uid && !capable(CAP_FOWNER)) {
		err = -EPERM;
		goto out_drop;
	}

	{
		bool is_dir = S_ISDIR(inode->i_mode);
		attr &= 0xff & ~(ATTR_VOLUME | ATTR_DIR);
		attr |= (u32)MSDOS_I(inode)->i_attrs & ATTR_VOLUME;
		if (is_dir)
			attr |= ATTR_DIR;

		struct attr_change ia = {};
		ia.valid = CHANGE_MODE | CHANGE_CTIME;
		ia.ctime = current_fs_time(inode->i_sb);
		if (is_dir)
			ia.mode = (u16)fat_make_mode(sbi, (u8)attr, FAT_RWXUGO);
		else
			ia.mode = (u16)fat_make_mode(sbi, (u8)attr, FAT_RUGO | FAT_WUGO | (inode->i_mode & FAT_XUGO));

		if (inode->i_ino == MSDOS_ROOT_INO && attr != ATTR_DIR) {
			err = -EINVAL;
			goto out_drop;
		}
		if (sbi->options.sys_immutable && ((attr | fat_make_attrs(inode)) & ATTR_SYS) &&
		    !capable(CAP_ORVANE_IMMUTABLE)) {
			err = -EPERM;
			goto out_drop;
		}

		err = fat_setattr(dentry, &ia);
		if (err)
			goto out_drop;
		file_event_notify(dentry, FSN_ATTRIB, nullptr);
		if (sbi->options.sys_immutable) {
			if (attr & ATTR_SYS)
				inode->i_flags |= INODE_IMMUTABLE;
			else
				inode->i_flags &= ~INODE_IMMUTABLE;
		}
		fat_save_attrs(inode, (u8)attr);
		mark_inode_dirty(inode);
	}
out_drop:
	mnt_drop_write(filp->f_path.mnt);
out_unlock:
	mutex_unlock(&inode->i_mutex);
	return err;
}

long fat_attr_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	u32 __user *uarg = (u32 __user *)arg;
	switch (cmd) {
	case FAT_IOCTL_GET_ATTRIBUTES: {
		mutex_lock(&inode->i_mutex);
		u32 attr = fat_make_attrs(inode);
		mutex_unlock(&inode->i_mutex);
		return put_user(attr, uarg) ? -EFAULT : 0;
	}
	case FAT_IOCTL_SET_ATTRIBUTES:
		return fat_set_attr_byte(filp, uarg);
	default:
		return -ENOTTY;
	}
}
EXPORT_SYMBOL(fat_attr_ioctl);

// --- Release and fsync ---

int fat_release_file(struct inode *inode, struct file *filp)
{
	if ((filp->f_mode & FM_WRITE) && MSDOS_SB(inode->i_sb)->options.flush) {
		fat_flush_inodes(inode->i_sb, inode, nullptr);
		congestion_wait(0, HZ / 10);
	}
	return 0;
}
EXPORT_SYMBOL(fat_release_file);

int fat_fsync_file(struct file *filp, struct dentry *dentry, int datasync)
{
	struct inode *inode = dentry->d_inode;
	int err = simple_fsync(filp, dentry, datasync);
	int err2 = sync_mapping_buffers(MSDOS_SB(inode->i_sb)->fat_inode->i_mapping);
	return err ? err : err2;
}
EXPORT_SYMBOL(fat_fsync_file);

const struct file_operations fat_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = fat_attr_ioctl,
	.mmap = generic_file_mmap,
	.release = fat_release_file,
	.fsync = fat_fsync_file,
	.splice_read = generic_file_splice_read,
};

const struct inode_operations fat_file_inode_operations = {
	.truncate = fat_truncate_file,
	.setattr = fat_setattr,
	.getattr = fat_getattr,
};

} // extern "C"
