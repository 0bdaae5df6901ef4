// orvane:host-build
// Port cookies until the iomap accessors land: the port's byte in the
// first bridge's I/O window.
#include <asm/io-map.h>
#include <asm/pci-bridge.h>

extern "C" {
void __iomem *ioport_map(unsigned long port, unsigned int) { return (void __iomem *)(isa_io_base + port); }
void ioport_unmap(void __iomem *) {}
}
