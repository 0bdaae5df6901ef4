// The file operations page-cache filesystems plug in: buffered (and
// direct) reads and writes over user segments, the checks of a write's
// position and size, set-id removal on write, and file mappings with their
// fault handler.
#include <orvane/pagemap.h>
#include <orvane/readahead.h>
#include <orvane/swap.h>
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/attr.h>
#include <orvane/blkdev.h>
#include <orvane/security.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/uaccess.h>
#include <orvane/vmstat.h>
#include <orvane/writeback.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Writes wait while the super block is frozen at this level or above.
#define SB_FREEZE_WRITE 1
// The address limit of a kernel caller.
#define KERNEL_ADDR_LIMIT 0xffffffffu
#define MAX_NON_LFS 0x7fffffffLL
// Pages a buffered write dirties between two calls of the throttle, while
// the dirty limits hold; past them every page goes to it, whose own
// tighter count then applies.
#define WRITE_BALANCE_BATCH 16

extern "C" {

// A low page's address in the linear map; null for a high page, which
// needs a mapping of its own for a copy.
static inline char *page_low_address(struct page *page)
{
	return (char *)page_address_low(page);
}

// --- Segment cursor ---

void iov_iter_init(struct iov_iter *i, const struct iovec *iov, unsigned long nr_segs, size_t count, size_t written)
{
	// The kernel field is not set here. A caller whose iterator reaches the fault-in helper must
	// set it afterwards, as generic_file_buffered_write does.
	i->iov = iov;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	// The count starts as the whole request, so that the advance can take the bytes already
	// written off again. With 5904 bytes left and 4096 written it starts at 10000, and the advance
	// leaves 5904 with the cursor 4096 bytes in.
	i->count = count + written;
	iov_iter_advance(i, written);
}

// Moves the cursor forward within the remaining count; asking for more than is left is a fatal
// error. With several segments the work is done on local copies of the segment pointer and offset,
// which are stored back at the end.
void iov_iter_advance(struct iov_iter *i, size_t bytes)
{
	BUG_ON(i->count < bytes);
	// With a single segment the pointer never moves on, even when the segment is used up. Only the
	// offset grows, so count is what tells that the data has ended.
	if (i->nr_segs == 1) {
		i->iov_offset += bytes;
		i->count -= bytes;
		return;
	}
	const struct iovec *iov = i->iov;
	size_t base = i->iov_offset;
	// Zero-length segments are stepped over while bytes remain.
	while (bytes || (i->count && !iov->iov_len)) {
		// Each round takes the smaller of what the segment still holds and what is left to skip.
		// With segments of 100 and 50 bytes, an offset of 80 and 30 bytes to skip, the first round
		// takes 20 and steps to the next segment, and the second takes 10 and leaves the offset at
		// 10.
		size_t copy = iov->iov_len - base < bytes ? iov->iov_len - base : bytes;
		BUG_ON(!i->count || i->count < copy);
		i->count -= copy;
		bytes -= copy;
		base += copy;
		if (iov->iov_len == base) {
			iov++;
			base = 0;
		}
	}
	i->iov = iov;
	i->iov_offset = base;
}
EXPORT_SYMBOL(iov_iter_advance);

// Tells how many bytes can be taken without crossing into the next segment, capped by the bytes
// left in the request, since the last segment may be longer than what remains of it.
size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs == 1)
		return i->count;
	size_t seg = i->iov->iov_len - i->iov_offset;
	return i->count < seg ? i->count : seg;
}
EXPORT_SYMBOL(iov_iter_single_seg_count);

