// fs/isofs/export.cpp: file handles for a file server. An inode is named by
// the position of its directory record, directories by their own "."
// record, so a handle finds the same inode again after it left the cache.
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include "isofs.h"

namespace {

// The handle in the server's buffer, 32-bit words; a type 1 handle ends
// after the generation.
struct isofs_fid {
	// Block and offset form the key for isofs_iget; the generation guards against a stale handle.
	u32 block;
	u16 offset;
	// Shares the second word with offset, so it is present even in a type 1 handle, where it is
	// written as 0.
	u16 parent_offset;
	u32 generation;
	u32 parent_block;
	u32 parent_generation;
};
static_assert(__builtin_offsetof(struct isofs_fid, offset) == 4 &&
		      __builtin_offsetof(struct isofs_fid, parent_offset) == 6 &&
		      __builtin_offsetof(struct isofs_fid, generation) == 8 &&
		      __builtin_offsetof(struct isofs_fid, parent_block) == 12 &&
		      __builtin_offsetof(struct isofs_fid, parent_generation) == 16 && sizeof(struct isofs_fid) == 20,
	      "ISO 9660 file handle layout");

// Lengths are in 32-bit words: 3 words cover the 12 bytes up to and including generation, 5 words
// the whole 20.
constexpr int ISOFS_FH_LEN = 3;
constexpr int ISOFS_FH_LEN_PARENT = 5;
constexpr int ISOFS_FH_TYPE = 1;
constexpr int ISOFS_FH_TYPE_PARENT = 2;
constexpr int FH_NO_ROOM = 255;

// Turns a stored key into a dentry. Block 0 is refused as stale, and this is also how
// isofs_fh_to_parent reports a handle too short to hold a parent block. A generation of 0 matches
// any inode.
struct dentry *isofs_export_iget(struct superblock *sb, u32 block, u32 offset, u32 generation)
{
	if (!block)
		return (struct dentry *)ERR_PTR(-ESTALE);
	struct inode *inode = isofs_iget(sb, block, offset);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	if (generation && inode->i_generation != generation) {
		// isofs_iget returned a reference, which has to be dropped when the inode is not handed
		// on.
		iput(inode);
		return (struct dentry *)ERR_PTR(-ESTALE);
	}
	return d_obtain_alias(inode);
}

// Returns the handle type and sets *max_len to the words used. A connectable request needs room
// for 5 words even for a directory, though a directory then gets the 3-word form: its parent can
// be found through "..".
int isofs_export_encode_fh(struct dentry *dentry, u32 *fh, int *max_len, int connectable)
{
	int len = *max_len;
	if (len < ISOFS_FH_LEN || (connectable && len < ISOFS_FH_LEN_PARENT))
		return FH_NO_ROOM;

	struct inode *inode = dentry->d_inode;
	struct isofs_inode *ei = ISOFS_I(inode);
	auto *fid = (struct isofs_fid *)fh;
	fid->block = ei->i_iget5_block;
	fid->offset = (u16)ei->i_iget5_offset;
	fid->parent_offset = 0;
	fid->generation = inode->i_generation;
	if (connectable && !S_ISDIR(inode->i_mode)) {
		// Holding d_lock keeps d_parent in place while the three parent fields are copied, so they
		// describe the same directory.
		spin_guard guard(&dentry->d_lock);
		struct inode *parent = dentry->d_parent->d_inode;
		struct isofs_inode *eparent = ISOFS_I(parent);
		fid->parent_block = eparent->i_iget5_block;
		fid->parent_offset = (u16)eparent->i_iget5_offset;
		fid->parent_generation = parent->i_generation;
		*max_len = ISOFS_FH_LEN_PARENT;
		return ISOFS_FH_TYPE_PARENT;
	}
	*max_len = ISOFS_FH_LEN;
	return ISOFS_FH_TYPE;
}

// Both handle types begin with the same three words, so the parent fields of a type 2 handle are
// not needed here.
struct dentry *isofs_fh_to_dentry(struct superblock *sb, void *fh, int fh_len, int fh_type)
{
	auto *fid = (const struct isofs_fid *)fh;
	if (fh_len < ISOFS_FH_LEN || fh_type > ISOFS_FH_TYPE_PARENT)
		return nullptr;
	return isofs_export_iget(sb, fid->block, fid->offset, fid->generation);
}

struct dentry *isofs_fh_to_parent(struct superblock *sb, void *fh, int fh_len, int fh_type)
{
	auto *fid = (const struct isofs_fid *)fh;
	if (fh_type != ISOFS_FH_TYPE_PARENT)
		return nullptr;
	// Only the words the handle has are read: a shorter one has no parent block.
	u32 block = fh_len >= 4 ? fid->parent_block : 0;
	// parent_offset lies in the second word, parent_block in the fourth and parent_generation in
	// the fifth, hence the limits of 2, 4 and 5.
	u32 offset = fh_len >= 2 ? fid->parent_offset : 0;
	u32 generation = fh_len >= 5 ? fid->parent_generation : 0;
	return isofs_export_iget(sb, block, offset, generation);
}

// Finds the parent from the disc alone, by reading the ".." record in the child's first block.
// This works when no dentry of the parent is in the cache.
struct dentry *isofs_export_get_parent(struct dentry *child)
{
	struct inode *child_inode = child->d_inode;
	struct superblock *sb = child_inode->i_sb;
	struct isofs_inode *ei = ISOFS_I(child_inode);

