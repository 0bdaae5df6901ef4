// Until the rest of the driver is linked in.
#include "kheaders_prep.h"
#include <cstdarg>
#include <cstring>
#include "../../fs/ext3/ext3.h"
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" {

// The caller owns ap: it runs va_start before and va_end after, since vprintk consumes the list.
// The newline is added here, so fmt should not end in one.
static void report(const char *kind, struct superblock *sb, const char *function, const char *fmt, va_list ap)
{
	(void)sb;
	printk("EXT3-fs %s: %s: ", kind, function);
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

void ext3_report_std_error(struct superblock *, const char *function, int errno_)
{
	printk("EXT3-fs error: %s: error %d\n", function, errno_);
}

// Without a running transaction in these tests the buffers go straight to the cache.
int __ext3_journal_get_write_access(const char *, struct journal_handle *, struct buffer_head *) { return 0; }
int __ext3_journal_dirty_metadata(const char *, struct journal_handle *, struct buffer_head *bh)
{
	mark_buffer_dirty(bh);
	return 0;
}

// Reports success without storing anything, so changes to fields such as block_map or i_blocks
// stay in memory as far as this call goes.
int ext3_log_inode(struct journal_handle *, struct inode *) { return 0; }
long ext3_ioctl(struct file *, unsigned int, unsigned long) { return -ENOTTY; }
int ext3_sync_file(struct file *, struct dentry *, int) { return 0; }

// ---- Block map: direct and single-indirect blocks ----

static u32 addr_per_block(struct superblock *sb) { return sb->s_blocksize / 4; }

// Takes the first free block of the volume, keeping bitmap and counts in step.
static u32 alloc_block(struct superblock *sb, int *err)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_disk_super *es = sbi->s_es;
	u32 first = le32_to_cpu(es->s_first_data_block);
	u32 bpg = le32_to_cpu(es->s_blocks_per_group);
	// Rounds up so that a partial last group counts. With first 1, 8192 blocks per group and 10000
	// blocks in all, (9999 + 8191) / 8192 gives 2 groups.
	u32 ngroups = (le32_to_cpu(es->s_blocks_count) - first + bpg - 1) / bpg;
	u32 per_block = sb->s_blocksize / 32;

	for (u32 g = 0; g < ngroups; g++) {
		// The descriptor table starts in the block after the first data block. At 32 bytes each, a
		// 1024-byte block holds 32 descriptors, so group 33 is entry 1 of the table's second
		// block.
		struct buffer_head *dbh = sb_bread(sb, first + 1 + g / per_block);
		if (!dbh)
			break;
		char *desc = dbh->b_data + (g % per_block) * 32;
		u32 bitmap = le32_to_cpu(*(__le32 *)desc);
		struct buffer_head *bbh = sb_bread(sb, bitmap);
		if (!bbh) {
			brelse(dbh);
			break;
		}
		// The last group may be short, and bits past its end stand for no block. In the
		// 10000-block example group 1 has 10000 - 1 - 8192 = 1807 usable bits.
		u32 in_group = g + 1 == ngroups ? le32_to_cpu(es->s_blocks_count) - first - g * bpg : bpg;
		for (u32 bit = 0; bit < in_group; bit++) {
			unsigned char *byte = (unsigned char *)bbh->b_data + bit / 8;
			if (*byte & (1u << (bit % 8)))
				continue;
			*byte |= (unsigned char)(1u << (bit % 8));
			mark_buffer_dirty(bbh);
			__le16 *free16 = (__le16 *)(desc + 12);
			*free16 = cpu_to_le16((u16)(le16_to_cpu(*free16) - 1));
			mark_buffer_dirty(dbh);
			es->s_free_blocks_count = cpu_to_le32(le32_to_cpu(es->s_free_blocks_count) - 1);
			brelse(bbh);
			brelse(dbh);
			u32 block = first + g * bpg + bit;
			// Uses sb_getblk because the old contents don't matter. The zeroing does: a new block
			// may become an indirect block, where a zero slot means a hole.
			struct buffer_head *nbh = sb_getblk(sb, block);
			memset(nbh->b_data, 0, sb->s_blocksize);
			set_buffer_uptodate(nbh);
			mark_buffer_dirty(nbh);
			brelse(nbh);
			return block;
		}
		brelse(bbh);
		brelse(dbh);
	}
	*err = -ENOSPC;
	return 0;
}

