// include/orvane/device.h: the device model: devices, buses, drivers,
// classes and class interfaces, binding and deferred probing, and the
// driver model's start-up.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/klist.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/notifier.h>

extern "C" {

struct module;
struct lock_class_key;
struct of_node;
struct of_match_entry;
struct dma_map_ops;
struct dev_pm_ops;
struct device;
struct device_private;
struct device_kind;
struct bus_type;
struct bus_private;
struct driver_desc;
struct driver_core;
struct device_class;
struct class_core;
struct uevent_env;

// The flag of device.power.flags saying the device can wake the system.
#define DEVICE_POWER_CAN_WAKEUP 0x80000000u
// The flag saying the device may be suspended apart from its siblings.
#define DEVICE_POWER_ASYNC_SUSPEND 0x40000000u

struct dev_power_state {
	u32 flags;
	spinlock_t lock;
};

// Per-architecture data of a device.
struct dev_archdata {
	const struct dma_map_ops *dma_ops;
	u64 dma_offset; // added to physical addresses to give bus addresses
	struct of_node *of_node; // referenced; dropped by the device's release
};

struct device {
	struct device *parent;
	struct device_private *p;
	struct kobject kobj;
	const char *init_name; // consumed by device_add
	const struct device_kind *type;
	struct mutex mutex; // held while a driver is probed, bound or released
	struct bus_type *bus;
	struct driver_desc *driver;
	struct list_head deferred_probe;
	void *platform_data;
	struct dev_power_state power;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	struct list_head dma_pools;
	struct dev_archdata archdata;
	u32 devt; // major in the top 12 bits, minor in the low 20; 0: none
	spinlock_t devres_lock;
	struct list_head devres_head;
	struct klist_node knode_class;
	struct device_class *dev_class;
	const struct attribute_group **groups;
	void (*release)(struct device *dev);
};

// The driver core's own per-device record.
struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	void *driver_data;
	struct device *device;
};

// What all devices of one sort share.
struct device_kind {
	const char *name; // DEVTYPE
	const struct attribute_group **groups;
	int (*uevent)(struct device *dev, struct uevent_env *env);
	char *(*devnode)(struct device *dev, u32 *mode);
	void (*release)(struct device *dev);
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = {{#_name, nullptr, (umode_t)(_mode)}, _show, _store}

// --- Buses ---

struct bus_attribute {
	struct attribute attr;
	ssize_t (*show)(struct bus_type *bus, char *buf);
	ssize_t (*store)(struct bus_type *bus, const char *buf, size_t count);
};

struct bus_type {
	const char *name;
	struct bus_attribute *bus_attrs;
	struct device_attribute *dev_attrs;
	struct driver_attribute *drv_attrs;
	int (*match)(struct device *dev, struct driver_desc *drv);
	int (*uevent)(struct device *dev, struct uevent_env *env);
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, u32 state);
	int (*resume)(struct device *dev);
	const struct dev_pm_ops *pm;
	struct bus_private *p;
};

// The automatic-probing flag of bus_private.flags.
#define BUS_FLAG_AUTOPROBE 0x80000000u

struct bus_private {
	struct kset subsys;
	struct kset *drivers_kset;
	struct kset *devices_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_chain bus_notifier;
	u32 flags;
	struct bus_type *bus;
};

// Events of a bus's notifier chain; the data is the device.
#define BUS_NOTIFY_ADD_DEVICE 1
#define BUS_NOTIFY_DEL_DEVICE 2
#define BUS_NOTIFY_BIND_DRIVER 3
#define BUS_NOTIFY_BOUND_DRIVER 4
#define BUS_NOTIFY_UNBIND_DRIVER 5
#define BUS_NOTIFY_UNBOUND_DRIVER 6

// --- Drivers ---

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct driver_desc *drv, char *buf);
	ssize_t (*store)(struct driver_desc *drv, const char *buf, size_t count);
};

struct driver_desc {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name; // module of a built-in driver
	bool suppress_bind_attrs;
	const struct of_match_entry *of_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, u32 state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct dev_pm_ops *pm;
	struct driver_core *p;
};

struct driver_core {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	struct kobject *module_kobj; // found by module name for a built-in driver
	struct driver_desc *driver;
};

// --- Classes ---

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_class *cls, char *buf);
	ssize_t (*store)(struct device_class *cls, const char *buf, size_t count);
};

