// include/orvane/statfs.h: filesystem statistics as a super block's
// statfs operation fills them (the 64-bit user layout unchanged).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

extern "C" {
struct fs_stats {
	u32 type;
	u32 bsize;
	u64 blocks;
	u64 bfree;
	u64 bavail;
	u64 files;
	u64 ffree;
	u32 fsid[2];
	u32 namelen;
	u32 frsize;
	u32 spare[5];
};

struct dentry;
// The statistics of the instance of dentry: -ENODEV without a dentry,
// -ENOSYS when the instance has no statfs operation.
int vfs_statfs(struct dentry *dentry, struct fs_stats *buf);
// The statistics in the 32-bit user layout: 0, -EOVERFLOW or -EFAULT.
int statfs_native(struct dentry *dentry, void __user *buf);

// size: the record's, 88; anything else -EINVAL.
}

static_assert(__builtin_offsetof(struct fs_stats, blocks) == 8 && __builtin_offsetof(struct fs_stats, fsid) == 48 &&
	      __builtin_offsetof(struct fs_stats, namelen) == 56 && sizeof(struct fs_stats) == 88);
