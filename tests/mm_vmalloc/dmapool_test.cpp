// DMA pools over the page allocator's simulated board: block alignment,
// the boundary no block crosses, chunk growth, reuse of freed blocks, and
// the frees and destructions that only report.
#include "../mm/mm_fixture.h"
#include <orvane/dmapool.h>
#include <orvane/device.h>
#include <orvane/devres.h>
#include <set>

extern "C" char fake_printk_log[16384];
extern "C" void fake_printk_clear(void);

namespace {

size_t list_count(const struct list_head *h)
{
	size_t n = 0;
	for (const struct list_head *e = h->next; e != h; e = e->next)
		n++;
	return n;
}

class dma_pools : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		mm_boot(64u << 20);
		fake_slab_is_ready = 1;
	}
	static void TearDownTestSuite() { mm_unmap(); }
};

TEST_F(dma_pools, creation_checks_its_arguments)
{
	struct {
		size_t size, align, boundary;
	} bad[] = {{0, 4, 0}, {32, 3, 0}, {100, 4, 64}, {32, 4, 96}};
	for (auto &b : bad)
		EXPECT_EQ(dma_pool_create("bad", nullptr, b.size, b.align, b.boundary), nullptr)
			<< b.size << "/" << b.align << "/" << b.boundary;
	struct dma_pool *p = dma_pool_create("a-name-longer-than-thirty-one-characters", nullptr, 2, 0, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->block_size, 4u) << "at least one word";
	EXPECT_EQ(p->chunk_size, 4096u);
	EXPECT_EQ(p->boundary, 4096u);
	EXPECT_EQ(strlen(p->name), 31u);
	dma_pool_destroy(p);
}

TEST_F(dma_pools, blocks_are_aligned_and_never_cross_the_boundary)
{
	struct {
		size_t size, align, boundary;
	} cases[] = {{24, 16, 0}, {100, 4, 512}, {200, 8, 1024}, {5000, 64, 0}};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.size << "/" << c.align << "/" << c.boundary);
		fake_printk_clear();
		struct dma_pool *p = dma_pool_create("test", nullptr, c.size, c.align, c.boundary);
		ASSERT_NE(p, nullptr);
		// Chunks start page-aligned, so a power-of-two boundary is one of
		// bus addresses too; without one a block only stays in its chunk.
		u32 span = c.boundary ? p->boundary : 0;
		std::vector<std::pair<void *, u64>> blocks;
		std::set<u64> seen;
		// Enough blocks for three chunks.
		size_t n = 3 * (p->chunk_size / p->block_size);
		for (size_t i = 0; i < n; i++) {
			u64 bus;
			void *v = dma_pool_alloc(p, GFP_ATOMIC, &bus);
			ASSERT_NE(v, nullptr);
			EXPECT_EQ(bus % c.align, 0u);
			if (span) {
				EXPECT_EQ(bus / span, (bus + c.size - 1) / span) << "block at " << bus << " crosses";
			}
			EXPECT_EQ(lowmem_phys(v), bus) << "the bus address is the block's own";
			EXPECT_TRUE(seen.insert(bus).second) << "handed out twice";
			blocks.push_back({v, bus});
		}
		EXPECT_GE(list_count(&p->pages), 3u);
		for (auto &b : blocks)
			dma_pool_free(p, b.first, b.second);
		EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;
		dma_pool_destroy(p);
	}
}

TEST_F(dma_pools, freed_blocks_are_reused_and_chunks_given_back_at_destruction)
{
	auto before = mm_snapshot();
	struct dma_pool *p = dma_pool_create("reuse", nullptr, 64, 64, 0);
	u64 a_bus, b_bus, c_bus;
	void *a = dma_pool_alloc(p, GFP_KERNEL, &a_bus);
	void *b = dma_pool_alloc(p, GFP_KERNEL, &b_bus);
	EXPECT_EQ((char *)b - (char *)a, 64);
	dma_pool_free(p, a, a_bus);
	EXPECT_EQ(dma_pool_alloc(p, GFP_KERNEL, &c_bus), a);
	EXPECT_EQ(c_bus, a_bus);
	dma_pool_free(p, a, a_bus);
	dma_pool_free(p, b, b_bus);
	dma_pool_destroy(p);
	EXPECT_EQ(mm_snapshot(), before) << "every chunk went back";
}

