// include/orvane/cdev.h: character devices and the inodes and open files
// that name them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct cdev;
struct inode;
struct file_operations;

// The open table of character-device nodes: finds the driver by i_rdev.
extern const struct file_operations def_chr_fops;
// Detaches an inode from its character-device record.
void cdev_unbind_inode(struct inode *inode);
// Drops the reference an open file took on its character device.
void cdev_drop(struct cdev *cdev);
// Boot: the character-device number map, from the VFS start-up.
void chrdev_boot_init(void);
}
