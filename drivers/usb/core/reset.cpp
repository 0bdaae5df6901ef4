// drivers/usb/core/reset.cpp: resetting a device in place (port reset and
// re-addressing at the same number, with its configuration and alternate
// settings put back), the reset queued by interface drivers, and the
// authorization switch.
#include "hub.h"
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

// Whether the device came back as the same device: descriptors,
// configurations and serial number.
static bool descriptors_changed(struct usb_device *udev, const struct usb_device_descriptor *old)
{
	if (memcmp(&udev->descriptor, old, sizeof(*old)) != 0)
		return true;

	unsigned ncfg = (udev->config && udev->rawdescriptors) ? udev->descriptor.bNumConfigurations : 0;
	unsigned serial_len = udev->serial ? (unsigned)strlen(udev->serial) + 1 : 0;
	unsigned len = serial_len;
	for (unsigned index = 0; index < ncfg; index++) {
		unsigned old_length = le16_to_cpu(udev->config[index].desc.wTotalLength);
		if (len < old_length)
			len = old_length;
	}
	if (!len)
		return false;

	auto *buf = (char *)kmalloc(len, GFP_NOIO);
	if (!buf) {
		udev_printk(KERN_ERR, udev, "no mem to re-read configs after reset\n");
		return true;
	}
	bool changed = false;
	for (unsigned index = 0; index < ncfg; index++) {
		int old_length = le16_to_cpu(udev->config[index].desc.wTotalLength);
		int length = usb_get_descriptor(udev, USB_DT_CONFIG, (u8)index, buf, old_length);
		if (length != old_length || !udev->rawdescriptors[index] ||
		    memcmp(buf, udev->rawdescriptors[index], old_length) != 0) {
			changed = true;
			break;
		}
	}
	if (!changed && serial_len) {
		int length = usb_string(udev, udev->descriptor.iSerialNumber, buf, serial_len);
		if (length < 0 || (unsigned)length + 1 != serial_len || memcmp(buf, udev->serial, length) != 0)
			changed = true;
	}
	kfree(buf);
	return changed;
}

static int usb_reset_and_verify_device(struct usb_device *udev)
{
	struct usb_device *parent_hdev = udev->parent;
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	struct usb_device_descriptor descriptor = udev->descriptor;
	int port = udev->portnum;
	int ret = 0;

	if (udev->state == USB_STATE_NOTATTACHED || udev->state == USB_STATE_SUSPENDED)
		return -EINVAL;
	if (!parent_hdev)
		return -EISDIR;
	struct usb_hub *parent_hub = hdev_to_hub(parent_hdev);
	if (!parent_hub)
		return -ENODEV;

	// khubd keeps off the port while it is reset here.
	set_bit(port, parent_hub->busy_bits);
	for (int i = 0; i < hub_enum_tries(); i++) {
		usb_ep0_reinit(udev);
		ret = hub_port_init(parent_hub, udev, port, i);
		if (ret >= 0 || ret == -ENOTCONN || ret == -ENODEV)
			break;
	}
	clear_bit(port, parent_hub->busy_bits);
	if (ret < 0)
		goto re_enumerate;

	if (descriptors_changed(udev, &descriptor)) {
		udev_printk(KERN_INFO, udev, "device firmware changed\n");
		udev->descriptor = descriptor;
		goto re_enumerate;
	}
	if (!udev->actconfig)
		return 0;

	mutex_lock(hcd->bandwidth_mutex);
	ret = usb_hcd_alloc_bandwidth(udev, udev->actconfig, nullptr, nullptr);
	if (ret < 0) {
		udev_printk(KERN_WARNING, udev, "Busted HC?  Not enough HCD resources for old configuration.\n");
		mutex_unlock(hcd->bandwidth_mutex);
		goto re_enumerate;
	}
	ret = usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_CONFIGURATION, 0,
			      udev->actconfig->desc.bConfigurationValue, 0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (ret < 0) {
		udev_printk(KERN_ERR, udev, "can't restore configuration #%d (error=%d)\n",
			    udev->actconfig->desc.bConfigurationValue, ret);
		mutex_unlock(hcd->bandwidth_mutex);
		goto re_enumerate;
	}
	mutex_unlock(hcd->bandwidth_mutex);
	usb_set_device_state(udev, USB_STATE_CONFIGURED);

	for (int i = 0; i < udev->actconfig->desc.bNumInterfaces; i++) {
		struct usb_interface *intf = udev->actconfig->interface[i];
		if (!intf)
			continue;
		struct usb_interface_descriptor *desc = &intf->cur_altsetting->desc;
		if (desc->bAlternateSetting == 0) {
			// Same setting: only the endpoints' toggles start over.
			usb_disable_interface(udev, intf, true);
			usb_enable_interface(udev, intf, true);
			ret = 0;
		} else {
			// The bandwidth request must take the current setting
			// for alternate 0, which the device is at now.
			intf->resetting_device = 1;
			ret = usb_set_interface(udev, desc->bInterfaceNumber, desc->bAlternateSetting);
			intf->resetting_device = 0;
		}
		if (ret < 0) {
			udev_printk(KERN_ERR, udev, "failed to restore interface %d altsetting %d (error=%d)\n",
				    desc->bInterfaceNumber, desc->bAlternateSetting, ret);
			goto re_enumerate;
		}
	}
	return 0;

re_enumerate:
	hub_port_logical_disconnect(parent_hub, port);
	return -ENODEV;
}

