// The relay buffer's file: read(2) and splice walk the sub-buffers from the
// consumer's position and skip each one's padding; a mapping shows the whole
// area, and the owner hears of consumption from user space. Every read
// position is kept inside the sub-buffers' span, so the padding table and
// the area are never indexed past their ends.
#include "relay_internal.h"
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mutex.h>
#include <orvane/page-flags.h>
#include <orvane/pipe.h>
#include <orvane/poll.h>
#include <orvane/splice.h>

extern "C" {

// --- Mapping ---

static void relay_vma_close(struct vm_area_struct *vma)
{
	auto *buf = (struct relay_buffer *)vma->vm_private_data;
	buf->channel->callbacks->on_unmapped(buf, vma->vm_file);
}

static unsigned relay_vma_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	auto *buf = (struct relay_buffer *)vma->vm_private_data;
	if (!buf)
		return FAULT_OOM;
	if (req->pgoff >= buf->page_total)
		return FAULT_SIGBUS;
	struct page *page = buf->pages[req->pgoff];
	get_page(page);
	req->page = page;
	return 0;
}

static constinit const struct vm_area_ops relay_file_mmap_ops = {
	.open = nullptr,
	.close = relay_vma_close,
	.fault = relay_vma_fault,
};

static int relay_file_mmap(struct file *filp, struct vm_area_struct *vma)
{
	auto *buf = (struct relay_buffer *)filp->private_data;
	if (!buf)
		return -EBADF;
	if (vma->vm_end - vma->vm_start != buf->channel->area_bytes)
		return -EINVAL;
	vma->vm_ops = &relay_file_mmap_ops;
	vma->vm_flags |= AREA_DONTEXPAND;
	vma->vm_private_data = buf;
	buf->channel->callbacks->on_mapped(buf, filp);
	return 0;
}

// --- Open, release, poll ---

static int relay_file_open(struct inode *inode, struct file *filp)
{
	auto *buf = (struct relay_buffer *)inode->i_private;
	kref_get(&buf->refs);
	filp->private_data = buf;
	return nonseekable_open(inode, filp);
}

static int relay_file_release(struct inode *, struct file *filp)
{
	auto *buf = (struct relay_buffer *)filp->private_data;
	kref_put(&buf->refs, relay_buffer_release);
	return 0;
}

static unsigned int relay_file_poll(struct file *filp, struct poll_hook *wait)
{
	auto *buf = (struct relay_buffer *)filp->private_data;
	if (buf->closed)
		return POLLERR;
	unsigned int mask = 0;
	if (filp->f_mode & FM_READ) {
		poll_wait(filp, &buf->readers, wait);
		if (buf->produced != buf->consumed)
			mask |= POLLIN | POLLRDNORM;
	}
	return mask;
}

// --- Read positions ---

// A position of the caller's, brought inside the sub-buffers.
static size_t relay_pos_in_span(const struct relay_channel *chan, loff_t pos)
{
	return (size_t)((u64)pos % relay_data_span(chan));
}

// Counts n bytes read at read_pos as consumed.
static void relay_read_consume(struct relay_buffer *buf, size_t read_pos, size_t n)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes;
	if (buf->produced == buf->consumed && buf->offset == buf->consumed_bytes)
		return;
	if (buf->consumed_bytes + n > bytes) {
		relay_subbufs_consumed(chan, buf->cpu, 1);
		buf->consumed_bytes = 0;
	}
	buf->consumed_bytes += n;
	size_t read_subbuf = read_pos / bytes;
	if (buf->consumed_bytes + buf->pad_sizes[read_subbuf] == bytes) {
		// The sub-buffer being written is full but not switched yet:
		// its end may still move.
		if (read_subbuf == buf->produced % chan->subbuf_count && buf->offset == bytes)
			return;
		relay_subbufs_consumed(chan, buf->cpu, 1);
		buf->consumed_bytes = 0;
	}
}

static bool relay_read_avail(struct relay_buffer *buf, size_t read_pos)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes, count = chan->subbuf_count;
	relay_read_consume(buf, read_pos, 0);
	if (buf->offset == bytes + 1)
		return buf->produced != buf->consumed;
	// The writer lapped the reader: go on from the oldest sub-buffer left.
	if (buf->produced - buf->consumed >= count) {
		buf->consumed = buf->produced - count + 1;
		buf->consumed_bytes = 0;
	}
	size_t produced_pos = (buf->produced % count) * bytes + buf->offset;
	size_t consumed_pos = (buf->consumed % count) * bytes + buf->consumed_bytes;
	if (consumed_pos != produced_pos)
		return true;
	return buf->offset == bytes && buf->produced > buf->consumed;
}

