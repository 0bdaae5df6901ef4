// The root hub in software: standard requests answered from fixed
// descriptors, hub-class requests handed to the controller driver, and the
// status endpoint fed by polling the driver's change bitmap.
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/utsname.h>
#include <orvane/vsprintf.h>

namespace {

// The system's own vendor number for its emulated root hubs.
constexpr u16 rh_vendor_id = 0x4f56;

// Root-hub timers all expire on the same 250-jiffy boundaries.
constexpr u32 rh_poll_period = 250;

u32 rh_next_poll(void) { return (jiffies / rh_poll_period + 1) * rh_poll_period; }

// bcdDevice: the release's major and minor numbers, one byte each.
u16 rh_bcd_device(void)
{
	const char *s = init_uts_ns.name.release;
	unsigned major = 0, minor = 0;
	while (*s >= '0' && *s <= '9')
		major = major * 10 + (unsigned)(*s++ - '0');
	if (*s == '.')
		++s;
	while (*s >= '0' && *s <= '9')
		minor = minor * 10 + (unsigned)(*s++ - '0');
	return (u16)(((major & 0xff) << 8) | (minor & 0xff));
}

void rh_device_descriptor(const struct usb_hcd *hcd, u8 *d)
{
	u16 bcd_usb = 0x0200, product = 0x0002;
	u8 protocol = 0, maxp0 = 64;
	if (hcd->speed == HCD_USB11) {
		bcd_usb = 0x0110;
		product = 0x0001;
	} else if (hcd->speed == HCD_USB3) {
		bcd_usb = 0x0300;
		product = 0x0003;
		protocol = 3;
		maxp0 = 9; // 2^9 = 512
	}
	u16 bcd_dev = rh_bcd_device();
	const u8 desc[USB_DT_DEVICE_SIZE] = {
		USB_DT_DEVICE_SIZE, USB_DT_DEVICE,
		(u8)bcd_usb, (u8)(bcd_usb >> 8),
		USB_CLASS_HUB, 0, protocol, maxp0,
		(u8)rh_vendor_id, (u8)(rh_vendor_id >> 8),
		(u8)product, (u8)(product >> 8),
		(u8)bcd_dev, (u8)(bcd_dev >> 8),
		3, 2, 1, 1,
	};
	memcpy(d, desc, sizeof(desc));
}

constexpr unsigned rh_config_size = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE + USB_DT_ENDPOINT_SIZE;
static_assert(rh_config_size == 25);

void rh_config_descriptor(const struct usb_hcd *hcd, u8 *d)
{
	bool full = hcd->speed == HCD_USB11;
	const u8 desc[rh_config_size] = {
		// configuration
		USB_DT_CONFIG_SIZE, USB_DT_CONFIG, rh_config_size, 0, 1, 1, 0, 0xc0, 0,
		// interface
		USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 1, USB_CLASS_HUB, 0, 0, 0,
		// the status endpoint
		USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_INT,
		(u8)(full ? 2 : 4), 0, (u8)(full ? 255 : 12),
	};
	memcpy(d, desc, sizeof(desc));
}

// A string descriptor from ASCII text, cut at len bytes.
unsigned ascii2desc(const char *s, u8 *buf, unsigned len)
{
	unsigned n = (unsigned)strlen(s) * 2 + 2;
	if (n > 254)
		n = 254;
	if (len > n)
		len = n;
	for (unsigned i = 0; i < len; ++i) {
		if (i == 0)
			buf[i] = (u8)n;
		else if (i == 1)
			buf[i] = USB_DT_STRING;
		else
			buf[i] = (i & 1) ? 0 : (u8)s[(i - 2) / 2];
	}
	return len;
}

unsigned rh_string(unsigned id, const struct usb_hcd *hcd, u8 *data, unsigned len)
{
	static const u8 langids[4] = {4, USB_DT_STRING, 0x09, 0x04};
	char buf[100];
	const char *s;

	if (len == 0)
		return 0;
	switch (id) {
	case 0:
		len = min(len, (unsigned)sizeof(langids));
		memcpy(data, langids, len);
		return len;
	case 1:
		s = hcd->self.bus_name ? hcd->self.bus_name : "";
		break;
	case 2:
		s = hcd->product_desc;
		break;
	case 3:
		snprintf(buf, sizeof(buf), "%s %s %s", "Orvane", init_uts_ns.name.release,
			 hcd->driver->description ? hcd->driver->description : "");
		s = buf;
		break;
	default:
		return 0;
	}
	return ascii2desc(s, data, len);
}

bool rh_may_wakeup(const struct usb_device *rh) { return rh->dev.power.flags & DEVICE_POWER_CAN_WAKEUP; }

// Control requests to the root hub complete before the submission returns.
int rh_call_control(struct usb_hcd *hcd, struct urb *urb)
{
	const struct usb_ctrl_setup *cmd = (const struct usb_ctrl_setup *)urb->setup_packet;
	u8 *ubuf = (u8 *)urb->transfer_buffer;
	u8 tbuf[32] __attribute__((aligned(4)));
	const u8 *bufp = tbuf;
	unsigned len = 0;
	int status;
	bool patch_wakeup = false, patch_protocol = false;
	unsigned long flags;

	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	status = usb_hcd_link_urb_to_ep(hcd, urb);
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
	if (status)
		return status;
	urb->hcpriv = hcd;

	u16 typeReq = (u16)((cmd->bRequestType << 8) | cmd->bRequest);
	u16 wValue = le16_to_cpu(cmd->wValue);
	u16 wIndex = le16_to_cpu(cmd->wIndex);
	u16 wLength = le16_to_cpu(cmd->wLength);

	if (wLength > urb->transfer_buffer_length)
		goto error;

	urb->actual_length = 0;
	switch (typeReq) {
	case (USB_DIR_IN << 8) | USB_REQ_GET_STATUS:
		tbuf[0] = 1; // self-powered
		tbuf[1] = 0;
		len = 2;
		break;
	case USB_REQ_CLEAR_FEATURE:
		if (wValue != USB_DEVICE_REMOTE_WAKEUP)
			goto error;
		break;
	case USB_REQ_SET_FEATURE:
		if (wValue != USB_DEVICE_REMOTE_WAKEUP || !rh_may_wakeup(urb->dev))
			goto error;
		break;
	case (USB_DIR_IN << 8) | USB_REQ_GET_CONFIGURATION:
		tbuf[0] = 1;
		len = 1;
		break;
	case USB_REQ_SET_CONFIGURATION:
	case USB_REQ_SET_INTERFACE:
	case USB_REQ_SET_ADDRESS:
		break;
	case (USB_DIR_IN << 8) | USB_REQ_GET_DESCRIPTOR:
		switch (wValue & 0xff00) {
		case USB_DT_DEVICE << 8:
			if (hcd->speed != HCD_USB11 && hcd->speed != HCD_USB2 && hcd->speed != HCD_USB3)
				goto error;
			rh_device_descriptor(hcd, tbuf);
			len = USB_DT_DEVICE_SIZE;
			patch_protocol = hcd->has_tt;
			break;
		case USB_DT_CONFIG << 8:
			rh_config_descriptor(hcd, tbuf);
			len = rh_config_size;
			patch_wakeup = rh_may_wakeup(urb->dev);
			break;
		case USB_DT_STRING << 8:
			if ((wValue & 0xff) >= 4)
				goto error;
			urb->actual_length = rh_string(wValue & 0xff, hcd, ubuf, wLength);
			break;
		default:
			goto error;
		}
		break;
	case (USB_DIR_IN << 8) | USB_REQ_GET_INTERFACE:
		tbuf[0] = 0;
		len = 1;
		break;
	case ((USB_DIR_IN | USB_RECIP_INTERFACE) << 8) | USB_REQ_GET_STATUS:
		tbuf[0] = 0;
		tbuf[1] = 0;
		len = 2;
		break;
	case (USB_RECIP_INTERFACE << 8) | USB_REQ_CLEAR_FEATURE:
	case (USB_RECIP_INTERFACE << 8) | USB_REQ_SET_FEATURE:
		break;
	default:
		// The driver answers into a buffer of ours, so never past it.
		memset(tbuf, 0, sizeof(tbuf));
		status = hcd->driver->hub_control(hcd, typeReq, wValue, wIndex, (char *)tbuf,
						  min(wLength, (u16)sizeof(tbuf)));
		if (status == 0) {
			switch (typeReq) {
			case GetHubStatus:
			case GetPortStatus:
				len = 4;
				break;
			case GetHubDescriptor:
				len = 15;
				break;
			}
		}
		break;
	}
	if (status) {
		len = 0;
	} else if (len) {
		len = min(len, (unsigned)wLength);
		len = min(len, urb->transfer_buffer_length);
		memcpy(ubuf, bufp, len);
		urb->actual_length = len;
		if (patch_wakeup && len > offsetof(usb_config_descriptor, bmAttributes))
			ubuf[offsetof(usb_config_descriptor, bmAttributes)] |= USB_CONFIG_ATT_WAKEUP;
		if (patch_protocol && len > offsetof(usb_device_descriptor, bDeviceProtocol))
			ubuf[offsetof(usb_device_descriptor, bDeviceProtocol)] = 1;
	}
	goto done;
error:
	status = -EPIPE;
done:
	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	usb_hcd_unlink_urb_from_ep(hcd, urb);
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
	usb_hcd_giveback_urb(hcd, urb, status);
	return 0;
}

int rh_queue_status(struct usb_hcd *hcd, struct urb *urb)
{
	unsigned len = 1 + (unsigned)urb->dev->maxchild / 8;
	unsigned long flags;
	int retval;

	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	if (hcd->status_urb || urb->transfer_buffer_length < len) {
		retval = -EINVAL;
		goto done;
	}
	retval = usb_hcd_link_urb_to_ep(hcd, urb);
	if (retval)
		goto done;
	hcd->status_urb = urb;
	urb->hcpriv = hcd;
	if (!hcd->uses_new_polling)
		mod_timer(&hcd->rh_timer, rh_next_poll());
	else if (test_bit(HCD_FLAG_POLL_PENDING, &hcd->flags))
		mod_timer(&hcd->rh_timer, jiffies);
done:
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
	return retval;
}

} // namespace

