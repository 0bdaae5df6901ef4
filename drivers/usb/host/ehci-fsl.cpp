// drivers/usb/host/ehci-fsl.cpp: the SoC's on-chip USB 2.0 host controllers:
// the platform driver, the big-endian system-interface set-up and the PHY
// selection of each port.
#include "ehci.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/fsl_devices.h>
#include <orvane/interrupt.h>
#include <orvane/ioport.h>
#include <orvane/platform_device.h>
#include <orvane/printk.h>
#include <asm/time.h>

extern "C" {

// System-interface registers, big-endian, from the start of the window.
#define FSL_SOC_USB_SNOOP1 0x400
#define FSL_SOC_USB_SNOOP2 0x404
#define FSL_SOC_USB_AGECNTTHRSH 0x408
#define FSL_SOC_USB_PRICTRL 0x40c
#define FSL_SOC_USB_SICTRL 0x410
#define FSL_SOC_USB_CTRL 0x500
#define FSL_SOC_USB_CAPS 0x100

#define CTRL_USB_EN 0x4
#define CTRL_ULPI 0x400
#define CTRL_UTMI 0x200

#define fsl_printk(level, pdev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(pdev)->dev), dev_name(&(pdev)->dev), ##__VA_ARGS__)

// The pointer is stepped in bytes before the cast because the offsets above count bytes; adding
// 0x500 to a u32 pointer would land 0x1400 bytes into the window instead.
static inline u32 __iomem *fsl_reg(void __iomem *base, unsigned off)
{
	return (u32 __iomem *)((u8 __iomem *)base + off);
}

// Bits already set in the register survive, since the old value is read and ORed back. Nothing
// here locks, so callers must not overlap on one register.
static void fsl_setbits(void __iomem *base, unsigned off, u32 bits)
{
	out_be32(fsl_reg(base, off), in_be32(fsl_reg(base, off)) | bits);
}

// Takes the hcd, the memory region and the mapping in that order, and the labels at the end undo
// them in reverse. A new step needs its own undo at the matching place in that ladder.
static int ehci_soc_probe(struct platform_device *pdev)
{
	if (usb_disabled())
		return -ENODEV;
	auto *pdata = (struct fsl_usb2_platform_data *)pdev->dev.platform_data;
	const char *name = dev_name(&pdev->dev);
	if (!pdata) {
		fsl_printk(KERN_ERR, pdev, "No platform data for %s.\n", name);
		return -ENODEV;
	}
	if (pdata->operating_mode != FSL_USB2_MPH_HOST && pdata->operating_mode != FSL_USB2_DR_HOST &&
	    pdata->operating_mode != FSL_USB2_DR_OTG) {
		fsl_printk(KERN_ERR, pdev, "Non Host Mode configured for %s. Wrong driver linked.\n", name);
		return -ENODEV;
	}
	struct resource *res = platform_get_resource(pdev, IORESOURCE_IRQ, 0);
	if (!res) {
		fsl_printk(KERN_ERR, pdev, "Found HC with no IRQ. Check %s setup!\n", name);
		return -ENODEV;
	}
	// The number is copied out now because res is reused for the memory window below.
	unsigned irq = (unsigned)res->start;

	int ret;
	struct usb_hcd *hcd = usb_create_hcd(&ehci_soc_hc_driver, &pdev->dev, name);
	if (!hcd) {
		ret = -ENOMEM;
		goto fail_create;
	}
	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		fsl_printk(KERN_ERR, pdev, "Found HC with no register addr. Check %s setup!\n", name);
		ret = -ENODEV;
		goto fail_put;
	}
	hcd->rsrc_start = res->start;
	// The end address is inclusive, hence the one: a window from 0x22000 to 0x22fff is 0x1000
	// bytes long.
	hcd->rsrc_len = res->end - res->start + 1;
	if (!request_mem_region(hcd->rsrc_start, hcd->rsrc_len, ehci_soc_hc_driver.description)) {
		ret = -EBUSY;
		goto fail_put;
	}
	hcd->regs = ioremap(hcd->rsrc_start, hcd->rsrc_len);
	if (!hcd->regs) {
		ret = -EFAULT;
		goto fail_release;
	}
	// Published before the init hook runs, so platform code can find the mapped registers through
	// its own data. The failure path and the remove path both clear it again, so no stale mapping
	// stays there.
	pdata->regs = hcd->regs;

	if (pdata->init && pdata->init(pdev)) {
		ret = -ENODEV;
		goto fail_unmap;
	}
	if (pdata->flags & FSL_USB2_HAS_SYSIF)
		fsl_setbits(hcd->regs, FSL_SOC_USB_CTRL, CTRL_USB_EN);

	// This call runs ehci_soc_reset through the driver's operations, so the mapping and the
	// interface enable must be in place first.
	ret = usb_add_hcd(hcd, irq, IRQF_DISABLED | IRQF_SHARED_LINE);
	if (ret == 0)
		return 0;

fail_unmap:
	iounmap(hcd->regs);
	pdata->regs = nullptr;
fail_release:
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
fail_put:
	// The record was the device's driver data; leave nothing behind.
	dev_set_drvdata(&pdev->dev, nullptr);
	usb_put_hcd(hcd);
fail_create:
	fsl_printk(KERN_ERR, pdev, "init %s fail, %d\n", name, ret);
	if (pdata->exit)
		pdata->exit(pdev);
	return ret;
}

