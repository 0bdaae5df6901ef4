// drivers/usb/core/driver.cpp: the "usb" bus type: id-table matching,
// dynamic ids added through "new_id", the probe and unbind paths of
// whole-device and interface drivers, explicit claiming and releasing of
// interfaces, the forced unbind and rebind around a reset, and driver
// registration.
#include "usb_core.h"
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kobject_uevent.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/vsprintf.h>
#include <orvane/workqueue.h>

namespace {

// A table ends at the first entry with no ids, no classes and no driver
// datum; match_flags alone does not keep it going.
bool usb_id_is_end(const struct usb_id_entry *id)
{
	// An entry meant to match everything must carry a nonzero driver_info, or the walk stops
	// before trying it.
	return !id->idVendor && !id->idProduct && !id->bDeviceClass && !id->bInterfaceClass &&
	       !id->driver_info;
}

// The device model has no power states of its own yet: every device is on.
bool usb_intf_power_on(struct usb_interface *) { return true; }

// Empties the list under its lock. The iterator keeps the next entry in hand, because the current
// one is freed inside the loop.
void usb_free_dynids(struct usb_driver *drv)
{
	spin_lock(&drv->dynids.lock);
	struct usb_dynid_entry *d, *n;
	list_for_each_entry_safe(d, n, &drv->dynids.list, node) {
		list_del(&d->node);
		kfree(d);
	}
	spin_unlock(&drv->dynids.lock);
}

// The two numbers of a "new_id" or "remove_id" line.
int usb_parse_id_pair(const char *buf, u16 *vendor, u16 *product)
{
	// Parsed into full-width variables so that a hexadecimal 10000 is seen as too large instead of
	// being cut to 0.
	unsigned v = 0, p = 0;
	// Both numbers are required: a line with just "1234" converts one value and is refused.
	if (sscanf(buf, "%x %x", &v, &p) < 2)
		return -EINVAL;
	// Ids are 16 bits: a larger number names no device.
	if (v > 0xffff || p > 0xffff)
		return -EINVAL;
	*vendor = (u16)v;
	*product = (u16)p;
	return 0;
}

// Finds the USB driver around the generic one and hands its list to the shared helper, which can
// serve other id lists too.
ssize_t usb_new_id_store(struct driver_desc *driver, const char *buf, size_t count)
{
	struct usb_driver *drv = to_usb_driver(driver);
	return usb_store_new_id(&drv->dynids, driver, buf, count);
}

// Takes the first entry with this vendor and product off the list. An id written twice has to be
// removed twice, and interfaces already bound through it stay bound. The full count is returned
// whether or not an entry was found.
ssize_t usb_remove_id_store(struct driver_desc *driver, const char *buf, size_t count)
{
	struct usb_driver *drv = to_usb_driver(driver);
	u16 vendor, product;
	int err = usb_parse_id_pair(buf, &vendor, &product);
	if (err)
		return err;
	spin_lock(&drv->dynids.lock);
	struct usb_dynid_entry *d, *n;
	list_for_each_entry_safe(d, n, &drv->dynids.list, node) {
		if (d->id.idVendor == vendor && d->id.idProduct == product) {
			// Unlinking and freeing both happen under the lock that usb_match_dynid holds while it
			// copies an entry.
			list_del(&d->node);
			kfree(d);
			break;
		}
	}
	spin_unlock(&drv->dynids.lock);
	return (ssize_t)count;
}

// Mode 0200 and the null show function make both files write-only.
const struct driver_attribute driver_attr_new_id = {{"new_id", nullptr, 0200}, nullptr, usb_new_id_store};
const struct driver_attribute driver_attr_remove_id = {{"remove_id", nullptr, 0200}, nullptr,
							usb_remove_id_store};

// Without a probe function a dynamic id could never bind anything, so such a driver gets no files.
// Creation and removal share this test and must go on agreeing.
bool usb_has_dynid_files(const struct usb_driver *drv) { return drv->probe && !drv->no_dynamic_ids; }

// Leaves either both files or neither: if the second cannot be created, the first is removed
// again. A driver that takes no dynamic ids counts as success.
int usb_create_newid_files(struct usb_driver *drv)
{
	if (!usb_has_dynid_files(drv))
		return 0;
	int err = driver_create_file(&drv->drv_wrap.driver, &driver_attr_new_id);
	if (err)
		return err;
	err = driver_create_file(&drv->drv_wrap.driver, &driver_attr_remove_id);
	if (err)
		driver_remove_file(&drv->drv_wrap.driver, &driver_attr_new_id);
	return err;
}

void usb_remove_newid_files(struct usb_driver *drv)
{
	if (!usb_has_dynid_files(drv))
		return;
	driver_remove_file(&drv->drv_wrap.driver, &driver_attr_remove_id);
	driver_remove_file(&drv->drv_wrap.driver, &driver_attr_new_id);
}

// Stops at the first variable that does not fit and returns nonzero. Bus 1, device 5 gives
// DEVICE=/proc/bus/usb/001/005; the PRODUCT numbers are hexadecimal without leading zeros, so
// vendor 0x0012 appears as 12.
int usb_add_var_failed(struct uevent_env *env, struct usb_device *udev)
{
	return add_uevent_var(env, "DEVICE=/proc/bus/usb/%03d/%03d", udev->bus->busnum, udev->devnum) ||
	       add_uevent_var(env, "PRODUCT=%x/%x/%x", le16_to_cpu(udev->descriptor.idVendor),
			      le16_to_cpu(udev->descriptor.idProduct), le16_to_cpu(udev->descriptor.bcdDevice)) ||
	       add_uevent_var(env, "TYPE=%d/%d/%d", udev->descriptor.bDeviceClass,
			      udev->descriptor.bDeviceSubClass, udev->descriptor.bDeviceProtocol);
}

} // namespace

