// drivers/usb/core/file.cpp: character major 180, shared by interface
// drivers that want a node without a major of their own. Registration
// hands out the first free minor from the driver's base and makes the node
// in class "usb"; opening the minor switches the file to the driver's
// operations.
#include "usb_core.h"
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/kref.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

#define MAX_USB_MINORS 256

namespace {

DECLARE_ANON_RWSEM(minor_rwsem);
const struct file_operations *usb_minors[MAX_USB_MINORS] GUARDED_BY(minor_rwsem);

// The class "usb", alive while any minor is registered.
struct usb_class_holder {
	struct kref kref;
	struct device_class *cls;
};
DEFINE_MUTEX(usb_class_mutex);
struct usb_class_holder *usb_class GUARDED_BY(usb_class_mutex);

void release_usb_class(struct kref *kref) REQUIRES(usb_class_mutex)
{
	struct usb_class_holder *holder = container_of(kref, struct usb_class_holder, kref);
	class_destroy(holder->cls);
	kfree(holder);
	usb_class = nullptr;
}

void destroy_usb_class(void)
{
	mutex_lock(&usb_class_mutex);
	if (usb_class)
		kref_put(&usb_class->kref, release_usb_class);
	mutex_unlock(&usb_class_mutex);
}

} // namespace

extern "C" {

char *usb_minor_devnode(struct device *dev, u32 *mode)
{
	auto *drv = (struct usb_minor_driver *)dev_get_drvdata(dev);
	if (!drv || !drv->devnode)
		return nullptr;
	return drv->devnode(dev, mode);
}

int usb_minor_open(struct inode *inode, struct file *file)
{
	int minor = (int)MINOR(inode->i_rdev);
	rwsem_read_guard guard(&minor_rwsem);
	const struct file_operations *c = minor < MAX_USB_MINORS ? usb_minors[minor] : nullptr;
	if (!c || !try_module_get(c->owner))
		return -ENODEV;
	const struct file_operations *old_fops = file->f_op;
	file->f_op = c;
	int err = -ENODEV;
	if (c->open)
		err = c->open(inode, file);
	if (err) {
		file->f_op = old_fops;
		module_put(c->owner);
	} else if (old_fops) {
		module_put(old_fops->owner);
	}
	return err;
}

}

namespace {

const struct file_operations usb_fops = {
	.owner = nullptr,
	.open = usb_minor_open,
};

// The class with one more reference on its holder, made on first use; two
// first registrations at once must not make it twice.
struct device_class *get_usb_class(int *err)
{
	mutex_guard guard(&usb_class_mutex);
	if (usb_class) {
		kref_get(&usb_class->kref);
		return usb_class->cls;
	}
	auto *holder = (struct usb_class_holder *)kzalloc(sizeof(struct usb_class_holder), GFP_KERNEL);
	if (!holder) {
		*err = -ENOMEM;
		return nullptr;
	}
	kref_init(&holder->kref);
	holder->cls = class_create(nullptr, "usb");
	if (IS_ERR(holder->cls)) {
		*err = (int)PTR_ERR(holder->cls);
		printk(KERN_ERR "class_create failed for usb devices\n");
		kfree(holder);
		return nullptr;
	}
	holder->cls->devnode = usb_minor_devnode;
	usb_class = holder;
	return holder->cls;
}

} // namespace

extern "C" {

int usb_major_init(void)
{
	int error = __register_chrdev(USB_MAJOR, 0, MAX_USB_MINORS, "usb", &usb_fops);
	if (error)
		printk(KERN_ERR "Unable to get major %d for usb devices\n", USB_MAJOR);
	return error;
}

void usb_major_exit(void) { __unregister_chrdev(USB_MAJOR, 0, MAX_USB_MINORS, "usb"); }

int usb_register_dev(struct usb_interface *intf, struct usb_minor_driver *minor_driver)
{
	int minor_base = minor_driver->minor_base;
	int minor = -1;

	if (!minor_driver->fops || minor_base < 0)
		return -EINVAL;
	if (intf->minor >= 0)
		return -EADDRINUSE;
	int retval = 0;
	struct device_class *cls = get_usb_class(&retval);
	if (!cls)
		return retval;

	{
		rwsem_write_guard guard(&minor_rwsem);
		for (int m = minor_base; m < MAX_USB_MINORS; ++m) {
			if (usb_minors[m])
				continue;
			usb_minors[m] = minor_driver->fops;
			intf->minor = m;
			minor = m;
			break;
		}
	}
	if (minor < 0) {
		destroy_usb_class();
		return -EXFULL;
	}

	// The node is named by the part after the last "/", when there is one.
	char name[20];
	snprintf(name, sizeof(name), minor_driver->name_format, minor - minor_base);
	const char *temp = strrchr(name, '/');
	temp = temp && temp[1] ? temp + 1 : name;
	intf->usb_dev = device_create(cls, &intf->dev, MKDEV(USB_MAJOR, minor), minor_driver, "%s",
				      temp);
	if (IS_ERR(intf->usb_dev)) {
		retval = (int)PTR_ERR(intf->usb_dev);
		intf->usb_dev = nullptr;
		{
			rwsem_write_guard guard(&minor_rwsem);
			usb_minors[minor] = nullptr;
			intf->minor = -1;
		}
		destroy_usb_class();
		return retval;
	}
	return 0;
}
EXPORT_SYMBOL(usb_register_dev);

void usb_deregister_dev(struct usb_interface *intf, struct usb_minor_driver *)
{
	if (intf->minor == -1)
		return;
	{
		rwsem_write_guard guard(&minor_rwsem);
		usb_minors[intf->minor] = nullptr;
	}
	// The registration's reference keeps the class while its devices go.
	struct device_class *cls;
	{
		mutex_guard guard(&usb_class_mutex);
		cls = usb_class->cls;
	}
	device_destroy(cls, MKDEV(USB_MAJOR, intf->minor));
	intf->usb_dev = nullptr;
	intf->minor = -1;
	destroy_usb_class();
}
EXPORT_SYMBOL(usb_deregister_dev);

}
