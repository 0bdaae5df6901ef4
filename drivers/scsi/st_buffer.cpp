// drivers/scsi/st_buffer.cpp: the tape buffer: its page groups, growth,
// direct transfers into pinned user pages, and the copies to and from it.
#include <orvane/cacheflush.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/writeback.h>
#include <orvane/scsi/scsi_device.h>
#include "st_priv.h"

extern "C" {

// Groups never grow beyond 4096 << ST_MAX_ORDER bytes.
static constexpr int ST_MAX_ORDER = 6;

// Allocates only the descriptor and an array of max_sg page pointers; data pages come from
// st_enlarge_buffer. If either allocation fails, nothing is kept and null is returned.
struct st_buffer *st_new_buffer(int need_dma, int max_sg)
{
	auto *buf = (struct st_buffer *)kzalloc(sizeof(struct st_buffer), GFP_ATOMIC);
	if (!buf) {
		printk("<5>st: Can't allocate new tape buffer.\n");
		return nullptr;
	}
	buf->reserved_pages = (struct page **)kzalloc((size_t)max_sg * sizeof(struct page *), GFP_ATOMIC);
	if (!buf->reserved_pages) {
		kfree(buf);
		return nullptr;
	}
	buf->dma = (u8)need_dma;
	buf->use_sg = (u16)max_sg;
	return buf;
}

void st_free_buffer(struct st_buffer *buf)
{
	if (!buf)
		return;
	// The groups go first, because freeing them needs the reserved_pages array.
	st_normalize_buffer(buf);
	kfree(buf->reserved_pages);
	kfree(buf);
}

// Frees the page groups and leaves an empty buffer that can grow again. Pinned user pages must be
// released before this: with sg_segs at 0, st_release_buffering no longer drops them.
void st_normalize_buffer(struct st_buffer *buf)
{
	int order = buf->reserved_page_order;
	for (int i = 0; i < buf->fixed_segments; i++) {
		__free_pages(buf->reserved_pages[i], (unsigned)order);
		buf->reserved_pages[i] = nullptr;
		buf->buffer_size -= (int)(PAGE_SIZE << order);
	}
	buf->fixed_segments = 0;
	buf->sg_segs = 0;
	buf->reserved_page_order = 0;
	buf->map_data.offset = 0;
	buf->b_data = nullptr;
}

// Returns 1 once the buffer holds at least new_size bytes, otherwise 0. A rebuild loses the old
// contents, and a failed allocation leaves the buffer empty.
int st_enlarge_buffer(struct st_buffer *buf, int new_size, int need_dma)
{
	if (new_size <= buf->buffer_size)
		return 1;
	// A one-page buffer is rebuilt with groups of the size asked for.
	if (buf->buffer_size <= (int)PAGE_SIZE)
		st_normalize_buffer(buf);

	int max_segs = buf->use_sg;
	if (max_segs - buf->fixed_segments <= 0)
		return 0;

	gfp_t priority = GFP_KERNEL | __GFP_NOWARN;
	if (need_dma)
		priority |= GFP_DMA;
	// A buffer marked as cleared must not gain pages with old data in them.
	if (buf->cleared)
		priority |= __GFP_ZERO;

	int order;
	if (buf->fixed_segments) {
		order = buf->reserved_page_order;
	} else {
		// Picks the smallest group that holds the whole size, up to the limit. With 4096-byte
		// pages, 100000 bytes take order 5 (131072 bytes), while 1 MiB needs four groups of order
		// 6.
		for (order = 0; order < ST_MAX_ORDER && (int)(PAGE_SIZE << order) < new_size; order++)
			;
	}
	long group = (long)(PAGE_SIZE << order);
	if ((long)max_segs * group < new_size) {
		if (order == ST_MAX_ORDER)
			return 0;
		// Rebuilt from nothing, the groups take the order the size needs.
		st_normalize_buffer(buf);
		// Recurses only once: with no groups left the order is chosen anew, and then either one
		// group is enough or the limit is reached.
		return st_enlarge_buffer(buf, new_size, need_dma);
	}

	int segs = buf->fixed_segments;
	while (segs < max_segs && buf->buffer_size < new_size) {
		struct page *page = alloc_pages(priority, (unsigned)order);
		if (!page) {
			st_normalize_buffer(buf);
			return 0;
		}
		buf->reserved_pages[segs++] = page;
		// Recorded group by group, so that st_normalize_buffer can free a partly built buffer when
		// the next allocation fails.
		buf->fixed_segments = (u16)segs;
		buf->reserved_page_order = order;
		buf->buffer_size += (int)group;
	}
	buf->reserved_page_order = order;
	// b_data reaches through the first group only; data beyond it is found through reserved_pages.
	buf->b_data = (u8 *)page_address(buf->reserved_pages[0]);
	return 1;
}

void st_clear_buffer(struct st_buffer *buf)
{
	size_t group = PAGE_SIZE << buf->reserved_page_order;
	for (int i = 0; i < buf->fixed_segments; i++)
		memset(page_address(buf->reserved_pages[i]), 0, group);
	buf->cleared = 1;
}

// Pins the user pages of [uaddr, uaddr + count): their number, or 0 when
// the transfer has to go through the buffer.
static int st_map_user_pages(struct st_buffer *buf, unsigned max_pages, unsigned long uaddr, size_t count,
			     int is_read)
{
	// The end is rounded up and the start down: 0x1000 bytes at 0x1800 give 3 - 1 = 2 pages.
	unsigned long end = (uaddr + count + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = uaddr >> PAGE_SHIFT;
	if (!count || uaddr + count < uaddr)
		return 0;
	unsigned long nr_pages = end - start;
	if (nr_pages > max_pages)
		return 0;
	auto **pages = (struct page **)kmalloc(nr_pages * sizeof(struct page *), GFP_KERNEL);
	if (!pages)
		return 0;
	// A read fills the pages: they are pinned for writing.
	int got = get_user_pages_fast(uaddr, (int)nr_pages, is_read, pages);
	// A partial pin is no use, so the pages already taken are dropped; a negative result has none.
	if (got < (int)nr_pages) {
		for (int i = 0; i < got; i++)
			put_page(pages[i]);
		kfree(pages);
		return 0;
	}
	for (unsigned long i = 0; i < nr_pages; i++)
		flush_dcache_page(pages[i]);
	buf->mapped_pages = pages;
	buf->map_data.offset = uaddr & ~PAGE_MASK;
	return (int)nr_pages;
}

// Tries a direct transfer if the options and the address alignment allow it, and falls back to the
// tape buffer when pinning fails. After a direct setup, st_release_buffering must follow to drop
// the pins.
int st_setup_buffering(struct st_tape *stp, const char __user *ubuf, size_t count, int is_read)
{
	struct st_buffer *buf = stp->buffer;
	int dio = stp->direct_io_now && (is_read ? st_try_rdio : st_try_wdio);
	u32 align = stp->device->queue ? stp->device->queue->dma_alignment : 511;
	buf->dio_active = 0;
	if (dio && ubuf && !((unsigned long)ubuf & align)) {
		int pages = st_map_user_pages(buf, buf->use_sg, (unsigned long)ubuf, count, is_read);
		if (pages > 0) {
			// One byte cannot hold 256, which would wrap to 0 and look inactive, so the value
			// stops at 255. sg_segs has the real count.
			buf->dio_active = (u8)(pages > 255 ? 255 : pages);
			buf->sg_segs = (u16)pages;
			buf->buffer_bytes = 0;
			return 0;
		}
	}
	buf->sg_segs = 0;

	int bufsize;
	if (stp->block_size) {
		bufsize = stp->block_size > st_fixed_buffer_size ? stp->block_size : st_fixed_buffer_size;
	} else {
		bufsize = count > 0x7fffffff ? 0x7fffffff : (int)count;
		// Zeroes the groups already held; the flag this sets makes the growth below ask for zeroed
		// pages too.
		if (is_read && stp->sili && !buf->cleared)
			st_clear_buffer(buf);
	}
	if (bufsize > buf->buffer_size && !st_enlarge_buffer(buf, bufsize, stp->dma_restricted)) {
		printk("<4>%s: Can't allocate %d byte tape buffer.\n", tape_name(stp), bufsize);
		return -EOVERFLOW;
	}
	if (stp->block_size)
		buf->buffer_blocks = bufsize / stp->block_size;
	return 0;
}

// Without pinned pages this only resets the flags. After a read the pages are marked dirty, so
// that what the device stored in them is not lost.
void st_release_buffering(struct st_tape *stp, int is_read)
{
	struct st_buffer *buf = stp->buffer;
	if (!buf->sg_segs || !buf->mapped_pages) {
		buf->dio_active = 0;
		buf->sg_segs = 0;
		return;
	}
	for (int i = 0; i < buf->sg_segs; i++) {
		struct page *page = buf->mapped_pages[i];
		if (is_read)
			(void)set_page_dirty_lock(page);
		put_page(page);
	}
	kfree(buf->mapped_pages);
	buf->mapped_pages = nullptr;
	buf->map_data.offset = 0;
	buf->dio_active = 0;
	buf->sg_segs = 0;
}

// Copies from read_pos onwards, across groups. With 32768-byte groups, read_pos 40000 and do_count
// 30000, it takes 25536 bytes from group 1 at offset 7232 and 4464 from group 2. Groups copied
// before a fault stay consumed.
int from_buffer(struct st_buffer *buf, io_buf ubp, int do_count)
{
	size_t length = PAGE_SIZE << buf->reserved_page_order;
	int i = 0;
	size_t offset = (size_t)buf->read_pos;
	while (i < buf->fixed_segments && offset >= length) {
		offset -= length;
		i++;
	}
	if (i == buf->fixed_segments) {
		printk("<4>st: from_buffer offset overflow.\n");
		return -EIO;
	}
	for (; i < buf->fixed_segments && do_count > 0; i++) {
		size_t cnt = length - offset < (size_t)do_count ? length - offset : (size_t)do_count;
		const u8 *src = (const u8 *)page_address(buf->reserved_pages[i]) + offset;
		if (copy_to_iobuf(ubp, src, cnt))
			return -EFAULT;
		do_count -= (int)cnt;
		buf->buffer_bytes -= (int)cnt;
		buf->read_pos += (int)cnt;
		ubp += cnt;
		offset = 0;
	}
	return do_count ? -EIO : 0;
}

int append_to_buffer(const_io_buf ubp, struct st_buffer *buf, int do_count)
{
	size_t length = PAGE_SIZE << buf->reserved_page_order;
	int i = 0;
	// The bytes already held give the write position, so new data lands behind them.
	size_t offset = (size_t)buf->buffer_bytes;
	while (i < buf->fixed_segments && offset >= length) {
		offset -= length;
		i++;
	}
	if (i == buf->fixed_segments && do_count > 0) {
		printk("<4>st: append_to_buffer offset overflow.\n");
		return -EIO;
	}
	for (; i < buf->fixed_segments && do_count > 0; i++) {
		size_t cnt = length - offset < (size_t)do_count ? length - offset : (size_t)do_count;
		u8 *dst = (u8 *)page_address(buf->reserved_pages[i]) + offset;
		if (copy_from_iobuf(dst, ubp, cnt))
			return -EFAULT;
		do_count -= (int)cnt;
		buf->buffer_bytes += (int)cnt;
		ubp += cnt;
		offset = 0;
	}
	return do_count ? -EIO : 0;
}

// Drops the first offset bytes and moves the rest to the front. With 4096-byte groups, 10000 bytes
// held and an offset of 5000, it moves chunks of 3192, 904 and 904 bytes.
void st_move_buffer_data(struct st_buffer *buf, int offset)
{
	size_t length = PAGE_SIZE << buf->reserved_page_order;
	int total = buf->buffer_bytes - offset;
	if (offset <= 0 || total <= 0) {
		buf->buffer_bytes = buf->read_pos = total > 0 ? total : 0;
		return;
	}
	int src_seg = offset / (int)length;
	size_t src_off = (size_t)offset % length;
	int dst_seg = 0;
	size_t dst_off = 0;
	int left = total;
	while (left > 0 && src_seg < buf->fixed_segments) {
		size_t cnt = length - src_off;
		if (cnt > length - dst_off)
			cnt = length - dst_off;
		if (cnt > (size_t)left)
			cnt = (size_t)left;
		u8 *src = (u8 *)page_address(buf->reserved_pages[src_seg]) + src_off;
		u8 *dst = (u8 *)page_address(buf->reserved_pages[dst_seg]) + dst_off;
		// Source and destination can overlap within a group, hence memmove. The destination stays
		// behind the source, so no byte is overwritten before it has been moved.
		memmove(dst, src, cnt);
		left -= (int)cnt;
		src_off += cnt;
		dst_off += cnt;
		if (src_off == length) {
			src_seg++;
			src_off = 0;
		}
		if (dst_off == length) {
			dst_seg++;
			dst_off = 0;
		}
	}
	buf->buffer_bytes = buf->read_pos = total;
}

}
