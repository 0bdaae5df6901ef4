// Pipes: a ring of up to sixteen page buffers between the files that write
// and those that read, the pipefs pseudo file system that gives each
// anonymous pipe its inode, and the pipe and pipe2 calls.
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/libfs.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/poll.h>
#include <orvane/wait_sleep.h>
#include <orvane/namei.h>
#include <orvane/uaccess.h>
#include <orvane/uio.h>
#include <orvane/aio.h>
#include <orvane/cred.h>
#include <orvane/time.h>
#include <orvane/fs_time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>

#define PIPE_PAGE 4096u

extern "C" {

void pipe_lock(struct pipe *pipe)
{
	if (pipe->inode)
		mutex_lock(&pipe->inode->i_mutex);
}
EXPORT_SYMBOL(pipe_lock);

void pipe_unlock(struct pipe *pipe)
{
	if (pipe->inode)
		mutex_unlock(&pipe->inode->i_mutex);
}
EXPORT_SYMBOL(pipe_unlock);

void pipe_lock_pair(struct pipe *a, struct pipe *b)
{
	BUG_ON(a == b);
	if (a < b) {
		pipe_lock(a);
		pipe_lock(b);
	} else {
		pipe_lock(b);
		pipe_lock(a);
	}
}

void pipe_wait(struct pipe *pipe)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(&pipe->wait, &wait, TASK_INTERRUPTIBLE);
	pipe_unlock(pipe);
	schedule();
	finish_wait(&pipe->wait, &wait);
	pipe_lock(pipe);
}

// --- buffer operations ---

void *generic_pipe_buf_map(struct pipe *, struct pipe_buf *buf, int atomic)
{
	if (atomic) {
		buf->flags |= PIPE_BUF_ATOMIC;
		return kmap_atomic(buf->page, KM_IO0);
	}
	return kmap(buf->page);
}
EXPORT_SYMBOL(generic_pipe_buf_map);

void generic_pipe_buf_unmap(struct pipe *, struct pipe_buf *buf, void *addr)
{
	if (buf->flags & PIPE_BUF_ATOMIC) {
		buf->flags &= ~PIPE_BUF_ATOMIC;
		kunmap_atomic(addr, KM_IO0);
	} else {
		kunmap(buf->page);
	}
}
EXPORT_SYMBOL(generic_pipe_buf_unmap);

int generic_pipe_buf_confirm(struct pipe *, struct pipe_buf *) { return 0; }
EXPORT_SYMBOL(generic_pipe_buf_confirm);

