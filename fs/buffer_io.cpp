// Single-buffer I/O: a locked buffer travels as a one-vector bio, and its
// completion callback gets the result. Failed buffer I/O prints nothing: it
// is left in the buffer's bits for the caller.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

static void bh_bio_done(struct bio *bio, int err)
{
	auto *bh = (struct buffer_head *)bio->bi_private;
	if (err == -EOPNOTSUPP) {
		bio->bi_flags |= 1u << BIO_EOPNOTSUPP;
		set_buffer_eopnotsupp(bh);
	}
	if (bio_flagged(bio, BIO_QUIET))
		set_buffer_quiet(bh);
	bh->b_end_io(bh, bio_flagged(bio, BIO_UPTODATE));
	bio_put(bio);
}

int submit_bh(int rw, struct buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	BUG_ON(!bh->b_end_io);
	BUG_ON(buffer_delay(bh));
	BUG_ON(buffer_unwritten(bh));
	if (buffer_ordered(bh) && (rw & WRITE))
		rw |= WRITE_BARRIER;
	// A new write supersedes the failure of the last one.
	if (test_set_buffer_req(bh) && (rw & WRITE))
		clear_buffer_write_io_error(bh);

	// Waits for memory rather than failing.
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio->bi_sector = bh->b_blocknr * (bh->b_size >> 9);
	bio->bi_bdev = bh->b_bdev;
	bio->bi_io_vec[0].bv_page = bh->b_page;
	bio->bi_io_vec[0].bv_len = bh->b_size;
	bio->bi_io_vec[0].bv_offset = (u32)bh_offset(bh);
	bio->bi_vcnt = 1;
	bio->bi_idx = 0;
	bio->bi_size = bh->b_size;
	bio->bi_end_io = bh_bio_done;
	bio->bi_private = bh;

	// Our own reference: the completion may have put the bio by the time
	// submit_bio returns, and its flags tell whether the device refused.
	bio_get(bio);
	submit_bio(rw, bio);
	int ret = bio_flagged(bio, BIO_EOPNOTSUPP) ? -EOPNOTSUPP : 0;
	bio_put(bio);
	return ret;
}
EXPORT_SYMBOL(submit_bh);

void end_buffer_read_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_read_sync);

void end_buffer_write_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_write_sync);

void bh_read_nobh_done(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

static bool kind_waits(int kind)
{
	return kind == BH_KIND_SWRITE || kind == BH_KIND_SWRITE_SYNC || kind == BH_KIND_SWRITE_SYNC_PLUG;
}

void ll_rw_block(int kind, int nr, struct buffer_head *bhs[])
{
	const bool write = kind == WRITE || kind_waits(kind);
	for (int i = 0; i < nr; i++) {
		struct buffer_head *bh = bhs[i];
		if (kind_waits(kind))
			lock_buffer(bh);
		else if (!trylock_buffer(bh))
			continue;
		if (write) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				get_bh(bh);
				submit_bh(kind == BH_KIND_SWRITE_SYNC_PLUG ? BH_RW_SYNC_UNPLUG_WRITE : WRITE, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh)) {
			bh->b_end_io = end_buffer_read_sync;
			get_bh(bh);
			submit_bh(kind, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}
EXPORT_SYMBOL(ll_rw_block);

int sync_dirty_buffer(struct buffer_head *bh)
{
	WARN_ON(atomic_read(&bh->b_count) < 1);
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_write_sync;
	int ret = submit_bh(BH_RW_SYNC_UNPLUG_WRITE, bh);
	wait_on_buffer(bh);
	if (test_clear_buffer_eopnotsupp(bh))
		return -EOPNOTSUPP;
	if (ret)
		return ret;
	return buffer_uptodate(bh) ? 0 : -EIO;
}
EXPORT_SYMBOL(sync_dirty_buffer);

int bh_submit_read(struct buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}
EXPORT_SYMBOL(bh_submit_read);

}
