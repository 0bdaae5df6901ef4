// A block layer of named test devices for the super-block tests: it
// defines every call of the minimal block layer, so that one stays out of
// the test program.
#pragma once
#include <orvane/blkdev.h>

// Makes a device openable under name; null name removes it.
void fake_bdev_add(struct bdev *bdev, const char *name, u32 dev, u32 block_size);
void fake_bdev_reset(void);
// The device's read-only mark.
void fake_bdev_set_ro(struct bdev *bdev, int ro);
extern int fake_bdev_opens;  // open minus close
extern int fake_bdev_syncs;
