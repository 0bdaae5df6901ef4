// For ATA programs without a controller: the library's error recovery and
// host code name the SFF layer's hard reset and poll work, whose real forms
// bring in the PCI layer and the board's port code. The program wraps them
// to these.
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/libata.h>

extern "C" {
int __wrap_sata_sff_hardreset(struct ata_link *, unsigned int *, unsigned long) { return -EOPNOTSUPP; }
void __wrap_ata_sff_poll_work(struct work *) {}
}
