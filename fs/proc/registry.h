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

static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return PROC_I(const_cast<struct inode *>(inode))->entry;
}