// Probes no further than the end of the current segment, so success says nothing about later
// segments. A copy that runs into those can still come up short, and the write loop has to cope
// with that.
int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes)
{
	const char __user *buf = (const char __user *)i->iov->iov_base + i->iov_offset;
	size_t seg = i->iov->iov_len - i->iov_offset;
	if (bytes > seg)
		bytes = seg;
	// This test must come before the end address is worked out, since zero bytes would put it in
	// front of the buffer. Kernel buffers are not probed.
	if (!bytes || i->kernel)
		return 0;
	// The reads only fault the pages in; the bytes are copied later.
	[[maybe_unused]] char c;
	if (get_user(c, buf))
		return -EFAULT;
	const char __user *end = buf + bytes - 1;
	// Probing the first and last byte reaches every page only if the range touches at most two.
	// The write loop keeps to this by asking for no more than a page at a time.
	if (((unsigned long)buf & PAGE_MASK) != ((unsigned long)end & PAGE_MASK) && get_user(c, end))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(iov_iter_fault_in_readable);

// Gathers bytes from consecutive segments into one kernel buffer, starting base bytes into the
// first. The caller must make sure that the segments hold that many bytes, as the loop checks only
// the byte count and not the number of segments.
size_t iovec_copy_from_user_segments(char *vaddr, const struct iovec *iov, size_t base, size_t bytes)
{
	size_t copied = 0;
	while (bytes) {
		const char __user *buf = (const char __user *)iov->iov_base + base;
		size_t copy = iov->iov_len - base < bytes ? iov->iov_len - base : bytes;
		// The starting offset applies to the first segment only.
		base = 0;
		size_t left = __copy_tofrom_user((void __user *)vaddr, buf, copy);
		copied += copy - left;
		vaddr += copy;
		bytes -= copy;
		iov++;
		// Stopping at the first shortfall keeps the result a count of bytes without a gap from the
		// start of the buffer, which the callers rely on when they advance.
		if (left)
			break;
	}
	return copied;
}
EXPORT_SYMBOL(iovec_copy_from_user_segments);

// Copies without moving the cursor. The caller advances it by the amount the filesystem accepted,
// which may be less than what was copied.
static size_t iov_iter_copy(char *kaddr, struct iov_iter *i, size_t bytes)
{
	if (i->nr_segs == 1) {
		const char __user *buf = (const char __user *)i->iov->iov_base + i->iov_offset;
		return bytes - __copy_tofrom_user((void __user *)kaddr, buf, bytes);
	}
	return iovec_copy_from_user_segments(kaddr, i->iov, i->iov_offset, bytes);
}

static noinline size_t iov_iter_copy_to_high_page(struct page *page, struct iov_iter *i, unsigned long offset,
						  size_t bytes)
{
	// The mapping is held in a fixed atomic slot, so nothing between here and the unmap may sleep.
	char *kaddr = (char *)kmap_atomic(page, KM_USER0);
	size_t copied = iov_iter_copy(kaddr + offset, i, bytes);
	kunmap_atomic(kaddr, KM_USER0);
	return copied;
}

size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes)
{
	// A low page needs no window; the caller has faults disabled.
	char *low = page_low_address(page);
	if (low)
		return iov_iter_copy(low + offset, i, bytes);
	return iov_iter_copy_to_high_page(page, i, offset, bytes);
}
EXPORT_SYMBOL(iov_iter_copy_from_user_atomic);

// The sleeping counterpart of the atomic copy: kmap leaves faults enabled, so the source may be
// brought in during the copy. It must not be called where sleeping is forbidden.
size_t iov_iter_copy_from_user(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes)
{
	char *kaddr = (char *)kmap(page);
	size_t copied = iov_iter_copy(kaddr + offset, i, bytes);
	kunmap(page);
	return copied;
}
EXPORT_SYMBOL(iov_iter_copy_from_user);

// Validates the segment array and returns the total length through count. It may lower nr_segs, so
// callers must use the updated value from then on. On an error count is left untouched.
int generic_segment_checks(const struct kiocb *iocb, const struct iovec *iov, unsigned long *nr_segs, size_t *count)
{
	bool kernel = iocb->ki_flags & KIF_KERNEL_BUF;
	s64 cnt = 0;
	for (unsigned long seg = 0; seg < *nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		if ((s32)len < 0 || (u64)len > 0x7fffffffu)
			return -EINVAL;
		cnt += (s64)len;
		// The sum is kept in 64 bits so that it can't wrap before this test. The limit keeps the
		// total representable as a positive 32-bit result, leaving negative values for errors.
		if (cnt > 0x7fffffff)
			return -EINVAL;
		if (kernel || access_ok(iov[seg].iov_base, len))
			continue;
		if (seg == 0)
			return -EFAULT;
		// A bad later segment ends the request before it.
		*nr_segs = seg;
		// The length was added before the address was checked, so the rejected segment is taken
		// out again. For lengths 100, 200 and 300 with a bad third address, the result is two
		// segments and 300 bytes.
		cnt -= (s64)len;
		break;
	}
	*count = (size_t)cnt;
	return 0;
}
EXPORT_SYMBOL(generic_segment_checks);

static size_t iov_length(const struct iovec *iov, unsigned long nr_segs)
{
	size_t n = 0;
	for (unsigned long i = 0; i < nr_segs; i++)
		n += iov[i].iov_len;
	return n;
}

// --- Reading ---

void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(file->f_path.mnt, file->f_path.dentry);
}
EXPORT_SYMBOL(file_accessed);

// A failed read: the device may not like large requests.
static void shrink_readahead_size_eio(struct file_ra_state *ra) { ra->ra_pages /= 4; }

static int fault_in_pages_writeable(char __user *uaddr, unsigned long size)
{
	if (!size)
		return 0;
	// This overwrites the first byte of the destination with zero, and the probe below may do the
	// same to the last. That is only acceptable because the caller is about to fill the buffer
	// with file data.
	if (put_user((char)0, uaddr))
		return -EFAULT;
	char __user *end = uaddr + size - 1;
	if (((unsigned long)uaddr & PAGE_MASK) != ((unsigned long)end & PAGE_MASK) && put_user((char)0, end))
		return -EFAULT;
	return 0;
}

