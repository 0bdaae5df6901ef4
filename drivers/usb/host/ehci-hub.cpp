// drivers/usb/host/ehci-hub.cpp: the USB 2.0 host controller's root hub: hub
// class requests on the port registers, port reset and resume deadlines, and
// handing full- and low-speed devices to the companion controller.
#include "ehci.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <asm/page.h>
#include <asm/time.h>

extern "C" {

// Returns the number of bytes in the change bitmap, or zero when nothing has changed or the
// controller is not running.
int ehci_hub_status(struct usb_hcd *hcd, char *buf)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (!HC_IS_RUNNING(hcd->state))
		return 0;
	unsigned nports = ehci_n_ports(ehci);
	// Bit 0 stands for the hub itself, so seven ports fill one byte and an eighth needs a second.
	int len = nports > 7 ? 2 : 1;
	buf[0] = 0;
	if (len == 2)
		buf[1] = 0;
	u32 mask = PORT_CSC | PORT_PEC | (ehci_ignore_oc ? 0 : PORT_OCC);
	bool changed = false;
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	u32 ppcd = ~(u32)0;
	if (ehci->ppcd_enabled)
		ppcd = ehci_readl(ehci, &ehci->op_regs->status) >> 16;
	for (unsigned i = 0; i < nports; i++) {
		if (!(ppcd & (1u << i)))
			continue;
		u32 temp = ehci_readl(ehci, &ehci->op_regs->port_status[i]);
		// A port also counts as changed once its reset or resume deadline has passed. That makes
		// the hub ask for its status, and ehci_get_port_status then finishes the step.
		if ((temp & mask) || test_bit(i, &ehci->ports_suspend_change) ||
		    (ehci->port_deadline[i] && time_after_eq(jiffies, ehci->port_deadline[i]))) {
			// Index 6 lands in bit 7 of the first byte, and index 7 in bit 0 of the second.
			if (i < 7)
				buf[0] |= 1 << (i + 1);
			else
				buf[1] |= 1 << (i - 7);
			changed = true;
		}
	}
	spin_unlock_irqrestore(&ehci->lock, flags);
	return changed ? len : 0;
}

static void ehci_hub_descriptor(struct ehci_hcd *ehci, struct usb_hub_descriptor *desc)
{
	unsigned ports = ehci_n_ports(ehci);
	// Two bitmaps of n bytes follow the seven fixed bytes. Four ports give n = 1 and a length of
	// 9; eight give n = 2 and a length of 11.
	unsigned n = 1 + ports / 8;
	desc->bDescriptorType = USB_DT_HUB;
	desc->bPwrOn2PwrGood = 10;
	desc->bHubContrCurrent = 0;
	desc->bNbrPorts = (u8)ports;
	desc->bDescLength = (u8)(7 + 2 * n);
	memset(&desc->bitmap[0], 0, n);
	memset(&desc->bitmap[n], 0xff, n);
	// Both values announce over-current reporting for each port. The low bits tell switched power
	// for each port (01) from no power switching (10).
	u16 chars = HCS_PPC(ehci->hcsparams) ? 0x0009 : 0x000a;
	desc->wHubCharacteristics = cpu_to_le16(chars);
}

// Under the lock: the port's next owner; sleeps between tries without it.
int ehci_set_port_owner(struct ehci_hcd *ehci, int portnum, int owner)
{
	u32 __iomem *reg = &ehci->op_regs->port_status[portnum];
	u32 want = owner ? PORT_OWNER : 0;
	for (int tries = 4; tries > 0; tries--) {
		unsigned long flags;
		spin_lock_irqsave(&ehci->lock, flags);
		u32 status = ehci_readl(ehci, reg);
		// Finished if the port already has the wanted owner, or if it is ours and empty, as there
		// is then no device to hand over. Zero tries ends the loop and skips the sleep.
		if ((status & PORT_OWNER) == want || (status & (PORT_OWNER | PORT_CONNECT)) == 0)
			tries = 0;
		else
			ehci_writel(ehci, (status ^ PORT_OWNER) & ~(PORT_PE | PORT_RWC_BITS), reg);
		spin_unlock_irqrestore(&ehci->lock, flags);
		if (tries > 1)
			msleep(5);
	}
	return 0;
}

// Port numbers count from one here and from zero in ehci_set_port_owner. With a built-in
// translator there is no companion to give the port to.
void ehci_give_port(struct usb_hcd *hcd, int port)
{
	if (hcd->has_tt)
		return;
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (port < 1 || port > (int)ehci_n_ports(ehci))
		return;
	ehci_set_port_owner(ehci, port - 1, 1);
}