int generic_pipe_buf_steal(struct pipe *, struct pipe_buf *buf)
{
	if (atomic_read(&buf->page->_count) == 1) {
		__lock_page(buf->page);
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(generic_pipe_buf_steal);

void generic_pipe_buf_get(struct pipe *, struct pipe_buf *buf) { atomic_inc(&buf->page->_count); }
EXPORT_SYMBOL(generic_pipe_buf_get);

void pipe_buf_page_release(struct pipe *, struct pipe_buf *buf) { put_page(buf->page); }

// A page only the pipe holds is kept for the next write.
static __always_inline void pipe_write_buf_release(struct pipe *pipe, struct pipe_buf *buf)
{
	struct page *page = buf->page;
	if (atomic_read(&page->_count) == 1 && !pipe->spare_page) {
		pipe->spare_page = page;
		pipe->spare_addr = (void *)buf->priv;
	} else
		put_page(page);
}

// The pipe's own pages come from GFP_USER, never from high memory: the
// address taken when the page was allocated serves (the buffer's priv),
// with no mapping to take and undo.
static void *pipe_write_buf_map(struct pipe *, struct pipe_buf *buf, int) { return (void *)buf->priv; }
static void pipe_write_buf_unmap(struct pipe *, struct pipe_buf *, void *) {}

constinit const struct pipe_buf_ops pipe_write_buf_ops = {
	.mergeable = 1,
	.map = pipe_write_buf_map,
	.unmap = pipe_write_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = pipe_write_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

// A buffer of the pipe's own pages (nearly every one): its confirm, map
// and unmap do nothing but hand back the address, and its release is the
// one above, so the read and write take them in line instead of through
// the table. Spliced pages keep their own operations.
static inline bool pipe_buf_own(const struct pipe_buf_ops *ops) { return ops == &pipe_write_buf_ops; }

// --- the record ---

struct pipe *pipe_info_alloc(struct inode *inode)
{
	struct pipe *pipe = (struct pipe *)kzalloc(sizeof(*pipe), GFP_KERNEL);
	if (!pipe)
		return nullptr;
	init_waitqueue_head(&pipe->wait);
	pipe->reader_counter = pipe->writer_counter = 1;
	pipe->inode = inode;
	return pipe;
}

void pipe_info_free(struct pipe *pipe)
{
	for (unsigned int i = 0; i < PIPE_BUFFERS; i++) {
		struct pipe_buf *buf = &pipe->ring[i];
		if (buf->ops)
			buf->ops->release(pipe, buf);
	}
	if (pipe->spare_page)
		__free_page(pipe->spare_page);
	kfree(pipe);
}

void pipe_info_free_inode(struct inode *inode)
{
	pipe_info_free(inode->i_pipe);
	inode->i_pipe = nullptr;
}

// --- reading and writing ---

// Only when someone sleeps on the queue. A reader or writer joins it under
// the pipe lock, as the change being announced was made; a poller joins it
// before its barrier and its look at the counts, and this barrier puts the
// change before the look at the queue.
static void pipe_wake(struct pipe *pipe)
{
	smp_mb();
	if (waitqueue_active(&pipe->wait))
		__wake_up_waiters_one_sync(&pipe->wait, TASK_INTERRUPTIBLE);
}

// kill_fasync's own test, without the call while nobody asked for signals.
static void pipe_fasync_signal(struct fasync_struct **list, int reason)
{
	if (READ_ONCE(*list))
		kill_fasync(list, SIGIO, reason);
}

// Before sleeping for more: a pending signal ends the transfer, and the
// other side hears about what has been moved so far.
static bool pipe_ready_to_sleep(struct pipe *pipe, ssize_t *ret, bool *woke)
{
	if (signal_pending(current)) {
		if (!*ret)
			*ret = -ERESTARTSYS;
		return false;
	}
	if (*woke) {
		pipe_wake(pipe);
		*woke = false;
	}
	return true;
}

// A cursor over the caller's memory, the plain calls' one buffer or a
// vector's segments: copies consume it, a fault leaves it where it was.
struct seg_cursor {
	const struct iovec *iov;
	unsigned long nr;
	size_t off; // into iov[0]
	bool kernel; // the segments are kernel memory
};

static size_t segs_total(const struct iovec *iov, unsigned long nr)
{
	size_t total = 0;
	for (unsigned long i = 0; i < nr; i++)
		total += iov[i].iov_len;
	return total;
}

// 0, or -EFAULT with the cursor unmoved.
static int segs_copy(struct seg_cursor *c, void *kbuf, size_t n, bool to_user)
{
	const struct iovec *iov = c->iov;
	unsigned long nr = c->nr;
	size_t off = c->off;
	char *k = (char *)kbuf;
	while (n) {
		while (nr && off == iov->iov_len) {
			iov++;
			nr--;
			off = 0;
		}
		if (!nr)
			return -EFAULT;
		size_t take = iov->iov_len - off;
		if (take > n)
			take = n;
		char __user *u = (char __user *)iov->iov_base + off;
		unsigned long left = 0;
		if (c->kernel)
			__builtin_memcpy(to_user ? (void *)u : k, to_user ? k : (const void *)u, take);
		else
			left = to_user ? copy_to_user(u, k, take) : copy_from_user(k, u, take);
		if (left)
			return -EFAULT;
		k += take;
		n -= take;
		off += take;
	}
	c->iov = iov;
	c->nr = nr;
	c->off = off;
	return 0;
}

// A blocking reader of an empty pipe waits for data before it takes the
// lock, where the locked loop would sleep at once: on the queue first, then
// the look at the pipe, as a writer changes the pipe and then looks at the
// queue. The loop decides again with the lock held.
static __always_inline void pipe_read_wait_unlocked(struct file *file, struct pipe *pipe)
{
	if (READ_ONCE(pipe->filled) || (file->f_flags & O_NONBLOCK))
		return;
	DEFINE_WAIT(wait);
	prepare_to_wait_inline(&pipe->wait, &wait, TASK_INTERRUPTIBLE);
	smp_mb();
	if (!READ_ONCE(pipe->filled) && READ_ONCE(pipe->writers) && !signal_pending(current))
		schedule();
	finish_wait_inline(&pipe->wait, &wait);
}

// The read's loop under the pipe lock: count bytes (more than 0) into the
// cursor; *woke tells whether a buffer was freed.
static __always_inline ssize_t pipe_read_locked(struct file *file, struct pipe *pipe, struct seg_cursor *cur,
						size_t count, bool *woke)
{
	ssize_t ret = 0;
	bool woke_writers = false;
	for (;;) {
		if (pipe->filled) {
			struct pipe_buf *buf = &pipe->ring[pipe->first];
			const struct pipe_buf_ops *ops = buf->ops;
			const bool own = pipe_buf_own(ops);
			size_t chars = buf->len;
			if (chars > count)
				chars = count;
			int err = own ? 0 : ops->confirm(pipe, buf);
			if (err) {
				if (!ret)
					ret = err;
				break;
			}
			void *addr = own ? (void *)buf->priv : ops->map(pipe, buf, 0);
			int fault = segs_copy(cur, (char *)addr + buf->offset, chars, true);
			if (!own)
				ops->unmap(pipe, buf, addr);
			if (fault) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += chars;
			count -= chars;
			buf->offset += chars;
			buf->len -= chars;
			if (!buf->len) {
				buf->ops = nullptr;
				if (own)
					pipe_write_buf_release(pipe, buf);
				else
					ops->release(pipe, buf);
				pipe->first = (pipe->first + 1) % PIPE_BUFFERS;
				pipe->filled--;
				woke_writers = true;
			}
			if (!count)
				break;
			if (pipe->filled)
				continue;
		}
		if (!pipe->writers)
			break;
		if (!pipe->waiting_writers) {
			if (ret)
				break;
			if (file->f_flags & O_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
		}
		if (!pipe_ready_to_sleep(pipe, &ret, &woke_writers))
			break;
		pipe_wait(pipe);
	}
	*woke = woke_writers;
	return ret;
}

// After the read: the lock let go, the writers told of the room, the
// access time stamped.
static __always_inline ssize_t pipe_read_finish(struct file *file, struct inode *inode, struct pipe *pipe,
						ssize_t ret, bool woke_writers) RELEASE(inode->i_mutex)
{
	mutex_unlock(&inode->i_mutex);
	if (woke_writers) {
		pipe_wake(pipe);
		pipe_fasync_signal(&pipe->async_writers, KSI_POLL_OUT);
	}
	if (ret > 0) {
		// The clock moves a tick at a time: a read in the tick of the last
		// finds the access time set already, without the call.
		struct timespec now = current_fs_time_inline(inode->i_sb);
		if (atime_update_due(inode, &now))
			touch_atime(file->f_path.mnt, file->f_path.dentry);
	}
	return ret;
}

// The read both entries share: count bytes (more than 0) into the cursor.
static __always_inline ssize_t pipe_read_into(struct file *file, struct seg_cursor *cur, size_t count)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct pipe *pipe = inode->i_pipe;
	pipe_read_wait_unlocked(file, pipe);
	mutex_lock(&inode->i_mutex);
	bool woke = false;
	ssize_t ret = pipe_read_locked(file, pipe, cur, count, &woke);
	return pipe_read_finish(file, inode, pipe, ret, woke);
}

ssize_t pipe_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t)
{
	size_t count = segs_total(iov, nr_segs);
	if (count == 0)
		return 0;
	struct seg_cursor cur = {iov, nr_segs, 0, (iocb->ki_flags & KIF_KERNEL_BUF) != 0};
	return pipe_read_into(iocb->ki_filp, &cur, count);
}
EXPORT_SYMBOL(pipe_read);

// A read(2) needs no request record: its one buffer is the cursor. With
// the lock held already.
static noinline ssize_t pipe_read_plain_locked(struct file *file, struct inode *inode, io_buf buf, size_t count)
	RELEASE(inode->i_mutex)
{
	struct pipe *pipe = inode->i_pipe;
	struct iovec iov = {buf.is_kernel() ? (void __user *)buf.kernel_addr() : buf.user_addr(), count};
	struct seg_cursor cur = {&iov, 1, 0, buf.is_kernel()};
	bool woke = false;
	ssize_t ret = pipe_read_locked(file, pipe, &cur, count, &woke);
	return pipe_read_finish(file, inode, pipe, ret, woke);
}

// The common read(2): into user memory from a first buffer of the pipe's
// own that holds the whole request, or that is the last with no writer
// waiting to add more (the loop stops after it then too). The loop's
// steps for it, in a frame that keeps few values; any other read takes
// the loop before anything changes.
static ssize_t pipe_read_plain(struct file *file, io_buf buf, size_t count, loff_t *)
{
	if (count == 0)
		return 0;
	struct inode *inode = file->f_path.dentry->d_inode;
	struct pipe *pipe = inode->i_pipe;
	pipe_read_wait_unlocked(file, pipe);
	mutex_lock(&inode->i_mutex);
	if (!buf.is_kernel() && pipe->filled) {
		struct pipe_buf *b = &pipe->ring[pipe->first];
		if (pipe_buf_own(b->ops) && (b->len >= count || (pipe->filled == 1 && !pipe->waiting_writers))) {
			size_t chars = b->len < count ? b->len : count;
			if (copy_to_user(buf.user_addr(), (const char *)b->priv + b->offset, chars))
				return pipe_read_finish(file, inode, pipe, -EFAULT, false);
			b->offset += chars;
			b->len -= chars;
			bool woke = false;
			if (!b->len) {
				b->ops = nullptr;
				pipe_write_buf_release(pipe, b);
				pipe->first = (pipe->first + 1) % PIPE_BUFFERS;
				pipe->filled--;
				woke = true;
			}
			return pipe_read_finish(file, inode, pipe, (ssize_t)chars, woke);
		}
	}
	return pipe_read_plain_locked(file, inode, buf, count);
}

static void pipe_sigpipe(void)
{
	send_sig(SIGPIPE, current, 0);
}

// The spare page, filled with len bytes, becomes the ring's next buffer.
static __always_inline void pipe_push_spare(struct pipe *pipe, size_t len)
{
	struct pipe_buf *buf = &pipe->ring[(pipe->first + pipe->filled) % PIPE_BUFFERS];
	buf->page = pipe->spare_page;
	buf->offset = 0;
	buf->len = (unsigned int)len;
	buf->flags = 0;
	buf->priv = (unsigned long)pipe->spare_addr;
	buf->ops = &pipe_write_buf_ops;
	pipe->filled++;
	pipe->spare_page = nullptr;
}

// The write's steps under the pipe lock: count bytes (more than 0) from
// the cursor; *woke tells whether a buffer was filled.
static __always_inline ssize_t pipe_write_locked(struct file *file, struct pipe *pipe, struct seg_cursor *cur,
						 size_t count, bool *woke)
{
	ssize_t ret = 0;
	bool woke_readers = false;
	if (!pipe->readers) {
		pipe_sigpipe();
		ret = -EPIPE;
		goto out;
	}
	{
		// A tail shorter than a page goes after the last buffer's data
		// when it fits, so small writes share a page.
		size_t chars = count & (PIPE_PAGE - 1);
		if (chars && pipe->filled) {
			unsigned int last = (pipe->first + pipe->filled - 1) % PIPE_BUFFERS;
			struct pipe_buf *buf = &pipe->ring[last];
			const struct pipe_buf_ops *ops = buf->ops;
			if (ops->mergeable && !(buf->flags & PIPE_BUF_SHARED) && buf->offset + buf->len + chars <= PIPE_PAGE) {
				const bool own = pipe_buf_own(ops);
				int err = own ? 0 : ops->confirm(pipe, buf);
				if (err) {
					ret = err;
					goto out;
				}
				void *addr = own ? (void *)buf->priv : ops->map(pipe, buf, 0);
				int fault = segs_copy(cur, (char *)addr + buf->offset + buf->len, chars, false);
				if (!own)
					ops->unmap(pipe, buf, addr);
				if (fault) {
					ret = -EFAULT;
					goto out;
				}
				woke_readers = true;
				buf->len += chars;
				ret = chars;
				count -= chars;
				if (!count)
					goto out;
			}
		}
	}
	for (;;) {
		if (!pipe->readers) {
			pipe_sigpipe();
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (pipe->filled < PIPE_BUFFERS) {
			struct page *page = pipe->spare_page;
			if (!page) {
				page = alloc_page(GFP_USER);
				if (!page) {
					if (!ret)
						ret = -ENOMEM;
					break;
				}
				pipe->spare_page = page;
				pipe->spare_addr = page_address(page);
			}
			size_t chars = count < PIPE_PAGE ? count : PIPE_PAGE;
			int fault = segs_copy(cur, pipe->spare_addr, chars, false);
			if (fault) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += chars;
			pipe_push_spare(pipe, chars);
			woke_readers = true;
			count -= chars;
			if (!count)
				break;
			if (pipe->filled < PIPE_BUFFERS)
				continue;
		}
		if (file->f_flags & O_NONBLOCK) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (!pipe_ready_to_sleep(pipe, &ret, &woke_readers))
			break;
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
out:
	*woke = woke_readers;
	return ret;
}

// After the write: the lock let go, the readers told of the data, the
// modification and change times stamped.
static __always_inline ssize_t pipe_write_finish(struct file *file, struct inode *inode, struct pipe *pipe,
						 ssize_t ret, bool woke_readers) RELEASE(inode->i_mutex)
{
	mutex_unlock(&inode->i_mutex);
	if (woke_readers) {
		pipe_wake(pipe);
		pipe_fasync_signal(&pipe->async_readers, KSI_POLL_IN);
	}
	if (ret > 0) {
		// As for the read's access time.
		struct timespec now = current_fs_time_inline(inode->i_sb);
		if (cmtime_update_due(inode, &now))
			file_update_time(file);
	}
	return ret;
}

// The write both entries share: count bytes (more than 0) from the cursor.
static __always_inline ssize_t pipe_write_from(struct file *file, struct seg_cursor *cur, size_t count)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct pipe *pipe = inode->i_pipe;
	mutex_lock(&inode->i_mutex);
	bool woke = false;
	ssize_t ret = pipe_write_locked(file, pipe, cur, count, &woke);
	return pipe_write_finish(file, inode, pipe, ret, woke);
}

ssize_t pipe_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t)
{
	size_t count = segs_total(iov, nr_segs);
	if (count == 0)
		return 0;
	struct seg_cursor cur = {iov, nr_segs, 0, (iocb->ki_flags & KIF_KERNEL_BUF) != 0};
	return pipe_write_from(iocb->ki_filp, &cur, count);
}
EXPORT_SYMBOL(pipe_write);

// With the lock held already.
static noinline ssize_t pipe_write_plain_locked(struct file *file, struct inode *inode, const_io_buf buf,
						size_t count) RELEASE(inode->i_mutex)
{
	struct pipe *pipe = inode->i_pipe;
	struct iovec iov = {(void __user *)(buf.is_kernel() ? buf.kernel_addr() : buf.user_addr()), count};
	struct seg_cursor cur = {&iov, 1, 0, buf.is_kernel()};
	bool woke = false;
	ssize_t ret = pipe_write_locked(file, pipe, &cur, count, &woke);
	return pipe_write_finish(file, inode, pipe, ret, woke);
}

// The common write(2): at most a page from user memory with a reader
// there, into the last buffer when it is the pipe's own and has room, else
// into a new buffer on the spare page while the ring has room. The same
// steps as the general write's for it, in a frame that keeps few values;
// any other write (no reader, the ring full, no spare page, a spliced
// last buffer) takes the general steps before anything changes.
static ssize_t pipe_write_plain(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	if (count == 0)
		return 0;
	struct inode *inode = file->f_path.dentry->d_inode;
	struct pipe *pipe = inode->i_pipe;
	mutex_lock(&inode->i_mutex);
	if (buf.is_kernel() || count > PIPE_PAGE || !pipe->readers)
		return pipe_write_plain_locked(file, inode, buf, count);
	const char __user *from = (const char __user *)buf.user_addr();
	size_t tail = count & (PIPE_PAGE - 1);
	if (tail && pipe->filled) {
		struct pipe_buf *last = &pipe->ring[(pipe->first + pipe->filled - 1) % PIPE_BUFFERS];
		const struct pipe_buf_ops *ops = last->ops;
		if (ops->mergeable && !(last->flags & PIPE_BUF_SHARED) && last->offset + last->len + tail <= PIPE_PAGE) {
			if (!pipe_buf_own(ops))
				return pipe_write_plain_locked(file, inode, buf, count);
			// A tail shorter than a page is the whole write here.
			if (copy_from_user((char *)last->priv + last->offset + last->len, from, count))
				return pipe_write_finish(file, inode, pipe, -EFAULT, false);
			last->len += count;
			return pipe_write_finish(file, inode, pipe, (ssize_t)count, true);
		}
	}
	if (pipe->filled >= PIPE_BUFFERS || !pipe->spare_page)
		return pipe_write_plain_locked(file, inode, buf, count);
	if (copy_from_user(pipe->spare_addr, from, count))
		return pipe_write_finish(file, inode, pipe, -EFAULT, false);
	pipe_push_spare(pipe, count);
	return pipe_write_finish(file, inode, pipe, (ssize_t)count, true);
}

static ssize_t bad_pipe_read(struct file *, io_buf, size_t, loff_t *) { return -EBADF; }
static ssize_t bad_pipe_write(struct file *, const_io_buf, size_t, loff_t *) { return -EBADF; }

static unsigned int pipe_poll(struct file *file, struct poll_hook *hook)
{
	struct pipe *pipe = file->f_path.dentry->d_inode->i_pipe;
	// Readers and writers are woken on the same queue, so a poller sleeps
	// there until data or space arrives.
	poll_wait(file, &pipe->wait, hook);
	// On the queue before the look at the counts: pipe_wake's other half.
	smp_mb();
	unsigned int filled = READ_ONCE(pipe->filled);
	unsigned int mask = 0;
	if (file->f_mode & FM_READ) {
		if (filled)
			mask |= POLLIN | POLLRDNORM;
		if (!pipe->writers && file->f_version != pipe->writer_counter)
			mask |= POLLHUP;
	}
	if (file->f_mode & FM_WRITE) {
		if (filled < PIPE_BUFFERS)
			mask |= POLLOUT | POLLWRNORM;
		if (!pipe->readers)
			mask |= POLLERR;
	}
	return mask;
}

long pipe_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	if (cmd != FIONREAD)
		return -EINVAL;
	mutex_lock(&inode->i_mutex);
	struct pipe *pipe = inode->i_pipe;
	int count = 0;
	for (unsigned int i = 0; i < pipe->filled; i++)
		count += pipe->ring[(pipe->first + i) % PIPE_BUFFERS].len;
	mutex_unlock(&inode->i_mutex);
	return put_user(count, (int __user *)arg);
}
EXPORT_SYMBOL(pipe_ioctl);

// --- open and release ---

static int pipe_open_count(struct inode *inode, unsigned int r, unsigned int w)
{
	mutex_guard g(&inode->i_mutex);
	if (!inode->i_pipe)
		return -ENOENT;
	inode->i_pipe->readers += r;
	inode->i_pipe->writers += w;
	return 0;
}

static int pipe_read_open(struct inode *inode, struct file *) { return pipe_open_count(inode, 1, 0); }
static int pipe_write_open(struct inode *inode, struct file *) { return pipe_open_count(inode, 0, 1); }
static int pipe_rdwr_open(struct inode *inode, struct file *file)
{
	return pipe_open_count(inode, !!(file->f_mode & FM_READ), !!(file->f_mode & FM_WRITE));
}

static int pipe_release(struct inode *inode, unsigned int r, unsigned int w)
{
	mutex_guard g(&inode->i_mutex);
	struct pipe *pipe = inode->i_pipe;
	pipe->readers -= r;
	pipe->writers -= w;
	if (!pipe->readers && !pipe->writers) {
		pipe_info_free_inode(inode);
	} else {
		pipe_wake(pipe);
		pipe_fasync_signal(&pipe->async_readers, KSI_POLL_IN);
		pipe_fasync_signal(&pipe->async_writers, KSI_POLL_OUT);
	}
	return 0;
}

// --- asynchronous notification ---

static int pipe_fasync_on(struct file *file, int fd, int on, bool r, bool w)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	mutex_guard g(&inode->i_mutex);
	struct pipe *pipe = inode->i_pipe;
	int ret = 0;
	if (r) {
		ret = fasync_helper(fd, file, on, &pipe->async_readers);
		if (ret < 0)
			return ret;
	}
	if (w) {
		int err = fasync_helper(fd, file, on, &pipe->async_writers);
		if (err < 0) {
			// Undo the reader side so the file is on neither list.
			if (r && on)
				fasync_helper(-1, file, 0, &pipe->async_readers);
			return err;
		}
		ret = err;
	}
	return ret;
}

