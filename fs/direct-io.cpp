// Direct I/O: data moves between the caller's pinned user pages and the
// blocks the file system's mapper names, without the page cache. Pieces of
// a page that follow each other in memory and on disk are merged before
// they go into a bio, and bios are as large as the device takes. A
// synchronous call waits for its bios here; an asynchronous one may leave
// them in flight and complete the request from the last bio's completion.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/backing-dev.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/mm.h>
#include <orvane/memory.h>
#include <orvane/gfp.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/writeback.h>
#include <orvane/rwsem.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// User pages pinned at a time.
static constexpr int DIO_PAGES = 64;
// Completed bios of a synchronous request are reaped after this many new
// ones, so a long request gives its pages back as it goes.
static constexpr int DIO_REAP_EVERY = 64;
// A write: sync and unplug, the caller waits for it.
static constexpr int DIO_RW_WRITE = WRITE | (1 << BIO_RW_SYNCIO) | (1 << BIO_RW_UNPLUG);
static constexpr u64 DIO_NO_BLOCK = ~0ull;

extern "C" {

struct dio {
	// Submission state.
	struct bio *bio;             // under construction
	struct inode *inode;
	int rw;                      // READ, or DIO_RW_WRITE
	loff_t i_size;               // at the start
	int lock_type;
	unsigned blkbits;            // of the I/O unit
	unsigned blkfactor;          // file-system block bits minus blkbits
	unsigned start_zero_done;
	int pages_in_io;             // estimate of pages still to go into bios
	size_t size;                 // of the whole request

	u64 block_in_file;           // current position, in units
	unsigned blocks_available;   // in the current mapping
	u64 final_block_in_request;  // end of the current segment
	unsigned first_block_in_page;
	int boundary;
	int reap_counter;
	get_block_fn get_block;
	dio_iodone_t *end_io;
	u64 final_block_in_bio;      // disk unit after the bio's last
	u64 next_block_for_io;
	struct buffer_head map_bh;   // the mapper's last answer

	// The deferred page section.
	struct page *cur_page;
	unsigned cur_page_offset;
	unsigned cur_page_len;
	u64 cur_page_block;

	// User pages.
	int curr_page;
	int total_pages;
	unsigned long curr_user_address;
	struct page *pages[DIO_PAGES];
	unsigned head, tail;
	int page_errors;             // the first pinning error

	// Completion, under bio_lock.
	spinlock_t bio_lock;
	unsigned long refcount;      // the submitter plus the bios in flight
	struct bio *bio_list;        // completed, through bi_private
	struct task_struct *waiter;

	// Asynchronous state.
	struct kiocb *iocb;
	int is_async;
	int io_error;
	ssize_t result;              // bytes set up for I/O
};

}

namespace {

inline bool dio_writing(const struct dio *dio) { return dio->rw & WRITE; }

// Zeroes written to disk: a page of our own, made on first need and kept.
// Each use holds a reference, so it is never freed.
struct page *dio_zeroes;

struct page *dio_zero_page()
{
	struct page *page = __atomic_load_n(&dio_zeroes, __ATOMIC_ACQUIRE);
	if (page)
		return page;
	page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!page)
		return nullptr;
	struct page *none = nullptr;
	if (!__atomic_compare_exchange_n(&dio_zeroes, &none, page, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		__free_page(page);
		return none;
	}
	return page;
}

unsigned blocksize_bits(unsigned size)
{
	unsigned bits = 9;
	while ((1u << bits) < size)
		bits++;
	return bits;
}

void dio_zero_user(struct page *page, unsigned offset, unsigned len)
{
	char *p = (char *)kmap(page);
	memset(p + offset, 0, len);
	kunmap(page);
}

// Releases the pinned pages still queued.
void dio_cleanup(struct dio *dio)
{
	while (dio->head < dio->tail)
		put_page(dio->pages[dio->head++]);
	dio->head = dio->tail = 0;
}

} // namespace

