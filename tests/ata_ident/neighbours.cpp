// Error recovery and registers stand outside these programs: the base
// table's handler never runs, no register is there to read, and disabling a
// device does what identification relies on (the class turns into its
// disabled form) with the call counted.
#include <orvane/libata.h>

extern "C" {
unsigned ident_disable_calls;

u32 __wrap_ioread32(const void __iomem *addr) { return 0xFFFFFFFF; }

void __wrap_ata_std_error_handler(struct ata_port *ap) {}

void __wrap_ata_dev_disable(struct ata_dev *dev)
{
	ident_disable_calls++;
	if (ata_dev_enabled(dev))
		dev->class_++;
}
}
