// fs/ext3/dir.cpp: the directory-entry check every reader applies, readdir
// (by byte offset, or in hash order through the index with the names of
// one index range held in a tree on the open file), and the directory
// file operations.
#include "ext3.h"
#include <orvane/libfs.h>
#include <orvane/readahead.h>
#include <orvane/blkdev.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

extern "C" {

// Hands directory entries to a fill callback along one of two paths. ext3_readdir tries hash order
// when is_dx_dir allows it, and walks the blocks linearly otherwise or when the index is reported
// bad. The hashed path keeps its place in a read state on the open file's private_data: names are
// sorted into a tree by ext3_store_dir_name and delivered by call_filldir, until
// ext3_release_directory frees them. f_pos is a byte offset on the linear path but hash >> 1 on
// the hashed one. Both compare f_version with i_version to notice a changed directory.
static const unsigned char ext3_filetype_table[EXT3_FT_MAX] = {0, 8, 4, 2, 6, 1, 12, 10};

// Returns 0, the unknown type, if the volume does not store types or the on-disk value lies
// outside the table.
static unsigned char get_dtype(struct superblock *sb, int filetype)
{
	if (!ext3_has_incompat(EXT3_SB(sb)->s_es, EXT3_FEATURE_INCOMPAT_FILETYPE) || filetype >= EXT3_FT_MAX)
		return 0;
	return ext3_filetype_table[filetype];
}

// Returns 1 for a usable entry, 0 after reporting a bad one. The position checked comes from de
// and bh; offset serves only the message. Walkers rely on the minimum rec_len to advance at every
// step: a zero length would loop forever.
int ext3_dirent_ok(const char *function, struct inode *dir, struct ext3_disk_dirent *de, struct buffer_head *bh,
		   u32 offset)
{
	struct superblock *sb = dir->i_sb;
	u32 pos = (u32)((char *)de - bh->b_data);
	const char *error_msg = nullptr;

	// A header that runs off the block cannot even be read.
	if (pos + 8 > sb->s_blocksize) {
		ext3_fs_error(sb, function,
			      "bad entry in directory #%lu: %s - offset=%lu, inode=%lu, rec_len=%d, name_len=%d",
			      (unsigned long)dir->i_ino, "directory entry across blocks", (unsigned long)offset, 0ul, 0,
			      0);
		return 0;
	}
	// The tests run in order and the first failure is the one reported. A rec_len of 12 with a
	// 10-byte name passes the first two but fails the third, since header and name alone take 18
	// bytes.
	u32 rlen = ext3_rec_len_from_disk(de->rec_len);
	if (rlen < EXT3_DIR_MIN_REC_LEN)
		error_msg = "rec_len is smaller than minimal";
	else if (rlen % 4 != 0)
		error_msg = "rec_len % 4 != 0";
	else if (rlen < ext3_dir_rec_len(de->name_len))
		error_msg = "rec_len is too small for name_len";
	else if (pos + rlen > sb->s_blocksize)
		error_msg = "directory entry across blocks";
	else if (le32_to_cpu(de->inode) > le32_to_cpu(EXT3_SB(sb)->s_es->s_inodes_count))
		error_msg = "inode out of bounds";
	if (error_msg)
		ext3_fs_error(sb, function,
			      "bad entry in directory #%lu: %s - offset=%lu, inode=%lu, rec_len=%d, name_len=%d",
			      (unsigned long)dir->i_ino, error_msg, (unsigned long)offset,
			      (unsigned long)le32_to_cpu(de->inode), (int)rlen, (int)de->name_len);
	return error_msg == nullptr;
}

// ---- The name tree of a hashed readdir ----

static void free_rb_tree_fname(struct rbtree_root *root)
{
	struct rbtree_node *n = root->rb_node;

	// Children before their parent, so no rebalancing is needed.
	while (n) {
		if (n->rb_left) {
			n = n->rb_left;
			continue;
		}
		if (n->rb_right) {
			n = n->rb_right;
			continue;
		}
		struct rbtree_node *parent = rb_parent(n);
		struct ext3_dir_name *fname = container_of(n, struct ext3_dir_name, rb_hash);
		// Names with equal hashes hang off this node and are not in the tree, so they must be
		// freed along with it.
		while (fname) {
			struct ext3_dir_name *old = fname;
			fname = fname->next;
			kfree(old);
		}
		if (!parent)
			root->rb_node = nullptr;
		else if (parent->rb_left == n)
			parent->rb_left = nullptr;
		else if (parent->rb_right == n)
			parent->rb_right = nullptr;
		n = parent;
	}
	root->rb_node = nullptr;
}

static struct ext3_dir_read_state *create_dir_info(loff_t pos)
{
	auto *p = static_cast<struct ext3_dir_read_state *>(kzalloc(sizeof(struct ext3_dir_read_state), GFP_KERNEL));
	if (!p)
		return nullptr;
	// Reverses the hash >> 1 used for positions. The lowest bit is lost, so hash 0x0b gives
	// position 5 and comes back as 0x0a, which starts at or just below the original.
	p->curr_hash = (u32)(pos << 1);
	p->curr_minor_hash = 0;
	return p;
}

void ext3_free_dir_read_state(struct ext3_dir_read_state *state)
{
	free_rb_tree_fname(&state->root);
	kfree(state);
}

// Copies the entry, so the directory buffer need not outlive the call. private_data must already
// hold a read state, as ext3_dx_readdir arranges. Returns -ENOMEM if the copy cannot be allocated.
int ext3_store_dir_name(struct file *dir_file, u32 hash, u32 minor_hash, struct ext3_disk_dirent *dirent)
{
	auto *info = static_cast<struct ext3_dir_read_state *>(dir_file->private_data);
	struct rbtree_node **p = &info->root.rb_node, *parent = nullptr;
	// One extra byte leaves room for the terminating zero, which the on-disk name lacks.
	size_t len = sizeof(struct ext3_dir_name) + dirent->name_len + 1;
	auto *new_fn = static_cast<struct ext3_dir_name *>(kzalloc(len, GFP_KERNEL));

	if (!new_fn)
		return -ENOMEM;
	new_fn->hash = hash;
	new_fn->minor_hash = minor_hash;
	new_fn->inode = le32_to_cpu(dirent->inode);
	new_fn->name_len = dirent->name_len;
	new_fn->file_type = dirent->file_type;
	memcpy(new_fn->name, dirent->name, dirent->name_len);
	new_fn->name[dirent->name_len] = 0;

	while (*p) {
		parent = *p;
		struct ext3_dir_name *fname = container_of(parent, struct ext3_dir_name, rb_hash);
		// Equal hashes share one readdir position: keep them as a chain, in the order found.
		if (new_fn->hash == fname->hash && new_fn->minor_hash == fname->minor_hash) {
			while (fname->next)
				fname = fname->next;
			fname->next = new_fn;
			return 0;
		}
		// The tree is ordered by hash, then by minor hash, so walking it from rb_first yields
		// names in readdir order.
		if (new_fn->hash < fname->hash ||
		    (new_fn->hash == fname->hash && new_fn->minor_hash < fname->minor_hash))
			p = &parent->rb_left;
		else
			p = &parent->rb_right;
	}
	rb_link_node(&new_fn->rb_hash, parent, p);
	rb_insert_color(&new_fn->rb_hash, &info->root);
	return 0;
}

// Delivers a whole collision chain at one position; a refused name and its
// followers stay pending for the next call.
static int call_filldir(struct file *filp, void *dirent, dir_fill_t filldir, struct ext3_dir_name *fname)
{
	auto *info = static_cast<struct ext3_dir_read_state *>(filp->private_data);
	struct superblock *sb = filp->f_path.dentry->d_inode->i_sb;

	if (!fname) {
		printk("call_filldir: called with null fname?!?\n");
		return 0;
	}
	// The shift keeps a 32-bit hash within 31 bits. The minor hash is not part of the position.
	loff_t curr_pos = (loff_t)(fname->hash >> 1);
	while (fname) {
		int error = filldir(dirent, fname->name, fname->name_len, curr_pos, fname->inode,
				    get_dtype(sb, fname->file_type));
		if (error) {
			filp->f_pos = curr_pos;
			info->extra_fname = fname;
			return error;
		}
		fname = fname->next;
	}
	return 0;
}

// Returns 0 both when the callback refuses a name and at the end; a negative value comes from
// allocation or the index. f_pos is written only on refusal or at the end, while curr_hash tracks
// progress in between.
static int ext3_dx_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	auto *info = static_cast<struct ext3_dir_read_state *>(filp->private_data);
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct ext3_dir_name *fname;
	int ret;

	if (!info) {
		info = create_dir_info(filp->f_pos);
		if (!info)
			return -ENOMEM;
		filp->private_data = info;
	}
	if (filp->f_pos == EXT3_HTREE_EOF)
		return 0;

	// Someone moved the position: start over at its hash.
	if (info->last_pos != filp->f_pos) {
		free_rb_tree_fname(&info->root);
		info->curr_node = nullptr;
		info->extra_fname = nullptr;
		info->curr_hash = (u32)(filp->f_pos << 1);
		info->curr_minor_hash = 0;
	}

	// The last call stopped inside a collision chain. The rest of it goes out first, and only then
	// does the walk move to the node after it.
	if (info->extra_fname) {
		if (call_filldir(filp, dirent, filldir, info->extra_fname))
			goto finished;
		info->extra_fname = nullptr;
		goto next_node;
	} else if (!info->curr_node) {
		info->curr_node = rb_first(&info->root);
	}

	for (;;) {
		// Refills when the loaded range is used up or the directory has changed. curr_hash already
		// names the next undelivered position, so the new tree starts there.
		if (!info->curr_node || filp->f_version != inode->i_version) {
			u32 fill_start = info->curr_hash;
			info->curr_node = nullptr;
			free_rb_tree_fname(&info->root);
			filp->f_version = inode->i_version;
			ret = ext3_index_fill_tree(filp, info->curr_hash, info->curr_minor_hash, &info->next_hash);
			if (ret < 0)
				return ret;
			if (ret == 0) {
				filp->f_pos = EXT3_HTREE_EOF;
				break;
			}
			// A sound index always continues above where this fill began;
			// one that points back would have us read the same names forever.
			if (info->next_hash != ~0u && info->next_hash <= fill_start)
				info->next_hash = ~0u;
			info->curr_node = rb_first(&info->root);
		}
		fname = container_of(info->curr_node, struct ext3_dir_name, rb_hash);
		info->curr_hash = fname->hash;
		info->curr_minor_hash = fname->minor_hash;
		if (call_filldir(filp, dirent, filldir, fname))
			break;
	next_node:
		info->curr_node = rb_next(info->curr_node);
		if (info->curr_node) {
			fname = container_of(info->curr_node, struct ext3_dir_name, rb_hash);
			info->curr_hash = fname->hash;
			info->curr_minor_hash = fname->minor_hash;
		} else {
			// The value ~0 marks the end of the index. Any other value is where the next range
			// begins, and the null curr_node makes the loop load it.
			if (info->next_hash == ~0u) {
				filp->f_pos = EXT3_HTREE_EOF;
				break;
			}
			info->curr_hash = info->next_hash;
			info->curr_minor_hash = 0;
		}
	}
finished:
	// Lets the next call tell whether f_pos was moved by someone else in between.
	info->last_pos = filp->f_pos;
	return 0;
}

