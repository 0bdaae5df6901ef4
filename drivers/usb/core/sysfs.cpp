// drivers/usb/core/sysfs.cpp: the attribute files of USB devices and
// interfaces, the raw "descriptors" file and an interface's "interface"
// string. Values are read from the records when the file is read.
#include "usb_core.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

struct usb_device *attr_udev(struct device *dev) { return to_usb_device(dev); }

// --- Device attributes of the active configuration ---

// The active configuration's attributes are empty files while there is none.
#define USB_ACTCONFIG_ATTR(field, fmt, expr)                                                            \
	ssize_t field##_show(struct device *dev, struct device_attribute *, char *buf)                \
	{                                                                                               \
		struct usb_host_config *actconfig = attr_udev(dev)->actconfig;                         \
		if (!actconfig)                                                                         \
			return 0;                                                                       \
		return sprintf(buf, fmt, expr);                                                         \
	}

USB_ACTCONFIG_ATTR(bNumInterfaces, "%2d\n", actconfig->desc.bNumInterfaces)
USB_ACTCONFIG_ATTR(bmAttributes, "%2x\n", actconfig->desc.bmAttributes)
USB_ACTCONFIG_ATTR(bMaxPower, "%3dmA\n", actconfig->desc.bMaxPower * 2)
USB_ACTCONFIG_ATTR(bConfigurationValue, "%u\n", actconfig->desc.bConfigurationValue)

ssize_t configuration_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct usb_host_config *actconfig = attr_udev(dev)->actconfig;
	if (!actconfig || !actconfig->string)
		return 0;
	return sprintf(buf, "%s\n", actconfig->string);
}

ssize_t bConfigurationValue_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct usb_device *udev = attr_udev(dev);
	int config;
	if (sscanf(buf, "%d", &config) != 1 || config < -1 || config > 255)
		return -EINVAL;
	usb_lock_device(udev);
	int value = usb_set_configuration(udev, config);
	usb_unlock_device(udev);
	return value < 0 ? value : (ssize_t)count;
}

// --- Device descriptor and record ---

#define USB_DESC_ATTR(field, fmt, ...)                                                                 \
	ssize_t field##_show(struct device *dev, struct device_attribute *, char *buf)                \
	{                                                                                               \
		struct usb_device *udev = attr_udev(dev);                                              \
		return sprintf(buf, fmt, __VA_ARGS__);                                                      \
	}

USB_DESC_ATTR(urbnum, "%d\n", atomic_read(&udev->urbnum))
USB_DESC_ATTR(idVendor, "%04x\n", le16_to_cpu(udev->descriptor.idVendor))
USB_DESC_ATTR(idProduct, "%04x\n", le16_to_cpu(udev->descriptor.idProduct))
USB_DESC_ATTR(bcdDevice, "%04x\n", le16_to_cpu(udev->descriptor.bcdDevice))
USB_DESC_ATTR(bDeviceClass, "%02x\n", udev->descriptor.bDeviceClass)
USB_DESC_ATTR(bDeviceSubClass, "%02x\n", udev->descriptor.bDeviceSubClass)
USB_DESC_ATTR(bDeviceProtocol, "%02x\n", udev->descriptor.bDeviceProtocol)
USB_DESC_ATTR(bNumConfigurations, "%d\n", udev->descriptor.bNumConfigurations)
USB_DESC_ATTR(bMaxPacketSize0, "%d\n", udev->descriptor.bMaxPacketSize0)
USB_DESC_ATTR(busnum, "%d\n", udev->bus->busnum)
USB_DESC_ATTR(devnum, "%d\n", udev->devnum)
USB_DESC_ATTR(devpath, "%s\n", udev->devpath)
USB_DESC_ATTR(version, "%2x.%02x\n", le16_to_cpu(udev->descriptor.bcdUSB) >> 8,
	      le16_to_cpu(udev->descriptor.bcdUSB) & 0xff)
USB_DESC_ATTR(maxchild, "%d\n", udev->maxchild)
USB_DESC_ATTR(quirks, "0x%x\n", udev->quirks)
USB_DESC_ATTR(avoid_reset_quirk, "%d\n", (udev->quirks & USB_QUIRK_CHANGES_ON_RESET) ? 1 : 0)
USB_DESC_ATTR(authorized, "%u\n", udev->authorized ? 1u : 0u)

ssize_t speed_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *speed;
	switch (attr_udev(dev)->speed) {
	case USB_SPEED_UNKNOWN:
	case USB_SPEED_FULL:
		speed = "12";
		break;
	case USB_SPEED_LOW:
		speed = "1.5";
		break;
	case USB_SPEED_HIGH:
	case USB_SPEED_WIRELESS:
		speed = "480";
		break;
	case USB_SPEED_SUPER:
		speed = "5000";
		break;
	default:
		speed = "unknown";
	}
	return sprintf(buf, "%s\n", speed);
}

