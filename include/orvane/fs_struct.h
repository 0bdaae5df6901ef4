// include/orvane/fs_struct.h: a task's filesystem context (root, working
// directory, umask), shared between tasks that cloned with CLONE_FS.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>

extern "C" {
struct task_struct;
struct kmem_cache;

struct fs_struct {
	int users;
	rwlock_t lock;
	int umask;
	int in_exec; // a program execution through this context is under way
	void *root;  // paths, once the filesystem core has them
	void *pwd;
};

extern struct kmem_cache *fs_cachep;
extern struct fs_struct init_fs;

struct fs_struct *fs_context_copy(struct fs_struct *old);
void fs_context_free(struct fs_struct *fs);
void fs_context_exit(struct task_struct *task);
void fs_context_use_init(void);
}