int ehci_port_is_companion(struct usb_hcd *hcd, int port)
{
	if (hcd->has_tt)
		return 0;
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (port < 1 || port > (int)ehci_n_ports(ehci))
		return 0;
	return (ehci_readl(ehci, &ehci->op_regs->port_status[port - 1]) & PORT_OWNER) != 0;
}

// Runs under the lock with a checked, zero-based port. An error of -EPIPE reaches the hub code as
// a stalled request.
static int ehci_clear_port_feature(struct ehci_hcd *ehci, unsigned i, u16 wValue)
{
	u32 __iomem *reg = &ehci->op_regs->port_status[i];
	u32 temp = ehci_readl(ehci, reg);
	// The change bits clear when a one is written to them. They are masked out of each write, so
	// that a pending change is not lost by accident.
	u32 keep = temp & ~PORT_RWC_BITS;
	switch (wValue) {
	case USB_PORT_FEAT_ENABLE:
		ehci_writel(ehci, keep & ~PORT_PE, reg);
		break;
	case USB_PORT_FEAT_SUSPEND:
		if (temp & PORT_RESET)
			return -EPIPE;
		if (ehci->no_port_suspend || !(temp & PORT_SUSPEND))
			break;
		if (!(temp & PORT_PE))
			return -EPIPE;
		ehci_writel(ehci, (keep & ~PORT_WAKE_BITS) | PORT_RESUME, reg);
		// This just starts the resume signalling. After 20 ms ehci_get_port_status sees the
		// deadline and ends it.
		ehci->port_deadline[i] = jiffies + msecs_to_jiffies(20);
		break;
	case USB_PORT_FEAT_C_SUSPEND:
		clear_bit(i, &ehci->ports_suspend_change);
		break;
	case USB_PORT_FEAT_POWER:
		if (HCS_PPC(ehci->hcsparams))
			ehci_writel(ehci, keep & ~PORT_POWER, reg);
		break;
	case USB_PORT_FEAT_C_CONNECTION:
		// The device address belongs to the device that was there before, so the next one must not
		// inherit it.
		if (ehci->lpm_capable)
			keep &= ~(PORT_LPM | PORT_DEV_ADDR);
		ehci_writel(ehci, keep | PORT_CSC, reg);
		break;
	case USB_PORT_FEAT_C_ENABLE:
		ehci_writel(ehci, keep | PORT_PEC, reg);
		break;
	case USB_PORT_FEAT_C_OVER_CURRENT:
		ehci_writel(ehci, keep | PORT_OCC, reg);
		break;
	// The register holds no reset change bit. ehci_get_port_status reports the change once, at the
	// moment it ends the reset, so nothing is left to clear.
	case USB_PORT_FEAT_C_RESET:
		break;
	default:
		return -EPIPE;
	}
	ehci_readl(ehci, &ehci->op_regs->command);
	return 0;
}

