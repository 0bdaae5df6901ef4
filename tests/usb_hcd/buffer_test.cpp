// The controllers' buffer pools: which pool serves which size, general
// memory for controllers without DMA, and creation failures.
#include "hcd_fixture.h"
#include "fake_dmapool.h"
#include <orvane/dmapool.h>
#include <asm/dma-mapping.h>

namespace {

int coherent_allocs, coherent_frees;
// Reports the fixed bus address 0x5000, unlike the pools, whose address equals the pointer. The
// address thus tells where a buffer came from.
void *rec_alloc_coherent(struct device *, size_t size, u64 *bus, gfp_t)
{
	++coherent_allocs;
	void *p = kmalloc(size, GFP_KERNEL);
	*bus = 0x5000;
	return p;
}
void rec_free_coherent(struct device *, size_t, void *vaddr, u64)
{
	++coherent_frees;
	kfree(vaddr);
}
struct dma_map_ops coherent_ops;

struct Buffers : HcdFixture {
	u64 mask = ~0ull;
	// The mask and the operations must be in place before the controller starts, because
	// registration creates the pools. A null mask would give none, as in the BuffersNoDma tests.
	void before_start() override
	{
		// Starts as a copy, so the operations not replaced below keep working.
		coherent_ops = dma_direct_ops;
		coherent_ops.alloc_coherent = rec_alloc_coherent;
		coherent_ops.free_coherent = rec_free_coherent;
		sim->dev.dma_mask = &mask;
		sim->dev.archdata.dma_ops = &coherent_ops;
	}
};

TEST_F(Buffers, size_picks_the_first_pool_that_fits)
{
	struct usb_bus *bus = &hcd()->self;
	struct {
		size_t size;
		int pool; // -1: coherent memory directly
	} cases[] = {{1, 0}, {32, 0}, {33, 1}, {128, 1}, {129, 2}, {512, 2}, {513, 3}, {2048, 3}, {2049, -1}, {8192, -1}};
	for (auto &c : cases) {
		u64 dma = 0;
		// Cleared for every case, or the pool of the previous one could pass for this one's.
		fake_dmapool_last = nullptr;
		coherent_allocs = coherent_frees = 0;
		void *p = usb_hcd_buffer_alloc(bus, c.size, GFP_KERNEL, &dma);
		ASSERT_NE(p, nullptr) << c.size;
		if (c.pool >= 0) {
			EXPECT_EQ(fake_dmapool_last, hcd()->pool[c.pool]) << c.size;
			EXPECT_EQ(coherent_allocs, 0) << c.size;
			EXPECT_EQ(dma, (u64)(uintptr_t)p) << c.size;
		} else {
			EXPECT_EQ(fake_dmapool_last, nullptr) << c.size;
			EXPECT_EQ(coherent_allocs, 1) << c.size;
			EXPECT_EQ(dma, 0x5000u) << c.size;
		}
		// Taken while the buffer is still allocated, so a correct free leaves exactly one block
		// fewer.
		int blocks = fake_dmapool_blocks;
		usb_hcd_buffer_free(bus, c.size, p, dma);
		if (c.pool >= 0)
			EXPECT_EQ(fake_dmapool_blocks, blocks - 1) << c.size;
		else
			EXPECT_EQ(coherent_frees, 1) << c.size;
	}
	int blocks = fake_dmapool_blocks;
	usb_hcd_buffer_free(bus, 64, nullptr, 0); // nothing to free
	EXPECT_EQ(fake_dmapool_blocks, blocks);

	// Each pool: its size as name, block size and alignment.
	const char *names[] = {"buffer-32", "buffer-128", "buffer-512", "buffer-2048"};
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i) {
		EXPECT_STREQ(hcd()->pool[i]->name, names[i]);
		// Each size is four times the last: 32 << 0 is 32, 32 << 2 is 128, and so on to 32 << 6,
		// which is 2048.
		EXPECT_EQ(hcd()->pool[i]->block_size, 32u << (2 * i));
		EXPECT_EQ(hcd()->pool[i]->dev, &sim->dev);
	}
	// The core's coherent buffers go the same way.
	u64 dma;
	void *p = usb_alloc_coherent(usb_sim_root_hub(sim), 100, GFP_KERNEL, &dma);
	EXPECT_EQ(fake_dmapool_last, hcd()->pool[1]);
	usb_free_coherent(usb_sim_root_hub(sim), 100, p, dma);
}

TEST_F(Buffers, a_failed_pool_undoes_the_others)
{
	int pools = fake_dmapool_pools;
	usb_hcd_buffers_destroy(hcd());
	EXPECT_EQ(fake_dmapool_pools, pools - 4);
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i)
		EXPECT_EQ(hcd()->pool[i], nullptr);
	usb_hcd_buffers_destroy(hcd()); // twice is harmless
	fake_dmapool_fail_create = 3;
	EXPECT_EQ(usb_hcd_buffers_create(hcd()), -ENOMEM);
	// Still four fewer than at the start: pools made before the failing one have been destroyed
	// again.
	EXPECT_EQ(fake_dmapool_pools, pools - 4);
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i)
		EXPECT_EQ(hcd()->pool[i], nullptr);
	// The set failure was used up by the attempt above. This also gives the controller its pools
	// back for the teardown.
	ASSERT_EQ(usb_hcd_buffers_create(hcd()), 0);
	EXPECT_EQ(fake_dmapool_pools, pools);
}

TEST(BuffersNoDma, general_memory_and_all_ones_address)
{
	usb_sim_boot();
	usb_sim *sim = usb_sim_create(1);
	int pools = fake_dmapool_pools;
	ASSERT_EQ(usb_sim_start(sim), 0);
	struct usb_hcd *hcd = usb_sim_hcd(sim);
	EXPECT_EQ(fake_dmapool_pools, pools);
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i)
		EXPECT_EQ(hcd->pool[i], nullptr);
	// Starts at 0, so the all-ones value checked below, which stands for no DMA address, must have
	// been written by the call.
	u64 dma = 0;
	fake_dmapool_last = nullptr;
	void *p = usb_hcd_buffer_alloc(&hcd->self, 4000, GFP_KERNEL, &dma);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(dma, ~0ull);
	EXPECT_EQ(fake_dmapool_last, nullptr);
	memset(p, 1, 4000); // the whole size is usable
	usb_hcd_buffer_free(&hcd->self, 4000, p, dma);
	usb_sim_destroy(sim);
}

TEST(BuffersNoDma, pool_failure_fails_registration)
{
	usb_sim_boot();
	u64 mask = ~0ull;
	usb_sim *sim = usb_sim_create(1);
	// The mask alone turns this into a DMA controller, so that starting it creates pools and can
	// fail doing so.
	sim->dev.dma_mask = &mask;
	int pools = fake_dmapool_pools;
	fake_dmapool_fail_create = 2;
	fake_printk_clear();
	EXPECT_EQ(usb_sim_start(sim), -ENOMEM);
	// The start failed on a later pool, and none of those created before it may remain.
	EXPECT_EQ(fake_dmapool_pools, pools);
	EXPECT_EQ(usb_sim_hcd(sim)->self.busnum, -1); // no bus was registered
	sim->dev.dma_mask = nullptr;
	usb_sim_destroy(sim);
}

} // namespace