extern "C" {

static int dio_refill_user_pages(struct dio *dio)
{
	int nr_pages = dio->total_pages - dio->curr_page;
	if (nr_pages > DIO_PAGES)
		nr_pages = DIO_PAGES;
	int ret = nr_pages > 0 ? get_user_pages_fast(dio->curr_user_address, nr_pages, !dio_writing(dio), dio->pages)
			       : -EFAULT;
	if (ret == 0)
		ret = -EFAULT;
	if (ret < 0 && dio->blocks_available && dio_writing(dio)) {
		// Blocks already mapped for this write get zeroes rather than
		// whatever the disk held; the error is reported at the end.
		struct page *page = dio_zero_page();
		if (!page)
			return ret;
		get_page(page);
		if (!dio->page_errors)
			dio->page_errors = ret;
		dio->pages[0] = page;
		dio->head = 0;
		dio->tail = 1;
		return 0;
	}
	if (ret < 0)
		return ret;
	dio->curr_user_address += (unsigned long)ret * PAGE_SIZE;
	dio->curr_page += ret;
	dio->head = 0;
	dio->tail = (unsigned)ret;
	return 0;
}

static struct page *dio_next_user_page(struct dio *dio)
{
	if (dio->head == dio->tail) {
		int ret = dio_refill_user_pages(dio);
		if (ret)
			return (struct page *)ERR_PTR(ret);
	}
	return dio->pages[dio->head++];
}

// Under bio_lock the count and list; the bio is finished by the waiter.
static void dio_bio_done_sync(struct bio *bio, int)
{
	auto *dio = (struct dio *)bio->bi_private;
	unsigned long flags;
	spin_lock_irqsave(&dio->bio_lock, flags);
	bio->bi_private = dio->bio_list;
	dio->bio_list = bio;
	if (--dio->refcount == 1 && dio->waiter)
		wake_up_process(dio->waiter);
	spin_unlock_irqrestore(&dio->bio_lock, flags);
}

// The result of a finished request. Whichever side finishes it releases
// the inode's allocation semaphore the submitter took (mode 1).
static ssize_t dio_finish(struct dio *dio, loff_t offset, ssize_t ret)
	// releases the i_alloc_sem taken in __blockdev_direct_IO
	NO_THREAD_SAFETY_ANALYSIS
{
	if (ret == -EIOCBQUEUED)
		ret = 0;
	ssize_t transferred = 0;
	if (dio->result) {
		transferred = dio->result;
		// Reads never report bytes past the size at the start.
		if (!dio_writing(dio) && offset + transferred > dio->i_size)
			transferred = offset < dio->i_size ? (ssize_t)(dio->i_size - offset) : 0;
	}
	if (dio->end_io && dio->result)
		dio->end_io(dio->iocb, offset, transferred, dio->map_bh.b_private);
	if (dio->lock_type == DIO_LOCKING)
		anon_up_read(&dio->inode->i_alloc_sem);
	if (!ret)
		ret = dio->page_errors;
	if (!ret)
		ret = dio->io_error;
	if (!ret)
		ret = transferred;
	return ret;
}

static int dio_bio_finish(struct dio *dio, struct bio *bio)
{
	bool uptodate = bio_flagged(bio, BIO_UPTODATE);
	if (!uptodate)
		dio->io_error = -EIO;
	if (dio->is_async && !dio_writing(dio)) {
		// Completion context: the pages are dirtied by a work item.
		bio_pages_dirty_check(bio);
	} else {
		for (unsigned v = 0; v < bio->bi_vcnt; v++) {
			struct page *page = bio->bi_io_vec[v].bv_page;
			if (!dio_writing(dio) && !PageCompound(page))
				set_page_dirty_lock(page);
			put_page(page);
		}
		bio_put(bio);
	}
	return uptodate ? 0 : -EIO;
}

static void dio_bio_done_async(struct bio *bio, int)
{
	auto *dio = (struct dio *)bio->bi_private;
	dio_bio_finish(dio, bio);
	unsigned long flags;
	spin_lock_irqsave(&dio->bio_lock, flags);
	unsigned long remaining = --dio->refcount;
	if (remaining == 1 && dio->waiter)
		wake_up_process(dio->waiter);
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	if (!remaining) {
		ssize_t ret = dio_finish(dio, dio->iocb->ki_pos, 0);
		aio_complete(dio->iocb, ret, 0);
		kfree(dio);
	}
}

// Finishes the completed bios listed so far; the first error.
static int dio_reap(struct dio *dio)
{
	int ret = 0;
	for (;;) {
		unsigned long flags;
		spin_lock_irqsave(&dio->bio_lock, flags);
		struct bio *bio = dio->bio_list;
		if (bio)
			dio->bio_list = (struct bio *)bio->bi_private;
		spin_unlock_irqrestore(&dio->bio_lock, flags);
		if (!bio)
			return ret;
		int r = dio_bio_finish(dio, bio);
		if (!ret)
			ret = r;
	}
}

static int dio_start_bio(struct dio *dio, u64 block)
{
	if (dio->reap_counter++ >= DIO_REAP_EVERY) {
		int ret = dio_reap(dio);
		dio->reap_counter = 0;
		if (ret)
			return ret;
	}
	int nr_vecs = bio_get_nr_vecs(dio->map_bh.b_bdev);
	if (nr_vecs > dio->pages_in_io)
		nr_vecs = dio->pages_in_io;
	BUG_ON(nr_vecs <= 0);
	struct bio *bio = bio_alloc(GFP_KERNEL, nr_vecs);
	bio->bi_bdev = dio->map_bh.b_bdev;
	bio->bi_sector = block << (dio->blkbits - 9);
	bio->bi_end_io = dio->is_async ? dio_bio_done_async : dio_bio_done_sync;
	dio->bio = bio;
	dio->boundary = 0;
	return 0;
}

static void dio_submit_bio(struct dio *dio)
{
	struct bio *bio = dio->bio;
	bio->bi_private = dio;
	unsigned long flags;
	spin_lock_irqsave(&dio->bio_lock, flags);
	dio->refcount++;
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	if (dio->is_async && !dio_writing(dio))
		bio_pages_set_dirty(bio);
	dio->bio = nullptr;
	dio->boundary = 0;
	submit_bio(dio->rw, bio);
}

// 0 when the bio took the whole section.
static int dio_add_cur_page(struct dio *dio)
{
	int ret = bio_add_page(dio->bio, dio->cur_page, dio->cur_page_len, dio->cur_page_offset);
	if (ret != (int)dio->cur_page_len)
		return 1;
	if (dio->cur_page_offset + dio->cur_page_len == PAGE_SIZE)
		dio->pages_in_io--;
	get_page(dio->cur_page);
	dio->final_block_in_bio = dio->cur_page_block + (dio->cur_page_len >> dio->blkbits);
	return 0;
}

static int dio_flush_cur_page(struct dio *dio)
{
	// A section that does not continue the bio on disk, or a mapper that
	// is about to read metadata, ends the bio.
	if (dio->bio && (dio->final_block_in_bio != dio->cur_page_block || dio->boundary))
		dio_submit_bio(dio);
	if (!dio->bio) {
		int ret = dio_start_bio(dio, dio->cur_page_block);
		if (ret)
			return ret;
	}
	if (dio_add_cur_page(dio)) {
		dio_submit_bio(dio);
		int ret = dio_start_bio(dio, dio->cur_page_block);
		if (ret)
			return ret;
		BUG_ON(dio_add_cur_page(dio));
	}
	return 0;
}

static int dio_queue_page_section(struct dio *dio, struct page *page, unsigned offset, unsigned len, u64 block)
{
	int ret = 0;
	if (dio->cur_page == page && dio->cur_page_offset + dio->cur_page_len == offset &&
	    dio->cur_page_block + (dio->cur_page_len >> dio->blkbits) == block) {
		dio->cur_page_len += len;
		if (dio->boundary) {
			ret = dio_flush_cur_page(dio);
			put_page(dio->cur_page);
			dio->cur_page = nullptr;
		}
		return ret;
	}
	if (dio->cur_page) {
		ret = dio_flush_cur_page(dio);
		put_page(dio->cur_page);
		dio->cur_page = nullptr;
		if (ret)
			return ret;
	}
	get_page(page);
	dio->cur_page = page;
	dio->cur_page_offset = offset;
	dio->cur_page_len = len;
	dio->cur_page_block = block;
	return 0;
}

// With units finer than the file system's blocks, a new block's units
// before the request (start) or after it (end) are written with zeroes:
// whatever the disk held there must not show through.
static void dio_zero_partial_block(struct dio *dio, int end)
{
	dio->start_zero_done = 1;
	if (!dio->blkfactor || !(dio->map_bh.b_state & BH_NEW))
		return;
	unsigned per_fs_block = 1u << dio->blkfactor;
	auto units = (unsigned)(dio->block_in_file & (per_fs_block - 1));
	if (!units)
		return;
	if (end)
		units = per_fs_block - units;
	struct page *zeroes = dio_zero_page();
	if (!zeroes) {
		// Better no write than stale bytes around it.
		if (!dio->page_errors)
			dio->page_errors = -ENOMEM;
		return;
	}
	if (dio_queue_page_section(dio, zeroes, 0, units << dio->blkbits, dio->next_block_for_io))
		return;
	dio->next_block_for_io += units;
}

static int dio_map_more_blocks(struct dio *dio)
{
	int ret = dio->page_errors;
	if (ret)
		return ret;
	BUG_ON(dio->block_in_file >= dio->final_block_in_request);
	struct inode *inode = dio->inode;
	u64 fs_start = dio->block_in_file >> dio->blkfactor;
	u64 units = dio->final_block_in_request - dio->block_in_file;
	u64 fs_count = units >> dio->blkfactor;
	if (units & ((1u << dio->blkfactor) - 1))
		fs_count++;
	// b_size is 32 bits: a longer answer is asked for again later.
	u64 max_count = 0xffffffffull >> inode->i_blkbits;
	if (fs_count > max_count)
		fs_count = max_count;
	struct buffer_head *map_bh = &dio->map_bh;
	map_bh->b_state = 0;
	map_bh->b_size = (u32)(fs_count << inode->i_blkbits);
	int create = dio_writing(dio);
	if (dio->lock_type == DIO_LOCKING) {
		// Only past the size: holes inside the file are left to the
		// buffered path.
		if (dio->block_in_file < ((u64)inode->i_size >> dio->blkbits))
			create = 0;
	} else if (dio->lock_type == DIO_NO_LOCKING) {
		create = 0;
	}
	return dio->get_block(inode, fs_start, map_bh, create);
}

// One user segment: 0, or the error that stops the request.
static int dio_worker(struct dio *dio)
{
	const unsigned blkbits = dio->blkbits;
	const unsigned blocks_per_page = (unsigned)(PAGE_SIZE >> blkbits);
	struct buffer_head *map_bh = &dio->map_bh;
	unsigned block_in_page = dio->first_block_in_page;
	int ret = 0;

	while (dio->block_in_file < dio->final_block_in_request) {
		struct page *page = dio_next_user_page(dio);
		if (IS_ERR(page))
			return (int)PTR_ERR(page);
		while (block_in_page < blocks_per_page) {
			unsigned offset_in_page = block_in_page << blkbits;
			if (!dio->blocks_available) {
				ret = dio_map_more_blocks(dio);
				if (ret) {
					put_page(page);
					return ret;
				}
				if (map_bh->b_state & BH_MAPPED) {
					dio->blocks_available = map_bh->b_size >> blkbits;
					dio->next_block_for_io = map_bh->b_blocknr << dio->blkfactor;
					if (map_bh->b_state & BH_NEW) {
						// Cached copies of the new blocks are stale.
						for (u32 b = 0; b < map_bh->b_size >> dio->inode->i_blkbits; b++)
							unmap_underlying_metadata(map_bh->b_bdev, map_bh->b_blocknr + b);
					}
					if (dio->blkfactor) {
						auto rem = (unsigned)(dio->block_in_file & ((1u << dio->blkfactor) - 1));
						if (!(map_bh->b_state & BH_NEW))
							dio->next_block_for_io += rem;
						dio->blocks_available =
							dio->blocks_available > rem ? dio->blocks_available - rem : 0;
					}
					if (!dio->blocks_available) {
						// A mapped answer of nothing would spin.
						put_page(page);
						return -EIO;
					}
				}
			}

			if (!(map_bh->b_state & BH_MAPPED)) {
				if (dio_writing(dio)) {
					put_page(page);
					return -ENOTBLK;
				}
				u64 unit = 1ull << blkbits;
				u64 size_units = ((u64)dio->inode->i_size + unit - 1) >> blkbits;
				if (dio->block_in_file >= size_units) {
					// End of file.
					put_page(page);
					return 0;
				}
				// A hole reads as zeroes, without I/O.
				dio_zero_user(page, offset_in_page, 1u << blkbits);
				dio->block_in_file++;
				block_in_page++;
			} else {
				if (dio->blkfactor && !dio->start_zero_done)
					dio_zero_partial_block(dio, 0);
				u64 chunk = dio->blocks_available;
				if (chunk > blocks_per_page - block_in_page)
					chunk = blocks_per_page - block_in_page;
				if (chunk > dio->final_block_in_request - dio->block_in_file)
					chunk = dio->final_block_in_request - dio->block_in_file;
				BUG_ON(!chunk);
				dio->boundary = (map_bh->b_state & BH_BOUNDARY) != 0;
				ret = dio_queue_page_section(dio, page, offset_in_page, (unsigned)chunk << blkbits,
							     dio->next_block_for_io);
				if (ret) {
					put_page(page);
					return ret;
				}
				dio->next_block_for_io += chunk;
				dio->block_in_file += chunk;
				block_in_page += (unsigned)chunk;
				dio->blocks_available -= (unsigned)chunk;
			}
			BUG_ON(dio->block_in_file > dio->final_block_in_request);
			if (dio->block_in_file == dio->final_block_in_request)
				break;
		}
		put_page(page);
		block_in_page = 0;
	}
	return 0;
}

// The next completed bio, sleeping while bios are in flight and none is
// listed; null when nothing is left.
static struct bio *dio_await_one(struct dio *dio)
{
	unsigned long flags;
	spin_lock_irqsave(&dio->bio_lock, flags);
	while (dio->refcount > 1 && !dio->bio_list) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		dio->waiter = get_current();
		spin_unlock_irqrestore(&dio->bio_lock, flags);
		io_schedule();
		spin_lock_irqsave(&dio->bio_lock, flags);
		dio->waiter = nullptr;
	}
	struct bio *bio = dio->bio_list;
	if (bio)
		dio->bio_list = (struct bio *)bio->bi_private;
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	return bio;
}

