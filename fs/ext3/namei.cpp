// fs/ext3/namei.cpp: finding, adding and removing directory entries, the
// directory, special and symlink inode operations, the parent lookup for
// file handles, and the orphan list.
#include "ext3.h"
#include <orvane/abi/ext3.h>
#include <orvane/jbd.h>
#include <orvane/pagemap.h>
#include <orvane/symlink.h>
#include <orvane/namei.h>
#include <orvane/writeback.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

// Blocks a linear lookup reads ahead.
#define NAMEI_RA_SIZE 8

// Credits of each operation's handle.
#define EXT3_CREATE_CREDITS 23
#define EXT3_LINK_CREDITS 20
#define EXT3_SYMLINK_CREDITS 25
#define EXT3_DELETE_CREDITS 88
#define EXT3_RENAME_CREDITS 34

extern "C" {

static inline bool ext3_dir_index_feature(struct superblock *sb)
{
	return ext3_has_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_COMPAT_DIR_INDEX);
}

static inline bool ext3_filetype_feature(struct superblock *sb)
{
	return ext3_has_incompat(EXT3_SB(sb)->s_es, EXT3_FEATURE_INCOMPAT_FILETYPE);
}

// Both the volume feature and the directory's own flag must be set before lookups and inserts go
// through the hash index. Otherwise the blocks are read one after another as plain entry lists.
static inline bool is_dx(struct inode *dir)
{
	return ext3_dir_index_feature(dir->i_sb) && (EXT3_I(dir)->flags & EXT3_INDEX_FL);
}

// The index is only trusted while the volume advertises it.
static inline void ext3_drop_index_flag(struct inode *dir)
{
	// Only the in-memory flag changes here. Callers log the directory inode afterwards, so a new
	// caller has to do the same for the change to reach the journal.
	if (!ext3_dir_index_feature(dir->i_sb))
		EXT3_I(dir)->flags &= ~EXT3_INDEX_FL;
}

static inline void ext3_inc_count(struct inode *inode) { inode->i_nlink++; }

// Stops at zero, so a link count that was already too low on disk does not wrap when another name
// goes away.
static inline void ext3_dec_count(struct inode *inode)
{
	if (inode->i_nlink)
		inode->i_nlink--;
}

// Steps by the stored length and checks nothing. A zero rec_len returns the same entry and a large
// one points outside the block, so the result is only fit to read once de has passed
// ext3_dirent_ok or was just written by the caller.
static inline struct ext3_disk_dirent *ext3_next_entry(struct ext3_disk_dirent *de)
{
	return (struct ext3_disk_dirent *)((char *)de + ext3_rec_len_from_disk(de->rec_len));
}

// Inode 0 marks an unused slot that may still hold the bytes of an old name, so it is tested
// first. Comparing the lengths before memcmp keeps "ab" from matching "abc".
static inline bool ext3_name_match(u32 len, const unsigned char *name, const struct ext3_disk_dirent *de)
{
	return de->inode && len == de->name_len && !memcmp(name, de->name, len);
}

static u8 ext3_type_of_mode(u32 mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG: return EXT3_FT_REG_FILE;
	case S_IFDIR: return EXT3_FT_DIR;
	case S_IFCHR: return EXT3_FT_CHRDEV;
	case S_IFBLK: return EXT3_FT_BLKDEV;
	case S_IFIFO: return EXT3_FT_FIFO;
	case S_IFSOCK: return EXT3_FT_SOCK;
	case S_IFLNK: return EXT3_FT_SYMLINK;
	}
	return EXT3_FT_UNKNOWN;
}

// A synchronous update can be asked for on the VFS inode, in the ext3 inode flags or for the whole
// mount. Callers turn the answer into h_sync, which makes stopping the handle wait for the commit.
static bool ext3_wants_sync(struct inode *dir)
{
	if ((dir->i_flags & (INODE_SYNC | INODE_DIRSYNC)) || (EXT3_I(dir)->flags & (EXT3_SYNC_FL | EXT3_DIRSYNC_FL)))
		return true;
	return (dir->i_sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)) != 0;
}

// Checked before an inode number from a directory entry is loaded, so a damaged entry cannot lead
// to a read outside the inode tables. With s_first_ino 11 and s_inodes_count 1000, the numbers 11
// and 1000 pass and 1001 is refused.
static bool ext3_valid_inum(struct superblock *sb, u32 ino)
{
	return ino == EXT3_ROOT_INO || ino == EXT3_RESIZE_INO || ino == EXT3_JOURNAL_INO ||
	       (ino >= EXT3_SB(sb)->s_first_ino && ino <= le32_to_cpu(EXT3_SB(sb)->s_es->s_inodes_count));
}

// 1 found (in *res_dir), 0 not in this block, -1 the search ends here.
static int search_dirblock(struct buffer_head *bh, struct inode *dir, const struct hashed_name *name, u32 offset,
			   struct ext3_disk_dirent **res_dir)
{
	u32 blocksize = dir->i_sb->s_blocksize;
	char *dlimit = bh->b_data + blocksize;
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)bh->b_data;

	// The header must lie inside the block before its fields are read.
	while ((char *)de + 8 <= dlimit) {
		// The end of the name is compared with the block limit first, because an entry near the
		// end could otherwise make memcmp read past the buffer. The full ext3_dirent_ok check runs
		// only on a match, not on each entry passed over.
		if (de->name + name->len <= dlimit && ext3_name_match(name->len, name->name, de)) {
			if (!ext3_dirent_ok("ext3_find_entry", dir, de, bh, offset))
				return -1;
			*res_dir = de;
			return 1;
		}
		u32 de_len = ext3_rec_len_from_disk(de->rec_len);
		// A zero length would keep the walk on this entry for ever. The -1 ends the caller's whole
		// search, not just this block.
		if (de_len == 0)
			return -1;
		// A misaligned step cannot reach a sound entry: report it and give
		// up this block; the search goes on in the next.
		if (de_len % EXT3_DIR_PAD) {
			ext3_dirent_ok("ext3_find_entry", dir, de, bh, offset);
			return 0;
		}
		offset += de_len;
		de = (struct ext3_disk_dirent *)((char *)de + de_len);
	}
	return 0;
}