// A high page's copy: in the atomic window after faulting the buffer in,
// and again through a sleeping mapping when that fell short.
static noinline unsigned long page_read_high(struct read_progress *desc, struct page *page, unsigned long offset,
					     unsigned long size)
{
	unsigned long left = size;
	// If the probe fails, left still equals size, and the sleeping copy below finds out how much
	// can really be delivered.
	if (desc->kernel || !fault_in_pages_writeable(desc->buf, size)) {
		char *kaddr = (char *)kmap_atomic(page, KM_USER0);
		pagefault_disable();
		left = __copy_tofrom_user(desc->buf, (const void __user *)(kaddr + offset), size);
		pagefault_enable();
		kunmap_atomic(kaddr, KM_USER0);
	}
	if (left) {
		char *kaddr = (char *)kmap(page);
		// The second attempt starts again from the beginning of the buffer and replaces left, so
		// the result counts from the start and not from where the atomic copy stopped.
		left = __copy_tofrom_user(desc->buf, (const void __user *)(kaddr + offset), size);
		kunmap(page);
	}
	return left;
}

// Copies part of a page to the reader's buffer and moves the progress record on by what arrived. A
// fault sets the error but still counts the bytes before it, so a caller can report a partial
// read. The caller must hold a reference on the page.
unsigned long page_read_to_user(struct read_progress *desc, struct page *page, unsigned long offset,
				unsigned long size)
{
	if (size > desc->count)
		size = desc->count;
	// A low page is always mapped: the copy may fault the buffer in as it
	// goes, holding only the page's reference.
	char *low = page_low_address(page);
	unsigned long left = low ? __copy_tofrom_user(desc->buf, (const void __user *)(low + offset), size)
				 : page_read_high(desc, page, offset, size);
	if (left) {
		size -= left;
		desc->error = -EFAULT;
	}
	desc->count -= size;
	desc->written += size;
	desc->buf += size;
	return size;
}
EXPORT_SYMBOL(page_read_to_user);