// The low byte of wIndex is the port and the high byte the test selector, so 0x0402 asks for test
// 4 on port 2.
static int ehci_set_port_feature(struct ehci_hcd *ehci, u16 wValue, u16 wIndex)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned port = wIndex & 0xff;
	unsigned selector = wIndex >> 8;
	// While the debug port is in use by a debug console, its registers are left alone and the port
	// appears absent.
	if (ehci->dbg_regs && port == HCS_DEBUG_PORT(ehci->hcsparams) &&
	    (ehci_readl(ehci, &ehci->dbg_regs->control) & DBGP_ENABLED))
		return -ENODEV;
	if (port == 0 || port > ehci_n_ports(ehci))
		return -EPIPE;
	unsigned i = port - 1;
	u32 __iomem *reg = &ehci->op_regs->port_status[i];
	u32 temp = ehci_readl(ehci, reg);
	// The companion controls this port now, so the request succeeds without touching the register.
	if (temp & PORT_OWNER)
		return 0;
	temp &= ~PORT_RWC_BITS;
	switch (wValue) {
	case USB_PORT_FEAT_SUSPEND:
		if (ehci->no_port_suspend)
			break;
		if (!(temp & PORT_PE) || (temp & PORT_RESET))
			return -EPIPE;
		ehci_writel(ehci, temp | PORT_SUSPEND, reg);
		// Remembered in software, so that the interrupt handler and the status code can recognise
		// a device that wakes by itself.
		set_bit(i, &ehci->ports_suspended);
		break;
	case USB_PORT_FEAT_POWER:
		if (HCS_PPC(ehci->hcsparams))
			ehci_writel(ehci, temp | PORT_POWER, reg);
		break;
	case USB_PORT_FEAT_RESET:
		if (temp & PORT_RESUME)
			return -EPIPE;
		// A low-speed device is the companion's; don't reset it here.
		if (!hcd->has_tt && (temp & (PORT_CONNECT | PORT_PE)) == PORT_CONNECT &&
		    PORT_LINESTATUS(temp) == PORT_LS_K) {
			temp |= PORT_OWNER;
		} else {
			temp |= PORT_RESET;
			// EHCI wants the enable bit written as zero when a reset starts; the controller sets
			// it again if the device proves to be high speed.
			temp &= ~PORT_PE;
			ehci->port_deadline[i] = jiffies + msecs_to_jiffies(50);
		}
		ehci_writel(ehci, temp, reg);
		break;
	case USB_PORT_FEAT_TEST:
		if (selector < 1 || selector > 5)
			return -EPIPE;
		// Test modes need stopped schedules and a halted controller. The port is read again
		// afterwards, since its status may have changed while these were stopping.
		ehci_quiesce_schedules(ehci);
		ehci_halt_controller(ehci);
		temp = ehci_readl(ehci, reg) & ~PORT_RWC_BITS;
		ehci_writel(ehci, (temp & ~PORT_TEST_MASK) | PORT_TEST(selector), reg);
		break;
	default:
		return -EPIPE;
	}
	ehci_readl(ehci, &ehci->op_regs->command);
	return 0;
}

// More than a read: it also ends resets and resumes whose time is up and passes ports to the
// companion. The reply has the state in its low half and the changes in its high half.
static int ehci_get_port_status(struct ehci_hcd *ehci, unsigned i, char *buf)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	u32 __iomem *reg = &ehci->op_regs->port_status[i];
	u32 status = 0;
	u32 temp = ehci_readl(ehci, reg);

	if (temp & PORT_CSC)
		status |= USB_PORT_STAT_C_CONNECTION << 16;
	if (temp & PORT_PEC)
		status |= USB_PORT_STAT_C_ENABLE << 16;
	if ((temp & PORT_OCC) && !ehci_ignore_oc) {
		status |= USB_PORT_STAT_C_OVERCURRENT << 16;
		// With switched power the port is turned off while the over-current lasts, then read again
		// so that the reply shows it unpowered.
		if ((temp & PORT_OC) && HCS_PPC(ehci->hcsparams)) {
			ehci_writel(ehci, temp & ~(PORT_RWC_BITS | PORT_POWER), reg);
			temp = ehci_readl(ehci, reg);
		}
	}

	if (temp & PORT_RESUME) {
		if (!ehci->port_deadline[i]) {
			// The device woke itself: time its resume signalling.
			ehci->port_deadline[i] = jiffies + msecs_to_jiffies(20);
			mod_timer(&hcd->rh_timer, ehci->port_deadline[i]);
		} else if (time_after_eq(jiffies, ehci->port_deadline[i])) {
			clear_bit(i, &ehci->ports_suspended);
			set_bit(i, &ehci->ports_suspend_change);
			// The deadline is cleared before the wait, so a resume that fails is not left with an
			// expired one.
			ehci->port_deadline[i] = 0;
			ehci_writel(ehci, temp & ~(PORT_RWC_BITS | PORT_RESUME), reg);
			int ret = ehci_wait_reg(ehci, reg, PORT_RESUME, 0, 2000);
			if (ret) {
				ehci_printk(KERN_ERR, ehci, "port %d resume error %d\n", i + 1, ret);
				return -EPIPE;
			}
			// The copy in temp predates the end of the resume. Without this the code below would
			// still report the port as suspended.
			temp &= ~(PORT_SUSPEND | PORT_RESUME | (3 << 10));
		}
	}

	// The reset signal lasts until this branch clears it, so the hub code has to keep asking.
	// Before the deadline the port is simply reported as still in reset.
	if ((temp & PORT_RESET) && ehci->port_deadline[i] && time_after_eq(jiffies, ehci->port_deadline[i])) {
		status |= USB_PORT_STAT_C_RESET << 16;
		ehci->port_deadline[i] = 0;
		ehci_writel(ehci, temp & ~(PORT_RWC_BITS | PORT_RESET), reg);
		int ret = ehci_wait_reg(ehci, reg, PORT_RESET, 0, 750);
		if (ret) {
			ehci_printk(KERN_ERR, ehci, "port %d reset error %d\n", i + 1, ret);
			return -EPIPE;
		}
		temp = ehci_readl(ehci, reg);
		// Not enabled after reset: a full-speed device.
		if (!hcd->has_tt && (temp & (PORT_CONNECT | PORT_PE)) == PORT_CONNECT) {
			ehci_writel(ehci, (temp & ~PORT_RWC_BITS) | PORT_OWNER, reg);
			temp = ehci_readl(ehci, reg);
		}
	}

	// Neither signal is active any more, for instance after an unplug, so an old deadline must not
	// keep marking the port as changed.
	if (!(temp & (PORT_RESUME | PORT_RESET)))
		ehci->port_deadline[i] = 0;

	// A port assigned to the companion through the attribute is handed over again whenever a
	// device turns up on it.
	if ((temp & PORT_CONNECT) && test_bit(i, &ehci->ports_companion) && !(temp & PORT_OWNER)) {
		ehci_writel(ehci, (temp & ~PORT_RWC_BITS) | PORT_OWNER, reg);
		temp = ehci_readl(ehci, reg);
	}

	if (temp & PORT_CONNECT) {
		status |= USB_PORT_STAT_CONNECTION;
		// Without a translator, slower devices go to the companion, so what stays here is reported
		// as high speed. With one, the speed field decides, and full speed is shown by setting
		// neither bit.
		if (!hcd->has_tt)
			status |= USB_PORT_STAT_HIGH_SPEED;
		else if (PORT_SPEED(temp) == 1)
			status |= USB_PORT_STAT_LOW_SPEED;
		else if (PORT_SPEED(temp) >= 2)
			status |= USB_PORT_STAT_HIGH_SPEED;
	}
	if (temp & PORT_PE)
		status |= USB_PORT_STAT_ENABLE;
	if (temp & (PORT_SUSPEND | PORT_RESUME)) {
		status |= USB_PORT_STAT_SUSPEND;
	} else if (test_bit(i, &ehci->ports_suspended)) {
		// It woke without us.
		clear_bit(i, &ehci->ports_suspended);
		ehci->port_deadline[i] = 0;
		if (temp & PORT_PE)
			set_bit(i, &ehci->ports_suspend_change);
	}
	if (temp & PORT_OC)
		status |= USB_PORT_STAT_OVERCURRENT;
	if (temp & PORT_RESET)
		status |= USB_PORT_STAT_RESET;
	if (temp & PORT_POWER)
		status |= USB_PORT_STAT_POWER;
	if (test_bit(i, &ehci->ports_suspend_change))
		status |= USB_PORT_STAT_C_SUSPEND << 16;

	// The hub protocol is little-endian. The copy also avoids assuming that the buffer is aligned.
	le32 v = cpu_to_le32(status);
	memcpy(buf, &v, 4);
	return 0;
}