static int pipe_read_fasync(int fd, struct file *file, int on) { return pipe_fasync_on(file, fd, on, true, false); }
static int pipe_write_fasync(int fd, struct file *file, int on) { return pipe_fasync_on(file, fd, on, false, true); }
static int pipe_rdwr_fasync(int fd, struct file *file, int on)
{
	return pipe_fasync_on(file, fd, on, file->f_mode & FM_READ, file->f_mode & FM_WRITE);
}

static int pipe_read_release(struct inode *inode, struct file *) { return pipe_release(inode, 1, 0); }
static int pipe_write_release(struct inode *inode, struct file *) { return pipe_release(inode, 0, 1); }
static int pipe_rdwr_release(struct inode *inode, struct file *file)
{
	return pipe_release(inode, !!(file->f_mode & FM_READ), !!(file->f_mode & FM_WRITE));
}

constinit const struct file_operations pipe_read_fops = {
	.llseek = no_llseek,
	.read = pipe_read_plain,
	.write = bad_pipe_write,
	.aio_read = pipe_read,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_read_open,
	.release = pipe_read_release,
	.fasync = pipe_read_fasync,
};

constinit const struct file_operations pipe_write_fops = {
	.llseek = no_llseek,
	.read = bad_pipe_read,
	.write = pipe_write_plain,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_write_open,
	.release = pipe_write_release,
	.fasync = pipe_write_fasync,
};

