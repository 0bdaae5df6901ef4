// include/orvane/debugfs.h: the debug file system.
#pragma once
#include <orvane/types.h>

extern "C" {
struct dentry;
struct file_operations;

// The file's entry, or null when it could not be made.
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
}
