// orvane:host-build
// No PCI host bridge yet: no I/O window is mapped, so ports are reported
// as their virtual addresses.
#include <asm/pci-bridge.h>

extern "C" unsigned long isa_io_base = 0;
