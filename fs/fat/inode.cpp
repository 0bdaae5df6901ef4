// fs/fat/inode.cpp: FAT inodes. A FAT file is its directory entry: this file
// builds in-memory inodes from entries and writes them back, finds inodes
// by the position of their entry, converts FAT dates and times, and
// serves the file handles of an exported volume.
#include "fat.h"
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/libfs.h>
#include <orvane/pagemap.h>
#include <orvane/string.h>
#include <orvane/writeback.h>

// ---- The inode records.

void fat_inode_init_once(void *obj)
{
	struct fat_inode *ei = (struct fat_inode *)obj;
	spin_lock_init(&ei->cache_lru_lock);
	ei->nr_caches = 0;
	ei->cache_valid_id = 1;
	INIT_LIST_HEAD(&ei->cache_lru);
	INIT_HLIST_NODE(&ei->i_fat_hash);
	inode_init_once(&ei->vfs_inode);
}

struct inode *fat_alloc_inode(struct superblock *sb)
{
	(void)sb;
	struct fat_inode *ei = (struct fat_inode *)kmem_cache_alloc(fat_inode_cachep, GFP_NOFS);
	if (!ei)
		return nullptr;
	return &ei->vfs_inode;
}

void fat_destroy_inode(struct inode *inode) { kmem_cache_free(fat_inode_cachep, MSDOS_I(inode)); }

// ---- The position hash.

static struct hlist_head *fat_hash_head(struct fat_super_info *sbi, s64 i_pos)
{
	u32 h = ((u32)i_pos * 0x9E370001u) >> (32 - FAT_HASH_BITS);
	return &sbi->inode_hashtable[h];
}

void fat_hash_init(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	spin_lock_init(&sbi->inode_hash_lock);
	for (int i = 0; i < FAT_HASH_SIZE; i++)
		INIT_HLIST_HEAD(&sbi->inode_hashtable[i]);
}

void fat_attach(struct inode *inode, s64 i_pos)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	spin_lock(&sbi->inode_hash_lock);
	MSDOS_I(inode)->i_pos = i_pos;
	hlist_add_head(&MSDOS_I(inode)->i_fat_hash, fat_hash_head(sbi, i_pos));
	spin_unlock(&sbi->inode_hash_lock);
}
EXPORT_SYMBOL(fat_attach);

void fat_detach(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	spin_lock(&sbi->inode_hash_lock);
	MSDOS_I(inode)->i_pos = 0;
	hlist_del_init(&MSDOS_I(inode)->i_fat_hash);
	spin_unlock(&sbi->inode_hash_lock);
}
EXPORT_SYMBOL(fat_detach);

struct inode *fat_iget_pos(struct superblock *sb, s64 i_pos)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct inode *inode = nullptr;
	struct fat_inode *ei;

	spin_lock(&sbi->inode_hash_lock);
	hlist_for_each_entry(ei, fat_hash_head(sbi, i_pos), i_fat_hash) {
		BUG_ON(ei->vfs_inode.i_sb != sb);
		if (ei->i_pos != i_pos)
			continue;
		// An inode on its way out is passed over.
		inode = igrab(&ei->vfs_inode);
		if (inode)
			break;
	}
	spin_unlock(&sbi->inode_hash_lock);
	return inode;
}

static s64 fat_i_pos_read(struct fat_super_info *sbi, struct inode *inode)
{
	spin_lock(&sbi->inode_hash_lock);
	s64 i_pos = MSDOS_I(inode)->i_pos;
	spin_unlock(&sbi->inode_hash_lock);
	return i_pos;
}

// ---- Modes and attributes.

static constexpr u32 FAT_PERM_ALL = 0777;
static constexpr u32 FAT_PERM_RW = 0666;
static constexpr u32 FAT_PERM_WRITE = 0222;

// The extensions showexec marks executable.
static bool fat_is_exec(const u8 *extension)
{
	static const char exec_extensions[] = "EXECOMBAT";
	for (const char *walk = exec_extensions; *walk; walk += 3)
		if (!memcmp(extension, walk, 3))
			return true;
	return false;
}

