// OHCI bus glue: controllers the device tree describes (either byte
// order) and PCI functions of the OHCI class, with the per-chip quirks of
// the PCI parts.
#include "ohci.h"
#include "pci-quirks.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/interrupt.h>
#include <orvane/ioport.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/pci.h>
#include <orvane/platform_device.h>
#include <asm/irq.h>
#include <orvane/module.h>

extern "C" {

// Binds the shared OHCI core to two buses, PCI functions and device-tree nodes, each with its own
// operations table. On PCI the reset hook first runs a chip's quirk function and then initializes
// the controller, and the start hook brings it up. On the device tree, probe claims memory,
// interrupt and mapping by hand, and the start hook does both initializing and bringing up. Either
// way the quirk word is filled in before ohci_prepare runs. Module init registers the device-tree
// driver first and the PCI driver second.
const char ohci_hcd_name[] = "ohci_hcd";

// PCI.

typedef int (*ohci_pci_quirk_fn)(struct usb_hcd *hcd);

static int quirk_amd756(struct usb_hcd *hcd)
{
	// The root hub of these parts may not wake the system; this kernel
	// never arms root-hub wake-up, so the word alone carries the quirk.
	hcd_to_ohci(hcd)->quirks = OHCI_QUIRK_AMD756;
	return 0;
}

static int quirk_none(struct usb_hcd *) { return 0; }

static int quirk_ns(struct usb_hcd *hcd)
{
	struct pci_dev *pdev = to_pci_dev(hcd->self.controller);
	// Looks at function 1 of the controller's own slot; the lookup takes a reference, so a device
	// found here must be put again whether or not its ids match.
	struct pci_dev *b = pci_get_slot(pdev->bus, PCI_DEVFN(PCI_SLOT(pdev->dev_fn), 1));
	if (b && b->vendor_id == 0x100B && b->device_id == 0x000E)
		hcd_to_ohci(hcd)->quirks |= OHCI_QUIRK_SUPERIO;
	if (b)
		pci_dev_put(b);
	return 0;
}

static int quirk_zfmicro(struct usb_hcd *hcd)
{
	hcd_to_ohci(hcd)->quirks |= OHCI_QUIRK_ZFMICRO;
	return 0;
}

static int quirk_toshiba_scc(struct usb_hcd *hcd)
{
	hcd_to_ohci(hcd)->quirks |= OHCI_QUIRK_BE_MMIO;
	return 0;
}

static int quirk_nec(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	ohci->quirks |= OHCI_QUIRK_NEC;
	// The work item is set up during reset, before the controller is started, so that it is valid
	// by the time anything queues it.
	INIT_WORK(&ohci->nec_restart_work, ohci_restart);
	return 0;
}

static int quirk_amd700(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	if (usb_amd_find_chipset_info())
		ohci->quirks |= OHCI_QUIRK_AMD_PLL;
	struct pci_dev *smbus = pci_get_device(0x1002, 0x4385, nullptr);
	if (smbus) {
		u8 rev = 0;
		pci_read_config_byte(smbus, 8, &rev);
		// The prefetch quirk depends on the revision of a separate device, not of the controller:
		// 0x40 to 0x4F inclusive set it, 0x3F or 0x50 do not.
		if (rev >= 0x40 && rev <= 0x4F)
			ohci->quirks |= OHCI_QUIRK_AMD_PREFETCH;
		pci_dev_put(smbus);
	}
	return 0;
}

static int quirk_nvidia_shutdown(struct usb_hcd *hcd)
{
	struct pci_dev *pdev = to_pci_dev(hcd->self.controller);
	// The table matches every device of this vendor, so the narrowing happens here: 0x026C gets
	// the quirk, 0x026D does not.
	if (pdev->device_id <= 0x026C)
		hcd_to_ohci(hcd)->quirks |= OHCI_QUIRK_SHUTDOWN;
	return 0;
}

#define Q(v, d, fn) {(v), (d), PCI_ANY_ID, PCI_ANY_ID, 0, 0, (unsigned long)(ohci_pci_quirk_fn)(fn)}
// The first matching entry wins, so one quirk function at most runs per controller. The handler
// travels as an integer in the driver data and is cast back in ohci_pci_reset; the all-zero entry
// ends the table.
static const struct pci_id_entry ohci_pci_quirks[] = {
	Q(0x1022, 0x740C, quirk_amd756),
	Q(0x1045, 0xC861, quirk_none),
	Q(0x100B, PCI_ANY_ID, quirk_ns),
	Q(0x0E11, 0xA0F8, quirk_zfmicro),
	Q(0x102F, 0x01B6, quirk_toshiba_scc),
	Q(0x1033, 0x0035, quirk_nec),
	{0x10B9, 0x5237, 0x1179, 0x0004, 0, 0, (unsigned long)(ohci_pci_quirk_fn)quirk_none},
	Q(0x1283, 0x8152, quirk_none),
	Q(0x1002, 0x4397, quirk_amd700),
	Q(0x1002, 0x4398, quirk_amd700),
	Q(0x1002, 0x4399, quirk_amd700),
	Q(0x10DE, PCI_ANY_ID, quirk_nvidia_shutdown),
	{0, 0, 0, 0, 0, 0, 0},
};
#undef Q

int ohci_pci_reset(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	struct pci_dev *pdev = to_pci_dev(hcd->self.controller);
	int ret = 0;
	// No match is the normal case and means no quirks. The quirk function runs before ohci_prepare
	// and ohci_init so that both see the finished quirk word; a nonzero result aborts the reset.
	const struct pci_id_entry *q = pci_match_id(ohci_pci_quirks, pdev);
	if (q)
		ret = ((ohci_pci_quirk_fn)q->driver_data)(hcd);
	if (ret)
		return ret;
	ohci_prepare(ohci);
	return ohci_init(ohci);
}

int ohci_pci_start(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	int ret = ohci_bring_up(ohci);
	if (ret < 0) {
		ohci_msg(KERN_ERR, ohci, "can't start\n");
		ohci_stop(hcd);
	}
	return ret;
}


constinit const struct usb_hcd_ops ohci_pci_hc_driver =
	ohci_hc_ops("OHCI Host Controller", ohci_pci_reset, ohci_pci_start);

// Matches on the full 24-bit class code, whatever the vendor: 0x0C0310 is a USB controller with
// the OHCI interface, while an EHCI function, 0x0C0320, is left alone.
static const struct pci_id_entry ohci_pci_ids[] = {
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x0C0310, 0xFFFFFF, (unsigned long)&ohci_pci_hc_driver},
	{0, 0, 0, 0, 0, 0, 0},
};