// On a hit the caller owns a reference to the returned buffer and must brelse it; *res_dir points
// into that buffer and is valid only while it is held. Null stands for a missing name and for some
// failures alike. The linear search treats the directory as a ring: it begins at the block of the
// last hit and wraps to block 0.
struct buffer_head *ext3_find_entry(struct inode *dir, const struct hashed_name *name,
				    struct ext3_disk_dirent **res_dir)
{
	struct superblock *sb = dir->i_sb;
	struct buffer_head *bh_use[NAMEI_RA_SIZE];
	struct buffer_head *ret = nullptr;
	u32 ra_max = 0, ra_ptr = 0;
	u32 start, block, nblocks, num = 0;
	int err;

	*res_dir = nullptr;
	if (name->len > EXT3_NAME_LEN)
		return nullptr;
	if (is_dx(dir)) {
		struct buffer_head *bh = ext3_dx_find_entry(dir, name, res_dir, &err);
		// Only EXT3_ERR_BAD_INDEX falls through to the linear search; another miss from the index
		// is final. The fallback works because ext3 index blocks look like unused entries to a
		// linear reader.
		if (bh || err != EXT3_ERR_BAD_INDEX)
			return bh;
	}
	nblocks = (u32)(dir->i_size >> sb->s_blocksize_bits);
	start = EXT3_I(dir)->dir_lookup_start;
	// The remembered block may lie beyond the current size. Since block wraps at nblocks, it would
	// never equal such a start and the loop below would not end.
	if (start >= nblocks)
		start = 0;
	block = start;
restart:
	do {
		// Starts up to NAMEI_RA_SIZE reads together, then uses the buffers one by one. num is zero
		// only before the first block, so b == start does not stop the search at once. With 10
		// blocks and start 6, the first batch takes 6 to 9 and stops at the end; block wraps to 0
		// and the second batch takes 0 to 5.
		if (ra_ptr >= ra_max) {
			ra_ptr = 0;
			u32 b = block;
			for (ra_max = 0; ra_max < NAMEI_RA_SIZE; ra_max++) {
				if (b >= nblocks || (num && b == start)) {
					bh_use[ra_max] = nullptr;
					break;
				}
				num++;
				struct buffer_head *bh = ext3_getblk(nullptr, dir, b++, 0, &err);
				bh_use[ra_max] = bh;
				if (bh)
					ll_rw_block(BH_RW_READ, 1, &bh);
			}
		}
		struct buffer_head *bh = bh_use[ra_ptr++];
		if (bh) {
			wait_on_buffer(bh);
			// An unreadable block is reported and passed over, so names in the other blocks can
			// still be found.
			if (!buffer_uptodate(bh)) {
				ext3_fs_error(sb, "ext3_find_entry", "reading directory #%lu offset %lu",
					      (unsigned long)dir->i_ino, (unsigned long)block);
				brelse(bh);
			} else {
				int i = search_dirblock(bh, dir, name, block << sb->s_blocksize_bits, res_dir);
				if (i == 1) {
					// The next lookup begins at this block, which helps when names are looked up
					// in directory order. The reference to bh passes to the caller.
					EXT3_I(dir)->dir_lookup_start = block;
					ret = bh;
					goto cleanup;
				}
				brelse(bh);
				if (i < 0)
					goto cleanup;
			}
		}
		if (++block >= nblocks)
			block = 0;
	} while (block != start);

	// The directory may have grown while we searched it.
	block = nblocks;
	nblocks = (u32)(dir->i_size >> sb->s_blocksize_bits);
	if (block < nblocks) {
		// Only the added blocks are searched. After growth from 4 to 6 blocks, block is 4 and
		// start is 0, so blocks 4 and 5 are read before the wrap to 0 ends the loop.
		start = 0;
		goto restart;
	}
cleanup:
	// A hit or a broken block can leave the loop with buffers read ahead but not looked at; their
	// references are dropped here.
	for (; ra_ptr < ra_max; ra_ptr++)
		brelse(bh_use[ra_ptr]);
	return ret;
}

// Releases bh on each return except -ENOSPC, where the caller keeps it and may still use the
// block. With de null the block is searched for a free slot and for the same name; a given de is
// taken as the slot with no such search.
int add_dirent_to_buf(struct journal_handle *handle, struct dentry *dentry, struct inode *inode,
		      struct ext3_disk_dirent *de, struct buffer_head *bh)
{
	struct inode *dir = dentry->d_parent->d_inode;
	struct superblock *sb = dir->i_sb;
	const unsigned char *name = dentry->d_name.name;
	u32 namelen = dentry->d_name.len;
	u32 reclen = ext3_dir_rec_len(namelen);
	u32 nlen, rlen;
	int err;

	if (!de) {
		u32 offset = 0;
		de = (struct ext3_disk_dirent *)bh->b_data;
		// The last place where the new entry could start and still fit. A 5 character name needs 8
		// + 5 bytes rounded up to 16, so in a 1024 byte block it may start no later than offset
		// 1008.
		char *top = bh->b_data + sb->s_blocksize - reclen;
		while ((char *)de <= top) {
			if (!ext3_dirent_ok("ext3_add_entry", dir, de, bh, offset)) {
				brelse(bh);
				return -EIO;
			}
			if (ext3_name_match(namelen, name, de)) {
				brelse(bh);
				return -EEXIST;
			}
			nlen = ext3_dir_rec_len(de->name_len);
			rlen = ext3_rec_len_from_disk(de->rec_len);
			// A live entry uses only nlen of its rec_len and the rest is free; an unused one gives
			// all of it. An entry with rec_len 40 and a 5 character name uses 16, which leaves 24,
			// enough for a name of up to 16 characters.
			if ((de->inode ? rlen - nlen : rlen) >= reclen)
				break;
			de = (struct ext3_disk_dirent *)((char *)de + rlen);
			offset += rlen;
		}
		if ((char *)de > top)
			return -ENOSPC;
	}
	err = __ext3_journal_get_write_access("add_dirent_to_buf", handle, bh);
	if (err) {
		ext3_report_std_error(sb, "add_dirent_to_buf", err);
		brelse(bh);
		return err;
	}
	nlen = ext3_dir_rec_len(de->name_len);
	rlen = ext3_rec_len_from_disk(de->rec_len);
	// Splits a live entry: it shrinks to the size it needs and the new one takes the rest, for
	// example 40 into 16 and 24. The sum must stay the same, or the chain of lengths would no
	// longer end at the block's end.
	if (de->inode) {
		struct ext3_disk_dirent *de1 = (struct ext3_disk_dirent *)((char *)de + nlen);
		de1->rec_len = ext3_rec_len_to_disk(rlen - nlen);
		de->rec_len = ext3_rec_len_to_disk(nlen);
		de = de1;
	}
	// Without the filetype feature this byte has to stay EXT3_FT_UNKNOWN, which is 0, since the
	// older entry format uses it as the high byte of a 16-bit name length.
	de->file_type = EXT3_FT_UNKNOWN;
	if (inode) {
		de->inode = cpu_to_le32((u32)inode->i_ino);
		if (ext3_filetype_feature(sb))
			de->file_type = ext3_type_of_mode(inode->i_mode);
	} else {
		de->inode = 0;
	}
	de->name_len = (u8)namelen;
	memcpy(de->name, name, namelen);

