// The host-controller framework: controller records, registration and
// removal, bus numbers, the URB path between the core and the controller
// drivers (DMA mapping, linking, unlinking, give-back), bandwidth changes,
// the bus-time formula and the monitor hooks.
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/platform_device.h>
#include <orvane/printk.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/sysfs.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <orvane/wait.h>
#include <asm/dma-mapping.h>

// Messages about a controller carry its device's driver and name.
#define hcd_msg(level, hcd, fmt, ...)                                                     \
	printk(level "%s %s: " fmt, dev_driver_string((hcd)->self.controller),            \
	       dev_name((hcd)->self.controller), ##__VA_ARGS__)

extern "C" {

// Carries a host controller from allocation to removal and moves URBs between the core and the
// controller driver. usb_create_shared_hcd makes the counted record, usb_add_hcd brings up its
// bus, interrupt and root hub in an order that the error labels undo backwards, and usb_remove_hcd
// tears them down. A submitted URB is mapped for DMA and handed to the driver, which queues it
// with usb_hcd_link_urb_to_ep and ends it through usb_hcd_giveback_urb. URBs for the root hub take
// the usb_rh_ functions instead. Separate locks cover the bus list, the root hub's registration
// state, the endpoint queues and the start of an unlink.
unsigned long usb_hcds_loaded;
EXPORT_SYMBOL(usb_hcds_loaded);

LIST_HEAD(usb_bus_list);
EXPORT_SYMBOL(usb_bus_list);
// Guards usb_bus_list and the bus-number bitmap. It is also held while a root hub is added or
// disconnected, so code running inside those steps must not take it again.
DEFINE_MUTEX(usb_bus_list_lock);
EXPORT_SYMBOL(usb_bus_list_lock);

// Makes rh_registered and the handling of a dead controller one step: hc_died_one runs under it,
// and registration and removal change the flag under it.
DEFINE_SPINLOCK(hcd_root_hub_lock);
// Guards the urb_list of the endpoints. The link and unlink helpers take it without touching the
// interrupt state, while usb_hcd_flush_endpoint disables interrupts, so the helpers must be called
// with interrupts already off.
DEFINE_SPINLOCK(hcd_urb_list_lock);
// Held while usb_hcd_unlink_urb tests use_count and pins the device; usb_hcd_synchronize_unlinks
// passes through it to wait for that section.
static DEFINE_SPINLOCK(hcd_urb_unlink_lock);

// Bus numbers 1..63; bit 0 is never handed out. Under usb_bus_list_lock.
static unsigned long busmap[64 / BITS_PER_LONG];

// Null while no monitor is registered. The hooks copy it to a local before testing it, so that a
// deregistration between the test and the call cannot turn the call into one through null.
static const struct usb_mon_ops *mon_ops;

// -1: wired controllers authorize new devices, wireless ones do not.
static int authorized_default = -1;
module_param_named(authorized_default, "usbcore.authorized_default", authorized_default, int, 0644);

// A root hub is the device without a parent, as usb_add_hcd allocates it. The test decides whether
// a URB goes to the usb_rh_ functions or to the controller driver.
static inline bool is_root_hub(const struct usb_device *udev) { return !udev->parent; }

// ---- monitor hooks ----

static void usbmon_urb_submit(struct usb_bus *bus, struct urb *urb)
{
	const struct usb_mon_ops *ops = mon_ops;
	if (bus->monitored && ops)
		ops->urb_submit(bus, urb);
}

static void usbmon_urb_submit_error(struct usb_bus *bus, struct urb *urb, int err)
{
	const struct usb_mon_ops *ops = mon_ops;
	if (bus->monitored && ops)
		ops->urb_submit_error(bus, urb, err);
}

static void usbmon_urb_complete(struct usb_bus *bus, struct urb *urb, int status)
{
	const struct usb_mon_ops *ops = mon_ops;
	if (bus->monitored && ops)
		ops->urb_complete(bus, urb, status);
}

// Accepts one monitor at a time; a second gets -EBUSY until the first deregisters. The barrier
// orders the new pointer before the caller's later memory accesses.
int usb_mon_register(const struct usb_mon_ops *ops)
{
	if (mon_ops)
		return -EBUSY;
	mon_ops = ops;
	mb();
	return 0;
}
EXPORT_SYMBOL(usb_mon_register);

// Clearing the pointer stops later hooks but does not wait for one that already holds its copy, so
// the ops table has to stay valid beyond this call.
void usb_mon_deregister(void)
{
	if (!mon_ops) {
		printk(KERN_ERR "USB: monitor was not registered\n");
		return;
	}
	mon_ops = nullptr;
	mb();
}
EXPORT_SYMBOL(usb_mon_deregister);

// ---- bus numbers and the bus list ----

static void usb_bus_init(struct usb_bus *bus)
{
	memset(bus->devmap, 0, sizeof(bus->devmap));
	bus->devnum_next = 1;
	bus->root_hub = nullptr;
	// -1 stands for "no number yet"; usb_register_bus puts in the real one.
	bus->busnum = -1;
	bus->bandwidth_allocated = 0;
	bus->bandwidth_int_reqs = 0;
	bus->bandwidth_isoc_reqs = 0;
	INIT_LIST_HEAD(&bus->bus_list);
}

// Takes the lowest free number and lists the bus under one hold of the lock, so two controllers
// cannot get the same number. With 1, 2 and 4 in use the search from bit 1 returns 3; with 1 to 63
// all taken it returns 64 and the call fails with -E2BIG.
static int usb_register_bus(struct usb_bus *bus)
{
	mutex_lock(&usb_bus_list_lock);
	unsigned long busnum = find_next_zero_bit(busmap, 64, 1);
	if (busnum >= 64) {
		mutex_unlock(&usb_bus_list_lock);
		printk(KERN_ERR "%s: too many buses\n", USBCORE_NAME);
		return -E2BIG;
	}
	set_bit(busnum, busmap);
	bus->busnum = (int)busnum;
	list_add(&bus->bus_list, &usb_bus_list);
	mutex_unlock(&usb_bus_list_lock);

	// The notifier runs after the unlock, when the bus already has its number and is on the list.
	usb_notify_bus_add(bus);
	hcd_msg(KERN_INFO, bus_to_hcd(bus), "new USB bus registered, assigned bus number %d\n", bus->busnum);
	return 0;
}

// The bus leaves the list first, but its number stays reserved until the removal notifier has
// returned. Freeing the bit earlier would let a new bus take the number while listeners still deal
// with the old one.
static void usb_deregister_bus(struct usb_bus *bus)
{
	hcd_msg(KERN_INFO, bus_to_hcd(bus), "USB bus %d deregistered\n", bus->busnum);
	mutex_lock(&usb_bus_list_lock);
	list_del_init(&bus->bus_list);
	mutex_unlock(&usb_bus_list_lock);

	usb_notify_bus_remove(bus);

	mutex_lock(&usb_bus_list_lock);
	clear_bit(bus->busnum, busmap);
	mutex_unlock(&usb_bus_list_lock);
}

// ---- controller records ----

struct usb_hcd *usb_create_shared_hcd(const struct usb_hcd_ops *driver, struct device *dev,
				      const char *bus_name, struct usb_hcd *primary_hcd)
{
	// The driver's private area of hcd_priv_size bytes sits in the same zeroed allocation behind
	// the record, so the two are freed together.
	struct usb_hcd *hcd = (struct usb_hcd *)kzalloc(sizeof(*hcd) + driver->hcd_priv_size, GFP_KERNEL);
	if (!hcd)
		return nullptr;
	if (!primary_hcd) {
		hcd->bandwidth_mutex = (struct mutex *)kmalloc(sizeof(*hcd->bandwidth_mutex), GFP_KERNEL);
		if (!hcd->bandwidth_mutex) {
			kfree(hcd);
			return nullptr;
		}
		mutex_init(hcd->bandwidth_mutex, "hcd->bandwidth_mutex");
		// The device's driver data names the primary only; usb_hcd_platform_shutdown gets its
		// controller from there.
		dev_set_drvdata(dev, hcd);
	} else {
		// The shared half keeps the primary (and so the mutex) alive.
		usb_get_hcd(primary_hcd);
		// Both halves use one bandwidth mutex, owned by the primary. hcd_release frees it with the
		// primary and leaves it alone for the shared half.
		hcd->bandwidth_mutex = primary_hcd->bandwidth_mutex;
		hcd->primary_hcd = primary_hcd;
		// The primary points to itself once it has a partner, which is how usb_hcd_is_primary_hcd
		// tells the halves apart. A controller without a partner keeps null here.
		primary_hcd->primary_hcd = primary_hcd;
		hcd->shared_hcd = primary_hcd;
		primary_hcd->shared_hcd = hcd;
	}

	kref_init(&hcd->kref);
	usb_bus_init(&hcd->self);
	hcd->self.controller = dev;
	hcd->self.bus_name = bus_name;
	// A device without a DMA mask makes map_urb_for_dma skip the streaming mappings and use local
	// memory, if the driver has the flag for it, or no mapping at all.
	hcd->self.uses_dma = dev->dma_mask != nullptr;
	setup_timer(&hcd->rh_timer, rh_timer_func, (unsigned long)hcd);
	hcd->driver = driver;
	// The speed bits of the driver's flags; usb_add_hcd derives the root hub's speed from them and
	// rejects a value it does not know.
	hcd->speed = driver->flags & HCD_MASK;
	hcd->product_desc = (driver->product_desc && driver->product_desc[0]) ? driver->product_desc
									       : "USB Host Controller";
	// -1 means no interrupt is held. Zero counts as a real line, which is why the cleanup code
	// tests for irq >= 0.
	hcd->irq = -1;
	return hcd;
}
EXPORT_SYMBOL(usb_create_shared_hcd);

struct usb_hcd *usb_create_hcd(const struct usb_hcd_ops *driver, struct device *dev, const char *bus_name)
{
	return usb_create_shared_hcd(driver, dev, bus_name, nullptr);
}
EXPORT_SYMBOL(usb_create_hcd);

int usb_hcd_is_primary_hcd(struct usb_hcd *hcd)
{
	if (!hcd->primary_hcd)
		return 1;
	return hcd == hcd->primary_hcd;
}
EXPORT_SYMBOL(usb_hcd_is_primary_hcd);

// Runs when the last reference goes. For the shared half it clears the primary's back pointer,
// then frees the record, then drops the reference taken at creation, which may in turn release the
// primary and the mutex. The primary pointer is read before kfree because the record is gone
// afterwards.
static void hcd_release(struct kref *kref)
{
	struct usb_hcd *hcd = container_of(kref, struct usb_hcd, kref);
	if (usb_hcd_is_primary_hcd(hcd)) {
		kfree(hcd->bandwidth_mutex);
		kfree(hcd);
		return;
	}
	struct usb_hcd *primary = hcd->primary_hcd;
	primary->shared_hcd = nullptr;
	kfree(hcd);
	usb_put_hcd(primary);
}

struct usb_hcd *usb_get_hcd(struct usb_hcd *hcd)
{
	if (hcd)
		kref_get(&hcd->kref);
	return hcd;
}
EXPORT_SYMBOL(usb_get_hcd);

void usb_put_hcd(struct usb_hcd *hcd)
{
	if (hcd)
		kref_put(&hcd->kref, hcd_release);
}
EXPORT_SYMBOL(usb_put_hcd);

// ---- the root hub's "authorized_default" attribute ----

static ssize_t authorized_default_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct usb_device *rh = to_usb_device(dev);
	if (!rh->bus)
		return -ENODEV;
	return snprintf(buf, PAGE_SIZE, "%u\n", bus_to_hcd(rh->bus)->authorized_default);
}

// Any nonzero number is stored as 1, so writing "5" reads back as "1". Text that does not start
// with a number gives -EINVAL and leaves the setting unchanged.
static ssize_t authorized_default_store(struct device *dev, struct device_attribute *, const char *buf,
					size_t size)
{
	struct usb_device *rh = to_usb_device(dev);
	if (!rh->bus)
		return -ENODEV;
	unsigned val;
	if (sscanf(buf, "%u", &val) != 1)
		return -EINVAL;
	bus_to_hcd(rh->bus)->authorized_default = val ? 1 : 0;
	return (ssize_t)size;
}

static DEVICE_ATTR(authorized_default, 0644, authorized_default_show, authorized_default_store);

static struct attribute *usb_bus_attrs[] = {
	&dev_attr_authorized_default.attr,
	nullptr,
};

// Without a group name sysfs puts the attribute directly into the root hub's directory rather than
// a subdirectory.
const struct attribute_group usb_bus_attr_group = {
	.name = nullptr,
	.attrs = usb_bus_attrs,
};

// ---- registration ----

static int register_root_hub(struct usb_hcd *hcd)
{
	struct usb_device *usb_dev = hcd->self.root_hub;
	usb_dev->devnum = 1;
	hcd->self.devnum_next = 2;
	memset(hcd->self.devmap, 0, sizeof(hcd->self.devmap));
	set_bit(1, hcd->self.devmap);
	usb_set_device_state(usb_dev, USB_STATE_ADDRESS);

	mutex_lock(&usb_bus_list_lock);
	// Endpoint 0 needs a packet size before the first control transfer, and the descriptor that
	// would state it has not been read yet.
	usb_dev->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
	int retval = usb_get_device_descriptor(usb_dev, USB_DT_DEVICE_SIZE);
	if (retval != USB_DT_DEVICE_SIZE) {
		mutex_unlock(&usb_bus_list_lock);
		hcd_msg(KERN_ERR, hcd, "can't read %s device descriptor %d\n", dev_name(&usb_dev->dev), retval);
		// A short read is a positive count and would look like no error code, so it is turned into
		// -EMSGSIZE.
		return retval < 0 ? retval : -EMSGSIZE;
	}
	retval = usb_add_new_device(usb_dev);
	if (retval) {
		hcd_msg(KERN_ERR, hcd, "can't register root hub for %s, %d\n", dev_name(&usb_dev->dev), retval);
	} else {
		unsigned long flags;
		// Until this flag is set hc_died_one marks the controller dead but leaves the root hub
		// alone. A death before this point is therefore made up for by the check that follows.
		spin_lock_irqsave(&hcd_root_hub_lock, flags);
		hcd->rh_registered = 1;
		spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
		// The controller may have died while the root hub was added.
		if (HCD_DEAD(hcd))
			usb_hc_died(hcd);
	}
	mutex_unlock(&usb_bus_list_lock);
	return retval;
}

// del_timer_sync waits for a running timer function, so no lock that function takes may be held
// here. The callers repeat the last two steps after the driver's stop.
static void hcd_stop_polling(struct usb_hcd *hcd)
{
	hcd->rh_pollable = 0;
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);
}