constinit const struct file_operations pipe_rdwr_fops = {
	.llseek = no_llseek,
	.read = pipe_read_plain,
	.write = pipe_write_plain,
	.aio_read = pipe_read,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_rdwr_open,
	.release = pipe_rdwr_release,
	.fasync = pipe_rdwr_fasync,
};

// --- pipefs ---

static struct vfsmount *pipefs_mount;

static int pipefs_dentry_delete(struct dentry *dentry)
{
	dentry->d_flags |= DENTRY_UNHASHED;
	return 0;
}

static char *pipefs_dentry_name(struct dentry *dentry, char *buf, int buflen)
{
	return dname_format_into(dentry, buf, buflen, "pipe:[%lu]", (unsigned long)dentry->d_inode->i_ino);
}

static constinit const struct dentry_ops pipefs_dentry_ops = {
	.d_delete = pipefs_dentry_delete,
	.d_dname = pipefs_dentry_name,
};

static int pipefs_super_get(struct fs_type *type, int, const char *, void *, struct vfsmount *mnt)
{
	return get_sb_pseudo(type, "pipe:", nullptr, PIPEFS_MAGIC, mnt);
}

static struct fs_type pipe_fs_type = {
	.name = "pipefs",
	.get_sb = pipefs_super_get,
	.kill_sb = kill_anon_super,
};

