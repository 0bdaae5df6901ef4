// Access-pattern advice for open files: the read-ahead window and the page
// cache follow it.
#include <orvane/mm.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/readahead.h>
#include <orvane/backing-dev.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/abi/mman.h>


// The device state bit of writes waiting on a congested queue.
#define BDI_WRITE_CONGESTED 4

// Applies one piece of advice to an open file and returns 0 or a negative error. The caller holds
// a reference to the file.
static long advise_file(struct file *file, loff_t offset, loff_t len, int advice)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	struct address_space *mapping = file->f_mapping;
	if (!mapping || len < 0)
		return -EINVAL;
	// Such a mapping is given no read-ahead or cache work: known advice succeeds without effect,
	// other values are still refused.
	if (mapping->a_ops && mapping->a_ops->get_xip_mem)
		return advice >= POSIX_FADV_NORMAL && advice <= POSIX_FADV_NOREUSE ? 0 : -EINVAL;
	// endbyte is the last byte, inclusive: offset 4096 and len 100 give 4195. A zero len or a sum
	// that overflows gives -1, the highest value once cast to u64.
	loff_t endbyte = (loff_t)((u64)offset + (u64)len);
	if (!len || endbyte < len)
		endbyte = -1; // to the end of the file
	else
		endbyte--;
	struct backing_dev_info *bdi = mapping->backing_dev_info;
	const u32 dev_max = bdi ? bdi->ra_pages : 0;
	switch (advice) {
	case POSIX_FADV_NORMAL:
		// f_mode is changed by read-modify-write, so the lock keeps two callers from losing each
		// other's bits.
		spin_lock(&file->f_lock);
		file->f_ra.ra_pages = dev_max;
		file->f_mode &= ~FM_RANDOM;
		spin_unlock(&file->f_lock);
		return 0;
	case POSIX_FADV_RANDOM:
		spin_lock(&file->f_lock);
		// ra_pages stays as it was; NORMAL and SEQUENTIAL set it again when they clear the bit.
		file->f_mode |= FM_RANDOM;
		spin_unlock(&file->f_lock);
		return 0;
	case POSIX_FADV_SEQUENTIAL:
		spin_lock(&file->f_lock);
		file->f_ra.ra_pages = dev_max * 2;
		file->f_mode &= ~FM_RANDOM;
		spin_unlock(&file->f_lock);
		return 0;
	case POSIX_FADV_WILLNEED: {
		if (!mapping->a_ops || !mapping->a_ops->readpage)
			return -EINVAL;
		u32 first = (u32)((u64)offset >> PAGE_SHIFT);
		u32 last = (u32)((u64)endbyte >> PAGE_SHIFT);
		// With 4096-byte pages, offset 5000 and len 10000 cover pages 1 to 3, so nr is 3. Where
		// unsigned long has 32 bits, the full index range wraps to 0, hence the test below.
		unsigned long nr = (unsigned long)(last - first) + 1;
		if (!nr)
			nr = ~0ul;
		int ret = readahead_force_range(mapping, file, first, nr);
		return ret < 0 ? ret : 0;
	}
	case POSIX_FADV_DONTNEED: {
		// Invalidation passes over dirty pages, so their writeback is started first, though not
		// waited for. A congested queue is not given more.
		if (!bdi || !(bdi->state & (1ul << BDI_WRITE_CONGESTED)))
			filemap_flush(mapping);
		// Only whole pages go: a partial page at the start stays.
		u64 first = ((u64)offset + PAGE_SIZE - 1) >> PAGE_SHIFT;
		u64 last = (u64)endbyte >> PAGE_SHIFT;
		// A range inside one page can leave nothing: offset 100 and len 200 give first 1 and last
		// 0.
		if (last >= first)
			invalidate_mapping_pages(mapping, (u32)first, (u32)last);
		return 0;
	}
	case POSIX_FADV_NOREUSE:
		return 0;
	default:
		return -EINVAL;
	}
}

extern "C" long file_advise_common(int fd, loff_t offset, loff_t len, int advice)
{
	struct file *file = fget((unsigned)fd);
	if (!file)
		return -EBADF;
	// The reference from fget keeps the file alive even if another thread closes the descriptor
	// meanwhile.
	long ret = advise_file(file, offset, len, advice);
	fput(file);
	return ret;
}

extern "C" long sys_file_advise(int fd, loff_t offset, u32 len, int advice)
{
	// len is unsigned here, so the widened value is never negative.
	return file_advise_common(fd, offset, (loff_t)len, advice);
}

// Slot 233: the offset's words in the third and fourth registers.
extern "C" long sys_fadvise64(int fd, u32, u32 offset_high, u32 offset_low, u32 len, int advice)
{
	// The high word is widened before the shift, as shifting a u32 by 32 is undefined: high 1 and
	// low 0x1000 give 0x100001000.
	return sys_file_advise(fd, (loff_t)(((u64)offset_high << 32) | offset_low), len, advice);
}
