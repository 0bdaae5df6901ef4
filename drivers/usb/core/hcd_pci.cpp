// PCI glue for host controllers: a PCI function whose id entry names a
// controller operations table becomes a registered controller, and is
// undone again on removal.
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/interrupt.h>
#include <orvane/ioport.h>
#include <orvane/irqflags.h>
#include <orvane/pci.h>
#include <orvane/printk.h>
#include <asm/io-map.h>

extern "C" {

// Binds a PCI function to a host controller: probing enables it, creates the controller record,
// claims a memory window or an I/O port range, and passes the record and interrupt line to
// usb_add_hcd. A failure jumps to the label that undoes just the steps already taken, in reverse
// order. Removal walks back the same way from the record kept as driver data, while shutdown calls
// the driver's hook and frees nothing.
int usb_hcd_pci_probe(struct pci_dev *dev, const struct pci_id_entry *id)
{
	const struct usb_hcd_ops *driver;
	struct usb_hcd *hcd;
	int retval;

	if (usb_disabled())
		return -ENODEV;
	if (!id)
		return -EINVAL;
	driver = (const struct usb_hcd_ops *)id->driver_data;
	if (!driver)
		return -EINVAL;

	if (pci_enable_device(dev) < 0)
		return -ENODEV;
	pci_set_power_state(dev, PCI_D0);

	if (!dev->irq) {
		printk(KERN_ERR "%s %s: Found HC with no IRQ.  Check BIOS/PCI %s setup!\n",
		       dev_driver_string(&dev->dev), dev_name(&dev->dev), pci_name(dev));
		retval = -ENODEV;
		goto disable_pci;
	}

	hcd = usb_create_hcd(driver, &dev->dev, pci_name(dev));
	if (!hcd) {
		retval = -ENOMEM;
		goto disable_pci;
	}

	if (driver->flags & HCD_MEMORY) {
		hcd->rsrc_start = pci_resource_start(dev, 0);
		u64 end = pci_resource_end(dev, 0);
		// The end address is inclusive, hence the plus one: 0x1000 to 0x1fff gives 0x1000 bytes. A
		// window that reads 0 to 0 is unset and must count as length 0, not 1.
		hcd->rsrc_len = (hcd->rsrc_start == 0 && end == 0) ? 0 : end - hcd->rsrc_start + 1;
		if (!request_mem_region(hcd->rsrc_start, hcd->rsrc_len, driver->description)) {
			retval = -EBUSY;
			goto put_hcd;
		}
		hcd->regs = (void *)ioremap((phys_addr_t)hcd->rsrc_start, (unsigned long)hcd->rsrc_len);
		if (!hcd->regs) {
			retval = -EFAULT;
			goto release_mem_region;
		}
	} else {
		int region;
		// The first I/O range that can be reserved wins, and a busy one is passed over. If none is
		// claimed, region ends at PCI_ROM_RESOURCE, which the check after the loop relies on.
		for (region = 0; region < PCI_ROM_RESOURCE; region++) {
			if (!(pci_resource_flags(dev, region) & IORESOURCE_IO))
				continue;
			hcd->rsrc_start = pci_resource_start(dev, region);
			hcd->rsrc_len = pci_resource_end(dev, region) - hcd->rsrc_start + 1;
			if (request_region(hcd->rsrc_start, hcd->rsrc_len, driver->description))
				break;
		}
		if (region == PCI_ROM_RESOURCE) {
			retval = -EBUSY;
			goto put_hcd;
		}
	}

	pci_set_master(dev);
	retval = usb_add_hcd(hcd, dev->irq, IRQF_DISABLED | IRQF_SHARED_LINE);
	if (retval != 0)
		goto unmap_registers;
	pci_dev_run_wake(dev);
	return retval;

unmap_registers:
	// A failed ioremap enters this branch at its inner label, past iounmap, because only the
	// reservation exists by then.
	if (driver->flags & HCD_MEMORY) {
		iounmap(hcd->regs);
release_mem_region:
		release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	} else {
		release_region(hcd->rsrc_start, hcd->rsrc_len);
	}
put_hcd:
	// The creation stored the record as the function's driver data.
	pci_set_drvdata(dev, nullptr);
	usb_put_hcd(hcd);
disable_pci:
	pci_disable_device(dev);
	printk(KERN_ERR "%s %s: init %s fail, %d\n", dev_driver_string(&dev->dev), dev_name(&dev->dev),
	       pci_name(dev), retval);
	return retval;
}
EXPORT_SYMBOL(usb_hcd_pci_probe);

void usb_hcd_pci_remove(struct pci_dev *dev)
{
	struct usb_hcd *hcd = (struct usb_hcd *)pci_get_drvdata(dev);
	if (!hcd)
		return;
	pci_dev_run_wake(dev);

	// One pass of the handler lets the driver notice a controller that is gone.
	unsigned long flags;
	// Local interrupts stay off so that the handler runs under the same condition as in a real
	// interrupt.
	local_irq_save(flags);
	if (hcd->driver->irq)
		usb_hcd_irq(0, hcd);
	local_irq_restore(flags);

	usb_remove_hcd(hcd);
	if (hcd->driver->flags & HCD_MEMORY) {
		iounmap(hcd->regs);
		release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	} else {
		release_region(hcd->rsrc_start, hcd->rsrc_len);
	}
	pci_set_drvdata(dev, nullptr);
	usb_put_hcd(hcd);
	pci_disable_device(dev);
}
EXPORT_SYMBOL(usb_hcd_pci_remove);

void usb_hcd_pci_shutdown(struct pci_dev *dev)
{
	struct usb_hcd *hcd = (struct usb_hcd *)pci_get_drvdata(dev);
	if (!hcd)
		return;
	// The hook may touch registers, so it is called only while the hardware is marked accessible.
	if (test_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags) && hcd->driver->shutdown) {
		hcd->driver->shutdown(hcd);
		pci_disable_device(dev);
	}
}
EXPORT_SYMBOL(usb_hcd_pci_shutdown);

} // extern "C"