extern "C" {

// The first dynamic id matching intf, copied while the lock holds: a
// "remove_id" write frees the entry as soon as the lock is dropped.
int usb_match_dynid(struct usb_interface *intf, struct usb_driver *drv, struct usb_id_entry *out)
{
	int found = 0;
	spin_lock(&drv->dynids.lock);
	struct usb_dynid_entry *d;
	list_for_each_entry(d, &drv->dynids.list, node) {
		// Entries are tried in the order they were written, as new ones are added at the tail.
		if (usb_match_one_id(intf, &d->id)) {
			*out = d->id;
			found = 1;
			break;
		}
	}
	spin_unlock(&drv->dynids.lock);
	return found;
}

// The probe and remove the driver core calls for whole-device drivers.
int usb_device_probe(struct device *dev)
{
	struct usb_device_driver *udriver = to_usb_device_driver(dev->driver);
	// usb_bus_match pairs a whole-device driver with every USB device, so the driver's own probe
	// is where an unsuitable one is turned down.
	return udriver->probe(to_usb_device(dev));
}

int usb_device_unbind(struct device *dev)
{
	struct usb_device_driver *udriver = to_usb_device_driver(dev->driver);
	udriver->disconnect(to_usb_device(dev));
	return 0;
}

// The probe and remove of interface drivers; the driver core holds the
// interface's mutex.
int usb_interface_probe(struct device *dev)
{
	struct usb_driver *driver = to_usb_driver(dev->driver);
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_device *udev = interface_to_usbdev(intf);
	int error;

	// Cleared before any check, so the mark is gone even when this probe then refuses the
	// interface.
	intf->needs_binding = 0;
	// A device on a claimed port is left to the owner of that port, and no interface driver is
	// bound to it.
	if (usb_device_is_port_owned(udev))
		return -ENODEV;
	if (!udev->authorized) {
		printk(KERN_ERR "%s %s: Device is not authorized for usage\n", dev_driver_string(dev),
		       dev_name(dev));
		return -ENODEV;
	}
	// The driver sees its own copy: the dynamic entry may go away while
	// it runs.
	struct usb_id_entry dynid;
	// The match step does not pass its result on, so the lookup is repeated here. The static table
	// wins; dynamic ids are tried only when it has no match.
	const struct usb_id_entry *id = usb_match_id(intf, driver->id_table);
	if (!id && usb_match_dynid(intf, driver, &dynid))
		id = &dynid;
	if (!id)
		return -ENODEV;

	// While this state lasts, usb_driver_release_interface ignores the interface, since it acts
	// only on a bound one.
	intf->condition = USB_INTERFACE_BINDING;
	// An earlier unbind could not return the interface to altsetting 0, so it is done before the
	// driver looks at it. If it fails again the flag stays set for the next probe.
	if (intf->needs_altsetting0) {
		error = usb_set_interface(udev, intf->altsetting[0].desc.bInterfaceNumber, 0);
		if (error < 0)
			goto failed;
		intf->needs_altsetting0 = 0;
	}
	error = driver->probe(intf, id);
	if (error)
		goto failed;
	intf->condition = USB_INTERFACE_BOUND;
	return 0;

failed:
	intf->condition = USB_INTERFACE_UNBOUND;
	intf->needs_remote_wakeup = 0;
	// cancel_work_sync waits for the work to end. When the reset work itself led here, waiting
	// would deadlock, so the flag skips the call.
	if (!intf->reset_running)
		cancel_work_sync(&intf->reset_ws);
	return error;
}

int usb_interface_unbind(struct device *dev)
{
	struct usb_driver *driver = to_usb_driver(dev->driver);
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_device *udev = interface_to_usbdev(intf);

	intf->condition = USB_INTERFACE_UNBINDING;
	// Kill the interface's URBs before the driver lets go of them.
	if (!driver->keeps_urbs_on_unbind)
		usb_disable_interface(udev, intf, false);
	driver->disconnect(intf);
	if (!intf->reset_running)
		cancel_work_sync(&intf->reset_ws);

	// The next driver should find altsetting 0. If it is already current, only the endpoints need
	// enabling again; otherwise the device is asked to switch, and a failure is left for the next
	// probe through needs_altsetting0.
	if (intf->cur_altsetting->desc.bAlternateSetting == 0) {
		usb_enable_interface(udev, intf, false);
	} else if (usb_intf_power_on(intf)) {
		if (usb_set_interface(udev, intf->altsetting[0].desc.bInterfaceNumber, 0) < 0)
			intf->needs_altsetting0 = 1;
	} else {
		intf->needs_altsetting0 = 1;
	}

	// Only after disconnect has returned, because the driver still needs its data there.
	usb_set_intfdata(intf, nullptr);
	intf->condition = USB_INTERFACE_UNBOUND;
	intf->needs_remote_wakeup = 0;
	// References the old driver did not drop must not carry over to the next one.
	atomic_set(&intf->pm_usage_cnt, 0);
	return 0;
}

// Each flag switches on one comparison, and fields without their flag are ignored. An entry with
// no device flags therefore matches every device.
int usb_match_device_id(struct usb_device *dev, const struct usb_id_entry *id)
{
	const struct usb_device_descriptor *d = &dev->descriptor;
	u16 bcd = le16_to_cpu(d->bcdDevice);
	if ((id->match_flags & USB_MATCH_VENDOR) && id->idVendor != le16_to_cpu(d->idVendor))
		return 0;
	if ((id->match_flags & USB_MATCH_PRODUCT) && id->idProduct != le16_to_cpu(d->idProduct))
		return 0;
	// Both ends of the release range are included: with 0x0100 to 0x01ff, 0x0150 matches and
	// 0x0200 does not.
	if ((id->match_flags & USB_MATCH_DEV_LO) && bcd < id->bcdDevice_lo)
		return 0;
	if ((id->match_flags & USB_MATCH_DEV_HI) && bcd > id->bcdDevice_hi)
		return 0;
	if ((id->match_flags & USB_MATCH_DEV_CLASS) && id->bDeviceClass != d->bDeviceClass)
		return 0;
	if ((id->match_flags & USB_MATCH_DEV_SUBCLASS) && id->bDeviceSubClass != d->bDeviceSubClass)
		return 0;
	if ((id->match_flags & USB_MATCH_DEV_PROTOCOL) && id->bDeviceProtocol != d->bDeviceProtocol)
		return 0;
	return 1;
}
EXPORT_SYMBOL(usb_match_device_id);

// Applies the device tests first, then those of the interface. A null entry matches nothing.
int usb_match_one_id(struct usb_interface *interface, const struct usb_id_entry *id)
{
	if (!id)
		return 0;
	struct usb_device *dev = interface_to_usbdev(interface);
	if (!usb_match_device_id(dev, id))
		return 0;
	// A vendor-specific device's interface classes mean nothing without
	// the vendor.
	if (dev->descriptor.bDeviceClass == USB_CLASS_VENDOR_SPEC && !(id->match_flags & USB_MATCH_VENDOR) &&
	    (id->match_flags & USB_MATCH_INT_INFO))
		return 0;
	// The current altsetting is compared, so the result can differ after the interface has
	// switched.
	const struct usb_interface_descriptor *alt = &interface->cur_altsetting->desc;
	if ((id->match_flags & USB_MATCH_INT_CLASS) && id->bInterfaceClass != alt->bInterfaceClass)
		return 0;
	if ((id->match_flags & USB_MATCH_INT_SUBCLASS) && id->bInterfaceSubClass != alt->bInterfaceSubClass)
		return 0;
	if ((id->match_flags & USB_MATCH_INT_PROTOCOL) && id->bInterfaceProtocol != alt->bInterfaceProtocol)
		return 0;
	return 1;
}
EXPORT_SYMBOL(usb_match_one_id);

// The first matching entry is returned, so in a table specific entries must stand before broad
// ones. A null table simply means no static ids.
const struct usb_id_entry *usb_match_id(struct usb_interface *interface, const struct usb_id_entry *id)
{
	if (!id)
		return nullptr;
	for (; !usb_id_is_end(id); id++)
		if (usb_match_one_id(interface, id))
			return id;
	return nullptr;
}
EXPORT_SYMBOL(usb_match_id);

// Pairs whole devices with whole-device drivers and interfaces with interface drivers, never
// across. Only the second kind is compared by id.
int usb_bus_match(struct device *dev, struct driver_desc *drv)
{
	if (is_usb_device(dev))
		return is_usb_device_driver(drv);
	if (is_usb_interface(dev)) {
		// Must precede to_usb_driver, which would otherwise compute a usb_driver from a structure
		// of another type.
		if (is_usb_device_driver(drv))
			return 0;
		struct usb_interface *intf = to_usb_interface(dev);
		struct usb_driver *usb_drv = to_usb_driver(drv);
		// Only whether an id matched counts here; the copy is dropped and the probe fetches its
		// own.
		struct usb_id_entry dynid;
		return usb_match_id(intf, usb_drv->id_table) || usb_match_dynid(intf, usb_drv, &dynid);
	}
	return 0;
}

// An interface's event describes the device it belongs to. Other kinds of device on the bus add no
// variables and still succeed.
int usb_bus_uevent(struct device *dev, struct uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	struct usb_device *udev;
	if (is_usb_device(dev))
		udev = to_usb_device(dev);
	else if (is_usb_interface(dev))
		udev = interface_to_usbdev(to_usb_interface(dev));
	else
		return 0;
	// Without a device number or a bus there is no address to report.
	if (udev->devnum < 0 || !udev->bus)
		return -ENODEV;
	return usb_add_var_failed(env, udev) ? -ENOMEM : 0;
}

// The bus has no probe or remove of its own; the registration functions below set these hooks in
// each driver.
struct bus_type usbcore_bus_type = {
	.name = "usb",
	.bus_attrs = nullptr,
	.dev_attrs = nullptr,
	.drv_attrs = nullptr,
	.match = usb_bus_match,
	.uevent = usb_bus_uevent,
	.probe = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};
EXPORT_SYMBOL(usbcore_bus_type);

// Adds an id and at once offers the driver to devices already present. The entry must be on the
// list before driver_attach, because matching looks for it there.
ssize_t usb_store_new_id(struct usb_dynids *dynids, struct driver_desc *driver, const char *buf, size_t count)
{
	u16 vendor, product;
	int err = usb_parse_id_pair(buf, &vendor, &product);
	if (err)
		return err;
	// Allocated before the spinlock is taken, since GFP_KERNEL may sleep. Zeroing leaves the class
	// and altsetting fields empty.
	auto *d = (struct usb_dynid_entry *)kzalloc(sizeof(struct usb_dynid_entry), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	INIT_LIST_HEAD(&d->node);
	d->id.match_flags = USB_MATCH_DEVICE;
	d->id.idVendor = vendor;
	d->id.idProduct = product;
	spin_lock(&dynids->lock);
	list_add_tail(&d->node, &dynids->list);
	spin_unlock(&dynids->lock);

	// The reference keeps the driver in place while it is being attached.
	if (get_driver(driver)) {
		err = driver_attach(driver);
		put_driver(driver);
		if (err)
			return err;
	}
	return (ssize_t)count;
}
EXPORT_SYMBOL(usb_store_new_id);

// Binds an interface without matching or probing, for a driver that needs more than the one it was
// probed with. Any driver already there, even the same one, gives -EBUSY.
int usb_driver_claim_interface(struct usb_driver *driver, struct usb_interface *iface, void *priv)
{
	struct device *dev = &iface->dev;
	if (dev->driver)
		return -EBUSY;
	// Driver, data and state are filled in before device_bind_driver, which works from
	// dev->driver.
	dev->driver = &driver->drv_wrap.driver;
	usb_set_intfdata(iface, priv);
	iface->needs_binding = 0;
	iface->condition = USB_INTERFACE_BOUND;
	// An interface not registered yet is bound when it is, without probe.
	if (!device_is_registered(dev))
		return 0;
	int retval = device_bind_driver(dev);
	if (retval) {
		// Not bound after all: leave it free for another claim or a probe.
		dev->driver = nullptr;
		usb_set_intfdata(iface, nullptr);
		iface->condition = USB_INTERFACE_UNBOUND;
	}
	return retval;
}
EXPORT_SYMBOL(usb_driver_claim_interface);

// Undoes a binding, whether it came from a probe or from a claim. It does nothing if another
// driver holds the interface or the state is not bound.
void usb_driver_release_interface(struct usb_driver *driver, struct usb_interface *iface)
{
	struct device *dev = &iface->dev;
	// Also what makes a release from the driver's own disconnect a no-op.
	if (!dev->driver || dev->driver != &driver->drv_wrap.driver)
		return;
	if (iface->condition != USB_INTERFACE_BOUND)
		return;
	iface->condition = USB_INTERFACE_UNBINDING;
	if (device_is_registered(dev)) {
		// The driver core calls the remove hook, which is usb_interface_unbind for drivers
		// registered here.
		device_release_driver(dev);
	} else {
		// The core does not know a binding made before registration, so the same steps are done by
		// hand under the mutex it would hold.
		mutex_lock(&dev->mutex);
		usb_interface_unbind(dev);
		dev->driver = nullptr;
		mutex_unlock(&dev->mutex);
	}
}
EXPORT_SYMBOL(usb_driver_release_interface);

void usb_interface_force_unbind(struct usb_interface *intf)
{
	struct driver_desc *drv = intf->dev.driver;
	if (drv)
		usb_driver_release_interface(to_usb_driver(drv), intf);
	// Set even when no driver was bound, so the interface is marked for binding in either case.
	intf->needs_binding = 1;
}

// Drops whatever driver is still there, clears the mark and lets matching choose again, which may
// pick a different driver.
void usb_interface_rebind(struct usb_interface *intf)
{
	struct driver_desc *drv = intf->dev.driver;
	if (drv)
		usb_driver_release_interface(to_usb_driver(drv), intf);
	if (!usb_intf_power_on(intf))
		return;
	intf->needs_binding = 0;
	int rc = device_attach(&intf->dev);
	// Only a negative result is reported; finding no driver for the interface is not an error.
	if (rc < 0)
		printk(KERN_WARNING "%s %s: rebind failed: %d\n", dev_driver_string(&intf->dev),
		       dev_name(&intf->dev), rc);
}

int usb_register_driver(struct usb_driver *driver, struct module *owner, const char *mod_name)
{
	if (usb_disabled())
		return -ENODEV;
	struct driver_desc *drv = &driver->drv_wrap.driver;
	driver->drv_wrap.is_device_driver = 0;
	drv->name = driver->name;
	drv->bus = &usbcore_bus_type;
	drv->probe = usb_interface_probe;
	drv->remove = usb_interface_unbind;
	drv->owner = owner;
	drv->mod_name = mod_name;
	// The lock and list must be ready before driver_register, which can match and probe present
	// interfaces before it returns.
	spin_lock_init(&driver->dynids.lock);
	INIT_LIST_HEAD(&driver->dynids.list);

	int retval = driver_register(drv);
	if (retval)
		return retval;
	usbfs_touch_devices_file();
	retval = usb_create_newid_files(driver);
	// A driver without its id files is not left half registered: it is unregistered again and the
	// error returned.
	if (retval) {
		driver_unregister(drv);
		printk(KERN_ERR "%s: error %d registering interface \tdriver %s\n", USBCORE_NAME, retval,
		       driver->name);
		return retval;
	}
	printk(KERN_INFO "%s: registered new interface driver %s\n", USBCORE_NAME, driver->name);
	return 0;
}
EXPORT_SYMBOL(usb_register_driver);

void usb_deregister(struct usb_driver *driver)
{
	printk(KERN_INFO "%s: deregistering interface driver %s\n", USBCORE_NAME, driver->name);
	// The files go first so that no new write can add an entry once the list has been emptied.
	usb_remove_newid_files(driver);
	usb_free_dynids(driver);
	driver_unregister(&driver->drv_wrap.driver);
	usbfs_touch_devices_file();
}
EXPORT_SYMBOL(usb_deregister);

// Registers a driver for whole devices. It has its own probe and remove hooks and no dynamic ids,
// so there is no list to prepare and no file to create.
int usb_register_device_driver(struct usb_device_driver *driver, struct module *owner)
{
	if (usb_disabled())
		return -ENODEV;
	struct driver_desc *drv = &driver->drv_wrap.driver;
	driver->drv_wrap.is_device_driver = 1;
	drv->name = driver->name;
	drv->bus = &usbcore_bus_type;
	drv->probe = usb_device_probe;
	drv->remove = usb_device_unbind;
	drv->owner = owner;

	int retval = driver_register(drv);
	if (retval) {
		printk(KERN_ERR "%s: error %d registering device \tdriver %s\n", USBCORE_NAME, retval,
		       driver->name);
		return retval;
	}
	printk(KERN_INFO "%s: registered new device driver %s\n", USBCORE_NAME, driver->name);
	usbfs_touch_devices_file();
	return 0;
}
EXPORT_SYMBOL(usb_register_device_driver);

// Unregistering detaches the driver from its devices; unlike usb_deregister there are no ids or
// files to clear first.
void usb_deregister_device_driver(struct usb_device_driver *driver)
{
	printk(KERN_INFO "%s: deregistering device driver %s\n", USBCORE_NAME, driver->name);
	driver_unregister(&driver->drv_wrap.driver);
	usbfs_touch_devices_file();
}
EXPORT_SYMBOL(usb_deregister_device_driver);

}
