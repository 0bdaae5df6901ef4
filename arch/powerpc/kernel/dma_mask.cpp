// orvane:host-build
// Setting a device's DMA mask: the machine's hook, then the operations'
// own, else the mask is stored when the operations support it.
#include <asm/dma-mapping.h>
#include <asm/machdep.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" int dma_set_mask(struct device *dev, u64 mask)
{
	const struct dma_map_ops *ops = dev ? dev->archdata.dma_ops : &dma_direct_ops;
	if (ppc_md.dma_mask_set)
		return ppc_md.dma_mask_set(dev, mask);
	if (ops && ops->set_dma_mask)
		return ops->set_dma_mask(dev, mask);
	if (!dev || !dev->dma_mask || !ops)
		return -EIO;
	if (ops->dma_supported && !ops->dma_supported(dev, mask))
		return -EIO;
	*dev->dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_mask);