// A directory of exactly one block also takes the hashed path, even without the index flag: a size
// of 4096 >> 12 is 1.
static bool is_dx_dir(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	if (!ext3_has_compat(EXT3_SB(sb)->s_es, EXT3_FEATURE_COMPAT_DIR_INDEX))
		return false;
	return (EXT3_I(inode)->flags & EXT3_INDEX_FL) || (inode->i_size >> sb->s_blocksize_bits) == 1;
}

int ext3_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct superblock *sb = inode->i_sb;
	u32 bsize = sb->s_blocksize;
	int error = 0, stored = 0, dir_has_error = 0;
	u32 offset;

	if (is_dx_dir(inode)) {
		int err = ext3_dx_readdir(filp, dirent, filldir);
		if (err != EXT3_ERR_BAD_INDEX)
			return err;
		// Every index block is also a plain directory block: read it linearly.
		EXT3_I(inode)->flags &= ~EXT3_INDEX_FL;
	}
	// Splits the position into block and offset: with 4096-byte blocks, 5000 lies in block 1 at
	// offset 904.
	offset = (u32)(filp->f_pos & (bsize - 1));

	// Stops after the first block that delivered an entry; blocks without one are passed over so
	// that an early return is not mistaken for the end.
	while (!error && !stored && filp->f_pos < inode->i_size) {
		u32 blk = (u32)(filp->f_pos >> sb->s_blocksize_bits);
		struct buffer_head map_bh = {};
		struct buffer_head *bh = nullptr;
		int err = ext3_map_file_blocks(nullptr, inode, blk, 1, &map_bh, 0);
		if (err > 0) {
			// Readahead works on the block device's pages, so the disk block becomes a page index:
			// with 1 KiB blocks and 4 KiB pages, block 103 is in page 103 >> 2 = 25.
			u32 index = (u32)(map_bh.b_blocknr >> (PAGE_SHIFT - sb->s_blocksize_bits));
			struct file_ra_state *ra = &filp->f_ra;
			if (index < ra->start || index >= ra->start + ra->size)
				page_cache_sync_readahead(sb->s_bdev->bd_inode->i_mapping, ra, filp, index, 1);
			ra->prev_pos = (loff_t)index << PAGE_SHIFT;
			bh = ext3_read_file_block(nullptr, inode, blk, 0, &err);
		}
		if (!bh) {
			// One report per call is enough, however many blocks turn out to be missing.
			if (!dir_has_error) {
				ext3_fs_error(sb, "ext3_readdir", "directory #%lu contains a hole at offset %lld",
					      (unsigned long)inode->i_ino, (long long)filp->f_pos);
				dir_has_error = 1;
			}
			// A size beyond the allocated blocks: nothing more to read.
			if (filp->f_pos > (loff_t)(inode->i_blocks << 9))
				break;
			// Moves to the start of the next block, even if reading began partway through this
			// one.
			filp->f_pos += bsize - offset;
			offset = 0;
			continue;
		}
	revalidate:
		// The directory changed since the position was handed out: find
		// the entry boundary at or before it again.
		if (filp->f_version != inode->i_version) {
			u32 i = 0;
			// Entry boundaries can only be found by following rec_len from the block's start. With
			// two entries of 12 bytes and an old offset of 20, the walk ends at 24, the first
			// boundary not below it. A bad length ends the walk early, and ext3_dirent_ok then
			// examines that entry.
			while (i < bsize && i < offset) {
				auto *de = (struct ext3_disk_dirent *)(bh->b_data + i);
				if (i + 8 > bsize)
					break;
				u32 rl = ext3_rec_len_from_disk(de->rec_len);
				if (rl < EXT3_DIR_MIN_REC_LEN || i + rl > bsize)
					break;
				i += rl;
			}
			offset = i;
			filp->f_pos = (filp->f_pos & ~(loff_t)(bsize - 1)) | offset;
			filp->f_version = inode->i_version;
		}
		while (!error && filp->f_pos < inode->i_size && offset < bsize) {
			auto *de = (struct ext3_disk_dirent *)(bh->b_data + offset);
			if (!ext3_dirent_ok("ext3_readdir", inode, de, bh, offset)) {
				// Skip the rest of a damaged block.
				filp->f_pos = (filp->f_pos | (bsize - 1)) + 1;
				brelse(bh);
				return stored;
			}
			// offset moves on before the callback but f_pos only after it accepts, so a refused
			// entry is offered again on the next call.
			offset += ext3_rec_len_from_disk(de->rec_len);
			// Inode 0 marks an unused entry, which is stepped over without being delivered.
			if (le32_to_cpu(de->inode)) {
				u64 version = filp->f_version;
				error = filldir(dirent, de->name, de->name_len, filp->f_pos, le32_to_cpu(de->inode),
						get_dtype(sb, de->file_type));
				if (error)
					break;
				// The callback ran while f_version changed, so the boundary is checked again with
				// the block still held.
				if (version != filp->f_version)
					goto revalidate;
				stored++;
			}
			filp->f_pos += ext3_rec_len_from_disk(de->rec_len);
		}
		// Only the first block can start in the middle; later ones are read from their beginning.
		offset = 0;
		brelse(bh);
	}
	return 0;
}

// Only the hashed path creates a read state, so private_data is null for a directory read
// linearly.
int ext3_release_directory(struct inode *, struct file *filp)
{
	if (filp->private_data) {
		ext3_free_dir_read_state(static_cast<struct ext3_dir_read_state *>(filp->private_data));
		filp->private_data = nullptr;
	}
	return 0;
}

const struct file_operations ext3_dir_ops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = ext3_readdir,
	.unlocked_ioctl = ext3_ioctl,
	.release = ext3_release_directory,
	.fsync = ext3_sync_file,
};
}
