// Devices: their life cycle, their place under /sys/devices, their files,
// links and uevent variables, class devices, renaming, moving, root
// devices and shutdown.
#include "base.h"
#include <orvane/async.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/kallsyms.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/of.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysfs_kept.h>
#include <orvane/vsprintf.h>

extern "C" {

struct kset *devices_kset;
struct kobject *dev_kobj;
struct kobject *sysfs_dev_block_kobj;
struct kobject *sysfs_dev_char_kobj;

}

namespace {

// A disk partition (the block layer's kind named "partition") gets no class
// links of its own.
bool device_is_partition(struct device *dev)
{
	return dev->type && dev->type->name && !strcmp(dev->type->name, "partition");
}

struct device *to_dev(struct kobject *kobj) { return kobj_to_dev(kobj); }

ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *dattr = container_of(attr, struct device_attribute, attr);
	if (!dattr->show)
		return -EIO;
	ssize_t ret = dattr->show(to_dev(kobj), dattr, buf);
	if (ret >= (ssize_t)SYSFS_PAGE_SIZE) {
		__print_symbol("dev_attr_show: %s returned bad count\n", (unsigned long)dattr->show);
	}
	return ret;
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *dattr = container_of(attr, struct device_attribute, attr);
	if (!dattr->store)
		return -EIO;
	return dattr->store(to_dev(kobj), dattr, buf, count);
}

constinit const struct sysfs_attr_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

void device_release(struct kobject *kobj)
{
	struct device *dev = to_dev(kobj);
	struct device_private *p = dev->p;
	// A driver still bound owns the record: freeing it would pull it away
	// under the driver, so it stays allocated.
	if (dev->driver) {
		printk(KERN_ERR "Device '%s' released while bound to driver '%s', not freed\n", dev_name(dev),
		       dev->driver->name);
		WARN_ON(1);
		return;
	}
	of_node_put(dev->archdata.of_node);
	if (dev->release) {
		dev->release(dev);
	} else if (dev->type && dev->type->release) {
		dev->type->release(dev);
	} else if (dev->dev_class && dev->dev_class->dev_release) {
		dev->dev_class->dev_release(dev);
	} else {
		printk(KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed.\n",
		       dev_name(dev));
		WARN_ON(1);
	}
	kfree(p);
}

const void *device_namespace(struct kobject *kobj)
{
	struct device *dev = to_dev(kobj);
	if (dev->dev_class && dev->dev_class->ns_type && dev->dev_class->namespace_tag)
		return dev->dev_class->namespace_tag(dev);
	return nullptr;
}

} // namespace

extern "C" {

struct ktype device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = device_namespace,
};

}

namespace {

int dev_uevent_filter(struct kset *, struct kobject *kobj)
{
	if (kobj->ktype != &device_ktype)
		return 0;
	struct device *dev = to_dev(kobj);
	return dev->bus || dev->dev_class;
}

const char *dev_uevent_name(struct kset *, struct kobject *kobj)
{
	struct device *dev = to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	if (dev->dev_class)
		return dev->dev_class->name;
	return nullptr;
}

int dev_uevent_class_filter(void *ctx, void *arg, struct kobject *kobj)
{
	struct device *dev = to_dev(kobj);
	if (dev->dev_class && dev->dev_class->dev_filter)
		return dev->dev_class->dev_filter(ctx, arg, dev);
	return 0;
}

// The node name of a device: the kind's or the class's answer (allocated,
// returned in *tmp for the caller to free), else the device name with its
// "!" turned back into "/".
const char *device_node_name(struct device *dev, u32 *mode, char **tmp)
{
	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode);
	if (*tmp)
		return *tmp;
	if (dev->dev_class && dev->dev_class->devnode)
		*tmp = dev->dev_class->devnode(dev, mode);
	if (*tmp)
		return *tmp;
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);
	char *s = kasprintf(GFP_KERNEL, "%s", dev_name(dev));
	if (!s)
		return nullptr;
	for (char *c = s; (c = strchr(c, '!')) != nullptr;)
		*c = '/';
	return *tmp = s;
}

} // namespace

extern "C" {

int device_uevent(struct kset *, struct kobject *kobj, struct uevent_env *env)
{
	struct device *dev = to_dev(kobj);
	int retval = 0;

	if (MAJOR(dev->devt)) {
		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		u32 mode = 0;
		char *tmp;
		const char *name = device_node_name(dev, &mode, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
		}
		kfree(tmp);
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);

	if (dev->dev_class) {
		struct device *parent = dev->parent;
		while (parent && !parent->bus)
			parent = parent->parent;
		if (parent) {
			char *path = kobject_get_path(&parent->kobj, GFP_KERNEL);
			if (path) {
				add_uevent_var(env, "PHYSDEVPATH=%s", path);
				kfree(path);
			}
			add_uevent_var(env, "PHYSDEVBUS=%s", parent->bus->name);
			if (parent->driver)
				add_uevent_var(env, "PHYSDEVDRIVER=%s", parent->driver->name);
		}
	} else if (dev->bus) {
		add_uevent_var(env, "PHYSDEVBUS=%s", dev->bus->name);
		if (dev->driver)
			add_uevent_var(env, "PHYSDEVDRIVER=%s", dev->driver->name);
	} else {
		if (dev->type && dev->type->uevent)
			retval = dev->type->uevent(dev, env);
		return retval;
	}

	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->dev_class && dev->dev_class->dev_uevent)
		retval = dev->dev_class->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

const struct kset_uevent_callbacks device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = device_uevent,
	.class_filter = dev_uevent_class_filter,
};

}