// The page-cache read loop over one user segment.
static void generic_file_read_segment(struct file *filp, loff_t *ppos, struct read_progress *desc)
{
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct file_ra_state *ra = &filp->f_ra;
	u32 index = (u32)(*ppos >> PAGE_SHIFT);
	u32 prev_index = (u32)(ra->prev_pos >> PAGE_SHIFT);
	unsigned prev_offset = (unsigned)(ra->prev_pos & (PAGE_SIZE - 1));
	// Rounded up to the page after the last one wanted. With 4096-byte pages, a read of 4000 bytes
	// at 5000 has index 1 and last_index 3, so read-ahead is asked for two pages.
	u32 last_index = (u32)((*ppos + (loff_t)desc->count + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned long offset = (unsigned long)(*ppos & (PAGE_SIZE - 1));
	struct page *page;
	int error;
	loff_t isize;
	u32 end_index;
	unsigned long nr, ret;

	for (;;) {
		cond_resched();
	find_page:
		page = find_get_page(mapping, index);
		if (!page) {
			page_cache_sync_readahead(mapping, ra, filp, index, last_index - index);
			page = find_get_page(mapping, index);
			if (!page)
				goto no_cached_page;
		}
		// The mark on this page is the cue to start the next read-ahead in the background, while
		// the reader still has cached pages to consume.
		if (PageReadahead(page))
			page_cache_async_readahead(mapping, ra, filp, page, index, last_index - index);
		if (!PageUptodate(page)) {
			// With blocks smaller than a page, the part being read may be valid although the whole
			// page is not. The filesystem can only be asked if it has the operation, and the page
			// lock is held during the question so that truncation can be noticed.
			if (inode->i_blkbits == PAGE_SHIFT || !mapping->a_ops->is_partially_uptodate)
				goto page_not_up_to_date;
			if (!trylock_page(page))
				goto page_not_up_to_date;
			if (!page->mapping || !mapping->a_ops->is_partially_uptodate(page, desc, offset))
				goto page_not_up_to_date_locked;
			unlock_page(page);
		}
	page_ok:
		isize = inode->i_size;
		// Subtracting one first keeps a size that is an exact multiple of the page from pointing
		// at an empty extra page. A size of 8192 with 4096-byte pages gives end_index 1, not 2.
		end_index = (u32)((isize - 1) >> PAGE_SHIFT);
		if (isize <= 0 || index > end_index) {
			put_page(page);
			goto out;
		}
		nr = PAGE_SIZE;
		if (index == end_index) {
			// The number of valid bytes in the last page, from 1 to a full page. For a size of
			// 10000 and 4096-byte pages it is 1808, so a reader at offset 1808 or beyond in page 2
			// is at the end of the file.
			nr = (unsigned long)((isize - 1) & (PAGE_SIZE - 1)) + 1;
			if (nr <= offset) {
				put_page(page);
				goto out;
			}
		}
		nr -= offset;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		// One sequential reader touching a page many times counts once.
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(page);
		prev_index = index;
		ret = page_read_to_user(desc, page, offset, nr);
		offset += ret;
		// The offset may now equal the page size, and the carry goes into the index. From offset
		// 904, copying 3192 bytes gives 4096, which becomes the next page at offset 0.
		index += (u32)(offset >> PAGE_SHIFT);
		offset &= PAGE_SIZE - 1;
		prev_offset = (unsigned)offset;
		put_page(page);
		// A short copy means either that the request is filled or that the buffer faulted, and in
		// both cases the loop is over. A full copy goes on only while bytes are still wanted.
		if (ret == nr && desc->count)
			continue;
		goto out;

	page_not_up_to_date:
		// Waiting for the lock also waits for whoever is filling the page, which is why both the
		// mapping and the up-to-date flag are looked at again once it is held. A fatal signal ends
		// the wait with an error.
		error = lock_page_killable(page);
		if (error)
			goto readpage_error;
	page_not_up_to_date_locked:
		if (!page->mapping) {
			// Truncated meanwhile.
			unlock_page(page);
			put_page(page);
			continue;
		}
		if (PageUptodate(page)) {
			unlock_page(page);
			goto page_ok;
		}
	readpage:
		// An error left by an earlier attempt must not be mistaken for the outcome of this one.
		ClearPageError(page);
		error = mapping->a_ops->readpage(filp, page);
		if (error) {
			if (error == AOP_TRUNCATED_PAGE) {
				put_page(page);
				goto find_page;
			}
			goto readpage_error;
		}
		// The operation may return before the data has arrived. Taking the lock waits for
		// completion, and only then does a missing up-to-date flag mean failure.
		if (!PageUptodate(page)) {
			error = lock_page_killable(page);
			if (error)
				goto readpage_error;
			if (!PageUptodate(page)) {
				if (!page->mapping) {
					unlock_page(page);
					put_page(page);
					goto find_page;
				}
				unlock_page(page);
				shrink_readahead_size_eio(ra);
				error = -EIO;
				goto readpage_error;
			}
			unlock_page(page);
		}
		goto page_ok;

	readpage_error:
		desc->error = error;
		put_page(page);
		goto out;

	no_cached_page:
		page = alloc_page(mapping_gfp_mask(mapping) | GFP_COLD);
		if (!page) {
			desc->error = -ENOMEM;
			goto out;
		}
		error = add_to_page_cache_lru(page, mapping, index, GFP_KERNEL);
		if (error) {
			// Drops the reference from the allocation, which frees the page since the cache did
			// not take it. If another task inserted a page at this index first, the lookup is
			// repeated to use that one.
			put_page(page);
			if (error == -EEXIST)
				goto find_page;
			desc->error = error;
			goto out;
		}
		goto readpage;
	}
out:
	// Page and offset of the end of the last copy are stored for the next read, which uses them to
	// avoid marking the same page accessed again. The fault handler compares the page part to
	// recognise sequential use.
	ra->prev_pos = ((loff_t)prev_index << PAGE_SHIFT) | prev_offset;
	*ppos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
	file_accessed(filp);
}

// Reads into the segments in order and returns the bytes read, or an error when nothing was read.
// The buffered path takes its position from the request itself and moves it on there, while pos
// serves only the direct path.
ssize_t generic_file_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
	struct file *filp = iocb->ki_filp;
	loff_t *ppos = &iocb->ki_pos;
	size_t count = 0;
	ssize_t retval = generic_segment_checks(iocb, iov, &nr_segs, &count);
	if (retval)
		return retval;

	if (filp->f_flags & O_DIRECT) {
		struct address_space *mapping = filp->f_mapping;
		if (!count)
			return 0;
		if (pos < mapping->host->i_size && mapping->a_ops->direct_IO) {
			// Dirty cached data must reach the device first, or the direct read would return the
			// older contents from there.
			retval = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)iov_length(iov, nr_segs) - 1);
			if (!retval)
				retval = mapping->a_ops->direct_IO(0, iocb, iov, pos, nr_segs);
			if (retval > 0)
				*ppos = pos + retval;
			// A result of zero falls through to the page cache, as do a position at or past the
			// end of the file and a mapping without a direct operation.
			if (retval) {
				file_accessed(filp);
				return retval;
			}
		}
	}

	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		struct read_progress desc;
		desc.written = 0;
		desc.buf = (char __user *)iov[seg].iov_base;
		desc.count = iov[seg].iov_len;
		if (!desc.count)
			continue;
		desc.error = 0;
		desc.kernel = iocb->ki_flags & KIF_KERNEL_BUF;
		generic_file_read_segment(filp, ppos, &desc);
		retval += (ssize_t)desc.written;
		if (desc.error) {
			// Bytes already delivered win over the error. The caller sees a short read, and the
			// error shows only if nothing was read at all.
			retval = retval ? retval : desc.error;
			break;
		}
		// A segment that was not filled without an error means the end of the file. Filling later
		// segments would leave a gap in the caller's data.
		if (desc.count > 0)
			break;
	}
	return retval;
}
EXPORT_SYMBOL(generic_file_aio_read);