// Position 0 starts at the consumer; padding is skipped to the next sub-buffer.
static size_t relay_read_start(struct relay_buffer *buf, size_t read_pos)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes, count = chan->subbuf_count;
	// A consumer at the very end of the last sub-buffer is at the start.
	if (!read_pos)
		read_pos = ((buf->consumed % count) * bytes + buf->consumed_bytes) % relay_data_span(chan);
	size_t read_subbuf = read_pos / bytes;
	size_t pad = buf->pad_sizes[read_subbuf];
	if (read_pos % bytes + pad >= bytes)
		read_pos = ((read_subbuf + 1) % count) * bytes;
	return read_pos;
}

// Bytes readable at read_pos without crossing padding or the writer.
static size_t relay_read_subbuf_avail(struct relay_buffer *buf, size_t read_pos)
{
	size_t bytes = buf->channel->subbuf_bytes;
	size_t read_subbuf = read_pos / bytes, read_offset = read_pos % bytes;
	size_t pad = buf->pad_sizes[read_subbuf];
	size_t end = bytes - pad;
	if (read_subbuf == relay_write_subbuf_index(buf)) {
		size_t written = buf->offset > bytes ? bytes : buf->offset;
		end = written > pad ? written - pad : 0;
	}
	return read_offset < end ? end - read_offset : 0;
}

static size_t relay_read_end(struct relay_buffer *buf, size_t read_pos, size_t n)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes;
	size_t read_subbuf = read_pos / bytes;
	size_t end;
	if (read_pos % bytes + n + buf->pad_sizes[read_subbuf] == bytes)
		end = (read_subbuf + 1) * bytes;
	else
		end = read_pos + n;
	return end >= relay_data_span(chan) ? 0 : end;
}

static ssize_t relay_file_read(struct file *filp, io_buf to, size_t count, loff_t *ppos)
{
	auto *buf = (struct relay_buffer *)filp->private_data;
	if (!count)
		return 0;
	struct inode *inode = filp->f_path.dentry->d_inode;
	size_t copied = 0;
	ssize_t err = 0;
	mutex_guard g(&inode->i_mutex);
	size_t pos = relay_pos_in_span(buf->channel, *ppos);
	for (;;) {
		if (!relay_read_avail(buf, pos))
			break;
		size_t start = relay_read_start(buf, pos);
		size_t avail = relay_read_subbuf_avail(buf, start);
		if (!avail)
			break;
		if (avail > count - copied)
			avail = count - copied;
		if (copy_to_iobuf(to + copied, (char *)buf->area + start, avail)) {
			err = -EFAULT;
			break;
		}
		copied += avail;
		relay_read_consume(buf, start, avail);
		pos = relay_read_end(buf, start, avail);
		*ppos = (loff_t)pos;
		if (copied == count)
			break;
	}
	return copied ? (ssize_t)copied : err;
}

// --- Splice ---

// Splice readers count what they take (padding included) by bytes; a
// sub-buffer's worth consumes it.
static void relay_splice_consume(struct relay_buffer *buf, size_t n)
{
	size_t bytes = buf->channel->subbuf_bytes;
	buf->consumed_bytes += n;
	if (buf->consumed_bytes >= bytes) {
		relay_subbufs_consumed(buf->channel, buf->cpu, 1);
		buf->consumed_bytes %= bytes;
	}
}

// A spliced piece holds the buffer, so the pages outlive a close.
static void relay_pipe_buf_release(struct pipe *, struct pipe_buf *pbuf)
{
	auto *buf = (struct relay_buffer *)pbuf->page->private_;
	relay_splice_consume(buf, pbuf->priv);
	kref_put(&buf->refs, relay_buffer_release);
}

static void relay_pipe_buf_get(struct pipe *, struct pipe_buf *pbuf)
{
	kref_get(&((struct relay_buffer *)pbuf->page->private_)->refs);
}

// The area's pages stay the buffer's.
static int relay_pipe_buf_steal(struct pipe *, struct pipe_buf *) { return 1; }

