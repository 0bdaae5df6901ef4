// asm/iomap.h: MMIO string routines and the iomap accessors drivers use on
// cookies from ioport_map (port I/O through the bridge's window) and from
// ioremap. ioread16/ioread32 and their stores are little-endian (PCI); the
// "be" forms, the 8-bit ones and the repeated forms use the CPU's order.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
void _memset_io(volatile void __iomem *addr, int c, unsigned long n);
void _memcpy_fromio(void *dest, const volatile void __iomem *src, unsigned long n);
void _memcpy_toio(volatile void __iomem *dest, const void *src, unsigned long n);
void _insb(const volatile u8 __iomem *port, void *buf, long count);
void _outsb(volatile u8 __iomem *port, const void *buf, long count);
void _insw_ns(const volatile u16 __iomem *port, void *buf, long count);
void _outsw_ns(volatile u16 __iomem *port, const void *buf, long count);
void _insl_ns(const volatile u32 __iomem *port, void *buf, long count);
void _outsl_ns(volatile u32 __iomem *port, const void *buf, long count);

unsigned int ioread8(void __iomem *addr);
unsigned int ioread16(void __iomem *addr);
unsigned int ioread16be(void __iomem *addr);
unsigned int ioread32(void __iomem *addr);
unsigned int ioread32be(void __iomem *addr);
void iowrite8(u8 val, void __iomem *addr);
void iowrite16(u16 val, void __iomem *addr);
void iowrite16be(u16 val, void __iomem *addr);
void iowrite32(u32 val, void __iomem *addr);
void iowrite32be(u32 val, void __iomem *addr);
void ioread8_rep(void __iomem *addr, void *dst, unsigned long count);
void ioread16_rep(void __iomem *addr, void *dst, unsigned long count);
void ioread32_rep(void __iomem *addr, void *dst, unsigned long count);
void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count);

struct pci_dev;
// A cookie for BAR bar of dev (an I/O or a memory BAR), covering at most
// maxlen bytes when maxlen is not 0; null for an empty or other BAR.
void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen);
void pci_iounmap(struct pci_dev *dev, void __iomem *addr);
}
