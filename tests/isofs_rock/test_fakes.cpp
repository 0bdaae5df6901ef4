// The ISO inode code's record reader, block mapper and date reader, as
// far as the Rock Ridge, compressed-file and handle code calls them.
#include "iso_fixture.h"
#include "kheaders_prep.h"
#include <orvane/buffer_head.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

extern "C" {

unsigned fake_iget_reads;

// Bytes 0-3 of the date, big-endian: enough to tell the dates apart.
int iso_date(const u8 *p, int)
{
	return (int)((u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]);
}

static int fake_test(struct inode *inode, void *data)
{
	auto *key = (unsigned long *)data;
	return ISOFS_I(inode)->i_iget5_block == key[0] && ISOFS_I(inode)->i_iget5_offset == key[1];
}

static int fake_set(struct inode *inode, void *data)
{
	auto *key = (unsigned long *)data;
	ISOFS_I(inode)->i_iget5_block = (u32)key[0];
	ISOFS_I(inode)->i_iget5_offset = (u32)key[1];
	return 0;
}

struct inode *isofs_iget(struct superblock *sb, unsigned long block, unsigned long offset)
{
	if (offset >= sb->s_blocksize)
		return (struct inode *)ERR_PTR(-EINVAL);
	unsigned long key[2] = {block, offset};
	struct inode *inode = iget5_locked(sb, (u32)(block << sb->s_blocksize_bits | offset), fake_test, fake_set, key);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	if (!(inode->i_state & IST_NEW))
		return inode;
	fake_iget_reads++;
	struct buffer_head *bh = sb_bread(sb, block);
	if (!bh) {
		iget_failed(inode);
		return (struct inode *)ERR_PTR(-EIO);
	}
	auto *de = (struct iso_directory_record *)(bh->b_data + offset);
	struct isofs_inode *ei = ISOFS_I(inode);
	inode->i_ino = isofs_get_ino(block, offset, sb->s_blocksize_bits);
	inode->i_mode = (de->flags & ISOFS_FLAG_DIR) ? S_IFDIR | 0555 : S_IFREG | 0555;
	inode->i_nlink = 1;
	ei->i_first_extent = isonum_733(de->extent);
	ei->i_section_size = isonum_733(de->size);
	inode->i_size = ei->i_section_size;
	parse_rock_ridge_inode(de, inode);
	brelse(bh);
	unlock_new_inode(inode);
	return inode;
}

int isofs_get_blocks(struct inode *inode, sector_t iblock, struct buffer_head **bh, unsigned long nblocks)
{
	struct superblock *sb = inode->i_sb;
	unsigned long done = 0;
	for (; done < nblocks; done++) {
		sector_t b = iblock + done;
		if (b > (sector_t)((inode->i_size + 4095) >> sb->s_blocksize_bits))
			break;
		bh[done] = sb_getblk(sb, ISOFS_I(inode)->i_first_extent + b);
		if (!bh[done])
			break;
	}
	return done ? (int)done : -EIO;
}

} // extern "C"
