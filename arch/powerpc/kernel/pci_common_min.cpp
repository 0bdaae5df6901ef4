// orvane:host-build
// No PCI host bridge yet: no I/O window is mapped, so ports are reported
// as their virtual addresses.
#include <asm/pci-bridge.h>

extern "C" unsigned long isa_io_base = 0;
extern "C" unsigned long pci_dram_offset = 0;

// No bridge has an I/O window: no address is a port.
extern "C" unsigned long pci_address_to_pio(u64) { return (unsigned long)-1; }