namespace {

ssize_t uevent_show(struct device *dev, struct device_attribute *, char *buf)
{
	// The set that speaks for the device: the nearest one up the tree.
	struct kobject *top = &dev->kobj;
	while (!top->kset && top->parent)
		top = top->parent;
	if (!top->kset)
		return 0;
	struct kset *kset = top->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		return 0;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(kset, &dev->kobj))
		return 0;
	auto *env = (struct uevent_env *)kzalloc(sizeof(struct uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	size_t count = 0;
	if (!kset->uevent_ops->uevent(kset, &dev->kobj, env)) {
		for (int i = 0; i < env->envp_idx; i++)
			count += scnprintf(buf + count, SYSFS_PAGE_SIZE - count, "%s\n", env->envp[i]);
	}
	kfree(env);
	return (ssize_t)count;
}

ssize_t uevent_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	enum kobject_action action;
	if (uevent_action_parse(buf, count, &action) == 0) {
		kobject_uevent(&dev->kobj, action);
	} else {
		printk(KERN_ERR "%s %s: uevent: unsupported action-string; this will be ignored in a future kernel version\n",
		       dev_driver_string(dev), dev_name(dev));
		kobject_uevent(&dev->kobj, KOBJ_ADD);
	}
	return (ssize_t)count;
}

ssize_t dev_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, SYSFS_PAGE_SIZE, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

struct device_attribute uevent_attr = {{"uevent", nullptr, 0644}, uevent_show, uevent_store};
struct device_attribute devt_attr = {{"dev", nullptr, 0444}, dev_show, nullptr};

void klist_children_get(struct klist_node *n) { get_device(to_device_private_parent(n)->device); }
void klist_children_put(struct klist_node *n) { put_device(to_device_private_parent(n)->device); }

// The directory a device's own lives in (step "sysfs parent" of adding).
struct kobject *device_sysfs_parent(struct device *dev, struct device *parent)
{
	if (dev->dev_class && (!parent || parent->dev_class != dev->dev_class))
		return &dev->dev_class->p->class_subsys.kobj;
	if (parent)
		return &parent->kobj;
	return dev->kobj.parent;
}

struct kobject *devt_dir(struct device *dev)
{
	return dev->dev_class ? dev->dev_class->dev_kobj : sysfs_dev_char_kobj;
}


// "major:minor", the link name of every numbered device, written out
// directly: the formatter's parsing is most of the cost of so short a text.
size_t format_devt(char *buf, size_t size, struct device *dev)
{
	BUG_ON(size < 22); // two 10-digit numbers, the colon and the end
	char *end = put_decimal(buf, MAJOR(dev->devt));
	*end++ = ':';
	end = put_decimal(end, MINOR(dev->devt));
	*end = '\0';
	return (size_t)(end - buf);
}

// The device's own directory entries and the number's link under /sys/dev,
// made with its directory in one change, all or none: "uevent", "dev" for
// a device with a number, "subsystem" for a class device.
struct device_own_entries {
	struct sysfs_link_spec links[3];
	char name[24];
	u8 name_len; // 0: no number's link
	struct sysfs_dir_extra extra;
};

// The link name of the number one above prev's (of the same major, len
// characters): the minor's digits counted up, a nine carrying over.
size_t devt_name_next(char *buf, const char *prev, size_t len)
{
	// Both hold 24: a fixed copy is a few moves, not a call.
	static_assert(sizeof(device_own_entries::name) >= 16);
	BUG_ON(len > 14);
	__builtin_memcpy(buf, prev, 16);
	char *d = buf + len - 1;
	while (*d == '9')
		*d-- = '0';
	if (*d != ':') {
		(*d)++;
		return len;
	}
	// All nines: a one in front of the zeros.
	d[1] = '1';
	buf[len] = '0';
	buf[len + 1] = '\0';
	return len + 1;
}

// prev: the entries of the device numbered one below, of the same class,
// whose link name this one's follows; or null.
__always_inline void device_own_entries_fill(struct device *dev, struct device_own_entries *e,
			     const struct device_own_entries *prev = nullptr)
{
	// The files are the same for every device: "uevent", and "dev" for
	// one with a number.
	static const struct attribute *const own_files[] = {&uevent_attr.attr, &devt_attr.attr, nullptr};
	static const struct attribute *const own_file[] = {&uevent_attr.attr, nullptr};
	bool numbered = MAJOR(dev->devt);
	int n = 0;
	struct device_class *cls = dev->dev_class;
	if (cls)
		e->links[n++] = {&cls->p->class_subsys.kobj, "subsystem", nullptr};
	// A class may keep its numbers out of /sys/dev (a second node of a
	// number another device shows there already).
	e->name_len = 0;
	struct kobject *numbers = cls ? cls->dev_kobj : sysfs_dev_char_kobj;
	if (numbered && numbers) {
		if (prev && prev->name_len && MINOR(dev->devt))
			e->name_len = (u8)devt_name_next(e->name, prev->name, prev->name_len);
		else
			e->name_len = (u8)format_devt(e->name, sizeof(e->name), dev);
		e->links[n++] = {&dev->kobj, e->name, numbers};
	}
	e->links[n].name = nullptr; // the list's end: the rest is never read
	// "uevent", "dev" and "subsystem" (the number's link is in /sys/dev).
	e->extra = {.attrs = numbered ? own_files : own_file,
		    .links = e->links,
		    .counted = true,
		    .distinct = true,
		    .nattrs = (u8)(numbered ? 2 : 1),
		    .nlinks = (u8)n};
}

void device_remove_devt(struct device *dev)
{
	char name[24];
	format_devt(name, sizeof(name), dev);
	if (devt_dir(dev))
		sysfs_remove_link(devt_dir(dev), name);
	device_remove_file(dev, &devt_attr);
}

// The ancestor a class device's "device" link points at: up from the
// parent past class devices that sit on no bus.
struct device *physical_ancestor(struct device *parent)
{
	while (parent->dev_class && !parent->bus && parent->parent)
		parent = parent->parent;
	return parent;
}

// The class links besides "subsystem", which came with the own files.
int device_add_class_links(struct device *dev)
{
	if (!dev->dev_class)
		return 0;
	struct kobject *class_dir = &dev->dev_class->p->class_subsys.kobj;
	int error;
	if (dev->kobj.parent != class_dir && !device_is_partition(dev)) {
		error = sysfs_create_link(class_dir, &dev->kobj, dev_name(dev));
		if (error)
			return error;
	}
	if (dev->parent && !device_is_partition(dev)) {
		error = sysfs_create_link(&dev->kobj, &physical_ancestor(dev->parent)->kobj, "device");
		if (error)
			goto out_busid;
		char *name = class_link_name(dev);
		if (name) {
			error = sysfs_create_link(&dev->parent->kobj, &dev->kobj, name);
			kfree(name);
			if (error)
				goto out_device;
		}
	}
	return 0;

out_device:
	sysfs_remove_link(&dev->kobj, "device");
out_busid:
	if (dev->kobj.parent != class_dir && !device_is_partition(dev))
		sysfs_remove_link(class_dir, dev_name(dev));
	return error;
}

// Every class link, "subsystem" last.
void device_remove_class_links(struct device *dev)
{
	if (!dev->dev_class)
		return;
	struct kobject *class_dir = &dev->dev_class->p->class_subsys.kobj;
	if (dev->parent && !device_is_partition(dev)) {
		char *name = class_link_name(dev);
		if (name) {
			sysfs_remove_link(&dev->parent->kobj, name);
			kfree(name);
		}
		sysfs_remove_link(&dev->kobj, "device");
	}
	if (dev->kobj.parent != class_dir && !device_is_partition(dev))
		sysfs_remove_link(class_dir, dev_name(dev));
	sysfs_remove_link(&dev->kobj, "subsystem");
}

int device_add_class_attrs(struct device *dev)
{
	return device_create_attr_array(dev, dev->dev_class ? dev->dev_class->dev_attrs : nullptr);
}

void device_remove_class_attrs(struct device *dev)
{
	device_remove_attr_array(dev, dev->dev_class ? dev->dev_class->dev_attrs : nullptr);
}

int device_create_attr_files(struct device *dev)
{
	int error = device_add_class_attrs(dev);
	if (error)
		return error;
	if (dev->type) {
		error = device_groups_add(&dev->kobj, dev->type->groups);
		if (error)
			goto out_class;
	}
	error = device_groups_add(&dev->kobj, dev->groups);
	if (error)
		goto out_type;
	return 0;
out_type:
	if (dev->type)
		device_groups_remove(&dev->kobj, dev->type->groups);
out_class:
	device_remove_class_attrs(dev);
	return error;
}

void device_remove_attr_files(struct device *dev)
{
	device_groups_remove(&dev->kobj, dev->groups);
	if (dev->type)
		device_groups_remove(&dev->kobj, dev->type->groups);
	device_remove_class_attrs(dev);
}

void class_join(struct device *dev)
{
	struct class_core *cp = dev->dev_class->p;
	// No interface to tell: in the list under its lock alone.
	if (klist_add_tail_unless(&dev->knode_class, &cp->class_devices, &cp->class_interfaces_busy))
		return;
	mutex_lock(&cp->class_mutex);
	klist_add_tail(&dev->knode_class, &cp->class_devices);
	struct class_interface *intf;
	list_for_each_entry(intf, &cp->class_interfaces, node)
		if (intf->add_dev)
			intf->add_dev(dev, intf);
	mutex_unlock(&cp->class_mutex);
}

void class_leave(struct device *dev)
{
	struct class_core *cp = dev->dev_class->p;
	mutex_lock(&cp->class_mutex);
	struct class_interface *intf;
	list_for_each_entry(intf, &cp->class_interfaces, node)
		if (intf->remove_dev)
			intf->remove_dev(dev, intf);
	klist_del(&dev->knode_class);
	mutex_unlock(&cp->class_mutex);
}

} // namespace

