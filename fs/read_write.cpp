// Read, write, their positional and vectored forms, and seeking. sendfile
// lives in fs/sendfile.cpp, beside splicing.
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/uio.h>
#include <orvane/dcache.h>
#include <orvane/uaccess.h>
#include <orvane/fsnotify.h>
#include <orvane/filelock.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/aio.h>
#include <orvane/sched.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/pagemap.h>
#include <orvane/splice.h>

extern "C" {

loff_t no_llseek(struct file *, loff_t, int)
{
	return -ESPIPE;
}
EXPORT_SYMBOL(no_llseek);

static loff_t seek_to(struct file *file, loff_t offset, int whence, loff_t size, loff_t max)
{
	switch (whence) {
	case SEEK_END:
		offset += size;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		offset += file->f_pos;
		break;
	}
	if (offset < 0 || offset > max)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	return seek_to(file, offset, whence, file->f_path.dentry->d_inode->i_size, (loff_t)0x7fffffffffffffffLL);
}
EXPORT_SYMBOL(default_llseek);

loff_t generic_file_llseek_unlocked(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;
	return seek_to(file, offset, whence, inode->i_size, inode->i_sb->s_maxbytes);
}
EXPORT_SYMBOL(generic_file_llseek_unlocked);

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;
	mutex_lock(&inode->i_mutex);
	loff_t r = generic_file_llseek_unlocked(file, offset, whence);
	mutex_unlock(&inode->i_mutex);
	return r;
}
EXPORT_SYMBOL(generic_file_llseek);

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FM_LSEEK))
		return no_llseek(file, offset, whence);
	if (file->f_op && file->f_op->llseek)
		return file->f_op->llseek(file, offset, whence);
	return default_llseek(file, offset, whence);
}
EXPORT_SYMBOL(vfs_llseek);

ssize_t rw_range_check(int write, struct file *file, loff_t *ppos, size_t count)
{
	if ((s32)count < 0)
		return -EINVAL;
	loff_t pos = *ppos;
	if (pos < 0 || (loff_t)((u64)pos + count) < 0)
		return -EINVAL;
	struct inode *inode = file->f_path.dentry->d_inode;
	if (inode->i_flock && (inode->i_sb->s_flags & MS_MANDLOCK) && (inode->i_mode & 02010) == 02000) {
		int r = locks_mandatory_area(write ? FM_WRITE : FM_READ, inode, file, pos, count);
		if (r < 0)
			return r;
	}
	return count > RW_MAX_COUNT ? RW_MAX_COUNT : count;
}

// An operation that reports more than it was handed has not moved those
// bytes: report no more than the request.
static ssize_t rw_result(ssize_t r, size_t count)
{
	if (r > 0 && (size_t)r > count) {
		WARN_ON_ONCE(1);
		return (ssize_t)count;
	}
	return r;
}

// Open for the direction (-EBADF), with an operation for it (-EINVAL).
static int rw_mode_check(int write, struct file *file)
{
	if (!(file->f_mode & (write ? FM_WRITE : FM_READ)))
		return -EBADF;
	if (!file->f_op)
		return -EINVAL;
	if (write ? !file->f_op->write && !file->f_op->aio_write : !file->f_op->read && !file->f_op->aio_read)
		return -EINVAL;
	return 0;
}

typedef ssize_t (*aio_rw_fn)(struct kiocb *, const struct iovec *, unsigned long, loff_t);

// A synchronous request on the stack through an asynchronous operation.
static ssize_t rw_vector_sync(struct file *file, const struct iovec *iov, unsigned long nr, size_t len, loff_t *pos,
			      aio_rw_fn fn, unsigned long flags)
{
	struct kiocb kiocb;
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_flags |= flags;
	kiocb.ki_pos = *pos;
	kiocb.ki_left = len;
	kiocb.ki_nbytes = len;
	ssize_t r;
	for (;;) {
		r = fn(&kiocb, iov, nr, kiocb.ki_pos);
		if (r != -EIOCBRETRY)
			break;
		// Sleep until the operation kicks the request again.
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_fetch_and(&kiocb.ki_flags, ~(unsigned long)KIF_KICKED, __ATOMIC_SEQ_CST) & KIF_KICKED)
			set_current_state(TASK_RUNNING);
		else
			schedule();
		set_current_state(TASK_RUNNING);
	}
	if (r == -EIOCBQUEUED)
		r = wait_on_sync_kiocb(&kiocb);
	*pos = kiocb.ki_pos;
	return r;
}

