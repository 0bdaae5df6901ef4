// include/orvane/backing-dev.h: backing devices, the writeback, read-ahead
// and congestion state shared by the page caches on one device.
#pragma once
#include <orvane/types.h>

// capabilities bits.
#define BDI_CAP_NO_ACCT_DIRTY 0x1u
#define BDI_CAP_NO_WRITEBACK 0x2u
#define BDI_CAP_MAP_COPY 0x4u
#define BDI_CAP_MAP_DIRECT 0x8u
#define BDI_CAP_READ_MAP 0x10u
#define BDI_CAP_WRITE_MAP 0x20u
#define BDI_CAP_EXEC_MAP 0x40u
#define BDI_CAP_NO_ACCT_WB 0x80u
#define BDI_CAP_SWAP_BACKED 0x100u

// state bits: the device is congested for synchronous (read) requests.
#define BDI_SYNC_CONGESTED 8

extern "C" {
struct backing_dev_info {
	const char *name;
	u32 ra_pages;     // read-ahead window in pages
	u32 capabilities;
	unsigned long state;
};

// The device of instances that name none in particular, and the one of
// instances without any device (no writeback at all).
extern struct backing_dev_info default_backing_dev_info;
extern struct backing_dev_info noop_backing_dev_info;

// Sets up a backing device record: 0 or a negative error; undone by bdi_destroy.
int bdi_init(struct backing_dev_info *bdi);
void bdi_destroy(struct backing_dev_info *bdi);
// Sleeps up to timeout ticks until a device leaves congestion of the kind
// (sync non-zero: synchronous); the ticks left.
long congestion_wait(int sync, long timeout);
}

static inline bool bdi_read_congested(const struct backing_dev_info *bdi)
{
	return bdi && (bdi->state & (1ul << BDI_SYNC_CONGESTED));
}
static inline bool bdi_cap_account_dirty(const struct backing_dev_info *bdi)
{
	return bdi && !(bdi->capabilities & BDI_CAP_NO_ACCT_DIRTY);
}
static inline bool bdi_cap_writeback_dirty(const struct backing_dev_info *bdi)
{
	return bdi && !(bdi->capabilities & BDI_CAP_NO_WRITEBACK);
}
static inline bool bdi_cap_swap_backed(const struct backing_dev_info *bdi)
{
	return bdi && (bdi->capabilities & BDI_CAP_SWAP_BACKED);
}
