// include/orvane/cdev.h: character devices: reserved ranges of device
// numbers, the device records drivers attach to them, and the inodes and
// open files that reach a record through its number.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/kobject.h>

// Regions live on chain (major mod 255).
#define CHRDEV_MAJOR_HASH_SIZE 255
#define CHRDEV_NAME_LEN 64

extern "C" {
struct inode;
struct file;
struct module;
struct seq_file;
struct file_operations;
struct backing_dev_info;

struct cdev {
	struct kobject kobj; // counts the references
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list; // inodes bound to the record, through i_devices
	u32 dev;
	u32 count;
};

// One reserved range of numbers.
struct chrdev_region {
	struct chrdev_region *next;
	u32 major;
	u32 first_minor;
	s32 minor_count;
	char name[CHRDEV_NAME_LEN];
	struct cdev *cdev; // the record __register_chrdev attached, or null
};

// The open table of character-device nodes: finds the driver by i_rdev.
extern const struct file_operations def_chr_fops;
// The backing device of character devices that can be mapped directly.
extern struct backing_dev_info directly_mappable_cdev_bdi;

int register_chrdev_region(u32 from, u32 count, const char *name);
// *dev = (chosen major << 20) | baseminor.
int alloc_chrdev_region(u32 *dev, u32 baseminor, u32 count, const char *name);
// Reserves and attaches a new record: the chosen major when major was 0,
// else 0; or an error.
int __register_chrdev(u32 major, u32 baseminor, u32 count, const char *name, const struct file_operations *fops);
void unregister_chrdev_region(u32 from, u32 count);
void __unregister_chrdev(u32 major, u32 baseminor, u32 count, const char *name);
// Major 0: the highest free chain index from 254 down. A region or an
// error pointer.
struct chrdev_region *chrdev_region_reserve(u32 major, u32 baseminor, s32 minorct, const char *name);
// The unlinked region of exactly (major, baseminor, minorct), or null.
struct chrdev_region *chrdev_region_release(u32 major, u32 baseminor, s32 minorct);

void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
// Numbers [dev, dev + count) reach the record from now on.
int cdev_add(struct cdev *p, u32 dev, u32 count);
void cdev_del(struct cdev *p);
// A reference on the record and its module, or null when either is going.
struct cdev *cdev_try_hold(struct cdev *p);
// Drops the reference an open file took on its character device.
void cdev_drop(struct cdev *p);
// The inode's number's index within its registered range, or -1.
int cdev_index(struct inode *inode);
// Detaches an inode from its character-device record.
void cdev_unbind_inode(struct inode *inode);
// One chain of /proc/devices: "%3d %s\n" per region.
void chrdev_show_major(struct seq_file *f, u32 offset);
// Boot: the character-device number map, from the VFS start-up.
void chrdev_boot_init(void);
}