// --- Writing ---

int should_remove_suid(struct dentry *dentry)
{
	umode_t mode = dentry->d_inode->i_mode;
	int kill = 0;
	if (mode & S_ISUID)
		kill = CHANGE_KILL_SUID;
	// Set-group-id counts only together with group execute. Without it the bit traditionally marks
	// a file for mandatory locking and does not raise privileges, so it is kept.
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		kill |= CHANGE_KILL_SGID;
	if (kill && !capable(CAP_FSETID) && S_ISREG(mode))
		return kill;
	return 0;
}
EXPORT_SYMBOL(should_remove_suid);

// Runs before any data is written, so that altered contents are never left behind a set-id bit; a
// failure here stops the write. Capabilities attached to the file go first and the mode bits
// second.
int file_remove_suid(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	int killsuid = should_remove_suid(dentry);
	int killpriv = capability_killpriv_needed(dentry);
	int error = 0;
	if (killpriv < 0)
		return killpriv;
	if (killpriv)
		error = capability_killpriv_apply(dentry);
	if (!error && killsuid) {
		struct attr_change change = {};
		// The kill bits from should_remove_suid are change flags already, so they can be merged in
		// directly.
		change.valid = CHANGE_FORCE | (u32)killsuid;
		error = notify_change(dentry, &change);
	}
	return error;
}
EXPORT_SYMBOL(file_remove_suid);

// Settles where a write really starts and how much of it is allowed, by changing pos and count in
// place. Limits shorten a write that crosses them and reject one that starts at or beyond them.
// Callers must test for a count of zero as well as for an error.
int generic_write_checks(struct file *file, loff_t *pos, size_t *count, int isblk)
{
	struct inode *inode = file->f_mapping->host;
	if (*pos < 0)
		return -EINVAL;
	if (!isblk) {
		if (file->f_flags & O_APPEND)
			*pos = inode->i_size;
		// A task without shared signal state has no limits to read and is treated as unlimited.
		// The check comes after the append adjustment, because the limit applies to the final
		// position.
		struct signal_cache *sig = current->group_signals;
		u32 limit = sig ? sig->rlimits[RLIMIT_FSIZE].rlim_cur : RLIM_INFINITY;
		if (limit != RLIM_INFINITY) {
			if (*pos >= (loff_t)limit) {
				send_sig(SIGXFSZ, current, 0);
				return -EFBIG;
			}
			if ((u64)*count > (u64)((loff_t)limit - *pos))
				*count = (size_t)((loff_t)limit - *pos);
		}
	}
	// Files opened without large-file support stop at 2 GiB minus one byte. A write of 32 bytes at
	// 0x7ffffff0 is cut to 15.
	if (!(file->f_flags & O_LARGEFILE) && *pos + (loff_t)*count > MAX_NON_LFS) {
		if (*pos >= MAX_NON_LFS)
			return -EFBIG;
		*count = (size_t)(MAX_NON_LFS - *pos);
	}
	if (!isblk) {
		loff_t max = inode->i_sb->s_maxbytes;
		if (*pos >= max) {
			// An empty write exactly at the limit is accepted; one past it, or one with data, is
			// not.
			if (*count || *pos > max)
				return -EFBIG;
		} else if ((u64)*count > (u64)(max - *pos)) {
			*count = (size_t)(max - *pos);
		}
	} else {
		if (bdev_read_only(inode->i_bdev))
			return -EPERM;
		// A device cannot grow, so its size is a hard end. Writes with data at the end get an
		// out-of-space error, and those that cross it are shortened.
		loff_t isize = inode->i_size;
		if (*pos >= isize) {
			if (*count || *pos > isize)
				return -ENOSPC;
		}
		if (*pos + (loff_t)*count > isize)
			*count = (size_t)(isize - *pos);
	}
	return 0;
}
EXPORT_SYMBOL(generic_write_checks);

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}
EXPORT_SYMBOL(pagecache_write_begin);

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			struct page *page, void *fsdata)
{
	mark_page_accessed(page);
	return mapping->a_ops->write_end(file, mapping, pos, len, copied, page, fsdata);
}
EXPORT_SYMBOL(pagecache_write_end);