// Shared by usb_remove_hcd and the failure path of usb_add_hcd. Clearing RH_RUNNING first makes
// usb_hcd_link_urb_to_ep refuse new URBs, and clearing rh_registered keeps hc_died_one away from a
// hub that is being taken apart.
static void hcd_unregister_root_hub(struct usb_hcd *hcd)
{
	unsigned long flags;
	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	if (HC_IS_RUNNING(hcd->state))
		hcd->state = HC_STATE_QUIESCING;
	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	hcd->rh_registered = 0;
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);

	// The disconnect gets the address of a local copy, so self.root_hub itself stays set until the
	// caller clears it.
	struct usb_device *rhdev = hcd->self.root_hub;
	mutex_lock(&usb_bus_list_lock);
	usb_disconnect_device(&rhdev);
	mutex_unlock(&usb_bus_list_lock);
}

// Each step that fails jumps to the label that undoes the steps before it, and the labels fall
// through in reverse order. A step added here needs its undo at the matching place below. On
// failure the record itself is kept, and its reference remains the caller's.
int usb_add_hcd(struct usb_hcd *hcd, unsigned irqnum, unsigned long irqflags)
{
	int retval;
	struct usb_device *rhdev;
	bool rh_disconnected = false;
	bool stopped = false;

	hcd_msg(KERN_INFO, hcd, "%s\n", hcd->product_desc);

	// The module parameter wins only when it is 0 or 1. Any other value, such as the default -1,
	// gives 1 for a wired controller and 0 for a wireless one.
	if (authorized_default == 0 || authorized_default == 1)
		hcd->authorized_default = authorized_default;
	else
		hcd->authorized_default = hcd->wireless ? 0 : 1;

	// Must be set before the interrupt is requested, because usb_hcd_irq answers IRQ_NONE for a
	// controller without this flag.
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	retval = usb_hcd_buffers_create(hcd);
	if (retval)
		return retval;

	retval = usb_register_bus(&hcd->self);
	if (retval < 0)
		goto err_register_bus;

	rhdev = usb_device_alloc(nullptr, &hcd->self, 0);
	if (!rhdev) {
		hcd_msg(KERN_ERR, hcd, "unable to allocate root hub\n");
		retval = -ENOMEM;
		goto err_allocate_root_hub;
	}
	hcd->self.root_hub = rhdev;
	switch (hcd->speed) {
	case HCD_USB11:
		rhdev->speed = USB_SPEED_FULL;
		break;
	case HCD_USB2:
		rhdev->speed = USB_SPEED_HIGH;
		break;
	case HCD_USB3:
		rhdev->speed = USB_SPEED_SUPER;
		break;
	default:
		retval = -EINVAL;
		goto err_set_rh_speed;
	}
	rhdev->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
	// Set before the driver's reset and start run, so that a usb_hc_died during either can clear
	// it and the clearing lasts.
	set_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);

	if (hcd->driver->reset) {
		retval = hcd->driver->reset(hcd);
		if (retval < 0) {
			hcd_msg(KERN_ERR, hcd, "can't setup\n");
			// A failed reset skips the driver's stop; only failures after a successful reset go
			// through it.
			goto err_hcd_driver_setup;
		}
	}
	hcd->rh_pollable = 1;

	// Only the primary asks for the interrupt line. usb_hcd_irq then marks the interrupt as seen
	// for both halves.
	if (usb_hcd_is_primary_hcd(hcd)) {
		if (hcd->driver->irq) {
			// A shared line may not run its handlers with interrupts off.
			if (irqflags & IRQF_SHARED_LINE)
				irqflags &= ~(unsigned long)IRQF_DISABLED;
			// The text lives in the record because request_irq keeps the pointer to the name for
			// as long as the line is held.
			snprintf(hcd->irq_descr, sizeof(hcd->irq_descr), "%s:usb%d", hcd->driver->description,
				 hcd->self.busnum);
			retval = request_irq(irqnum, usb_hcd_irq, irqflags, hcd->irq_descr, hcd);
			if (retval) {
				hcd_msg(KERN_ERR, hcd, "request interrupt %d failed\n", irqnum);
				goto err_request_irq;
			}
			hcd->irq = (int)irqnum;
			hcd_msg(KERN_INFO, hcd, "irq %d, %s 0x%08llx\n", irqnum,
				(hcd->driver->flags & HCD_MEMORY) ? "io mem" : "io base",
				(unsigned long long)hcd->rsrc_start);
		} else {
			hcd->irq = -1;
			if (hcd->rsrc_start)
				hcd_msg(KERN_INFO, hcd, "%s 0x%08llx\n",
					(hcd->driver->flags & HCD_MEMORY) ? "io mem" : "io base",
					(unsigned long long)hcd->rsrc_start);
		}
	}

	retval = hcd->driver->start(hcd);
	if (retval < 0) {
		hcd_msg(KERN_ERR, hcd, "startup error %d\n", retval);
		goto err_hcd_driver_start;
	}

	// The root hub offers at most 500 mA, or less if the budget is smaller. A budget of 800 gives
	// 500; a budget of 100 gives 100, and usb_generic_choose_config would then reject a
	// configuration with bMaxPower 51, since 51 * 2 = 102.
	rhdev->bus_mA = (u16)min(500u, hcd->power_budget);
	retval = register_root_hub(hcd);
	if (retval != 0)
		goto err_register_root_hub;

	// Needs the root hub registered, because the file is created in its sysfs directory. By now a
	// failure has to disconnect the hub again, not just free it.
	retval = sysfs_create_group(&rhdev->dev.kobj, &usb_bus_attr_group);
	if (retval < 0) {
		printk(KERN_ERR "Cannot register USB bus sysfs attributes: %d\n", retval);
		hcd_unregister_root_hub(hcd);
		rh_disconnected = true;
		goto err_register_root_hub;
	}

	if (hcd->uses_new_polling && HCD_POLL_RH(hcd))
		usb_hcd_poll_rh_status(hcd);
	return retval;