// A return of 0 is ambiguous alone: with *err at 0 it is a hole, otherwise a failure. Callers must
// look at *err.
static u32 map_block(struct inode *inode, u32 iblock, int create, int *err)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_inode *ei = EXT3_I(inode);
	u32 apb = addr_per_block(sb);

	*err = 0;
	if (iblock < EXT3_NDIR_BLOCKS) {
		u32 b = le32_to_cpu(ei->block_map[iblock]);
		if (!b && create) {
			b = alloc_block(sb, err);
			if (!b)
				return 0;
			ei->block_map[iblock] = cpu_to_le32(b);
			// i_blocks counts 512-byte units, so a 1024-byte block adds 2. Indirect blocks are
			// counted as well.
			inode->i_blocks += sb->s_blocksize / 512;
		}
		return b;
	}
	iblock -= EXT3_NDIR_BLOCKS;
	// With 1024-byte blocks apb is 256, so file blocks 12 to 267 use slots 0 to 255. Beyond that a
	// read sees a hole, while a create fails.
	if (iblock >= apb) {
		*err = create ? -EFBIG : 0;
		return 0;
	}
	u32 ind = le32_to_cpu(ei->block_map[EXT3_IND_BLOCK]);
	if (!ind) {
		if (!create)
			return 0;
		ind = alloc_block(sb, err);
		if (!ind)
			return 0;
		ei->block_map[EXT3_IND_BLOCK] = cpu_to_le32(ind);
		inode->i_blocks += sb->s_blocksize / 512;
	}
	struct buffer_head *ibh = sb_bread(sb, ind);
	if (!ibh) {
		*err = -EIO;
		return 0;
	}
	// slot points into ibh's data, so the buffer must stay held until the last use of slot.
	__le32 *slot = (__le32 *)ibh->b_data + iblock;
	u32 b = le32_to_cpu(*slot);
	if (!b && create) {
		b = alloc_block(sb, err);
		if (b) {
			*slot = cpu_to_le32(b);
			mark_buffer_dirty(ibh);
			inode->i_blocks += sb->s_blocksize / 512;
		}
	}
	brelse(ibh);
	return b;
}

int ext3_map_file_blocks(struct journal_handle *, struct inode *inode, u32 iblock, unsigned long,
			 struct buffer_head *bh_result, int create)
{
	// Maps at most one block per call, whatever length is asked for. Returns 1 when mapped, 0 for
	// a hole; bh_result is untouched on a hole or an error.
	int err;
	u32 b = map_block(inode, iblock, create, &err);
	if (err)
		return err;
	if (!b)
		return 0;
	map_bh(bh_result, inode->i_sb, b);
	return 1;
}

struct buffer_head *ext3_read_file_block(struct journal_handle *, struct inode *inode, u32 block, int create,
					 int *errp)
{
	u32 b = map_block(inode, block, create, errp);
	if (!b)
		return nullptr;
	// The caller receives a held buffer and must release it.
	struct buffer_head *bh = sb_bread(inode->i_sb, b);
	if (!bh)
		*errp = -EIO;
	return bh;
}

// ---- Placing a name in a directory block ----

int add_dirent_to_buf(struct journal_handle *handle, struct dentry *dentry, struct inode *inode,
		      struct ext3_disk_dirent *de, struct buffer_head *bh)
{
	struct inode *dir = dentry->d_parent->d_inode;
	const unsigned char *name = dentry->d_name.name;
	u32 namelen = dentry->d_name.len;
	u32 reclen = ext3_dir_rec_len(namelen);
	u32 bsize = dir->i_sb->s_blocksize;

	// Without a given de, search the block for room, refusing a duplicate among the entries passed
	// on the way. A given de skips these checks, so it must already have enough room.
	if (!de) {
		u32 offset = 0;
		de = (struct ext3_disk_dirent *)bh->b_data;
		while (offset + reclen <= bsize) {
			if (!ext3_dirent_ok("ext3_add_entry", dir, de, bh, offset)) {
				brelse(bh);
				return -EIO;
			}
			if (de->inode && de->name_len == namelen && !memcmp(name, de->name, namelen)) {
				brelse(bh);
				return -EEXIST;
			}
			u32 nlen = ext3_dir_rec_len(de->name_len);
			u32 rlen = ext3_rec_len_from_disk(de->rec_len);
			// An unused entry offers its whole length, a live one only the slack behind its name.
			if ((de->inode ? rlen - nlen : rlen) >= reclen)
				break;
			offset += rlen;
			de = (struct ext3_disk_dirent *)(bh->b_data + offset);
		}
		// Here bh stays held, so the caller can go on using it. Every other return releases it.
		if (offset + reclen > bsize)
			return -ENOSPC;
	}
	__ext3_journal_get_write_access("add_dirent_to_buf", handle, bh);
	u32 nlen = ext3_dir_rec_len(de->name_len);
	u32 rlen = ext3_rec_len_from_disk(de->rec_len);
	// Splits a live entry: one of length 1000 that needs 12 keeps 12, and the new entry behind it
	// takes 988. The sum is unchanged, so the chain still ends at the same offset.
	if (de->inode) {
		auto *de1 = (struct ext3_disk_dirent *)((char *)de + nlen);
		de1->rec_len = ext3_rec_len_to_disk(rlen - nlen);
		de->rec_len = ext3_rec_len_to_disk(nlen);
		de = de1;
	}
	de->file_type = ext3_has_incompat(EXT3_SB(dir->i_sb)->s_es, EXT3_FEATURE_INCOMPAT_FILETYPE) ? EXT3_FT_REG_FILE
												     : 0;
	de->inode = cpu_to_le32((u32)inode->i_ino);
	de->name_len = (u8)namelen;
	memcpy(de->name, name, namelen);
	dir->i_version++;
	__ext3_journal_dirty_metadata("add_dirent_to_buf", handle, bh);
	brelse(bh);
	return 0;
}
}