int usb_reset_device(struct usb_device *udev)
{
	if (udev->state == USB_STATE_NOTATTACHED || udev->state == USB_STATE_SUSPENDED)
		return -EINVAL;
	// A root hub has no port to reset: refused before its hub driver is
	// quiesced and started again for nothing.
	if (!udev->parent)
		return -EISDIR;

	struct usb_host_config *config = udev->actconfig;
	int nintf = config ? config->desc.bNumInterfaces : 0;
	if (nintf > USB_MAXINTERFACES)
		nintf = USB_MAXINTERFACES;
	for (int i = 0; i < nintf; i++) {
		struct usb_interface *cintf = config->interface[i];
		if (!cintf || !cintf->dev.driver)
			continue;
		struct usb_driver *drv = to_usb_driver(cintf->dev.driver);
		int unbind = 0;
		if (drv->pre_reset && drv->post_reset)
			unbind = drv->pre_reset(cintf);
		else if (cintf->condition == USB_INTERFACE_BOUND)
			unbind = 1;
		if (unbind)
			usb_interface_force_unbind(cintf);
	}

	int ret = usb_reset_and_verify_device(udev);

	for (int i = nintf - 1; i >= 0; i--) {
		struct usb_interface *cintf = config->interface[i];
		if (!cintf)
			continue;
		int rebind = cintf->needs_binding;
		if (!rebind && cintf->dev.driver) {
			struct usb_driver *drv = to_usb_driver(cintf->dev.driver);
			if (drv->post_reset)
				rebind = drv->post_reset(cintf);
			else if (cintf->condition == USB_INTERFACE_BOUND)
				rebind = 1;
		}
		if (ret == 0 && rebind)
			usb_interface_rebind(cintf);
	}
	return ret;
}
EXPORT_SYMBOL(usb_reset_device);

// The lock was taken by usb_lock_device_for_reset, which the analysis
// cannot see as an acquisition.
void usb_queued_reset_work(struct work *work) NO_THREAD_SAFETY_ANALYSIS
{
	struct usb_interface *iface = container_of(work, struct usb_interface, reset_ws);
	struct usb_device *udev = interface_to_usbdev(iface);

	if (usb_lock_device_for_reset(udev, iface) >= 0) {
		iface->reset_running = 1;
		usb_reset_device(udev);
		iface->reset_running = 0;
		usb_unlock_device(udev);
	}
}

void usb_queue_reset_device(struct usb_interface *iface)
{
	schedule_work(&iface->reset_ws);
}
EXPORT_SYMBOL(usb_queue_reset_device);

static const char unauthorized_string[] = "n/a (unauthorized)";

int usb_deauthorize_device(struct usb_device *usb_dev)
{
	usb_lock_device(usb_dev);
	if (usb_dev->authorized) {
		usb_dev->authorized = 0;
		usb_set_configuration(usb_dev, -1);
		kfree(usb_dev->product);
		usb_dev->product = kstrdup(unauthorized_string, GFP_KERNEL);
		kfree(usb_dev->manufacturer);
		usb_dev->manufacturer = kstrdup(unauthorized_string, GFP_KERNEL);
		kfree(usb_dev->serial);
		usb_dev->serial = kstrdup(unauthorized_string, GFP_KERNEL);
		usb_free_configurations(usb_dev);
		usb_dev->descriptor.bNumConfigurations = 0;
	}
	usb_unlock_device(usb_dev);
	return 0;
}
EXPORT_SYMBOL(usb_deauthorize_device);

int usb_authorize_device(struct usb_device *usb_dev)
{
	int result = 0;

	usb_lock_device(usb_dev);
	if (usb_dev->authorized)
		goto out;
	result = usb_get_device_descriptor(usb_dev, sizeof(usb_dev->descriptor));
	if (result < 0) {
		udev_printk(KERN_ERR, usb_dev, "can't re-read device descriptor for authorization: %d\n", result);
		goto out;
	}
	kfree(usb_dev->product);
	usb_dev->product = nullptr;
	kfree(usb_dev->manufacturer);
	usb_dev->manufacturer = nullptr;
	kfree(usb_dev->serial);
	usb_dev->serial = nullptr;

	usb_dev->authorized = 1;
	result = usb_read_device_info(usb_dev);
	if (result < 0) {
		// Left authorized, or with the half-read configurations, a later
		// attempt would find nothing to do.
		usb_dev->authorized = 0;
		usb_free_configurations(usb_dev);
		usb_dev->descriptor.bNumConfigurations = 0;
		goto out;
	}
	{
		int c = usb_generic_choose_config(usb_dev);
		if (c >= 0) {
			result = usb_set_configuration(usb_dev, c);
			if (result)
				udev_printk(KERN_ERR, usb_dev, "can't set config #%d, error %d\n", c, result);
		}
	}
	udev_printk(KERN_INFO, usb_dev, "authorized to connect\n");
out:
	usb_unlock_device(usb_dev);
	return result;
}
EXPORT_SYMBOL(usb_authorize_device);

}
