// include/orvane/fs.h: open files and their operation table. Only what
// the /proc files use so far; the filesystem core adds the rest.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>

extern "C" {
struct inode;
struct module;

struct file_operations;

struct file {
	loff_t f_pos;
	void *private_data; // the sequential file of seq_open
	const struct file_operations *f_op;
	atomic_t f_count;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};
}