err_register_root_hub:
	hcd_stop_polling(hcd);
	hcd->driver->stop(hcd);
	hcd->state = HC_STATE_HALT;
	// Polling was stopped before the driver's stop; doing it again catches a flag or timer that
	// was set while stop ran.
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);
	stopped = true;
err_hcd_driver_start:
	// A failing start cleans up after itself.
	stopped = true;
	if (usb_hcd_is_primary_hcd(hcd) && hcd->irq >= 0) {
		free_irq(irqnum, hcd);
		hcd->irq = -1;
	}
err_request_irq:
	// No interrupt: stop the driver, so that what its reset set up
	// (schedules, pools) goes with the failed registration.
	if (!stopped) {
		hcd->driver->stop(hcd);
		hcd->state = HC_STATE_HALT;
	}
err_hcd_driver_setup:
	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
err_set_rh_speed:
	// The disconnect dropped the root hub's first reference already.
	if (!rh_disconnected)
		usb_put_dev(hcd->self.root_hub);
	hcd->self.root_hub = nullptr;
err_allocate_root_hub:
	usb_deregister_bus(&hcd->self);
err_register_bus:
	usb_hcd_buffers_destroy(hcd);
	return retval;
}
EXPORT_SYMBOL(usb_add_hcd);

// Undoes usb_add_hcd: new URBs are refused and the root hub disconnected while the driver still
// works, then the driver stops, then the interrupt, bus number and buffers go. It does not drop
// the controller record, which lives until its last usb_put_hcd.
void usb_remove_hcd(struct usb_hcd *hcd)
{
	struct usb_device *rhdev = hcd->self.root_hub;

	hcd_msg(KERN_INFO, hcd, "remove, state %x\n", hcd->state);
	// The disconnect gives up the root hub's first reference. This extra one keeps the device
	// valid until the driver has stopped and self.root_hub is cleared.
	usb_get_dev(rhdev);
	sysfs_remove_group(&rhdev->dev.kobj, &usb_bus_attr_group);
	hcd_unregister_root_hub(hcd);

	hcd_stop_polling(hcd);
	hcd->driver->stop(hcd);
	hcd->state = HC_STATE_HALT;
	// The driver's stop may have asked for polling again, so the flag and the timer are cleared a
	// second time.
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);

	if (usb_hcd_is_primary_hcd(hcd) && hcd->irq >= 0) {
		free_irq((unsigned)hcd->irq, hcd);
		hcd->irq = -1;
	}
	hcd->self.root_hub = nullptr;
	usb_put_dev(rhdev);
	usb_deregister_bus(&hcd->self);
	usb_hcd_buffers_destroy(hcd);
}
EXPORT_SYMBOL(usb_remove_hcd);