int pipefs_init(void)
{
	if (pipefs_mount)
		return 0;
	int err = register_filesystem(&pipe_fs_type);
	if (err)
		return err;
	struct vfsmount *m = kern_mount_data(&pipe_fs_type, nullptr);
	if (IS_ERR(m)) {
		unregister_filesystem(&pipe_fs_type);
		return (int)PTR_ERR(m);
	}
	pipefs_mount = m;
	return 0;
}
fs_initcall(pipefs_init);

// --- creating pipes ---

struct file *pipe_write_end_create(int flags)
{
	if (!pipefs_mount)
		return (struct file *)ERR_PTR(-ENFILE);
	struct inode *inode = new_inode(pipefs_mount->mnt_sb);
	if (!inode)
		return (struct file *)ERR_PTR(-ENFILE);
	struct pipe *pipe = pipe_info_alloc(inode);
	if (!pipe) {
		iput(inode);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	inode->i_pipe = pipe;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipe_rdwr_fops;
	// Dirty from birth, so it never goes on a dirty list.
	inode->i_state = IST_DIRTY;
	inode->i_mode = S_IFIFO | 0600;
	const struct cred *cred = current->cred;
	inode->i_uid = cred ? cred->fsuid : 0;
	inode->i_gid = cred ? cred->fsgid : 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);