// Holds the lock with interrupts off throughout, so the helpers it calls must not sleep or take
// the lock themselves.
int ehci_hub_request(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned ports = ehci_n_ports(ehci);
	unsigned port = wIndex & 0xff;
	int ret = 0;
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	switch (typeReq) {
	case ClearHubFeature:
	case SetHubFeature:
		if (wValue != C_HUB_LOCAL_POWER && wValue != C_HUB_OVER_CURRENT)
			ret = -EPIPE;
		break;
	case GetHubStatus:
		if (wLength < 4) {
			ret = -EPIPE;
			break;
		}
		memset(buf, 0, 4);
		break;
	case GetHubDescriptor: {
		struct usb_hub_descriptor desc;
		memset(&desc, 0, sizeof(desc));
		ehci_hub_descriptor(ehci, &desc);
		// The reply is cut to the shorter of the caller's length and the descriptor, so a short
		// first request gets just the leading bytes.
		memcpy(buf, &desc, wLength < desc.bDescLength ? wLength : desc.bDescLength);
		break;
	}
	case ClearPortFeature:
		if (port == 0 || port > ports || wIndex > 0xff)
			ret = -EPIPE;
		else
			ret = ehci_clear_port_feature(ehci, port - 1, wValue);
		break;
	case SetPortFeature:
		// wIndex goes over whole because its high byte may hold the test selector; the callee
		// checks the port itself.
		ret = ehci_set_port_feature(ehci, wValue, wIndex);
		break;
	case GetPortStatus:
		if (port == 0 || port > ports || wIndex > 0xff || wLength < 4)
			ret = -EPIPE;
		else
			ret = ehci_get_port_status(ehci, port - 1, buf);
		break;
	default:
		ret = -EPIPE;
	}
	spin_unlock_irqrestore(&ehci->lock, flags);
	return ret;
}

