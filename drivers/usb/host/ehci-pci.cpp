// drivers/usb/host/ehci-pci.cpp: USB 2.0 host controllers on PCI: the
// controller set-up with the chipset workarounds, the debug port and the
// PCI driver record.
#include "ehci.h"
#include "pci-quirks.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/module.h>
#include <orvane/pci.h>
#include <orvane/pci_regs.h>
#include <orvane/printk.h>

extern "C" {

// Brings a PCI EHCI controller into a state the USB core can run, with fixes chosen by vendor and
// device id. ehci_pci_reset works in a fixed order: find the registers, halt, set up the
// schedules, apply the fixes, look for a debug port, reset, then correct the port count and power
// the ports. The driver record matches on the class code and hands over the operations table,
// whose reset hook is ehci_pci_reset, through the id entry.
#define ehci_pci_printk(level, pdev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(pdev)->dev), dev_name(&(pdev)->dev), ##__VA_ARGS__)

#define PCI_CAP_ID_DEBUG 0x0a

// Device 0x4386 needs the fix at any revision; 0x4396 needs it only beside an SMBus device 0x4385
// of revision 0x3a or 0x3b.
static bool ehci_amd_sb700_freeze(struct pci_dev *pdev)
{
	if (pdev->device_id == 0x4386)
		return true;
	if (pdev->device_id != 0x4396)
		return false;
	struct pci_dev *smbus = pci_get_device(0x1002, 0x4385, nullptr);
	bool hit = smbus && (smbus->revision == 0x3a || smbus->revision == 0x3b);
	// pci_get_device returned a counted reference, which has to be dropped on a hit and a miss
	// alike.
	if (smbus)
		pci_dev_put(smbus);
	return hit;
}

static void ehci_pci_debug_port(struct ehci_hcd *ehci, struct pci_dev *pdev)
{
	int cap = pci_find_capability(pdev, PCI_CAP_ID_DEBUG);
	if (!cap)
		return;
	u32 word;
	pci_read_config_dword(pdev, cap, &word);
	u32 upper = word >> 16;
	// Only registers inside the first memory BAR are reachable.
	if (((upper >> 13) & 3) != 1)
		return;
	// The upper half holds the BAR number from bit 13 and the offset below it: 0x20a0 means BAR 1,
	// offset 0xa0.
	u32 offset = upper & 0x1fff;
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	// The whole register block must lie inside the mapped range, not just its start.
	if (offset + sizeof(struct ehci_dbg_regs) > hcd->rsrc_len)
		return;
	auto *dbg = (struct ehci_dbg_regs __iomem *)((u8 __iomem *)hcd->regs + offset);
	bool in_use = ehci_readl(ehci, &dbg->control) & DBGP_ENABLED;
	ehci_pci_printk(KERN_INFO, pdev, "debug port %d%s\n", HCS_DEBUG_PORT(ehci->hcsparams),
			in_use ? " IN USE" : "");
	// Stays null unless the port is already enabled.
	ehci->dbg_regs = in_use ? dbg : nullptr;
}

int ehci_pci_reset(struct usb_hcd *hcd)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	struct pci_dev *pdev = to_pci_dev(hcd->self.controller);
	u16 vendor = pdev->vendor_id, device = pdev->device_id;
	u8 rev = pdev->revision;

	if (vendor == 0x102f && device == 0x01b5)
		ehci_pci_printk(KERN_WARNING, pdev, "unsupported big endian Toshiba quirk\n");

	ehci->cap_regs = (struct ehci_cap_regs __iomem *)hcd->regs;
	ehci->op_regs = (struct ehci_op_regs __iomem *)((u8 __iomem *)hcd->regs +
							 HC_LENGTH(ehci_readl(ehci, &ehci->cap_regs->hc_capbase)));

	// These chips get a 31-bit mask, which keeps coherent DMA memory below 2 GiB. It has to be in
	// place before ehci_init_schedules.
	if (vendor == 0x10de && (device == 0x003c || device == 0x005b || device == 0x00d8 || device == 0x00e8))
		pdev->dev.coherent_dma_mask = 0x7fffffffull;

	ehci->hcsparams = ehci_readl(ehci, &ehci->cap_regs->hcs_params);
	int ret = ehci_halt_controller(ehci);
	if (ret)
		return ret;

	if ((vendor == 0x1022 && device == 0x7808) || (vendor == 0x1002 && device == 0x4396)) {
		// Makes ehci_tail_link in the periodic schedule end chains in a dummy queue head instead
		// of an end mark.
		ehci->dummy_qh_quirk = 1;
		ehci_pci_printk(KERN_INFO, pdev, "applying AMD SB700/SB800/Hudson-2/3 EHCI dummy qh workaround\n");
	}

	ret = ehci_init_schedules(hcd);
	if (ret)
		return ret;

	switch (vendor) {
	case 0x1002:
		if (usb_amd_find_chipset_info() == 1)
			ehci->amd_pll_quirk = 1;
		if (ehci_amd_sb700_freeze(pdev)) {
			u8 b;
			ehci_pci_printk(KERN_INFO, pdev, "applying AMD SB600/SB700 USB freeze workaround\n");
			pci_read_config_byte(pdev, 0x53, &b);
			pci_write_config_byte(pdev, 0x53, b | (1 << 3));
		}
		break;
	case 0x1022:
		if (usb_amd_find_chipset_info() == 1)
			ehci->amd_pll_quirk = 1;
		if (device == 0x7463) {
			ehci_pci_printk(KERN_INFO, pdev, "ignoring AMD8111 (errata)\n");
			// Leaves through the check after the switch, which frees the schedules made above.
			ret = -EIO;
		}
		break;
	case 0x10de:
		if (device == 0x0068 && rev <= 0xa3) {
			ehci->no_port_suspend = 1;
		} else if (device == 0x0d9d) {
			ehci_pci_printk(KERN_INFO, pdev, "disable lpm/ppcd for nvidia mcp89");
			ehci->lpm_capable = 0;
			ehci->ppcd_enabled = 0;
			ehci->cmd &= ~CMD_PPCEE;
		}
		break;
	case 0x1106:
		if (device == 0x3104 && (rev & 0xf0) == 0x60) {
			u8 b;
			pci_read_config_byte(pdev, 0x4b, &b);
			if (!(b & 0x20))
				pci_write_config_byte(pdev, 0x4b, b | 0x20);
		}
		break;
	case 0x192e:
		if (device == 0x0101) {
			hcd->has_tt = 1;
			u32 mode = ehci_readl(ehci, ehci_usbmode_reg(ehci));
			// Only the mode field changes; the other bits are written back as read.
			ehci_writel(ehci, (mode & ~USBMODE_CM_MASK) | USBMODE_CM_HOST, ehci_usbmode_reg(ehci));
		}
		break;
	case 0x8086:
		ehci->io_watchdog = 0;
		ehci->fs_iso_full_frame = 1;
		if (device == 0x27cc) {
			ehci->slow_periodic_enable = 1;
			ehci_pci_printk(KERN_INFO, pdev, "using broken periodic workaround\n");
		} else if (device == 0x0806 || device == 0x0811 || device == 0x0829) {
			ehci_pci_printk(KERN_INFO, pdev, "disable lpm for langwell/penwell\n");
			ehci->lpm_capable = 0;
		} else if (device == 0x2e70) {
			hcd->has_tt = 1;
			u32 mode = ehci_readl(ehci, ehci_usbmode_reg(ehci));
			ehci_writel(ehci, (mode & ~USBMODE_CM_MASK) | USBMODE_CM_HOST, ehci_usbmode_reg(ehci));
		}
		break;
	}
	if (ret) {
		ehci_free_schedules(ehci);
		return ret;
	}

	ehci_pci_debug_port(ehci, pdev);
	ehci_reset_controller(ehci);

	if (vendor == 0x17a0) {
		// Companion ports times companions, for example 2 * 2 = 4. If the register claims 6 ports,
		// the count in its low four bits is lowered to 4; a product of 0 changes nothing.
		unsigned n = (HCS_N_PCC(ehci->hcsparams) * HCS_N_CC(ehci->hcsparams)) & 0xf;
		if (n && n < HCS_N_PORTS(ehci->hcsparams))
			ehci->hcsparams = (ehci->hcsparams & ~0xfu) | n;
	}

	// Config byte 0x60 holds the USB release in BCD, 0x20 for USB 2.0.
	pci_read_config_byte(pdev, 0x60, &ehci->release_number);

	u16 legacy;
	pci_read_config_word(pdev, 0x62, &legacy);
	if (!pdev->pme_from && (legacy & 1)) {
		ehci_pci_printk(KERN_WARNING, pdev, "Enabling legacy PCI PM\n");
		pdev->pme_from = 1 << 3;
	}

	ehci_power_ports(ehci, true);
	pci_try_set_mwi(pdev);
	return 0;
}

// Copies the common table and adds one hook; constinit makes the compiler build it, so no start-up
// code has to run first.
constinit const struct usb_hcd_ops ehci_pci_hc_driver = [] {
	struct usb_hcd_ops ops = ehci_hc_ops("EHCI Host Controller", ehci_pci_reset);
	ops.update_device = ehci_lpm_update;
	return ops;
}();

// Any vendor matches: the class must be USB with programming interface 0x20, which is EHCI, and
// the full mask compares every bit.
static const struct pci_id_entry ehci_pci_ids[] = {
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, (PCI_CLASS_SERIAL_USB << 8) | 0x20, ~0u,
	 (unsigned long)&ehci_pci_hc_driver},
	{},
};

static struct pci_driver ehci_pci_driver = {
	.name = "ehci_hcd",
	.id_table = ehci_pci_ids,
	.probe = usb_hcd_pci_probe,
	.remove = usb_hcd_pci_remove,
	.shutdown = usb_hcd_pci_shutdown,
};

int ehci_pci_register(void) { return pci_register_driver(&ehci_pci_driver); }
void ehci_pci_unregister(void) { pci_unregister_driver(&ehci_pci_driver); }
}