extern "C" {

int usb_rh_urb_enqueue(struct usb_hcd *hcd, struct urb *urb)
{
	if (usb_endpoint_xfer_int(&urb->ep->desc))
		return rh_queue_status(hcd, urb);
	if (usb_endpoint_xfer_control(&urb->ep->desc))
		return rh_call_control(hcd, urb);
	return -EINVAL;
}

int usb_rh_urb_dequeue(struct usb_hcd *hcd, struct urb *urb, int status)
{
	unsigned long flags;
	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	int rc = usb_hcd_check_unlink_urb(hcd, urb, status);
	if (rc == 0 && usb_endpoint_num(&urb->ep->desc) != 0) {
		if (!hcd->uses_new_polling)
			del_timer(&hcd->rh_timer);
		if (urb == hcd->status_urb) {
			hcd->status_urb = nullptr;
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			spin_unlock(&hcd_root_hub_lock);
			usb_hcd_giveback_urb(hcd, urb, status);
			spin_lock(&hcd_root_hub_lock);
		}
	}
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
	return rc;
}

void usb_hcd_poll_rh_status(struct usb_hcd *hcd)
{
	char buffer[USB_MAXCHILDREN / 8 + 1];
	int length;
	unsigned long flags;

	if (!hcd->rh_pollable)
		return;
	if (!hcd->uses_new_polling && !hcd->status_urb)
		return;

	memset(buffer, 0, sizeof(buffer));
	length = hcd->driver->hub_status_data(hcd, buffer);
	if (length > 0) {
		if (length > (int)sizeof(buffer))
			length = (int)sizeof(buffer);
		spin_lock_irqsave(&hcd_root_hub_lock, flags);
		struct urb *urb = hcd->status_urb;
		if (urb) {
			clear_bit(HCD_FLAG_POLL_PENDING, &hcd->flags);
			hcd->status_urb = nullptr;
			unsigned n = min((unsigned)length, urb->transfer_buffer_length);
			memcpy(urb->transfer_buffer, buffer, n);
			urb->actual_length = n;
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			spin_unlock(&hcd_root_hub_lock);
			usb_hcd_giveback_urb(hcd, urb, 0);
			spin_lock(&hcd_root_hub_lock);
		} else {
			length = 0;
			set_bit(HCD_FLAG_POLL_PENDING, &hcd->flags);
		}
		spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
	}

	if (hcd->uses_new_polling ? HCD_POLL_RH(hcd) : (length == 0 && hcd->status_urb))
		mod_timer(&hcd->rh_timer, rh_next_poll());
}
EXPORT_SYMBOL(usb_hcd_poll_rh_status);

void rh_timer_func(unsigned long data) { usb_hcd_poll_rh_status((struct usb_hcd *)data); }

} // extern "C"
