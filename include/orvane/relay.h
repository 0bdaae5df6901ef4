// include/orvane/relay.h: relay channels, which carry bulk records from
// kernel code to user space through per-processor buffers of equal
// sub-buffers. Writers append without locks; readers take the data through
// a file the channel's owner creates (read, splice, or a mapping with
// consumption reported through the owner).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/kref.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/compiler.h>

#define RELAY_CHANNEL_VERSION 7
// One processor: one buffer per channel.
#define RELAY_NR_CPUS 1
#define RELAY_NAME_MAX 255 // the base name and each file name keep at most this less one

extern "C" {
struct dentry;
struct file;
struct page;
struct relay_buffer;

// The owner's table; a null table or slot takes the default.
struct relay_callbacks {
	// Non-zero allows the switch to subbuf. Default: allow while fewer
	// than subbuf_count sub-buffers are unconsumed.
	int (*on_subbuf_start)(struct relay_buffer *buf, void *subbuf, void *prev_subbuf, size_t prev_padding);
	void (*on_mapped)(struct relay_buffer *buf, struct file *filp);
	void (*on_unmapped)(struct relay_buffer *buf, struct file *filp);
	// Creates the buffer's file (buf as its private data, with
	// relay_file_operations); may set *shared for one buffer over all
	// processors. Default: no file.
	struct dentry *(*create_file)(const char *name, struct dentry *parent, umode_t mode, struct relay_buffer *buf,
				      int *shared);
	// Default: -EINVAL.
	int (*remove_file)(struct dentry *dentry);
};

struct relay_channel {
	u32 version;
	size_t subbuf_bytes;
	size_t subbuf_count;
	size_t area_bytes; // subbuf_bytes * subbuf_count in whole pages
	struct relay_callbacks *callbacks;
	struct kref refs; // the channel's and one per buffer
	void *owner_data;
	size_t oversize_len; // the last record longer than a sub-buffer
	struct relay_buffer *buffers[RELAY_NR_CPUS];
	int shared;
	struct list_head link; // on the list of channels
	struct dentry *parent;
	int named;
	char base_name[RELAY_NAME_MAX + 1];
};

struct relay_buffer {
	void *area;
	void *cur_subbuf;
	// In the current sub-buffer; subbuf_bytes + 1 while writing is suspended.
	size_t offset;
	size_t produced; // sub-buffers completed
	size_t consumed;
	struct relay_channel *channel;
	struct waitqueue_head readers;
	struct timer wake_timer;
	struct dentry *file_dentry;
	struct kref refs; // the buffer's and one per open file or spliced piece
	struct page **pages;
	u32 page_total;
	u32 closed;
	size_t *pad_sizes; // unused bytes at the end of each sub-buffer
	size_t last_pad;
	size_t consumed_bytes; // of the sub-buffer being read
	size_t unfiled_bytes;  // completed before the file existed
	u32 cpu;
};

// Null for a zero or too large size or count, or when memory runs out.
struct relay_channel *relay_open(const char *base_name, struct dentry *parent, size_t subbuf_bytes,
				 size_t subbuf_count, struct relay_callbacks *cb, void *owner_data);
// Each ignores a null channel.
void relay_close(struct relay_channel *chan);
void relay_flush(struct relay_channel *chan);
void relay_reset(struct relay_channel *chan);
// Moves the writer to a fresh sub-buffer for a record of length bytes:
// length when it goes at offset 0 of the new one, 0 when it is dropped.
size_t relay_switch_subbuf(struct relay_buffer *buf, size_t length);
void relay_subbufs_consumed(struct relay_channel *chan, unsigned int cpu, size_t count);
// 1 when every sub-buffer is produced and not consumed.
int relay_buf_full(struct relay_buffer *buf);
// 0, -EINVAL or -EEXIST.
int relay_attach_files(struct relay_channel *chan, const char *base_name, struct dentry *parent);

extern const struct file_operations relay_file_operations;

}

