// include/orvane/miscdevice.h: small character devices on major 10.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define MISC_MAJOR 10
#define MISC_DYNAMIC_MINOR 255

extern "C" {
struct file_operations;

struct misc_dev_entry {
	int minor; // MISC_DYNAMIC_MINOR asks for a free one
	const char *name;
	const struct file_operations *fops;
	struct list_head list;
};

// 0 or an error; a dynamic minor is filled in. The device's open finds
// its entry in file->private_data.
int misc_register(struct misc_dev_entry *misc);
int misc_deregister(struct misc_dev_entry *misc);
}
