// Splice: data moves between pipes and files as page references in the
// pipe's ring. Reading a file into a pipe hands over page-cache pages;
// writing out of a pipe copies each buffer into the target's cache pages (or
// through its write); two pipes trade buffers. sendfile goes file to file
// through a private pipe of the calling task.
#include <orvane/splice.h>
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/stat.h>
#include <orvane/fcntl.h>
#include <orvane/uio.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/gfp.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/readahead.h>
#include <orvane/writeback.h>
#include <orvane/cacheflush.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Moves data by filling, draining or sharing the slots of a pipe's ring, each slot holding one
// page reference with an offset, a length and its operations. Sources build a splice_page_set and
// give it to splice_to_pipe, which takes over all its page references. Sinks run an actor per
// buffer through splice_from_pipe_next and splice_from_pipe_feed, with progress kept in a
// splice_state. The ring is changed under the pipe lock, and a slot whose ops is null owns
// nothing. Calls that moved some bytes mostly return that count in place of a later error.
static unsigned int min_u(size_t a, size_t b)
{
	return (unsigned int)(a < b ? a : b);
}

// --- Buffer operations ---

int cache_page_buf_confirm(struct pipe *, struct pipe_buf *buf)
{
	// Pages enter the pipe while their read may still be running, so actors call this before they
	// touch the data. An up-to-date page needs no lock; otherwise lock_page waits until the read
	// is over, and the state found then decides.
	struct page *page = buf->page;
	if (PageUptodate(page))
		return 0;
	lock_page(page);
	int err = 0;
	// Truncated away while it sat in the pipe: no data, not an error.
	if (!page->mapping)
		err = -ENODATA;
	else if (!PageUptodate(page))
		err = -EIO;
	unlock_page(page);
	return err;
}
EXPORT_SYMBOL(cache_page_buf_confirm);

void cache_page_buf_release(struct pipe *, struct pipe_buf *buf)
{
	put_page(buf->page);
	buf->flags &= ~PIPE_BUF_LRU;
}

// Takes a clean page out of its mapping when only the cache and the pipe
// hold it.
static bool page_cache_detach(struct page *page)
{
	// Dropping a dirty page would lose data not yet written to disk. A third reference means that
	// someone else is still using the page. The caller holds the page lock.
	if (PageDirty(page) || atomic_read(&page->_count) != 2)
		return false;
	page_cache_delete(page);
	put_page(page); // the cache's reference
	return true;
}

// Tries to make the buffer's page the pipe's alone. 0 means success and leaves the page locked for
// the caller; 1 means refused, with the page unlocked and the buffer still usable as before.
int cache_page_buf_steal(struct pipe *, struct pipe_buf *buf)
{
	struct page *page = buf->page;
	lock_page(page);
	if (page->mapping) {
		// Writeback still reads the page, and private data such as block buffers ties it to the
		// file, so both must be gone before it leaves the cache.
		wait_on_page_writeback(page);
		if (PagePrivate(page) && !try_to_release_page(page, GFP_KERNEL))
			goto refuse;
		if (page_cache_detach(page)) {
			buf->flags |= PIPE_BUF_LRU;
			return 0; // locked, the pipe's own
		}
	}
refuse:
	unlock_page(page);
	return 1;
}

// Only pages that the user gave away with SPLICE_F_GIFT may be taken; any others still belong to
// the caller's memory.
int user_page_buf_steal(struct pipe *pipe, struct pipe_buf *buf)
{
	if (!(buf->flags & PIPE_BUF_GIFT))
		return 1;
	buf->flags |= PIPE_BUF_LRU;
	return generic_pipe_buf_steal(pipe, buf);
}

// Not mergeable: a later pipe write appended to such a page would change the file's cached
// contents.
constinit const struct pipe_buf_ops cache_page_buf_ops = {
	.mergeable = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = cache_page_buf_confirm,
	.release = cache_page_buf_release,
	.steal = cache_page_buf_steal,
	.get = generic_pipe_buf_get,
};

// The data is in memory already, so confirm has nothing to wait for. Not mergeable either, since
// the page is still mapped by the user.
constinit const struct pipe_buf_ops user_page_buf_ops = {
	.mergeable = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = cache_page_buf_release,
	.steal = user_page_buf_steal,
	.get = generic_pipe_buf_get,
};

