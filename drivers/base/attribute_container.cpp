// Attribute containers: each registered container gives every device it
// matches a companion class device, named like the device and parented by
// it, that carries the container's attributes.
#include <orvane/attribute_container.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {

// One companion: the container's record of the class device it gave a device.
struct internal_container {
	struct klist_node node;
	struct attribute_container *cont;
	struct device classdev;
};

// Guards the container list and every walk over it.
DEFINE_MUTEX(attribute_container_mutex);
LIST_HEAD(attribute_container_list);

struct internal_container *to_ic(struct device *classdev)
{
	return container_of(classdev, struct internal_container, classdev);
}

// The klist's references keep a companion alive while it is walked.
void internal_container_klist_get(struct klist_node *n)
{
	get_device(&container_of(n, struct internal_container, node)->classdev);
}

void internal_container_klist_put(struct klist_node *n)
{
	put_device(&container_of(n, struct internal_container, node)->classdev);
}

// The companion's last reference: free the record and let go of the parent.
void attribute_container_release(struct device *classdev)
{
	struct internal_container *ic = to_ic(classdev);
	struct device *parent = classdev->parent;
	kfree(ic);
	put_device(parent);
}

// The next companion of `dev` in the container's list, or null.
struct internal_container *next_companion_of(struct klist_iter *iter, struct device *dev)
{
	struct klist_node *n;
	while ((n = klist_next(iter))) {
		struct internal_container *ic = container_of(n, struct internal_container, node);
		if (ic->classdev.parent == dev)
			return ic;
	}
	return nullptr;
}

} // namespace

extern "C" {

int attribute_container_register(struct attribute_container *cont)
{
	INIT_LIST_HEAD(&cont->node);
	klist_init(&cont->containers, internal_container_klist_get, internal_container_klist_put);
	mutex_guard g(&attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	return 0;
}
EXPORT_SYMBOL_GPL(attribute_container_register);

int attribute_container_unregister(struct attribute_container *cont)
{
	mutex_guard g(&attribute_container_mutex);
	spin_lock(&cont->containers.k_lock);
	int error = -EBUSY;
	if (list_empty(&cont->containers.k_list)) {
		list_del(&cont->node);
		error = 0;
	}
	spin_unlock(&cont->containers.k_lock);
	return error;
}
EXPORT_SYMBOL_GPL(attribute_container_unregister);

struct attribute_container *attribute_container_classdev_to_container(struct device *classdev)
{
	return to_ic(classdev)->cont;
}
EXPORT_SYMBOL_GPL(attribute_container_classdev_to_container);

struct device *attribute_container_find_class_device(struct attribute_container *cont, struct device *dev)
{
	struct klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	struct internal_container *ic = next_companion_of(&iter, dev);
	klist_iter_exit(&iter);
	return ic ? &ic->classdev : nullptr;
}
EXPORT_SYMBOL_GPL(attribute_container_find_class_device);

int attribute_container_add_attrs(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	// One way of declaring attributes per container.
	BUG_ON(cont->attrs && cont->grp);
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	if (!cont->attrs)
		return 0;
	for (int i = 0; cont->attrs[i]; i++) {
		int error = device_create_file(classdev, cont->attrs[i]);
		if (error)
			return error;
	}
	return 0;
}

void attribute_container_remove_attrs(struct device *classdev)
{
	struct attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	if (!cont->attrs)
		return;
	for (int i = 0; cont->attrs[i]; i++)
		device_remove_file(classdev, cont->attrs[i]);
}

void container_companions_add(struct device *dev, container_companion_fn fn)
{
	mutex_guard g(&attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		struct internal_container *ic = (struct internal_container *)kzalloc(sizeof(*ic), GFP_KERNEL);
		if (!ic) {
			printk("<3>%s %s: failed to allocate class container\n", dev_driver_string(dev), dev_name(dev));
			continue;
		}
		ic->cont = cont;
		device_initialize(&ic->classdev);
		ic->classdev.parent = get_device(dev);
		ic->classdev.dev_class = cont->cls;
		cont->cls->dev_release = attribute_container_release;
		// The name is copied, never used as a format.
		(void)dev_set_name(&ic->classdev, "%s", dev_name(dev));
		if (fn) {
			(void)fn(cont, dev, &ic->classdev);
		} else if (device_add(&ic->classdev) == 0) {
			(void)attribute_container_add_attrs(&ic->classdev);
		}
		klist_add_tail(&ic->node, &cont->containers);
	}
}

void container_companions_trigger(struct device *dev, container_companion_fn fn)
{
	mutex_guard g(&attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		if (attribute_container_no_classdevs(cont)) {
			(void)fn(cont, dev, nullptr);
			continue;
		}
		struct klist_iter iter;
		klist_iter_init(&cont->containers, &iter);
		struct internal_container *ic;
		while ((ic = next_companion_of(&iter, dev)))
			(void)fn(cont, dev, &ic->classdev);
		klist_iter_exit(&iter);
	}
}

void container_trigger_matching(struct device *dev, int (*fn)(struct attribute_container *, struct device *))
{
	mutex_guard g(&attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (cont->match(cont, dev))
			(void)fn(cont, dev);
	}
}

void container_companions_remove(struct device *dev, container_companion_fn fn)
{
	mutex_guard g(&attribute_container_mutex);
	struct attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		struct klist_iter iter;
		klist_iter_init(&cont->containers, &iter);
		struct internal_container *ic;
		while ((ic = next_companion_of(&iter, dev))) {
			klist_del(&ic->node);
			if (fn) {
				(void)fn(cont, dev, &ic->classdev);
			} else {
				attribute_container_remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		}
		klist_iter_exit(&iter);
	}
}

}
