// include/orvane/proc_ns.h: the namespace files of /proc/<pid>/ns.
#pragma once
#include <orvane/types.h>

extern "C" {
struct file;
struct nsproxy;
struct task_struct;
struct file_operations;

struct ns_file_ops {
	u32 name_len;
	const char *name;
	void *(*get)(struct task_struct *task);
	void (*put)(void *ns);
	int (*install)(struct nsproxy *nsproxy, void *ns);
};

extern const struct ns_file_ops netns_operations;
// The file operations of every namespace file (fs/proc/namespaces.cpp):
// seeking is refused, nothing else is offered. The namespace and its kind
// are the file's proc inode's `ns` and `ns_ops`.
extern const struct file_operations ns_file_fops;

// The open namespace file at a descriptor with a reference: -EBADF when
// none is open there, -EINVAL for any other file.
struct file *proc_ns_file_get(unsigned int fd);
}
