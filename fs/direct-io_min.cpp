// Direct I/O before the asynchronous engine: each piece of a user page is
// mapped through get_block and moved with one synchronous bio on the pinned
// page; holes read as zeros and end a write, reads stop at the end of the
// file, and a device error fails the whole call. Only the caller's locking
// (block devices) is offered.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/mm.h>
#include <orvane/memory.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/writeback.h>
#include <orvane/completion.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

struct dio_sync_bio {
	struct bio bio;
	struct biovec vec;
	struct completion done;
	int error;
};

void dio_sync_end(struct bio *bio, int error)
{
	auto *b = container_of(bio, struct dio_sync_bio, bio);
	b->error = error;
	complete(&b->done);
}

int dio_io_sync(int rw, struct bdev *bdev, u64 sector, struct page *page, u32 offset, u32 len)
{
	struct dio_sync_bio b;
	memset(&b, 0, sizeof(b));
	init_completion(&b.done);
	b.vec = {page, len, offset};
	b.bio.bi_sector = sector;
	b.bio.bi_bdev = bdev;
	b.bio.bi_flags = 1u << BIO_UPTODATE;
	b.bio.bi_vcnt = 1;
	b.bio.bi_size = len;
	b.bio.bi_max_vecs = 1;
	b.bio.bi_io_vec = &b.vec;
	b.bio.bi_end_io = dio_sync_end;
	atomic_set(&b.bio.bi_cnt, 1);
	submit_bio(rw ? 0xc1 : 0, &b.bio);
	wait_for_completion(&b.done);
	return b.error;
}

bool aligned(unsigned long v, unsigned long mask) { return !(v & mask); }

} // namespace

extern "C" {

ssize_t __blockdev_direct_IO(int rw, struct kiocb *iocb, struct inode *inode, struct bdev *bdev,
			     const struct iovec *iov, loff_t offset, unsigned long nr_segs, get_block_fn get_block,
			     dio_iodone_t end_io, int lock_type)
{
	if (lock_type != DIO_NO_LOCKING)
		return -EINVAL;
	unsigned blkbits = inode->i_blkbits;
	unsigned long mask = (1ul << blkbits) - 1;
	bool unit_aligned = aligned((unsigned long)offset, mask);
	for (unsigned long s = 0; s < nr_segs; s++)
		unit_aligned = unit_aligned && aligned((unsigned long)iov[s].iov_base, mask) &&
			       aligned(iov[s].iov_len, mask);
	if (!unit_aligned) {
		// The device's sectors are the smallest unit left.
		unsigned long dmask = (unsigned long)queue_logical_block_size(bdev_get_queue(bdev)) - 1;
		if (!aligned((unsigned long)offset, dmask))
			return -EINVAL;
		for (unsigned long s = 0; s < nr_segs; s++)
			if (!aligned((unsigned long)iov[s].iov_base, dmask) || !aligned(iov[s].iov_len, dmask))
				return -EINVAL;
	}

	loff_t pos = offset;
	loff_t end = rw ? ~0ull >> 1 : inode->i_size;
	ssize_t done = 0;
	int err = 0, io_err = 0;
	for (unsigned long s = 0; s < nr_segs && !err; s++) {
		unsigned long addr = (unsigned long)iov[s].iov_base;
		size_t left = iov[s].iov_len;
		while (left && pos < end && !err) {
			u32 in_page = (u32)(addr & (PAGE_SIZE - 1));
			u32 piece = (u32)PAGE_SIZE - in_page;
			if (piece > left)
				piece = (u32)left;
			// Never past the end of the current block.
			u32 in_block = (u32)(pos & (loff_t)mask);
			if (piece > (1u << blkbits) - in_block)
				piece = (1u << blkbits) - in_block;
			if ((loff_t)piece > end - pos)
				piece = (u32)(end - pos);
			struct buffer_head bh {};
			bh.b_size = 1u << blkbits;
			err = get_block(inode, (u64)pos >> blkbits, &bh, rw);
			if (err)
				break;
			struct page *page;
			if (get_user_pages_fast(addr, 1, !rw, &page) != 1) {
				err = -EFAULT;
				break;
			}
			if (!(bh.b_state & BH_MAPPED)) {
				if (rw) {
					put_page(page);
					goto out; // a hole: the caller writes the rest through the cache
				}
				char *p = (char *)kmap(page);
				memset(p + in_page, 0, piece);
				kunmap(page);
			} else {
				u64 sector = (bh.b_blocknr << (blkbits - 9)) + (in_block >> 9);
				err = dio_io_sync(rw, bh.b_bdev, sector, page, in_page, piece);
				io_err = err;
			}
			if (!rw && !err)
				set_page_dirty_lock(page);
			put_page(page);
			if (err)
				break;
			done += piece;
			pos += piece;
			addr += piece;
			left -= piece;
		}
	}
out:
	if (end_io && done)
		end_io(iocb, offset, done, nullptr);
	// A device error is the caller's error even after some blocks moved:
	// a short count would send the rest through the cache and hide it.
	if (io_err)
		return io_err;
	return done ? done : err;
}
EXPORT_SYMBOL(__blockdev_direct_IO);
}