extern "C" {

// A class's or bus's array of device attributes in the image as a table
// of its attributes, made once and kept for good: its devices' files can
// then wait for the first look into their directories.
struct kept_attr_table {
	const struct device_attribute *from;
	int n;
	const struct attribute **table;
};
#define KEPT_ATTR_TABLES 8
static struct kept_attr_table kept_attr_tables[KEPT_ATTR_TABLES];
static DEFINE_MUTEX(kept_attr_tables_lock);

static const struct attribute *const *kept_attr_table_of(const struct device_attribute *attrs, int n)
{
	if (!sysfs_table_lasts(attrs))
		return nullptr;
	mutex_guard guard(&kept_attr_tables_lock);
	for (struct kept_attr_table &k : kept_attr_tables) {
		if (k.from == attrs)
			return k.n == n ? k.table : nullptr;
		if (k.from)
			continue;
		auto **table = (const struct attribute **)kmalloc(sizeof(struct attribute *) * (size_t)(n + 1), GFP_KERNEL);
		if (!table)
			return nullptr;
		for (int i = 0; i < n; i++)
			table[i] = &attrs[i].attr;
		table[n] = nullptr;
		k = {attrs, n, table};
		return table;
	}
	return nullptr;
}

int device_create_attr_array(struct device *dev, struct device_attribute *attrs)
{
	if (!attrs || !attrs[0].attr.name)
		return 0;
	// A short array (a class's attributes, a network device's 18) goes
	// in as one change.
	const struct attribute *batch[33];
	int n = 0;
	while (n < 32 && attrs[n].attr.name) {
		batch[n] = &attrs[n].attr;
		n++;
	}
	if (!attrs[n].attr.name) {
		if (const struct attribute *const *kept = kept_attr_table_of(attrs, n))
			return sysfs_create_files_kept(&dev->kobj, kept);
		batch[n] = nullptr;
		return sysfs_create_files(&dev->kobj, batch);
	}
	for (int i = 0; attrs[i].attr.name; i++) {
		int error = device_create_file(dev, &attrs[i]);
		if (error) {
			while (--i >= 0)
				device_remove_file(dev, &attrs[i]);
			return error;
		}
	}
	return 0;
}

void device_remove_attr_array(struct device *dev, struct device_attribute *attrs)
{
	if (!attrs)
		return;
	for (int i = 0; attrs[i].attr.name; i++)
		device_remove_file(dev, &attrs[i]);
}


// Every member is written below, so the record is not cleared first: a
// member added to it must be added here (the size check says so).
static_assert(sizeof(struct device_private) ==
	      sizeof(struct klist) + 3 * sizeof(struct klist_node) + 2 * sizeof(void *));

int device_private_create(struct device *dev)
{
	auto *p = (struct device_private *)kmalloc(sizeof(struct device_private), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	klist_init_inline(&p->klist_children, klist_children_get, klist_children_put);
	// Off every list: klist_node_attached reads the list pointer.
	p->knode_parent = {};
	p->knode_driver = {};
	p->knode_bus = {};
	p->driver_data = nullptr;
	p->device = dev;
	dev->p = p;
	return 0;
}

char *class_link_name(struct device *dev)
{
	return kasprintf(GFP_KERNEL, "%s:%s", dev->dev_class->name, kobject_name(&dev->kobj));
}

int device_groups_add(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		int error = sysfs_create_group(kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

void device_groups_remove(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

// The one table of files a device gets after its own entries (its
// class's attributes or its only group), when no class link comes between
// them: it may be owed in the directory's own change. false: the files
// are made the ordinary way.
static bool device_late_files(struct device *dev, struct kobject *sysfs_parent, struct sysfs_dir_extra *e)
{
	struct device_class *cls = dev->dev_class;
	if (cls && !device_is_partition(dev) && (sysfs_parent != &cls->p->class_subsys.kobj || dev->parent))
		return false;
	const struct device_attribute *cattrs = cls ? cls->dev_attrs : nullptr;
	const struct attribute_group **tgroups = dev->type ? dev->type->groups : nullptr;
	const struct attribute_group **groups = dev->groups;
	if (tgroups && !tgroups[0])
		tgroups = nullptr;
	if (groups && !groups[0])
		groups = nullptr;
	const struct attribute *const *table;
	size_t n = 0;
	bool kept = false;
	if (cattrs && cattrs[0].attr.name) {
		if (tgroups || groups)
			return false;
		while (n <= 32 && cattrs[n].attr.name)
			n++;
		if (n > 32 || !(table = kept_attr_table_of(cattrs, (int)n)))
			return false;
		kept = true;
	} else {
		if (!tgroups == !groups)
			return false;
		const struct attribute_group **one = tgroups ? tgroups : groups;
		const struct attribute_group *grp = one[0];
		if (one[1] || grp->name || grp->is_visible || !grp->attrs)
			return false;
		table = grp->attrs;
		while (n <= 32 && table[n])
			n++;
		if (!n || n > 32)
			return false;
	}
	e->late = table;
	e->nlate = (u8)n;
	e->late_kept = kept;
	return true;
}

void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init_inline(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->deferred_probe);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex, "&dev->mutex");
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	dev->power.flags &= ~DEVICE_POWER_CAN_WAKEUP;
	spin_lock_init(&dev->power.lock);
}
EXPORT_SYMBOL(device_initialize);

int device_add(struct device *dev)
{
	if (!dev)
		return -EINVAL;
	// The caller's reference keeps the record for the whole call: no
	// reference of its own is taken and dropped around it.
	int error = 0;
	struct device *parent = nullptr;
	struct kobject *sysfs_parent;
	bool files_owed = false; // the class's files or the group, with the directory

	if (!dev->p) {
		error = device_private_create(dev);
		if (error)
			return error;
	}
	if (dev->init_name) {
		error = kobject_set_name(&dev->kobj, "%s", dev->init_name);
		dev->init_name = nullptr;
	}
	if (!error && (!kobject_name(&dev->kobj) || !kobject_name(&dev->kobj)[0]))
		error = -EINVAL;
	if (error)
		goto name_error;

	parent = get_device(dev->parent);
	INIT_LIST_HEAD(&dev->deferred_probe);
	sysfs_parent = device_sysfs_parent(dev, parent);

	{
		struct device_own_entries own;
		device_own_entries_fill(dev, &own);
		bool late = device_late_files(dev, sysfs_parent, &own.extra);
		error = kobject_add_named(&dev->kobj, sysfs_parent, &own.extra);
		if (error)
			goto kobj_error;
		error = own.extra.error;
		if (error)
			goto uevent_error;
		files_owed = late && own.extra.late_owed;
	}
	error = device_add_class_links(dev);
	if (error)
		goto class_links_error;
	// Most devices have no class attributes, kind groups or groups of
	// their own: nothing to walk for them.
	if (!files_owed && ((dev->dev_class && dev->dev_class->dev_attrs) || dev->type || dev->groups)) {
		error = device_create_attr_files(dev);
		if (error)
			goto attrs_error;
	}
	// The bus steps only for a device on a bus (class devices have none).
	if (dev->bus) {
		error = bus_link_device(dev);
		if (error)
			goto bus_error;
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_ADD_DEVICE, dev);
	}
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	if (dev->bus)
		bus_autoprobe_device(dev);
	if (parent && parent->p)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);
	if (dev->dev_class)
		class_join(dev);
	return 0;

bus_error:
	device_remove_attr_files(dev);
attrs_error:
	device_remove_class_links(dev);
	goto own_files_error;
class_links_error:
	if (dev->dev_class)
		sysfs_remove_link(&dev->kobj, "subsystem");
own_files_error:
	if (MAJOR(dev->devt))
		device_remove_devt(dev);
	device_remove_file(dev, &uevent_attr);
uevent_error:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
kobj_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	return error;
}
EXPORT_SYMBOL(device_add);

int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}
EXPORT_SYMBOL(device_register);

