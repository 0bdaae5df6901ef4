// drivers/usb/core/endpoint.cpp: the "ep_%02x" devices that show each
// endpoint's descriptor under its USB device or interface.
#include "usb_core.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>

namespace {

// Publishes an endpoint as a small read-only device. usb_ep_dev_add allocates a record, ties it to
// the descriptor and the parent and registers it; the show functions then go from the generic
// device back to that record and format one value each. usb_ep_dev_remove unregisters it, and the
// release callback frees the memory with the last reference. The record points at the endpoint's
// descriptor and does not copy it, so the endpoint must outlive the attributes.
struct usb_endpoint_device *to_ep_device(struct device *dev)
{
	return container_of(dev, struct usb_endpoint_device, dev);
}

// Builds a show function and its read-only attribute from one field name; expr may use desc. The
// resulting dev_attr_ name still has to be listed in ep_dev_attrs to appear.
#define USB_EP_ATTR(field, fmt, expr)                                                                   \
	ssize_t field##_show(struct device *dev, struct device_attribute *, char *buf)                \
	{                                                                                               \
		const struct usb_endpoint_descriptor *desc = to_ep_device(dev)->desc;                  \
		return sprintf(buf, fmt, expr);                                                         \
	}                                                                                               \
	DEVICE_ATTR(field, 0444, field##_show, nullptr)

USB_EP_ATTR(bLength, "%02x\n", desc->bLength);
USB_EP_ATTR(bEndpointAddress, "%02x\n", desc->bEndpointAddress);
USB_EP_ATTR(bmAttributes, "%02x\n", desc->bmAttributes);
USB_EP_ATTR(bInterval, "%02x\n", desc->bInterval);
// Bits 0 to 10 hold the packet size and the bits above are masked off: 0x1400 is shown as 0400.
USB_EP_ATTR(wMaxPacketSize, "%04x\n", le16_to_cpu(desc->wMaxPacketSize) & 0x7ff);

ssize_t type_show(struct device *dev, struct device_attribute *, char *buf)
{
	// The order follows the transfer type codes 0 to 3, and the two-bit mask keeps the index
	// inside the table.
	static const char *const names[] = {"Control", "Isoc", "Bulk", "Interrupt"};
	return sprintf(buf, "%s\n", names[to_ep_device(dev)->desc->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK]);
}
DEVICE_ATTR(type, 0444, type_show, nullptr);

// 2^(bInterval - 1); the parser keeps bInterval within 1..16 for these.
unsigned ep_pow2_interval(u8 binterval)
{
	// Clamping keeps the shift within 0 to 15: 0 is treated as 1 and gives 1, 16 gives 32768.
	unsigned exp = binterval < 1 ? 1 : binterval > 16 ? 16 : binterval;
	return 1u << (exp - 1);
}

// Shows the polling interval as a time. Cases that set no interval, such as bulk IN, print 0ms.
ssize_t interval_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct usb_endpoint_device *ep = to_ep_device(dev);
	const struct usb_endpoint_descriptor *desc = ep->desc;
	bool high = ep->udev->speed == USB_SPEED_HIGH;
	unsigned interval = 0;
	switch (desc->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK) {
	case USB_ENDPOINT_XFER_CONTROL:
		if (high) // microframes per NAK
			interval = desc->bInterval;
		break;
	case USB_ENDPOINT_XFER_ISOC:
		interval = ep_pow2_interval(desc->bInterval);
		break;
	case USB_ENDPOINT_XFER_BULK:
		if (high && !(desc->bEndpointAddress & USB_DIR_IN))
			interval = desc->bInterval;
		break;
	case USB_ENDPOINT_XFER_INT:
		interval = high ? ep_pow2_interval(desc->bInterval) : desc->bInterval;
		break;
	}
	// High speed counts microframes of 125 us, the others frames of 1 ms. A high-speed interrupt
	// endpoint with bInterval 4 gives 8 * 125 = 1000, shown as 1ms; with bInterval 1 it shows
	// 125us.
	unsigned us = interval * (high ? 125 : 1000);
	if (us % 1000 == 0)
		return sprintf(buf, "%u%cs\n", us / 1000, 'm');
	return sprintf(buf, "%u%cs\n", us, 'u');
}
DEVICE_ATTR(interval, 0444, interval_show, nullptr);

ssize_t direction_show(struct device *dev, struct device_attribute *, char *buf)
{
	const struct usb_endpoint_descriptor *desc = to_ep_device(dev)->desc;
	const char *direction;
	if ((desc->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK) == USB_ENDPOINT_XFER_CONTROL)
		direction = "both";
	else if (desc->bEndpointAddress & USB_DIR_IN)
		direction = "in";
	else
		direction = "out";
	return sprintf(buf, "%s\n", direction);
}
DEVICE_ATTR(direction, 0444, direction_show, nullptr);

struct attribute *ep_dev_attrs[] = {
	&dev_attr_bLength.attr,
	&dev_attr_bEndpointAddress.attr,
	&dev_attr_bmAttributes.attr,
	&dev_attr_bInterval.attr,
	&dev_attr_wMaxPacketSize.attr,
	&dev_attr_interval.attr,
	&dev_attr_type.attr,
	&dev_attr_direction.attr,
	nullptr,
};
const struct attribute_group ep_dev_attr_grp = {nullptr, nullptr, ep_dev_attrs};
const struct attribute_group *ep_dev_groups[] = {&ep_dev_attr_grp, nullptr};

void ep_device_release(struct device *dev) { kfree(to_ep_device(dev)); }

// The device model has no power states of its own yet: every device is on.
bool ep_power_on(struct device *) { return true; }

} // namespace

extern "C" {

const struct device_kind usb_ep_device_type = {
	.name = "usb_endpoint",
	.groups = nullptr,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = ep_device_release,
};

int usb_ep_dev_add(struct device *parent, struct usb_host_endpoint *endpoint, struct usb_device *udev)
{
	auto *ep_dev = (struct usb_endpoint_device *)kzalloc(sizeof(struct usb_endpoint_device), GFP_KERNEL);
	if (!ep_dev)
		return -ENOMEM;
	ep_dev->desc = &endpoint->desc;
	ep_dev->udev = udev;
	ep_dev->dev.groups = ep_dev_groups;
	ep_dev->dev.type = &usb_ep_device_type;
	ep_dev->dev.parent = parent;
	device_initialize(&ep_dev->dev);
	// The release frees the record from here on, on every path.
	int retval = dev_set_name(&ep_dev->dev, "ep_%02x", endpoint->desc.bEndpointAddress);
	if (!retval) {
		if (ep_power_on(&ep_dev->dev))
			ep_dev->dev.power.flags |= DEVICE_POWER_ASYNC_SUSPEND;
		retval = device_add(&ep_dev->dev);
	}
	if (retval) {
		// Dropping the reference runs ep_device_release, so a kfree here would free the record
		// twice.
		put_device(&ep_dev->dev);
		return retval;
	}
	// Set only on success, so usb_ep_dev_remove skips an endpoint whose device was never added.
	endpoint->ep_dev = &ep_dev->dev;
	return 0;
}

void usb_ep_dev_remove(struct usb_host_endpoint *endpoint)
{
	if (endpoint->ep_dev) {
		device_unregister(endpoint->ep_dev);
		// The record may already be freed, and clearing the pointer makes a second removal do
		// nothing.
		endpoint->ep_dev = nullptr;
	}
}

}
