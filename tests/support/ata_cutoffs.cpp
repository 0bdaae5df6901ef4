// For ATA programs that stop short of the registers, the SFF layer and
// error recovery: each program wraps onto these the calls it must cut off,
// so the PCI, SFF, architecture and recovery code stays out of its link.
// No register is there (reads float high), the SFF hard reset is not
// offered, the poll work and the standard error handler do nothing, and
// disabling a device does what its callers rely on (the class turns into
// its disabled form) with the call counted.
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/libata.h>

extern "C" {

unsigned ata_cut_disable_calls;

u32 __wrap_ioread32(const void __iomem *) { return 0xFFFFFFFF; }

int __wrap_sata_sff_hardreset(struct ata_link *, unsigned int *, unsigned long) { return -EOPNOTSUPP; }

void __wrap_ata_sff_poll_work(struct work *) {}

void __wrap_ata_std_error_handler(struct ata_port *) {}

void __wrap_ata_dev_disable(struct ata_dev *dev)
{
	ata_cut_disable_calls++;
	if (ata_dev_enabled(dev))
		dev->class_++;
}

} // extern "C"