void device_del(struct device *dev)
{
	struct device *parent = dev->parent;

	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_DEL_DEVICE, dev);
	if (parent && parent->p && klist_node_attached(&dev->p->knode_parent))
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt))
		device_remove_devt(dev);
	if (dev->dev_class) {
		device_remove_class_links(dev);
		class_leave(dev);
	}
	device_remove_file(dev, &uevent_attr);
	device_remove_attr_files(dev);
	bus_unlink_device(dev);
	deferred_probe_remove(dev);
	devres_release_on_detach(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
	put_device(parent);
}
EXPORT_SYMBOL(device_del);

void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}
EXPORT_SYMBOL(device_unregister);

struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get_inline(&dev->kobj)) : nullptr;
}
EXPORT_SYMBOL(get_device);

void put_device(struct device *dev)
{
	if (dev)
		kobject_put_inline(&dev->kobj);
}
EXPORT_SYMBOL(put_device);

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int error = kobject_set_name_vargs(&dev->kobj, fmt, ap);
	va_end(ap);
	return error;
}
EXPORT_SYMBOL(dev_set_name);

const char *dev_driver_string(const struct device *dev)
{
	if (dev->driver)
		return dev->driver->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->dev_class)
		return dev->dev_class->name;
	return "";
}
EXPORT_SYMBOL(dev_driver_string);

