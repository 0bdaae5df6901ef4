// drivers/ata/libata_min.cpp: stand-ins for the reset steps, the error
// handler and device disabling that the base operation tables and the
// library's files name, until the link-control and error-recovery code
// lands; that change deletes each one it replaces.
#include "libata.h"
#include <orvane/errno.h>

extern "C" {

int ata_std_prereset(struct ata_link *link, unsigned long deadline) { return 0; }

void ata_std_postreset(struct ata_link *link, unsigned int *classes) {}

int sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline) { return -EOPNOTSUPP; }

void ata_std_error_handler(struct ata_port *ap) {}

// Disabling a device: its class moves to the matching unsupported one.
void ata_dev_disable(struct ata_dev *dev)
{
	if (ata_dev_enabled(dev))
		dev->class_++;
}

} // extern "C"
