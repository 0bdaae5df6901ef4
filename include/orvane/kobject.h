// include/orvane/kobject.h: named, reference-counted nodes of the object tree
// that sysfs mirrors, the sets they belong to and their types.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/kref.h>
#include <orvane/gfp.h>
#include <orvane/sysfs.h>
#include <orvane/kobject_uevent.h>

extern "C" {

struct sysfs_node;
struct sysfs_dir_extra;
struct sock;
struct kset;
struct kobject_namespace_type_ops;

// State bits of a kobject.
#define KOBJ_STATE_INITIALIZED 0x80000000u
#define KOBJ_STATE_IN_SYSFS 0x40000000u
#define KOBJ_STATE_ADD_UEVENT_SENT 0x20000000u
#define KOBJ_STATE_REMOVE_UEVENT_SENT 0x10000000u
#define KOBJ_STATE_UEVENT_SUPPRESS 0x08000000u
// The name lies in storage of the owner's record and goes with it, not on
// its own (kobject_set_name_stored).
#define KOBJ_STATE_NAME_STORED 0x04000000u

struct kobject {
	char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	struct ktype *ktype;
	struct sysfs_node *sd;
	struct kref kref;
	u32 state;
};

struct ktype {
	void (*release)(struct kobject *kobj);
	const struct sysfs_attr_ops *sysfs_ops;
	struct attribute **default_attrs;
	const struct kobject_namespace_type_ops *(*child_ns_type)(struct kobject *kobj);
	const void *(*namespace_tag)(struct kobject *kobj);
};

struct kset {
	struct list_head list;
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_callbacks *uevent_ops;
};

struct kobject_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobject_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobject_attribute *attr, const char *buf, size_t count);
};

// Namespace types that tag sysfs directories; only the network type exists.
enum kobject_namespace_type {
	KOBJ_NS_TYPE_NONE = 0,
	KOBJ_NS_TYPE_NET = 1,
	KOBJ_NS_TYPES = 2,
};

struct kobject_namespace_type_ops {
	int type;
	const void *(*current_ns)(void);
	const void *(*netlink_ns)(struct sock *sk);
	const void *(*initial_ns)(void);
};

extern const struct sysfs_attr_ops kobj_sysfs_ops;
// The object of /sys/kernel, made among the earliest start-up calls
// (ksysfs_boot_init); others hang their directories below it.
extern struct kobject *kernel_kobj;
int ksysfs_boot_init(void);

static inline const char *kobject_name(const struct kobject *kobj) { return kobj->name; }

void kobject_init(struct kobject *kobj, struct ktype *ktype);
[[nodiscard]] int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...) __printf(3, 4);
[[nodiscard]] int kobject_init_and_add(struct kobject *kobj, struct ktype *ktype, struct kobject *parent,
				       const char *fmt, ...) __printf(4, 5);
[[nodiscard]] struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
// n (up to SYSFS_DIRS_BATCH for the one change) dynamic objects named
// names[i] under parent, made as kobject_create_and_add makes them one
// after another, their empty directories in one change where they can be:
// how many were made (out[i] null for one that was not).
int kobjects_create_and_add(const char *const *names, size_t n, struct kobject *parent, struct kobject **out);
[[nodiscard]] int kobject_set_name(struct kobject *kobj, const char *fmt, ...) __printf(2, 3);
[[nodiscard]] int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list args) __printf(2, 0);
// Names the object with a copy of the len characters of name (made one
// path component) in storage, which the owner's record holds (len + 1
// bytes) and which is freed with the record.
void kobject_set_name_stored(struct kobject *kobj, char *storage, const char *name, size_t len);
// Names the object with a constant that outlives it (a literal, one path
// component): neither copied nor freed.
void kobject_set_name_const(struct kobject *kobj, const char *name);
// The same for a run: kobjs[i] named names[i] in storage[i], in one call.
void kobject_set_names_stored(struct kobject *const *kobjs, char *const *storage, const char *const *names,
			      const size_t *lens, size_t n);
// Adds an object under the name it already has; extra: entries made with
// its directory (their failure in extra->error leaves the object added).
[[nodiscard]] int kobject_add_named(struct kobject *kobj, struct kobject *parent,
				    struct sysfs_dir_extra *extra = nullptr);