	dir->i_mtime = dir->i_ctime = current_fs_time(sb);
	ext3_drop_index_flag(dir);
	dir->i_version++;
	ext3_log_inode(handle, dir);
	err = __ext3_journal_dirty_metadata("add_dirent_to_buf", handle, bh);
	if (err)
		ext3_report_std_error(sb, "add_dirent_to_buf", err);
	brelse(bh);
	return 0;
}

// Tries the hash index first, then each existing block in turn, and appends a block only when none
// has room. The caller's handle must be open, because each of these ways writes through the
// journal.
int ext3_add_entry(struct journal_handle *handle, struct dentry *dentry, struct inode *inode)
{
	struct inode *dir = dentry->d_parent->d_inode;
	struct superblock *sb = dir->i_sb;
	struct buffer_head *bh;
	bool dx_fallback = false;
	u32 block, blocks;
	int retval;

	if (!dentry->d_name.len)
		return -EINVAL;
	if (is_dx(dir)) {
		retval = ext3_dx_add_entry(handle, dentry, inode);
		if (retval != EXT3_ERR_BAD_INDEX)
			return retval;
		// The linear insert below does not update the index, so the index must not be used again:
		// the flag is cleared and logged before the entry goes in. dx_fallback also keeps this
		// call from building a new index over the same directory.
		EXT3_I(dir)->flags &= ~EXT3_INDEX_FL;
		dx_fallback = true;
		ext3_log_inode(handle, dir);
	}
	blocks = (u32)(dir->i_size >> sb->s_blocksize_bits);
	for (block = 0; block < blocks; block++) {
		retval = 0;
		bh = ext3_read_file_block(handle, dir, block, 0, &retval);
		if (!bh)
			return retval ? retval : -EIO;   // a hole inside a directory
		retval = add_dirent_to_buf(handle, dentry, inode, nullptr, bh);
		if (retval != -ENOSPC)
			return retval;
		// The only block is full. After -ENOSPC the buffer is still held, and make_indexed_dir
		// takes it over to turn the directory into an indexed one instead of adding a second
		// linear block.
		if (blocks == 1 && !dx_fallback && ext3_dir_index_feature(sb))
			return make_indexed_dir(handle, dentry, inode, bh);
		brelse(bh);
	}
	bh = ext3_append(handle, dir, &block, &retval);
	if (!bh)
		return retval;
	// The new block starts as one unused entry that spans it. add_dirent_to_buf therefore fills it
	// in place without a split, and the entry's length already reaches the block's end.
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)bh->b_data;
	de->inode = 0;
	de->rec_len = ext3_rec_len_to_disk(sb->s_blocksize);
	return add_dirent_to_buf(handle, dentry, inode, de, bh);
}

// de_del must be a pointer into bh, whose reference stays with the caller. Entries have no link
// backwards, so the walk begins at the block's start to learn the predecessor. -ENOENT means the
// pointer is not on the chain, which ext3_rename uses as a sign to search again.
int ext3_delete_entry(struct journal_handle *handle, struct inode *dir, struct ext3_disk_dirent *de_del,
		      struct buffer_head *bh)
{
	u32 blocksize = dir->i_sb->s_blocksize;
	struct ext3_disk_dirent *pde = nullptr;
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)bh->b_data;
	u32 i = 0;

	while (i < blocksize) {
		if (!ext3_dirent_ok("ext3_delete_entry", dir, de, bh, i))
			return -EIO;
		if (de == de_del) {
			__ext3_journal_get_write_access("ext3_delete_entry", handle, bh);
			// The predecessor swallows the entry: lengths 16 and 24 become 40 and later walks step
			// over the old bytes. The first entry of a block has no predecessor, so it keeps its
			// length and is marked unused with inode 0.
			if (pde)
				pde->rec_len = ext3_rec_len_to_disk(ext3_rec_len_from_disk(pde->rec_len) +
								    ext3_rec_len_from_disk(de->rec_len));
			else
				de->inode = 0;
			dir->i_version++;
			__ext3_journal_dirty_metadata("ext3_delete_entry", handle, bh);
			return 0;
		}
		i += ext3_rec_len_from_disk(de->rec_len);
		pde = de;
		de = ext3_next_entry(de);
	}
	return -ENOENT;
}

