// drivers/ata/libata_min.cpp: stand-ins for the reset steps and the error
// handler that the base operation tables name, until the link-control and
// error-recovery code lands; that change deletes each one it replaces.
#include "libata.h"
#include <orvane/errno.h>

extern "C" {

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

int ata_eh_modes_apply(struct ata_link *link, struct ata_dev **r_failed_dev)
{
	struct ata_port *ap = link->ap;

	if (ap->ops->set_mode)
		return ap->ops->set_mode(link, r_failed_dev);
	return ata_do_set_mode(link, r_failed_dev);
}

void ata_sff_poll_work(struct work *work) {}

} // extern "C"