ssize_t avoid_reset_quirk_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct usb_device *udev = attr_udev(dev);
	int val;
	if (sscanf(buf, "%d", &val) != 1 || val < 0 || val > 1)
		return -EINVAL;
	usb_lock_device(udev);
	if (val)
		udev->quirks |= USB_QUIRK_CHANGES_ON_RESET;
	else
		udev->quirks &= ~USB_QUIRK_CHANGES_ON_RESET;
	usb_unlock_device(udev);
	return (ssize_t)count;
}

ssize_t authorized_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct usb_device *udev = attr_udev(dev);
	unsigned val;
	if (sscanf(buf, "%u", &val) != 1)
		return -EINVAL;
	int result = val ? usb_authorize_device(udev) : usb_deauthorize_device(udev);
	return result < 0 ? result : (ssize_t)count;
}

ssize_t remove_store(struct device *dev, struct device_attribute *, const char *, size_t count)
{
	struct usb_device *udev = attr_udev(dev);
	int rc = 0;
	usb_lock_device(udev);
	if (udev->state != USB_STATE_NOTATTACHED) {
		usb_set_configuration(udev, -1);
		rc = usb_request_device_removal(udev);
	}
	usb_unlock_device(udev);
	return rc ? rc : (ssize_t)count;
}

DEVICE_ATTR(configuration, 0444, configuration_show, nullptr);
DEVICE_ATTR(bNumInterfaces, 0444, bNumInterfaces_show, nullptr);
DEVICE_ATTR(bConfigurationValue, 0644, bConfigurationValue_show, bConfigurationValue_store);
DEVICE_ATTR(bmAttributes, 0444, bmAttributes_show, nullptr);
DEVICE_ATTR(bMaxPower, 0444, bMaxPower_show, nullptr);
DEVICE_ATTR(urbnum, 0444, urbnum_show, nullptr);
DEVICE_ATTR(idVendor, 0444, idVendor_show, nullptr);
DEVICE_ATTR(idProduct, 0444, idProduct_show, nullptr);
DEVICE_ATTR(bcdDevice, 0444, bcdDevice_show, nullptr);
DEVICE_ATTR(bDeviceClass, 0444, bDeviceClass_show, nullptr);
DEVICE_ATTR(bDeviceSubClass, 0444, bDeviceSubClass_show, nullptr);
DEVICE_ATTR(bDeviceProtocol, 0444, bDeviceProtocol_show, nullptr);
DEVICE_ATTR(bNumConfigurations, 0444, bNumConfigurations_show, nullptr);
DEVICE_ATTR(bMaxPacketSize0, 0444, bMaxPacketSize0_show, nullptr);
DEVICE_ATTR(speed, 0444, speed_show, nullptr);
DEVICE_ATTR(busnum, 0444, busnum_show, nullptr);
DEVICE_ATTR(devnum, 0444, devnum_show, nullptr);
DEVICE_ATTR(devpath, 0444, devpath_show, nullptr);
DEVICE_ATTR(version, 0444, version_show, nullptr);
DEVICE_ATTR(maxchild, 0444, maxchild_show, nullptr);
DEVICE_ATTR(quirks, 0444, quirks_show, nullptr);
DEVICE_ATTR(avoid_reset_quirk, 0644, avoid_reset_quirk_show, avoid_reset_quirk_store);
DEVICE_ATTR(authorized, 0644, authorized_show, authorized_store);
DEVICE_ATTR(remove, 0200, nullptr, remove_store);

struct attribute *dev_attrs[] = {
	&dev_attr_configuration.attr,
	&dev_attr_bNumInterfaces.attr,
	&dev_attr_bConfigurationValue.attr,
	&dev_attr_bmAttributes.attr,
	&dev_attr_bMaxPower.attr,
	&dev_attr_urbnum.attr,
	&dev_attr_idVendor.attr,
	&dev_attr_idProduct.attr,
	&dev_attr_bcdDevice.attr,
	&dev_attr_bDeviceClass.attr,
	&dev_attr_bDeviceSubClass.attr,
	&dev_attr_bDeviceProtocol.attr,
	&dev_attr_bNumConfigurations.attr,
	&dev_attr_bMaxPacketSize0.attr,
	&dev_attr_speed.attr,
	&dev_attr_busnum.attr,
	&dev_attr_devnum.attr,
	&dev_attr_devpath.attr,
	&dev_attr_version.attr,
	&dev_attr_maxchild.attr,
	&dev_attr_quirks.attr,
	&dev_attr_avoid_reset_quirk.attr,
	&dev_attr_authorized.attr,
	&dev_attr_remove.attr,
	nullptr,
};

