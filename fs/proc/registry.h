// fs/proc/registry.h: what the files of the /proc registry and file
// system share among themselves.
#pragma once
#include <orvane/proc_fs.h>
#include <orvane/string.h>

extern "C" {
// The operations a regular entry without file operations is given.
extern const struct file_operations proc_legacy_file_operations;
// One user of the entry counted while an operation runs on it: the
// entry's operations, or null (nothing counted) once removal has begun.
const struct file_operations *proc_entry_use(struct proc_dir_entry *de);
void proc_entry_unuse(struct proc_dir_entry *de);
// Start-up: the slab cache of /proc inodes.
void proc_inode_cache_init(void);
// The root directory's tables, used by the static root entry.
extern const struct inode_operations proc_root_inode_operations;
extern const struct file_operations proc_root_operations;
}

// The entry an inode of the registry was made from.
// An entry's name against len characters: the lengths first.
static inline bool proc_name_is(const struct proc_dir_entry *de, const char *name, unsigned int len)
{
	return de->name_len == len && !memcmp(de->name, name, len);
}

// Whether dir has a child of that name (takes proc_subdir_lock).
extern "C" bool proc_child_named(const struct proc_dir_entry *dir, const char *name, unsigned int len);
// An entry made as proc_create_data makes it (proc_mkdir's for a directory
// mode and no operations), unless dir has a child of that name already:
// then null with *taken set, and nothing changed. The look-up that finds
// the place to link is the check.
extern "C" struct proc_dir_entry *proc_child_create_unique(struct proc_dir_entry *dir, const char *name, umode_t mode,
							  const struct file_operations *proc_fops, void *data,
							  bool *taken);

// One entry of a batch: its name (len bytes, no '/'; an empty one is
// never made), type and permissions, data and size.
struct proc_entry_spec {
	const char *name;
	unsigned int len;
	umode_t mode;
	void *data;
	loff_t size;
};
#define PROC_BATCH_MAX 16

// Makes specs[0..n) (at most PROC_BATCH_MAX) in turn under dir as
// proc_child_create_unique makes one, all with fops, in one hold of each
// lock; stops at the first name dir already has, with *taken set, or at
// the first that cannot be made. How many were made; out (if not null)
// gets the entries.
extern "C" unsigned int proc_children_create_unique(struct proc_dir_entry *dir, const struct file_operations *fops,
						    const struct proc_entry_spec *specs, unsigned int n, bool *taken,
						    struct proc_dir_entry **out);

static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return PROC_I(const_cast<struct inode *>(inode))->entry;
}
