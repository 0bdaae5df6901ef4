// include/orvane/libfs.h: ready-made operations for filesystems that keep
// everything in memory: directories that are just the dentry cache, files
// in page-cache pages, pseudo and table-filled super blocks, pinned
// internal mounts, reading from kernel buffers, transaction and attribute
// files, and the common file-handle decoders.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/fs.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <asm/page.h>

// Largest name a simple directory accepts.
#define SIMPLE_NAME_MAX 255
// A transaction page: the size word, then request and answer space.
#define SIMPLE_TRANSACTION_LIMIT (PAGE_SIZE - sizeof(u32))
// Formatted attribute value, NUL included.
#define SIMPLE_ATTR_BUF 24

// File-handle id types of the generic decoders.
#define FILEID_INO32_GEN 1
#define FILEID_INO32_GEN_PARENT 2

extern "C" {
struct dentry;
struct vfsmount;
struct lookup_data;
struct page;
struct address_space;
struct fs_stats;
struct file_stat;

// A file handle's id, in 32-bit words: inode number and generation, then
// the parent's.
struct fid {
	union {
		struct {
			u32 ino;
			u32 gen;
			u32 parent_ino;
			u32 parent_gen;
		} i32;
		u32 raw[4];
	};
};

// One file of simple_fill_super's table; an empty name ends the table,
// a null name skips an index.
struct tree_entry {
	const char *name;
	const struct file_operations *ops;
	int mode;
};

struct simple_transaction {
	u32 size;
	char data[];
};

struct simple_attr {
	int (*get)(void *data, u64 *val);
	int (*set)(void *data, u64 val);
	char get_buf[SIMPLE_ATTR_BUF];
	char set_buf[SIMPLE_ATTR_BUF];
	void *data;
	const char *fmt;
	struct mutex mutex;
};

extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct dentry_ops simple_dentry_ops;
extern const struct sb_operations simple_super_ops;
extern spinlock_t pin_lock;
extern spinlock_t transaction_lock;

int simple_dentry_discard(struct dentry *dentry);
int simple_statfs(struct dentry *dentry, struct fs_stats *buf);
int simple_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
// Removes a positive entry of an in-memory tree (directory or file) and lets
// its dentry go: 0, or simple_rmdir's -ENOTEMPTY. The caller holds dir's mutex.
int simple_remove(struct inode *dir, struct dentry *dentry);
int simple_empty(struct dentry *dentry);
int simple_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry);

int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
int dcache_readdir(struct file *file, void *dirent, dir_fill_t filldir);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int origin);
ssize_t generic_read_dir(struct file *file, io_buf buf, size_t size, loff_t *ppos);
int simple_sync_file(struct file *file, struct dentry *dentry, int datasync);

int simple_readpage(struct file *file, struct page *page);
int simple_page_prepare(struct page *page, unsigned int from, unsigned int to);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		       unsigned int flags, struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		     unsigned int copied, struct page *page, void *fsdata);

ssize_t simple_read_from_buffer(io_buf to, size_t count, loff_t *ppos, const void *from,
				size_t available);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);

char *simple_transaction_get(struct file *file, const_io_buf buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, io_buf buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
		     int (*set)(void *, u64), const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, io_buf buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const_io_buf buf, size_t len, loff_t *ppos);

int simple_fill_super(struct superblock *s, u32 magic, const struct tree_entry *files);
int get_sb_pseudo(struct fs_type *type, const char *name, const struct sb_operations *ops, u32 magic,
		  struct vfsmount *mnt);
int simple_pin_fs(struct fs_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);

struct dentry *generic_fh_to_dentry(struct superblock *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct superblock *sb, u64 ino, u32 gen));
struct dentry *generic_fh_to_parent(struct superblock *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct superblock *sb, u64 ino, u32 gen));
}