static int ehci_soc_remove(struct platform_device *pdev)
{
	// A null record means that no controller is bound to the device, as after a failed probe,
	// which clears it.
	auto *hcd = (struct usb_hcd *)dev_get_drvdata(&pdev->dev);
	auto *pdata = (struct fsl_usb2_platform_data *)pdev->dev.platform_data;
	if (!hcd)
		return 0;
	// The controller is stopped first, while its registers are still mapped and the platform hook
	// has not yet run.
	usb_remove_hcd(hcd);
	if (pdata && pdata->exit)
		pdata->exit(pdev);
	iounmap(hcd->regs);
	if (pdata)
		pdata->regs = nullptr;
	release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	// The last step, because the unmap and the region release above still read their addresses
	// from the hcd.
	usb_put_hcd(hcd);
	return 0;
}

// Sets the transceiver type in one port's status register and enables the matching interface in
// the control register. The port counts from zero, and an unlisted mode leaves the transceiver
// field and the width bit cleared.
static void ehci_soc_select_phy(struct ehci_hcd *ehci, enum fsl_usb2_phy_modes phy_mode, unsigned port)
{
	void __iomem *base = ehci_to_hcd(ehci)->regs;
	u32 __iomem *reg = &ehci->op_regs->port_status[port];
	u32 portsc = ehci_readl(ehci, reg) & ~(PORT_TS_MASK | PORT_PTW);
	switch (phy_mode) {
	case FSL_USB2_PHY_ULPI:
		fsl_setbits(base, FSL_SOC_USB_CTRL, CTRL_ULPI | CTRL_USB_EN);
		portsc |= PORT_TS_ULPI;
		break;
	// The wide variant differs from plain UTMI just by the width bit, so it shares the rest of
	// that case.
	case FSL_USB2_PHY_UTMI_WIDE:
		portsc |= PORT_PTW;
		[[fallthrough]];
	case FSL_USB2_PHY_UTMI:
		printk("enabling USB port:%d\n", port);
		fsl_setbits(base, FSL_SOC_USB_CTRL, CTRL_UTMI | CTRL_USB_EN);
		// The PHY's clock needs this long to settle.
		udelay(10000);
		break;
	case FSL_USB2_PHY_SERIAL:
		portsc |= PORT_TS_SERIAL;
		break;
	default:
		break;
	}
	ehci_writel(ehci, portsc, reg);
}

