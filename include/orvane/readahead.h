// include/orvane/readahead.h: the read-ahead window an open file keeps
// over its page cache, and the entries that read pages in ahead of use.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/syscalls.h>

// The largest forced read-ahead chunk: 2 MB.
#define READAHEAD_CHUNK_PAGES 512u
// Faults that missed the cache before read-around stops.
#define MMAP_LOTSAMISS 100u

extern "C" {
struct address_space;
struct file;
struct page;

struct file_ra_state {
	u32 start;        // first page of the current window
	u32 size;         // pages in the window
	u32 async_size;   // start the next window when this many remain
	u32 ra_pages;     // largest window; 0 disables read-ahead
	u32 mmap_miss;    // faults that missed the cache
	loff_t prev_pos;  // last byte read; -1 on a fresh file
};

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
// A reader missed the cache at index, wanting req_size pages.
void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
			       u32 index, unsigned long req_size);
// A reader reached page, which carries the read-ahead mark.
void page_cache_async_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
				struct page *page, u32 index, unsigned long req_size);
// Pages read in, or -EINVAL without a way to read pages.
int readahead_force_range(struct address_space *mapping, struct file *filp, u32 offset, unsigned long nr_to_read);
// Pages newly allocated and handed to the filesystem.
int readahead_submit_pages(struct address_space *mapping, struct file *filp, u32 offset, unsigned long nr_to_read,
			   unsigned long lookahead_size);
int readahead_submit_window(struct file_ra_state *ra, struct address_space *mapping, struct file *filp);
unsigned long readahead_limit_by_memory(unsigned long nr);
unsigned long readahead_initial_size(unsigned long size, unsigned long max);
unsigned long readahead_next_size(unsigned long cur, unsigned long max);
// Inserts and fills the pages of a private list: 0 or the filler's first error.
int read_cache_pages(struct address_space *mapping, struct list_head *pages, int (*filler)(void *, struct page *),
		     void *data);
}

static_assert(sizeof(struct file_ra_state) == 32 && offsetof(struct file_ra_state, prev_pos) == 24);
