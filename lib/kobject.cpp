// Kernel objects, object sets and the namespace-type registry.
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/sysfs.h>
#include <orvane/spinlock_debug.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

#include <orvane/vsprintf.h>
#include <orvane/kernel.h>

namespace {

void kobject_init_internal(struct kobject *kobj)
{
	kobject_init_state(kobj);
}

// The name an object frees itself: none when it lies in its owner's record.
char *kobject_own_name(struct kobject *kobj)
{
	return kobj->state & KOBJ_STATE_NAME_STORED ? nullptr : kobj->name;
}

// A name is one path component: every '/' becomes '!'. Four characters
// a word where none of them is a '/' (most names have none); the reads
// stay inside the len + 1 bytes given.
void kobject_name_copy(char *to, const char *from, size_t len)
{
	size_t i = 0, n = len + 1;
	for (; i + 4 <= n; i += 4) {
		u32 w;
		__builtin_memcpy(&w, from + i, 4);
		if (word_zero_bytes(w ^ 0x2f2f2f2fu))
			break;
		__builtin_memcpy(to + i, &w, 4);
	}
	// The rest as the last four characters, over some already copied.
	if (i < n && n >= 4 && i + 4 > n) {
		u32 w;
		__builtin_memcpy(&w, from + n - 4, 4);
		if (!word_zero_bytes(w ^ 0x2f2f2f2fu)) {
			__builtin_memcpy(to + n - 4, &w, 4);
			return;
		}
	}
	for (; i <= len; i++)
		to[i] = from[i] == '/' ? '!' : from[i];
}

void kobject_name_replace(struct kobject *kobj, char *name)
{
	// Most objects are named once: no old name to free.
	if (char *old = kobject_own_name(kobj))
		kfree(old);
	kobj->state &= ~KOBJ_STATE_NAME_STORED;
	kobj->name = name;
}

int kobject_name_format(struct kobject *kobj, const char *fmt, va_list args)
{
	// Without a format there is nothing to format, named or not; an unnamed
	// object is then refused when it is added.
	if (!fmt)
		return 0;
	char *name;
	if (const char *s = plain_string_arg(fmt, args)) {
		// A name handed on (most of them) is copied in the same pass
		// that makes it one path component.
		size_t len = strlen(s);
		name = (char *)kmalloc(len + 1, GFP_KERNEL);
		if (!name)
			return -ENOMEM;
		kobject_name_copy(name, s, len);
	} else {
		name = kvasprintf(GFP_KERNEL, fmt, args);
		if (!name)
			return -ENOMEM;
		// A name is one path component.
		for (char *s = name; *s; s++)
			if (*s == '/')
				*s = '!';
	}
	kobject_name_replace(kobj, name);
	return 0;
}

void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	spin_lock_inline(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
	spin_unlock_inline(&kobj->kset->list_lock);
}

void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	spin_lock_inline(&kobj->kset->list_lock);
	list_del_init(&kobj->entry);
	spin_unlock_inline(&kobj->kset->list_lock);
	kset_put(kobj->kset);
}

void remove_dir(struct kobject *kobj)
{
	sysfs_kobject_dir_remove(kobj);
}

// The directory with the type's files (and the owner's extra entries) in
// one change: on failure none of the directory and its files is left.
int create_dir(struct kobject *kobj, struct sysfs_dir_extra *extra)
{
	return sysfs_kobject_dir_create_with(kobj, extra);
}

// In line in its callers: device_add's kobject_add_named makes one call.
__always_inline int kobject_add_internal(struct kobject *kobj, struct sysfs_dir_extra *extra = nullptr)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		printk("kobject: (%p): attempted to be registered with empty name!\n", kobj);
		WARN_ON(1);
		return -EINVAL;
	}

	struct kobject *parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	int error = create_dir(kobj, extra);
	if (!error) {
		kobj->state |= KOBJ_STATE_IN_SYSFS;
		return 0;
	}

	kobj_kset_leave(kobj);
	kobject_put(parent);
	kobj->parent = nullptr;
	if (error == -EEXIST)
		printk(KERN_ERR "%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
		       "kobject_add_internal", kobject_name(kobj));
	else
		printk(KERN_ERR "%s failed for %s (%d)\n", "kobject_add_internal", kobject_name(kobj), error);
	dump_stack();
	return error;
}

