// include/orvane/splice.h: moving data between pipes and files by passing
// page references through the pipe's ring instead of copying through user
// memory.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/pipe.h>
#include <orvane/syscalls.h>

#include <orvane/abi/splice.h>

#define VMSPLICE_MAX_SEGS 1024

extern "C" {
struct file;
struct page;
struct user_iovec;

// One transfer out of a pipe.
struct splice_state {
	unsigned int len;       // the current piece
	unsigned int remaining; // bytes still wanted
	unsigned int flags;
	union {
		struct file *file;
		void __user *user;
	} target;
	loff_t pos; // file position of the next byte
	size_t spliced;
	bool wake_writers; // a buffer was emptied: the writers must hear of it
};

struct splice_piece {
	unsigned int offset;
	unsigned int len;
	unsigned long priv;
};

// Pages to put into a pipe.
struct splice_page_set {
	struct page *pages[PIPE_BUFFERS];
	struct splice_piece pieces[PIPE_BUFFERS];
	unsigned int count;
	unsigned int flags;
	const struct pipe_buf_ops *ops;
	// Drops a page that could not be placed.
	void (*release_page)(struct splice_page_set *set, unsigned int i);
};

// Bytes consumed (> 0), 0 or a negative error.
typedef int (*splice_actor)(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd);
typedef long (*splice_direct_actor)(struct pipe *pipe, struct splice_state *sd);

extern const struct pipe_buf_ops cache_page_buf_ops;
extern const struct pipe_buf_ops user_page_buf_ops;
extern const struct pipe_buf_ops copy_page_buf_ops;

int cache_page_buf_confirm(struct pipe *pipe, struct pipe_buf *buf);
void cache_page_buf_release(struct pipe *pipe, struct pipe_buf *buf);
int cache_page_buf_steal(struct pipe *pipe, struct pipe_buf *buf);
int user_page_buf_steal(struct pipe *pipe, struct pipe_buf *buf);
void splice_page_put(struct splice_page_set *set, unsigned int i);

// Wakes the pipe's interruptible sleepers and signals its async writers.
void pipe_wake_writers(struct pipe *pipe);

void splice_from_pipe_begin(struct splice_state *sd);
int splice_from_pipe_next(struct pipe *pipe, struct splice_state *sd);
int splice_from_pipe_feed(struct pipe *pipe, struct splice_state *sd, splice_actor actor);
void splice_from_pipe_end(struct pipe *pipe, struct splice_state *sd);
// The caller holds the pipe lock.
ssize_t __splice_from_pipe(struct pipe *pipe, struct splice_state *sd, splice_actor actor);
ssize_t pipe_splice_out_locked(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags,
			       splice_actor actor);
ssize_t splice_to_pipe(struct pipe *pipe, struct splice_page_set *set);

int pipe_to_file(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd);
int splice_actor_write(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd);
int splice_actor_sendpage(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd);

ssize_t generic_file_splice_write(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len,
				  unsigned int flags);
ssize_t generic_splice_sendpage(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t splice_write_by_copy(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags);
ssize_t default_file_splice_read(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags);

long splice_direct_to_actor(struct file *in, struct splice_state *sd, splice_direct_actor actor);
// Moves up to len bytes from in at *ppos to out at out's own position;
// *ppos is advanced past what was taken. Bytes moved or a negative error.
long splice_file_to_file(struct file *in, loff_t *ppos, struct file *out, size_t len, unsigned int flags);

}
