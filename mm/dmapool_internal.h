// mm/dmapool_internal.h: what the pools and their devices' "pools" file
// share. The file side needs the driver model, which host programs of the
// pools alone leave out.
#pragma once
#include <orvane/dmapool.h>
#include <orvane/mutex.h>

struct device;

struct dma_pool_chunk {
	struct list_head link;
	void *cpu_addr;
	u64 bus_addr;
	u32 blocks_used;
	u32 next_free;
};

// Guards every device's list of pools and its "pools" file.
extern struct mutex dma_pools_mutex;

extern "C" {
// The "pools" file of a device that gets its first pool, and its removal
// with the last; 0 or a negative error.
int dma_pools_file_create(struct device *dev);
void dma_pools_file_remove(struct device *dev);
// The device's driver name for the messages ("" without a driver).
const char *dma_pool_driver_name(struct device *dev);
}