bool kobject_check_add(struct kobject *kobj)
{
	if (!kobj)
		return false;
	if (!(kobj->state & KOBJ_STATE_INITIALIZED)) {
		printk(KERN_ERR "kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		dump_stack();
		return false;
	}
	return true;
}

int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list args)
{
	if (!kobject_check_add(kobj))
		return -EINVAL;
	int error = kobject_name_format(kobj, fmt, args);
	if (error) {
		printk(KERN_ERR "kobject: can not set name properly!\n");
		return error;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

// kobject_init of a null object or type (reported, nothing done) or of an
// initialised object (reported, initialised again).
noinline void kobject_init_misused(struct kobject *kobj, struct ktype *ktype)
{
	const char *err;
	if (!kobj) {
		err = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	printk(KERN_ERR "kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
	dump_stack();
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;
error:
	printk(KERN_ERR "kobject (%p): %s\n", kobj, err);
	dump_stack();
}

void kobject_cleanup(struct kobject *kobj)
{
	struct ktype *t = kobj->ktype;
	// The type's release frees the record, then the name goes (unless it
	// lay in the record).
	char *name = kobject_own_name(kobj);

	if ((kobj->state & KOBJ_STATE_ADD_UEVENT_SENT) && !(kobj->state & KOBJ_STATE_REMOVE_UEVENT_SENT))
		kobject_uevent(kobj, KOBJ_REMOVE);
	if (kobj->state & KOBJ_STATE_IN_SYSFS)
		kobject_del(kobj);
	if (t && t->release)
		t->release(kobj);
	kfree(name);
}

void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

void dynamic_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *kattr = container_of(attr, struct kobject_attribute, attr);
	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *kattr = container_of(attr, struct kobject_attribute, attr);
	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

void kset_release(struct kobject *kobj)
{
	kfree(to_kset(kobj));
}

void kset_setup(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

// Path length with the leading "/" of every component and the terminator;
// 0 when some component has no name.
size_t get_kobj_path_length(struct kobject *kobj)
{
	size_t length = 1;
	for (struct kobject *p = kobj; p; p = p->parent) {
		if (!p->name)
			return 0;
		length += strlen(p->name) + 1;
	}
	return length;
}

void fill_kobj_path(struct kobject *kobj, char *path, size_t length)
{
	--length;
	for (struct kobject *p = kobj; p; p = p->parent) {
		size_t cur = strlen(p->name);
		length -= cur;
		memcpy(path + length, p->name, cur);
		path[--length] = '/';
	}
}

// "DEVPATH_OLD=" and the object's current path, for move events.
char *devpath_old_var(struct kobject *kobj)
{
	char *path = kobject_get_path(kobj, GFP_KERNEL);
	if (!path)
		return nullptr;
	char *var = kasprintf(GFP_KERNEL, "DEVPATH_OLD=%s", path);
	kfree(path);
	return var;
}

void send_move_event(struct kobject *kobj, char *devpath_old)
{
	char *envp[] = {devpath_old, nullptr};
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);
}

DEFINE_SPINLOCK(kobj_ns_type_lock);
const struct kobject_namespace_type_ops *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

bool ns_type_valid(int type)
{
	return type == KOBJ_NS_TYPE_NET;
}

} // namespace

extern "C" {

constinit const struct sysfs_attr_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};
EXPORT_SYMBOL(kobj_sysfs_ops);

static struct ktype dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

static struct ktype kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

void kobject_init(struct kobject *kobj, struct ktype *ktype)
{
	// The misuse reports are out of line: a sound call keeps no register.
	if (unlikely(!kobj || !ktype || (kobj->state & KOBJ_STATE_INITIALIZED))) {
		kobject_init_misused(kobj, ktype);
		return;
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
}
EXPORT_SYMBOL(kobject_init);

int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = kobject_name_format(kobj, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(kobject_set_name);

int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list args)
{
	return kobject_name_format(kobj, fmt, args);
}
EXPORT_SYMBOL(kobject_set_name_vargs);

static __always_inline void kobject_name_store(struct kobject *kobj, char *storage, const char *name, size_t len)
{
	kobject_name_copy(storage, name, len);
	kobject_name_replace(kobj, storage);
	kobj->state |= KOBJ_STATE_NAME_STORED;
}

void kobject_set_name_stored(struct kobject *kobj, char *storage, const char *name, size_t len)
{
	kobject_name_store(kobj, storage, name, len);
}
EXPORT_SYMBOL(kobject_set_name_stored);

void kobject_set_name_const(struct kobject *kobj, const char *name)
{
	// Nothing writes through a name once set: a rename puts a new one in.
	kobject_name_replace(kobj, const_cast<char *>(name));
	kobj->state |= KOBJ_STATE_NAME_STORED;
}
EXPORT_SYMBOL(kobject_set_name_const);

void kobject_set_names_stored(struct kobject *const *kobjs, char *const *storage, const char *const *names,
			      const size_t *lens, size_t n)
{
	for (size_t i = 0; i < n; i++)
		kobject_name_store(kobjs[i], storage[i], names[i], lens[i]);
}
EXPORT_SYMBOL(kobject_set_names_stored);

int kobject_add_named(struct kobject *kobj, struct kobject *parent, struct sysfs_dir_extra *extra)
{
	if (!kobject_check_add(kobj))
		return -EINVAL;
	kobj->parent = parent;
	return kobject_add_internal(kobj, extra);
}
EXPORT_SYMBOL(kobject_add_named);

extern "C++" {
// kobject_add_named_batch with the directories made by dirs().
template <typename Dirs>
static __always_inline int kobjects_add_batch(struct kobject *const *kobjs, struct kobject *parent, size_t n, Dirs dirs)
{
	if (!parent || !n || n > SYSFS_DIRS_BATCH)
		return -EAGAIN;
	struct kobject *old[SYSFS_DIRS_BATCH];
	for (size_t i = 0; i < n; i++) {
		struct kobject *kobj = kobjs[i];
		if (!kobj || !(kobj->state & KOBJ_STATE_INITIALIZED) || !kobj->name || !kobj->name[0] ||
		    kobj->kset != kobjs[0]->kset)
			return -EAGAIN;
	}
	for (size_t i = 0; i < n; i++) {
		old[i] = kobjs[i]->parent;
		kobjs[i]->parent = parent;
	}
	if (dirs()) {
		for (size_t i = 0; i < n; i++)
			kobjs[i]->parent = old[i];
		return -EAGAIN;
	}
	// What kobject_add_internal does around each directory, in order; the
	// set's list is taken once for the run.
	struct kset *kset = kobjs[0]->kset;
	// The run's references on the parent and the set, each taken in one add.
	kref_get_n_inline(&parent->kref, (int)n);
	if (kset)
		kref_get_n_inline(&kset->kobj.kref, (int)n);
	for (size_t i = 0; i < n; i++)
		kobjs[i]->state |= KOBJ_STATE_IN_SYSFS;
	if (kset) {
		spin_lock_inline(&kset->list_lock);
		for (size_t i = 0; i < n; i++)
			list_add_tail(&kobjs[i]->entry, &kset->list);
		spin_unlock_inline(&kset->list_lock);
	}
	return 0;
}
} // extern "C++"

int kobject_add_named_batch(struct kobject *const *kobjs, struct kobject *parent, struct sysfs_dir_extra *const *extras,
			    size_t n)
{
	return kobjects_add_batch(kobjs, parent, n, [=] {
		return extras ? sysfs_kobject_dirs_create(kobjs, extras, n) : sysfs_kobject_plain_dirs_create(kobjs, n);
	});
}
EXPORT_SYMBOL(kobject_add_named_batch);

int kobject_add_shaped_batch(struct kobject *const *kobjs, struct kobject *parent, const char *const *names,
			     const struct sysfs_dirs_shape *shape, size_t n)
{
	return kobjects_add_batch(kobjs, parent, n, [=] { return sysfs_kobject_dirs_shaped(kobjs, names, shape, n); });
}
EXPORT_SYMBOL(kobject_add_shaped_batch);

int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(kobject_add);

int kobject_init_and_add(struct kobject *kobj, struct ktype *ktype, struct kobject *parent, const char *fmt, ...)
{
	kobject_init(kobj, ktype);
	va_list args;
	va_start(args, fmt);
	int r = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(kobject_init_and_add);

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	int r = kobject_add(kobj, parent, "%s", name);
	if (r) {
		printk(KERN_WARNING "%s: kobject_add error: %d\n", "kobject_create_and_add", r);
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}
EXPORT_SYMBOL(kobject_create_and_add);

// A dynamic object with its name in the same allocation: it goes with the
// object's own release.
static struct kobject *kobject_create_named(const char *name)
{
	size_t len = strlen(name);
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject) + len + 1, GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	kobject_set_name_stored(kobj, (char *)(kobj + 1), name, len);
	return kobj;
}

int kobjects_create_and_add(const char *const *names, size_t n, struct kobject *parent, struct kobject **out)
{
	int made = 0;
	if (parent && n <= SYSFS_DIRS_BATCH) {
		for (; (size_t)made < n; made++) {
			if (!names[made][0] || !(out[made] = kobject_create_named(names[made])))
				break;
		}
		if ((size_t)made == n && !kobject_add_named_batch(out, parent, nullptr, n))
			return (int)n;
		for (int i = 0; i < made; i++)
			kobject_put(out[i]);
		made = 0;
	}
	// One by one, each on its own, as the callers would.
	for (size_t i = 0; i < n; i++) {
		out[i] = kobject_create_and_add(names[i], parent);
		made += out[i] ? 1 : 0;
	}
	return made;
}
EXPORT_SYMBOL(kobjects_create_and_add);

struct kobject *kobject_get(struct kobject *kobj)
{
	return kobject_get_inline(kobj);
}
EXPORT_SYMBOL(kobject_get);

void kobject_put(struct kobject *kobj)
{
	if (!kobj)
		return;
	if (!(kobj->state & KOBJ_STATE_INITIALIZED)) {
		printk(KERN_WARNING "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
		       kobject_name(kobj), kobj);
		WARN_ON(1);
	}
	kref_put(&kobj->kref, kobject_release);
}
EXPORT_SYMBOL(kobject_put);

void kobject_del(struct kobject *kobj)
{
	if (!kobj)
		return;
	remove_dir(kobj);
	kobj->state &= ~KOBJ_STATE_IN_SYSFS;
	kobj_kset_leave(kobj);
	kobject_put(kobj->parent);
	kobj->parent = nullptr;
}
EXPORT_SYMBOL(kobject_del);

char *kobject_get_path(struct kobject *kobj, gfp_t flags)
{
	size_t len = get_kobj_path_length(kobj);
	if (len == 0)
		return nullptr;
	auto *path = (char *)kzalloc(len, flags);
	if (!path)
		return nullptr;
	fill_kobj_path(kobj, path, len);
	return path;
}
EXPORT_SYMBOL(kobject_get_path);

int kobject_rename(struct kobject *kobj, const char *new_name)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}

	int error = -ENOMEM;
	char *new_name_copy = nullptr;
	char *devpath_string = devpath_old_var(kobj);
	if (!devpath_string)
		goto out;
	new_name_copy = kasprintf(GFP_KERNEL, "%s", new_name);
	if (!new_name_copy)
		goto out;

	error = sysfs_kobject_dir_rename(kobj, new_name_copy);
	if (error)
		goto out;
	{
		char *old_name = kobject_own_name(kobj);
		kobj->state &= ~KOBJ_STATE_NAME_STORED;
		kobj->name = new_name_copy;
		new_name_copy = old_name;
		send_move_event(kobj, devpath_string);
	}
out:
	kfree(new_name_copy);
	kfree(devpath_string);
	kobject_put(kobj);
	return error;
}
EXPORT_SYMBOL(kobject_rename);

int kobject_reparent(struct kobject *kobj, struct kobject *new_parent)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);

	int error = -ENOMEM;
	char *devpath_string = devpath_old_var(kobj);
	if (!devpath_string)
		goto out;

	error = sysfs_kobject_dir_move(kobj, new_parent);
	if (error)
		goto out;
	{
		struct kobject *old_parent = kobj->parent;
		kobj->parent = new_parent;
		// The object now holds the reference taken on the new parent.
		new_parent = old_parent;
		send_move_event(kobj, devpath_string);
	}
out:
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	return error;
}
EXPORT_SYMBOL(kobject_reparent);

