// include/orvane/io.h: register mappings tied to a device, undone when its
// driver detaches, and copies of word blocks to device memory.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct device;

// Stores count 32-bit words (2 x count for the 64-bit form) one by one in
// ascending order.
void __iowrite32_copy(void __iomem *to, const void *from, size_t count);
void __iowrite64_copy(void __iomem *to, const void *from, size_t count);

// Uncached and guarded, as ioremap; null when the mapping or its record
// cannot be made.
void __iomem *devm_ioremap(struct device *dev, u64 offset, unsigned long size);
void __iomem *devm_ioremap_nocache(struct device *dev, u64 offset, unsigned long size);
// Unmaps, and drops the device's record of the mapping (a warning when
// there is none).
void devm_iounmap(struct device *dev, void __iomem *addr);
void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(struct device *dev, void __iomem *addr);
}