int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	if (!parent || !parent->p)
		return 0;
	struct klist_iter i;
	klist_iter_init(&parent->p->klist_children, &i);
	int error = 0;
	struct klist_node *n;
	while (!error && (n = klist_next(&i)) != nullptr)
		error = fn(to_device_private_parent(n)->device, data);
	klist_iter_exit(&i);
	return error;
}
EXPORT_SYMBOL(device_for_each_child);

struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data))
{
	if (!parent || !parent->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init(&parent->p->klist_children, &i);
	struct device *found = nullptr;
	struct klist_node *n;
	while ((n = klist_next(&i)) != nullptr) {
		struct device *child = to_device_private_parent(n)->device;
		if (match(child, data)) {
			found = get_device(child);
			break;
		}
	}
	klist_iter_exit(&i);
	return found;
}
EXPORT_SYMBOL(device_find_child);

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return dev ? sysfs_create_file(&dev->kobj, &attr->attr) : 0;
}
EXPORT_SYMBOL(device_create_file);

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}
EXPORT_SYMBOL(device_remove_file);

int device_create_bin_file(struct device *dev, struct bin_attribute *attr)
{
	return dev ? sysfs_create_bin_file(&dev->kobj, attr) : -EINVAL;
}
EXPORT_SYMBOL(device_create_bin_file);

