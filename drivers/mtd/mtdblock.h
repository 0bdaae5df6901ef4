// drivers/mtd/mtdblock.h: the caching block driver's records, for its
// start-up and the tests.
#pragma once
#include <orvane/types.h>
#include <orvane/mutex.h>
#include <orvane/mtd/blktrans.h>
#include <orvane/mtd/mtd.h>

extern "C" {
struct mtd_device;

#define MTDBLK_STATE_EMPTY 0
#define MTDBLK_STATE_CLEAN 1 // read, unchanged
#define MTDBLK_STATE_DIRTY 2 // changed, not yet on flash

// One per open device, shared by all its opens.
struct mtdblk_cache {
	struct mtd_device *mtd;
	int count;
	struct mutex cache_mutex; // write-back from flush and release
	u8 *cache_data; // one erase block, from the first write on
	u32 cache_offset;
	u32 cache_size; // 0: the device needs no erase, nothing is cached
	int cache_state;
};

extern struct mtd_blktrans mtdblock_tr;
// The cache of each open device, by device number.
extern struct mtdblk_cache *mtdblks[MAX_MTD_DEVICES];

int init_mtdblock(void);
void cleanup_mtdblock(void);
}