int kset_register(struct kset *k)
{
	if (!k)
		return -EINVAL;
	kset_setup(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}
EXPORT_SYMBOL(kset_register);

void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_put(&k->kobj);
}
EXPORT_SYMBOL(kset_unregister);

struct kset *kset_create_and_add(const char *name, const struct kset_uevent_callbacks *uevent_ops,
				 struct kobject *parent)
{
	auto *k = (struct kset *)kzalloc(sizeof(struct kset), GFP_KERNEL);
	if (!k)
		return nullptr;
	if (kobject_set_name(&k->kobj, "%s", name)) {
		kfree(k);
		return nullptr;
	}
	k->uevent_ops = uevent_ops;
	k->kobj.parent = parent;
	k->kobj.ktype = &kset_ktype;
	k->kobj.kset = nullptr;
	if (kset_register(k)) {
		kfree(k->kobj.name);
		kfree(k);
		return nullptr;
	}
	return k;
}
EXPORT_SYMBOL(kset_create_and_add);

struct kobject *kset_lookup_by_name(struct kset *k, const char *name)
{
	struct kobject *ret = nullptr;
	struct kobject *pos;
	spin_lock(&k->list_lock);
	list_for_each_entry(pos, &k->list, entry) {
		if (pos->name && !strcmp(pos->name, name)) {
			ret = kobject_get(pos);
			break;
		}
	}
	spin_unlock(&k->list_lock);
	return ret;
}
EXPORT_SYMBOL(kset_lookup_by_name);