// Gives 0 as soon as a live entry other than "." and ".." is found. Broken dot entries or a
// missing first block give 1, so such a directory can still be removed, and later blocks that
// cannot be read are passed over as empty.
int empty_dir(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	u32 blocksize = sb->s_blocksize;
	unsigned long ino = (unsigned long)inode->i_ino;
	struct buffer_head *bh = nullptr;
	struct ext3_disk_dirent *de, *de1;
	int err = 0;

	// The smallest directory holds "." and "..", 12 bytes each, so a size below 24 fails without a
	// read. err is then still 0, which selects the warning about a missing data block.
	if (inode->i_size < ext3_dir_rec_len(1) + ext3_dir_rec_len(2) ||
	    !(bh = ext3_read_file_block(nullptr, inode, 0, 0, &err))) {
		if (err)
			ext3_fs_error(sb, "empty_dir", "error %d reading directory #%lu offset 0", err, ino);
		else
			ext3_fs_warning(sb, "empty_dir", "bad directory (dir #%lu) - no data block", ino);
		return 1;
	}
	de = (struct ext3_disk_dirent *)bh->b_data;
	u32 len0 = ext3_rec_len_from_disk(de->rec_len);
	// The ".." header and name must lie inside the block before they are read.
	if (len0 < ext3_dir_rec_len(1) || len0 % EXT3_DIR_PAD || len0 + 8 + 2 > blocksize) {
		de1 = nullptr;
	} else {
		de1 = (struct ext3_disk_dirent *)((char *)de + len0);
	}
	if (!de1 || le32_to_cpu(de->inode) != inode->i_ino || de->name_len != 1 || de->name[0] != '.' ||
	    !le32_to_cpu(de1->inode) || de1->name_len != 2 || de1->name[0] != '.' || de1->name[1] != '.') {
		ext3_fs_warning(sb, "empty_dir", "bad directory (dir #%lu) - no `.' or `..'", ino);
		brelse(bh);
		return 1;
	}
	u64 offset = len0 + ext3_rec_len_from_disk(de1->rec_len);
	de = ext3_next_entry(de1);
	// With a bad ".." there is no sound way to the entry after it. The rest of block 0 is skipped,
	// and the loop goes on with the next block.
	if (!ext3_dirent_ok("empty_dir", inode, de1, bh, len0)) {
		de = (struct ext3_disk_dirent *)(bh->b_data + blocksize);
		offset = blocksize;
	}
	while (offset < (u64)inode->i_size) {
		if (!bh || (char *)de + 8 > bh->b_data + blocksize) {
			brelse(bh);
			// Entries never cross blocks: go on at the next block start.
			offset = (offset + blocksize - 1) & ~(u64)(blocksize - 1);
			if (offset >= (u64)inode->i_size)
				break;
			err = 0;
			bh = ext3_read_file_block(nullptr, inode, (u32)(offset >> sb->s_blocksize_bits), 0, &err);
			if (!bh) {
				if (err)
					ext3_fs_error(sb, "empty_dir", "error %d reading directory #%lu offset %lu", err,
						      ino, (unsigned long)offset);
				offset += blocksize;
				continue;
			}
			de = (struct ext3_disk_dirent *)bh->b_data;
		}
		if (!ext3_dirent_ok("empty_dir", inode, de, bh, (u32)offset)) {
			de = (struct ext3_disk_dirent *)(bh->b_data + blocksize);
			// Goes to the start of the next block: with 1024 byte blocks, offset 1100 becomes 2047
			// and then 2048. Pointing de at the block's end makes the next pass let go of this
			// buffer and read a new one.
			offset = (offset | (blocksize - 1)) + 1;
			continue;
		}
		if (le32_to_cpu(de->inode)) {
			brelse(bh);
			return 0;
		}
		offset += ext3_rec_len_from_disk(de->rec_len);
		de = ext3_next_entry(de);
	}
	brelse(bh);
	return 1;
}

static struct dentry *ext3_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	struct inode *inode = nullptr;
	struct ext3_disk_dirent *de;

	if (dentry->d_name.len > EXT3_NAME_LEN)
		return ERR_CAST<struct dentry>(ERR_PTR(-ENAMETOOLONG));
	struct buffer_head *bh = ext3_find_entry(dir, &dentry->d_name, &de);
	if (bh) {
		// The number is copied out before brelse, because de points into the buffer.
		u32 ino = le32_to_cpu(de->inode);
		brelse(bh);
		if (!ext3_valid_inum(dir->i_sb, ino)) {
			ext3_fs_error(dir->i_sb, "ext3_lookup", "bad inode number: %lu", (unsigned long)ino);
			return ERR_CAST<struct dentry>(ERR_PTR(-EIO));
		}
		inode = ext3_load_inode(dir->i_sb, ino);
		if (IS_ERR(inode)) {
			// The number came from an entry on disk, so a deleted inode here means a damaged
			// directory. It is reported and turned into -EIO, as -ESTALE would suggest an outdated
			// file handle.
			if (PTR_ERR(inode) == -ESTALE) {
				ext3_fs_error(dir->i_sb, "ext3_lookup", "deleted inode referenced: %lu",
					      (unsigned long)ino);
				return ERR_CAST<struct dentry>(ERR_PTR(-EIO));
			}
			return ERR_CAST<struct dentry>(inode);
		}
	}
	// A name that was not found arrives here with a null inode, which gives a negative dentry, so
	// the miss itself can be cached.
	return d_splice_alias(inode, dentry);
}

// Reads the parent from the directory's own ".." entry, as a directory reached by file handle may
// have no parent in the dentry cache. d_obtain_alias takes over the inode reference and makes a
// dentry if the parent has none.
struct dentry *ext3_get_parent(struct dentry *child)
{
	static const unsigned char dotdot_name[] = "..";
	struct hashed_name dotdot = {0, 2, dotdot_name};
	struct inode *dir = child->d_inode;
	struct ext3_disk_dirent *de;

	struct buffer_head *bh = ext3_find_entry(dir, &dotdot, &de);
	if (!bh)
		return ERR_CAST<struct dentry>(ERR_PTR(-ENOENT));
	u32 ino = le32_to_cpu(de->inode);
	brelse(bh);
	if (!ext3_valid_inum(dir->i_sb, ino)) {
		ext3_fs_error(dir->i_sb, "ext3_get_parent", "bad inode number: %lu", (unsigned long)ino);
		return ERR_CAST<struct dentry>(ERR_PTR(-EIO));
	}
	struct inode *inode = ext3_load_inode(dir->i_sb, ino);
	if (IS_ERR(inode))
		return ERR_CAST<struct dentry>(inode);
	return d_obtain_alias(inode);
}

// A new non-directory gets its name; on failure the release deletes it.
static int ext3_link_new_inode(struct journal_handle *handle, struct dentry *dentry, struct inode *inode)
{
	int err = ext3_add_entry(handle, dentry, inode);
	// The inode is logged and tied to its dentry while still locked as new; unlocking comes last,
	// so others who find it in the cache wait until it is complete.
	if (!err) {
		ext3_log_inode(handle, inode);
		d_instantiate(dentry, inode);
		unlock_new_inode(inode);
		return 0;
	}
	// The link count has to drop before iput. With a link left, the release would keep an inode
	// that no directory names.
	ext3_dec_count(inode);
	unlock_new_inode(inode);
	iput(inode);
	return err;
}