u32 fat_make_mode(struct fat_super_info *sbi, u8 attrs, u32 mode)
{
	if ((attrs & ATTR_RO) && !((attrs & ATTR_DIR) && !sbi->options.rodir))
		mode &= ~FAT_PERM_WRITE;
	if (attrs & ATTR_DIR)
		return (mode & ~sbi->options.fs_dmask) | S_IFDIR;
	return (mode & ~sbi->options.fs_fmask) | S_IFREG;
}

// Can the mode carry the read-only attribute? Only when the mask leaves a
// write bit whose absence can say so.
static bool fat_mode_can_hold_ro(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	u32 mask;
	if (S_ISDIR(inode->i_mode)) {
		if (!sbi->options.rodir)
			return false;
		mask = ~(u32)sbi->options.fs_dmask;
	} else {
		mask = ~(u32)sbi->options.fs_fmask;
	}
	return (mask & FAT_PERM_WRITE) != 0;
}

u8 fat_make_attrs(struct inode *inode)
{
	u8 attrs = (u8)MSDOS_I(inode)->i_attrs;
	if (S_ISDIR(inode->i_mode))
		attrs |= ATTR_DIR;
	if (fat_mode_can_hold_ro(inode) && !(inode->i_mode & FAT_PERM_WRITE))
		attrs |= ATTR_RO;
	return attrs;
}

void fat_save_attrs(struct inode *inode, u8 attrs)
{
	if (fat_mode_can_hold_ro(inode))
		MSDOS_I(inode)->i_attrs = attrs & ATTR_UNUSED;
	else
		MSDOS_I(inode)->i_attrs = attrs & (ATTR_UNUSED | ATTR_RO);
}

// ---- Dates and times.

// Days before each month of a common year.
static const u16 fat_month_start[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// 1980-01-01 00:00:00 UTC, the first time FAT can store, and the days
// between 1970 and 1980.
static constexpr s64 FAT_EPOCH_SECS = 315532800;
static constexpr s64 FAT_EPOCH_DAYS = 3652;

void fat_time_to_unix(struct fat_super_info *sbi, struct timespec *ts, __le16 time, __le16 date, u8 time_cs)
{
	u32 t = le16_to_cpu(time);
	u32 d = le16_to_cpu(date);
	u32 year = d >> 9;
	u32 month = (d >> 5) & 0xf;
	u32 day = d & 0x1f;
	// A damaged month (0, or 13 to 15) reads as January.
	if (month < 1 || month > 12)
		month = 1;
	if (day < 1)
		day = 1;
	day--;

	u32 leap_days = (year + 3) / 4;
	if (year > 120) // 2100 is not a leap year
		leap_days--;
	if (year % 4 == 0 && year != 120 && month > 2)
		leap_days++;

	s64 secs = (s64)(t & 0x1f) * 2 + (s64)((t >> 5) & 0x3f) * 60 + (s64)(t >> 11) * 3600;
	secs += (s64)86400 * (year * 365 + leap_days + fat_month_start[month] + day + FAT_EPOCH_DAYS);
	if (!sbi->options.tz_utc)
		secs += (s64)sys_tz.tz_minuteswest * 60;

	s32 nsec = 0;
	if (time_cs) {
		secs += time_cs / 100;
		nsec = (time_cs % 100) * 10000000;
	}
	// FAT dates run to 2107; the seconds end in 2038. Saturate rather than
	// wrap into a date before 1970.
	if (secs > TIME_SEC_MAX) {
		secs = TIME_SEC_MAX;
		nsec = 0;
	}
	ts->tv_sec = (s32)secs;
	ts->tv_nsec = nsec;
}

void fat_time_unix2fat(struct fat_super_info *sbi, struct timespec *ts, __le16 *time, __le16 *date, u8 *time_cs)
{
	s64 secs = ts->tv_sec;
	// Without tz=UTC the disk holds local time, as other systems expect.
	if (!sbi->options.tz_utc)
		secs -= (s64)sys_tz.tz_minuteswest * 60;

	if (secs < FAT_EPOCH_SECS) {
		*time = cpu_to_le16(0);
		*date = cpu_to_le16((0 << 9) | (1 << 5) | 1);
		if (time_cs)
			*time_cs = 0;
		return;
	}

	s64 days = secs / 86400 - FAT_EPOCH_DAYS;
	s64 year = days / 365;
	s64 leap_days = (year + 3) / 4;
	if (year * 365 + leap_days > days) {
		year--;
		leap_days = (year + 3) / 4;
	}
	s64 day = days - (year * 365 + leap_days);

	u32 month = 0;
	u32 mday;
	if (year % 4 == 0 && day == 59) {
		month = 2;
		mday = 29;
	} else {
		if (year % 4 == 0 && day > 59)
			day--;
		for (month = 1; month < 12; month++)
			if (fat_month_start[month + 1] > day)
				break;
		mday = (u32)(day - fat_month_start[month] + 1);
	}

	u32 sec_of_day = (u32)(secs % 86400);
	u32 hour = sec_of_day / 3600;
	u32 minute = (sec_of_day / 60) % 60;
	u32 second = sec_of_day % 60;
	*date = cpu_to_le16((u16)(year << 9 | month << 5 | mday));
	*time = cpu_to_le16((u16)(hour << 11 | minute << 5 | second / 2));
	if (time_cs)
		*time_cs = (u8)((ts->tv_sec & 1) * 100 + ts->tv_nsec / 10000000);
}
EXPORT_SYMBOL(fat_time_unix2fat);

// ---- Building inodes from entries.

int fat_compute_dir_size(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	int fclus, dclus;

	inode->i_size = 0;
	if (MSDOS_I(inode)->i_start == 0)
		return 0;
	int ret = fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus);
	if (ret < 0)
		return ret;
	inode->i_size = ((loff_t)fclus + 1) << sbi->cluster_bits;
	return 0;
}

