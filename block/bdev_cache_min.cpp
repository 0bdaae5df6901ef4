// No block device can be opened, so there is no device inode to cache and
// no internal mount to make.
#include <orvane/blkdev.h>

extern "C" void bdev_cache_boot_init(void) {}
extern "C" unsigned long nr_blockdev_pages(void) { return 0; }