// The request is marked as holding kernel memory when the buffer is the
// kernel's.
ssize_t do_sync_read(struct file *file, io_buf buf, size_t len, loff_t *pos)
{
	struct iovec iov = {buf.is_kernel() ? (void __user *)buf.kernel_addr() : buf.user_addr(), len};
	return rw_vector_sync(file, &iov, 1, len, pos, file->f_op->aio_read, buf.is_kernel() ? KIF_KERNEL_BUF : 0);
}
EXPORT_SYMBOL(do_sync_read);

ssize_t do_sync_write(struct file *file, const_io_buf buf, size_t len, loff_t *pos)
{
	struct iovec iov = {(void __user *)(buf.is_kernel() ? buf.kernel_addr() : buf.user_addr()), len};
	return rw_vector_sync(file, &iov, 1, len, pos, file->f_op->aio_write, buf.is_kernel() ? KIF_KERNEL_BUF : 0);
}
EXPORT_SYMBOL(do_sync_write);

// Regular files of read-only file systems: page-cache reads only.
constinit const struct file_operations generic_ro_fops = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.aio_read = generic_file_aio_read,
	.mmap = generic_file_readonly_mmap,
	.splice_read = generic_file_splice_read,
};
EXPORT_SYMBOL(generic_ro_fops);

// A file's own plain operation, or its asynchronous one through a
// synchronous request.
static ssize_t plain_read(struct file *file, io_buf buf, size_t count, loff_t *pos)
{
	return file->f_op->read ? file->f_op->read(file, buf, count, pos) : do_sync_read(file, buf, count, pos);
}

static ssize_t plain_write(struct file *file, const_io_buf buf, size_t count, loff_t *pos)
{
	return file->f_op->write ? file->f_op->write(file, buf, count, pos) : do_sync_write(file, buf, count, pos);
}

// The checks and the call both directions share: mode, operation, buffer,
// range; then the event for bytes moved. Built into each direction's entry,
// which then runs only its own tests.
static __always_inline ssize_t rw_single(int write, struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	int err = rw_mode_check(write, file);
	if (err)
		return err;
	if (!access_ok(buf, count))
		return -EFAULT;
	ssize_t r = rw_range_check(write, file, pos, count);
	if (r < 0)
		return r;
	count = (size_t)r;
	if (write)
		r = plain_write(file, const_io_buf::user(buf), count, pos);
	else
		r = plain_read(file, io_buf::user(buf), count, pos);
	r = rw_result(r, count);
	// The notification test in line: a file nobody watches (nearly every
	// one) makes no call for it.
	if (r > 0) {
		struct dentry *d = file->f_path.dentry;
		u32 event = write ? FSN_MODIFY : FSN_ACCESS;
		if (fsnotify_file_event_wanted(d, d->d_inode, event | FSN_ISDIR))
			file_event_notify(d, event, file);
	}
	return r;
}

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return rw_single(0, file, buf, count, pos);
}
EXPORT_SYMBOL(vfs_read);

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	return rw_single(1, file, (char __user *)buf, count, pos);
}
EXPORT_SYMBOL(vfs_write);

// Copies and checks a user vector; *out is set on every return, so the
// caller frees it when it is not fast.
ssize_t iovec_import(int write, const struct user_iovec __user *uvec, unsigned long nr, unsigned long fast_nr,
		     struct iovec *fast, struct iovec **out)
{
	*out = fast;
	if (nr == 0)
		return 0;
	if (nr > IOV_MAX_SEGMENTS)
		return -EINVAL;
	struct iovec *iov = fast;
	if (nr > fast_nr) {
		iov = (struct iovec *)kmalloc(nr * sizeof(*iov), GFP_KERNEL);
		if (!iov)
			return -ENOMEM;
		*out = iov;
	}
	user_ptr<const struct user_iovec> vec(uvec);
	ssize_t total = 0;
	for (unsigned long i = 0; i < nr; i++) {
		struct user_iovec seg;
		if (copy_from_user(&seg, vec + (long)i))
			return -EFAULT;
		if ((s32)seg.len < 0 || (s32)(total + seg.len) < 0 || total + seg.len > 0x7fffffff)
			return -EINVAL;
		if (!access_ok((void __user *)(unsigned long)seg.base, seg.len))
			return -EFAULT;
		iov[i].iov_base = (void __user *)(unsigned long)seg.base;
		iov[i].iov_len = seg.len;
		total += seg.len;
	}
	return total;
}

// Segment by segment through the file's plain operation; kernel says which
// space the segments are in.
static ssize_t rw_vector_loop(int write, struct file *file, const struct iovec *iov, unsigned long nr, loff_t *pos,
			      bool kernel)
{
	const struct file_operations *op = file->f_op;
	ssize_t total = 0;
	for (unsigned long i = 0; i < nr; i++) {
		void __user *base = iov[i].iov_base;
		io_buf buf = kernel ? io_buf::kernel((void *)base) : io_buf::user(base);
		ssize_t n = write ? op->write(file, buf, iov[i].iov_len, pos) : op->read(file, buf, iov[i].iov_len, pos);
		n = rw_result(n, iov[i].iov_len);
		if (n < 0)
			return total ? total : n;
		total += n;
		if ((size_t)n != iov[i].iov_len)
			break;
	}
	return total;
}