int fat_fill_inode(struct inode *inode, struct msdos_dir_entry *de)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	struct fat_inode *ei = MSDOS_I(inode);

	ei->i_pos = 0;
	inode->i_uid = sbi->options.fs_uid;
	inode->i_gid = sbi->options.fs_gid;
	inode->i_version++;
	inode->i_generation = get_seconds();

	if ((de->attr & ATTR_DIR) && !IS_FREE(de->name)) {
		inode->i_generation &= ~1u;
		inode->i_mode = (u16)fat_make_mode(sbi, de->attr, FAT_PERM_ALL);
		inode->i_op = sbi->dir_ops;
		inode->i_fop = &fat_dir_operations;
		ei->i_start = fat_get_start(sbi, de);
		ei->i_logstart = ei->i_start;
		int err = fat_compute_dir_size(inode);
		if (err < 0)
			return err;
		ei->mmu_private = inode->i_size;
		int links = fat_count_subdirs(inode);
		if (links < 0)
			return links;
		// "." and ".." are among the entries counted; a damaged first
		// cluster without them must not leave a live entry at 0 links.
		inode->i_nlink = links < 2 ? 2 : (u32)links;
	} else {
		inode->i_generation |= 1u;
		u32 perms = FAT_PERM_ALL;
		if (sbi->options.showexec && !fat_is_exec(de->name + 8))
			perms = FAT_PERM_RW;
		inode->i_mode = (u16)fat_make_mode(sbi, de->attr, perms);
		ei->i_start = fat_get_start(sbi, de);
		ei->i_logstart = ei->i_start;
		inode->i_size = le32_to_cpu(de->size);
		inode->i_op = &fat_file_inode_operations;
		inode->i_fop = &fat_file_operations;
		inode->i_mapping->a_ops = &fat_aops;
		ei->mmu_private = inode->i_size;
	}
	if ((de->attr & ATTR_SYS) && sbi->options.sys_immutable)
		inode->i_flags |= INODE_IMMUTABLE;
	fat_save_attrs(inode, de->attr);

	u64 csize = sbi->cluster_size;
	inode->i_blocks = (((u64)inode->i_size + csize - 1) & ~(csize - 1)) >> 9;

	fat_time_to_unix(sbi, &inode->i_mtime, de->time, de->date, 0);
	if (sbi->options.isvfat) {
		fat_time_to_unix(sbi, &inode->i_ctime, de->ctime, de->cdate, de->ctime_cs);
		fat_time_to_unix(sbi, &inode->i_atime, cpu_to_le16(0), de->adate, 0);
	} else {
		inode->i_ctime = inode->i_atime = inode->i_mtime;
	}
	return 0;
}

