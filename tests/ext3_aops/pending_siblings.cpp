// Until the rest of the driver is linked in.
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// ---- ext3_jbd.cpp, super_ops.cpp ----

struct journal_handle *ext3_journal_start_sb(struct superblock *sb, int nblocks)
{
	// Refusals come back as an ERR_PTR carrying -EROFS, never as null, so callers have to test the
	// result with IS_ERR before using the handle.
	if (sb->s_flags & MS_RDONLY)
		return (struct journal_handle *)ERR_PTR(-EROFS);
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// A volume with no journal, or one whose journal has aborted, is refused with the same code as
	// a read-only mount, and journal_start is not reached with a null journal.
	if (!journal || is_journal_aborted(journal))
		return (struct journal_handle *)ERR_PTR(-EROFS);
	return journal_start(journal, nblocks);
}

int ext3_journal_stop_report(const char *, struct journal_handle *handle) { return journal_stop(handle); }

int ext3_commit_now(struct superblock *sb) { return journal_force_commit(EXT3_SB(sb)->s_journal); }

int __ext3_journal_get_write_access(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_get_write_access(handle, bh);
}

int __ext3_journal_dirty_metadata(const char *, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_dirty_metadata(handle, bh);
}

void ext3_report_handle_abort(const char *, const char *, struct buffer_head *, struct journal_handle *handle, int)
{
	// Only the first error stays in the handle: if h_err is already set, a later report leaves it
	// alone. A null handle is accepted and ignored.
	if (handle && !handle->h_err)
		handle->h_err = -EIO;
}

void ext3_report_std_error(struct superblock *, const char *, int) {}

// ---- inode.cpp ----

void ext3_flags_to_vfs(struct inode *inode)
{
	u32 flags = EXT3_I(inode)->flags;
	// The five mirrored bits are cleared before they are set again, so a flag that has gone from
	// the ext3 flags also goes from i_flags. Other bits of i_flags are left as they were.
	inode->i_flags &= ~(INODE_SYNC | INODE_APPEND_ONLY | INODE_IMMUTABLE | INODE_NOATIME | INODE_DIRSYNC);
	if (flags & EXT3_SYNC_FL)
		inode->i_flags |= INODE_SYNC;
	if (flags & EXT3_APPEND_FL)
		inode->i_flags |= INODE_APPEND_ONLY;
	if (flags & EXT3_IMMUTABLE_FL)
		inode->i_flags |= INODE_IMMUTABLE;
	if (flags & EXT3_NOATIME_FL)
		inode->i_flags |= INODE_NOATIME;
	if (flags & EXT3_DIRSYNC_FL)
		inode->i_flags |= INODE_DIRSYNC;
}

void ext3_flags_from_vfs(struct inode *inode)
{
	struct ext3_inode *ei = EXT3_I(inode);
	u32 f = inode->i_flags;
	// The same clearing in the other direction. Flags outside the mask, EXT3_INDEX_FL among them,
	// have no VFS twin here and must survive the copy.
	ei->flags &= ~(EXT3_SYNC_FL | EXT3_APPEND_FL | EXT3_IMMUTABLE_FL | EXT3_NOATIME_FL | EXT3_DIRSYNC_FL);
	if (f & INODE_SYNC)
		ei->flags |= EXT3_SYNC_FL;
	if (f & INODE_APPEND_ONLY)
		ei->flags |= EXT3_APPEND_FL;
	if (f & INODE_IMMUTABLE)
		ei->flags |= EXT3_IMMUTABLE_FL;
	if (f & INODE_NOATIME)
		ei->flags |= EXT3_NOATIME_FL;
	if (f & INODE_DIRSYNC)
		ei->flags |= EXT3_DIRSYNC_FL;
}

// Reserving or logging an inode fails with -EIO and touches neither the handle nor the inode, so a
// caller that passes errors on cannot report success.
int ext3_reserve_inode_write(struct journal_handle *, struct inode *, struct ext3_inode_loc *) { return -EIO; }
int ext3_log_inode_at(struct journal_handle *, struct inode *, struct ext3_inode_loc *) { return -EIO; }
int ext3_log_inode(struct journal_handle *, struct inode *) { return -EIO; }

// ---- block_map.cpp, truncate.cpp ----

// The direct blocks the map already holds; the tests' volumes have no
// free block, so filling a hole fails as a full volume does.
int ext3_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh, int create)
{
	// Indirect blocks are not looked up. For a read, 0 with the buffer left unmapped means a hole;
	// a request to create gets -ENOSPC. This test also keeps the index inside block_map.
	if (iblock >= EXT3_NDIR_BLOCKS)
		return create ? -ENOSPC : 0;
	u32 block = le32_to_cpu(EXT3_I(inode)->block_map[iblock]);
	// Block number 0 in the map marks a hole, so only a non-zero number maps the buffer.
	if (block) {
		map_bh(bh, inode->i_sb, block);
		bh->b_size = inode->i_sb->s_blocksize;
		return 0;
	}
	return create ? -ENOSPC : 0;
}
bool ext3_truncatable(struct inode *inode)
{
	return S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode) || S_ISLNK(inode->i_mode);
}
void ext3_truncate(struct inode *) {}
struct journal_handle *start_transaction(struct inode *inode) { return ext3_journal_start_sb(inode->i_sb, 14); }

// ---- balloc.cpp, ialloc.cpp ----

int ext3_retry_after_nospc(struct superblock *, int *) { return 0; }

void ext3_init_alloc_info(struct inode *inode)
{
	auto *info = (struct ext3_alloc_info *)kmalloc(sizeof(struct ext3_alloc_info), GFP_NOFS);
	// The function returns nothing, so after a failed allocation the inode simply keeps the
	// alloc_info it had, and users of that field must allow for its absence.
	if (!info)
		return;
	// kmalloc does not clear memory, so the record is zeroed before the one non-zero field, the
	// reservation goal, is filled in.
	__builtin_memset(info, 0, sizeof(*info));
	info->rsv_window.rsv_goal_size = EXT3_DEFAULT_RESERVE_BLOCKS;
	EXT3_I(inode)->alloc_info = info;
}

void ext3_drop_reservation(struct inode *) {}
int ext3_trim_range(struct superblock *, struct ext3_trim_request *) { return -EROFS; }
void ext3_free_inode(struct journal_handle *, struct inode *) {}

// ---- dir.cpp, namei.cpp, xattr.cpp, resize.cpp ----

void ext3_free_dir_read_state(struct ext3_dir_read_state *state) { kfree(state); }
// Orphan calls report success without listing the inode anywhere.
int ext3_orphan_add(struct journal_handle *, struct inode *) { return 0; }
int ext3_orphan_del(struct journal_handle *, struct inode *) { return 0; }
ssize_t ext3_list_attributes(struct dentry *, char *, size_t) { return -EOPNOTSUPP; }
int ext3_group_extend(struct superblock *, struct ext3_disk_super *, u32) { return -EPERM; }
int ext3_group_add(struct superblock *, struct ext3_new_group_record *) { return -EPERM; }
}
