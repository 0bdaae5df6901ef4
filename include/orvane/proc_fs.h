// include/orvane/proc_fs.h: entries of the /proc filesystem. Declarations
// only, until /proc is built.
#pragma once
#include <orvane/types.h>

extern "C" {
struct proc_dir_entry;
struct file_operations;

// Mode 0 takes /proc's default; a null parent is the /proc root. The
// entry's data reaches the file's open in file->private_data.
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
// A directory (mode 0555), or null.
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
}

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
						 const struct file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, nullptr);
}
