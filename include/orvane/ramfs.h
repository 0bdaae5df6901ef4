// include/orvane/ramfs.h: ramfs, whose files live only in the page cache
// and whose tree lives only in the dentry cache, and rootfs, the same
// filesystem mounted once as the first root.
#pragma once
#include <orvane/types.h>

#define RAMFS_MAGIC 0x858458f6
#define RAMFS_DEFAULT_MODE 0755

extern "C" {
struct superblock;
struct inode;

// The super block's private data.
struct ramfs_mount_options {
	u16 mode; // permission bits of the root directory
};

// A new inode of the given type on sb, or null.
struct inode *ramfs_get_inode(struct superblock *sb, int mode, u32 dev);
// 0, -ENOMEM, or -EINVAL for a mode option that is not octal.
int ramfs_fill_super(struct superblock *sb, void *data, int silent);
// Start-up call registering "ramfs".
int ramfs_boot_init(void);
// Called by the mount set-up: the ramfs backing device and "rootfs".
int rootfs_boot_init(void);
}