int kobject_namespace_type_add(const struct kobject_namespace_type_ops *ops)
{
	int type = ops->type;
	spin_guard guard(&kobj_ns_type_lock);
	if (!ns_type_valid(type))
		return -EINVAL;
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}
EXPORT_SYMBOL(kobject_namespace_type_add);

bool kobject_namespace_type_known(int type)
{
	spin_guard guard(&kobj_ns_type_lock);
	return ns_type_valid(type) && kobj_ns_ops_tbl[type];
}

const void *kobject_namespace_current(int type)
{
	spin_guard guard(&kobj_ns_type_lock);
	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->current_ns)
		return kobj_ns_ops_tbl[type]->current_ns();
	return nullptr;
}

const void *kobject_namespace_netlink(int type, struct sock *sk)
{
	spin_guard guard(&kobj_ns_type_lock);
	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->netlink_ns)
		return kobj_ns_ops_tbl[type]->netlink_ns(sk);
	return nullptr;
}

const void *kobject_namespace_initial(int type)
{
	spin_guard guard(&kobj_ns_type_lock);
	if (ns_type_valid(type) && kobj_ns_ops_tbl[type] && kobj_ns_ops_tbl[type]->initial_ns)
		return kobj_ns_ops_tbl[type]->initial_ns();
	return nullptr;
}

void kobject_namespace_exit(int type, const void *tag)
{
	sysfs_namespace_forget(type, tag);
}

const struct kobject_namespace_type_ops *kobject_child_namespace_ops(struct kobject *kobj)
{
	if (kobj->ktype && kobj->ktype->child_ns_type)
		return kobj->ktype->child_ns_type(kobj);
	return nullptr;
}

const struct kobject_namespace_type_ops *kobject_namespace_ops(struct kobject *kobj)
{
	return kobj->parent ? kobject_child_namespace_ops(kobj->parent) : nullptr;
}

}
