// Programs of the ATA library that stop short of error recovery wrap
// ata_dev_disable onto this: disabling turns the class into its disabled
// form, as the callers rely on, without the recovery code (and the SFF,
// PCI and architecture code behind it) coming into the link.
#include <orvane/libata.h>

extern "C" {

void __wrap_ata_dev_disable(struct ata_dev *dev)
{
	if (ata_dev_enabled(dev))
		dev->class_++;
}

} // extern "C"
