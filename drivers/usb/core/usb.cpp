// drivers/usb/core/usb.cpp: the USB device record: allocation and naming,
// references, lookups of interfaces and alternate settings, the device
// type's uevent and node name, coherent buffers, the frame number, the
// lock taken before a reset and the device state machine.
#include "usb_core.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/kobject_uevent.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>

extern "C" {

// Keeps a USB device record from its allocation to the drop of its last reference.
// usb_device_alloc pins the host controller and hands out the first reference; when the last one
// is put, usb_device_release frees what hangs off the record and lets the controller go. In
// between, usb_set_device_state moves the record through its states under device_state_lock, which
// also covers the marking of a whole subtree as gone. The lookups walk the configuration arrays
// without a lock and return bare pointers, so the caller must keep the configuration in place
// while it uses the result.
DEFINE_SPINLOCK(device_state_lock);
EXPORT_SYMBOL(device_state_lock);

// The "nousb" boot option's value (registered by the start-up code).
int nousb;

int usb_disabled(void)
{
	return nousb;
}
EXPORT_SYMBOL(usb_disabled);

// Values past the table, and a negative one turned large by the cast, come back as "?": 5 gives
// "super", 6 gives "?".
const char *usb_speed_string(enum usb_device_speed speed)
{
	static constinit const char *const names[] = {"?", "low", "full", "high", "variable", "super"};
	unsigned s = (unsigned)speed;
	return s < ARRAY_SIZE(names) ? names[s] : names[0];
}
EXPORT_SYMBOL(usb_speed_string);

// Returns the raw attribute bit, not 1, and 0 while no configuration is active.
static int usb_device_wakeup_flag(struct usb_device *udev)
{
	return udev->actconfig && (udev->actconfig->desc.bmAttributes & USB_CONFIG_ATT_WAKEUP);
}

// Keeps a running sum without a separate start time. While the device is suspended active_duration
// is the sum itself; while it is awake the sum is active_duration + jiffies. From 0, a suspend at
// 1000 gives 1000, a resume at 1500 gives -500 and a suspend at 1800 gives 1300, that is 1000 plus
// 300 awake. It compares the old state with the new, so it must run before udev->state is written.
static void usb_adjust_active_time(struct usb_device *udev, enum usb_device_state new_state)
{
	if (udev->state == USB_STATE_SUSPENDED && new_state != USB_STATE_SUSPENDED)
		udev->active_duration -= jiffies;
	else if (new_state == USB_STATE_SUSPENDED && udev->state != USB_STATE_SUSPENDED)
		udev->active_duration += jiffies;
}

// Called with device_state_lock held: a hub going away takes its whole
// subtree with it in one step, so no child can be added in between.
static void usb_mark_tree_not_attached(struct usb_device *udev)
{
	// Children go first and their own children before them, so the recursion is as deep as the hub
	// tree.
	for (int i = 0; i < udev->maxchild && i < USB_MAXCHILDREN; i++)
		if (udev->children[i])
			usb_mark_tree_not_attached(udev->children[i]);
	usb_adjust_active_time(udev, USB_STATE_NOTATTACHED);
	udev->state = USB_STATE_NOTATTACHED;
}

// The state changes under device_state_lock; the wakeup flag is only decided there and is applied
// afterwards under the device's power lock, so the two locks do not nest. Interrupts are saved and
// restored, so callers may have them off.
void usb_set_device_state(struct usb_device *udev, enum usb_device_state new_state)
{
	unsigned long flags;
	// -1 means leave the wakeup flag alone; 0 clears it and any positive value sets it.
	int wakeup = -1;

	spin_lock_irqsave(&device_state_lock, flags);
	if (udev->state == USB_STATE_NOTATTACHED) {
		// Sticky: a gone device never comes back.
	} else if (new_state != USB_STATE_NOTATTACHED) {
		// A root hub has no parent and keeps its flag, and so does a device entering or leaving
		// suspend: SUSPENDED to CONFIGURED changes nothing here, while ADDRESS to CONFIGURED
		// copies the bit from the active configuration. actconfig must therefore be set before the
		// move to CONFIGURED.
		if (udev->parent && udev->state != USB_STATE_SUSPENDED && new_state != USB_STATE_SUSPENDED)
			wakeup = new_state == USB_STATE_CONFIGURED ? usb_device_wakeup_flag(udev) : 0;
		usb_adjust_active_time(udev, new_state);
		udev->state = new_state;
	} else {
		usb_mark_tree_not_attached(udev);
	}
	spin_unlock_irqrestore(&device_state_lock, flags);

	if (wakeup >= 0) {
		spin_lock_irqsave(&udev->dev.power.lock, flags);
		if (wakeup)
			udev->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
		else
			udev->dev.power.flags &= ~DEVICE_POWER_CAN_WAKEUP;
		spin_unlock_irqrestore(&udev->dev.power.lock, flags);
	}
}
EXPORT_SYMBOL(usb_set_device_state);

// Reached through usb_device_type when the last reference is put, so nobody else may still use the
// record.
void usb_device_release(struct device *dev)
{
	struct usb_device *udev = to_usb_device(dev);
	// Fetched first, because the record that leads to the controller is freed below.
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);

	usb_free_configurations(udev);
	// Gives back the reference usb_device_alloc took; it comes after the configurations are freed,
	// so the controller is still held during that step.
	usb_put_hcd(hcd);
	kfree(udev->product);
	kfree(udev->manufacturer);
	kfree(udev->serial);
	udev->devnum = -1;
	kfree(udev);
}