void usb_hcd_platform_shutdown(struct platform_device *dev)
{
	struct usb_hcd *hcd = (struct usb_hcd *)dev_get_drvdata(&dev->dev);
	if (hcd && hcd->driver->shutdown)
		hcd->driver->shutdown(hcd);
}
EXPORT_SYMBOL(usb_hcd_platform_shutdown);

// Interrupts are turned off here because usb_add_hcd removes IRQF_DISABLED for a shared line, so
// the handler can be entered with them on. A dead or inaccessible controller is not touched and
// IRQ_NONE lets the other handlers on the line have their turn.
irqreturn_t usb_hcd_irq(int, void *__hcd)
{
	struct usb_hcd *hcd = (struct usb_hcd *)__hcd;
	irqreturn_t rc;
	unsigned long flags;

	local_irq_save(flags);
	if (HCD_DEAD(hcd) || !HCD_HW_ACCESSIBLE(hcd)) {
		rc = IRQ_NONE;
	} else if (hcd->driver->irq(hcd) == IRQ_NONE) {
		rc = IRQ_NONE;
	} else {
		// usb_hcd_check_unlink_urb warns about a wrong line when this flag is missing. The shared
		// half has no interrupt of its own, so it is marked here too.
		set_bit(HCD_FLAG_SAW_IRQ, &hcd->flags);
		if (hcd->shared_hcd)
			set_bit(HCD_FLAG_SAW_IRQ, &hcd->shared_hcd->flags);
		rc = IRQ_HANDLED;
	}
	local_irq_restore(flags);
	return rc;
}
EXPORT_SYMBOL(usb_hcd_irq);

