// include/orvane/anon_inodes.h: files for kernel objects that have no name
// in any file system. They all share one inode of the internal
// "anon_inodefs"; each file has its own dentry, operations and private data.
#pragma once
#include <orvane/types.h>

#define ANON_INODE_FS_MAGIC 0x09041934u

extern "C" {
struct file;
struct file_operations;
struct vfsmount;
struct inode;

extern struct vfsmount *anon_inode_mnt;
// The shared inode, or an error pointer when the boot could not make it.
extern struct inode *anon_inode_inode;

// A read-write file named name on the shared inode; O_NONBLOCK in flags
// reaches the file's flags. An error pointer on failure.
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags);
// The same installed in the lowest free descriptor (O_CLOEXEC in flags
// marks it close-on-exec); the descriptor or an error.
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
int anon_inode_boot_init(void);
}