static struct journal_handle *ext3_start_dir_op(struct inode *dir, int credits)
{
	struct journal_handle *handle = ext3_journal_start_sb(dir->i_sb, credits);
	if (!IS_ERR(handle) && ext3_wants_sync(dir))
		handle->h_sync = 1;
	return handle;
}

// Allocating the inode and adding its name share one handle, so after a crash either both are
// there or neither is.
static int ext3_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	int retries = 0;
	int err;
retry:
	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_CREATE_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	struct inode *inode = ext3_new_inode(handle, dir, mode);
	err = (int)PTR_ERR(inode);
	if (!IS_ERR(inode)) {
		inode->i_op = &ext3_file_inode_ops;
		inode->i_fop = &ext3_file_ops;
		ext3_choose_page_ops(inode);
		err = ext3_link_new_inode(handle, dentry, inode);
	}
	// The handle is closed before a retry, because under jbd a start inside an open handle only
	// nests in it. The next round then begins with a new handle and a new inode, while retries
	// carries the count across rounds.
	ext3_journal_stop_report("ext3_create", handle);
	if (err == -ENOSPC && ext3_retry_after_nospc(dir->i_sb, &retries))
		goto retry;
	return err;
}

static int ext3_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 rdev)
{
	int retries = 0;
	int err;
retry:
	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_CREATE_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	struct inode *inode = ext3_new_inode(handle, dir, mode);
	err = (int)PTR_ERR(inode);
	if (!IS_ERR(inode)) {
		// Sets the device number and the file operations that fit the type, so only i_op is left
		// to choose here.
		init_special_inode(inode, inode->i_mode, rdev);
		inode->i_op = &ext3_special_inode_ops;
		err = ext3_link_new_inode(handle, dentry, inode);
	}
	ext3_journal_stop_report("ext3_mknod", handle);
	if (err == -ENOSPC && ext3_retry_after_nospc(dir->i_sb, &retries))
		goto retry;
	return err;
}

static int ext3_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct superblock *sb = dir->i_sb;
	// Counts the closing NUL, so the longest target allowed is one byte shorter than a block.
	u32 l = (u32)strlen(symname) + 1;
	int retries = 0;
	int err;

	if (l > sb->s_blocksize)
		return -ENAMETOOLONG;
retry:
	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_SYMLINK_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	struct inode *inode = ext3_new_inode(handle, dir, S_IFLNK | 0777);
	err = (int)PTR_ERR(inode);
	if (IS_ERR(inode))
		goto out_stop;
	// A target that fits goes into the inode's block map and needs no data block. The NUL is
	// stored too, because ext3_fast_follow_link hands out the array as a string. For "abc", l is
	// 4, four bytes are copied and i_size becomes 3.
	if (l > sizeof(EXT3_I(inode)->block_map)) {
		inode->i_op = &ext3_slow_symlink_ops;
		ext3_choose_page_ops(inode);
		// The page write runs inside our handle: no recursion into the file system.
		err = __page_symlink(inode, symname, (int)l, 1);
		if (err) {
			ext3_dec_count(inode);
			unlock_new_inode(inode);
			ext3_log_inode(handle, inode);
			iput(inode);
			goto out_stop;
		}
	} else {
		inode->i_op = &ext3_fast_symlink_ops;
		memcpy((char *)EXT3_I(inode)->block_map, symname, l);
		inode->i_size = l - 1;
	}
	// The on-disk size has to match before ext3_link_new_inode logs the inode.
	EXT3_I(inode)->disk_size = inode->i_size;
	err = ext3_link_new_inode(handle, dentry, inode);
out_stop:
	ext3_journal_stop_report("ext3_symlink", handle);
	if (err == -ENOSPC && ext3_retry_after_nospc(sb, &retries))
		goto retry;
	return err;
}

static int ext3_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
	struct superblock *sb = dir->i_sb;
	u32 blocksize = sb->s_blocksize;
	int retries = 0;
	int err;

	// The new directory's ".." counts as a link to its parent, so the parent needs room for one
	// more.
	if (dir->i_nlink >= EXT3_LINK_MAX)
		return -EMLINK;
retry:
	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_CREATE_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	struct buffer_head *dir_block;
	struct ext3_disk_dirent *de;
	struct inode *inode = ext3_new_inode(handle, dir, S_IFDIR | mode);
	err = (int)PTR_ERR(inode);
	if (IS_ERR(inode))
		goto out_stop;
	inode->i_op = &ext3_dir_inode_ops;
	inode->i_fop = &ext3_dir_ops;
	inode->i_size = EXT3_I(inode)->disk_size = blocksize;
	err = 0;
	dir_block = ext3_read_file_block(handle, inode, 0, 1, &err);
	if (dir_block) {
		err = __ext3_journal_get_write_access("ext3_mkdir", handle, dir_block);
		if (err) {
			brelse(dir_block);
			dir_block = nullptr;
		}
	} else if (!err) {
		// A null buffer can come back with no error set; without this, the failure would be
		// returned as success.
		err = -EIO;
	}
	if (!dir_block) {
		ext3_dec_count(inode);
		unlock_new_inode(inode);
		ext3_log_inode(handle, inode);
		iput(inode);
		goto out_stop;
	}
	memset(dir_block->b_data, 0, blocksize);
	de = (struct ext3_disk_dirent *)dir_block->b_data;
	de->inode = cpu_to_le32((u32)inode->i_ino);
	de->name_len = 1;
	de->rec_len = ext3_rec_len_to_disk(ext3_dir_rec_len(1));
	de->name[0] = '.';
	if (ext3_filetype_feature(sb))
		de->file_type = EXT3_FT_DIR;
	de = ext3_next_entry(de);
	de->inode = cpu_to_le32((u32)dir->i_ino);
	// ".." covers the rest of the block, 1012 of 1024 bytes, though it needs only 12. The first
	// names added later are split off from that space.
	de->rec_len = ext3_rec_len_to_disk(blocksize - ext3_dir_rec_len(1));
	de->name_len = 2;
	de->name[0] = '.';
	de->name[1] = '.';
	if (ext3_filetype_feature(sb))
		de->file_type = EXT3_FT_DIR;
	// One link is the name in the parent, the other the directory's own ".".
	inode->i_nlink = 2;
	__ext3_journal_dirty_metadata("ext3_mkdir", handle, dir_block);
	brelse(dir_block);
	ext3_log_inode(handle, inode);
	err = ext3_add_entry(handle, dentry, inode);
	if (err) {
		// The count is 2 by now, so a single decrement would leave 1 and iput would not delete the
		// inode.
		inode->i_nlink = 0;
		unlock_new_inode(inode);
		ext3_log_inode(handle, inode);
		iput(inode);
		goto out_stop;
	}
	// The parent's count goes up only once the entry is in, so the failure paths above have
	// nothing to undo in it.
	ext3_inc_count(dir);
	ext3_drop_index_flag(dir);
	ext3_log_inode(handle, dir);
	d_instantiate(dentry, inode);
	unlock_new_inode(inode);