// The transfer over checked segments of total bytes.
static ssize_t rw_segments(int write, struct file *file, const struct iovec *iov, unsigned long nr, size_t total,
			   loff_t *pos)
{
	ssize_t c = rw_range_check(write, file, pos, total);
	if (c < 0)
		return c;
	if (write && file->f_op->aio_write)
		return rw_vector_sync(file, iov, nr, total, pos, file->f_op->aio_write, 0);
	if (!write && file->f_op->aio_read)
		return rw_vector_sync(file, iov, nr, total, pos, file->f_op->aio_read, 0);
	return rw_vector_loop(write, file, iov, nr, pos, false);
}

static ssize_t rw_vector(int write, struct file *file, const struct user_iovec __user *uvec, unsigned long nr,
			 loff_t *pos)
{
	if (!file->f_op)
		return -EINVAL;
	struct iovec fast[IOV_FAST_SEGMENTS];
	struct iovec *iov;
	ssize_t r = iovec_import(write, uvec, nr, IOV_FAST_SEGMENTS, fast, &iov);
	if (r > 0)
		r = rw_segments(write, file, iov, nr, (size_t)r, pos);
	if (iov != fast)
		kfree(iov);
	if (!write && r >= 0)
		file_event_notify(file->f_path.dentry, FSN_ACCESS, file);
	if (write && r > 0)
		file_event_notify(file->f_path.dentry, FSN_MODIFY, file);
	return r;
}

ssize_t vfs_readv(struct file *file, const struct user_iovec __user *vec, unsigned long nr, loff_t *pos)
{
	int err = rw_mode_check(0, file);
	return err ? err : rw_vector(0, file, vec, nr, pos);
}
EXPORT_SYMBOL(vfs_readv);

// A kernel caller's transfer over kernel segments: through the file's
// asynchronous operation, with the request marked as holding kernel memory,
// or through its own plain operation with kernel buffers.
static ssize_t kernel_segments(int write, struct file *file, const struct iovec *iov, unsigned long nr, size_t total,
			       loff_t *pos)
{
	const struct file_operations *op = file->f_op;
	// Several segments take the vector operation where there is one, as a
	// system call's do: a pipe read a segment at a time would wait for more
	// after the first.
	bool several = nr > 1;
	if (write && op->aio_write && (several || !op->write || op->write == do_sync_write))
		return rw_vector_sync(file, iov, nr, total, pos, op->aio_write, KIF_KERNEL_BUF);
	if (!write && op->aio_read && (several || !op->read || op->read == do_sync_read))
		return rw_vector_sync(file, iov, nr, total, pos, op->aio_read, KIF_KERNEL_BUF);
	return rw_vector_loop(write, file, iov, nr, pos, true);
}

ssize_t kernel_readv(struct file *file, const struct iovec *iov, unsigned long nr, loff_t *pos)
{
	int err = rw_mode_check(0, file);
	if (err)
		return err;
	size_t total = 0;
	for (unsigned long i = 0; i < nr; i++)
		total += iov[i].iov_len;
	ssize_t r = rw_range_check(0, file, pos, total);
	if (r < 0)
		return r;
	r = kernel_segments(0, file, iov, nr, total, pos);
	if (r >= 0)
		file_event_notify(file->f_path.dentry, FSN_ACCESS, file);
	return r;
}
EXPORT_SYMBOL(kernel_readv);

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	int err = rw_mode_check(1, file);
	if (err)
		return err;
	struct iovec iov = {(void __user *)buf, count};
	return kernel_segments(1, file, &iov, 1, count, pos);
}
EXPORT_SYMBOL(kernel_write);

ssize_t vfs_writev(struct file *file, const struct user_iovec __user *vec, unsigned long nr, loff_t *pos)
{
	int err = rw_mode_check(1, file);
	return err ? err : rw_vector(1, file, vec, nr, pos);
}
EXPORT_SYMBOL(vfs_writev);

unsigned long iov_shorten(struct iovec *iov, unsigned long nr_segs, size_t count)
{
	size_t sum = 0;
	for (unsigned long i = 0; i < nr_segs; i++) {
		if (sum + iov[i].iov_len >= count) {
			iov[i].iov_len = count - sum;
			return i + 1;
		}
		sum += iov[i].iov_len;
	}
	return nr_segs;
}
EXPORT_SYMBOL(iov_shorten);

// ---- system calls ----

// The four transfers a call can make.
enum class rw_kind { read, write, readv, writev };

