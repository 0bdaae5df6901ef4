// System devices: classes under /sys/devices/system, their devices, the
// auxiliary drivers that hook every device of a class, and the class-wide
// suspend, resume and shutdown walks.
#include <orvane/sysdev.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/irqflags.h>
#include <orvane/kobject_uevent.h>
#include <orvane/kstrtox.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

// Guards every class's driver list and the hook calls made while walking it.
DEFINE_MUTEX(sysdev_drivers_lock);

// Valid only for a kobject embedded in a sysdev, such as the members of a class's kset; the next
// helper is for the kobject inside a class's own kset.
struct sysdev *to_sysdev(struct kobject *kobj) { return container_of(kobj, struct sysdev, kobj); }
struct sysdev_class *to_sysdev_class(struct kobject *kobj) { return container_of(kobj, struct sysdev_class, kset.kobj); }

// Sysfs hands over the bare kobject and attribute; both are turned back into the records that
// embed them before the typed hook is called. An attribute without a show hook reads as -EIO, and
// store below follows the same rule.
ssize_t sysdev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct sysdev_attribute *a = container_of(attr, struct sysdev_attribute, attr);
	return a->show ? a->show(to_sysdev(kobj), a, buf) : -EIO;
}

ssize_t sysdev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct sysdev_attribute *a = container_of(attr, struct sysdev_attribute, attr);
	return a->store ? a->store(to_sysdev(kobj), a, buf, count) : -EIO;
}

const struct sysfs_attr_ops sysdev_sysfs_ops = {sysdev_attr_show, sysdev_attr_store};

// System devices are static records of their subsystems: nothing to free.
void sysdev_release(struct kobject *) {}

struct ktype sysdev_ktype = {sysdev_release, &sysdev_sysfs_ops, nullptr, nullptr, nullptr};

ssize_t sysdev_class_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct sysdev_class_attribute *a = container_of(attr, struct sysdev_class_attribute, attr);
	return a->show ? a->show(to_sysdev_class(kobj), buf) : -EIO;
}

ssize_t sysdev_class_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct sysdev_class_attribute *a = container_of(attr, struct sysdev_class_attribute, attr);
	return a->store ? a->store(to_sysdev_class(kobj), buf, count) : -EIO;
}

const struct sysfs_attr_ops sysdev_class_sysfs_ops = {sysdev_class_show, sysdev_class_store};

// The class record belongs to whoever registered it, so dropping the last reference frees nothing
// here.
void sysdev_class_release(struct kobject *) {}

struct ktype sysdev_class_ktype = {sysdev_class_release, &sysdev_class_sysfs_ops, nullptr, nullptr, nullptr};

// Suspend and resume run with interrupts off; a hook that turns them on is
// named once.
void check_irqs_after(void *fn)
{
	// One flag serves every hook: after the first offender is named, a different hook that enables
	// interrupts goes unreported.
	static bool warned;
	if (!irqs_disabled() && !warned) {
		warned = true;
		printk("Interrupts enabled after %pF\n", fn);
		WARN_ON(1);
	}
}

// Mirrors the suspend order for one device: suspend runs the drivers and then the class, so the
// class wakes the device first and its drivers follow. Hook results are dropped, because a resume
// carries on with the remaining hooks whatever one of them returns.
void sysdev_resume_one(struct sysdev *dev)
{
	struct sysdev_class *cls = dev->cls;
	if (cls->resume) {
		(void)cls->resume(dev);
		check_irqs_after((void *)cls->resume);
	}
	struct sysdev_driver *drv;
	list_for_each_entry(drv, &cls->drivers, entry) {
		if (drv->resume) {
			(void)drv->resume(dev);
			check_irqs_after((void *)drv->resume);
		}
	}
}

// Resumes every device of the class that comes before `stop` (all of them
// when stop is null), in set order.
void sysdev_resume_class_until(struct sysdev_class *cls, struct kobject *stop)
{
	struct kobject *k;
	list_for_each_entry(k, &cls->kset.list, entry) {
		// Tested before the resume, so the stop device itself is left alone; sysdev_suspend has
		// already undone that one by hand.
		if (k == stop)
			break;
		sysdev_resume_one(to_sysdev(k));
	}
}

} // namespace