const struct attribute_group dev_attr_grp = {nullptr, nullptr, dev_attrs};

// --- Cached strings ---

// The device lock keeps the string from being replaced under the reader.
ssize_t usb_string_show(struct device *dev, char *usb_device::*field, char *buf)
{
	struct usb_device *udev = attr_udev(dev);
	usb_lock_device(udev);
	const char *s = udev->*field;
	ssize_t len = s ? sprintf(buf, "%s\n", s) : 0;
	usb_unlock_device(udev);
	return len;
}

ssize_t manufacturer_show(struct device *dev, struct device_attribute *, char *buf)
{
	return usb_string_show(dev, &usb_device::manufacturer, buf);
}
ssize_t product_show(struct device *dev, struct device_attribute *, char *buf)
{
	return usb_string_show(dev, &usb_device::product, buf);
}
ssize_t serial_show(struct device *dev, struct device_attribute *, char *buf)
{
	return usb_string_show(dev, &usb_device::serial, buf);
}

DEVICE_ATTR(manufacturer, 0444, manufacturer_show, nullptr);
DEVICE_ATTR(product, 0444, product_show, nullptr);
DEVICE_ATTR(serial, 0444, serial_show, nullptr);

struct attribute *dev_string_attrs[] = {
	&dev_attr_manufacturer.attr,
	&dev_attr_product.attr,
	&dev_attr_serial.attr,
	nullptr,
};

// --- Raw descriptors ---

ssize_t read_descriptors(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct usb_device *udev = to_usb_device(kobj_to_dev(kobj));
	size_t nleft = count;
	size_t srclen;
	const char *src;
	if (off < 0)
		return -EINVAL;
	// The device descriptor, then each configuration's raw set.
	for (int cfgno = -1; cfgno < udev->descriptor.bNumConfigurations && nleft > 0; ++cfgno) {
		if (cfgno < 0) {
			src = (const char *)&udev->descriptor;
			srclen = sizeof(struct usb_device_descriptor);
		} else {
			if (!udev->rawdescriptors || !udev->config || !udev->rawdescriptors[cfgno])
				break;
			src = udev->rawdescriptors[cfgno];
			srclen = le16_to_cpu(udev->config[cfgno].desc.wTotalLength);
		}
		if ((size_t)off < srclen) {
			size_t n = srclen - (size_t)off;
			if (n > nleft)
				n = nleft;
			memcpy(buf, src + off, n);
			nleft -= n;
			buf += n;
			off = 0;
		} else {
			off -= (loff_t)srclen;
		}
	}
	return (ssize_t)(count - nleft);
}

struct bin_attribute dev_bin_attr_descriptors = {
	{"descriptors", nullptr, 0444},
	18 + 65535, // the device descriptor and the largest configuration
	nullptr,
	read_descriptors,
	nullptr,
	nullptr,
};

// --- Interface attributes ---

struct usb_host_interface *attr_alt(struct device *dev) { return to_usb_interface(dev)->cur_altsetting; }

#define USB_INTF_ATTR(field, fmt)                                                                       \
	ssize_t field##_show(struct device *dev, struct device_attribute *, char *buf)                \
	{                                                                                               \
		return sprintf(buf, fmt, attr_alt(dev)->desc.field);                                   \
	}                                                                                               \
	DEVICE_ATTR(field, 0444, field##_show, nullptr)

USB_INTF_ATTR(bInterfaceNumber, "%02x\n");
USB_INTF_ATTR(bAlternateSetting, "%2d\n");
USB_INTF_ATTR(bNumEndpoints, "%02x\n");
USB_INTF_ATTR(bInterfaceClass, "%02x\n");
USB_INTF_ATTR(bInterfaceSubClass, "%02x\n");
USB_INTF_ATTR(bInterfaceProtocol, "%02x\n");

ssize_t interface_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *string = attr_alt(dev)->string;
	if (!string)
		return 0;
	return sprintf(buf, "%s\n", string);
}
DEVICE_ATTR(interface, 0444, interface_show, nullptr);

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_device *udev = interface_to_usbdev(intf);
	const struct usb_interface_descriptor *alt = &intf->cur_altsetting->desc;
	return sprintf(buf, "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02X\n",
		       le16_to_cpu(udev->descriptor.idVendor), le16_to_cpu(udev->descriptor.idProduct),
		       le16_to_cpu(udev->descriptor.bcdDevice), udev->descriptor.bDeviceClass,
		       udev->descriptor.bDeviceSubClass, udev->descriptor.bDeviceProtocol, alt->bInterfaceClass,
		       alt->bInterfaceSubClass, alt->bInterfaceProtocol);
}
DEVICE_ATTR(modalias, 0444, modalias_show, nullptr);

