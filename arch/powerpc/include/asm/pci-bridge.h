// asm/pci-bridge.h: the PCI host bridges' shared settings.
#pragma once

extern "C" {
// Virtual address of I/O port 0 (the first bridge's I/O window): port p
// is the byte at isa_io_base + p; 0 while no bridge has set one up.
extern unsigned long isa_io_base;
}