out_stop:
	ext3_journal_stop_report("ext3_mkdir", handle);
	if (err == -ENOSPC && ext3_retry_after_nospc(sb, &retries))
		goto retry;
	return err;
}

static int ext3_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	int retries = 0;
	int err;

	if (inode->i_nlink >= EXT3_LINK_MAX)
		return -EMLINK;
	// Being deleted: a new name would bring it back from the orphan list.
	if (inode->i_nlink == 0)
		return -ENOENT;
retry:
	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_LINK_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	inode->i_ctime = current_fs_time(inode->i_sb);
	// The count and the reference are taken before the name is written. d_instantiate hands the
	// reference to the new dentry; on failure both are given back.
	ext3_inc_count(inode);
	atomic_inc(&inode->i_count);
	err = ext3_add_entry(handle, dentry, inode);
	if (!err) {
		ext3_log_inode(handle, inode);
		d_instantiate(dentry, inode);
	} else {
		ext3_dec_count(inode);
		iput(inode);
	}
	ext3_journal_stop_report("ext3_link", handle);
	if (err == -ENOSPC && ext3_retry_after_nospc(dir->i_sb, &retries))
		goto retry;
	return err;
}

static int ext3_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	struct ext3_disk_dirent *de;
	struct buffer_head *bh;
	int retval;

	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_DELETE_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	retval = -ENOENT;
	bh = ext3_find_entry(dir, &dentry->d_name, &de);
	if (!bh)
		goto end_unlink;
	retval = -EIO;
	// The entry on disk must still name the inode the dentry holds, otherwise another file's name
	// would be removed.
	if (le32_to_cpu(de->inode) != inode->i_ino)
		goto end_unlink;
	// Raised to 1 so that the decrement below brings it to 0 again and the inode still goes onto
	// the orphan list.
	if (!inode->i_nlink) {
		ext3_fs_warning(inode->i_sb, "ext3_unlink", "Deleting nonexistent file (%lu), %d",
				(unsigned long)inode->i_ino, (int)inode->i_nlink);
		inode->i_nlink = 1;
	}
	retval = ext3_delete_entry(handle, dir, de, bh);
	if (retval)
		goto end_unlink;
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
	ext3_drop_index_flag(dir);
	ext3_log_inode(handle, dir);
	ext3_dec_count(inode);
	// The last name is gone, but the file may still be open. The orphan list lets the next mount
	// free the inode if the system stops before the final release.
	if (!inode->i_nlink)
		ext3_orphan_add(handle, inode);
	inode->i_ctime = dir->i_ctime;
	ext3_log_inode(handle, inode);
	retval = 0;
end_unlink:
	ext3_journal_stop_report("ext3_unlink", handle);
	brelse(bh);
	return retval;
}

static int ext3_rmdir(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	struct ext3_disk_dirent *de;
	struct buffer_head *bh;
	int retval;

	struct journal_handle *handle = ext3_start_dir_op(dir, EXT3_DELETE_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	retval = -ENOENT;
	bh = ext3_find_entry(dir, &dentry->d_name, &de);
	if (!bh)
		goto end_rmdir;
	retval = -EIO;
	if (le32_to_cpu(de->inode) != inode->i_ino)
		goto end_rmdir;
	retval = -ENOTEMPTY;
	if (!empty_dir(inode))
		goto end_rmdir;
	retval = ext3_delete_entry(handle, dir, de, bh);
	if (retval)
		goto end_rmdir;
	// An empty directory normally has two links, its name and its own ".". Another count is only
	// reported, as the count is set to 0 in either case.
	if (inode->i_nlink != 2)
		ext3_fs_warning(inode->i_sb, "ext3_rmdir", "empty directory has nlink!=2 (%d)", (int)inode->i_nlink);
	inode->i_version++;
	inode->i_nlink = 0;
	// The blocks go with the inode; truncate then cuts from the on-disk size.
	inode->i_size = 0;
	ext3_orphan_add(handle, inode);
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_fs_time(inode->i_sb);
	ext3_log_inode(handle, inode);
	// The removed directory's ".." no longer counts as a link to the parent.
	ext3_dec_count(dir);
	ext3_drop_index_flag(dir);
	ext3_log_inode(handle, dir);
end_rmdir:
	ext3_journal_stop_report("ext3_rmdir", handle);
	brelse(bh);
	return retval;
}

// The ".." entry of a directory's block 0, or none when block 0 is too short for it.
static struct ext3_disk_dirent *ext3_dotdot_entry(struct buffer_head *bh, u32 blocksize)
{
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)bh->b_data;
	u32 len0 = ext3_rec_len_from_disk(de->rec_len);
	// The length of "." must be at least 12 and aligned, and must leave 12 bytes for "..". In a
	// 1024 byte block the largest value accepted is 1012.
	if (len0 < ext3_dir_rec_len(1) || len0 % EXT3_DIR_PAD || len0 + ext3_dir_rec_len(2) > blocksize)
		return nullptr;
	return (struct ext3_disk_dirent *)(bh->b_data + len0);
}

static bool ext3_should_writeback_data(struct inode *inode)
{
	if (!S_ISREG(inode->i_mode))
		return false;
	if (EXT3_I(inode)->flags & EXT3_JOURNAL_DATA_FL)
		return false;
	return ext3_data_mode(inode->i_sb) == EXT3_MOUNT_WRITEBACK_DATA;
}