int usb_device_uevent(struct device *dev, struct uevent_env *env)
{
	struct usb_device *udev = to_usb_device(dev);

	if (add_uevent_var(env, "BUSNUM=%03d", udev->bus->busnum))
		return -ENOMEM;
	if (add_uevent_var(env, "DEVNUM=%03d", udev->devnum))
		return -ENOMEM;
	return 0;
}

char *usb_device_node_name(struct device *dev, u32 *)
{
	struct usb_device *udev = to_usb_device(dev);
	// Bus 1, device 5 gives "bus/usb/001/005". The string is newly allocated and belongs to the
	// caller; it is null when memory runs out. The mode argument is left untouched.
	return kasprintf(GFP_KERNEL, "bus/usb/%03d/%03d", udev->bus->busnum, udev->devnum);
}

// The address of this record also serves as a type tag: usb_bus_notify compares dev->type with it
// to tell devices from interfaces.
constinit const struct device_kind usb_device_type = {
	.name = "usb_device",
	.groups = nullptr,
	.uevent = usb_device_uevent,
	.devnode = usb_device_node_name,
	.release = usb_device_release,
};
EXPORT_SYMBOL(usb_device_type);

// A null parent means a root hub. The result carries one reference, to be dropped with
// usb_put_dev; null means that memory, the controller reference or the driver's alloc_dev failed,
// with nothing left held.
struct usb_device *usb_device_alloc(struct usb_device *parent, struct usb_bus *bus, unsigned port)
{
	struct usb_hcd *hcd = bus_to_hcd(bus);
	struct usb_device *dev = (struct usb_device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!dev)
		return nullptr;
	if (!usb_get_hcd(hcd)) {
		kfree(dev);
		return nullptr;
	}
	if (hcd->driver->alloc_dev && parent && !hcd->driver->alloc_dev(hcd, dev)) {
		usb_put_hcd(hcd);
		kfree(dev);
		return nullptr;
	}

	// Up to here a failure frees the record with kfree. From here on it is reference counted and
	// must go through put_device, which ends in usb_device_release.
	device_initialize(&dev->dev);
	dev->dev.bus = &usbcore_bus_type;
	dev->dev.type = &usb_device_type;
	dev->dev.groups = usb_device_groups;
	dev->dev.dma_mask = bus->controller->dma_mask;
	// Written without device_state_lock, since no one else can see the record yet.
	dev->state = USB_STATE_ATTACHED;
	atomic_set(&dev->urbnum, 0);

	// Endpoint 0 has no descriptor to read from the device, so its header is filled in by hand
	// before the endpoint is enabled for the first control transfers.
	INIT_LIST_HEAD(&dev->ep0.urb_list);
	dev->ep0.desc.bLength = USB_DT_ENDPOINT_SIZE;
	dev->ep0.desc.bDescriptorType = USB_DT_ENDPOINT;
	// The maximum packet is set from the speed once it is known.
	usb_enable_endpoint(dev, &dev->ep0, false);
	dev->can_submit = 1;

	if (!parent) {
		strlcpy(dev->devpath, "0", sizeof(dev->devpath));
		dev->route = 0;
		dev->dev.parent = bus->controller;
		dev_set_name(&dev->dev, "usb%d", bus->busnum);
		dev->authorized = 1;
	} else {
		// The root hub's path "0" is not used as a prefix: port 4 of bus 1's root hub becomes
		// "1-4", and port 2 of a hub there becomes "1-4.2".
		if (parent->devpath[0] == '0' && parent->devpath[1] == '\0') {
			snprintf(dev->devpath, sizeof(dev->devpath), "%d", port);
			dev->route = 0;
		} else {
			snprintf(dev->devpath, sizeof(dev->devpath), "%s.%d", parent->devpath, port);
			// Tiers beyond the route string's 32 bits add nothing.
			unsigned shift = 4 * (parent->level - 1u);
			// Each tier below the first hub adds four bits, lowest tier first. With a parent at
			// level 1 and route 0, port 2 gives 0x2; port 3 of that device, at level 2, gives 0x2
			// + (3 << 4) = 0x32. Ports above 15 count as 15 so as not to spill into the next tier.
			// At level 0 the subtraction wraps, which the level test catches.
			if (parent->level >= 1 && shift < 32)
				dev->route = parent->route + ((u32)(port < 15 ? port : 15) << shift);
			else
				dev->route = parent->route;
		}
		dev->dev.parent = &parent->dev;
		dev_set_name(&dev->dev, "%d-%s", bus->busnum, dev->devpath);
		dev->authorized = hcd->authorized_default;
		dev->wusb = hcd->wireless;
	}