// n (up to SYSFS_DIRS_BATCH) initialised, named objects of one set under
// parent, added as kobject_add_named(kobjs[i], parent, extras[i]) one
// after another adds them, their directories made together
// (sysfs_kobject_dirs_create; with extras null, empty directories:
// sysfs_kobject_plain_dirs_create): 0, or -EAGAIN with nothing done, for the
// caller to add them one by one.
[[nodiscard]] int kobject_add_named_batch(struct kobject *const *kobjs, struct kobject *parent,
					  struct sysfs_dir_extra *const *extras, size_t n);
// The same with the directories' one shape told once
// (sysfs_kobject_dirs_shaped): each object's own is its link's name.
struct sysfs_dirs_shape;
[[nodiscard]] int kobject_add_shaped_batch(struct kobject *const *kobjs, struct kobject *parent,
					   const char *const *names, const struct sysfs_dirs_shape *shape, size_t n);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
void kobject_del(struct kobject *kobj);
[[nodiscard]] int kobject_rename(struct kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_reparent(struct kobject *kobj, struct kobject *new_parent);
char *kobject_get_path(struct kobject *kobj, gfp_t flags);

[[nodiscard]] int kset_register(struct kset *k);
void kset_unregister(struct kset *k);
[[nodiscard]] struct kset *kset_create_and_add(const char *name, const struct kset_uevent_callbacks *uevent_ops,
					       struct kobject *parent);
struct kobject *kset_lookup_by_name(struct kset *k, const char *name);

int kobject_namespace_type_add(const struct kobject_namespace_type_ops *ops);
bool kobject_namespace_type_known(int type);
const void *kobject_namespace_current(int type);
const void *kobject_namespace_netlink(int type, struct sock *sk);
const void *kobject_namespace_initial(int type);
void kobject_namespace_exit(int type, const void *tag);
const struct kobject_namespace_type_ops *kobject_child_namespace_ops(struct kobject *kobj);
const struct kobject_namespace_type_ops *kobject_namespace_ops(struct kobject *kobj);

}

// kobject_get and kobject_put in line, for the object core's own steps: the
// same count and checks, without the calls; the count needs no barrier of
// its own there. A put that may be the last (or finds the object not
// initialised) goes to kobject_put, which releases and reports. The
// attribute is spelled out: host tests that take the C library's headers
// first undefine __always_inline.
static inline __attribute__((always_inline)) struct kobject *kobject_get_inline(struct kobject *kobj)
{
	if (kobj)
		kref_get_inline(&kobj->kref);
	return kobj;
}

static inline __attribute__((always_inline)) void kobject_put_inline(struct kobject *kobj)
{
	if (!kobj)
		return;
	int count = atomic_read(&kobj->kref.refcount);
	if (likely((kobj->state & KOBJ_STATE_INITIALIZED) && count > 1 &&
		   __atomic_compare_exchange_n(&kobj->kref.refcount.counter, &count, count - 1, false,
					       __ATOMIC_RELEASE, __ATOMIC_RELAXED)))
		return;
	kobject_put(kobj);
}

// Count, state and set link of a fresh object; the suppress and name bits
// are the owner's and survive re-initialisation. Not visible to anyone
// yet: plain stores.
static inline __attribute__((always_inline)) void kobject_init_state(struct kobject *kobj)
{
	atomic_set(&kobj->kref.refcount, 1);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state = (kobj->state & ~(KOBJ_STATE_IN_SYSFS | KOBJ_STATE_ADD_UEVENT_SENT |
				       KOBJ_STATE_REMOVE_UEVENT_SENT)) |
		      KOBJ_STATE_INITIALIZED;
}

// kobject_init in line; a null object or type, or one initialised before,
// goes to kobject_init, which reports it.
static inline __attribute__((always_inline)) void kobject_init_inline(struct kobject *kobj, struct ktype *ktype)
{
	if (__builtin_expect(!kobj || !ktype || (kobj->state & KOBJ_STATE_INITIALIZED), 0)) {
		kobject_init(kobj, ktype);
		return;
	}
	kobject_init_state(kobj);
	kobj->ktype = ktype;
}

static inline struct kset *to_kset(struct kobject *kobj) { return kobj ? container_of(kobj, struct kset, kobj) : nullptr; }
static inline struct kset *kset_get(struct kset *k) { return k ? to_kset(kobject_get_inline(&k->kobj)) : nullptr; }
static inline void kset_put(struct kset *k) { kobject_put_inline(&k->kobj); }