// Brings the controller to a halted, host-mode state with its schedule memory allocated. The run
// bit is left for ehci_start.
int ehci_soc_reset(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	auto *pdata = (struct fsl_usb2_platform_data *)hcd->self.controller->platform_data;
	// The byte-order flags are kept for the record: this controller's EHCI
	// registers and descriptors are little-endian regardless.
	bool big_regs = pdata->flags & FSL_USB2_BIG_ENDIAN_REGS;
	bool big_desc = pdata->flags & FSL_USB2_BIG_ENDIAN_DESC;
	(void)big_regs;
	(void)big_desc;

	// The EHCI registers sit 0x100 into the window, and the operational block follows the
	// capability block. With a capability length of 0x40 the operational registers start at 0x140.
	ehci->cap_regs = (struct ehci_cap_regs __iomem *)((u8 __iomem *)hcd->regs + FSL_SOC_USB_CAPS);
	ehci->op_regs = (struct ehci_op_regs __iomem *)((u8 __iomem *)ehci->cap_regs +
							 HC_LENGTH(ehci_readl(ehci, &ehci->cap_regs->hc_capbase)));
	ehci->hcsparams = ehci_readl(ehci, &ehci->cap_regs->hcs_params);
	// Set before the halt and the reset, because both test it to decide whether the mode register
	// exists; the reset then selects host mode.
	hcd->has_tt = 1;

	int ret = ehci_halt_controller(ehci);
	if (ret)
		return ret;
	ret = ehci_init_schedules(hcd);
	if (ret)
		return ret;
	ehci->release_number = 0x20;
	// A reset returns the port registers to their defaults, so the transceiver choice below has to
	// come after it.
	ehci_reset_controller(ehci);

	void __iomem *base = hcd->regs;
	bool sysif = pdata->flags & FSL_USB2_HAS_SYSIF;
	if (sysif) {
		fsl_setbits(base, FSL_SOC_USB_CTRL, CTRL_USB_EN);
		out_be32(fsl_reg(base, FSL_SOC_USB_SNOOP1), 0x0000001e);
		out_be32(fsl_reg(base, FSL_SOC_USB_SNOOP2), 0x80000000 | 0x1e);
	}
	if (pdata->operating_mode == FSL_USB2_DR_HOST || pdata->operating_mode == FSL_USB2_DR_OTG) {
		ehci_soc_select_phy(ehci, pdata->phy_mode, 0);
	} else if (pdata->operating_mode == FSL_USB2_MPH_HOST) {
		if (pdata->port_enables & FSL_USB2_PORT0_ENABLED)
			ehci_soc_select_phy(ehci, pdata->phy_mode, 0);
		if (pdata->port_enables & FSL_USB2_PORT1_ENABLED)
			ehci_soc_select_phy(ehci, pdata->phy_mode, 1);
	}
	if (sysif) {
		out_be32(fsl_reg(base, FSL_SOC_USB_AGECNTTHRSH), 0x00000080);
		out_be32(fsl_reg(base, FSL_SOC_USB_PRICTRL), 0x00000008);
		out_be32(fsl_reg(base, FSL_SOC_USB_SICTRL), 0x00000001);
	}
	// Relies on the port parameters read above and on the lock that ehci_init_schedules
	// initialised.
	ehci_power_ports(ehci, false);
	return 0;
}

constinit const struct usb_hcd_ops ehci_soc_hc_driver =
	ehci_hc_ops("Freescale On-Chip EHCI Host Controller", ehci_soc_reset);

// The platform bus binds by this name, so the board code's device must use the same one.
static struct platform_driver ehci_soc_driver = {
	.probe = ehci_soc_probe,
	.remove = ehci_soc_remove,
	.shutdown = usb_hcd_platform_shutdown,
	.driver = {.name = "fsl-ehci"},
};

int ehci_soc_register(void) { return platform_driver_register(&ehci_soc_driver); }
void ehci_soc_unregister(void) { platform_driver_unregister(&ehci_soc_driver); }
}
