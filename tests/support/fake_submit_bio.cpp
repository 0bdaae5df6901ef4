// Host stand-in for the request road, for programs whose devices are
// make-request functions of their own: a bio goes straight to its queue's
// function (a device without one fails it), and no statistics are kept.
// Without the queue core there is no queue directory either: these
// programs add no disk, and adding one is a test error.
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/errno.h>

extern "C" {
void submit_bio(int rw, struct bio *bio)
{
	bio->bi_rw |= (u32)rw;
	struct blkdev_queue *q = bio->bi_bdev ? bdev_get_queue(bio->bi_bdev) : nullptr;
	if (!q || !q->make_request_fn) {
		bio->bi_flags &= ~(1u << BIO_UPTODATE);
		if (bio->bi_end_io)
			bio->bi_end_io(bio, -EIO);
		return;
	}
	q->make_request_fn(q, bio);
}
void part_round_stats(int, struct disk_part *) {}
// No merging here: each vector is a segment of its own.
void blk_recount_segments(struct blkdev_queue *, struct bio *bio)
{
	bio->bi_phys_segments = bio->bi_vcnt;
	bio->bi_flags |= 1u << BIO_SEG_VALID;
}

int blk_queue_dir_add(struct gendisk *)
{
	std::fprintf(stderr, "fake_submit_bio: a disk added in a program without the request-queue core\n");
	std::abort();
}
void blk_cleanup_queue(struct blkdev_queue *)
{
	std::fprintf(stderr, "fake_submit_bio: a queue released in a program without the request-queue core\n");
	std::abort();
}
void blk_queue_dir_remove(struct gendisk *)
{
	std::fprintf(stderr, "fake_submit_bio: a disk removed in a program without the request-queue core\n");
	std::abort();
}
}
