// drivers/mtd/mtd_blkdevs.h: what of the block-translation core the translator
// start-up and the tests reach.
#pragma once
#include <orvane/mtd/blktrans.h>

extern "C" {
struct request;
struct bdev_disk_ops;
struct mtd_user;

// The operations every translator disk gets.
extern const struct bdev_disk_ops mtd_blktrans_ops;
// Tells translators of devices as they come and go.
extern struct mtd_user blktrans_user;

// One chunk of a request: 0 or -EIO (or the discard's result).
int mtd_blktrans_do_request(struct mtd_blktrans *tr, struct mtd_blktrans_dev *dev, struct request *req);
// The request thread "%sd" of a translator.
int mtd_blktrans_thread(void *arg);
void mtd_blktrans_exit(void);
}