struct inode *fat_build_inode(struct superblock *sb, struct msdos_dir_entry *de, s64 i_pos)
{
	struct inode *inode = fat_iget_pos(sb, i_pos);
	if (inode)
		return inode;
	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_ino = iunique(sb, MSDOS_ROOT_INO);
	inode->i_version = 1;
	int err = fat_fill_inode(inode, de);
	if (err) {
		iput(inode);
		return (struct inode *)ERR_PTR(err);
	}
	fat_attach(inode, i_pos);
	insert_inode_hash(inode);
	return inode;
}
EXPORT_SYMBOL(fat_build_inode);

// ---- Writing inodes back.

static int fat_write_inode_core(struct inode *inode, int wait)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *ei = MSDOS_I(inode);

	// The root has no entry of its own.
	if (inode->i_ino == MSDOS_ROOT_INO)
		return 0;
	for (;;) {
		s64 i_pos = fat_i_pos_read(sbi, inode);
		if (!i_pos)
			return 0;
		struct buffer_head *bh = sb_bread(sb, (u64)i_pos >> sbi->dir_per_block_bits);
		if (!bh)
			return -EIO;
		spin_lock(&sbi->inode_hash_lock);
		// Renamed while the block was read: write the new entry instead.
		if (i_pos != ei->i_pos) {
			spin_unlock(&sbi->inode_hash_lock);
			brelse(bh);
			continue;
		}
		struct msdos_dir_entry *raw =
			&((struct msdos_dir_entry *)bh->b_data)[i_pos & (sbi->dir_per_block - 1)];
		raw->size = S_ISDIR(inode->i_mode) ? cpu_to_le32(0) : cpu_to_le32((u32)inode->i_size);
		raw->attr = fat_make_attrs(inode);
		fat_set_start(raw, ei->i_logstart);
		fat_time_unix2fat(sbi, &inode->i_mtime, &raw->time, &raw->date, nullptr);
		if (sbi->options.isvfat) {
			__le16 atime;
			fat_time_unix2fat(sbi, &inode->i_ctime, &raw->ctime, &raw->cdate, &raw->ctime_cs);
			fat_time_unix2fat(sbi, &inode->i_atime, &atime, &raw->adate, nullptr);
		}
		spin_unlock(&sbi->inode_hash_lock);
		mark_buffer_dirty(bh);
		int err = 0;
		if (wait)
			err = sync_dirty_buffer(bh);
		brelse(bh);
		return err;
	}
}

int fat_write_inode(struct inode *inode, int wait) { return fat_write_inode_core(inode, wait); }

int fat_sync_inode(struct inode *inode) { return fat_write_inode_core(inode, 1); }
EXPORT_SYMBOL(fat_sync_inode);

void fat_clear_inode(struct inode *inode)
{
	fat_cache_invalidate(inode);
	fat_detach(inode);
}

// Starts writing an inode's entry and its dirty pages, without waiting.
static int fat_start_writeback(struct inode *inode)
{
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.pages_to_write = 0;
	int ret = sync_inode(inode, &wbc);
	if (!ret)
		ret = filemap_fdatawrite(inode->i_mapping);
	return ret;
}