struct device_class {
	const char *name;
	struct module *owner;
	struct class_attribute *class_attrs;
	struct device_attribute *dev_attrs;
	struct kobject *dev_kobj; // parent of the "%u:%u" links; /sys/dev/char when unset
	int (*dev_uevent)(struct device *dev, struct uevent_env *env);
	int (*dev_filter)(void *ctx, void *arg, struct device *dev);
	char *(*devnode)(struct device *dev, u32 *mode);
	void (*class_release)(struct device_class *cls);
	void (*dev_release)(struct device *dev);
	int (*suspend)(struct device *dev, u32 state);
	int (*resume)(struct device *dev);
	const struct kobject_namespace_type_ops *ns_type;
	const void *(*namespace_tag)(struct device *dev);
	const struct dev_pm_ops *pm;
	struct class_core *p;
};

struct class_core {
	struct kset class_subsys;
	struct klist class_devices;
	struct list_head class_interfaces;
	struct mutex class_mutex;
	struct device_class *class_ptr;
	// Interfaces registered or on their way in or out, changed under
	// class_mutex and the list's lock: while it is 0 a device joins the
	// list without the mutex, as no interface can miss or see it twice.
	u32 class_interfaces_busy;
};

struct class_interface {
	struct list_head node;
	struct device_class *class_ptr;
	int (*add_dev)(struct device *dev, struct class_interface *intf);
	void (*remove_dev)(struct device *dev, struct class_interface *intf);
};

struct class_dev_iter {
	struct klist_iter ki;
	const struct device_kind *type;
};

struct class_compat {
	struct kobject *kobj;
};

// --- Global objects ---

extern struct kset *devices_kset;  // /sys/devices
extern struct kobject *dev_kobj;   // /sys/dev
extern struct kobject *sysfs_dev_block_kobj; // /sys/dev/block
extern struct kobject *sysfs_dev_char_kobj;  // /sys/dev/char
extern struct kset *bus_kset;      // /sys/bus
extern struct kset *class_kset;    // /sys/class
extern struct kobject *firmware_kobj; // /sys/firmware
extern struct ktype device_ktype;

static inline struct device *kobj_to_dev(struct kobject *kobj) { return container_of(kobj, struct device, kobj); }
static inline const char *dev_name(const struct device *dev)
{
	return dev->init_name ? dev->init_name : kobject_name(&dev->kobj);
}
static inline bool device_is_registered(struct device *dev) { return dev->kobj.state & KOBJ_STATE_IN_SYSFS; }
static inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}

// --- Devices ---

void device_initialize(struct device *dev);
[[nodiscard]] int device_add(struct device *dev);
[[nodiscard]] int device_register(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
int dev_set_name(struct device *dev, const char *fmt, ...) __printf(2, 3);
const char *dev_driver_string(const struct device *dev);
int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data));
struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data));
int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
int device_create_bin_file(struct device *dev, struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev, struct bin_attribute *attr);
int device_schedule_callback_owner(struct device *dev, void (*func)(struct device *dev), struct module *owner);
// A registered class device, or an error pointer.
struct device *device_create_vargs(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
				   const char *fmt, va_list args) __printf(5, 0);
struct device *device_create(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
			     const char *fmt, ...) __printf(5, 6);
// device_create with a name its caller has made already (len bytes, no
// format to parse; len bytes before its terminator), '/' turned into '!'.
struct device *device_create_named(struct device_class *cls, struct device *parent, u32 devt, void *drvdata,
				   const char *name, size_t len);
// n class devices of cls without a parent or driver data, numbered devt,
// devt + 1, ..., named names[i] (lens[i] bytes): what n calls of
// device_create_named make, with the same numbers, events and order, their
// directories made in one change where they can be. devs[i] gets each
// device or its error pointer.
void device_create_named_batch(struct device_class *cls, u32 devt, size_t n, const char *const *names,
			       const size_t *lens, struct device **devs);
// n class devices of cls without a parent are about to be made: their
// directories' names get room at once (a hint).
void device_class_expect(struct device_class *cls, size_t n);
void device_destroy(struct device_class *cls, u32 devt);
int device_rename(struct device *dev, const char *new_name);
int device_move(struct device *dev, struct device *new_parent);
// A root device at the top of /sys/devices, or an error pointer.
struct device *__root_device_register(const char *name, struct module *owner);
void root_device_unregister(struct device *root);
// Shuts every device down on the way to a restart, halt or power-off.
void devices_shutdown_all(void);
// The uevent variables of a device (the devices set's uevent callback).
int device_uevent(struct kset *kset, struct kobject *kobj, struct uevent_env *env);

// --- Buses and drivers ---

[[nodiscard]] int bus_register(struct bus_type *bus);
void bus_unregister(struct bus_type *bus);
int bus_create_file(struct bus_type *bus, struct bus_attribute *attr);
void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr);
int bus_register_notifier(struct bus_type *bus, struct notifier *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier *nb);
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *dev, void *data));
struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
			       int (*match)(struct device *dev, void *data));
struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start, const char *name);
int bus_for_each_drv(struct bus_type *bus, struct driver_desc *start, void *data,
		     int (*fn)(struct driver_desc *drv, void *data));
int bus_rescan_devices(struct bus_type *bus);
int device_reprobe(struct device *dev);
struct kset *bus_get_kset(struct bus_type *bus);
struct klist *bus_get_device_klist(struct bus_type *bus);
void bus_sort_breadthfirst(struct bus_type *bus, int (*compare)(const struct device *a, const struct device *b));
[[nodiscard]] int driver_register(struct driver_desc *drv);
void driver_unregister(struct driver_desc *drv);
// The registered driver of that name, referenced, or null.
struct driver_desc *driver_find(const char *name, struct bus_type *bus);
struct driver_desc *get_driver(struct driver_desc *drv);
void put_driver(struct driver_desc *drv);
int driver_create_file(struct driver_desc *drv, const struct driver_attribute *attr);
void driver_remove_file(struct driver_desc *drv, const struct driver_attribute *attr);
int driver_add_kobj(struct driver_desc *drv, struct kobject *kobj, const char *fmt, ...) __printf(3, 4);
int driver_for_each_device(struct driver_desc *drv, struct device *start, void *data,
			   int (*fn)(struct device *dev, void *data));
struct device *driver_find_device(struct driver_desc *drv, struct device *start, void *data,
				  int (*match)(struct device *dev, void *data));
int bus_add_driver(struct driver_desc *drv);
void bus_drop_driver(struct driver_desc *drv);
int bus_link_device(struct device *dev);
void bus_unlink_device(struct device *dev);

// --- Binding and deferred probing ---

// A probe that lacks a resource not there yet answers -EPROBE_DEFER.

// 1 bound, 0 no driver took it, or a negative error.
int device_attach(struct device *dev);
int driver_attach(struct driver_desc *drv);
int device_bind_driver(struct device *dev);
void device_release_driver(struct device *dev);
// The caller holds dev->mutex: 1 bound, 0 not bound, -ENODEV not in sysfs.
int really_probe(struct driver_desc *drv, struct device *dev);
void *dev_get_drvdata(const struct device *dev);
void dev_set_drvdata(struct device *dev, void *data);
// -EBUSY while a probe runs, else 0.
int driver_probes_pending(void);
// Waits until no probe runs.
void wait_for_device_probe(void);
void bus_autoprobe_device(struct device *dev);
void deferred_probe_trigger(void);
void deferred_probe_remove(struct device *dev);
int deferred_probe_init(void);

// --- Classes and class interfaces ---

[[nodiscard]] int __class_register(struct device_class *cls, struct lock_class_key *key);
void class_unregister(struct device_class *cls);
// A class or an error pointer.
struct device_class *__class_create(struct module *owner, const char *name, struct lock_class_key *key);
void class_destroy(struct device_class *cls);
int class_create_file(struct device_class *cls, const struct class_attribute *attr);
void class_remove_file(struct device_class *cls, const struct class_attribute *attr);
void class_dev_iter_init(struct class_dev_iter *iter, struct device_class *cls, struct device *start,
			 const struct device_kind *type);
struct device *class_dev_iter_next(struct class_dev_iter *iter);
void class_dev_iter_exit(struct class_dev_iter *iter);
int class_for_each_device(struct device_class *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data));
struct device *class_find_device(struct device_class *cls, struct device *start, void *data,
				 int (*match)(struct device *dev, void *data));
int class_interface_register(struct class_interface *intf);
void class_interface_unregister(struct class_interface *intf);
struct class_compat *class_compat_register(const char *name);
void class_compat_unregister(struct class_compat *cls);
int class_compat_create_link(struct class_compat *cls, struct device *dev, struct device *device_link);
void class_compat_remove_link(struct class_compat *cls, struct device *dev, struct device *device_link);

#define class_register(cls) __class_register((cls), nullptr)
#define class_create(owner, name) __class_create((owner), (name), nullptr)
#define root_device_register(name) __root_device_register((name), nullptr)

// --- Start-up and module links ---

// Creates /sys/devices, /sys/dev, /sys/bus, /sys/class, /sys/firmware, the
// platform bus and the system devices; run once before the start-up calls.
void driver_model_boot_init(void);
void module_link_driver(struct module *mod, struct driver_desc *drv);
void module_unlink_driver(struct driver_desc *drv);
// An allocated "bus:driver", or null.
char *driver_link_name(struct driver_desc *drv);

}

#include <orvane/devres.h>