void device_remove_bin_file(struct device *dev, struct bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}
EXPORT_SYMBOL(device_remove_bin_file);

int device_schedule_callback_owner(struct device *dev, void (*func)(struct device *dev), struct module *owner)
{
	return sysfs_schedule_callback(&dev->kobj, (void (*)(void *))func, dev, owner);
}
EXPORT_SYMBOL(device_schedule_callback_owner);

}

namespace {

// A class device made here: the record's allocation class leaves room
// past the record, where a name that fits is kept instead of in an
// allocation of its own.
constexpr size_t created_name_room =
	kmalloc_class_size(kmalloc_index(sizeof(struct device))) - sizeof(struct device);
struct created_device {
	struct device dev;
	char name[created_name_room > 0 ? created_name_room : 1];
};
static_assert(kmalloc_index(sizeof(struct created_device)) == kmalloc_index(sizeof(struct device)));

void device_create_release(struct device *dev) { kfree(container_of(dev, struct created_device, dev)); }


// The members of a created device that neither device_initialize nor
// created_device_new writes, cleared one by one: the record is not cleared
// whole first. A member added to the record must be added here: the size
// check stops the build until someone has looked.
static_assert(sizeof(void *) != 4 || sizeof(struct device) == 232,
	      "struct device changed: clear its new members in created_device_clear");
void created_device_clear(struct device *dev)
{
	dev->p = nullptr;
	dev->kobj.name = nullptr;
	dev->kobj.parent = nullptr;
	dev->kobj.sd = nullptr;
	dev->kobj.state = 0;
	dev->init_name = nullptr;
	dev->type = nullptr;
	dev->bus = nullptr;
	dev->driver = nullptr;
	dev->platform_data = nullptr;
	dev->power.flags = 0;
	dev->dma_mask = nullptr;
	dev->coherent_dma_mask = 0;
	dev->archdata = {};
	dev->knode_class = {};
	dev->groups = nullptr;
}

// A created device's record set up to its name, or an error pointer.
__always_inline struct created_device *created_device_new(struct device_class *cls, struct device *parent, u32 devt,
							  void *drvdata)
{
	if (!cls || IS_ERR(cls))
		return (struct created_device *)ERR_PTR(-ENODEV);
	auto *created = (struct created_device *)kmalloc(sizeof(struct created_device), GFP_KERNEL);
	if (!created)
		return (struct created_device *)ERR_PTR(-ENOMEM);
	struct device *dev = &created->dev;
	created_device_clear(dev);
	device_initialize(dev);
	dev->devt = devt;
	dev->dev_class = cls;
	dev->parent = parent;
	dev->release = device_create_release;
	// A fresh record has no private part yet: made here, which device_add
	// then finds, rather than looked for twice.
	int error = device_private_create(dev);
	if (error) {
		put_device(dev);
		return (struct created_device *)ERR_PTR(error);
	}
	dev->p->driver_data = drvdata;
	return created;
}

// The rest after naming (error: the naming's outcome).
__always_inline struct device *created_device_add(struct created_device *created, int error)
{
	struct device *dev = &created->dev;
	if (!error)
		error = device_add(dev);
	if (error) {
		put_device(dev);
		return (struct device *)ERR_PTR(error);
	}
	return dev;
}

} // namespace