// Marks one half dead. Only a registered root hub is moved to NOTATTACHED and its hub thread woken
// to clean up; before registration there is no hub to tell.
static void hc_died_one(struct usb_hcd *hcd) REQUIRES(hcd_root_hub_lock)
{
	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	set_bit(HCD_FLAG_DEAD, &hcd->flags);
	if (hcd->rh_registered) {
		clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		usb_set_device_state(hcd->self.root_hub, USB_STATE_NOTATTACHED);
		usb_kick_hub_thread(hcd->self.root_hub);
	}
}

// If the primary dies its shared half dies with it, both under one hold of the lock. May be called
// with interrupts off, since the lock saves and restores their state.
void usb_hc_died(struct usb_hcd *hcd)
{
	unsigned long flags;
	hcd_msg(KERN_ERR, hcd, "HC died; cleaning up\n");
	spin_lock_irqsave(&hcd_root_hub_lock, flags);
	hc_died_one(hcd);
	if (usb_hcd_is_primary_hcd(hcd) && hcd->shared_hcd)
		hc_died_one(hcd->shared_hcd);
	spin_unlock_irqrestore(&hcd_root_hub_lock, flags);
}
EXPORT_SYMBOL(usb_hc_died);

// ---- the URB path for controller drivers ----

int usb_hcd_link_urb_to_ep(struct usb_hcd *hcd, struct urb *urb)
{
	int rc = 0;
	spin_lock(&hcd_urb_list_lock);
	if (atomic_read(&urb->reject))
		rc = -EPERM;
	else if (!urb->ep->enabled)
		rc = -ENOENT;
	else if (!urb->dev->can_submit)
		rc = -EHOSTUNREACH;
	else if (!HCD_RH_RUNNING(hcd))
		rc = -ESHUTDOWN;
	else {
		urb->unlinked = 0;
		list_add_tail(&urb->urb_list, &urb->ep->urb_list);
	}
	spin_unlock(&hcd_urb_list_lock);
	return rc;
}
EXPORT_SYMBOL(usb_hcd_link_urb_to_ep);

// Controller drivers ask this before they take a URB off the hardware. -EIDRM means it is no
// longer queued, -EBUSY that an earlier unlink is under way. The list is walked without
// hcd_urb_list_lock, so the caller must keep the queue from changing.
int usb_hcd_check_unlink_urb(struct usb_hcd *hcd, struct urb *urb, int status)
{
	bool found = false;
	struct list_head *pos;
	list_for_each(pos, &urb->ep->urb_list) {
		if (pos == &urb->urb_list) {
			found = true;
			break;
		}
	}
	if (!found)
		return -EIDRM;
	if (urb->unlinked)
		return -EBUSY;
	// A nonzero value both marks the unlink and replaces the status in usb_hcd_giveback_urb, so
	// the status passed in has to be a real error code.
	urb->unlinked = status;

	// An unlink before any interrupt suggests the controller's line is wrong.
	if (!test_bit(HCD_FLAG_SAW_IRQ, &hcd->flags) && !is_root_hub(urb->dev)) {
		hcd_msg(KERN_WARNING, hcd, "Unlink after no-IRQ?  Controller is probably using the wrong IRQ.\n");
		// Set although no interrupt came, so that the warning appears once for the controller and
		// not at every unlink.
		set_bit(HCD_FLAG_SAW_IRQ, &hcd->flags);
		if (hcd->shared_hcd)
			set_bit(HCD_FLAG_SAW_IRQ, &hcd->shared_hcd->flags);
	}
	return 0;
}
EXPORT_SYMBOL(usb_hcd_check_unlink_urb);

void usb_hcd_unlink_urb_from_ep(struct usb_hcd *, struct urb *urb)
{
	spin_lock(&hcd_urb_list_lock);
	// Leaves the entry pointing to itself, so that the URB can be linked again later.
	list_del_init(&urb->urb_list);
	spin_unlock(&hcd_urb_list_lock);
}
EXPORT_SYMBOL(usb_hcd_unlink_urb_from_ep);

// ---- DMA mapping ----

static bool dma_failed(struct device *dev, u64 addr)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	return ops->mapping_error && ops->mapping_error(dev, addr);
}

// Controllers with local memory get a copy of the buffer from their pools;
// the caller's pointer rides in the four bytes after the data.
static int hcd_alloc_coherent(struct usb_bus *bus, gfp_t mem_flags, u64 *dma_handle, void **vaddr_handle,
			      size_t size, enum dma_data_direction dir)
{
	static bool warned;
	if (!*vaddr_handle) {
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "usbcore: bounce buffer without a source buffer\n");
		}
		return -EFAULT;
	}
	unsigned char *vaddr = (unsigned char *)usb_hcd_buffer_alloc(bus, size + sizeof(vaddr), mem_flags, dma_handle);
	if (!vaddr)
		return -ENOMEM;
	void *orig = *vaddr_handle;
	memcpy(vaddr + size, &orig, sizeof(orig));
	if (dir == DMA_TO_DEVICE)
		memcpy(vaddr, *vaddr_handle, size);
	*vaddr_handle = vaddr;
	return 0;
}

// Reads the saved pointer back from behind the data, copies received data into the caller's
// buffer, and restores the pointer once the copy has been freed.
static void hcd_free_coherent(struct usb_bus *bus, u64 *dma_handle, void **vaddr_handle, size_t size,
			      enum dma_data_direction dir)
{
	unsigned char *vaddr = (unsigned char *)*vaddr_handle;
	void *orig;
	memcpy(&orig, vaddr + size, sizeof(orig));
	if (dir == DMA_FROM_DEVICE)
		memcpy(orig, vaddr, size);
	usb_hcd_buffer_free(bus, size + sizeof(vaddr), vaddr, *dma_handle);
	*vaddr_handle = orig;
	*dma_handle = 0;
}