	dev->portnum = port;
	dev->bus = bus;
	dev->parent = parent;
	INIT_LIST_HEAD(&dev->filelist);
	return dev;
}
EXPORT_SYMBOL(usb_device_alloc);

// Null passes through, and the argument is returned so that a pointer can be stored and pinned in
// one expression.
struct usb_device *usb_get_dev(struct usb_device *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}
EXPORT_SYMBOL(usb_get_dev);

// The record may be freed inside this call, so the caller must not touch it afterwards unless it
// holds another reference.
void usb_put_dev(struct usb_device *dev)
{
	if (dev)
		put_device(&dev->dev);
}
EXPORT_SYMBOL(usb_put_dev);

struct usb_interface *usb_get_intf(struct usb_interface *intf)
{
	if (intf)
		get_device(&intf->dev);
	return intf;
}
EXPORT_SYMBOL(usb_get_intf);

void usb_put_intf(struct usb_interface *intf)
{
	if (intf)
		put_device(&intf->dev);
}
EXPORT_SYMBOL(usb_put_intf);

// Searches the active configuration by the number in the descriptor, not by array position, since
// numbers may have gaps: with interfaces 0 and 2, number 2 is found at index 1. No reference is
// taken.
struct usb_interface *usb_ifnum_to_if(const struct usb_device *dev, unsigned ifnum)
{
	struct usb_host_config *config = dev->actconfig;

	if (!config)
		return nullptr;
	for (unsigned i = 0; i < config->desc.bNumInterfaces && i < USB_MAXINTERFACES; i++) {
		struct usb_interface *intf = config->interface[i];
		if (intf && intf->altsetting && intf->altsetting[0].desc.bInterfaceNumber == ifnum)
			return intf;
	}
	return nullptr;
}
EXPORT_SYMBOL(usb_ifnum_to_if);

struct usb_host_interface *usb_altnum_to_altsetting(const struct usb_interface *intf, unsigned altnum)
{
	for (unsigned i = 0; i < intf->num_altsetting; i++)
		if (intf->altsetting[i].desc.bAlternateSetting == altnum)
			return &intf->altsetting[i];
	return nullptr;
}
EXPORT_SYMBOL(usb_altnum_to_altsetting);

// Reads the interface caches instead of the live interfaces, so it also works for a configuration
// that is not the active one.
struct usb_host_interface *usb_find_alt_setting(struct usb_host_config *config, unsigned ifnum,
						unsigned altnum)
{
	struct usb_interface_cache *cache = nullptr;

	if (!config)
		return nullptr;
	for (unsigned i = 0; i < config->desc.bNumInterfaces && i < USB_MAXINTERFACES; i++) {
		struct usb_interface_cache *c = config->intf_cache[i];
		// The count is tested first because an empty cache has no altsetting[0] to read.
		if (c && c->num_altsetting && c->altsetting[0].desc.bInterfaceNumber == ifnum) {
			cache = c;
			break;
		}
	}
	if (!cache)
		return nullptr;
	for (unsigned i = 0; i < cache->num_altsetting; i++)
		if (cache->altsetting[i].desc.bAlternateSetting == altnum)
			return &cache->altsetting[i];
	printk(KERN_DEBUG "Did not find alt setting %u for intf %u, config %u\n", altnum, ifnum,
	       config->desc.bConfigurationValue);
	return nullptr;
}
EXPORT_SYMBOL(usb_find_alt_setting);

// Returns 0 with *out pointing into the caller's buffer, or -1 with *out unchanged, both when the
// type is absent and when a length is bad. With 16 bytes holding a 9-byte and a 7-byte descriptor,
// the second is tried with size 7; a single leftover byte ends the walk.
int __usb_get_extra_descriptor(unsigned char *buffer, unsigned size, unsigned char type, void **out)
{
	while (size >= sizeof(struct usb_descriptor_header)) {
		struct usb_descriptor_header *header = (struct usb_descriptor_header *)buffer;

		// A length past the run would send the caller beyond the buffer.
		if (header->bLength < 2 || header->bLength > size) {
			printk(KERN_ERR "%s: bogus descriptor, type %d length %d\n", USBCORE_NAME,
			       header->bDescriptorType, header->bLength);
			return -1;
		}
		if (header->bDescriptorType == type) {
			*out = header;
			return 0;
		}
		// The length is at least 2 and at most size here, so the loop advances each time and size
		// cannot wrap.
		buffer += header->bLength;
		size -= header->bLength;
	}
	return -1;
}
EXPORT_SYMBOL(__usb_get_extra_descriptor);

