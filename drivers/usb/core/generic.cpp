// The generic device driver: binds to every USB device, chooses and sets
// its configuration (which creates the interfaces that interface drivers
// bind to) and announces it on the notifier chain.
#include "usb_core.h"
#include <orvane/printk.h>

namespace {

const char *plural(int n) { return n == 1 ? "" : "s"; }

bool is_rndis(const struct usb_interface_descriptor *desc)
{
	return desc->bInterfaceClass == USB_CLASS_COMM && desc->bInterfaceSubClass == 2 &&
	       desc->bInterfaceProtocol == 0xff;
}

bool is_activesync(const struct usb_interface_descriptor *desc)
{
	return desc->bInterfaceClass == 0xef && desc->bInterfaceSubClass == 1 && desc->bInterfaceProtocol == 1;
}

} // namespace

extern "C" {

int usb_generic_choose_config(struct usb_device *udev)
{
	const char *drv = dev_driver_string(&udev->dev);
	const char *name = dev_name(&udev->dev);
	struct usb_host_config *best = nullptr;
	int insufficient_power = 0;
	int num_configs = udev->config ? udev->descriptor.bNumConfigurations : 0;

	for (int i = 0; i < num_configs; i++) {
		struct usb_host_config *c = &udev->config[i];
		const struct usb_interface_descriptor *desc = nullptr;
		if (c->desc.bNumInterfaces > 0 && c->intf_cache[0] && c->intf_cache[0]->num_altsetting > 0)
			desc = &c->intf_cache[0]->altsetting[0].desc;

		if (c->desc.bMaxPower * 2 > (int)udev->bus_mA) {
			insufficient_power++;
			continue;
		}
		// A first configuration that speaks a Microsoft protocol usually
		// has a standard one after it.
		if (i == 0 && desc && (is_rndis(desc) || is_activesync(desc)))
			continue;
		// Prefer a configuration with a standard first interface; on a
		// vendor-specific device only vendor drivers know better.
		if (udev->descriptor.bDeviceClass != USB_CLASS_VENDOR_SPEC && desc &&
		    desc->bInterfaceClass != USB_CLASS_VENDOR_SPEC) {
			best = c;
			break;
		}
		if (!best)
			best = c;
	}

	if (insufficient_power > 0)
		printk(KERN_INFO "%s %s: rejected %d configuration%s due to insufficient available bus power\n", drv,
		       name, insufficient_power, plural(insufficient_power));
	if (best) {
		printk(KERN_INFO "%s %s: configuration #%d chosen from %d choice%s\n", drv, name,
		       best->desc.bConfigurationValue, num_configs, plural(num_configs));
		return best->desc.bConfigurationValue;
	}
	printk(KERN_WARNING "%s %s: no configuration chosen from %d choice%s\n", drv, name, num_configs,
	       plural(num_configs));
	return -1;
}

static int usb_generic_probe(struct usb_device *udev)
{
	// A port claimed through usbfs leaves its device to user space.
	bool owned = usb_device_is_port_owned(udev);
	if (!owned && !udev->authorized)
		printk(KERN_ERR "%s %s: Device is not authorized for usage\n", dev_driver_string(&udev->dev),
		       dev_name(&udev->dev));
	if (!owned && udev->authorized) {
		int c = usb_generic_choose_config(udev);
		if (c >= 0) {
			int err = usb_set_configuration(udev, c);
			// Not fatal: user space may pick another configuration.
			if (err)
				printk(KERN_ERR "%s %s: can't set config #%d, error %d\n", dev_driver_string(&udev->dev),
				       dev_name(&udev->dev), c, err);
		}
	}
	usb_notify_dev_add(udev);
	return 0;
}

static void usb_generic_disconnect(struct usb_device *udev)
{
	usb_notify_dev_remove(udev);
	if (udev->actconfig)
		usb_set_configuration(udev, -1);
}

struct usb_device_driver usb_generic_dev_driver = {
	.name = "usb",
	.probe = usb_generic_probe,
	.disconnect = usb_generic_disconnect,
	.suspend = nullptr,
	.resume = nullptr,
	.drv_wrap = {},
	.supports_autosuspend = 1,
};

} // extern "C"