// The new name is written before the old one is removed, within one handle, so a crash does not
// leave the inode nameless. Checks that can refuse the move come before the first change. Once the
// new name is in place, a failed removal of the old one only gives a warning and the call still
// returns 0.
static int ext3_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		       struct dentry *new_dentry)
{
	struct superblock *sb = old_dir->i_sb;
	struct inode *old_inode = old_dentry->d_inode;
	struct inode *new_inode = new_dentry->d_inode;
	struct buffer_head *old_bh, *new_bh = nullptr, *dir_bh = nullptr;
	struct ext3_disk_dirent *old_de, *new_de, *dotdot = nullptr;
	bool flush_file = false;
	int retval;

	struct journal_handle *handle = ext3_journal_start_sb(sb, EXT3_RENAME_CREDITS);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	if (ext3_wants_sync(old_dir) || ext3_wants_sync(new_dir))
		handle->h_sync = 1;

	old_bh = ext3_find_entry(old_dir, &old_dentry->d_name, &old_de);
	retval = -ENOENT;
	if (!old_bh || le32_to_cpu(old_de->inode) != old_inode->i_ino)
		goto end_rename;

	new_bh = ext3_find_entry(new_dir, &new_dentry->d_name, &new_de);
	// The dentry says the name is free although an entry was found. Dropping the buffer sends the
	// call to ext3_add_entry, so the entry is not overwritten without its inode being accounted
	// for.
	if (new_bh && !new_inode) {
		brelse(new_bh);
		new_bh = nullptr;
	}
	if (S_ISDIR(old_inode->i_mode)) {
		if (new_inode) {
			retval = -ENOTEMPTY;
			if (!empty_dir(new_inode))
				goto end_rename;
		}
		retval = 0;
		dir_bh = ext3_read_file_block(handle, old_inode, 0, 0, &retval);
		retval = -EIO;
		if (!dir_bh)
			goto end_rename;
		dotdot = ext3_dotdot_entry(dir_bh, sb->s_blocksize);
		// The ".." entry must name the old parent before anything is changed, since it is
		// rewritten further down.
		if (!dotdot || le32_to_cpu(dotdot->inode) != old_dir->i_ino)
			goto end_rename;
		retval = -EMLINK;
		// new_dir gains a link only if the directory comes from another parent and replaces none;
		// a replaced directory's ".." link is simply passed on.
		if (!new_inode && new_dir != old_dir && new_dir->i_nlink >= EXT3_LINK_MAX)
			goto end_rename;
	}
	if (!new_bh) {
		retval = ext3_add_entry(handle, new_dentry, old_inode);
		if (retval)
			goto end_rename;
	} else {
		// Replacing puts the new inode number into the existing entry, so the target name exists
		// throughout.
		__ext3_journal_get_write_access("ext3_rename", handle, new_bh);
		new_de->inode = cpu_to_le32((u32)old_inode->i_ino);
		if (ext3_filetype_feature(sb))
			new_de->file_type = old_de->file_type;
		new_dir->i_version++;
		new_dir->i_ctime = new_dir->i_mtime = current_fs_time(sb);
		ext3_log_inode(handle, new_dir);
		__ext3_journal_dirty_metadata("ext3_rename", handle, new_bh);
		brelse(new_bh);
		new_bh = nullptr;
	}

	// Only the change time moves; the inode keeps its own times otherwise.
	old_inode->i_ctime = current_fs_time(sb);
	ext3_log_inode(handle, old_inode);

	// Adding the new name may have moved the old entry (a split of the same block).
	retval = 0;
	// Number, length and name are compared first, so ext3_delete_entry runs only if old_de still
	// shows the old name. If it does not, or the delete gives -ENOENT, the name is looked up
	// afresh. Other errors from the delete are kept for the warning below.
	if (le32_to_cpu(old_de->inode) != old_inode->i_ino || old_de->name_len != old_dentry->d_name.len ||
	    memcmp(old_de->name, old_dentry->d_name.name, old_de->name_len) ||
	    (retval = ext3_delete_entry(handle, old_dir, old_de, old_bh)) == -ENOENT) {
		struct ext3_disk_dirent *old_de2;
		struct buffer_head *old_bh2 = ext3_find_entry(old_dir, &old_dentry->d_name, &old_de2);
		retval = -ENOENT;
		if (old_bh2) {
			retval = ext3_delete_entry(handle, old_dir, old_de2, old_bh2);
			brelse(old_bh2);
		}
	}
	if (retval)
		ext3_fs_warning(sb, "ext3_rename", "Deleting old file (%lu), %d, error=%d",
				(unsigned long)old_dir->i_ino, (int)old_dir->i_nlink, retval);

	if (new_inode) {
		ext3_dec_count(new_inode);
		new_inode->i_ctime = current_fs_time(sb);
	}
	old_dir->i_ctime = old_dir->i_mtime = current_fs_time(sb);
	ext3_drop_index_flag(old_dir);
	if (dir_bh) {
		__ext3_journal_get_write_access("ext3_rename", handle, dir_bh);
		dotdot->inode = cpu_to_le32((u32)new_dir->i_ino);
		__ext3_journal_dirty_metadata("ext3_rename", handle, dir_bh);
		// The moved directory's ".." now counts for new_dir. A replaced directory loses its own
		// "." link as well as its name, going from 2 to 0, and new_dir stays level. Within one
		// parent, the decrement and the increment cancel out.
		ext3_dec_count(old_dir);
		if (new_inode) {
			ext3_dec_count(new_inode);
		} else {
			ext3_inc_count(new_dir);
			ext3_drop_index_flag(new_dir);
			ext3_log_inode(handle, new_dir);
		}
	}
	ext3_log_inode(handle, old_dir);
	if (new_inode) {
		ext3_log_inode(handle, new_inode);
		if (!new_inode->i_nlink)
			ext3_orphan_add(handle, new_inode);
		// In writeback mode a commit does not wait for file data, so after a crash the name could
		// lead to a file whose blocks were not yet written. The flush is started after the handle
		// is stopped.
		if (ext3_should_writeback_data(new_inode))
			flush_file = true;
	}
	retval = 0;

end_rename:
	brelse(dir_bh);
	brelse(old_bh);
	brelse(new_bh);
	ext3_journal_stop_report("ext3_rename", handle);
	// The replacing file's data should reach the disk soon after the rename does.
	if (retval == 0 && flush_file)
		filemap_flush(old_inode->i_mapping);
	return retval;
}

