// Pools managed for a device: the pool is also a managed resource of its
// device, so that the driver's detach destroys it at the latest.
#include <orvane/dmapool.h>
#include <orvane/bug.h>
#include <orvane/device.h>
#include <orvane/devres.h>
#include <orvane/export.h>

namespace {

void dmam_pool_release(struct device *, void *res) { dma_pool_destroy(*(struct dma_pool **)res); }

int dmam_pool_match(struct device *, void *res, void *pool) { return *(struct dma_pool **)res == pool; }

} // namespace

extern "C" {

struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align, size_t boundary)
{
	// Without a device nothing would ever release it.
	if (!dev)
		return nullptr;
	auto **ptr = (struct dma_pool **)devres_alloc(dmam_pool_release, sizeof(struct dma_pool *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	struct dma_pool *pool = dma_pool_create(name, dev, size, align, boundary);
	if (!pool) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = pool;
	devres_add(dev, ptr);
	return pool;
}
EXPORT_SYMBOL(dmam_pool_create);

void dmam_pool_destroy(struct dma_pool *pool)
{
	struct device *dev = pool->dev;
	dma_pool_destroy(pool);
	// The record is matched by the pool's address only: it is not read.
	WARN_ON(devres_destroy(dev, dmam_pool_release, dmam_pool_match, pool));
}
EXPORT_SYMBOL(dmam_pool_destroy);

}
