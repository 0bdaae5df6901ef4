// Device classes: /sys/class/<name> (the block class at /sys/block), their
// attribute files, iteration over their devices, class interfaces and the
// compatibility directories old user space looks for.
#include "base.h"
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {
// Ties each device_class to a class_core record holding its sysfs set, device list, interface list
// and mutex. Registration allocates the record, stores it in cls->p and creates the attribute
// files; unregistration clears cls->p and drops the set, whose release runs the class's own hook
// and frees the record. A null cls->p thus marks a class that is not registered, which several
// entry points test before going on. Walks over devices go through class_dev_iter, while interface
// changes and the slower join path in core.cpp share class_mutex, so that a new device and a new
// interface do not miss each other.
struct kset *class_kset;
}

namespace {

// Steps back twice, from the kobject to its kset and from there to the class_core embedding it, so
// it is valid only for the kobject inside a class_subsys.
struct class_core *kobj_to_class_core(struct kobject *kobj)
{
	return container_of(to_kset(kobj), struct class_core, class_subsys);
}

ssize_t class_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *cattr = container_of(attr, struct class_attribute, attr);
	// An attribute without a show hook reads as -EIO; the store side answers a missing hook the
	// same way.
	return cattr->show ? cattr->show(kobj_to_class_core(kobj)->class_ptr, buf) : -EIO;
}

ssize_t class_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *cattr = container_of(attr, struct class_attribute, attr);
	return cattr->store ? cattr->store(kobj_to_class_core(kobj)->class_ptr, buf, count) : -EIO;
}

constinit const struct sysfs_attr_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

// Called once the last reference to the set is gone. The hook may free cls itself, as
// class_create_release does, so cls is not touched after it and the record is freed through cp.
void class_release(struct kobject *kobj)
{
	struct class_core *cp = kobj_to_class_core(kobj);
	struct device_class *cls = cp->class_ptr;
	if (cls->class_release)
		cls->class_release(cls);
	kfree(cp);
}

const struct kobject_namespace_type_ops *class_child_ns_type(struct kobject *kobj)
{
	return kobj_to_class_core(kobj)->class_ptr->ns_type;
}

struct ktype class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = class_child_ns_type,
	.namespace_tag = nullptr,
};

// The list calls this pair as nodes are taken and let go, so a device stays allocated while it is
// listed or while a walk stands on it.
void klist_class_dev_get(struct klist_node *n) { kobject_get_inline(&dev_of_knode_class(n)->kobj); }
void klist_class_dev_put(struct klist_node *n) { kobject_put_inline(&dev_of_knode_class(n)->kobj); }

// upto is exclusive: when creation fails at index 2, files 0 and 1 are removed.
void remove_class_attrs(struct device_class *cls, int upto)
{
	for (int i = 0; i < upto; i++)
		class_remove_file(cls, &cls->class_attrs[i]);
}

int add_class_attrs(struct device_class *cls)
{
	if (!cls->class_attrs)
		return 0;
	// The array has no length; an entry with a null name ends it.
	for (int i = 0; cls->class_attrs[i].attr.name; i++) {
		int error = class_create_file(cls, &cls->class_attrs[i]);
		if (error) {
			remove_class_attrs(cls, i);
			return error;
		}
	}
	return 0;
}

int class_attr_count(struct device_class *cls)
{
	int n = 0;
	if (cls->class_attrs)
		while (cls->class_attrs[n].attr.name)
			n++;
	return n;
}

void class_create_release(struct device_class *cls) { kfree(cls); }

// A null class is refused silently, while one without a class_core record also logs a warning
// naming the caller's operation.
bool class_ready(struct device_class *cls, const char *op)
{
	if (!cls)
		return false;
	if (!cls->p) {
		printk(KERN_WARNING "%s called for class '%s' before it was initialized\n", op, cls->name);
		WARN_ON(1);
		return false;
	}
	return true;
}

} // namespace

