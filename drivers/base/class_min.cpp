// Device classes without sysfs: a class is a name and its node hook, a
// device a record on the class's list; nodes are made with mknod.
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/vsprintf.h>

extern "C" {

// Keeps devices on one singly linked list shared by all classes and guarded by class_devices_lock.
// device_create fills an entry and pushes it at the head; device_destroy removes one by class and
// number, and class_destroy removes all of a class before freeing it. Nothing is reference
// counted, so a device pointer dies with its entry.
struct class_device_entry {
	struct class_device_entry *next;
	struct device dev;
};

static DEFINE_SPINLOCK(class_devices_lock);

// Also takes half-built entries from device_create, since kfree ignores a null name or dev.p.
static void class_device_free(struct class_device_entry *e)
{
	kfree(e->dev.kobj.name);
	kfree(e->dev.p);
	kfree(e);
}
static struct class_device_entry *class_devices;

struct device_class *__class_create(struct module *, const char *name, struct lock_class_key *)
{
	auto *cls = (struct device_class *)kzalloc(sizeof(struct device_class), GFP_KERNEL);
	if (!cls)
		return (struct device_class *)ERR_PTR(-ENOMEM);
	cls->name = name;
	return cls;
}

void class_destroy(struct device_class *cls)
{
	if (!cls || IS_ERR(cls))
		return;
	spin_lock(&class_devices_lock);
	for (struct class_device_entry **link = &class_devices; *link;) {
		struct class_device_entry *e = *link;
		// On a match link stays put, as it already leads to the next entry; otherwise it moves on.
		if (e->dev.dev_class == cls) {
			*link = e->next;
			class_device_free(e);
		} else {
			link = &e->next;
		}
	}
	spin_unlock(&class_devices_lock);
	kfree(cls);
}

struct device *device_create(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
			     const char *fmt, ...)
{
	// A null class makes a device of no class, without a node hook.
	if (IS_ERR(cls))
		return (struct device *)ERR_PTR(-EINVAL);
	auto *e = (struct class_device_entry *)kzalloc(sizeof(struct class_device_entry), GFP_KERNEL);
	if (!e)
		return (struct device *)ERR_PTR(-ENOMEM);
	e->dev.parent = parent;
	e->dev.devt = devt;
	e->dev.dev_class = cls;
	dev_set_drvdata(&e->dev, drvdata);
	va_list ap;
	va_start(ap, fmt);
	e->dev.kobj.name = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	// The entry began zeroed, so a dev.p still null after dev_set_drvdata counts as a failure too.
	if (!e->dev.kobj.name || !e->dev.p) {
		class_device_free(e);
		return (struct device *)ERR_PTR(-ENOMEM);
	}
	if (cls && cls->devnode) {
		u32 mode = 0;
		// The returned name and the mode are dropped; the hook is called for its own effects,
		// before the device is listed and outside the spinlock.
		kfree(cls->devnode(&e->dev, &mode));
	}
	spin_lock(&class_devices_lock);
	e->next = class_devices;
	class_devices = e;
	spin_unlock(&class_devices_lock);
	return &e->dev;
}

void device_destroy(struct device_class *cls, u32 devt)
{
	spin_lock(&class_devices_lock);
	for (struct class_device_entry **link = &class_devices; *link; link = &(*link)->next) {
		struct class_device_entry *e = *link;
		// A null cls matches devices made without a class. With duplicate numbers only the newest
		// entry goes, because new ones are pushed at the head.
		if (e->dev.dev_class == cls && e->dev.devt == devt) {
			*link = e->next;
			spin_unlock(&class_devices_lock);
			class_device_free(e);
			return;
		}
	}
	spin_unlock(&class_devices_lock);
}
}
