// Stand-ins for the schedule half of the driver until it is linked: the
// controller-life tests queue no transfers, so the scans find nothing.
#include "../../drivers/usb/host/ehci.h"
#include <orvane/errno.h>

extern "C" {
void ehci_scan_async(struct ehci_hcd *) {}
void ehci_scan_periodic(struct ehci_hcd *) {}
void ehci_start_unlink(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	if (qh == ehci->async_head) {
		u32 cmd = ehci_readl(ehci, &ehci->op_regs->command);
		ehci_writel(ehci, cmd & ~CMD_ASE, &ehci->op_regs->command);
	}
}
void ehci_end_unlink(struct ehci_hcd *ehci, struct ehci_qh *) { ehci->unlinking = nullptr; }
int ehci_submit_urb(struct usb_hcd *, struct urb *, gfp_t) { return -ENODEV; }
int ehci_cancel_urb(struct usb_hcd *, struct urb *, int) { return -EIDRM; }
void ehci_drop_endpoint(struct usb_hcd *, struct usb_host_endpoint *) {}
void ehci_reset_endpoint_toggle(struct usb_hcd *, struct usb_host_endpoint *) {}
void ehci_tt_clear_done(struct usb_hcd *, struct usb_host_endpoint *) {}
}