// The copy loop of a buffered write: bytes written, or the error when none.
static ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_ops *a_ops = mapping->a_ops;
	// A kernel writer's copy is not to be cut short by a signal.
	unsigned flags = i->kernel ? AOP_FLAG_UNINTERRUPTIBLE : 0;
	ssize_t written = 0;
	long status = 0;
	// The throttle counts the pages itself: it is asked once per batch.
	unsigned long dirtied = 0;
	do {
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		// Each round stays within one page. With 4096-byte pages, 5000 bytes at position 4000 go
		// in rounds of 96, 4096 and 808.
		size_t bytes = PAGE_SIZE - offset < i->count ? PAGE_SIZE - offset : i->count;
		struct page *page;
		void *fsdata;
		size_t copied;
	again:
		// Faulting the source in with the page locked could need that
		// very page (a write from a mapping of the same file).
		if (iov_iter_fault_in_readable(i, bytes)) {
			status = -EFAULT;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, (unsigned)bytes, flags, &page, &fsdata);
		if (status)
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		// With faults off, a source page that has gone missing makes the copy come up short
		// instead of sleeping on a page lock this task already holds.
		pagefault_disable();
		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);
		pagefault_enable();
		flush_dcache_page(page);
		mark_page_accessed(page);
		status = a_ops->write_end(file, mapping, pos, (unsigned)bytes, (unsigned)copied, page, fsdata);
		if (status < 0)
			break;
		// What counts is the amount the filesystem accepted, not the amount copied. It may refuse
		// a short copy entirely and return zero, for instance when the rest of the page holds no
		// valid data.
		copied = (size_t)status;
		cond_resched();
		iov_iter_advance(i, copied);
		if (!copied) {
			// The atomic copy faulted: fault the source in again and
			// retry within its first segment.
			size_t seg = iov_iter_single_seg_count(i);
			// The first segment is the part the fault-in probe covers, so limiting the retry to it
			// lets the loop make progress. With segments of 10 and 5000 bytes at offset 0, the
			// retry asks for 10 bytes.
			bytes = PAGE_SIZE - offset < seg ? PAGE_SIZE - offset : seg;
			goto again;
		}
		pos += (loff_t)copied;
		written += (ssize_t)copied;
		++dirtied;
		if (dirtied == WRITE_BALANCE_BATCH || (mapping->backing_dev_info && mapping->backing_dev_info->dirty_exceeded)) {
			balance_dirty_pages_ratelimited_nr(mapping, dirtied);
			dirtied = 0;
		}
	} while (i->count);
	if (dirtied)
		balance_dirty_pages_ratelimited_nr(mapping, dirtied);
	// An error after some progress is not reported here; the caller gets a short count.
	return written ? written : status;
}

// Continues a write of which written bytes are already done: the iterator skips them, pos must
// already lie behind them, and the result includes them. Count holds only the remaining bytes and
// must not be zero, since the copy loop tests it at the end.
ssize_t generic_file_buffered_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos,
				    loff_t *ppos, size_t count, ssize_t written)
{
	struct file *file = iocb->ki_filp;
	struct iov_iter i;
	iov_iter_init(&i, iov, nr_segs, count, (size_t)written);
	i.kernel = iocb->ki_flags & KIF_KERNEL_BUF;
	ssize_t status = generic_perform_write(file, &i, pos);
	if (status >= 0) {
		written += status;
		*ppos = pos + status;
	}
	if ((file->f_flags & O_DIRECT) && written) {
		// The wait takes the mapping's error away; put it back so the
		// direct writer's own sync of this range still sees it and the
		// bytes that never reached the device are not counted as written.
		int err = filemap_write_and_wait_range(file->f_mapping, pos, pos + written - 1);
		if (err)
			__atomic_fetch_or(&file->f_mapping->flags, err == -ENOSPC ? AS_ENOSPC : AS_EIO,
					  __ATOMIC_SEQ_CST);
	}
	return written ? written : status;
}
EXPORT_SYMBOL(generic_file_buffered_write);

// Writes straight to the device while keeping the page cache consistent around it. Zero means that
// the caller should use the cache instead, and a result below count leaves the rest to it.
ssize_t generic_file_direct_write(struct kiocb *iocb, const struct iovec *iov, unsigned long *nr_segs, loff_t pos,
				  loff_t *ppos, size_t count, size_t ocount)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	// Without a direct operation the cache carries the write.
	if (!mapping->a_ops->direct_IO)
		return 0;
	// The checks may have cut the request, and the direct operation takes no separate length, so
	// the segment array itself is shortened. This changes the caller's array and nr_segs.
	if (count != ocount)
		*nr_segs = iov_shorten((struct iovec *)iov, *nr_segs, count);
	size_t write_len = iov_length(iov, *nr_segs);
	u32 end = (u32)((pos + (loff_t)write_len - 1) >> PAGE_SHIFT);
	// Earlier dirty pages are written out first, so that they cannot overwrite the new data on the
	// device later.
	ssize_t written = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)write_len - 1);
	if (written)
		return written;
	if (mapping->nrpages) {
		// Cached copies are dropped so that later reads see the new contents. A page that is busy
		// is no failure of the write: zero is returned and the data goes through the cache.
		written = invalidate_inode_pages2_range(mapping, (u32)(pos >> PAGE_SHIFT), end);
		if (written)
			return written == -EBUSY ? 0 : written;
	}
	written = mapping->a_ops->direct_IO(1, iocb, iov, pos, *nr_segs);
	// Read-ahead or a fault may have brought pages in meanwhile.
	if (mapping->nrpages)
		(void)invalidate_inode_pages2_range(mapping, (u32)(pos >> PAGE_SHIFT), end);
	if (written > 0) {
		loff_t newend = pos + written;
		// Only a write past the old end changes the size. Block devices are left out because their
		// size does not follow writes.
		if (newend > inode->i_size && !S_ISBLK(inode->i_mode)) {
			inode->i_size = newend;
			mark_inode_dirty(inode);
		}
		*ppos = newend;
	}
	return written;
}
EXPORT_SYMBOL(generic_file_direct_write);

