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

// What an open namespace file holds.
struct proc_ns_file {
	const struct ns_file_ops *ns_ops;
	void *ns;
};

extern const struct ns_file_ops netns_operations;
extern const struct file_operations ns_file_operations;

// The open namespace file at a descriptor with a reference: -EBADF when
// none is open there, -EINVAL for any other file.
struct file *proc_ns_file_get(unsigned int fd);
// Opens the namespace file of a task for the given kind, as /proc does.
struct file *proc_ns_file_open(struct task_struct *task, const struct ns_file_ops *ops);
}
