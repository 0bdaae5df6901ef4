// The DMA mask a device needs to reach every page of memory; apart from the
// bus so that users of the bus do not pull in the memory map.
#include <orvane/platform_device.h>
#include <orvane/bootmem.h>
#include <orvane/export.h>

namespace {
u64 low_bits_covering(u64 v)
{
	u64 mask = 0;
	while (mask < v)
		mask = mask << 1 | 1;
	return mask;
}
} // namespace

extern "C" u64 dma_get_required_mask(void)
{
	u64 high = (u64)max_pfn - 1;
	u64 addr = high << 12;
	if (addr >> 32 == 0)
		return low_bits_covering(addr);
	return low_bits_covering(high >> 20) << 32 | 0xffffffffull;
}

EXPORT_SYMBOL(dma_get_required_mask);
