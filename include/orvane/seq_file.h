// include/orvane/seq_file.h: read-only text files produced record by record
// from an iterator over kernel records.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/mutex.h>

extern "C" {
struct file;
struct inode;
struct path;
struct dentry;
struct seq_file;

struct seq_iter_ops {
	// A token for the record at *pos, null at the end, or an error pointer.
	void *(*start)(struct seq_file *m, loff_t *pos);
	// Once after every start, with the last token start or next gave.
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	// Negative error, 0, or positive: drop what this call printed.
	int (*show)(struct seq_file *m, void *v);
};

struct seq_file {
	char *buffer;
	u32 size;
	u32 from;            // first byte not yet handed out
	u32 count;           // bytes held; count == size marks an overflow
	s64 index;
	s64 read_position;   // file offset the buffer state belongs to
	u64 version;
	struct mutex lock;
	const struct seq_iter_ops *ops;
	void *private_data;  // the owner's
};

int seq_open(struct file *file, const struct seq_iter_ops *ops);
void *__seq_open_private(struct file *file, const struct seq_iter_ops *ops, int size);
int seq_open_private(struct file *file, const struct seq_iter_ops *ops, int size);
int single_open(struct file *file, int (*show)(struct seq_file *m, void *v), void *data);
int seq_release(struct inode *inode, struct file *file);
int seq_release_private(struct inode *inode, struct file *file);
int single_release(struct inode *inode, struct file *file);

ssize_t seq_read(struct file *file, io_buf buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int origin);

// 0, or -1 with the overflow mark set.
int seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
int seq_puts(struct seq_file *m, const char *s);
int seq_write(struct seq_file *m, const void *data, size_t len);
int seq_putc(struct seq_file *m, char c);
// Characters of esc are written as a backslash and three octal digits.
int seq_escape(struct seq_file *m, const char *s, const char *esc);
// Moves the string at s down to p, escaping; the end of the written text,
// or null when it would overtake its source.
char *mangle_path(char *p, const char *s, const char *esc);
int seq_path(struct seq_file *m, const struct path *path, const char *esc);
int seq_path_below_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc);
int seq_dentry_path(struct seq_file *m, struct dentry *dentry, const char *esc);
int seq_bitmap(struct seq_file *m, const unsigned long *bits, unsigned int nr_bits);
int seq_bitmap_list(struct seq_file *m, const unsigned long *bits, unsigned int nr_bits);

// Iterators over a circular list with a separate head; the position counts elements.
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
// The head itself at 0, for a header line.
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
// Address-sorted lists: the position is an element's address.
struct list_head *seq_sorted_list_start(struct list_head *head, loff_t *ppos);
struct list_head *seq_sorted_list_start_head(struct list_head *head, loff_t *ppos);
struct list_head *seq_sorted_list_next(void *v, struct list_head *head, loff_t *ppos);
}
