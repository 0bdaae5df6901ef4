// drivers/usb/mon/core.cpp: the URB monitor's core: a record per bus and
// the static bus 0, readers attached to them, the host-controller hooks
// that fan every URB event out to the readers, and the buses coming and
// going on the USB notifier chain.
#include "usbmon.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/notifier.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/usb/usb.h>

extern "C" {

DEFINE_MUTEX(usbmon_lock);
EXPORT_SYMBOL(usbmon_lock);

static LIST_HEAD(mon_buses);
static struct usbmon_bus mon_bus0;

static void mon_bus_release(struct kref *kref)
{
	struct usbmon_bus *mbus = container_of(kref, struct usbmon_bus, ref);
	// Bus 0 is static: its count never reaches zero while it is in use.
	if (mbus != &mon_bus0)
		kfree(mbus);
}

// Every callback of a record's readers, in attachment order.
static void mon_bus_submit(struct usbmon_bus *mbus, struct urb *urb)
{
	spin_irqsave_guard guard(&mbus->lock);
	mbus->events++;
	struct usbmon_reader *r;
	list_for_each_entry(r, &mbus->readers, link)
		r->submit(r->r_data, urb);
}

static void mon_bus_error(struct usbmon_bus *mbus, struct urb *urb, int error)
{
	spin_irqsave_guard guard(&mbus->lock);
	mbus->events++;
	struct usbmon_reader *r;
	list_for_each_entry(r, &mbus->readers, link)
		r->error(r->r_data, urb, error);
}

static void mon_bus_complete(struct usbmon_bus *mbus, struct urb *urb, int status)
{
	spin_irqsave_guard guard(&mbus->lock);
	mbus->events++;
	struct usbmon_reader *r;
	list_for_each_entry(r, &mbus->readers, link)
		r->complete(r->r_data, urb, status);
}

void usbmon_hook_submit(struct usb_bus *ubus, struct urb *urb)
{
	if (ubus->mon_bus)
		mon_bus_submit(ubus->mon_bus, urb);
	mon_bus_submit(&mon_bus0, urb);
}

void usbmon_hook_error(struct usb_bus *ubus, struct urb *urb, int error)
{
	if (ubus->mon_bus)
		mon_bus_error(ubus->mon_bus, urb, error);
	mon_bus_error(&mon_bus0, urb, error);
}

void usbmon_hook_complete(struct usb_bus *ubus, struct urb *urb, int status)
{
	if (ubus->mon_bus)
		mon_bus_complete(ubus->mon_bus, urb, status);
	mon_bus_complete(&mon_bus0, urb, status);
}

static constinit const struct usb_mon_ops mon_ops_0 = {
	.urb_submit = usbmon_hook_submit,
	.urb_submit_error = usbmon_hook_error,
	.urb_complete = usbmon_hook_complete,
};

void usbmon_reader_add(struct usbmon_bus *mbus, struct usbmon_reader *r)
{
	{
		spin_irqsave_guard guard(&mbus->lock);
		if (mbus->nreaders == 0) {
			if (mbus == &mon_bus0) {
				struct usbmon_bus *m1;
				list_for_each_entry(m1, &mon_buses, bus_link)
					if (m1->u_bus)
						m1->u_bus->monitored = 1;
			} else if (mbus->u_bus) {
				mbus->u_bus->monitored = 1;
			}
		}
		mbus->nreaders++;
		r->m_bus = mbus;
		list_add_tail(&r->link, &mbus->readers);
	}
	kref_get(&mbus->ref);
}
EXPORT_SYMBOL(usbmon_reader_add);

void usbmon_reader_del(struct usbmon_bus *mbus, struct usbmon_reader *r)
{
	{
		spin_irqsave_guard guard(&mbus->lock);
		list_del(&r->link);
		--mbus->nreaders;
		if (mbus->nreaders == 0) {
			if (mbus == &mon_bus0) {
				struct usbmon_bus *m1;
				list_for_each_entry(m1, &mon_buses, bus_link)
					if (m1->nreaders == 0 && m1->u_bus)
						m1->u_bus->monitored = 0;
			} else if (mbus->u_bus && mon_bus0.nreaders == 0) {
				mbus->u_bus->monitored = 0;
			}
		}
	}
	kref_put(&mbus->ref, mon_bus_release);
}
EXPORT_SYMBOL(usbmon_reader_del);

struct usbmon_bus *usbmon_bus_lookup(unsigned num)
{
	if (num == 0)
		return &mon_bus0;
	struct usbmon_bus *mbus;
	list_for_each_entry(mbus, &mon_buses, bus_link)
		if (mbus->u_bus && (unsigned)mbus->u_bus->busnum == num)
			return mbus;
	return nullptr;
}

static void mon_bus_init(struct usb_bus *ubus)
{
	// Without memory the bus is simply not watched.
	auto *mbus = (struct usbmon_bus *)kzalloc(sizeof(struct usbmon_bus), GFP_KERNEL);
	if (!mbus)
		return;
	kref_init(&mbus->ref);
	spin_lock_init(&mbus->lock);
	INIT_LIST_HEAD(&mbus->readers);
	mbus->u_bus = ubus;
	ubus->mon_bus = mbus;
	mbus->text_made = usbmon_text_add(mbus, ubus);
	mbus->bin_made = usbmon_bin_add(mbus, ubus);
	mutex_guard guard(&usbmon_lock);
	list_add_tail(&mbus->bus_link, &mon_buses);
}

static void mon_bus0_init(void)
{
	struct usbmon_bus *mbus = &mon_bus0;
	kref_init(&mbus->ref);
	spin_lock_init(&mbus->lock);
	INIT_LIST_HEAD(&mbus->readers);
	INIT_LIST_HEAD(&mbus->bus_link);
	mbus->text_made = usbmon_text_add(mbus, nullptr);
	mbus->bin_made = usbmon_bin_add(mbus, nullptr);
}

// Takes a record off its bus; the caller holds usbmon_lock and drops or
// keeps the list's reference.
static void mon_bus_unlink(struct usbmon_bus *mbus) REQUIRES(usbmon_lock)
{
	struct usb_bus *ubus = mbus->u_bus;
	list_del(&mbus->bus_link);
	if (mbus->text_made)
		mon_text_remove_bus(mbus);
	if (mbus->bin_made)
		mon_bin_remove_bus(mbus);
	if (ubus) {
		if (ubus->monitored) {
			ubus->monitored = 0;
			mb();
		}
		ubus->mon_bus = nullptr;
	}
	mbus->u_bus = nullptr;
	mb();
}

static void mon_bus_remove(struct usb_bus *ubus)
{
	mutex_guard guard(&usbmon_lock);
	struct usbmon_bus *mbus = ubus->mon_bus;
	if (!mbus)
		return;
	mon_bus_unlink(mbus);
	kref_put(&mbus->ref, mon_bus_release);
}

int usbmon_notify(struct notifier *self, unsigned long action, void *dev)
{
	auto *ubus = (struct usb_bus *)dev;
	switch (action) {
	case USB_BUS_ADD:
		mon_bus_init(ubus);
		{
			mutex_guard guard(&usbmon_lock);
			if (mon_bus0.nreaders && ubus->mon_bus)
				ubus->monitored = 1;
		}
		break;
	case USB_BUS_REMOVE:
		mon_bus_remove(ubus);
		break;
	}
	return NOTIFY_OK;
}

static struct notifier mon_nb = {
	.notifier_call = usbmon_notify,
};

int usbmon_init(void)
{
	// With USB switched off there is no "usb" directory to live in.
	if (usb_disabled())
		return -ENODEV;
	int rc = usbmon_text_init();
	if (rc)
		return rc;
	rc = usbmon_bin_init();
	if (rc) {
		mon_text_debugfs_exit();
		return rc;
	}
	mon_bus0_init();
	if (usb_mon_register(&mon_ops_0)) {
		printk(KERN_NOTICE "usbmon: unable to register with the core\n");
		if (mon_bus0.text_made)
			mon_text_remove_bus(&mon_bus0);
		if (mon_bus0.bin_made)
			mon_bin_remove_bus(&mon_bus0);
		mon_bus0.text_made = mon_bus0.bin_made = false;
		mon_bin_chrdev_exit();
		mon_text_debugfs_exit();
		return -ENODEV;
	}
	mutex_lock(&usb_bus_list_lock);
	struct usb_bus *ubus;
	list_for_each_entry(ubus, &usb_bus_list, bus_list)
		mon_bus_init(ubus);
	usb_register_notify(&mon_nb);
	mutex_unlock(&usb_bus_list_lock);
	return 0;
}
device_initcall(usbmon_init);

void usbmon_exit(void)
{
	usb_unregister_notify(&mon_nb);
	usb_mon_deregister();
	{
		mutex_guard guard(&usbmon_lock);
		while (!list_empty(&mon_buses)) {
			struct usbmon_bus *mbus = list_first_entry(&mon_buses, struct usbmon_bus, bus_link);
			int busnum = mbus->u_bus ? mbus->u_bus->busnum : 0;
			mon_bus_unlink(mbus);
			if (mbus->nreaders) {
				// The readers still use the record: it stays for good.
				printk(KERN_ERR "usbmon: Outstanding opens (%d) on usb%d, leaking...\n", mbus->nreaders,
				       busnum);
				atomic_set(&mbus->ref.refcount, 2);
			} else {
				kref_put(&mbus->ref, mon_bus_release);
			}
		}
	}
	if (mon_bus0.text_made)
		mon_text_remove_bus(&mon_bus0);
	if (mon_bus0.bin_made)
		mon_bin_remove_bus(&mon_bus0);
	mon_bus0.text_made = mon_bus0.bin_made = false;
	mon_text_debugfs_exit();
	mon_bin_chrdev_exit();
}

}