struct find_interface_arg {
	int minor;
	struct driver_desc *drv;
};

static int usb_match_interface_minor(struct device *dev, void *data)
{
	struct find_interface_arg *arg = (struct find_interface_arg *)data;

	if (!is_usb_interface(dev))
		return 0;
	// Minors are compared only among interfaces bound to this driver; an unbound interface drops
	// out here too.
	if (dev->driver != arg->drv)
		return 0;
	return to_usb_interface(dev)->minor == arg->minor;
}

struct usb_interface *usb_find_interface(struct usb_driver *driver, int minor)
{
	struct find_interface_arg arg = {minor, &driver->drv_wrap.driver};
	struct device *dev = bus_find_device(&usbcore_bus_type, nullptr, &arg, usb_match_interface_minor);

	// The bus walk's reference goes: the caller holds the interface by
	// its open file or its own reference.
	put_device(dev);
	return dev ? to_usb_interface(dev) : nullptr;
}
EXPORT_SYMBOL(usb_find_interface);

void *usb_alloc_coherent(struct usb_device *dev, size_t size, gfp_t mem_flags, u64 *dma)
{
	if (!dev || !dev->bus)
		return nullptr;
	return usb_hcd_buffer_alloc(dev->bus, size, mem_flags, dma);
}
EXPORT_SYMBOL(usb_alloc_coherent);

// Takes the size and bus address of the matching usb_alloc_coherent; a null buffer is ignored.
void usb_free_coherent(struct usb_device *dev, size_t size, void *addr, u64 dma)
{
	if (!dev || !dev->bus || !addr)
		return;
	usb_hcd_buffer_free(dev->bus, size, addr, dma);
}
EXPORT_SYMBOL(usb_free_coherent);

int usb_get_current_frame_number(struct usb_device *dev)
{
	return usb_hcd_get_frame_number(dev);
}
EXPORT_SYMBOL(usb_get_current_frame_number);

// Shared by the first check and the one after each sleep, so both report the same errors. A null
// iface skips the binding test.
static int usb_reset_lock_refused(struct usb_device *udev, const struct usb_interface *iface)
{
	if (udev->state == USB_STATE_NOTATTACHED)
		return -ENODEV;
	if (udev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	if (iface && (iface->condition == USB_INTERFACE_UNBINDING || iface->condition == USB_INTERFACE_UNBOUND))
		return -EINTR;
	return 0;
}

// Returns 0 holding the device lock, which the caller releases: the lock
// outlives the call on success only, which the analysis cannot express.
int usb_lock_device_for_reset(struct usb_device *udev, const struct usb_interface *iface) NO_THREAD_SAFETY_ANALYSIS
{
	// The wait is bounded to about one second. The lock is tried before the deadline is looked at,
	// so a free lock is taken even if the caller was delayed.
	u32 expire = jiffies + HZ;
	int err = usb_reset_lock_refused(udev, iface);

	if (err)
		return err;
	while (!usb_trylock_device(udev)) {
		if (time_after(jiffies, expire))
			return -EBUSY;
		// Sleeps, so callers must be in a context that may sleep.
		msleep(15);
		// A disconnect, suspend or unbind that begins during the wait ends it with its own error
		// instead of running on to -EBUSY.
		err = usb_reset_lock_refused(udev, iface);
		if (err)
			return err;
	}
	return 0;
}
EXPORT_SYMBOL(usb_lock_device_for_reset);

// Ties the sysfs files to the bus's add and delete events. Failures to add them are dropped, so a
// device stays registered without its extra files; other events are ignored.
int usb_bus_notify(struct notifier *, unsigned long action, void *data)
{
	struct device *dev = (struct device *)data;

	switch (action) {
	case BUS_NOTIFY_ADD_DEVICE:
		if (dev->type == &usb_device_type)
			(void)usb_dev_sysfs_add(to_usb_device(dev));
		else if (dev->type == &usb_if_device_type)
			(void)usb_intf_sysfs_add(to_usb_interface(dev));
		break;
	case BUS_NOTIFY_DEL_DEVICE:
		if (dev->type == &usb_device_type)
			usb_dev_sysfs_remove(to_usb_device(dev));
		else if (dev->type == &usb_if_device_type)
			usb_intf_sysfs_remove(to_usb_interface(dev));
		break;
	}
	return 0;
}

}
