// include/orvane/ext3_bits.h: what ext2 and ext3 both do with the shared
// format in memory: bitmap bits changed under a block-group lock, and the
// inode flags the VFS inode mirrors.
#pragma once
#include <orvane/ext3_fs.h>
#include <orvane/spinlock.h>
#include <orvane/fs.h>

// Bitmap bits: bit i is bit i % 8 of byte i / 8 on every processor.
static inline int ext3_bitmap_test(u32 nr, const void *addr)
{
	return (((const u8 *)addr)[nr >> 3] >> (nr & 7)) & 1;
}

// Sets or clears a bit under the group lock, so the change is atomic
// against every other allocator of the mount: the bit's old value.
static inline int ext3_bitmap_change_locked(spinlock_t *lock, u32 nr, void *addr, bool set)
{
	u8 *p = (u8 *)addr + (nr >> 3);
	u8 m = (u8)(1u << (nr & 7));
	spin_lock(lock);
	int old = (*p & m) != 0;
	*p = set ? (u8)(*p | m) : (u8)(*p & ~m);
	spin_unlock(lock);
	return old;
}

// The VFS inode flags with the mirrored ones taken from the on-disk flags.
static inline u32 ext3_vfs_flags_from_disk(u32 disk, u32 vfs)
{
	vfs &= ~(INODE_SYNC | INODE_APPEND_ONLY | INODE_IMMUTABLE | INODE_NOATIME | INODE_DIRSYNC);
	if (disk & EXT3_SYNC_FL)
		vfs |= INODE_SYNC;
	if (disk & EXT3_APPEND_FL)
		vfs |= INODE_APPEND_ONLY;
	if (disk & EXT3_IMMUTABLE_FL)
		vfs |= INODE_IMMUTABLE;
	if (disk & EXT3_NOATIME_FL)
		vfs |= INODE_NOATIME;
	if (disk & EXT3_DIRSYNC_FL)
		vfs |= INODE_DIRSYNC;
	return vfs;
}

// The on-disk flags with the mirrored ones taken from the VFS inode.
static inline u32 ext3_disk_flags_from_vfs(u32 vfs, u32 disk)
{
	disk &= ~EXT3_FL_VFS_MIRRORED;
	if (vfs & INODE_SYNC)
		disk |= EXT3_SYNC_FL;
	if (vfs & INODE_APPEND_ONLY)
		disk |= EXT3_APPEND_FL;
	if (vfs & INODE_IMMUTABLE)
		disk |= EXT3_IMMUTABLE_FL;
	if (vfs & INODE_NOATIME)
		disk |= EXT3_NOATIME_FL;
	if (vfs & INODE_DIRSYNC)
		disk |= EXT3_DIRSYNC_FL;
	return disk;
}