static struct pci_driver ohci_pci_driver = {
	.name = ohci_hcd_name,
	.id_table = ohci_pci_ids,
	.probe = usb_hcd_pci_probe,
	.remove = usb_hcd_pci_remove,
	.shutdown = usb_hcd_pci_shutdown,
};

// Device tree.

int ohci_of_start(struct usb_hcd *hcd)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	// The device-tree table has no reset hook, so initialization happens here rather than in a
	// reset step as on PCI.
	int ret = ohci_init(ohci);
	if (ret < 0)
		return ret;
	ret = ohci_bring_up(ohci);
	if (ret < 0) {
		printk(KERN_ERR "ohci_hcd: can't start %s\n", hcd->self.bus_name);
		ohci_stop(hcd);
		return ret;
	}
	return 0;
}

constinit const struct usb_hcd_ops ohci_of_hc_driver = ohci_hc_ops("OF OHCI", nullptr, ohci_of_start);

// On the 440EPx the EHCI driver may own the shared block: park the OHCI
// half suspended when that region is taken.
static void ohci_of_park_440epx(struct usb_hcd *hcd)
{
	struct of_node *np = of_find_compatible_node(nullptr, nullptr, "ibm,usb-ehci-440epx");
	if (!np)
		return;
	struct resource eres;
	if (!of_address_to_resource(np, 0, &eres)) {
		// The request serves only as a probe: if it fails, someone else holds the region and the
		// OHCI half is suspended; if it succeeds, the region is released at once.
		if (!request_mem_region(eres.start, 4, ohci_hcd_name)) {
			volatile u32 *ctl = (volatile u32 *)((char *)hcd->regs + OHCI_CONTROL);
			// Read-modify-write keeps the other control bits, and the read after it forces the
			// write out to the device.
			out_be32(ctl, in_be32(ctl) | OHCI_USB_SUSPEND);
			(void)in_be32(ctl);
		} else {
			release_mem_region(eres.start, 4);
		}
	}
	of_node_put(np);
}