TEST_F(dma_pools, bad_frees_and_busy_destruction_only_report)
{
	struct dma_pool *p = dma_pool_create("strict", nullptr, 32, 32, 0);
	u64 bus;
	void *v = dma_pool_alloc(p, GFP_KERNEL, &bus);
	struct {
		void *vaddr;
		u64 bus;
	} bad[] = {{v, bus + 8192}, {(char *)v + 32, bus}};
	for (auto &b : bad) {
		fake_printk_clear();
		dma_pool_free(p, b.vaddr, b.bus);
		EXPECT_NE(strstr(fake_printk_log, "dma_pool_free strict,"), nullptr) << fake_printk_log;
		EXPECT_NE(strstr(fake_printk_log, "(bad dma)"), nullptr);
	}
	u64 other;
	EXPECT_NE(dma_pool_alloc(p, GFP_KERNEL, &other), v) << "the block stayed allocated";
	dma_pool_free(p, v, bus);
	fake_printk_clear();
	dma_pool_destroy(p); // one block still in use
	EXPECT_NE(strstr(fake_printk_log, "dma_pool_destroy strict,"), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "busy"), nullptr);
}

// A device as far as managed resources and pools need one.
struct managed_dev {
	struct device dev {};
	managed_dev()
	{
		INIT_LIST_HEAD(&dev.dma_pools);
		INIT_LIST_HEAD(&dev.devres_head);
		spin_lock_init(&dev.devres_lock);
	}
};

TEST_F(dma_pools, a_managed_pool_goes_when_the_driver_detaches)
{
	managed_dev d;
	auto before = mm_snapshot();
	struct dma_pool *p = dmam_pool_create("managed", &d.dev, 32, 16, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(list_count(&d.dev.dma_pools), 1u);
	u64 bus;
	void *v = dma_pool_alloc(p, GFP_KERNEL, &bus);
	ASSERT_NE(v, nullptr);
	dma_pool_free(p, v, bus);
	EXPECT_EQ(devres_release_on_detach(&d.dev), 1);
	EXPECT_EQ(list_count(&d.dev.dma_pools), 0u) << "the pool left its device";
	EXPECT_EQ(mm_snapshot(), before) << "pool, chunk and record went back";
	EXPECT_EQ(dmam_pool_create("bad", &d.dev, 0, 4, 0), nullptr);
	EXPECT_EQ(devres_release_on_detach(&d.dev), 0) << "a failed creation leaves no record";
	EXPECT_EQ(dmam_pool_create("no device", nullptr, 32, 4, 0), nullptr);
}

TEST_F(dma_pools, destroying_a_managed_pool_drops_its_record)
{
	managed_dev d;
	auto before = mm_snapshot();
	unsigned warns = host_warn_count;
	struct dma_pool *kept = dmam_pool_create("kept", &d.dev, 64, 0, 0);
	struct dma_pool *gone = dmam_pool_create("gone", &d.dev, 64, 0, 0);
	ASSERT_TRUE(kept && gone);
	dmam_pool_destroy(gone);
	EXPECT_EQ(host_warn_count, warns);
	EXPECT_EQ(list_count(&d.dev.dma_pools), 1u);
	// Only the other pool's record is left for the detach.
	EXPECT_EQ(devres_release_on_detach(&d.dev), 1);
	EXPECT_EQ(mm_snapshot(), before);
	// A pool that was never managed is destroyed all the same, with a warning.
	struct dma_pool *plain = dma_pool_create("plain", &d.dev, 64, 0, 0);
	ASSERT_NE(plain, nullptr);
	dmam_pool_destroy(plain);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(mm_snapshot(), before);
}

} // namespace