	if (!S_ISDIR(child_inode->i_mode)) {
		printk(KERN_ERR "isofs: isofs_export_get_parent(): child is not a directory!\n");
		return (struct dentry *)ERR_PTR(-EACCES);
	}
	// A directory's key is its extent with offset 0. With another offset, the block would be the
	// one holding some record of it, not the one starting with ".".
	if (ei->i_iget5_offset != 0) {
		printk(KERN_ERR "isofs: isofs_export_get_parent(): child directory not normalized!\n");
		return (struct dentry *)ERR_PTR(-EACCES);
	}
	struct buffer_head *bh = sb_bread(sb, ei->i_iget5_block);
	if (!bh)
		return (struct dentry *)ERR_PTR(-EACCES);

	// "." comes first; ".." follows it, both inside the block.
	auto *dot = (const struct iso_directory_record *)bh->b_data;
	u32 at = dot->length;
	const struct iso_directory_record *dotdot = nullptr;
	// A zero length would make "." its own successor, and the bound keeps the fixed part of ".."
	// inside the buffer just read.
	if (at && at + sizeof(*dotdot) <= sb->s_blocksize) {
		dotdot = (const struct iso_directory_record *)(bh->b_data + at);
		if (dotdot->name_len != 1 || dotdot->name[0] != 1)
			dotdot = nullptr;
	}
	if (!dotdot) {
		printk(KERN_ERR "isofs: Unable to find the \"..\" directory for NFS.\n");
		brelse(bh);
		return (struct dentry *)ERR_PTR(-EACCES);
	}
	// The position of the ".." record is the fallback key. With the directory flag set, the key is
	// the parent's own extent at offset 0, the same one isofs_record_key forms.
	u32 parent_block = ei->i_iget5_block;
	u32 parent_offset = at;
	if (dotdot->flags & ISOFS_FLAG_DIR) {
		parent_block = isonum_733(dotdot->extent) + isonum_711(&dotdot->ext_attr_length);
		parent_offset = 0;
	}
	// The extent has been decoded by now; dotdot points into this buffer and must not be used
	// afterwards.
	brelse(bh);
	return d_obtain_alias(isofs_iget(sb, parent_block, parent_offset));
}

} // namespace

extern "C" {

constinit const struct export_ops isofs_export_ops = {
	.encode_fh = isofs_export_encode_fh,
	.fh_to_dentry = isofs_fh_to_dentry,
	.fh_to_parent = isofs_fh_to_parent,
	.get_name = nullptr,
	.get_parent = isofs_export_get_parent,
};

} // extern "C"
