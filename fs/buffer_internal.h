// fs/buffer_internal.h: what the buffer-head files share among themselves.
#pragma once
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/bio.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/string.h>
#include <orvane/errno.h>

// Zeroes len bytes of the page from offset from (process context).
static inline void bh_zero_page(struct page *page, unsigned from, unsigned len)
{
	if (!len)
		return;
	char *k = (char *)kmap(page);
	memset(k + from, 0, len);
	kunmap(page);
	flush_dcache_page(page);
}

// Zeroes the parts of block [start, end) that lie outside [from, to).
static inline void bh_zero_outside(struct page *page, unsigned start, unsigned end, unsigned from, unsigned to)
{
	if (start < from)
		bh_zero_page(page, start, (from < end ? from : end) - start);
	if (to < end) {
		unsigned z = to > start ? to : start;
		bh_zero_page(page, z, end - z);
	}
}

// Records a failed write on the mapping: out of space or an I/O error.
static inline void bh_mapping_set_error(struct address_space *mapping, int err)
{
	if (mapping && err)
		__atomic_fetch_or(&mapping->flags, err == -ENOSPC ? AS_ENOSPC : AS_EIO, __ATOMIC_SEQ_CST);
}

static inline struct buffer_head *bh_ring_tail(struct buffer_head *head)
{
	struct buffer_head *tail = head;
	while (tail->b_page_next)
		tail = tail->b_page_next;
	return tail;
}