int fat_flush_inodes(struct superblock *sb, struct inode *i1, struct inode *i2)
{
	if (!MSDOS_SB(sb)->options.flush)
		return 0;
	int ret = 0;
	if (i1)
		ret = fat_start_writeback(i1);
	if (!ret && i2)
		ret = fat_start_writeback(i2);
	if (!ret)
		ret = filemap_flush(sb->s_bdev->bd_inode->i_mapping);
	return ret;
}
EXPORT_SYMBOL(fat_flush_inodes);

// ---- File handles.

#define FAT_FH_WORDS 5
#define FAT_FH_TYPE 3
#define FAT_FH_NO_ROOM 255

static int fat_encode_fh(struct dentry *de, u32 *fh, int *lenp, int connectable)
{
	(void)connectable;
	struct inode *inode = de->d_inode;
	if (*lenp < FAT_FH_WORDS)
		return FAT_FH_NO_ROOM;
	s64 i_pos = fat_i_pos_read(MSDOS_SB(inode->i_sb), inode);
	*lenp = FAT_FH_WORDS;
	fh[0] = inode->i_ino;
	fh[1] = inode->i_generation;
	fh[2] = (u32)(i_pos >> 8);
	fh[3] = (u32)(i_pos & 0xf0) << 24 | (u32)MSDOS_I(inode)->i_logstart;
	spin_lock(&de->d_lock);
	fh[4] = (u32)(i_pos & 0x0f) << 28;
	if (de->d_parent && de->d_parent->d_inode)
		fh[4] |= (u32)MSDOS_I(de->d_parent->d_inode)->i_logstart;
	spin_unlock(&de->d_lock);
	return FAT_FH_TYPE;
}

static struct dentry *fat_dentry_for(struct superblock *sb, struct inode *inode)
{
	struct dentry *result = d_obtain_alias(inode);
	if (!IS_ERR(result))
		result->d_op = sb->s_root->d_op;
	return result;
}

static struct dentry *fat_fh_to_dentry(struct superblock *sb, void *fid, int fh_len, int fh_type)
{
	const u32 *fh = ((struct fid *)fid)->raw;
	if (fh_len < FAT_FH_WORDS || fh_type != FAT_FH_TYPE)
		return nullptr;

	struct inode *inode = ilookup(sb, fh[0]);
	if (!inode || inode->i_generation != fh[1]) {
		if (inode)
			iput(inode);
		// The number changed or the inode was rebuilt: find it by its entry.
		s64 i_pos = (s64)fh[2] << 8 | ((fh[3] >> 24) & 0xf0) | fh[4] >> 28;
		inode = fat_iget_pos(sb, i_pos);
		if (inode && (u32)MSDOS_I(inode)->i_logstart != (fh[3] & 0x0fffffff)) {
			iput(inode);
			inode = nullptr;
		}
	}
	// Not in memory: the handle is stale (no search of the disk).
	return fat_dentry_for(sb, inode);
}

static bool fat_dotdot_is_root(struct fat_super_info *sbi, const struct msdos_dir_entry *de)
{
	int start = fat_get_start(sbi, de);
	return start == 0 || (sbi->fat_bits == 32 && (u32)start == sbi->root_cluster);
}

static struct dentry *fat_get_parent(struct dentry *child)
{
	struct superblock *sb = child->d_inode->i_sb;
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de;
	s64 i_pos;
	struct dentry *parent;

	lock_super(sb);
	int err = fat_get_dotdot_entry(child->d_inode, &bh, &de, &i_pos);
	if (err) {
		parent = (struct dentry *)ERR_PTR(err);
	} else if (fat_dotdot_is_root(MSDOS_SB(sb), de)) {
		// The root has no entry to build from: a ".." of cluster 0
		// would otherwise become a second, empty root.
		brelse(bh);
		parent = dget(sb->s_root);
	} else {
		struct inode *inode = fat_build_inode(sb, de, i_pos);
		brelse(bh);
		parent = fat_dentry_for(sb, inode);
	}
	unlock_super(sb);
	return parent;
}

constinit const struct export_ops fat_export_ops = {
	.encode_fh = fat_encode_fh,
	.fh_to_dentry = fat_fh_to_dentry,
	.get_parent = fat_get_parent,
};