	struct hashed_name noname = {0, 0, (const unsigned char *)""};
	struct dentry *dentry = d_alloc(pipefs_mount->mnt_root, &noname);
	if (!dentry) {
		pipe_info_free_inode(inode);
		iput(inode);
		return (struct file *)ERR_PTR(-ENOMEM);
	}
	dentry->d_op = &pipefs_dentry_ops;
	// Hashed in name only, so /proc can print it.
	dentry->d_flags &= ~DENTRY_UNHASHED;
	d_instantiate(dentry, inode);

	struct file *f = alloc_file(mntget(pipefs_mount), dentry, FM_WRITE, &pipe_write_fops);
	if (!f) {
		pipe_info_free_inode(inode);
		dput(dentry);
		mntput(pipefs_mount);
		return (struct file *)ERR_PTR(-ENFILE);
	}
	f->f_mapping = inode->i_mapping;
	f->f_flags = O_WRONLY | (flags & O_NONBLOCK);
	f->f_version = 0;
	return f;
}
EXPORT_SYMBOL(pipe_write_end_create);

void pipe_write_end_free(struct file *f)
{
	pipe_info_free_inode(f->f_path.dentry->d_inode);
	path_put(&f->f_path);
	file_put_unopened(f);
}
EXPORT_SYMBOL(pipe_write_end_free);

