// include/orvane/stat.h: the attributes gathered for stat, the stat and
// link-reading calls, and the inode's byte counters.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/time.h>
#include <orvane/uaccess.h>
#include <orvane/syscalls.h>

extern "C" {
struct inode;
struct dentry;
struct vfsmount;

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
// The inode's getattr operation, else the generic filler.
int vfs_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
// flag: 0 or AT_SYMLINK_NOFOLLOW, anything else -EINVAL.
int vfs_fstatat(int dfd, const char __user *filename, struct file_stat *stat, int flag);
// vfs_fstatat of a kernel name.
int kernel_fstatat(int dfd, const char *name, struct file_stat *stat, int flag);
int vfs_stat(const char __user *name, struct file_stat *stat);
int vfs_lstat(const char __user *name, struct file_stat *stat);
int vfs_fstat(unsigned int fd, struct file_stat *stat);

// The three user layouts: 0, -EOVERFLOW (nothing copied) or -EFAULT.
int stat_copy_old(const struct file_stat *stat, user_ptr<void> buf);
int stat_copy_plain(const struct file_stat *stat, user_ptr<void> buf);
int stat_copy_64(const struct file_stat *stat, user_ptr<void> buf);
// Warnings the old layout still prints.
extern int old_stat_warnings;

// Space in use: i_blocks 512-byte units plus i_bytes. The add, subtract
// and get forms take i_lock.
void inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes_nolock(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
}
