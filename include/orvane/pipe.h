// include/orvane/pipe.h: pipes and FIFOs.
#pragma once
#include <orvane/types.h>
#include <orvane/wait.h>
#include <orvane/ioctl.h>
#include <orvane/syscalls.h>

#define PIPE_BUFFERS 16
#define PIPE_BUF_LRU 1u
#define PIPE_BUF_ATOMIC 2u
#define PIPE_BUF_GIFT 4u
#define PIPE_BUF_SHARED 8u // another buffer holds the page too: no write adds to it
#define PIPEFS_MAGIC 0x50495045u

extern "C" {
struct file_operations;
struct file;
struct inode;
struct page;
struct fasync_struct;
struct pipe;
struct pipe_buf_ops;

struct pipe_buf {
	struct page *page;
	unsigned int offset;
	unsigned int len;
	const struct pipe_buf_ops *ops;
	unsigned int flags;
	unsigned long priv;
};

struct pipe_buf_ops {
	int mergeable;
	void *(*map)(struct pipe *, struct pipe_buf *, int atomic);
	void (*unmap)(struct pipe *, struct pipe_buf *, void *addr);
	int (*confirm)(struct pipe *, struct pipe_buf *);
	void (*release)(struct pipe *, struct pipe_buf *);
	int (*steal)(struct pipe *, struct pipe_buf *);
	void (*get)(struct pipe *, struct pipe_buf *);
};

// Guarded by inode->i_mutex; poll reads the counts without it.
struct pipe {
	struct waitqueue_head wait;
	unsigned int filled;
	unsigned int first;
	struct page *spare_page;
	void *spare_addr; // its kernel address
	unsigned int readers;
	unsigned int writers;
	unsigned int waiting_writers;
	unsigned int reader_counter;
	unsigned int writer_counter;
	struct fasync_struct *async_readers;
	struct fasync_struct *async_writers;
	struct inode *inode;
	struct pipe_buf ring[PIPE_BUFFERS];
};

// The inode's i_mutex, only for a pipe with an inode: the analysis cannot follow the condition.
void pipe_lock(struct pipe *pipe) NO_THREAD_SAFETY_ANALYSIS;
// Releases what pipe_lock took, on the same condition.
void pipe_unlock(struct pipe *pipe) NO_THREAD_SAFETY_ANALYSIS;
// Two pipe locks in address order, each on pipe_lock's condition.
void pipe_lock_pair(struct pipe *a, struct pipe *b) NO_THREAD_SAFETY_ANALYSIS;
// Sleeps once on pipe->wait with the pipe lock dropped; callers recheck.
void pipe_wait(struct pipe *pipe) NO_THREAD_SAFETY_ANALYSIS;
struct pipe *pipe_info_alloc(struct inode *inode);
void pipe_info_free(struct pipe *pipe);
void pipe_info_free_inode(struct inode *inode);

void *generic_pipe_buf_map(struct pipe *, struct pipe_buf *, int atomic);
void generic_pipe_buf_unmap(struct pipe *, struct pipe_buf *, void *addr);
int generic_pipe_buf_confirm(struct pipe *, struct pipe_buf *);
int generic_pipe_buf_steal(struct pipe *, struct pipe_buf *);
void generic_pipe_buf_get(struct pipe *, struct pipe_buf *);
void pipe_buf_page_release(struct pipe *, struct pipe_buf *);
extern const struct pipe_buf_ops pipe_write_buf_ops;

struct kiocb;
struct iovec;
// The asynchronous read and write of pipe ends, over the caller's segments.
ssize_t pipe_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t pipe_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos);
long pipe_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

extern const struct file_operations pipe_read_fops;
extern const struct file_operations pipe_write_fops;
extern const struct file_operations pipe_rdwr_fops;

// Two new descriptors in fds[0] (read end) and fds[1] (write end).
int pipe_create_pair(int *fds, int flags);
int pipefs_init(void);

// The open table of FIFO inodes: attaches the pipe and picks the end's table.
extern const struct file_operations fifo_open_fops;
int fifo_inode_open(struct inode *inode, struct file *file);
void fifo_wake_partner(struct inode *inode);
}