struct file *pipe_read_end_file(struct file *wr, int flags)
{
	struct file *f = get_empty_filp();
	if (!f)
		return (struct file *)ERR_PTR(-ENFILE);
	path_get(&wr->f_path);
	f->f_path = wr->f_path;
	f->f_mapping = wr->f_path.dentry->d_inode->i_mapping;
	f->f_pos = 0;
	f->f_flags = O_RDONLY | (flags & O_NONBLOCK);
	f->f_op = &pipe_read_fops;
	f->f_mode = FM_READ;
	f->f_version = 0;
	return f;
}
EXPORT_SYMBOL(pipe_read_end_file);

static void pipe_pair_free(struct file *r, struct file *w)
{
	path_put(&r->f_path);
	file_put_unopened(r);
	pipe_write_end_free(w);
}

// The numbers reach ufds (when given) before the files are installed, so a
// bad user array leaves no descriptor behind.
static int pipe_pair_install(int *fds, int __user *ufds, int flags)
{
	if (flags & ~(O_CLOEXEC | O_NONBLOCK))
		return -EINVAL;
	struct file *w = pipe_write_end_create(flags);
	if (IS_ERR(w))
		return (int)PTR_ERR(w);
	struct file *r = pipe_read_end_file(w, flags);
	if (IS_ERR(r)) {
		pipe_write_end_free(w);
		return (int)PTR_ERR(r);
	}
	int rfd = alloc_fd(0, flags & O_CLOEXEC);
	if (rfd < 0) {
		pipe_pair_free(r, w);
		return rfd;
	}
	int wfd = alloc_fd(0, flags & O_CLOEXEC);
	if (wfd < 0) {
		put_unused_fd(rfd);
		pipe_pair_free(r, w);
		return wfd;
	}
	fds[0] = rfd;
	fds[1] = wfd;
	if (ufds && copy_to_user(ufds, fds, 2 * sizeof(int))) {
		put_unused_fd(rfd);
		put_unused_fd(wfd);
		pipe_pair_free(r, w);
		return -EFAULT;
	}
	fd_install(rfd, r);
	fd_install(wfd, w);
	return 0;
}

int pipe_create_pair(int *fds, int flags) { return pipe_pair_install(fds, nullptr, flags); }
EXPORT_SYMBOL(pipe_create_pair);

long sys_pipe2(int __user *ufds, int flags)
{
	int fds[2];
	return pipe_pair_install(fds, ufds, flags);
}

long sys_pipe(int __user *ufds) { return sys_pipe2(ufds, 0); }

}