static void dio_wait_all(struct dio *dio)
{
	while (struct bio *bio = dio_await_one(dio))
		dio_bio_finish(dio, bio);
}

// Runs every segment, sends what is left and waits unless the request may
// complete later.
static ssize_t dio_run(struct dio *dio, struct bdev *bdev, const struct iovec *iov, loff_t offset,
		       unsigned long nr_segs)
	// releases the i_mutex a mode-1 read took in __blockdev_direct_IO
	NO_THREAD_SAFETY_ANALYSIS
{
	struct inode *inode = dio->inode;
	const unsigned blkbits = dio->blkbits;
	ssize_t ret = 0;

	dio->block_in_file = (u64)offset >> blkbits;
	dio->final_block_in_bio = DIO_NO_BLOCK;
	dio->next_block_for_io = DIO_NO_BLOCK;
	dio->i_size = inode->i_size;
	spin_lock_init(&dio->bio_lock);
	dio->refcount = 1;
	if (dio->blkfactor)
		dio->pages_in_io = 2;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		auto addr = (unsigned long)iov[seg].iov_base;
		dio->pages_in_io +=
			(int)((addr + iov[seg].iov_len + PAGE_SIZE - 1) / PAGE_SIZE - addr / PAGE_SIZE);
	}

	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		auto addr = (unsigned long)iov[seg].iov_base;
		size_t bytes = iov[seg].iov_len;
		dio->size += bytes;
		dio->first_block_in_page = (unsigned)((addr & (PAGE_SIZE - 1)) >> blkbits);
		dio->final_block_in_request = dio->block_in_file + (bytes >> blkbits);
		// A segment that ended at the end of file may leave pins behind.
		dio_cleanup(dio);
		dio->curr_page = 0;
		dio->total_pages = 0;
		if (addr & (PAGE_SIZE - 1)) {
			size_t rest = PAGE_SIZE - (addr & (PAGE_SIZE - 1));
			dio->total_pages++;
			bytes = bytes > rest ? bytes - rest : 0;
		}
		dio->total_pages += (int)((bytes + PAGE_SIZE - 1) / PAGE_SIZE);
		dio->curr_user_address = addr;

		ret = dio_worker(dio);

		dio->result += (ssize_t)(iov[seg].iov_len -
					 ((dio->final_block_in_request - dio->block_in_file) << blkbits));
		if (ret) {
			dio_cleanup(dio);
			break;
		}
	}

	if (ret == -ENOTBLK && dio_writing(dio))
		ret = 0; // the caller writes the rest through the page cache
	dio_zero_partial_block(dio, 1);
	if (dio->cur_page) {
		int r = dio_flush_cur_page(dio);
		if (!ret)
			ret = r;
		put_page(dio->cur_page);
		dio->cur_page = nullptr;
	}
	if (dio->bio)
		dio_submit_bio(dio);
	struct blkdev_queue *q = bdev ? bdev_get_queue(bdev) : nullptr;
	struct backing_dev_info *bdi = q ? &q->backing_dev_info : inode->i_mapping->backing_dev_info;
	if (bdi && bdi->unplug_io_fn)
		bdi->unplug_io_fn(bdi, nullptr);
	dio_cleanup(dio);
	if (!dio_writing(dio) && dio->lock_type == DIO_LOCKING)
		mutex_unlock(&inode->i_mutex);

	BUG_ON(ret == -EIOCBQUEUED);
	if (dio->is_async && !ret && dio->result && (size_t)dio->result == dio->size)
		ret = -EIOCBQUEUED;
	if (ret != -EIOCBQUEUED)
		dio_wait_all(dio);

	unsigned long flags;
	spin_lock_irqsave(&dio->bio_lock, flags);
	unsigned long left = --dio->refcount;
	spin_unlock_irqrestore(&dio->bio_lock, flags);
	if (!left) {
		ret = dio_finish(dio, offset, ret);
		kfree(dio);
	} else {
		BUG_ON(ret != -EIOCBQUEUED);
	}
	return ret;
}