static void wait_unfrozen(struct superblock *sb)
{
	while (__atomic_load_n(&sb->s_frozen, __ATOMIC_ACQUIRE) >= SB_FREEZE_WRITE) {
		DEFINE_WAIT(wait);
		// The task is queued before the level is read a second time. A thaw between the first test
		// and the queueing would otherwise go unnoticed, and the task could sleep with nobody left
		// to wake it.
		prepare_to_wait(&sb->s_wait_unfrozen, &wait, TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&sb->s_frozen, __ATOMIC_ACQUIRE) >= SB_FREEZE_WRITE)
			schedule();
		finish_wait(&sb->s_wait_unfrozen, &wait);
	}
}

// Performs the write without taking the inode mutex or syncing, both of which
// generic_file_aio_write adds around it. The checks work on a local position, so an append moves
// the request's own position only once data has been written.
ssize_t __generic_file_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t *ppos)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	size_t ocount = 0;
	int err = generic_segment_checks(iocb, iov, &nr_segs, &ocount);
	if (err)
		return err;
	size_t count = ocount;
	loff_t pos = *ppos;
	wait_unfrozen(inode->i_sb);

	ssize_t written = 0;
	err = generic_write_checks(file, &pos, &count, S_ISBLK(inode->i_mode));
	if (err || !count)
		return err;
	err = file_remove_suid(file);
	if (err)
		return err;
	file_update_time(file);

	if (file->f_flags & O_DIRECT) {
		written = generic_file_direct_write(iocb, iov, &nr_segs, pos, ppos, count, ocount);
		if (written < 0 || (size_t)written == count)
			return written;
		pos += written;
		count -= (size_t)written;
		// The direct part ended early, so the rest goes through the cache. The result counts both
		// parts.
		ssize_t buffered = generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, written);
		if (buffered < 0)
			return written ? written : buffered;
		// The buffered result includes the direct bytes, so they are subtracted again. If 4096 of
		// 10000 bytes at position 0 went directly, pos is 4096, buffered is 10000 and the last
		// byte is 9999.
		loff_t endbyte = pos + buffered - written - 1;
		err = do_sync_mapping_range(mapping, pos, endbyte,
					    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
		if (!err) {
			written = buffered;
			// After the sync the pages are clean and can be dropped, so that the cache does not
			// keep what a direct writer meant to bypass.
			invalidate_mapping_pages(mapping, (u32)(pos >> PAGE_SHIFT), (u32)(endbyte >> PAGE_SHIFT));
		}
		return written ? written : err;
	}
	return generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, written);
}
EXPORT_SYMBOL(__generic_file_aio_write);

ssize_t generic_file_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	BUG_ON(iocb->ki_pos != pos);
	// The mutex covers the choice of the append position, the copy and the size update, so two
	// appending writers cannot pick the same offset.
	mutex_lock(&inode->i_mutex);
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	mutex_unlock(&inode->i_mutex);
	if (ret > 0 || ret == -EIOCBQUEUED) {
		int err = generic_write_sync(file, pos, ret);
		// A failed sync replaces a positive byte count, so the caller does not take the data for
		// stored. A queued request keeps its own status.
		if (err < 0 && ret > 0)
			ret = err;
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_aio_write);

// --- File mappings ---

const struct vm_area_ops file_mapping_vm_ops = {
	.open = nullptr,
	.close = nullptr,
	.fault = filemap_fault,
	.page_mkwrite = nullptr,
	.access = nullptr,
	.clear_entry = nullptr,
};
EXPORT_SYMBOL(file_mapping_vm_ops);

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;
	// Faults fill missing pages through this operation, so a file without it cannot be mapped.
	if (!mapping->a_ops->readpage)
		return -ENOEXEC;
	file_accessed(file);
	vma->vm_ops = &file_mapping_vm_ops;
	vma->vm_flags |= AREA_CAN_NONLINEAR;
	return 0;
}
EXPORT_SYMBOL(generic_file_mmap);