void unmap_urb_setup_for_dma(struct usb_hcd *hcd, struct urb *urb)
{
	if (urb->transfer_flags & URB_SETUP_MAP_SINGLE)
		dma_unmap_single(hcd->self.controller, urb->setup_dma, sizeof(struct usb_ctrl_setup), DMA_TO_DEVICE);
	else if (urb->transfer_flags & URB_SETUP_MAP_LOCAL)
		hcd_free_coherent(urb->dev->bus, &urb->setup_dma, (void **)&urb->setup_packet,
				  sizeof(struct usb_ctrl_setup), DMA_TO_DEVICE);
	// The flags record what is mapped, so clearing them makes a second call do nothing.
	urb->transfer_flags &= ~(URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL);
}
EXPORT_SYMBOL(unmap_urb_setup_for_dma);

// Undoes exactly what map_urb_for_dma noted in the transfer flags. A URB with no such flag, for
// example one that failed before its data was mapped, passes through unchanged.
void unmap_urb_for_dma(struct usb_hcd *hcd, struct urb *urb)
{
	unmap_urb_setup_for_dma(hcd, urb);
	enum dma_data_direction dir = (urb->transfer_flags & URB_DIR_IN) ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
	struct device *dev = hcd->self.controller;
	if (urb->transfer_flags & URB_DMA_MAP_SG) {
		if (get_dma_ops(dev)->unmap_sg)
			get_dma_ops(dev)->unmap_sg(dev, urb->sg, urb->num_sgs, dir, 0);
	} else if (urb->transfer_flags & URB_DMA_MAP_PAGE)
		dma_unmap_page(dev, urb->transfer_dma, urb->transfer_buffer_length, dir);
	else if (urb->transfer_flags & URB_DMA_MAP_SINGLE)
		dma_unmap_single(dev, urb->transfer_dma, urb->transfer_buffer_length, dir);
	else if (urb->transfer_flags & URB_MAP_LOCAL)
		hcd_free_coherent(urb->dev->bus, &urb->transfer_dma, &urb->transfer_buffer,
				  urb->transfer_buffer_length, dir);
	urb->transfer_flags &= ~(URB_DMA_MAP_SG | URB_DMA_MAP_PAGE | URB_DMA_MAP_SINGLE | URB_MAP_LOCAL |
				 URB_DMA_SG_COMBINED);
}
EXPORT_SYMBOL(unmap_urb_for_dma);

// Maps the setup packet of a control transfer first, then the data. A flag is set only after its
// mapping succeeded, which lets the unmap functions undo a partial result. A transfer without
// data, or one whose caller supplied the DMA address, skips the second part.
static int map_urb_for_dma(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags)
{
	int ret = 0;
	struct device *dev = hcd->self.controller;

	if (usb_endpoint_xfer_control(&urb->ep->desc)) {
		// With programmed I/O for control transfers neither the setup packet nor the data is
		// mapped.
		if (hcd->self.uses_pio_for_control)
			return 0;
		if (hcd->self.uses_dma) {
			urb->setup_dma = dma_map_single(dev, urb->setup_packet, sizeof(struct usb_ctrl_setup),
							DMA_TO_DEVICE);
			if (dma_failed(dev, urb->setup_dma))
				return -EAGAIN;
			urb->transfer_flags |= URB_SETUP_MAP_SINGLE;
		} else if (hcd->driver->flags & HCD_LOCAL_MEM) {
			ret = hcd_alloc_coherent(urb->dev->bus, mem_flags, &urb->setup_dma,
						 (void **)&urb->setup_packet, sizeof(struct usb_ctrl_setup),
						 DMA_TO_DEVICE);
			if (ret)
				return ret;
			urb->transfer_flags |= URB_SETUP_MAP_LOCAL;
		}
	}

	enum dma_data_direction dir = (urb->transfer_flags & URB_DIR_IN) ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
	if (urb->transfer_buffer_length != 0 && !(urb->transfer_flags & URB_NO_TRANSFER_DMA_MAP)) {
		if (hcd->self.uses_dma) {
			if (urb->num_sgs) {
				int n = get_dma_ops(dev)->map_sg(dev, urb->sg, urb->num_sgs, dir, 0);
				if (n <= 0) {
					ret = -EAGAIN;
				} else {
					urb->transfer_flags |= URB_DMA_MAP_SG;
					if (n != urb->num_sgs) {
						urb->num_sgs = n;
						urb->transfer_flags |= URB_DMA_SG_COMBINED;
					}
				}
			} else if (urb->sg) {
				struct sg_entry *sg = urb->sg;
				urb->transfer_dma = dma_map_page(dev, sg_page(sg), sg->offset,
								 urb->transfer_buffer_length, dir);
				if (dma_failed(dev, urb->transfer_dma))
					ret = -EAGAIN;
				else
					urb->transfer_flags |= URB_DMA_MAP_PAGE;
			} else {
				urb->transfer_dma = dma_map_single(dev, urb->transfer_buffer,
								   urb->transfer_buffer_length, dir);
				if (dma_failed(dev, urb->transfer_dma))
					ret = -EAGAIN;
				else
					urb->transfer_flags |= URB_DMA_MAP_SINGLE;
			}
		} else if (hcd->driver->flags & HCD_LOCAL_MEM) {
			ret = hcd_alloc_coherent(urb->dev->bus, mem_flags, &urb->transfer_dma, &urb->transfer_buffer,
						 urb->transfer_buffer_length, dir);
			if (ret == 0)
				urb->transfer_flags |= URB_MAP_LOCAL;
		}
		// The data failed after the setup packet was mapped. The caller does not unmap after an
		// error from here, so the setup mapping has to be undone now.
		if (ret && (urb->transfer_flags & (URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL)))
			unmap_urb_for_dma(hcd, urb);
	}
	return ret;
}

// ---- submission, give-back and unlinking ----

int usb_hcd_submit_urb(struct urb *urb, gfp_t mem_flags)
{
	struct usb_hcd *hcd = bus_to_hcd(urb->dev->bus);
	int status;

	usb_get_urb(urb);
	atomic_inc(&urb->use_count);
	atomic_inc(&urb->dev->urbnum);
	usbmon_urb_submit(&hcd->self, urb);

	if (is_root_hub(urb->dev)) {
		status = usb_rh_urb_enqueue(hcd, urb);
	} else {
		status = map_urb_for_dma(hcd, urb, mem_flags);
		if (status == 0) {
			status = hcd->driver->urb_enqueue(hcd, urb, mem_flags);
			// Only a URB the driver refused is unmapped here; one it accepted is unmapped at
			// give-back and may already be finished.
			if (status)
				unmap_urb_for_dma(hcd, urb);
		}
	}

	if (status) {
		usbmon_urb_submit_error(&hcd->self, urb, status);
		urb->hcpriv = nullptr;
		INIT_LIST_HEAD(&urb->urb_list);
		atomic_dec(&urb->use_count);
		atomic_dec(&urb->dev->urbnum);
		// reject is set for a URB that someone is killing. The waiter has to be woken on this path
		// too, since no give-back will follow.
		if (atomic_read(&urb->reject))
			wake_up(&usb_kill_urb_queue);
		usb_free_urb(urb);
	}
	return status;
}