static int ohci_of_probe(struct platform_device *op, const struct of_match_entry *)
{
	struct of_node *dn = op->dev.archdata.of_node;
	struct resource res;
	struct usb_hcd *hcd;
	struct ohci_hcd *ohci;
	unsigned irq;
	bool big_endian;
	int rv;

	if (usb_disabled())
		return -ENODEV;
	big_endian = of_device_is_compatible(dn, "ohci-bigendian") || of_device_is_compatible(dn, "ohci-be");

	rv = of_address_to_resource(dn, 0, &res);
	if (rv)
		return rv;
	hcd = usb_create_hcd(&ohci_of_hc_driver, &op->dev, "PPC-OF USB");
	if (!hcd)
		return -ENOMEM;
	hcd->rsrc_start = res.start;
	// The resource end is inclusive, hence the one added: 0x1000 to 0x10FF is 0x100 bytes.
	hcd->rsrc_len = res.end - res.start + 1;

	if (!request_mem_region(hcd->rsrc_start, hcd->rsrc_len, ohci_hcd_name)) {
		printk(KERN_ERR "drivers/usb/host/ohci-ppc-of: request_mem_region failed\n");
		rv = -EBUSY;
		goto err_rmr;
	}
	irq = irq_of_parse_and_map(dn, 0);
	if (irq == 0) {
		printk(KERN_ERR "drivers/usb/host/ohci-ppc-of: irq_of_parse_and_map failed\n");
		rv = -EBUSY;
		goto err_irq;
	}
	hcd->regs = (void *)ioremap((phys_addr_t)hcd->rsrc_start, (unsigned long)hcd->rsrc_len);
	if (!hcd->regs) {
		printk(KERN_ERR "drivers/usb/host/ohci-ppc-of: ioremap failed\n");
		rv = -ENOMEM;
		goto err_ioremap;
	}
	ohci = hcd_to_ohci(hcd);
	if (big_endian)
		ohci->quirks |= OHCI_QUIRK_BE_MMIO | OHCI_QUIRK_BE_DESC;
	// Must come before usb_add_hcd, which calls ohci_of_start and from there the core's
	// initialization.
	ohci_prepare(ohci);
	rv = usb_add_hcd(hcd, irq, IRQF_DISABLED);
	if (rv == 0)
		return 0;

	// Parking writes a controller register, so it has to happen while the mapping still exists.
	ohci_of_park_440epx(hcd);
	iounmap(hcd->regs);
	hcd->regs = nullptr;
// The labels fall through and undo the steps in reverse order; a failure jumps to the label that
// releases only what was already acquired.
err_ioremap:
	irq_dispose_mapping(irq);
err_irq:
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
err_rmr:
	usb_put_hcd(hcd);
	return rv;
}

static int ohci_of_remove(struct platform_device *op)
{
	struct usb_hcd *hcd = (struct usb_hcd *)dev_get_drvdata(&op->dev);
	dev_set_drvdata(&op->dev, nullptr);
	if (!hcd)
		return 0;
	// Saved up front, because the mapping is disposed of only after usb_remove_hcd has torn the
	// controller down.
	int irq = hcd->irq;
	// Stopping the controller needs its registers, so removal precedes the unmapping; the
	// reference is dropped last because the region's start and length are read from the structure.
	usb_remove_hcd(hcd);
	iounmap(hcd->regs);
	if (irq > 0)
		irq_dispose_mapping((unsigned)irq);
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	usb_put_hcd(hcd);
	return 0;
}

static void ohci_of_shutdown(struct platform_device *op)
{
	struct usb_hcd *hcd = (struct usb_hcd *)dev_get_drvdata(&op->dev);
	if (hcd && hcd->driver->shutdown)
		hcd->driver->shutdown(hcd);
}

static const struct of_match_entry ohci_of_match[] = {
	{"usb", "", "ohci-bigendian", nullptr},
	{"usb", "", "ohci-be", nullptr},
	{"usb", "", "ohci-littledian", nullptr},
	{"usb", "", "ohci-le", nullptr},
	{"", "", "", nullptr},
};

static struct of_platform_driver ohci_of_driver = {
	.probe = ohci_of_probe,
	.remove = ohci_of_remove,
	.shutdown = ohci_of_shutdown,
	.driver = {.name = "ppc-of-ohci", .of_match_table = ohci_of_match},
};

int ohci_hcd_mod_init(void)
{
	if (usb_disabled())
		return -ENODEV;
	printk(KERN_INFO "%s: USB 1.1 'Open' Host Controller (OHCI) Driver\n", ohci_hcd_name);
	// Set before registering, since registration can probe devices immediately; the failure path
	// clears it again.
	set_bit(USB_OHCI_LOADED, &usb_hcds_loaded);
	int rv = of_register_platform_driver(&ohci_of_driver);
	if (rv)
		goto fail;
	rv = pci_register_driver(&ohci_pci_driver);
	if (rv) {
		of_unregister_platform_driver(&ohci_of_driver);
		goto fail;
	}
	return 0;
fail:
	clear_bit(USB_OHCI_LOADED, &usb_hcds_loaded);
	return rv;
}
module_init(ohci_hcd_mod_init);

void ohci_hcd_mod_exit(void)
{
	pci_unregister_driver(&ohci_pci_driver);
	of_unregister_platform_driver(&ohci_of_driver);
	clear_bit(USB_OHCI_LOADED, &usb_hcds_loaded);
}
}
