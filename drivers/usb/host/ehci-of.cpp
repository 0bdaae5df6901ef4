// drivers/usb/host/ehci-of.cpp: USB 2.0 host controllers described by the
// device tree ("usb-ehci" nodes).
#include "ehci.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/ioport.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_device.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/printk.h>
#include <asm/irq.h>

extern "C" {

// Binds EHCI controllers found in the device tree to the USB core. Probe claims the memory region,
// interrupt and register mapping in turn, works out where the register blocks lie and then adds
// the controller; remove gives everything back. The reset hook needs the register pointers that
// probe has set, and it halts the controller before the schedules are set up. Remove and shutdown
// get the controller back from the device's driver data.
int ehci_of_reset(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	int ret = ehci_halt_controller(ehci);
	if (ret)
		return ret;
	ret = ehci_init_schedules(hcd);
	if (ret)
		return ret;
	ehci->release_number = 0x20;
	return ehci_reset_controller(ehci);
}

constinit const struct usb_hcd_ops ehci_of_hc_driver = ehci_hc_ops("OF EHCI", ehci_of_reset);

// Each failure jumps to the label that undoes just what has been claimed so far; the labels fall
// through in reverse order of claiming.
static int ehci_of_probe(struct platform_device *op, const struct of_match_entry *match)
{
	struct of_node *dn = of_device_node(&op->dev);
	if (usb_disabled())
		return -ENODEV;
	struct resource res;
	int ret = of_address_to_resource(dn, 0, &res);
	if (ret)
		return ret;
	struct usb_hcd *hcd = usb_create_hcd(&ehci_of_hc_driver, &op->dev, "PPC-OF USB");
	if (!hcd)
		return -ENOMEM;
	hcd->rsrc_start = res.start;
	// The resource's end is inclusive: 0x1000 to 0x10ff is 0x100 bytes.
	hcd->rsrc_len = res.end - res.start + 1;
	// Declared ahead of the gotos: an initialised declaration further down would be jumped over,
	// which C++ forbids.
	unsigned irq;
	if (!request_mem_region(hcd->rsrc_start, hcd->rsrc_len, "ehci_hcd")) {
		printk(KERN_ERR "drivers/usb/host/ehci-ppc-of: request_mem_region failed\n");
		ret = -EBUSY;
		goto err_put;
	}
	irq = irq_of_parse_and_map(dn, 0);
	// 0 stands for no mapping, so it is not a usable interrupt number here.
	if (irq == 0) {
		printk(KERN_ERR "drivers/usb/host/ehci-ppc-of: irq_of_parse_and_map failed\n");
		ret = -EBUSY;
		goto err_release;
	}
	hcd->regs = ioremap(hcd->rsrc_start, hcd->rsrc_len);
	if (!hcd->regs) {
		printk(KERN_ERR "drivers/usb/host/ehci-ppc-of: ioremap failed\n");
		ret = -ENOMEM;
		goto err_irq;
	}
	{
		struct ehci_hcd *ehci = hcd_to_ehci(hcd);
		// Byte-order properties are noted only: registers and descriptors
		// stay little-endian.
		(void)of_get_property(dn, "big-endian", nullptr);
		(void)of_get_property(dn, "big-endian-regs", nullptr);
		(void)of_get_property(dn, "big-endian-desc", nullptr);
		ehci->cap_regs = (struct ehci_cap_regs __iomem *)hcd->regs;
		// The operational registers follow the capability registers, whose length the first one
		// states: a length of 0x20 puts them at regs + 0x20.
		ehci->op_regs = (struct ehci_op_regs __iomem *)((u8 __iomem *)hcd->regs +
								 HC_LENGTH(ehci_readl(ehci, &ehci->cap_regs->hc_capbase)));
		ehci->hcsparams = ehci_readl(ehci, &ehci->cap_regs->hcs_params);
	}
	if (of_device_is_compatible(dn, "ibm,usb-ehci-440epx")) {
		// The second address range is mapped just for this one write; if the mapping fails, probe
		// goes on without it.
		void __iomem *ohci_regs = of_iomap(dn, 1);
		if (ohci_regs) {
			// The companion's registers switch to big-endian.
			out_be32((u32 __iomem *)((u8 __iomem *)ohci_regs + 12), 1);
			iounmap(ohci_regs);
		}
	}
	ret = usb_add_hcd(hcd, irq, 0);
	if (ret == 0)
		return 0;
	iounmap(hcd->regs);
err_irq:
	irq_dispose_mapping(irq);
err_release:
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
err_put:
	// Remove and shutdown read this pointer, so it is cleared before the reference is dropped.
	dev_set_drvdata(&op->dev, nullptr);
	usb_put_hcd(hcd);
	return ret;
}

static int ehci_of_remove(struct platform_device *op)
{
	auto *hcd = (struct usb_hcd *)dev_get_drvdata(&op->dev);
	dev_set_drvdata(&op->dev, nullptr);
	if (!hcd)
		return 0;
	// Comes first, while the registers are still mapped and the interrupt still exists.
	usb_remove_hcd(hcd);
	iounmap(hcd->regs);
	irq_dispose_mapping((unsigned)hcd->irq);
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	usb_put_hcd(hcd);
	return 0;
}

static void ehci_of_shutdown(struct platform_device *op)
{
	auto *hcd = (struct usb_hcd *)dev_get_drvdata(&op->dev);
	// The shutdown hook is optional in the operations table.
	if (hcd && hcd->driver->shutdown)
		hcd->driver->shutdown(hcd);
}

static const struct of_match_entry ehci_of_match[] = {
	{"", "", "usb-ehci", nullptr},
	{},
};

static struct of_platform_driver ehci_of_driver = {
	.probe = ehci_of_probe,
	.remove = ehci_of_remove,
	.shutdown = ehci_of_shutdown,
	.driver = {.name = "ppc-of-ehci", .of_match_table = ehci_of_match},
};

int ehci_of_register(void) { return of_register_platform_driver(&ehci_of_driver); }
void ehci_of_unregister(void) { of_unregister_platform_driver(&ehci_of_driver); }
}
