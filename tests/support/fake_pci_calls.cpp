// Host stand-in for the PCI configuration calls in programs that link the
// system-call table but not the PCI layer (its pages, caches and device
// model are other programs' business): both calls answer -ENODEV, as the
// calls do for a bus without the function.
#include "kheaders_prep.h"
#include <orvane/syscalls.h>
#include <orvane/errno.h>

extern "C" {
long sys_pciconfig_read(unsigned long, unsigned long, unsigned long, unsigned long, void __user *) { return -ENODEV; }
long sys_pciconfig_write(unsigned long, unsigned long, unsigned long, unsigned long, void __user *) { return -ENODEV; }
}
