// The "pools" file of a device that owns DMA pools: the kernel check
// "dma_pools_file" leaves /sys/devices/ktest_pools with two live pools
// (blocks in use) and /sys/devices/ktest_nopools, whose only pool is gone
// again; usr/tests/slabfs_test.c reads both.
#include <orvane/device.h>
#include <orvane/dmapool.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>

static int dma_pools_file(void)
{
	struct device *dev = root_device_register("ktest_pools");
	struct device *bare = root_device_register("ktest_nopools");
	if (IS_ERR(dev) || IS_ERR(bare))
		return -ENOMEM;
	struct dma_pool *first = dma_pool_create("first", dev, 32, 16, 0);
	struct dma_pool *second = dma_pool_create("second", dev, 6000, 0, 0);
	struct dma_pool *gone = dma_pool_create("gone", bare, 64, 0, 0);
	if (!first || !second || !gone)
		return -ENOMEM;
	dma_pool_destroy(gone);
	u64 bus[3];
	void *a = dma_pool_alloc(first, GFP_KERNEL, &bus[0]);
	void *b = dma_pool_alloc(first, GFP_KERNEL, &bus[1]);
	void *c = dma_pool_alloc(second, GFP_KERNEL, &bus[2]);
	if (!a || !b || !c)
		return -ENOMEM;
	printk(KERN_INFO "dma_pools_file: /sys/devices/ktest_pools ready\n");
	return 0;
}
KTEST_LATE(dma_pools_file);