// For pages filled by default_file_splice_read, which belong to no file and no user mapping, so
// the generic steal needs no extra test.
constinit const struct pipe_buf_ops copy_page_buf_ops = {
	.mergeable = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = pipe_buf_page_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

void splice_page_put(struct splice_page_set *set, unsigned int i)
{
	put_page(set->pages[i]);
}

// --- Waking the ends ---

void pipe_wake_writers(struct pipe *pipe)
{
	// Orders the ring update before the look at the wait queue. Without the barrier a task about
	// to sleep could miss the change while this side misses the task.
	smp_mb();
	if (waitqueue_active(&pipe->wait))
		wake_up_interruptible(&pipe->wait);
	kill_fasync(&pipe->async_writers, SIGIO, KSI_POLL_OUT);
}

static void pipe_wake_readers(struct pipe *pipe)
{
	smp_mb();
	if (waitqueue_active(&pipe->wait))
		wake_up_interruptible(&pipe->wait);
	kill_fasync(&pipe->async_readers, SIGIO, KSI_POLL_IN);
}

// --- Into a pipe ---

ssize_t splice_to_pipe(struct pipe *pipe, struct splice_page_set *set)
{
	unsigned int placed = 0;
	ssize_t ret = 0;
	bool wake = false;

	pipe_lock(pipe);
	while (placed < set->count) {
		// Checked again in each round, because the last reader can leave while pipe_wait sleeps.
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (pipe->filled < PIPE_BUFFERS) {
			struct pipe_buf *buf = &pipe->ring[(pipe->first + pipe->filled) % PIPE_BUFFERS];
			buf->page = set->pages[placed];
			buf->offset = set->pieces[placed].offset;
			buf->len = set->pieces[placed].len;
			buf->priv = set->pieces[placed].priv;
			buf->ops = set->ops;
			buf->flags = (set->flags & SPLICE_F_GIFT) ? PIPE_BUF_GIFT : 0;
			pipe->filled++;
			ret += buf->len;
			placed++;
			// A pipe without an inode is the private one of splice_direct_to_actor, where nobody
			// else sleeps.
			if (pipe->inode)
				wake = true;
			// Filling the last slot ends the call with a short count. Five pages against three
			// free slots place three and release two. The wait below is thus reached only while
			// nothing has been placed.
			if (pipe->filled < PIPE_BUFFERS)
				continue;
			break;
		}
		if (set->flags & SPLICE_F_NONBLOCK) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		if (wake) {
			pipe_wake_readers(pipe);
			wake = false;
		}
		// The count tells the reading side that more data will follow once a slot is free;
		// splice_from_pipe_next and the waits below test it.
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	if (wake)
		pipe_wake_readers(pipe);
	// The pages that found no slot give up their references here, outside the pipe lock.
	while (placed < set->count)
		set->release_page(set, placed++);
	return ret;
}
EXPORT_SYMBOL_GPL(splice_to_pipe);

// Gathers page-cache pages from *ppos into the set and puts them in the
// pipe. The caller cut len to the bytes before the end of the file.
static ssize_t file_splice_read_pages(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len,
				      unsigned int flags)
{
	struct address_space *mapping = in->f_mapping;
	struct splice_page_set set;
	set.count = 0;
	set.flags = flags;
	set.ops = &cache_page_buf_ops;
	set.release_page = splice_page_put;

	u32 index = (u32)(*ppos >> PAGE_SHIFT);
	unsigned int loff = (unsigned int)(*ppos & ~PAGE_MASK);
	// Pages touched, not just len divided by the page size: with 4096-byte pages, 200 bytes from
	// offset 4000 give (200 + 4000 + 4095) >> 12 = 2.
	unsigned int wanted = (unsigned int)((len + loff + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (wanted > PIPE_BUFFERS)
		wanted = PIPE_BUFFERS;
	struct page *pages[PIPE_BUFFERS];
	unsigned int got = find_get_pages_contig(mapping, index, wanted, pages);
	if (got < wanted) {
		// Starts reads for the whole gap at once; the loop below then finds those pages, or adds
		// by hand the ones that readahead did not bring in.
		page_cache_sync_readahead(mapping, &in->f_ra, in, index + got, wanted - got);
		while (got < wanted) {
			u32 i = index + got;
			struct page *page = find_get_page(mapping, i);
			if (!page) {
				page = alloc_page(mapping_gfp_mask(mapping) | GFP_COLD);
				if (!page)
					break;
				int err = add_to_page_cache_lru(page, mapping, i, GFP_KERNEL);
				if (err) {
					// The page never entered the cache, so this drops its sole reference.
					put_page(page);
					if (err == -EEXIST)
						continue; // somebody else added it: look again
					break;
				}
				// A fresh page comes locked.
				unlock_page(page);
			}
			pages[got++] = page;
		}
	}

	int error = 0;
	unsigned int used = 0;
	// From here used counts the pages settled, and it stays equal to set.count. On a break, pages
	// from used on are still ours and are put back below.
	for (; used < got && len; used++) {
		struct page *page = pages[used];
		u32 i = index + used;
		unsigned int plen = min_u(len, PAGE_SIZE - loff);
		if (PageReadahead(page))
			page_cache_async_readahead(mapping, &in->f_ra, in, page, i, wanted - used);
		if (!PageUptodate(page)) {
			lock_page(page);
			// Truncated or invalidated meanwhile: take the page now there.
			if (!page->mapping) {
				unlock_page(page);
				// The old page's reference goes first; if no new page can be had, the null entry
				// keeps the clean-up from putting the old one twice.
				put_page(page);
				page = find_or_create_page(mapping, i, mapping_gfp_mask(mapping));
				if (!page) {
					pages[used] = nullptr;
					error = -ENOMEM;
					break;
				}
				pages[used] = page;
			}
			if (PageUptodate(page)) {
				// Another task finished the read while this one waited for the lock.
				unlock_page(page);
			} else {
				// Only starts the read, and readpage takes care of the unlock. The page may go
				// into the pipe unfinished; cache_page_buf_confirm waits for it later.
				error = mapping->a_ops->readpage ? mapping->a_ops->readpage(in, page) : -EINVAL;
				if (error) {
					if (error == AOP_TRUNCATED_PAGE)
						error = 0;
					break;
				}
			}
		}
		// The size is read again after the page lookup, as the file may have shrunk since the
		// caller cut len. An i_size of 5000 gives end_index 1 and last 904, so bytes past the end
		// stay out of the pipe.
		loff_t isize = mapping->host->i_size;
		if (!isize)
			break;
		u32 end_index = (u32)((isize - 1) >> PAGE_SHIFT);
		if (i > end_index)
			break;
		if (i == end_index) {
			unsigned int last = (unsigned int)(((isize - 1) & ~PAGE_MASK) + 1);
			if (last <= loff)
				break;
			if (plen > last - loff)
				plen = last - loff;
			len = plen; // nothing follows the file's last page
		}
		set.pages[set.count] = page;
		set.pieces[set.count] = {loff, plen, 0};
		set.count++;
		len -= plen;
		// Just the first page can start in its middle.
		loff = 0;
	}
	// Pages gathered but not handed on.
	for (unsigned int k = used; k < got; k++)
		if (pages[k] && (k >= set.count))
			put_page(pages[k]);
	in->f_ra.prev_pos = (loff_t)(index + used) << PAGE_SHIFT;
	// Pages already gathered win over an error met after them; the error is returned only when the
	// set is empty.
	if (set.count)
		return splice_to_pipe(pipe, &set);
	return error;
}

ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags)
{
	// Cuts the request at the end of the file: at position 9000 of 10000 bytes, a len of 4096
	// becomes 1000. *ppos then moves by what the pipe took, which can be less.
	loff_t isize = in->f_mapping->host->i_size;
	if (*ppos >= isize)
		return 0;
	if ((loff_t)len > isize - *ppos)
		len = (size_t)(isize - *ppos);
	ssize_t ret = file_splice_read_pages(in, ppos, pipe, len, flags);
	if (ret > 0) {
		*ppos += ret;
		file_accessed(in);
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_splice_read);

// For files without a splice read: their read fills fresh pages.
ssize_t default_file_splice_read(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags)
{
	struct splice_page_set set;
	struct iovec vec[PIPE_BUFFERS];
	set.count = 0;
	set.flags = flags;
	set.ops = &copy_page_buf_ops;
	set.release_page = splice_page_put;

	// Pieces keep the file's offset within a page, so only the first is short at its front.
	unsigned int off = (unsigned int)(*ppos & ~PAGE_MASK);
	size_t left = len;
	while (left && set.count < PIPE_BUFFERS) {
		struct page *page = alloc_page(GFP_USER);
		if (!page) {
			for (unsigned int k = 0; k < set.count; k++)
				put_page(set.pages[k]);
			return -ENOMEM;
		}
		unsigned int plen = min_u(left, PAGE_SIZE - off);
		set.pages[set.count] = page;
		set.pieces[set.count] = {off, plen, 0};
		vec[set.count].iov_base = (void __user *)((char *)page_address(page) + off);
		vec[set.count].iov_len = plen;
		set.count++;
		left -= plen;
		off = 0;
	}
	// The read advances a copy. The pipe may take less than was read, and *ppos must count just
	// what it took, so that the rest is read again next time.
	loff_t pos = *ppos;
	ssize_t res = kernel_readv(in, vec, set.count, &pos);
	if (res <= 0) {
		for (unsigned int k = 0; k < set.count; k++)
			put_page(set.pages[k]);
		return res;
	}
	// Cut the pieces to what was read; pages left empty go back.
	size_t have = (size_t)res;
	// Fresh pages hold old memory beyond the bytes read, so those must not be passed on. Pieces of
	// 4096, 4096 and 1808 with 5000 bytes read become 4096 and 904, and the third page is freed.
	unsigned int n = 0;
	for (; n < set.count && have; n++) {
		if (set.pieces[n].len > have)
			set.pieces[n].len = (unsigned int)have;
		have -= set.pieces[n].len;
	}
	for (unsigned int k = n; k < set.count; k++)
		put_page(set.pages[k]);
	set.count = n;
	ssize_t ret = splice_to_pipe(pipe, &set);
	if (ret > 0)
		*ppos += ret;
	return ret;
}
EXPORT_SYMBOL(default_file_splice_read);

// --- Out of a pipe ---

void splice_from_pipe_begin(struct splice_state *sd)
{
	sd->spliced = 0;
	sd->wake_writers = false;
}
EXPORT_SYMBOL(splice_from_pipe_begin);

// Waits for a filled slot with the pipe lock held by the caller; pipe_wait gives the lock up while
// asleep. 1 means data is there, 0 that the splice is over, and a negative value is an error.
int splice_from_pipe_next(struct pipe *pipe, struct splice_state *sd)
{
	while (!pipe->filled) {
		if (!pipe->writers)
			return 0;
		// Something has moved and no writer is asleep on the pipe, so a short count is returned in
		// place of waiting for data that may not come.
		if (!pipe->waiting_writers && sd->spliced)
			return 0;
		if (sd->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		// Writers may be waiting for the very slots this call emptied; sleeping without waking
		// them could leave both sides asleep.
		if (sd->wake_writers) {
			pipe_wake_writers(pipe);
			sd->wake_writers = false;
		}
		pipe_wait(pipe);
	}
	return 1;
}
EXPORT_SYMBOL(splice_from_pipe_next);

// Hands buffers to the actor until the ring is empty (1), the request is done or the actor stops
// (0), or it fails (negative). The actor returns the bytes it took and must leave the buffer's
// offset and len alone, since they are moved here.
int splice_from_pipe_feed(struct pipe *pipe, struct splice_state *sd, splice_actor actor)
{
	while (pipe->filled) {
		struct pipe_buf *buf = &pipe->ring[pipe->first];
		const struct pipe_buf_ops *ops = buf->ops;
		sd->len = min_u(buf->len, sd->remaining);
		int ret = actor(pipe, buf, sd);
		// A page truncated while in the pipe ends the splice quietly, like an end of data.
		if (ret <= 0)
			return ret == -ENODATA ? 0 : ret;
		// An actor may take part of a buffer: from offset 100 and len 300, taking 200 leaves
		// offset 300 and len 100, and the same slot is offered again.
		buf->offset += (unsigned int)ret;
		buf->len -= (unsigned int)ret;
		sd->len = (unsigned int)ret;
		sd->spliced += (size_t)ret;
		sd->pos += ret;
		sd->remaining -= (unsigned int)ret;
		if (!buf->len) {
			// Null ops marks the slot as empty; the clean-up in splice_direct_to_actor would
			// otherwise release it a second time. That is why ops was saved above.
			buf->ops = nullptr;
			ops->release(pipe, buf);
			pipe->first = (pipe->first + 1) % PIPE_BUFFERS;
			pipe->filled--;
			if (pipe->inode)
				sd->wake_writers = true;
		}
		if (!sd->remaining)
			return 0;
	}
	return 1;
}
EXPORT_SYMBOL(splice_from_pipe_feed);

void splice_from_pipe_end(struct pipe *pipe, struct splice_state *sd)
{
	if (sd->wake_writers)
		pipe_wake_writers(pipe);
}
EXPORT_SYMBOL(splice_from_pipe_end);

// The caller holds the pipe lock. An error is returned only if no byte moved, so earlier progress
// is not hidden.
ssize_t __splice_from_pipe(struct pipe *pipe, struct splice_state *sd, splice_actor actor)
{
	int ret;
	splice_from_pipe_begin(sd);
	do {
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	splice_from_pipe_end(pipe, sd);
	return sd->spliced ? (ssize_t)sd->spliced : ret;
}
EXPORT_SYMBOL(__splice_from_pipe);

// Takes the pipe lock itself, so it must not be called with the lock held. *ppos is only read; a
// caller that wants it moved adds the result, as splice_write_by_copy does.
ssize_t pipe_splice_out_locked(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags,
			       splice_actor actor)
{
	struct splice_state sd = {};
	sd.remaining = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;
	pipe_lock(pipe);
	ssize_t ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	return ret;
}
EXPORT_SYMBOL(pipe_splice_out_locked);

int pipe_to_file(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd)
{
	struct file *file = sd->target.file;
	struct address_space *mapping = file->f_mapping;
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	unsigned int offset = (unsigned int)(sd->pos & ~PAGE_MASK);
	unsigned int this_len = sd->len;
	// One call stays within one page of the target. At position 4000 with 500 bytes and 4096-byte
	// pages, 96 are written now, and splice_from_pipe_feed calls again for the other 404.
	if (this_len + offset > PAGE_SIZE)
		this_len = (unsigned int)PAGE_SIZE - offset;
	struct page *page;
	void *fsdata;
	// After a success here pagecache_write_end must follow, as it finishes the write and lets go
	// of the page.
	ret = pagecache_write_begin(file, mapping, sd->pos, this_len, AOP_FLAG_UNINTERRUPTIBLE, &page, &fsdata);
	if (ret)
		return ret;
	if (buf->page != page) {
		char *src = (char *)buf->ops->map(pipe, buf, 1);
		// No sleeping until kunmap_atomic: the mapping is atomic. The copy runs between kernel
		// addresses and takes no user faults.
		char *dst = (char *)kmap_atomic(page, KM_IO0);
		memcpy(dst + offset, src + buf->offset, this_len);
		flush_dcache_page(page);
		kunmap_atomic(dst, KM_IO0);
		buf->ops->unmap(pipe, buf, src);
	}
	return pagecache_write_end(file, mapping, sd->pos, this_len, this_len, page, fsdata);
}
EXPORT_SYMBOL(pipe_to_file);

ssize_t generic_file_splice_write(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len,
				  unsigned int flags)
{
	struct address_space *mapping = out->f_mapping;
	struct inode *inode = mapping->host;
	struct splice_state sd = {};
	sd.remaining = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;

	ssize_t ret;
	pipe_lock(pipe);
	splice_from_pipe_begin(&sd);
	do {
		// Waiting for data comes before i_mutex is taken, so a slow writer on the pipe does not
		// block other users of the file.
		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		mutex_lock(&inode->i_mutex);
		// Repeated in each round, because i_mutex was free in between and the file's mode may have
		// changed.
		ret = file_remove_suid(out);
		if (!ret) {
			file_update_time(out);
			ret = splice_from_pipe_feed(pipe, &sd, pipe_to_file);
		}
		mutex_unlock(&inode->i_mutex);
	} while (ret > 0);
	splice_from_pipe_end(pipe, &sd);
	pipe_unlock(pipe);
	if (sd.spliced)
		ret = (ssize_t)sd.spliced;
	if (ret > 0) {
		// Synchronous files are flushed before success is reported. If that fails, the error
		// replaces the count and *ppos stays where it was.
		int err = generic_write_sync(out, *ppos, ret);
		if (err)
			ret = err;
		else
			*ppos += ret;
		// Counts whole pages, rounded up: 5000 bytes are 2 pages of 4096.
		balance_dirty_pages_ratelimited_nr(mapping, (unsigned long)((sd.spliced + PAGE_SIZE - 1) >> PAGE_SHIFT));
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_splice_write);

int splice_actor_write(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd)
{
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	struct file *file = sd->target.file;
	char *data = (char *)buf->ops->map(pipe, buf, 0);
	// kernel_write advances this copy; splice_from_pipe_feed adds the result to sd->pos itself,
	// and doing both would count the bytes twice.
	loff_t tmp = sd->pos;
	ssize_t n = kernel_write(file, data + buf->offset, sd->len, &tmp);
	buf->ops->unmap(pipe, buf, data);
	return (int)n;
}
EXPORT_SYMBOL(splice_actor_write);

int splice_actor_sendpage(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd)
{
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	struct file *file = sd->target.file;
	if (!file->f_op->sendpage)
		return -EINVAL;
	loff_t pos = sd->pos;
	// Tells the target that more data follows, either by the caller's flag or because this buffer
	// does not finish the request: 1000 of 3000 remaining bytes gives 1.
	int more = (sd->flags & SPLICE_F_MORE) || sd->len < sd->remaining;
	return (int)file->f_op->sendpage(file, buf->page, (int)buf->offset, sd->len, &pos, more);
}
EXPORT_SYMBOL(splice_actor_sendpage);

ssize_t generic_splice_sendpage(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	return pipe_splice_out_locked(pipe, out, ppos, len, flags, splice_actor_sendpage);
}
EXPORT_SYMBOL(generic_splice_sendpage);

ssize_t splice_write_by_copy(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	ssize_t ret = pipe_splice_out_locked(pipe, out, ppos, len, flags, splice_actor_write);
	if (ret > 0)
		*ppos += ret;
	return ret;
}
EXPORT_SYMBOL(splice_write_by_copy);

// --- Files against pipes ---

static ssize_t splice_into_file(struct pipe *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	if (!(out->f_mode & FM_WRITE))
		return -EBADF;
	// An appending file would ignore the position that the splice works with.
	if (out->f_flags & O_APPEND)
		return -EINVAL;
	ssize_t r = rw_range_check(1, out, ppos, len);
	if (r < 0)
		return r;
	if (out->f_op->splice_write)
		return out->f_op->splice_write(pipe, out, ppos, len, flags);
	return splice_write_by_copy(pipe, out, ppos, len, flags);
}

// Picks the file's own splice_read if it has one, else the copying fallback. Either way a positive
// result is the bytes now in the pipe, and *ppos has moved past them.
static ssize_t splice_from_file(struct file *in, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags)
{
	if (!(in->f_mode & FM_READ))
		return -EBADF;
	ssize_t r = rw_range_check(0, in, ppos, len);
	if (r < 0)
		return r;
	if (in->f_op->splice_read)
		return in->f_op->splice_read(in, ppos, pipe, len, flags);
	return default_file_splice_read(in, ppos, pipe, len, flags);
}

// Pumps data from a file to an actor through the task's private pipe, one pipe load at a time. The
// pipe is empty at the start of each round and again on return, so filling it never has to wait
// for a reader.
long splice_direct_to_actor(struct file *in, struct splice_state *sd, splice_direct_actor actor)
{
	umode_t mode = in->f_path.dentry->d_inode->i_mode;
	// The source must allow reading the same bytes again, since data that the actor does not take
	// is dropped and the position set back.
	if (!S_ISREG(mode) && !S_ISBLK(mode))
		return -EINVAL;
	struct pipe *pipe = current->transient.splice_pipe;
	if (!pipe) {
		// No inode: the pipe's lock is a no-op, it is ours alone.
		pipe = pipe_info_alloc(nullptr);
		if (!pipe)
			return -ENOMEM;
		// This task is the reader. With a count of 0, splice_to_pipe would send it SIGPIPE.
		pipe->readers = 1;
		current->transient.splice_pipe = pipe;
	}
	long ret = 0, bytes = 0;
	size_t len = sd->remaining;
	unsigned int flags = sd->flags;
	// Nonblocking then applies just to filling the pipe, through the copy in flags; the actor sees
	// it cleared.
	sd->flags &= ~SPLICE_F_NONBLOCK;
	bool early = false;
	while (len) {
		loff_t pos = sd->pos, prev = pos;
		ret = splice_from_file(in, &pos, pipe, len, flags);
		if (ret <= 0) {
			early = true;
			break;
		}
		long read_len = ret;
		sd->remaining = (unsigned int)read_len;
		ret = actor(pipe, sd);
		if (ret <= 0) {
			sd->pos = prev;
			early = true;
			break;
		}
		bytes += ret;
		len -= (size_t)ret;
		sd->pos = pos;
		// A short output ends the loop: if 8192 bytes were read at position 0 and 5000 taken,
		// sd->pos becomes 5000 and the other 3192 bytes are released below.
		if (ret < read_len) {
			sd->pos = prev + ret;
			early = true;
			break;
		}
	}
	if (early) {
		// Goes through all slots and not just the filled ones; ops alone tells which still hold a
		// page.
		for (unsigned int i = 0; i < PIPE_BUFFERS; i++) {
			struct pipe_buf *buf = &pipe->ring[i];
			if (buf->ops) {
				buf->ops->release(pipe, buf);
				buf->ops = nullptr;
			}
		}
		if (!bytes)
			bytes = ret;
	}
	// The pipe is kept for the task's next call, which expects an empty ring.
	pipe->filled = pipe->first = 0;
	file_accessed(in);
	return bytes;
}
EXPORT_SYMBOL(splice_direct_to_actor);

// Writes at the output file's own f_pos, which the splice into that file moves.
static long splice_direct_write_actor(struct pipe *pipe, struct splice_state *sd)
{
	struct file *out = sd->target.file;
	return splice_into_file(pipe, out, &out->f_pos, sd->remaining, sd->flags);
}

long splice_file_to_file(struct file *in, loff_t *ppos, struct file *out, size_t len, unsigned int flags)
{
	struct splice_state sd = {};
	sd.remaining = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;
	long ret = splice_direct_to_actor(in, &sd, splice_direct_write_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}
EXPORT_SYMBOL(splice_file_to_file);

// --- Pipe to pipe ---

// The pipe record of an anonymous pipe or a FIFO, else null.
static struct pipe *pipe_of(struct file *file)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	return S_ISFIFO(inode->i_mode) ? inode->i_pipe : nullptr;
}

// The first look is without the lock and just saves time. 0 promises nothing: it also comes back
// when the last writer has gone, and another reader may empty the ring, so callers test again
// under the lock.
static int splice_wait_input(struct pipe *pipe, unsigned int flags)
{
	if (pipe->filled)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (!pipe->filled) {
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!pipe->writers)
			break;
		// A nonblocking call gives up only if no writer is asleep on the pipe; one that is will
		// fill the ring soon.
		if (!pipe->waiting_writers && (flags & SPLICE_F_NONBLOCK)) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

// The counterpart for the output side, with the same limit: room seen here can be gone once both
// locks are taken.
static int splice_wait_room(struct pipe *pipe, unsigned int flags)
{
	if (pipe->filled < PIPE_BUFFERS)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (pipe->filled >= PIPE_BUFFERS) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	return ret;
}

static void pipe_unlock_pair(struct pipe *a, struct pipe *b)
{
	pipe_unlock(a);
	pipe_unlock(b);
}

// Moves whole buffers by handing over the slot, and splits the last one if len ends inside it. It
// sleeps only before both locks are taken, in the two wait helpers, with at most one pipe locked.
static long splice_move_buffers(struct pipe *in, struct pipe *out, size_t len, unsigned int flags)
{
	long ret;
	bool input_wake;
retry:
	ret = splice_wait_input(in, flags);
	if (ret)
		return ret;
	ret = splice_wait_room(out, flags);
	if (ret)
		return ret;
	pipe_lock_pair(in, out);
	ret = 0;
	input_wake = false;
	do {
		if (!out->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (!in->filled && !in->writers)
			break;
		// Nothing to move or nowhere to put it. Bytes already moved are returned at once; with
		// none, the locks are dropped and the waits start over.
		if (!in->filled || out->filled >= PIPE_BUFFERS) {
			if (ret)
				break;
			if (flags & SPLICE_F_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
			pipe_unlock_pair(in, out);
			goto retry;
		}
		struct pipe_buf *ibuf = &in->ring[in->first];
		struct pipe_buf *obuf = &out->ring[(out->first + out->filled) % PIPE_BUFFERS];
		if (len >= ibuf->len) {
			// The whole buffer and its page reference move.
			*obuf = *ibuf;
			// The reference now belongs to the output slot; with ops left in place, both slots
			// would release it.
			ibuf->ops = nullptr;
			out->filled++;
			in->first = (in->first + 1) % PIPE_BUFFERS;
			in->filled--;
			input_wake = true;
		} else {
			// Shared: both rings hold the page.
			ibuf->ops->get(in, ibuf);
			ibuf->flags |= PIPE_BUF_SHARED;
			*obuf = *ibuf;
			// The page is also held by the input ring, so the copy must not count as a gift, or
			// user_page_buf_steal would let it be taken.
			obuf->flags &= ~PIPE_BUF_GIFT;
			obuf->len = (unsigned int)len;
			out->filled++;
			// With 4096 bytes in the buffer and a len of 1000, the output gets the first 1000 and
			// the input keeps 3096 from 1000 bytes further on.
			ibuf->offset += obuf->len;
			ibuf->len -= obuf->len;
		}
		ret += obuf->len;
		len -= obuf->len;
	} while (len);
	pipe_unlock_pair(in, out);
	if (ret > 0)
		pipe_wake_readers(out);
	// Set only when a slot was freed; a split buffer leaves the input ring as full as before.
	if (input_wake)
		pipe_wake_writers(in);
	return ret;
}

// Like splice_move_buffers, but the input keeps its data: i walks the filled slots while first and
// filled stay as they are. It never sleeps under the two locks and stops at whichever ring runs
// out, so three buffers against two free slots link two.
static long tee_link_buffers(struct pipe *in, struct pipe *out, size_t len, unsigned int flags)
{
	long ret = 0;
	pipe_lock_pair(in, out);
	for (unsigned int i = 0;; i++) {
		if (!out->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (i >= in->filled || out->filled >= PIPE_BUFFERS)
			break;
		struct pipe_buf *ibuf = &in->ring[(in->first + i) % PIPE_BUFFERS];
		struct pipe_buf *obuf = &out->ring[(out->first + out->filled) % PIPE_BUFFERS];
		// The new reference is taken before the slot is copied, so each ring can release the page
		// on its own.
		ibuf->ops->get(in, ibuf);
		ibuf->flags |= PIPE_BUF_SHARED;
		*obuf = *ibuf;
		obuf->flags &= ~PIPE_BUF_GIFT;
		// Only the copy is shortened; the input buffer keeps its full length.
		if (obuf->len > len)
			obuf->len = (unsigned int)len;
		out->filled++;
		ret += obuf->len;
		len -= obuf->len;
		if (!len)
			break;
	}
	if (!ret && in->waiting_writers && (flags & SPLICE_F_NONBLOCK))
		ret = -EAGAIN;
	pipe_unlock_pair(in, out);
	if (ret > 0)
		pipe_wake_readers(out);
	return ret;
}

// --- The calls ---

static long do_splice(struct file *in, loff_t __user *off_in, struct file *out, loff_t __user *off_out, size_t len,
		      unsigned int flags)
{
	struct pipe *ipipe = pipe_of(in), *opipe = pipe_of(out);
	loff_t offset;
	loff_t *ppos;
	long ret;
	if (ipipe && opipe) {
		// A pipe has no position, so an offset for a pipe end is refused, here and in the branches
		// below.
		if (off_in || off_out)
			return -ESPIPE;
		if (!(in->f_mode & FM_READ))
			return -EBADF;
		// Source and target must differ, as both pipes get locked and buffers would go round in
		// one ring.
		if (ipipe == opipe)
			return -EINVAL;
		return splice_move_buffers(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		// Without a user offset the file's own position is used and moved; with one, a local copy
		// is moved and written back, and f_pos stays untouched.
		ppos = &out->f_pos;
		if (off_out) {
			if (!out->f_op->llseek || out->f_op->llseek == no_llseek)
				return -EINVAL;
			if (copy_from_user(&offset, off_out, sizeof(offset)))
				return -EFAULT;
			ppos = &offset;
		}
		ret = splice_into_file(ipipe, out, ppos, len, flags);
		// The offset is written back even after an error; a failed copy replaces the result,
		// although the data has moved by then.
		if (off_out && copy_to_user(off_out, ppos, sizeof(*ppos)))
			ret = -EFAULT;
		return ret;
	}
	if (opipe) {
		if (off_out)
			return -ESPIPE;
		ppos = &in->f_pos;
		if (off_in) {
			if (!in->f_op->llseek || in->f_op->llseek == no_llseek)
				return -EINVAL;
			if (copy_from_user(&offset, off_in, sizeof(offset)))
				return -EFAULT;
			ppos = &offset;
		}
		ret = splice_from_file(in, ppos, opipe, len, flags);
		if (off_in && copy_to_user(off_in, ppos, sizeof(*ppos)))
			ret = -EFAULT;
		return ret;
	}
	return -EINVAL;
}

long sys_splice(int fd_in, loff_t __user *off_in, int fd_out, loff_t __user *off_out, size_t len,
		    unsigned int flags)
{
	// A zero length succeeds before the descriptors are looked at, so bad ones go unnoticed.
	if (!len)
		return 0;
	fd_ref in((unsigned int)fd_in);
	if (!in.file || !(in.file->f_mode & FM_READ))
		return -EBADF;
	fd_ref out((unsigned int)fd_out);
	if (!out.file || !(out.file->f_mode & FM_WRITE))
		return -EBADF;
	return do_splice(in.file, off_in, out.file, off_out, len, flags);
}

long sys_tee(int fd_in, int fd_out, size_t len, unsigned int flags)
{
	if (!len)
		return 0;
	fd_ref in((unsigned int)fd_in);
	if (!in.file || !(in.file->f_mode & FM_READ))
		return -EBADF;
	fd_ref out((unsigned int)fd_out);
	if (!out.file || !(out.file->f_mode & FM_WRITE))
		return -EBADF;
	struct pipe *ipipe = pipe_of(in.file), *opipe = pipe_of(out.file);
	if (!ipipe || !opipe || ipipe == opipe)
		return -EINVAL;
	// Both waits run before the pair is locked. The rings may change in between, and
	// tee_link_buffers then links less or nothing.
	long ret = splice_wait_input(ipipe, flags);
	if (!ret)
		ret = splice_wait_room(opipe, flags);
	if (!ret)
		ret = tee_link_buffers(ipipe, opipe, len, flags);
	return ret;
}

// Pins the pages under the caller's segments into the set: the page count,
// or the error when there is none.
static int vmsplice_pin_pages(const struct user_iovec __user *iov, unsigned long nr_segs,
			      struct splice_page_set *set, bool gift)
{
	int error = 0;
	unsigned int buffers = 0;
	while (nr_segs) {
		struct user_iovec e;
		if (copy_from_user(&e, iov, sizeof(e))) {
			error = -EFAULT;
			break;
		}
		unsigned long base = e.base;
		size_t len = e.len;
		// An empty segment ends the list; segments after it are not looked at.
		if (!len)
			break;
		if (!access_ok((const void __user *)base, len)) {
			error = -EFAULT;
			break;
		}
		unsigned int off = (unsigned int)(base & ~PAGE_MASK);
		// A gift hands over entire pages, so it must start on a page boundary and have a length in
		// whole pages.
		if (gift && (off || (len & ~PAGE_MASK))) {
			error = -EINVAL;
			break;
		}
		// 8192 bytes from page offset 100 touch (100 + 8192 + 4095) >> 12 = 3 pages, in pieces of
		// 3996, 4096 and 100.
		unsigned int npages = (unsigned int)((off + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (npages > PIPE_BUFFERS - buffers)
			npages = PIPE_BUFFERS - buffers;
		// On success error holds the number of pages pinned, which may be fewer than asked for.
		error = get_user_pages_fast(base & PAGE_MASK, (int)npages, 0, &set->pages[buffers]);
		if (error <= 0)
			break;
		for (int i = 0; i < error; i++) {
			unsigned int plen = min_u(len, PAGE_SIZE - off);
			set->pieces[buffers] = {off, plen, 0};
			len -= plen;
			off = 0;
			buffers++;
		}
		// Going on after a gap would join bytes that are not adjacent in the caller's list, so a
		// segment not fully pinned ends the walk, as does a full set.
		if (len || (unsigned int)error < npages || buffers == PIPE_BUFFERS)
			break;
		nr_segs--;
		iov++;
	}
	return buffers ? (int)buffers : error;
}

static long vmsplice_pages_in(struct pipe *pipe, const struct user_iovec __user *iov, unsigned long nr_segs,
			      unsigned int flags)
{
	struct splice_page_set set;
	set.flags = flags;
	set.ops = &user_page_buf_ops;
	set.release_page = splice_page_put;
	int n = vmsplice_pin_pages(iov, nr_segs, &set, flags & SPLICE_F_GIFT);
	if (n <= 0)
		return n;
	// Set only now, when it is known how many entries are valid; splice_to_pipe then takes over
	// the pinned pages.
	set.count = (unsigned int)n;
	return splice_to_pipe(pipe, &set);
}

static int splice_actor_user(struct pipe *pipe, struct pipe_buf *buf, struct splice_state *sd)
{
	int ret = buf->ops->confirm(pipe, buf);
	if (ret)
		return ret;
	char *src = (char *)buf->ops->map(pipe, buf, 0);
	unsigned long left = copy_to_user(sd->target.user, src + buf->offset, sd->len);
	buf->ops->unmap(pipe, buf, src);
	// All or nothing per buffer: after a partial copy the buffer stays in the pipe and its bytes
	// are not counted.
	if (left)
		return -EFAULT;
	// The next buffer lands right behind this one.
	sd->target.user = (char __user *)sd->target.user + sd->len;
	return (int)sd->len;
}

static long vmsplice_copy_out(struct pipe *pipe, const struct user_iovec __user *iov, unsigned long nr_segs,
			      unsigned int flags)
{
	long ret = 0;
	// Held over all segments, so __splice_from_pipe is called directly; pipe_splice_out_locked
	// would take the lock again.
	pipe_lock(pipe);
	while (nr_segs) {
		struct user_iovec e;
		if (copy_from_user(&e, iov, sizeof(e))) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		if (!e.len)
			break;
		if (!e.base || !access_ok((void __user *)(unsigned long)e.base, e.len)) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		struct splice_state sd = {};
		sd.remaining = e.len;
		sd.flags = flags;
		sd.target.user = (void __user *)(unsigned long)e.base;
		ssize_t size = __splice_from_pipe(pipe, &sd, splice_actor_user);
		if (size < 0) {
			if (!ret)
				ret = size;
			break;
		}
		ret += size;
		// A short segment means that the pipe ran dry; filling the next one would leave a hole in
		// the user's data.
		if ((size_t)size < e.len)
			break;
		nr_segs--;
		iov++;
	}
	pipe_unlock(pipe);
	return ret;
}

long sys_vmsplice(int fd, const struct user_iovec __user *iov, unsigned long nr_segs, unsigned int flags)
{
	if (nr_segs > VMSPLICE_MAX_SEGS)
		return -EINVAL;
	if (!nr_segs)
		return 0;
	fd_ref f((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	struct pipe *pipe = pipe_of(f.file);
	if (!pipe)
		return -EBADF;
	// The open mode picks the direction. A FIFO opened for both reading and writing counts as a
	// write end, so its pages go in.
	if (f.file->f_mode & FM_WRITE)
		return vmsplice_pages_in(pipe, iov, nr_segs, flags);
	if (f.file->f_mode & FM_READ)
		return vmsplice_copy_out(pipe, iov, nr_segs, flags);
	return -EBADF;
}
}
