// Managed DMA buffers: coherent memory freed with the device's other
// managed resources.
#include "base.h"
#include <asm/dma-mapping.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// Each buffer is tied to a record in the device's managed resource list that keeps the address,
// bus handle and size needed to free it. The release functions work from that record when the
// device's resources are torn down; the explicit free functions look the record up by release
// pointer and address and drop it. Allocation and free must therefore use the same variant,
// coherent or noncoherent.
void dmam_coherent_release(struct device *dev, void *res)
{
	auto *this_ = (struct dma_devres *)res;
	get_dma_ops(dev)->free_coherent(dev, this_->size, this_->vaddr, this_->dma_handle);
}

void dmam_noncoherent_release(struct device *dev, void *res)
{
	// The rest of the body equals the coherent release, and the release pointer is what tells the
	// two kinds of record apart in a lookup.
	distinct_body("devres noncoherent");
	auto *this_ = (struct dma_devres *)res;
	get_dma_ops(dev)->free_coherent(dev, this_->size, this_->vaddr, this_->dma_handle);
}

int dmam_match(struct device *, void *res, void *match_data)
{
	auto *this_ = (struct dma_devres *)res;
	auto *match = (struct dma_devres *)match_data;
	if (this_->vaddr == match->vaddr) {
		// The address alone decides the match: a differing size or handle only warns, and the
		// record is still taken.
		WARN_ON(this_->size != match->size || this_->dma_handle != match->dma_handle);
		return 1;
	}
	return 0;
}

const struct dma_map_ops *dma_ops_of(struct device *dev)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	BUG_ON(!ops);
	return ops;
}

void *dmam_alloc(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp, dr_release_t release)
{
	// The record is allocated first, so a buffer never exists without a place to note it.
	auto *dr = (struct dma_devres *)devres_alloc(release, sizeof(struct dma_devres), gfp);
	if (!dr)
		return nullptr;
	void *vaddr = dma_ops_of(dev)->alloc_coherent(dev, size, dma_handle, gfp);
	if (!vaddr) {
		devres_free(dr);
		return nullptr;
	}
	dr->vaddr = vaddr;
	dr->dma_handle = *dma_handle;
	dr->size = (u32)size;
	devres_add(dev, dr);
	return vaddr;
}

void dmam_free(struct device *dev, size_t size, void *vaddr, u64 dma_handle, dr_release_t release)
{
	struct dma_devres match_data = {(u32)size, vaddr, dma_handle};
	dma_ops_of(dev)->free_coherent(dev, size, vaddr, dma_handle);
	// A nonzero result means no record matched the address and release function.
	WARN_ON(devres_destroy(dev, release, dmam_match, &match_data));
}

} // namespace

extern "C" {

void *dmam_alloc_coherent(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp, dmam_coherent_release);
}
EXPORT_SYMBOL(dmam_alloc_coherent);

void dmam_free_coherent(struct device *dev, size_t size, void *vaddr, u64 dma_handle)
{
	dmam_free(dev, size, vaddr, dma_handle, dmam_coherent_release);
}
EXPORT_SYMBOL(dmam_free_coherent);

void *dmam_alloc_noncoherent(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp, dmam_noncoherent_release);
}
EXPORT_SYMBOL(dmam_alloc_noncoherent);

void dmam_free_noncoherent(struct device *dev, size_t size, void *vaddr, u64 dma_handle)
{
	dmam_free(dev, size, vaddr, dma_handle, dmam_noncoherent_release);
}
EXPORT_SYMBOL(dmam_free_noncoherent);

}
