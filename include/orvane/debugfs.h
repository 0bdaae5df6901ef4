// include/orvane/debugfs.h: the debug file system. Kernel code publishes
// debugging files, directories and links here with one call each, and
// ready-made files that show and set an integer, a flag or a blob. Every
// creation answers the new entry or null; the entries live until their
// creator removes them.
#pragma once
#include <orvane/types.h>

#define DEBUGFS_MAGIC 0x64626720u

extern "C" {
struct dentry;
struct file_operations;

// A binary blob shown by debugfs_create_blob; the caller keeps it alive.
struct debugfs_blob {
	void *data;
	unsigned long size;
};

// data becomes the inode's private pointer; without fops the file reads
// empty and swallows writes.
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
// A directory of mode 040755; a null parent is the file system's root.
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
// debugfs_create_dir and then debugfs_create_file in it (the same numbers,
// events and pins), the file without a look-up. The directory or null;
// *file the file, null when it could not be made.
struct dentry *debugfs_create_dir_with_file(const char *name, struct dentry *parent, const char *file_name,
					    umode_t mode, void *data, const struct file_operations *fops,
					    struct dentry **file);
// A directory like debugfs_create_dir's whose children made by
// debugfs_create_dir_with_file_owed may be owed: made when someone first
// looks into it (a look-up, a read, a removal), with the numbers, times
// and order they would have had.
struct dentry *debugfs_create_owing_dir(const char *name, struct dentry *parent);
// debugfs_create_dir_with_file below an owing directory, its numbers taken
// now and the rest made at the first look; *dir and *file are set then
// (null until, and null for what could not be made). Below any other
// parent, when the new entries would be heard of, or when the name is
// taken or being looked up, the entries are made at once.
void debugfs_create_dir_with_file_owed(const char *name, struct dentry *parent, const char *file_name,
				       umode_t mode, void *data, const struct file_operations *fops,
				       struct dentry **dir, struct dentry **file);
// What parent still owes for the call that was given dir goes: nothing is
// left to remove then. Nothing is done when it was made.
void debugfs_owed_cancel(struct dentry *parent, struct dentry **dir);
// A link to a copy of target.
struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent, const char *target);
// Null is allowed; a directory with entries stays (see the recursive form).
void debugfs_remove(struct dentry *dentry);
void debugfs_remove_recursive(struct dentry *dentry);
// Moves dentry to new_name in new_dir: the dentry, or null with nothing changed.
struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *dentry, struct dentry *new_dir,
			      const char *new_name);
// True once the file-system type is registered.
bool debugfs_initialized(void);

// Value files: reads print the value, writes parse a number and store its
// low bits. Without write bits in mode the file has no set side, without
// read bits no get side (but for x64 and size_t, which always have both).
struct dentry *debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
struct dentry *debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
struct dentry *debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
struct dentry *debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
struct dentry *debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
struct dentry *debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
struct dentry *debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
struct dentry *debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
struct dentry *debugfs_create_size_t(const char *name, umode_t mode, struct dentry *parent, size_t *value);
// Reads "Y\n" or "N\n"; a write starting with y, Y or 1 sets, n, N or 0 clears.
struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent, u32 *value);
// Read-only raw bytes of the blob.
struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob *blob);

// Start-up: /sys/kernel/debug's object, then the type. 0 or an error.
int debugfs_boot_init(void);
// The reverse of the start-up.
void debugfs_exit(void);
}