extern "C" {

struct device *device_create_vargs(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
				   const char *fmt, va_list args)
{
	// A name handed on whole ("%s") needs no formatting.
	if (const char *plain = plain_string_arg(fmt, args))
		return device_create_named(cls, parent, devt, drvdata, plain, strlen(plain));
	struct created_device *created = created_device_new(cls, parent, devt, drvdata);
	if (IS_ERR(created))
		return (struct device *)created;
	return created_device_add(created, kobject_set_name_vargs(&created->dev.kobj, fmt, args));
}
EXPORT_SYMBOL(device_create_vargs);

struct device *device_create_named(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
				   const char *name, size_t len)
{
	struct created_device *created = created_device_new(cls, parent, devt, drvdata);
	if (IS_ERR(created))
		return (struct device *)created;
	// A name that fits goes in the record.
	int error = 0;
	if (len < sizeof(created->name))
		kobject_set_name_stored(&created->dev.kobj, created->name, name, len);
	else
		error = kobject_set_name(&created->dev.kobj, "%s", name);
	return created_device_add(created, error);
}
EXPORT_SYMBOL(device_create_named);

// The batch's devices made ahead, for the directories' one change: of
// each only its name and its number's link name in /sys/dev differ.
struct created_batch {
	struct created_device *created[SYSFS_DIRS_BATCH];
	struct kobject *kobjs[SYSFS_DIRS_BATCH];
	char *rooms[SYSFS_DIRS_BATCH];
	const char *links[SYSFS_DIRS_BATCH];
	char link_names[SYSFS_DIRS_BATCH][sizeof(device_own_entries::name)];
};

// Whether device_add of a class device of cls without a parent does
// nothing the batch leaves out: no class links, no attributes or groups,
// no bus, its number's link in /sys/dev (so its files are "uevent" and
// "dev", its links "subsystem" and that one). An interface of the class could
// make entries of its own for each device, between the devices'
// directories: such a class's devices are made one by one.
static bool created_batch_fits(struct device_class *cls)
{
	return cls && !IS_ERR(cls) && !cls->dev_attrs && !cls->ns_type && cls->dev_kobj && cls->p &&
	       cls->p->class_subsys.kobj.sd && list_empty(&cls->p->class_interfaces);
}

static bool created_batch_make(struct created_batch *b, struct device_class *cls, u32 devt, size_t n,
			       const char *const *names, const size_t *lens)
{
	size_t i = 0, len = 0;
	for (; i < n; i++) {
		if (!lens[i] || lens[i] >= sizeof(b->created[i]->name) || !MAJOR(devt + (u32)i))
			break;
		struct created_device *created = created_device_new(cls, nullptr, devt + (u32)i, nullptr);
		if (IS_ERR(created))
			break;
		b->created[i] = created;
		struct device *dev = &created->dev;
		b->rooms[i] = created->name;
		// Consecutive numbers: each link name from the one before.
		char *link = b->link_names[i];
		if (i && MINOR(dev->devt))
			len = devt_name_next(link, b->link_names[i - 1], len);
		else
			len = format_devt(link, sizeof(b->link_names[i]), dev);
		b->links[i] = link;
		b->kobjs[i] = &dev->kobj;
	}
	if (i == n) {
		// The names, each in its record, in one call.
		kobject_set_names_stored(b->kobjs, b->rooms, names, lens, n);
		return true;
	}
	// Unseen: the records go again, and the one-by-one calls decide.
	while (i)
		put_device(&b->created[--i]->dev);
	return false;
}

void device_create_named_batch(struct device_class *cls, u32 devt, size_t n, const char *const *names,
			       const size_t *lens, struct device **devs)
{
	struct created_batch *b = nullptr;
	if (n > 1 && n <= SYSFS_DIRS_BATCH && created_batch_fits(cls))
		b = (struct created_batch *)kmalloc(sizeof(*b), GFP_KERNEL);
	if (b && created_batch_make(b, cls, devt, n, names, lens)) {
		// What device_own_entries_fill gives each of them.
		const struct sysfs_dirs_shape shape = {
			{&uevent_attr.attr, &devt_attr.attr}, &cls->p->class_subsys.kobj, "subsystem", cls->dev_kobj};
		if (!kobject_add_shaped_batch(b->kobjs, &cls->p->class_subsys.kobj, b->links, &shape, n)) {
			// The rest of device_add for each, in order: the events
			// (devices of one class, no kind, no bus: the set's filter
			// and name answer all alike), then the class's list takes
			// the run in one hold of its lock (the class has no
			// interface to tell, unless one is being added meanwhile:
			// then one by one).
			kobject_uevent_run(b->kobjs, n, KOBJ_ADD);
			struct klist_node *knodes[SYSFS_DIRS_BATCH];
			for (size_t i = 0; i < n; i++) {
				struct device *dev = &b->created[i]->dev;
				knodes[i] = &dev->knode_class;
				devs[i] = dev;
			}
			struct class_core *cp = cls->p;
			if (!klist_add_tail_n_unless(knodes, n, &cp->class_devices, &cp->class_interfaces_busy))
				for (size_t i = 0; i < n; i++)
					class_join(devs[i]);
			kfree(b);
			return;
		}
		for (size_t i = 0; i < n; i++)
			put_device(&b->created[i]->dev);
	}
	kfree(b);
	for (size_t i = 0; i < n; i++)
		devs[i] = device_create_named(cls, nullptr, devt + (u32)i, nullptr, names[i], lens[i]);
}
EXPORT_SYMBOL(device_create_named_batch);

void device_class_expect(struct device_class *cls, size_t n)
{
	if (!cls || IS_ERR(cls) || !cls->p)
		return;
	sysfs_kobject_dir_reserve(&cls->p->class_subsys.kobj, n);
	sysfs_kobject_dir_reserve(cls->dev_kobj, n);
}
EXPORT_SYMBOL(device_class_expect);

struct device *device_create(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
			     const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	struct device *dev = device_create_vargs(cls, parent, devt, drvdata, fmt, ap);
	va_end(ap);
	return dev;
}
EXPORT_SYMBOL(device_create);

void device_destroy(struct device_class *cls, u32 devt)
{
	struct device *dev = class_find_device_devt(cls, devt);
	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}
EXPORT_SYMBOL(device_destroy);

int device_rename(struct device *dev, const char *new_name)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	char *old_link = nullptr;
	char *new_link = nullptr;
	int error = 0;
	if (dev->dev_class && dev->parent) {
		old_link = class_link_name(dev);
		if (!old_link)
			error = -ENOMEM;
	}
	char *old_name = error ? nullptr : kasprintf(GFP_KERNEL, "%s", dev_name(dev));
	if (!error && !old_name)
		error = -ENOMEM;
	if (!error)
		error = kobject_rename(&dev->kobj, new_name);
	if (!error && old_link) {
		new_link = class_link_name(dev);
		if (!new_link)
			error = -ENOMEM;
		else
			error = sysfs_rename_link(&dev->parent->kobj, &dev->kobj, old_link, new_link);
	}
	kfree(new_link);
	kfree(old_link);
	kfree(old_name);
	put_device(dev);
	return error;
}
EXPORT_SYMBOL(device_rename);

}

