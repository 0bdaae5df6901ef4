// drivers/ata/libata_min.cpp: stand-ins for the reset steps and the error
// handler that the base operation tables name, until the link-control and
// error-recovery code lands; that change deletes each one it replaces.
#include <orvane/libata.h>
#include <orvane/errno.h>

extern "C" {

int ata_std_prereset(struct ata_link *link, unsigned long deadline) { return 0; }

void ata_std_postreset(struct ata_link *link, unsigned int *classes) {}

int sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline) { return -EOPNOTSUPP; }

void ata_std_error_handler(struct ata_port *ap) {}

void ata_dev_disable(struct ata_dev *dev)
{
	if (!ata_dev_enabled(dev))
		return;
	if (dev->link->ap->msg_classes & ATA_MSGCLASS_DRV)
		ata_dev_printk(dev, "<4>", "disabled\n");
	ata_xfermask_lower(dev, ATA_XFERDOWN_FORCE_PIO0 | ATA_XFERDOWN_QUIET);
	dev->class_++;
}

} // extern "C"
