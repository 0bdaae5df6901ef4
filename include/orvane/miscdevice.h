// include/orvane/miscdevice.h: small character devices on major 10.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define MISC_MAJOR 10
#define MISC_DYNAMIC_MINOR 255
#define NVRAM_MINOR 144

extern "C" {
struct file_operations;
struct device;
struct mutex;
struct inode;
struct file;

struct misc_dev_entry {
	int minor; // MISC_DYNAMIC_MINOR asks for a free one
	const char *name;
	const struct file_operations *fops;
	struct list_head list; // empty while not registered
	struct device *parent;
	struct device *this_device; // set by registration
	const char *nodename; // the node below /dev, or null for the name
	u32 mode; // node mode; 0: the class default
};

extern struct mutex misc_mutex;

// 0 or an error; a dynamic minor is filled in. The device's open finds
// its entry in file->private_data.
int misc_register(struct misc_dev_entry *misc);
// Start-up: the "misc" class, /proc/misc and the misc major.
int misc_setup(void);
// 0, or -EINVAL when the entry is not registered.
int misc_deregister(struct misc_dev_entry *misc);
int misc_dev_open(struct inode *inode, struct file *file);
}