namespace {

// Re-points a class device's "device" link and its name link in the
// parent from old_parent to new_parent.
int device_relink_class(struct device *dev, struct device *old_parent, struct device *new_parent)
{
	char *name = class_link_name(dev);
	if (!name)
		return -ENOMEM;
	sysfs_remove_link(&dev->kobj, "device");
	if (old_parent)
		sysfs_remove_link(&old_parent->kobj, name);
	int error = 0;
	if (new_parent) {
		error = sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
		if (!error) {
			error = sysfs_create_link(&new_parent->kobj, &dev->kobj, name);
			if (error)
				sysfs_remove_link(&dev->kobj, "device");
		}
	}
	kfree(name);
	return error;
}

void move_child(struct device *dev, struct device *from, struct device *to)
{
	if (from && klist_node_attached(&dev->p->knode_parent))
		klist_remove(&dev->p->knode_parent);
	if (to && to->p)
		klist_add_tail(&dev->p->knode_parent, &to->p->klist_children);
}

} // namespace

extern "C" {

int device_move(struct device *dev, struct device *new_parent)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	new_parent = get_device(new_parent);
	struct device *old_parent = dev->parent;
	struct kobject *new_dir = device_sysfs_parent(dev, new_parent);
	if (!new_parent && !(dev->dev_class && dev->dev_class->p))
		new_dir = nullptr;
	int error = kobject_reparent(&dev->kobj, new_dir);
	if (error) {
		put_device(new_parent);
		put_device(dev);
		return error;
	}
	dev->parent = new_parent;
	move_child(dev, old_parent, new_parent);
	if (dev->dev_class) {
		error = device_relink_class(dev, old_parent, new_parent);
		if (error) {
			device_relink_class(dev, new_parent, old_parent);
			int back = kobject_reparent(&dev->kobj, device_sysfs_parent(dev, old_parent));
			(void)back;
			dev->parent = old_parent;
			move_child(dev, new_parent, old_parent);
			put_device(new_parent);
			put_device(dev);
			return error;
		}
	}
	put_device(old_parent);
	put_device(dev);
	return 0;
}
EXPORT_SYMBOL(device_move);

}

namespace {

struct root_device {
	struct device dev;
	struct module *owner;
};

void root_device_release(struct device *dev) { kfree(container_of(dev, struct root_device, dev)); }

} // namespace

extern "C" {

struct device *__root_device_register(const char *name, struct module *owner)
{
	auto *root = (struct root_device *)kzalloc(sizeof(struct root_device), GFP_KERNEL);
	if (!root)
		return (struct device *)ERR_PTR(-ENOMEM);
	int error = dev_set_name(&root->dev, "%s", name);
	if (error) {
		kfree(root);
		return (struct device *)ERR_PTR(error);
	}
	root->dev.release = root_device_release;
	error = device_register(&root->dev);
	if (error) {
		put_device(&root->dev);
		return (struct device *)ERR_PTR(error);
	}
	if (owner) {
		error = sysfs_create_link(&root->dev.kobj, &owner->sysfs_object.kobj, "module");
		if (error) {
			device_unregister(&root->dev);
			return (struct device *)ERR_PTR(error);
		}
		root->owner = owner;
	}
	return &root->dev;
}
EXPORT_SYMBOL(__root_device_register);

void root_device_unregister(struct device *dev)
{
	struct root_device *root = container_of(dev, struct root_device, dev);
	if (root->owner)
		sysfs_remove_link(&dev->kobj, "module");
	device_unregister(dev);
}
EXPORT_SYMBOL(root_device_unregister);

void devices_shutdown_all(void)
{
	if (devices_kset) {
		spin_lock(&devices_kset->list_lock);
		struct list_head *pos = devices_kset->list.prev;
		while (pos != &devices_kset->list) {
			struct kobject *kobj = list_entry(pos, struct kobject, entry);
			// Only the devices set's own members are devices.
			struct device *dev = kobj->ktype == &device_ktype ? get_device(kobj_to_dev(kobj)) : nullptr;
			spin_unlock(&devices_kset->list_lock);
			if (dev) {
				if (dev->bus && dev->bus->shutdown)
					dev->bus->shutdown(dev);
				else if (dev->driver && dev->driver->shutdown)
					dev->driver->shutdown(dev);
			}
			spin_lock(&devices_kset->list_lock);
			struct list_head *prev = pos->prev;
			spin_unlock(&devices_kset->list_lock);
			put_device(dev);
			spin_lock(&devices_kset->list_lock);
			pos = prev;
		}
		spin_unlock(&devices_kset->list_lock);
	}
	async_synchronize_full();
}

}
