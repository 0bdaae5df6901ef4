// orvane:host-build
// No PCI host bridge sets up an I/O-port window yet.
#include <asm/io-map.h>

extern "C" {
unsigned long isa_io_base;
}
