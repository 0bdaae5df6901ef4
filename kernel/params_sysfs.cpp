// /sys/module: the "module" kset, one directory per module (built-in code
// included), and the "parameters" files that show and set parameters.
#include <orvane/moduleparam.h>
#include <orvane/module.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/export.h>

extern "C" {

struct kset *module_kset;
int module_sysfs_initialized;

ssize_t param_sysfs_show(struct module_attribute *mattr, struct module *, char *buf)
{
	const struct module_param_entry *kp = container_of(mattr, struct param_attribute, mattr)->param;
	if (!kp->get)
		return -EPERM;
	int count = kp->get(buf, kp);
	if (count > 0) {
		buf[count++] = '\n';
		buf[count] = '\0';
	}
	return count;
}

ssize_t param_sysfs_store(struct module_attribute *mattr, struct module *, const char *buf, size_t len)
{
	const struct module_param_entry *kp = container_of(mattr, struct param_attribute, mattr)->param;
	if (!kp->set)
		return -EPERM;
	int err = kp->set(buf, kp);
	return err ? err : (ssize_t)len;
}

ssize_t module_kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct module_attribute *mattr = container_of(attr, struct module_attribute, attr);
	if (!mattr->show)
		return -EIO;
	return mattr->show(mattr, container_of(kobj, struct module_kobj, kobj)->mod, buf);
}

ssize_t module_kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct module_attribute *mattr = container_of(attr, struct module_attribute, attr);
	if (!mattr->store)
		return -EIO;
	return mattr->store(mattr, container_of(kobj, struct module_kobj, kobj)->mod, buf, count);
}

static const struct sysfs_attr_ops module_sysfs_ops = {
	.show = module_kobj_attr_show,
	.store = module_kobj_attr_store,
};

// Built-in directories are allocated here; a module's lives in its record.
static void module_kobj_release(struct kobject *kobj)
{
	struct module_kobj *mk = container_of(kobj, struct module_kobj, kobj);
	if (!mk->mod)
		kfree(mk);
}

struct ktype module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &module_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};
EXPORT_SYMBOL(module_ktype);

int module_kset_filter(struct kset *, struct kobject *kobj) { return kobj->ktype == &module_ktype; }

static const struct kset_uevent_callbacks module_uevent_ops = {
	.filter = module_kset_filter,
	.name = nullptr,
	.uevent = nullptr,
};

static void param_attr_group_free(struct module_kobj *mk)
{
	if (mk->mp) {
		kfree(mk->mp->grp.attrs);
		kfree(mk->mp);
		mk->mp = nullptr;
	}
}

// Room in the directory's group for more files, made in one growth: a
// table's files are counted first, so a module's many parameters do not
// move the records once a file.
static int param_attr_group_grow(struct module_kobj *mk, unsigned int more)
{
	struct param_attr_group *mp = mk->mp;
	unsigned int num = mp ? mp->num : 0;
	auto *grown = (struct param_attr_group *)krealloc(mp, sizeof(*mp) + sizeof(mp->attrs[0]) * (num + more),
							   GFP_KERNEL);
	if (!grown) {
		param_attr_group_free(mk);
		return -ENOMEM;
	}
	if (!mp)
		memset(grown, 0, sizeof(*grown));
	mk->mp = mp = grown;
	auto *attrs = (struct attribute **)krealloc(mp->grp.attrs, sizeof(mp->grp.attrs[0]) * (num + more + 1),
						    GFP_KERNEL);
	if (!attrs) {
		param_attr_group_free(mk);
		return -ENOMEM;
	}
	mp->grp.attrs = attrs;
	mp->grp.name = "parameters";
	// The records may have moved.
	for (unsigned int i = 0; i < num; i++)
		attrs[i] = &mp->attrs[i].mattr.attr;
	attrs[num] = nullptr;
	return 0;
}

// The group's next file, for kp and named name, in room grown for it.
static void param_attr_append(struct module_kobj *mk, const struct module_param_entry *kp, const char *name)
{
	BUG_ON(!kp->perm);
	struct param_attr_group *mp = mk->mp;
	unsigned int num = mp->num;
	struct param_attribute *pa = &mp->attrs[num];
	memset(pa, 0, sizeof(*pa));
	pa->param = kp;
	pa->mattr.attr.name = name;
	pa->mattr.attr.owner = mk->mod;
	pa->mattr.attr.mode = kp->perm;
	pa->mattr.show = param_sysfs_show;
	pa->mattr.store = param_sysfs_store;
	mp->grp.attrs[num] = &pa->mattr.attr;
	mp->grp.attrs[num + 1] = nullptr;
	mp->num = num + 1;
}

