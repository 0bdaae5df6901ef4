// Classes made by name with their one device 0, for subsystems that keep no
// records of their own (the clock-source and time-keeping classes).
#include <orvane/sysdev.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

struct named_sysdev {
	struct list_head link;
	struct sysdev_class cls;
	struct sysdev dev;
};

// A file of a named class: the record and the subsystem's plain methods.
struct named_attribute {
	struct sysdev_attribute attr;
	ssize_t (*show)(char *buf);
	ssize_t (*store)(const char *buf, size_t count);
};

ssize_t named_show(struct sysdev *, struct sysdev_attribute *attr, char *buf)
{
	auto *na = container_of(attr, struct named_attribute, attr);
	return na->show ? na->show(buf) : -EIO;
}

ssize_t named_store(struct sysdev *, struct sysdev_attribute *attr, const char *buf, size_t count)
{
	auto *na = container_of(attr, struct named_attribute, attr);
	return na->store ? na->store(buf, count) : -EIO;
}

DEFINE_MUTEX(named_lock);
LIST_HEAD(named_classes);

struct named_sysdev *named_find(const char *name)
{
	struct named_sysdev *n;
	list_for_each_entry(n, &named_classes, link) {
		if (!strcmp(n->cls.name, name))
			return n;
	}
	return nullptr;
}

} // namespace

extern "C" {

int sysdev_class_device_register(const char *name)
{
	mutex_guard g(&named_lock);
	if (named_find(name))
		return -EEXIST;
	struct named_sysdev *n = (struct named_sysdev *)kzalloc(sizeof(*n), GFP_KERNEL);
	char *copy = kasprintf(GFP_KERNEL, "%s", name);
	if (!n || !copy) {
		kfree(n);
		kfree(copy);
		return -ENOMEM;
	}
	n->cls.name = copy;
	int error = sysdev_class_register(&n->cls);
	if (error) {
		// An initialised object holds its name: putting it frees that.
		if (n->cls.kset.kobj.state & KOBJ_STATE_INITIALIZED)
			kobject_put(&n->cls.kset.kobj);
		kfree(copy);
		kfree(n);
		return error;
	}
	n->dev.cls = &n->cls;
	error = sysdev_register(&n->dev);
	if (error) {
		kobject_put(&n->dev.kobj);
		sysdev_class_unregister(&n->cls);
		// The class stays allocated: its object may still be referenced.
		return error;
	}
	list_add_tail(&n->link, &named_classes);
	return 0;
}

int sysdev_attribute_create(const char *cls, const char *name, u32 mode, ssize_t (*show)(char *buf),
			    ssize_t (*store)(const char *buf, size_t count))
{
	mutex_guard g(&named_lock);
	struct named_sysdev *n = named_find(cls);
	if (!n)
		return -ENOENT;
	struct named_attribute *na = (struct named_attribute *)kzalloc(sizeof(*na), GFP_KERNEL);
	char *copy = kasprintf(GFP_KERNEL, "%s", name);
	if (!na || !copy) {
		kfree(na);
		kfree(copy);
		return -ENOMEM;
	}
	na->attr.attr.name = copy;
	na->attr.attr.mode = (umode_t)mode;
	na->attr.show = named_show;
	na->attr.store = named_store;
	na->show = show;
	na->store = store;
	int error = sysdev_create_file(&n->dev, &na->attr);
	if (error) {
		kfree(copy);
		kfree(na);
	}
	return error;
}

}
