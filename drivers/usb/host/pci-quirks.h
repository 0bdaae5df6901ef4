// What the PCI host-controller drivers share with the boot-time hand-off:
// the UHCI reset pair, the Intel port switch-over and the AMD PLL
// workaround around isochronous traffic.
#pragma once
#include <orvane/types.h>

extern "C" {
struct pci_dev;

void uhci_reset_hc(struct pci_dev *pdev, unsigned long base);
// 0 when the controller is idle as expected, else reset and 1.
int uhci_check_and_reset_hc(struct pci_dev *pdev, unsigned long base);

bool usb_is_intel_switchable_xhci(struct pci_dev *pdev);
void usb_enable_xhci_ports(struct pci_dev *pdev);

// 1 when the PLL workaround applies; each caller is counted and must
// drop its count with usb_amd_dev_put.
int usb_amd_find_chipset_info(void);
void usb_amd_quirk_pll_disable(void);
void usb_amd_quirk_pll_enable(void);
void usb_amd_dev_put(void);

bool usb_quirk_mmio_bar_enabled(struct pci_dev *pdev);
}
