// include/orvane/readahead.h: the read-ahead window an open file keeps
// over its page cache.
#pragma once
#include <orvane/types.h>

extern "C" {
struct address_space;

struct file_ra_state {
	u32 start;        // first page of the current window
	u32 size;         // pages in the window
	u32 async_size;   // start the next window when this many remain
	u32 ra_pages;     // largest window
	u32 mmap_miss;    // faults that missed the cache
	loff_t prev_pos;  // last byte read
};

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
}

static_assert(sizeof(struct file_ra_state) == 32 && offsetof(struct file_ra_state, prev_pos) == 24);
