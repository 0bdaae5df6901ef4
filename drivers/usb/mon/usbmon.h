// drivers/usb/mon/usbmon.h: the URB monitor's records shared by its core,
// its text files and its binary devices.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/kref.h>
#include <orvane/usb/hcd.h>

struct dentry;
struct device;
struct notifier;

extern "C" {

// One per monitored bus, plus the static bus 0 that stands for all buses.
struct usbmon_bus {
	struct list_head bus_link; // in the monitored-bus list; bus 0 is not
	spinlock_t lock; // readers, counters; taken with interrupts saved
	struct usb_bus *u_bus; // null for bus 0 and once the bus is gone
	bool text_made;
	bool bin_made;
	struct dentry *dent_s;
	struct dentry *dent_t;
	struct dentry *dent_u;
	struct device *classdev;
	int nreaders;
	struct list_head readers;
	struct kref ref; // the list's and each reader's
	unsigned events;
	unsigned text_lost;
};

// A text file or binary device open on a bus. The callbacks run under the
// bus record's spinlock, possibly in interrupt context.
struct usbmon_reader {
	struct list_head link;
	struct usbmon_bus *m_bus;
	void *r_data;
	void (*submit)(void *data, struct urb *urb);
	void (*error)(void *data, struct urb *urb, int error);
	void (*complete)(void *data, struct urb *urb, int status);
};

// Serialises the bus list and attachment against bus removal.
extern struct mutex usbmon_lock;

void usbmon_reader_add(struct usbmon_bus *mbus, struct usbmon_reader *r);
void usbmon_reader_del(struct usbmon_bus *mbus, struct usbmon_reader *r);
// Bus 0 for 0, else the listed record of that bus number, or null.
struct usbmon_bus *usbmon_bus_lookup(unsigned num);

void usbmon_hook_submit(struct usb_bus *ubus, struct urb *urb);
void usbmon_hook_error(struct usb_bus *ubus, struct urb *urb, int error);
void usbmon_hook_complete(struct usb_bus *ubus, struct urb *urb, int status);
int usbmon_notify(struct notifier *self, unsigned long action, void *dev);

// The text files: 1 when all of a bus's files were made.
int usbmon_text_add(struct usbmon_bus *mbus, const struct usb_bus *ubus);
void mon_text_remove_bus(struct usbmon_bus *mbus);
int usbmon_text_init(void);
void mon_text_debugfs_exit(void);

// The binary devices: 1 when the bus's device was made.
int usbmon_bin_add(struct usbmon_bus *mbus, const struct usb_bus *ubus);
void mon_bin_remove_bus(struct usbmon_bus *mbus);
int usbmon_bin_init(void);
void mon_bin_chrdev_exit(void);

// Start-up (device level) and teardown.
int usbmon_init(void);
void usbmon_exit(void);
}
