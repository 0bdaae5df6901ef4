// include/orvane/file.h: the life of open files: allocation within the
// system-wide limit, lookup from a descriptor, the final release, and the
// per-super-block lists of open files.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/fs.h>

extern "C" {
struct file;
struct dentry;
struct vfsmount;
struct superblock;
struct file_operations;
struct list_head;
struct sysctl_table;
struct kmem_cache;

// The values shown by "file-nr", in this order.
struct files_stat_struct {
	s32 counted; // open_files_count, refreshed at every read
	s32 free;    // always 0
	s32 limit;   // "file-max"
};

// Largest default of the limit before the boot sizes it from memory.
#define OPEN_FILES_DEFAULT_LIMIT 8192

extern s64 open_files_count;
extern struct files_stat_struct open_files_stat;
extern s32 open_files_reported;
extern spinlock_t open_files_lock;
extern struct kmem_cache *filp_cachep;

// A zeroed, unopened file with one reference; null over the limit (callers
// report -ENFILE) or without memory.
struct file *get_empty_filp(void);
int init_file(struct file *file, struct vfsmount *mnt, struct dentry *dentry, u32 mode,
	      const struct file_operations *fop);
struct file *alloc_file(struct vfsmount *mnt, struct dentry *dentry, u32 mode, const struct file_operations *fop);
// The current task's file at fd with a reference taken; null when fd is not
// open or its file is being released.
struct file *fget(u32 fd);
// The same for one system call: without a reference when the set is not
// shared. The caller ends with fput when *needs_put is set.
struct file *fget_noref(u32 fd, int *needs_put);
void fput(struct file *file);
void file_final_release(struct file *file);
// Drops a reference to a file that never finished opening.
void file_put_unopened(struct file *file);
void file_sb_list_remove(struct file *file);
void file_list_move(struct file *file, struct list_head *head);
void drop_file_write_access(struct file *file);
// Used by a forced read-only remount.
void sb_files_mark_readonly(struct superblock *sb);
int sb_files_allow_readonly(struct superblock *sb);
int get_max_files(void);
void open_files_init(unsigned long pages);
// Reports an event of an open file to the notification core; data is the
// file (for the close events, else its inode is reported).
void file_event_notify(struct dentry *dentry, u32 event, struct file *file);
// The text handler of "file-nr".
int open_files_nr_sysctl(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);

// Closing a descriptor: flush, then drop the descriptor's reference.
int filp_close(struct file *file, void *owner_id);
}

// Lists a file being opened on its super block's files, which a read-only
// remount looks through: it waits for files open for writing and for
// inodes without links (a deletion pending). A file open only for reading,
// of an inode that has links and keeps them, is neither and stays off.
static inline void file_sb_list_add(struct file *file, struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	if (!(file->f_mode & FM_WRITE) && inode->i_nlink && (sb->s_type->fs_flags & FST_FIXED_LINKS))
		return;
	file_list_move(file, &sb->s_files);
}

static inline struct file *get_file(struct file *f)
{
	atomic_inc(&f->f_count);
	return f;
}

// The descriptor's file for one call, with the reference it may need.
struct fd_ref {
	struct file *file;
	int needs_put;
	explicit fd_ref(unsigned int fd) { file = fget_noref(fd, &needs_put); }
	~fd_ref()
	{
		if (file && needs_put)
			fput(file);
	}
	fd_ref(const fd_ref &) = delete;
	fd_ref &operator=(const fd_ref &) = delete;
};
