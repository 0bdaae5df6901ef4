// drivers/rtc/class.cpp: clock devices of the class "rtc": numbering,
// registration with their character device, sysfs extras and proc file,
// and lookup by name for in-kernel users.
#include "rtc-core.h"
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/idr.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>

extern "C" {

// Numbers clocks, builds their device records and ties in their character device, sysfs and proc
// parts. rtc_class_init has to run before the first registration, because it sets up both the
// class and the number allocator. A record is reference counted: the number goes back and the
// memory is freed in rtc_device_release, when the last holder lets go, which can be well after
// rtc_device_unregister. In-kernel users pin the record and its driver module with rtc_class_open
// and give both back with rtc_class_close.
struct device_class *rtc_class;
static struct idr rtc_idr;
static DEFINE_MUTEX(idr_lock);

static void rtc_device_release(struct device *dev)
{
	struct rtc_device *rtc = to_rtc_device(dev);
	mutex_lock(&idr_lock);
	idr_remove(&rtc_idr, rtc->id);
	mutex_unlock(&idr_lock);
	kfree(rtc);
}

struct rtc_device *rtc_device_register(const char *name, struct device *dev, const struct rtc_methods *ops,
				       struct module *owner)
{
	int id, err;
	// Memory for the allocator is set aside here, where sleeping is fine, before idr_lock is taken
	// to draw the number.
	if (!idr_pre_get(&rtc_idr, GFP_KERNEL)) {
		err = -ENOMEM;
		goto exit;
	}
	mutex_lock(&idr_lock);
	err = idr_get_new(&rtc_idr, nullptr, &id);
	mutex_unlock(&idr_lock);
	if (err < 0)
		goto exit;
	id &= 0x7fffffff;

	{
		struct rtc_device *rtc = (struct rtc_device *)kzalloc(sizeof(*rtc), GFP_KERNEL);
		if (!rtc) {
			err = -ENOMEM;
			// No device exists yet whose release would return the number, so this path alone does
			// it by hand.
			goto exit_idr;
		}
		rtc->id = id;
		rtc->ops = ops;
		rtc->owner = owner;
		rtc->max_user_freq = 64;
		rtc->dev.parent = dev;
		rtc->dev.dev_class = rtc_class;
		rtc->dev.release = rtc_device_release;
		mutex_init(&rtc->ops_lock, "rtc->ops_lock");
		spin_lock_init(&rtc->irq_lock);
		spin_lock_init(&rtc->irq_task_lock);
		init_waitqueue_head(&rtc->irq_queue);
		strlcpy(rtc->name, name, RTC_DEVICE_NAME_SIZE);
		// From here on the record belongs to its reference count, so errors end in put_device and
		// not in kfree.
		device_initialize(&rtc->dev);
		err = dev_set_name(&rtc->dev, "rtc%d", id);
		if (err) {
			put_device(&rtc->dev); // the release frees the id
			goto exit;
		}

		// Sets dev.devt, so it has to come before device_add for the device to be added with its
		// number.
		rtc_dev_prepare(rtc);

		err = device_add(&rtc->dev);
		if (err) {
			put_device(&rtc->dev);
			goto exit;
		}
		rtc_dev_add_device(rtc);
		rtc_sysfs_add_device(rtc);
		rtc_proc_add_device(rtc);

		printk(KERN_INFO "%s %s: rtc core: registered %s as %s\n", dev ? dev_driver_string(dev) : "",
		       dev ? dev_name(dev) : "", rtc->name, dev_name(&rtc->dev));
		return rtc;
	}

exit_idr:
	mutex_lock(&idr_lock);
	idr_remove(&rtc_idr, id);
	mutex_unlock(&idr_lock);
exit:
	printk(KERN_ERR "%s %s: rtc core: unable to register %s, err = %d\n", dev ? dev_driver_string(dev) : "",
	       dev ? dev_name(dev) : "", name, err);
	return (struct rtc_device *)ERR_PTR(err);
}
EXPORT_SYMBOL(rtc_device_register);

void rtc_device_unregister(struct rtc_device *rtc)
{
	// This extra reference keeps the record, and the mutex inside it, alive past device_unregister
	// until the unlock below.
	if (get_device(&rtc->dev) != nullptr) {
		mutex_lock(&rtc->ops_lock);
		// No method runs after this: calls answer -ENODEV.
		rtc_sysfs_del_device(rtc);
		rtc_dev_del_device(rtc);
		rtc_proc_del_device(rtc);
		device_unregister(&rtc->dev);
		rtc->ops = nullptr;
		mutex_unlock(&rtc->ops_lock);
		put_device(&rtc->dev);
	}
}
EXPORT_SYMBOL(rtc_device_unregister);

static int rtc_name_match(struct device *dev, void *data)
{
	// Compares the device name, such as "rtc0", not the chip name kept in rtc->name.
	return strcmp(dev_name(dev), (const char *)data) == 0;
}

struct rtc_device *rtc_class_open(const char *name)
{
	if (!rtc_class)
		return nullptr;
	struct device *dev = class_find_device(rtc_class, nullptr, (void *)name, rtc_name_match);
	if (!dev)
		return nullptr;
	struct rtc_device *rtc = to_rtc_device(dev);
	// The lookup left a reference on the device, which must be dropped when the driver's module is
	// already going away.
	if (!try_module_get(rtc->owner)) {
		put_device(dev);
		return nullptr;
	}
	return rtc;
}
EXPORT_SYMBOL(rtc_class_open);

void rtc_class_close(struct rtc_device *rtc)
{
	module_put(rtc->owner);
	put_device(&rtc->dev);
}
EXPORT_SYMBOL(rtc_class_close);

int rtc_class_init(void)
{
	if (rtc_class)
		return 0;
	struct device_class *cls = class_create(nullptr, "rtc");
	if (IS_ERR(cls)) {
		printk(KERN_ERR "%s: couldn't create class\n", "drivers/rtc/class");
		return (int)PTR_ERR(cls);
	}
	idr_init(&rtc_idr);
	rtc_class = cls;
	rtc_dev_init();
	rtc_sysfs_init(rtc_class);
	return 0;
}
subsys_initcall(rtc_class_init);
}