ssize_t __blockdev_direct_IO(int rw, struct kiocb *iocb, struct inode *inode, struct bdev *bdev,
			     const struct iovec *iov, loff_t offset, unsigned long nr_segs, get_block_fn get_block,
			     dio_iodone_t end_io, int lock_type)
	// the mode-1 locks are released in dio_run and dio_finish
	NO_THREAD_SAFETY_ANALYSIS
{
	if (rw & WRITE)
		rw = DIO_RW_WRITE;
	unsigned blkbits = inode->i_blkbits;
	// The device's unit, where a request is finer than the file system's
	// blocks; never coarser than those.
	unsigned bdev_blkbits = bdev ? blocksize_bits(queue_logical_block_size(bdev_get_queue(bdev))) : 0;
	bool device_unit = bdev && bdev_blkbits <= blkbits;
	u64 mask = (1ull << blkbits) - 1;

	if ((u64)offset & mask) {
		if (!device_unit)
			return -EINVAL;
		blkbits = bdev_blkbits;
		mask = (1ull << blkbits) - 1;
		if ((u64)offset & mask)
			return -EINVAL;
	}
	loff_t end = offset;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		auto addr = (u64)(unsigned long)iov[seg].iov_base;
		u64 size = iov[seg].iov_len;
		end += (loff_t)size;
		if ((addr & mask) || (size & mask)) {
			if (device_unit)
				blkbits = bdev_blkbits;
			mask = (1ull << blkbits) - 1;
			if ((addr & mask) || (size & mask))
				return -EINVAL;
		}
	}

	auto *dio = (struct dio *)kzalloc(sizeof(struct dio), GFP_KERNEL);
	if (!dio)
		return -ENOMEM;
	dio->lock_type = lock_type;
	bool retake_mutex = false;
	if (lock_type != DIO_NO_LOCKING) {
		if (!(rw & WRITE) && end > offset) {
			if (lock_type == DIO_LOCKING)
				mutex_lock(&inode->i_mutex);
			int err = filemap_write_and_wait_range(inode->i_mapping, offset, end - 1);
			if (err) {
				if (lock_type == DIO_LOCKING)
					mutex_unlock(&inode->i_mutex);
				kfree(dio);
				return err;
			}
			if (lock_type == DIO_OWN_LOCKING) {
				mutex_unlock(&inode->i_mutex);
				retake_mutex = true;
			}
		}
		if (lock_type == DIO_LOCKING)
			anon_down_read(&inode->i_alloc_sem);
	}

	dio->inode = inode;
	dio->rw = rw;
	dio->blkbits = blkbits;
	dio->blkfactor = inode->i_blkbits - blkbits;
	dio->get_block = get_block;
	dio->end_io = end_io;
	dio->iocb = iocb;
	// A write past the size must be done before the size moves: it is
	// always waited for.
	dio->is_async = iocb && !is_sync_kiocb(iocb) && !((rw & WRITE) && end > inode->i_size);

	ssize_t ret = dio_run(dio, bdev, iov, offset, nr_segs);

	// Blocks a failed extending write instantiated past the size go.
	if ((rw & WRITE) && ret < 0 && ret != -EIOCBQUEUED && lock_type == DIO_LOCKING && end > inode->i_size)
		(void)vmtruncate(inode, inode->i_size);
	if (retake_mutex)
		mutex_lock(&inode->i_mutex);
	return ret;
}
EXPORT_SYMBOL(__blockdev_direct_IO);

}