// In line in each call, whose kind is then fixed: a plain read or write
// makes its checks in the call's own frame, not in vfs_read's or
// vfs_write's, whose body it shares.
static __always_inline ssize_t rw_dispatch(rw_kind k, struct file *file, user_ptr<void> p, size_t n, loff_t *pos)
{
	switch (k) {
	case rw_kind::read:
		return rw_single(0, file, (char __user *)p.get(), n, pos);
	case rw_kind::write:
		return rw_single(1, file, (char __user *)p.get(), n, pos);
	case rw_kind::readv:
		return vfs_readv(file, (const struct user_iovec __user *)p.get(), n, pos);
	case rw_kind::writev:
		return vfs_writev(file, (const struct user_iovec __user *)p.get(), n, pos);
	}
	return -EINVAL;
}

// At a copy of the file's position, stored back afterwards. The
// descriptor of a table nobody shares is read in line, as fget_noref
// reads it.
static __always_inline long rw_at_file_pos(rw_kind k, unsigned int fd, user_ptr<void> p, size_t n)
{
	struct files_struct *files = current->files;
	int needs_put = 0;
	struct file *file;
	if (likely(files && atomic_read(&files->users) == 1))
		file = fd_table_unshared_slot(files, fd);
	else
		file = fget_noref(fd, &needs_put);
	if (!file)
		return -EBADF;
	loff_t pos = file->f_pos;
	ssize_t r = rw_dispatch(k, file, p, n, &pos);
	file->f_pos = pos;
	if (needs_put)
		fput(file);
	return r;
}

// At a position of the caller's; the file's own is untouched.
static long rw_at_pos(rw_kind k, unsigned int fd, user_ptr<void> p, size_t n, u32 high, u32 low)
{
	loff_t pos = (loff_t)(((u64)high << 32) | low);
	if (pos < 0)
		return -EINVAL;
	fd_ref f(fd);
	if (!f.file)
		return -EBADF;
	bool reading = k == rw_kind::read || k == rw_kind::readv;
	if (!(f.file->f_mode & (reading ? FM_PREAD : FM_PWRITE)))
		return -ESPIPE;
	return rw_dispatch(k, f.file, p, n, &pos);
}

long sys_read(unsigned int fd, char __user *buf, size_t count)
{
	return rw_at_file_pos(rw_kind::read, fd, buf, count);
}

long sys_write(unsigned int fd, const char __user *buf, size_t count)
{
	return rw_at_file_pos(rw_kind::write, fd, (void __user *)buf, count);
}

long sys_readv(unsigned int fd, const struct user_iovec __user *vec, unsigned long nr)
{
	return rw_at_file_pos(rw_kind::readv, fd, (void __user *)vec, nr);
}

long sys_writev(unsigned int fd, const struct user_iovec __user *vec, unsigned long nr)
{
	return rw_at_file_pos(rw_kind::writev, fd, (void __user *)vec, nr);
}

long sys_pread64(unsigned int fd, char __user *buf, size_t count, u32, u32 pos_high, u32 pos_low)
{
	return rw_at_pos(rw_kind::read, fd, buf, count, pos_high, pos_low);
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, u32, u32 pos_high, u32 pos_low)
{
	return rw_at_pos(rw_kind::write, fd, (void __user *)buf, count, pos_high, pos_low);
}

long sys_preadv(unsigned int fd, const struct user_iovec __user *vec, unsigned long nr, u32 pos_low,
		    u32 pos_high)
{
	return rw_at_pos(rw_kind::readv, fd, (void __user *)vec, nr, pos_high, pos_low);
}

long sys_pwritev(unsigned int fd, const struct user_iovec __user *vec, unsigned long nr, u32 pos_low,
		     u32 pos_high)
{
	return rw_at_pos(rw_kind::writev, fd, (void __user *)vec, nr, pos_high, pos_low);
}

long sys_lseek(unsigned int fd, s32 offset, unsigned int whence)
{
	if (whence > 2)
		return -EINVAL;
	fd_ref f(fd);
	if (!f.file)
		return -EBADF;
	loff_t r = vfs_llseek(f.file, offset, (int)whence);
	if (r >= 0 && r > 0x7fffffff)
		return -EOVERFLOW;
	return (long)r;
}

long sys_llseek(unsigned int fd, u32 offset_high, u32 offset_low, loff_t __user *result, unsigned int whence)
{
	if (whence > 2)
		return -EINVAL;
	fd_ref f(fd);
	if (!f.file)
		return -EBADF;
	loff_t r = vfs_llseek(f.file, (loff_t)(((u64)offset_high << 32) | offset_low), (int)whence);
	if (r < 0)
		return (long)r;
	return copy_to_user(user_ptr<loff_t>(result), &r);
}


}