// The driver must have taken the URB off its endpoint first. An unlink status wins over the
// driver's own; otherwise a short transfer that ended well becomes -EREMOTEIO if the URB forbids
// it, such as 100 of 512 bytes with status 0.
void usb_hcd_giveback_urb(struct usb_hcd *hcd, struct urb *urb, int status)
{
	urb->hcpriv = nullptr;
	if (urb->unlinked)
		status = urb->unlinked;
	else if ((urb->transfer_flags & URB_SHORT_NOT_OK) && urb->actual_length < urb->transfer_buffer_length &&
		 !status)
		status = -EREMOTEIO;

	// Unmapping comes before the completion function, so that received data is in the caller's
	// buffer when it runs.
	unmap_urb_for_dma(hcd, urb);
	usbmon_urb_complete(&hcd->self, urb, status);
	usb_unanchor_urb(urb);

	urb->status = status;
	urb->complete(urb);
	// Lowered only after the completion function has returned. If that function submitted the URB
	// again, the count went from 1 to 2 and now drops to 1, so the URB still counts as in use.
	atomic_dec(&urb->use_count);
	if (atomic_read(&urb->reject))
		wake_up(&usb_kill_urb_queue);
	usb_free_urb(urb);
}
EXPORT_SYMBOL(usb_hcd_giveback_urb);

static int unlink1(struct usb_hcd *hcd, struct urb *urb, int status)
{
	if (is_root_hub(urb->dev))
		return usb_rh_urb_dequeue(hcd, urb, status);
	return hcd->driver->urb_dequeue(hcd, urb, status);
}

// Starts an unlink and does not wait: success is reported as -EINPROGRESS, and the URB ends later
// through its give-back. -EIDRM means it was not in use.
int usb_hcd_unlink_urb(struct urb *urb, int status)
{
	struct usb_device *udev = nullptr;
	int retval;
	unsigned long flags;

	spin_lock_irqsave(&hcd_urb_unlink_lock, flags);
	if (atomic_read(&urb->use_count) > 0) {
		retval = 0;
		// The device is pinned while the lock is held, because the URB may complete right after
		// the unlock and its device could then go away during unlink1.
		udev = usb_get_dev(urb->dev);
	} else {
		retval = -EIDRM;
	}
	spin_unlock_irqrestore(&hcd_urb_unlink_lock, flags);
	if (retval == 0) {
		retval = unlink1(bus_to_hcd(udev->bus), urb, status);
		usb_put_dev(udev);
	}
	if (retval == 0)
		retval = -EINPROGRESS;
	return retval;
}

// Empties an endpoint's queue in two passes. The lock is dropped around each unlink because the
// give-back path takes it to remove the URB, and so each round starts again from the head of the
// list. The second pass sleeps in usb_kill_urb, so this needs a context that may sleep.
void usb_hcd_flush_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep)
{
	if (!ep)
		return;
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);

	// Unlink everything not already being unlinked, one at a time.
	for (;;) {
		struct urb *victim = nullptr;
		spin_lock_irq(&hcd_urb_list_lock);
		struct urb *u;
		list_for_each_entry(u, &ep->urb_list, urb_list) {
			if (!u->unlinked) {
				// The reference keeps the URB alive after the unlock, when its completion could
				// otherwise free it.
				victim = usb_get_urb(u);
				break;
			}
		}
		spin_unlock_irq(&hcd_urb_list_lock);
		if (!victim)
			break;
		unlink1(hcd, victim, -ESHUTDOWN);
		usb_free_urb(victim);
	}

	// Then wait for the unlinks to finish.
	for (;;) {
		struct urb *victim = nullptr;
		spin_lock_irq(&hcd_urb_list_lock);
		if (!list_empty(&ep->urb_list))
			victim = usb_get_urb(list_entry(ep->urb_list.prev, struct urb, urb_list));
		spin_unlock_irq(&hcd_urb_list_lock);
		if (!victim)
			break;
		usb_kill_urb(victim);
		usb_free_urb(victim);
	}
}

void usb_hcd_disable_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->endpoint_disable)
		hcd->driver->endpoint_disable(hcd, ep);
}

// A driver without its own reset gets the data toggle set back to 0. A control endpoint uses both
// directions under one number, so both toggles are cleared.
void usb_hcd_reset_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->endpoint_reset) {
		hcd->driver->endpoint_reset(hcd, ep);
		return;
	}
	int epnum = usb_endpoint_num(&ep->desc);
	int is_out = !usb_endpoint_dir_in(&ep->desc);
	usb_settoggle(udev, epnum, is_out, 0u);
	if (usb_endpoint_xfer_control(&ep->desc))
		usb_settoggle(udev, epnum, !is_out, 0u);
}

// The empty critical section waits for a usb_hcd_unlink_urb that is between its use_count test and
// its device reference. Afterwards such a caller either holds its reference or has found the URB
// idle.
void usb_hcd_synchronize_unlinks(struct usb_device *)
{
	spin_lock_irq(&hcd_urb_unlink_lock);
	spin_unlock_irq(&hcd_urb_unlink_lock);
}

int usb_hcd_get_frame_number(struct usb_device *udev)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (!HCD_RH_RUNNING(hcd))
		return -ESHUTDOWN;
	if (!hcd->driver->get_frame_number)
		return -ENOSYS;
	return hcd->driver->get_frame_number(hcd);
}

// ---- bandwidth ----

static int bw_drop(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint *ep)
{
	if (!ep || !hcd->driver->drop_endpoint)
		return 0;
	return hcd->driver->drop_endpoint(hcd, udev, ep);
}

static int bw_add(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint *ep)
{
	if (!hcd->driver->add_endpoint)
		return 0;
	return hcd->driver->add_endpoint(hcd, udev, ep);
}