// The module_kobj of mod's directory, counted; null when there is none.
static struct module_kobj *module_kobj_of(struct module *mod)
{
	if (!module_kset)
		return nullptr;
	struct kobject *kobj = kset_lookup_by_name(module_kset, mod->name);
	if (kobj && kobj->ktype != &module_ktype) {
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj ? container_of(kobj, struct module_kobj, kobj) : nullptr;
}

int module_param_dir_create(struct module *mod, const struct module_param_entry *params, unsigned int count)
{
	struct module_kobj *mk = module_kobj_of(mod);
	if (!mk)
		return -EINVAL;
	unsigned int files = 0;
	for (unsigned int i = 0; i < count; i++)
		files += params[i].perm != 0;
	int err = files ? param_attr_group_grow(mk, files) : 0;
	if (!err)
		for (unsigned int i = 0; i < count; i++)
			if (params[i].perm)
				param_attr_append(mk, &params[i], params[i].name);
	if (!err && mk->mp) {
		err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
		if (err)
			param_attr_group_free(mk);
	}
	kobject_put(&mk->kobj);
	return err;
}

void module_param_dir_remove(struct module *mod)
{
	struct module_kobj *mk = module_kobj_of(mod);
	if (!mk)
		return;
	if (mk->mp) {
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
		param_attr_group_free(mk);
	}
	kobject_put(&mk->kobj);
}

void module_params_destroy(const struct module_param_entry *, unsigned int) {}

// The directory a built-in parameter's file goes in (the part of its name
// before the first dot, cut to a module name's room, else "kernel") and
// the file's name. The directory's name is not copied: runs compare it
// where it stands.
struct builtin_place {
	const char *dir;
	size_t len;
	const char *file;
};

static const char builtin_default_dir[] = "kernel";

static struct builtin_place builtin_param_place(const struct module_param_entry *kp)
{
	const char *dot = strchr(kp->name, '.');
	if (!dot)
		return {builtin_default_dir, 6, kp->name};
	size_t n = (size_t)(dot - kp->name);
	if (n > MODULE_NAME_LEN - 1)
		n = MODULE_NAME_LEN - 1;
	return {kp->name, n, dot + 1};
}

static bool builtin_same_dir(const struct builtin_place &a, const struct builtin_place &b)
{
	return a.len == b.len && !memcmp(a.dir, b.dir, a.len);
}

// Adds the files of a run of built-in parameters (those with a nonzero
// perm among params[0..n), all of directory name) with one making of the
// directory's group: what adding them one at a time, the group made again
// for each, leaves, with the same inode numbers (the group's old numbers
// are the lowest free when it is made again). Each file still sends its
// event, so the event numbers stay those of one file at a time. skip: the
// length of "name." that begins each parameter's name, or 0 when the file
// names must be found again. absent: the set surely has no directory of
// that name.
static void kernel_add_sysfs_params(const char *name, size_t skip, const struct module_param_entry *params,
				    unsigned int n, bool absent)
{
	struct module_kobj *mk;
	struct kobject *kobj = absent ? nullptr : kset_lookup_by_name(module_kset, name);
	if (kobj) {
		mk = container_of(kobj, struct module_kobj, kobj);
		if (mk->mp)
			sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	} else {
		mk = (struct module_kobj *)kzalloc(sizeof(*mk), GFP_KERNEL);
		BUG_ON(!mk);
		mk->mod = nullptr;
		mk->kobj.kset = module_kset;
		int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
		if (err) {
			kobject_put(&mk->kobj);
			printk(KERN_ERR "Module '%s' failed add to sysfs, error number %d\n", name, err);
			printk(KERN_ERR "The system will be unstable now.\n");
			// The first file is lost; the next tries the directory again.
			unsigned int first = 0;
			while (!params[first].perm)
				first++;
			if (first + 1 < n)
				kernel_add_sysfs_params(name, skip, params + first + 1, n - first - 1, false);
			return;
		}
		kobject_get(&mk->kobj);
	}
	unsigned int files = 0;
	for (unsigned int i = 0; i < n; i++)
		files += params[i].perm != 0;
	BUG_ON(param_attr_group_grow(mk, files));
	for (unsigned int i = 0; i < n; i++)
		if (params[i].perm)
			param_attr_append(mk, &params[i],
					  skip ? params[i].name + skip : builtin_param_place(&params[i]).file);
	BUG_ON(sysfs_create_group(&mk->kobj, &mk->mp->grp));
	while (files--)
		kobject_uevent(&mk->kobj, KOBJ_ADD);
	kobject_put(&mk->kobj);
}

int param_sysfs_builtin_add(const struct module_param_entry *params, unsigned int count)
{
	unsigned int i = 0;
	while (i < count && !params[i].perm)
		i++;
	if (i == count)
		return 0;
	// Into a set still empty (start-up), a directory is there only when an
	// earlier run made it: one bit of each name's hash tells which surely
	// were not, and their look through the set is saved.
	bool fresh;
	{
		spin_guard guard(&module_kset->list_lock);
		fresh = list_empty(&module_kset->list);
	}
	u32 made[32] = {};
	struct builtin_place place = builtin_param_place(&params[i]);
	while (i < count) {
		// The run goes on over entries without files and those of the
		// same directory; the place that ends it starts the next. When
		// every name of the run is the directory's, whole, and a dot, the
		// files' names are known from its length.
		auto spelled = [](const struct builtin_place &p) {
			return p.dir != builtin_default_dir && p.len < MODULE_NAME_LEN - 1;
		};
		bool prefixed = spelled(place);
		unsigned int end = i + 1;
		struct builtin_place next = {};
		for (; end < count; end++) {
			if (!params[end].perm)
				continue;
			next = builtin_param_place(&params[end]);
			if (!builtin_same_dir(next, place))
				break;
			prefixed &= spelled(next);
		}
		char dir[MODULE_NAME_LEN];
		memcpy(dir, place.dir, place.len);
		dir[place.len] = '\0';
		u32 hash = 0;
		for (size_t c = 0; c < place.len; c++)
			hash = hash * 31 + (unsigned char)place.dir[c];
		unsigned int bit = (hash ^ (hash >> 10) ^ (hash >> 20)) & 1023;
		bool absent = fresh && !(made[bit / 32] & (1u << (bit % 32)));
		made[bit / 32] |= 1u << (bit % 32);
		kernel_add_sysfs_params(dir, prefixed ? place.len + 1 : 0, params + i, end - i, absent);
		i = end;
		place = next;
	}
	return 0;
}

int __init param_sysfs_boot_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", "kernel/params", __LINE__);
		return -ENOMEM;
	}
	module_sysfs_initialized = 1;
	return param_sysfs_builtin_add(builtin_params_start(), builtin_params_count());
}
subsys_initcall(param_sysfs_boot_init);

}
