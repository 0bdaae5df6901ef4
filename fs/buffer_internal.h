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

// A page about to be written back against a file of size bytes: the part
// of the last page past the end is zeroed (it may be mapped and written
// there; what reaches the disk is zeroes). False when the page lies wholly
// beyond the end, so truncation is dropping it.
static inline bool page_tail_zero_for_write(struct page *page, loff_t size)
{
	const u32 end_index = (u32)(size >> PAGE_SHIFT);
	if (page->index < end_index)
		return true;
	const unsigned offset = (unsigned)(size & (PAGE_SIZE - 1));
	if (page->index > end_index || !offset)
		return false;
	bh_zero_page(page, offset, PAGE_SIZE - offset);
	return true;
}

// The block that truncation at `from` cuts into: its page, where `from`
// lies in the page, the bytes from there to the block's end (0 when `from`
// is on a block boundary) and the page's first block.
struct truncate_tail {
	u32 index;
	unsigned offset;
	unsigned length;
	unsigned blocksize;
	u64 iblock;
};

static inline struct truncate_tail truncate_tail_at(const struct inode *inode, loff_t from)
{
	struct truncate_tail t;
	const unsigned bits = inode->i_blkbits;
	t.blocksize = 1u << bits;
	t.index = (u32)(from >> PAGE_SHIFT);
	t.offset = (unsigned)(from & (PAGE_SIZE - 1));
	unsigned in_block = t.offset & (t.blocksize - 1);
	t.length = in_block ? t.blocksize - in_block : 0;
	t.iblock = (u64)t.index << (PAGE_SHIFT - bits);
	return t;
}
