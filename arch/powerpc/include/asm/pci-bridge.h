// asm/pci-bridge.h: the PCI host bridges' shared settings.
#pragma once
#include <orvane/types.h>

extern "C" {
// Virtual address of I/O port 0 (the first bridge's I/O window): port p
// is the byte at isa_io_base + p; 0 while no bridge has set one up.
extern unsigned long isa_io_base;
// Bus address of physical 0 for devices behind the host bridges.
extern unsigned long pci_dram_offset;
// The port number of a CPU physical address inside a host bridge's I/O
// window, or (unsigned long)-1 when no window holds it.
unsigned long pci_address_to_pio(u64 address);
}
