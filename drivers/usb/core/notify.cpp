// The USB notifier chain: tells usbfs and the monitor when devices and
// buses come and go.
#include "usb_core.h"
#include <orvane/export.h>
#include <orvane/notifier.h>

namespace {

BLOCKING_NOTIFIER_HEAD(usb_notifier_list);

} // namespace

extern "C" {

// An open of a usbfs device file takes it too, so that an open never finds
// a device whose removal is being announced.
DEFINE_MUTEX(usbfs_mutex);

int usb_register_notify(struct notifier *nb)
{
	return blocking_notifier_chain_register(&usb_notifier_list, nb);
}
EXPORT_SYMBOL(usb_register_notify);

int usb_unregister_notify(struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&usb_notifier_list, nb);
}
EXPORT_SYMBOL(usb_unregister_notify);

void usb_notify_dev_add(struct usb_device *udev)
{
	blocking_notifier_call_chain(&usb_notifier_list, USB_DEVICE_ADD, udev);
}

void usb_notify_dev_remove(struct usb_device *udev)
{
	mutex_guard g(&usbfs_mutex);
	blocking_notifier_call_chain(&usb_notifier_list, USB_DEVICE_REMOVE, udev);
}

void usb_notify_bus_add(struct usb_bus *ubus)
{
	blocking_notifier_call_chain(&usb_notifier_list, USB_BUS_ADD, ubus);
}

void usb_notify_bus_remove(struct usb_bus *ubus)
{
	blocking_notifier_call_chain(&usb_notifier_list, USB_BUS_REMOVE, ubus);
}

} // extern "C"