extern "C" {

// Readies the driver list and the embedded kobject, then registers the class's kset below
// system_kset. The caller supplies the name and the hooks; whatever the kobject held before is
// wiped.
int sysdev_class_register(struct sysdev_class *cls)
{
	INIT_LIST_HEAD(&cls->drivers);
	memset(&cls->kset.kobj, 0, sizeof(cls->kset.kobj));
	// The null test is needed because the address of a member of a null kset would not itself be a
	// usable null parent.
	cls->kset.kobj.parent = system_kset ? &system_kset->kobj : nullptr;
	cls->kset.kobj.kset = system_kset;
	cls->kset.kobj.ktype = &sysdev_class_ktype;
	int error = kobject_set_name(&cls->kset.kobj, "%s", cls->name);
	if (error)
		return error;
	return kset_register(&cls->kset);
}
EXPORT_SYMBOL_GPL(sysdev_class_register);

void sysdev_class_unregister(struct sysdev_class *cls)
{
	kset_unregister(&cls->kset);
}
EXPORT_SYMBOL_GPL(sysdev_class_unregister);

int sysdev_class_create_file(struct sysdev_class *cls, struct sysdev_class_attribute *attr)
{
	return sysfs_create_file(&cls->kset.kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(sysdev_class_create_file);

void sysdev_class_remove_file(struct sysdev_class *cls, struct sysdev_class_attribute *attr)
{
	sysfs_remove_file(&cls->kset.kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(sysdev_class_remove_file);

int sysdev_register(struct sysdev *dev)
{
	struct sysdev_class *cls = dev->cls;
	if (!cls)
		return -EINVAL;
	// Clears what an earlier registration may have left, so a static record starts from a blank
	// kobject. Anything the caller stored in it is lost.
	memset(&dev->kobj, 0, sizeof(dev->kobj));
	dev->kobj.kset = &cls->kset;
	// The name is the class name followed by the id: class "cpu" with id 1 becomes "cpu1".
	int error = kobject_init_and_add(&dev->kobj, &sysdev_ktype, nullptr, "%s%d", cls->name, (int)dev->id);
	if (error)
		return error;
	{
		mutex_guard g(&sysdev_drivers_lock);
		struct sysdev_driver *drv;
		// Drivers already on the class learn of the new device here; a driver that comes later
		// finds it through sysdev_driver_register. The results of the add hooks do not affect the
		// registration.
		list_for_each_entry(drv, &cls->drivers, entry) {
			if (drv->add)
				(void)drv->add(dev);
		}
	}
	// Announced after the add hooks, so files they create are there before user space hears of the
	// device.
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	return 0;
}
EXPORT_SYMBOL_GPL(sysdev_register);

void sysdev_unregister(struct sysdev *dev)
{
	{
		// The remove hooks run before the reference is dropped, while the device's kobject is
		// still in place. The lock is released before the put.
		mutex_guard g(&sysdev_drivers_lock);
		struct sysdev_driver *drv;
		list_for_each_entry(drv, &dev->cls->drivers, entry) {
			if (drv->remove)
				(void)drv->remove(dev);
		}
	}
	kobject_put(&dev->kobj);
}
EXPORT_SYMBOL_GPL(sysdev_unregister);

int sysdev_create_file(struct sysdev *dev, struct sysdev_attribute *attr)
{
	return sysfs_create_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(sysdev_create_file);

void sysdev_remove_file(struct sysdev *dev, struct sysdev_attribute *attr)
{
	sysfs_remove_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL_GPL(sysdev_remove_file);

int sysdev_driver_register(struct sysdev_class *cls, struct sysdev_driver *drv)
{
	if (!cls) {
		printk("<4>sysdev: invalid class passed to sysdev_driver_register!\n");
		WARN_ON(1);
		return -EINVAL;
	}
	// A zeroed link has never been on a list; an initialised empty one
	// points at itself.
	if (drv->entry.next && !list_empty(&drv->entry)) {
		printk("<4>sysdev: class %s: driver (%p) has already been registered to a class, something is wrong, but will forge on!\n",
		       cls->name, (void *)drv);
		WARN_ON(1);
	}
	mutex_guard g(&sysdev_drivers_lock);
	// Each registered driver holds a reference on its class, given back by
	// sysdev_driver_unregister.
	if (!kset_get(&cls->kset)) {
		printk("<3>%s: invalid device class\n", "sysdev_driver_register");
		WARN_ON(1);
		return -EINVAL;
	}
	list_add_tail(&drv->entry, &cls->drivers);
	if (drv->add) {
		// Catches up on devices registered before this driver, so that the order in which the two
		// sides arrive does not matter.
		struct kobject *k;
		list_for_each_entry(k, &cls->kset.list, entry)
			(void)drv->add(to_sysdev(k));
	}
	return 0;
}
EXPORT_SYMBOL_GPL(sysdev_driver_register);

void sysdev_driver_unregister(struct sysdev_class *cls, struct sysdev_driver *drv)
{
	mutex_guard g(&sysdev_drivers_lock);
	// Leaves the entry pointing at itself, which the check in sysdev_driver_register accepts as
	// unlinked, so the same record can be registered again.
	list_del_init(&drv->entry);
	// With a null class neither the remove hooks nor the reference drop takes place; pass the
	// class used at registration to balance its kset_get.
	if (cls) {
		if (drv->remove) {
			struct kobject *k;
			list_for_each_entry(k, &cls->kset.list, entry)
				(void)drv->remove(to_sysdev(k));
		}
		kset_put(&cls->kset);
	}
}
EXPORT_SYMBOL_GPL(sysdev_driver_unregister);

ssize_t sysdev_show_int(struct sysdev *, struct sysdev_attribute *attr, char *buf)
{
	// The attribute is embedded in a larger record whose var points at the integer to print, so
	// one show function serves any int variable.
	struct sysdev_ext_attribute *ea = container_of(attr, struct sysdev_ext_attribute, attr);
	return snprintf(buf, 4096, "%d\n", *(int *)ea->var);
}
EXPORT_SYMBOL_GPL(sysdev_show_int);

ssize_t sysdev_store_int(struct sysdev *, struct sysdev_attribute *attr, const char *buf, size_t count)
{
	struct sysdev_ext_attribute *ea = container_of(attr, struct sysdev_ext_attribute, attr);
	char *end;
	// Base 0 takes the radix from the prefix: "12" stores 12, "0x10" stores 16 and "010" stores 8.
	// Text after the number, such as a newline, is ignored; input with no digits is refused
	// because end stays at buf.
	long v = simple_strtol(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*(int *)ea->var = (int)v;
	return (ssize_t)count;
}
EXPORT_SYMBOL_GPL(sysdev_store_int);

ssize_t sysdev_show_ulong(struct sysdev *, struct sysdev_attribute *attr, char *buf)
{
	struct sysdev_ext_attribute *ea = container_of(attr, struct sysdev_ext_attribute, attr);
	// Hexadecimal without a prefix: 255 reads as "ff". The store function below takes its radix
	// from the prefix, so hexadecimal input to it needs "0x".
	return snprintf(buf, 4096, "%lx\n", *(unsigned long *)ea->var);
}
EXPORT_SYMBOL_GPL(sysdev_show_ulong);

ssize_t sysdev_store_ulong(struct sysdev *, struct sysdev_attribute *attr, const char *buf, size_t count)
{
	struct sysdev_ext_attribute *ea = container_of(attr, struct sysdev_ext_attribute, attr);
	char *end;
	unsigned long v = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*(unsigned long *)ea->var = v;
	return (ssize_t)count;
}
EXPORT_SYMBOL_GPL(sysdev_store_ulong);

void sysdev_classes_shutdown(void)
{
	if (!system_kset)
		return;
	mutex_guard g(&sysdev_drivers_lock);
	struct kobject *ck;
	// Classes go in reverse list order, devices within a class in list order. For each device the
	// auxiliary drivers shut down before the class, which may still be needed by their hooks.
	list_for_each_entry_reverse(ck, &system_kset->list, entry) {
		struct sysdev_class *cls = to_sysdev_class(ck);
		struct kobject *k;
		list_for_each_entry(k, &cls->kset.list, entry) {
			struct sysdev *dev = to_sysdev(k);
			struct sysdev_driver *drv;
			list_for_each_entry(drv, &cls->drivers, entry) {
				if (drv->shutdown)
					drv->shutdown(dev);
			}
			if (cls->shutdown)
				cls->shutdown(dev);
		}
	}
}

void sysdev_shutdown(void) { sysdev_classes_shutdown(); }

// Suspends classes in reverse list order, and for each device its drivers before its class. The
// first failing hook stops the walk, everything already suspended is resumed, and that hook's
// error is returned. Call it with interrupts off; otherwise it warns once and continues.
int sysdev_suspend(u32 state)
{
	if (!irqs_disabled()) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk("Interrupts enabled while suspending system devices\n");
			WARN_ON(1);
		}
	}
	if (!system_kset)
		return 0;
	struct kobject *ck;
	list_for_each_entry_reverse(ck, &system_kset->list, entry) {
		struct sysdev_class *cls = to_sysdev_class(ck);
		struct kobject *k;
		list_for_each_entry(k, &cls->kset.list, entry) {
			struct sysdev *dev = to_sysdev(k);
			// The drivers before `stop` were suspended and are undone on
			// failure; all of them when the class itself failed.
			struct list_head *stop = &cls->drivers;
			int error = 0;
			struct sysdev_driver *drv;
			list_for_each_entry(drv, &cls->drivers, entry) {
				if (!drv->suspend)
					continue;
				error = drv->suspend(dev, state);
				check_irqs_after((void *)drv->suspend);
				if (error) {
					printk("<3>Class driver suspend failed for %s\n", kobject_name(&dev->kobj));
					// Marks the failing driver as the end of the undo, so its own resume is not
					// called. If the class hook fails instead, stop remains the list head and
					// every driver is undone.
					stop = &drv->entry;
					break;
				}
			}
			if (!error && cls->suspend) {
				error = cls->suspend(dev, state);
				check_irqs_after((void *)cls->suspend);
				if (error)
					printk("<3>Class suspend failed for %s\n", kobject_name(&dev->kobj));
			}
			if (!error)
				continue;
			// Undo: this device's suspended drivers, the earlier devices of
			// this class, then every class done before it.
			for (struct list_head *pos = cls->drivers.next; pos != stop; pos = pos->next) {
				struct sysdev_driver *d = list_entry(pos, struct sysdev_driver, entry);
				if (d->resume) {
					(void)d->resume(dev);
					check_irqs_after((void *)d->resume);
				}
			}
			// The class's resume hook is not called for the failing device, whose class suspend
			// either failed or was never reached.
			sysdev_resume_class_until(cls, k);
			// The walk ran backwards, so finished classes lie after this one. With classes A, B, C
			// and a failure in B, C is already suspended and is resumed here, while A was never
			// touched.
			for (struct list_head *pos = ck->entry.next; pos != &system_kset->list; pos = pos->next)
				sysdev_resume_class_until(to_sysdev_class(list_entry(pos, struct kobject, entry)), nullptr);
			return error;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(sysdev_suspend);

// Walks the classes forwards, the reverse of suspend, so the class suspended last wakes first.
// Hook errors are dropped and the result is 0.
int sysdev_resume(void)
{
	if (!irqs_disabled()) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk("Interrupts enabled while resuming system devices\n");
			WARN_ON(1);
		}
	}
	if (!system_kset)
		return 0;
	struct kobject *ck;
	list_for_each_entry(ck, &system_kset->list, entry)
		sysdev_resume_class_until(to_sysdev_class(ck), nullptr);
	return 0;
}
EXPORT_SYMBOL_GPL(sysdev_resume);

}
