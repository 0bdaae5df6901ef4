// include/orvane/stat.h: the attributes gathered for stat.
#pragma once
#include <orvane/types.h>
#include <orvane/time.h>

extern "C" {
struct inode;

struct file_stat {
	u64 ino;
	u32 dev;
	u16 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	u32 rdev;
	loff_t size;
	struct timespec atime;
	struct timespec mtime;
	struct timespec ctime;
	u32 blksize;
	u64 blocks;
};

void generic_fillattr(struct inode *inode, struct file_stat *stat);
// The inode's space in bytes: i_blocks * 512 + i_bytes.
u64 inode_get_bytes(struct inode *inode);
}
