// Until the rest of the driver is linked in.
#include <cstdarg>
#include "kheaders_prep.h"
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../fs/ext3/ext3.h"

extern "C" {

// Prints the driver's error and warning messages, checks directory entries, and moves directory
// blocks and inode records through the buffer cache with no journal behind them. A block read maps
// the block through the inode's own block map, starts the read and waits for it. An inode write
// goes in two steps: finding the record yields a referenced buffer and an offset, and storing into
// it marks the buffer dirty and drops that reference. The remaining entry points give fixed
// answers, mostly errors, and touch no volume.
static void report(const char *kind, struct superblock *sb, const char *function, const char *fmt, va_list ap)
{
	printk("EXT3-fs %s (device %s): %s: ", kind, sb->s_id, function);
	vprintk(fmt, ap);
	printk("\n");
}

void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("error", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("warning", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_report_std_error(struct superblock *sb, const char *function, int errno_)
{
	printk("EXT3-fs error (device %s) in %s: error %d\n", sb->s_id, function, errno_);
}

// Returns 1 for a usable entry; otherwise it reports the first rule broken and returns 0. The
// order of the tests decides the message: a record length of 14 passes the minimum and is reported
// for not being a multiple of 4. The block-end test adds the entry's position in bh to its length,
// so de must point into bh's data, while offset is used for the message alone.
int ext3_dirent_ok(const char *function, struct inode *dir, struct ext3_disk_dirent *de, struct buffer_head *bh,
		   u32 offset)
{
	u32 rlen = ext3_rec_len_from_disk(de->rec_len);
	const char *why = nullptr;
	if (rlen < EXT3_DIR_MIN_REC_LEN)
		why = "rec_len is smaller than minimal";
	else if (rlen % 4 != 0)
		why = "rec_len % 4 != 0";
	else if (rlen < ext3_dir_rec_len(de->name_len))
		why = "rec_len is too small for name_len";
	else if ((char *)de - bh->b_data + rlen > dir->i_sb->s_blocksize)
		why = "directory entry across blocks";
	else if (le32_to_cpu(de->inode) > le32_to_cpu(EXT3_SB(dir->i_sb)->s_es->s_inodes_count))
		why = "inode out of bounds";
	if (!why)
		return 1;
	ext3_fs_error(dir->i_sb, function,
		      "bad entry in directory #%lu: %s - offset=%lu, inode=%lu, rec_len=%d, name_len=%d",
		      (unsigned long)dir->i_ino, why, (unsigned long)offset, (unsigned long)le32_to_cpu(de->inode),
		      (int)rlen, (int)de->name_len);
	return 0;
}

// Direct blocks only: the fixtures' directories are small.
struct buffer_head *ext3_getblk(struct journal_handle *, struct inode *inode, u32 block, int create, int *errp)
{
	*errp = 0;
	// Nothing is allocated here, so create is refused, and a block number past the direct entries
	// would not index a direct pointer. Both give null with -EIO.
	if (create || block >= EXT3_NDIR_BLOCKS) {
		*errp = -EIO;
		return nullptr;
	}
	// A zero entry is a hole: the result is null while *errp stays 0, which is how a caller tells
	// a hole from a failure.
	u32 phys = le32_to_cpu(EXT3_I(inode)->block_map[block]);
	if (!phys)
		return nullptr;
	return sb_getblk(inode->i_sb, phys);
}

// On success the caller owns a reference to an up-to-date buffer and must release it. Null means a
// hole when *errp is 0, and an error otherwise.
struct buffer_head *ext3_read_file_block(struct journal_handle *handle, struct inode *inode, u32 block, int create,
					 int *errp)
{
	struct buffer_head *bh = ext3_getblk(handle, inode, block, create, errp);
	if (!bh || buffer_uptodate(bh))
		return bh;
	// ll_rw_block only starts the read; the up-to-date flag says nothing about its outcome until
	// wait_on_buffer returns.
	ll_rw_block(BH_RW_READ, 1, &bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	// The caller gets null and so cannot release the buffer; the reference from ext3_getblk ends
	// here.
	brelse(bh);
	*errp = -EIO;
	return nullptr;
}

int __ext3_journal_get_write_access(const char *, struct journal_handle *, struct buffer_head *) { return 0; }

int __ext3_journal_dirty_metadata(const char *, struct journal_handle *, struct buffer_head *bh)
{
	// The change goes to ordinary write-back instead of a transaction, so syncing the block device
	// is enough to bring it to the disk.
	mark_buffer_dirty(bh);
	return 0;
}

// The inode record: its table block and offset from the group descriptors.
int ext3_reserve_inode_write(struct journal_handle *, struct inode *inode, struct ext3_inode_loc *iloc)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	u32 ino = (u32)inode->i_ino;
	// Inode numbers start at 1, hence the subtraction: with 512 inodes per group, inode 512 is
	// index 511 of group 0 and inode 513 is index 0 of group 1.
	u32 group = (ino - 1) / sbi->s_inodes_per_group;
	u32 index = (ino - 1) % sbi->s_inodes_per_group;
	// The descriptor table starts in the block after the first data block: block 2 when that field
	// is 1.
	u32 gd_block = le32_to_cpu(sbi->s_es->s_first_data_block) + 1 + group / sbi->s_desc_per_block;
	struct buffer_head *gbh = sb_bread(sb, gd_block);
	if (!gbh)
		return -EIO;
	struct ext3_disk_group_desc *gd =
		(struct ext3_disk_group_desc *)gbh->b_data + group % sbi->s_desc_per_block;
	// gd points into the buffer's data, so the table's block number is copied out before the
	// buffer is released.
	u32 table = le32_to_cpu(gd->bg_inode_table);
	brelse(gbh);
	u32 off = index * sbi->s_inode_size;
	// With 128-byte records and 1024-byte blocks, index 10 gives off 1280: the second block of the
	// table, offset 256. The reference stays in iloc for ext3_log_inode_at to drop.
	iloc->bh = sb_bread(sb, table + off / sb->s_blocksize);
	if (!iloc->bh)
		return -EIO;
	iloc->offset = off % sb->s_blocksize;
	iloc->block_group = group;
	return 0;
}

// Stores only the deletion time and the link count; the record's other fields keep what the disk
// had. It uses up the reference in iloc and clears the pointer, so a second call needs a new
// look-up. The orphan chain keeps its next inode number in this same dtime field.
int ext3_log_inode_at(struct journal_handle *, struct inode *inode, struct ext3_inode_loc *iloc)
{
	struct ext3_disk_inode *raw = ext3_raw_inode(iloc);
	raw->i_dtime = cpu_to_le32(EXT3_I(inode)->dtime);
	raw->i_links_count = cpu_to_le16((u16)inode->i_nlink);
	mark_buffer_dirty(iloc->bh);
	brelse(iloc->bh);
	iloc->bh = nullptr;
	return 0;
}

int ext3_log_inode(struct journal_handle *handle, struct inode *inode)
{
	struct ext3_inode_loc iloc;
	int err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		return err;
	return ext3_log_inode_at(handle, inode, &iloc);
}

// The paths below need the mounted driver; its fixtures skip without it.
int ext3_fs_init(void) { return -ENODEV; }
// The error is encoded in the pointer, so the result is not null and has to be tested with IS_ERR.
struct journal_handle *ext3_journal_start_sb(struct superblock *, int) { return (struct journal_handle *)ERR_PTR(-EROFS); }
int ext3_journal_stop_report(const char *, struct journal_handle *) { return -EROFS; }
int ext3_commit_now(struct superblock *) { return -EROFS; }
struct inode *ext3_load_inode(struct superblock *, u32) { return (struct inode *)ERR_PTR(-EIO); }
struct inode *ext3_new_inode(struct journal_handle *, struct inode *, int) { return (struct inode *)ERR_PTR(-EROFS); }
void ext3_choose_page_ops(struct inode *) {}
int ext3_setattr(struct dentry *, struct attr_change *) { return -EROFS; }
ssize_t ext3_list_attributes(struct dentry *, char *, size_t) { return -EOPNOTSUPP; }
int ext3_retry_after_nospc(struct superblock *, int *) { return 0; }
const struct inode_operations ext3_file_inode_ops = {};
const struct file_operations ext3_file_ops = {};
const struct file_operations ext3_dir_ops = {};
// The fixtures' volumes have no indexed directories.
struct buffer_head *ext3_dx_find_entry(struct inode *, const struct hashed_name *, struct ext3_disk_dirent **res,
				       int *err)
{
	*res = nullptr;
	*err = EXT3_ERR_BAD_INDEX;
	return nullptr;
}
int ext3_dx_add_entry(struct journal_handle *, struct dentry *, struct inode *) { return EXT3_ERR_BAD_INDEX; }
int make_indexed_dir(struct journal_handle *, struct dentry *, struct inode *, struct buffer_head *bh)
{
	// The reference to bh passes to this function, so it is dropped although no index is built.
	brelse(bh);
	return -ENOSPC;
}
// A directory cannot grow here: null comes with -ENOSPC in *err, and the block number argument is
// left unwritten.
struct buffer_head *ext3_append(struct journal_handle *, struct inode *, u32 *, int *err)
{
	*err = -ENOSPC;
	return nullptr;
}

}
