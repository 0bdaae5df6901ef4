// asm/io-map.h: mapping device memory into the kernel's address space.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/pci-bridge.h>

extern "C" {
// Uncached and guarded; null when the range cannot be mapped.
void __iomem *ioremap(phys_addr_t addr, unsigned long size);
void __iomem *ioremap_flags(phys_addr_t addr, unsigned long size, unsigned long flags);
void __iomem *__ioremap(phys_addr_t addr, unsigned long size, unsigned long flags);
void iounmap(volatile void __iomem *addr);
// A cookie for count ports from port on, for the iomap accessors.
void __iomem *ioport_map(unsigned long port, unsigned int count);
void ioport_unmap(void __iomem *addr);
}