// The disk chain is singly linked: s_last_orphan holds the newest inode number and each listed
// inode keeps the next one in dtime. s_orphan_lock covers both this chain and the list in memory,
// which must keep the same order.
int ext3_orphan_add(struct journal_handle *handle, struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode *ei = EXT3_I(inode);
	struct ext3_inode_loc iloc;
	int err = 0, rc;

	mutex_lock(&sbi->s_orphan_lock);
	// An inode already listed is left alone with success. Linking it twice would overwrite its
	// dtime and break the chain.
	if (!list_empty(&ei->orphan_link))
		goto out_unlock;
	BUG_ON(!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode) && !S_ISLNK(inode->i_mode) && inode->i_nlink);

	err = __ext3_journal_get_write_access("ext3_orphan_add", handle, sbi->s_sbh);
	if (err)
		goto out_unlock;
	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		goto out_unlock;
	// The old head is saved in dtime before it is replaced. With head 12, adding inode 20 gives 20
	// a dtime of 12 and makes 20 the head.
	ei->dtime = le32_to_cpu(sbi->s_es->s_last_orphan);
	sbi->s_es->s_last_orphan = cpu_to_le32((u32)inode->i_ino);
	err = __ext3_journal_dirty_metadata("ext3_orphan_add", handle, sbi->s_sbh);
	rc = ext3_log_inode_at(handle, inode, &iloc);
	if (!err)
		err = rc;
	// In memory only what the disk chain names, so a later mount finds the same set.
	if (!err)
		list_add(&ei->orphan_link, &sbi->s_orphan);
out_unlock:
	mutex_unlock(&sbi->s_orphan_lock);
	if (err)
		ext3_report_std_error(sb, "ext3_orphan_add", err);
	return err;
}

int ext3_orphan_del(struct journal_handle *handle, struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_super_info *sbi = EXT3_SB(sb);
	struct ext3_inode *ei = EXT3_I(inode);
	struct ext3_inode_loc iloc;
	struct list_head *prev;
	u32 ino_next;
	int err = 0;

	mutex_lock(&sbi->s_orphan_lock);
	if (list_empty(&ei->orphan_link)) {
		mutex_unlock(&sbi->s_orphan_lock);
		return 0;
	}
	// dtime is the link to the next orphan, and prev is gone after list_del_init, so both are kept
	// for the repair of the disk chain.
	ino_next = ei->dtime;
	prev = ei->orphan_link.prev;
	list_del_init(&ei->orphan_link);
	// Error paths without a handle: the disk chain is left for the next mount.
	if (!handle)
		goto out;

	err = ext3_reserve_inode_write(handle, inode, &iloc);
	if (err)
		goto out_err;
	// ext3_orphan_add puts new inodes at the front, so prev is the one whose dtime names this
	// inode. In the chain 20, 12, removing 20 sets s_last_orphan to 12, while removing 12 writes
	// its next number, 0, into the dtime of 20.
	if (prev == &sbi->s_orphan) {
		err = __ext3_journal_get_write_access("ext3_orphan_del", handle, sbi->s_sbh);
		if (err)
			goto out_brelse;
		sbi->s_es->s_last_orphan = cpu_to_le32(ino_next);
		err = __ext3_journal_dirty_metadata("ext3_orphan_del", handle, sbi->s_sbh);
	} else {
		struct ext3_inode_loc iloc2;
		struct inode *i_prev = &list_entry(prev, struct ext3_inode, orphan_link)->vfs_inode;
		err = ext3_reserve_inode_write(handle, i_prev, &iloc2);
		if (err)
			goto out_brelse;
		EXT3_I(i_prev)->dtime = ino_next;
		err = ext3_log_inode_at(handle, i_prev, &iloc2);
	}
	if (err)
		goto out_brelse;
	// Cleared once the chain no longer goes through this inode; left in place, the number would
	// read as a deletion time.
	ei->dtime = 0;
	err = ext3_log_inode_at(handle, inode, &iloc);
out_err:
	if (err)
		ext3_report_std_error(sb, "ext3_orphan_del", err);
out:
	mutex_unlock(&sbi->s_orphan_lock);
	return err;
// Paths that leave before the last ext3_log_inode_at still hold the inode's buffer and release it
// here, before the error is reported and the lock dropped.
out_brelse:
	brelse(iloc.bh);
	goto out_err;
}

void *ext3_fast_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	// Hands out a pointer into the inode, not a copy; the dentry keeps the inode alive while the
	// link is followed. There is nothing to release afterwards, so ext3_fast_symlink_ops has no
	// put_link.
	ld->link_texts[ld->link_depth] = (char *)EXT3_I(dentry->d_inode)->block_map;
	return nullptr;
}

const struct inode_operations ext3_dir_inode_ops = {
	.create = ext3_create,
	.lookup = ext3_lookup,
	.link = ext3_link,
	.unlink = ext3_unlink,
	.symlink = ext3_symlink,
	.mkdir = ext3_mkdir,
	.rmdir = ext3_rmdir,
	.mknod = ext3_mknod,
	.rename = ext3_rename,
	.setattr = ext3_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = ext3_list_attributes,
	.removexattr = generic_removexattr,
};

// Reads and writes of device nodes, pipes and sockets go through the file operations set by
// init_special_inode, so only attribute calls are listed.
const struct inode_operations ext3_special_inode_ops = {
	.setattr = ext3_setattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = ext3_list_attributes,
	.removexattr = generic_removexattr,
};

// The target lives in the page cache here. page_follow_link_light keeps the page until
// page_put_link lets it go, so the two belong together.
const struct inode_operations ext3_slow_symlink_ops = {
	.readlink = generic_readlink,
	.follow_link = page_follow_link_light,
	.put_link = page_put_link,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = ext3_list_attributes,
	.removexattr = generic_removexattr,
};

const struct inode_operations ext3_fast_symlink_ops = {
	.readlink = generic_readlink,
	.follow_link = ext3_fast_follow_link,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = ext3_list_attributes,
	.removexattr = generic_removexattr,
};

}