static constinit const struct pipe_buf_ops relay_pipe_buf_ops = {
	.mergeable = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = relay_pipe_buf_release,
	.steal = relay_pipe_buf_steal,
	.get = relay_pipe_buf_get,
};

static void relay_splice_put_page(struct splice_page_set *set, unsigned int i)
{
	auto *buf = (struct relay_buffer *)set->pages[i]->private_;
	kref_put(&buf->refs, relay_buffer_release);
}

// One sub-buffer's worth at most: the bytes to advance the position by
// (padding included at the sub-buffer's end), *spliced the data bytes.
static ssize_t relay_splice_subbuf(struct relay_buffer *buf, loff_t *ppos, struct pipe *pipe, size_t len,
				   unsigned int flags, size_t *spliced)
{
	struct relay_channel *chan = buf->channel;
	size_t bytes = chan->subbuf_bytes;
	size_t read_start = relay_pos_in_span(chan, *ppos);
	size_t read_subbuf = read_start / bytes;
	size_t pad = buf->pad_sizes[read_subbuf];
	*spliced = 0;
	if (buf->produced == buf->consumed)
		return 0;
	// Inside padding (a sub-buffer with no data, or one completed after
	// the position reached its end): the rest of it is consumed unseen.
	if (read_start % bytes + pad >= bytes) {
		size_t rest = bytes - read_start % bytes;
		relay_splice_consume(buf, rest);
		return (ssize_t)rest;
	}
	size_t nonpad_end = read_subbuf * bytes + bytes - pad;
	size_t data_end = nonpad_end;
	// In the sub-buffer being written only what the writer has put there.
	if (read_subbuf == relay_write_subbuf_index(buf) && buf->offset <= bytes &&
	    read_subbuf * bytes + buf->offset < data_end)
		data_end = read_subbuf * bytes + buf->offset;
	if (read_start >= data_end)
		return 0;
	if (len > data_end - read_start)
		len = data_end - read_start;

	struct splice_page_set set = {};
	set.flags = flags;
	set.ops = &relay_pipe_buf_ops;
	set.release_page = relay_splice_put_page;
	unsigned int max_pages = buf->page_total < PIPE_BUFFERS ? buf->page_total : PIPE_BUFFERS;
	size_t pidx = (read_start / PAGE_SIZE) % buf->page_total;
	size_t poff = read_start & ~PAGE_MASK;
	size_t total = 0;
	bool reached_pad = false;
	// len ends at data_end, so no piece is empty or runs past it.
	while (set.count < max_pages && len) {
		size_t cur = read_start + total;
		size_t this_len = len < PAGE_SIZE - poff ? len : PAGE_SIZE - poff;
		size_t consume = this_len;
		if (cur + this_len >= nonpad_end) {
			consume = this_len + pad;
			reached_pad = true;
		}
		set.pages[set.count] = buf->pages[pidx];
		set.pieces[set.count] = {(unsigned int)poff, (unsigned int)this_len, consume};
		set.count++;
		kref_get(&buf->refs);
		len -= this_len;
		total += this_len;
		poff = 0;
		pidx = (pidx + 1) % buf->page_total;
		if (reached_pad)
			break;
	}
	ssize_t ret = splice_to_pipe(pipe, &set);
	if (ret <= 0)
		return ret;
	*spliced = (size_t)ret;
	if (reached_pad && (size_t)ret == total)
		return ret + (ssize_t)pad;
	return ret;
}

static ssize_t relay_file_splice_read(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len,
				      unsigned int flags)
{
	auto *buf = (struct relay_buffer *)in->private_data;
	if (!len)
		return 0;
	// Steps over padding-only sub-buffers until something is spliced;
	// each such step consumes one, so the walk ends.
	for (;;) {
		size_t piece = 0;
		ssize_t ret = relay_splice_subbuf(buf, ppos, pipe, len, flags, &piece);
		if (ret < 0)
			return ret;
		if (!ret)
			return (flags & SPLICE_F_NONBLOCK) ? -EAGAIN : 0;
		*ppos += ret;
		if (piece)
			return (ssize_t)piece;
	}
}

constinit const struct file_operations relay_file_operations = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = relay_file_read,
	.poll = relay_file_poll,
	.mmap = relay_file_mmap,
	.open = relay_file_open,
	.release = relay_file_release,
	.splice_read = relay_file_splice_read,
};
EXPORT_SYMBOL(relay_file_operations);
}