// Must be called without the lock, since each ehci_hub_request takes it and the final pause
// sleeps. Without switched power it returns at once.
void ehci_power_ports(struct ehci_hcd *ehci, bool on)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (!HCS_PPC(ehci->hcsparams))
		return;
	for (int port = (int)ehci_n_ports(ehci); port > 0; port--)
		ehci_hub_request(hcd, on ? SetPortFeature : ClearPortFeature, USB_PORT_FEAT_POWER, (u16)port, nullptr,
				 0);
	ehci_readl(ehci, &ehci->op_regs->command);
	msleep(20);
}

// Tries the link power state on a device plugged straight into the root hub. The root hub itself
// gives -1; devices further down, or a controller without the feature, give zero with nothing
// done.
int ehci_lpm_update(struct usb_hcd *hcd, struct usb_device *udev)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (!udev->parent)
		return -1;
	if (!ehci->lpm_capable || udev->parent->parent)
		return 0;
	unsigned port = udev->portnum;
	if (port == 0 || port > ehci_n_ports(ehci))
		return -ENODEV;
	u32 __iomem *reg = &ehci->op_regs->port_status[port - 1];
	u32 temp = ehci_readl(ehci, reg) & ~(PORT_RWC_BITS | PORT_DEV_ADDR);
	// The seven address bits start at bit 25, so device 5 is written as 0x0a000000.
	temp |= ((u32)udev->devnum & 0x7f) << 25;
	ehci_writel(ehci, temp, reg);
	temp = ehci_readl(ehci, reg);
	// The address is read back to see whether the port accepted it; a field of zero ends the
	// attempt.
	if (!(temp & PORT_DEV_ADDR))
		return -ENODEV;
	temp &= ~PORT_RWC_BITS;
	temp |= PORT_LPM;
	ehci_writel(ehci, temp, reg);
	msleep(5);
	temp |= PORT_SUSPEND;
	ehci_writel(ehci, temp, reg);
	msleep(10);
	int ret = ehci_wait_reg(ehci, reg, PORT_SSTS, 0, 125);
	// The port status did not clear within 125 microseconds, so link power management is switched
	// off again for this port.
	if (ret == -ETIMEDOUT) {
		ehci_writel(ehci, ehci_readl(ehci, reg) & ~(PORT_RWC_BITS | PORT_LPM), reg);
		return -ETIMEDOUT;
	}
	ehci_writel(ehci, temp, reg);
	msleep(10);
	ehci_writel(ehci, temp | PORT_RESUME, reg);
	return ret;
}

static ssize_t ehci_companion_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct usb_hcd *hcd = (struct usb_hcd *)dev_get_drvdata(dev);
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	size_t len = 0;
	for (unsigned i = 0; i < ehci_n_ports(ehci); i++) {
		if (!test_bit(i, &ehci->ports_companion))
			continue;
		int n = snprintf(buf + len, PAGE_SIZE - len, "%d\n", i + 1);
		// A line that does not fit is dropped whole, because len has not yet grown to include it.
		if (n < 0 || (size_t)n >= PAGE_SIZE - len)
			break;
		len += n;
	}
	return (ssize_t)len;
}

// The sign picks the owner: "3" gives port 3 to the companion and "-3" takes it back. Zero or a
// number past the last port gives -ENOENT.
static ssize_t ehci_companion_store(struct device *dev, struct device_attribute *attr, const char *buf,
				    size_t count)
{
	struct usb_hcd *hcd = (struct usb_hcd *)dev_get_drvdata(dev);
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	long n;
	if (strict_strtol(buf, 10, &n))
		return -EINVAL;
	int owner = 1;
	if (n < 0) {
		n = -n;
		owner = 0;
	}
	if (n == 0 || n > (long)ehci_n_ports(ehci))
		return -ENOENT;
	if (owner)
		set_bit(n - 1, &ehci->ports_companion);
	else
		clear_bit(n - 1, &ehci->ports_companion);
	// The bit set above applies to devices plugged in later, while this call moves the port at
	// once if a device is there now.
	ehci_set_port_owner(ehci, (int)n - 1, owner);
	return (ssize_t)count;
}

struct device_attribute ehci_companion_attr = {{"companion", nullptr, 0644}, ehci_companion_show,
					       ehci_companion_store};
}