extern "C" {

int __class_register(struct device_class *cls, struct lock_class_key *key)
{
	auto *cp = (struct class_core *)kzalloc(sizeof(struct class_core), GFP_KERNEL);
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->class_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->class_interfaces);
	__mutex_init(&cp->class_mutex, "struct class mutex", key);
	int error = kobject_set_name(&cp->class_subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(cp);
		return error;
	}
	// Devices of the class get their number links in this directory, the character one unless the
	// class chose another beforehand.
	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;
	// The class named "block" is left out of class_kset, so it does not land under /sys/class with
	// the others.
	if (strcmp(cls->name, "block") != 0)
		cp->class_subsys.kobj.kset = class_kset;
	cp->class_subsys.kobj.ktype = &class_ktype;
	cp->class_ptr = cls;
	// Must be set before add_class_attrs, because class_create_file returns -EINVAL while cls->p
	// is null.
	cls->p = cp;

	error = kset_register(&cp->class_subsys);
	if (error) {
		// Here the name and the record are freed by hand and the class's release hook is not
		// called, unlike the attribute failure below, which unwinds through class_release.
		kfree(cp->class_subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}
	error = add_class_attrs(cls);
	if (error) {
		// Dropping the set frees the record through its release.
		kset_unregister(&cp->class_subsys);
		cls->p = nullptr;
		return error;
	}
	return 0;
}
EXPORT_SYMBOL(__class_register);

void class_unregister(struct device_class *cls)
{
	if (!cls->p)
		return;
	// Has to come before cls->p is cleared, since class_remove_file does nothing without it.
	remove_class_attrs(cls, class_attr_count(cls));
	struct class_core *cp = cls->p;
	// Cleared before the set is dropped: the release may free cls, so from here on only the saved
	// cp is used.
	cls->p = nullptr;
	kset_unregister(&cp->class_subsys);
}
EXPORT_SYMBOL(class_unregister);

struct device_class *__class_create(struct module *owner, const char *name, struct lock_class_key *key)
{
	auto *cls = (struct device_class *)kzalloc(sizeof(struct device_class), GFP_KERNEL);
	if (!cls)
		return (struct device_class *)ERR_PTR(-ENOMEM);
	// Only the pointer is kept, so the string must outlive the class.
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;
	int error = __class_register(cls, key);
	if (error) {
		// The zeroed class has no class_attrs, so registration can fail only on the paths that
		// skip the release hook, and cls still has to be freed here.
		kfree(cls);
		return (struct device_class *)ERR_PTR(error);
	}
	return cls;
}
EXPORT_SYMBOL(__class_create);

// Accepts null and error pointers, so the result of a failed __class_create may be passed in. The
// memory goes through the release hook, not here.
void class_destroy(struct device_class *cls)
{
	if (!cls || IS_ERR(cls))
		return;
	class_unregister(cls);
}
EXPORT_SYMBOL(class_destroy);

int class_create_file(struct device_class *cls, const struct class_attribute *attr)
{
	if (!cls || !cls->p)
		return -EINVAL;
	return sysfs_create_file(&cls->p->class_subsys.kobj, &attr->attr);
}
EXPORT_SYMBOL(class_create_file);

void class_remove_file(struct device_class *cls, const struct class_attribute *attr)
{
	if (cls && cls->p)
		sysfs_remove_file(&cls->p->class_subsys.kobj, &attr->attr);
}
EXPORT_SYMBOL(class_remove_file);

// Reads cls->p unchecked, so the class must be registered. A null type lets every device through;
// otherwise class_dev_iter_next compares type pointers, not names. Each init needs a matching
// class_dev_iter_exit, even when the walk stops early.
void class_dev_iter_init(struct class_dev_iter *iter, struct device_class *cls, struct device *start,
			 const struct device_kind *type)
{
	klist_iter_init_node(&cls->p->class_devices, &iter->ki, start ? &start->knode_class : nullptr);
	iter->type = type;
}
EXPORT_SYMBOL(class_dev_iter_init);

struct device *class_dev_iter_next(struct class_dev_iter *iter)
{
	for (;;) {
		struct klist_node *n = klist_next(&iter->ki);
		if (!n)
			return nullptr;
		struct device *dev = dev_of_knode_class(n);
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}
EXPORT_SYMBOL(class_dev_iter_next);

void class_dev_iter_exit(struct class_dev_iter *iter) { klist_iter_exit(&iter->ki); }
EXPORT_SYMBOL(class_dev_iter_exit);

int class_for_each_device(struct device_class *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data))
{
	if (!class_ready(cls, "class_for_each_device"))
		return -EINVAL;
	struct class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	int error = 0;
	struct device *dev;
	// The first nonzero result of fn ends the walk and is returned; an empty class gives 0.
	while (!error && (dev = class_dev_iter_next(&iter)) != nullptr)
		error = fn(dev, data);
	class_dev_iter_exit(&iter);
	return error;
}
EXPORT_SYMBOL(class_for_each_device);

struct device *class_find_device(struct device_class *cls, struct device *start, void *data,
				 int (*match)(struct device *dev, void *data))
{
	if (!class_ready(cls, "class_find_device"))
		return nullptr;
	struct class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	struct device *dev;
	while ((dev = class_dev_iter_next(&iter)) != nullptr) {
		if (match(dev, data)) {
			// Taken before the iterator exits, as the exit lets go of the node that was keeping
			// the device alive. The caller must drop this reference with put_device.
			get_device(dev);
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return dev;
}
EXPORT_SYMBOL(class_find_device);

struct device *class_find_device_devt(struct device_class *cls, u32 devt)
{
	if (!class_ready(cls, "class_find_device"))
		return nullptr;
	// The oldest live device of the number: a walk from the head, which a
	// class's only look-up at start-up does not repay an index for. The
	// live node's list reference holds the device, so the device's own
	// reference is taken under the list's lock.
	struct klist_node *n = klist_search(
		&cls->p->class_devices, [devt](struct klist_node *k) { return dev_of_knode_class(k)->devt == devt; },
		klist_class_dev_get);
	return n ? dev_of_knode_class(n) : nullptr;
}

// Under class_mutex; the list's lock orders it with the joins.
static void class_interfaces_busy_add(struct class_core *cp, int delta)
{
	spin_guard guard(&cp->class_devices.k_lock);
	// A delta of -1 becomes 4294967295, which in a 32-bit counter wraps: 1 + 4294967295 gives 0.
	// While the count is nonzero, class_join takes the path through class_mutex.
	cp->class_interfaces_busy += (u32)delta;
}

int class_interface_register(struct class_interface *intf)
{
	if (!intf || !intf->class_ptr || !intf->class_ptr->p)
		return -ENODEV;
	struct device_class *cls = intf->class_ptr;
	struct class_core *cp = cls->p;
	// Held for as long as the interface is registered; class_interface_unregister drops it, so the
	// record outlives the interface.
	kset_get(&cp->class_subsys);
	mutex_lock(&cp->class_mutex);
	// From here devices join under the mutex: each is either in the
	// list the walk below reads, or joins after it and meets the
	// interface then.
	class_interfaces_busy_add(cp, 1);
	list_add_tail(&intf->node, &cp->class_interfaces);
	if (intf->add_dev) {
		struct class_dev_iter iter;
		class_dev_iter_init(&iter, cls, nullptr, nullptr);
		struct device *dev;
		// Devices already present are announced here with class_mutex held, so add_dev must not
		// register or unregister an interface of the same class.
		while ((dev = class_dev_iter_next(&iter)) != nullptr)
			intf->add_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&cp->class_mutex);
	return 0;
}
EXPORT_SYMBOL(class_interface_register);

void class_interface_unregister(struct class_interface *intf)
{
	struct device_class *cls = intf->class_ptr;
	if (!cls || !cls->p)
		return;
	struct class_core *cp = cls->p;
	mutex_lock(&cp->class_mutex);
	// Off the list before the walk, so a device that joins once the mutex is free no longer finds
	// this interface.
	list_del_init(&intf->node);
	if (intf->remove_dev) {
		struct class_dev_iter iter;
		class_dev_iter_init(&iter, cls, nullptr, nullptr);
		struct device *dev;
		while ((dev = class_dev_iter_next(&iter)) != nullptr)
			intf->remove_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	// Only after the walk: a device joining during it must not be told
	// of a removal it never saw the addition of.
	class_interfaces_busy_add(cp, -1);
	mutex_unlock(&cp->class_mutex);
	kset_put(&cp->class_subsys);
}
EXPORT_SYMBOL(class_interface_unregister);

struct class_compat *class_compat_register(const char *name)
{
	auto *cls = (struct class_compat *)kmalloc(sizeof(struct class_compat), GFP_KERNEL);
	if (!cls)
		return nullptr;
	// Before class_kset exists there is no parent directory, and this fails just as a failed
	// creation does.
	cls->kobj = class_kset ? kobject_create_and_add(name, &class_kset->kobj) : nullptr;
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}
EXPORT_SYMBOL(class_compat_register);

void class_compat_unregister(struct class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}
EXPORT_SYMBOL(class_compat_unregister);

int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	int error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		// Both links or neither: if "device" cannot be made, the link in the compatibility
		// directory is taken back.
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}
EXPORT_SYMBOL(class_compat_create_link);

// Pass device_link as it was at creation: with null the "device" link is left in place.
void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}
EXPORT_SYMBOL(class_compat_remove_link);

}
