// Submission before the request road: a bio goes straight to its queue's
// make-request function; a device without a queue fails it.
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

void submit_bio(int rw, struct bio *bio)
{
	bio->bi_rw |= (u32)rw;
	struct blkdev_queue *q = bio->bi_bdev ? bdev_get_queue(bio->bi_bdev) : nullptr;
	if (!q || !q->make_request_fn) {
		bio_endio(bio, -EIO);
		return;
	}
	q->make_request_fn(q, bio);
}
EXPORT_SYMBOL(submit_bio);

}
