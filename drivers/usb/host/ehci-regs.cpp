// drivers/usb/host/ehci-regs.cpp: the USB 2.0 host controller's register
// accessors. The EHCI registers are little-endian on every glue; the
// accessors order each access against the ones before it.
#include "ehci.h"

extern "C" {
u32 ehci_readl(const struct ehci_hcd *, const u32 __iomem *reg) { return in_le32(reg); }
void ehci_writel(const struct ehci_hcd *, u32 val, u32 __iomem *reg) { out_le32(reg, val); }
}