// Starts at 1 because endpoint 0 stays in use whatever the configuration.
static int bw_drop_all(struct usb_hcd *hcd, struct usb_device *udev)
{
	for (int i = 1; i < 16; ++i) {
		int ret = bw_drop(hcd, udev, udev->ep_out[i]);
		if (ret < 0)
			return ret;
		ret = bw_drop(hcd, udev, udev->ep_in[i]);
		if (ret < 0)
			return ret;
	}
	return 0;
}

// Proposes a set of endpoints to the driver, then has check_bandwidth accept or refuse it as a
// whole. With new_config the old endpoints are dropped and those of the new configuration added;
// with cur_alt and new_alt one interface is changed; with neither everything is dropped. Drivers
// without check_bandwidth accept any change.
int usb_hcd_alloc_bandwidth(struct usb_device *udev, struct usb_host_config *new_config,
			    struct usb_host_interface *cur_alt, struct usb_host_interface *new_alt)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	int ret = 0;

	if (!hcd->driver->check_bandwidth)
		return 0;

	if (!new_config && !cur_alt) {
		// Giving up all bandwidth counts as a success whatever the driver answers, so the results
		// are not looked at.
		bw_drop_all(hcd, udev);
		hcd->driver->check_bandwidth(hcd, udev);
		return 0;
	}

	if (new_config) {
		ret = bw_drop_all(hcd, udev);
		if (ret < 0)
			goto reset;
		unsigned num_intfs = new_config->desc.bNumInterfaces;
		for (unsigned i = 0; i < num_intfs && i < USB_MAXINTERFACES; ++i) {
			struct usb_interface_cache *cache = new_config->intf_cache[i];
			if (!cache || !cache->num_altsetting)
				continue;
			struct usb_host_interface *first_alt = &cache->altsetting[0];
			struct usb_host_interface *alt =
				usb_find_alt_setting(new_config, first_alt->desc.bInterfaceNumber, 0);
			if (!alt)
				alt = first_alt;
			for (unsigned j = 0; j < alt->desc.bNumEndpoints; ++j) {
				ret = bw_add(hcd, udev, &alt->endpoint[j]);
				if (ret < 0)
					goto reset;
			}
		}
	}

	if (cur_alt && new_alt) {
		struct usb_interface *iface = usb_ifnum_to_if(udev, cur_alt->desc.bInterfaceNumber);
		if (!iface)
			return -EINVAL;
		if (iface->resetting_device) {
			// The setting in use is unknown after a reset: alternate 0.
			cur_alt = usb_altnum_to_altsetting(iface, 0);
			if (!cur_alt)
				cur_alt = &iface->altsetting[0];
		}
		// The old endpoints go before the new ones are added, so that an endpoint found in both
		// settings ends up with its new parameters.
		for (unsigned i = 0; i < cur_alt->desc.bNumEndpoints; ++i) {
			ret = bw_drop(hcd, udev, &cur_alt->endpoint[i]);
			if (ret < 0)
				goto reset;
		}
		for (unsigned i = 0; i < new_alt->desc.bNumEndpoints; ++i) {
			ret = bw_add(hcd, udev, &new_alt->endpoint[i]);
			if (ret < 0)
				goto reset;
		}
	}
	ret = hcd->driver->check_bandwidth(hcd, udev);
reset:
	// Throws away the proposed drops and adds after a failure, so that they do not leak into the
	// next change.
	if (ret < 0 && hcd->driver->reset_bandwidth)
		hcd->driver->reset_bandwidth(hcd, udev);
	return ret;
}

// ---- streams ----

static bool all_bulk(struct usb_host_endpoint **eps, unsigned num_eps)
{
	for (unsigned i = 0; i < num_eps; ++i)
		if (!usb_endpoint_xfer_bulk(&eps[i]->desc))
			return false;
	return true;
}

// Requires a SuperSpeed device and bulk endpoints throughout. A driver that cannot free streams is
// refused as well, since its streams could not be given back.
int usb_alloc_streams(struct usb_interface *interface, struct usb_host_endpoint **eps, unsigned num_eps,
		      unsigned num_streams, gfp_t mem_flags)
{
	struct usb_device *dev = interface_to_usbdev(interface);
	struct usb_hcd *hcd = bus_to_hcd(dev->bus);
	if (!hcd->driver->alloc_streams || !hcd->driver->free_streams)
		return -EINVAL;
	if (dev->speed != USB_SPEED_SUPER || !all_bulk(eps, num_eps))
		return -EINVAL;
	return hcd->driver->alloc_streams(hcd, dev, eps, num_eps, num_streams, mem_flags);
}
EXPORT_SYMBOL(usb_alloc_streams);

void usb_free_streams(struct usb_interface *interface, struct usb_host_endpoint **eps, unsigned num_eps,
		      gfp_t mem_flags)
{
	struct usb_device *dev = interface_to_usbdev(interface);
	struct usb_hcd *hcd = bus_to_hcd(dev->bus);
	if (dev->speed != USB_SPEED_SUPER || !all_bulk(eps, num_eps) || !hcd->driver->free_streams)
		return;
	hcd->driver->free_streams(hcd, dev, eps, num_eps, mem_flags);
}
EXPORT_SYMBOL(usb_free_streams);

// ---- bus time ----

long usb_calc_bus_time(int speed, int is_input, int isoc, int bytecount)
{
	// Bit time with bit stuffing: 7/6 of eight bits per byte.
	s64 b = (s64)bytecount * 56 / 6;
	switch (speed) {
	case USB_SPEED_LOW:
		if (is_input)
			return (long)(65726 + (676670 * b + 2097677) / 1000);
		return (long)(65773 + (667000 * b + 2067700) / 1000);
	case USB_SPEED_FULL:
		if (isoc)
			return (long)((is_input ? 8268 : 7265) + (83540 * b + 258974) / 1000);
		return (long)(10107 + (83540 * b + 258974) / 1000);
	case USB_SPEED_HIGH:
		if (isoc)
			return (long)((2083 * b + 639481) / 1000 + 5);
		return (long)((2083 * b + 922769) / 1000 + 5);
	default:
		return -1;
	}
}
EXPORT_SYMBOL(usb_calc_bus_time);

} // extern "C"