ssize_t supports_autosuspend_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_device *udev = interface_to_usbdev(intf);
	usb_lock_device(udev);
	// The driver stays bound while the device is locked.
	struct driver_desc *drv = intf->dev.driver;
	unsigned s = !drv || to_usb_driver(drv)->supports_autosuspend;
	usb_unlock_device(udev);
	return sprintf(buf, "%u\n", s);
}
DEVICE_ATTR(supports_autosuspend, 0444, supports_autosuspend_show, nullptr);

struct attribute *intf_attrs[] = {
	&dev_attr_bInterfaceNumber.attr,
	&dev_attr_bAlternateSetting.attr,
	&dev_attr_bNumEndpoints.attr,
	&dev_attr_bInterfaceClass.attr,
	&dev_attr_bInterfaceSubClass.attr,
	&dev_attr_bInterfaceProtocol.attr,
	&dev_attr_modalias.attr,
	&dev_attr_supports_autosuspend.attr,
	nullptr,
};

const struct attribute_group intf_attr_grp = {nullptr, nullptr, intf_attrs};

#define USB_IAD_ATTR(field, fmt)                                                                        \
	ssize_t iad_##field##_show(struct device *dev, struct device_attribute *, char *buf)          \
	{                                                                                               \
		return sprintf(buf, fmt, to_usb_interface(dev)->intf_assoc->field);                    \
	}                                                                                               \
	DEVICE_ATTR(iad_##field, 0444, iad_##field##_show, nullptr)

USB_IAD_ATTR(bFirstInterface, "%02x\n");
USB_IAD_ATTR(bInterfaceCount, "%02d\n");
USB_IAD_ATTR(bFunctionClass, "%02x\n");
USB_IAD_ATTR(bFunctionSubClass, "%02x\n");
USB_IAD_ATTR(bFunctionProtocol, "%02x\n");

struct attribute *intf_assoc_attrs[] = {
	&dev_attr_iad_bFirstInterface.attr,
	&dev_attr_iad_bInterfaceCount.attr,
	&dev_attr_iad_bFunctionClass.attr,
	&dev_attr_iad_bFunctionSubClass.attr,
	&dev_attr_iad_bFunctionProtocol.attr,
	nullptr,
};

} // namespace

extern "C" {

umode_t usb_dev_string_visible(struct kobject *kobj, struct attribute *a, int)
{
	struct usb_device *udev = to_usb_device(kobj_to_dev(kobj));
	if (a == &dev_attr_manufacturer.attr && !udev->manufacturer)
		return 0;
	if (a == &dev_attr_product.attr && !udev->product)
		return 0;
	if (a == &dev_attr_serial.attr && !udev->serial)
		return 0;
	return a->mode;
}

umode_t usb_intf_assoc_visible(struct kobject *kobj, struct attribute *a, int)
{
	struct usb_interface *intf = to_usb_interface(kobj_to_dev(kobj));
	return intf->intf_assoc ? a->mode : 0;
}

}

namespace {
const struct attribute_group dev_string_attr_grp = {nullptr, usb_dev_string_visible, dev_string_attrs};
const struct attribute_group intf_assoc_attr_grp = {nullptr, usb_intf_assoc_visible, intf_assoc_attrs};
} // namespace

extern "C" {

const struct attribute_group *usb_device_groups[] = {
	&dev_attr_grp,
	&dev_string_attr_grp,
	nullptr,
};

const struct attribute_group *usb_interface_groups[] = {
	&intf_attr_grp,
	&intf_assoc_attr_grp,
	nullptr,
};

int usb_dev_sysfs_add(struct usb_device *udev)
{
	int retval = device_create_bin_file(&udev->dev, &dev_bin_attr_descriptors);
	if (retval)
		usb_dev_sysfs_remove(udev);
	return retval;
}

void usb_dev_sysfs_remove(struct usb_device *udev)
{
	device_remove_bin_file(&udev->dev, &dev_bin_attr_descriptors);
}

int usb_intf_sysfs_add(struct usb_interface *intf)
{
	if (intf->sysfs_files_created || intf->unregistering)
		return 0;
	struct usb_device *udev = interface_to_usbdev(intf);
	struct usb_host_interface *alt = intf->cur_altsetting;
	if (!alt->string && !(udev->quirks & USB_QUIRK_NO_CONFIG_STRINGS))
		alt->string = usb_cache_string(udev, alt->desc.iInterface);
	// The file is a nicety: an interface works without it.
	if (alt->string)
		(void)device_create_file(&intf->dev, &dev_attr_interface);
	intf->sysfs_files_created = 1;
	return 0;
}

void usb_intf_sysfs_remove(struct usb_interface *intf)
{
	if (!intf->sysfs_files_created)
		return;
	device_remove_file(&intf->dev, &dev_attr_interface);
	intf->sysfs_files_created = 0;
}

}