int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	// The test is on the permission to write, not on current write access, because protection may
	// be raised later. Private mappings pass, since their writes go to copies and never to the
	// file.
	if ((vma->vm_flags & AREA_SHARED) && (vma->vm_flags & AREA_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}
EXPORT_SYMBOL(generic_file_readonly_mmap);

// A fault that missed the cache: read ahead for sequential use, read
// around a randomly faulted page unless the file is faulted all over.
static void mmap_sync_readahead(struct vm_area_struct *vma, struct file_ra_state *ra, struct file *file, u32 offset)
{
	struct address_space *mapping = file->f_mapping;
	// The signed 64-bit subtraction lets page 0 follow a previous position of -1, which also
	// shifts to -1.
	if ((vma->vm_flags & AREA_SEQ_READ) || (s64)offset - 1 == (ra->prev_pos >> PAGE_SHIFT)) {
		page_cache_sync_readahead(mapping, ra, file, offset, ra->ra_pages);
		return;
	}
	if (ra->mmap_miss < 0x7fffffffu)
		ra->mmap_miss++;
	// After many more misses than hits, reading around is judged to be wasted work, and only the
	// faulted page is read. Hits in filemap_fault lower the counter again, so the file can
	// recover.
	if (ra->mmap_miss > MMAP_LOTSAMISS)
		return;
	unsigned long window = readahead_limit_by_memory(ra->ra_pages);
	if (window) {
		// The window is centred on the fault, but does not start before the file. With 32 pages, a
		// fault at page 100 starts at 84 and one at page 10 starts at 0.
		ra->start = offset > window / 2 ? offset - (u32)(window / 2) : 0;
		ra->size = (u32)window;
		ra->async_size = 0;
		readahead_submit_window(ra, mapping, file);
	}
}

// Reads one page into the cache: 0 or an error.
static int page_cache_read(struct file *file, u32 offset)
{
	struct address_space *mapping = file->f_mapping;
	int ret;
	do {
		struct page *page = alloc_page(mapping_gfp_mask(mapping) | GFP_COLD);
		if (!page)
			return -ENOMEM;
		ret = add_to_page_cache_lru(page, mapping, offset, GFP_KERNEL);
		if (ret == 0)
			ret = mapping->a_ops->readpage(file, page);
		else if (ret == -EEXIST)
			ret = 0;
		// Drops the allocation's reference on all paths; the cache holds its own if the insert
		// succeeded. The caller therefore has to look the page up again. Finding it already
		// present counts as success.
		put_page(page);
	} while (ret == AOP_TRUNCATED_PAGE);
	return ret;
}

// Finds the page behind a faulting address, reading it if needed. On success the page is returned
// locked and with a reference, as the locked flag in the result tells the caller. Each failure
// path drops both first.
unsigned filemap_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	struct file_ra_state *ra = &file->f_ra;
	struct inode *inode = mapping->host;
	u32 offset = req->pgoff;
	unsigned ret = 0;
	int error;
	u64 size = ((u64)inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (offset >= size)
		return FAULT_SIGBUS;

	struct page *page = find_get_page(mapping, offset);
	if (page) {
		if (!(vma->vm_flags & AREA_RAND_READ)) {
			if (ra->mmap_miss > 0)
				ra->mmap_miss--;
			if (PageReadahead(page))
				page_cache_async_readahead(mapping, ra, file, page, offset, ra->ra_pages);
		}
		lock_page(page);
		// The page may have been truncated between the lookup and the lock, and it must not be
		// mapped once it has left this mapping.
		if (page->mapping != mapping) {
			unlock_page(page);
			put_page(page);
			goto no_cached_page;
		}
	} else {
		if (!(vma->vm_flags & AREA_RAND_READ))
			mmap_sync_readahead(vma, ra, file, offset);
		count_vm_event(PGMAJFAULT);
		ret = FAULT_MAJOR;
	retry_find:
		page = find_lock_page(mapping, offset);
		if (!page)
			goto no_cached_page;
	}

	if (!PageUptodate(page))
		goto page_not_uptodate;

	// The size again, now that the page is locked against truncation.
	size = ((u64)inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (offset >= size) {
		unlock_page(page);
		put_page(page);
		return FAULT_SIGBUS;
	}
	// Recorded so that a fault on the following page is recognised as sequential by
	// mmap_sync_readahead.
	ra->prev_pos = (loff_t)offset << PAGE_SHIFT;
	req->page = page;
	return ret | FAULT_LOCKED;

no_cached_page:
	error = page_cache_read(file, offset);
	if (error >= 0)
		goto retry_find;
	if (error == -ENOMEM)
		return FAULT_OOM;
	return FAULT_SIGBUS;

page_not_uptodate:
	ClearPageError(page);
	error = mapping->a_ops->readpage(file, page);
	if (!error) {
		// The read may still be running. Only after the page is unlocked does its up-to-date flag
		// tell whether the read worked.
		wait_on_page_locked(page);
		if (!PageUptodate(page))
			error = -EIO;
	}
	// The lock was given up for the read, so even a successful page may have been truncated since.
	// The reference is dropped and the lookup repeated, with the size checked again under the
	// lock.
	put_page(page);
	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;
	shrink_readahead_size_eio(ra);
	return FAULT_SIGBUS;
}
EXPORT_SYMBOL(filemap_fault);

}
