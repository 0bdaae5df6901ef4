// Host stand-in for sysfs directories and files: remembers what exists so
// tests see duplicate names refused and removals done.
#include "fake_sysfs.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/sysfs_kept.h>
#include <orvane/errno.h>

std::vector<fake_sysfs_dir> fake_sysfs_dirs;
int fake_sysfs_create_file_error;
int fake_sysfs_rename_error;
int fake_sysfs_move_error;
int fake_sysfs_forgotten_type = -1;

static bool name_taken(const kobject *parent, const char *name)
{
	for (auto &d : fake_sysfs_dirs)
		if (d.parent == parent && d.name == name)
			return true;
	return false;
}

static fake_sysfs_dir *find_dir(const kobject *kobj)
{
	for (auto &d : fake_sysfs_dirs)
		if (d.kobj == kobj)
			return &d;
	return nullptr;
}

const fake_sysfs_dir *fake_sysfs_find(const kobject *kobj) { return find_dir(kobj); }

void fake_sysfs_reset()
{
	fake_sysfs_dirs.clear();
	fake_sysfs_create_file_error = fake_sysfs_rename_error = fake_sysfs_move_error = 0;
	fake_sysfs_forgotten_type = -1;
}

extern "C" {

int sysfs_boot_init(void) { return 0; }

int sysfs_kobject_dir_create(struct kobject *kobj)
{
	if (name_taken(kobj->parent, kobj->name))
		return -EEXIST;
	fake_sysfs_dirs.push_back({kobj, kobj->parent, kobj->name, {}});
	return 0;
}

int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	const struct attribute *one[] = {attr, nullptr};
	return sysfs_create_files(kobj, one);
}

// All or none, as the real one: a set error fails the whole array.
int sysfs_create_files(struct kobject *kobj, const struct attribute *const *attrs)
{
	if (int e = fake_sysfs_create_file_error) {
		fake_sysfs_create_file_error = 0;
		return e;
	}
	fake_sysfs_dir *d = find_dir(kobj);
	if (!d)
		return -ENOENT;
	for (; *attrs; attrs++)
		d->files.push_back((*attrs)->name);
	return 0;
}

int sysfs_create_files_kept(struct kobject *kobj, const struct attribute *const *attrs)
{
	return sysfs_create_files(kobj, attrs);
}

bool sysfs_table_lasts(const void *) { return false; }

// The directory with its type's files, all or none; the extra files go in
// after them, their failure in extra->error (links are not modelled).
int sysfs_kobject_dir_create_with(struct kobject *kobj, struct sysfs_dir_extra *extra)
{
	if (int e = sysfs_kobject_dir_create(kobj))
		return e;
	struct ktype *t = kobj->ktype;
	if (t && t->default_attrs && t->default_attrs[0]) {
		if (int e = sysfs_create_files(kobj, t->default_attrs)) {
			sysfs_kobject_dir_remove(kobj);
			return e;
		}
	}
	if (extra)
		extra->error = extra->attrs ? sysfs_create_files(kobj, extra->attrs) : 0;
	return 0;
}

void sysfs_defaults_counted(const struct ktype *type, struct sysfs_type_defaults *c)
{
	c->table = type ? type->default_attrs : nullptr;
	c->n = c->sum = 0;
	if (c->table)
		while (c->table[c->n])
			c->n++;
}

// The batch is an optimisation the interface lets refuse: callers then make
// the directories one by one, which this fake records.
int sysfs_kobject_dirs_create(struct kobject *const *, struct sysfs_dir_extra *const *, size_t) { return -EAGAIN; }
int sysfs_kobject_dirs_shaped(struct kobject *const *, const char *const *, const struct sysfs_dirs_shape *, size_t)
{
	return -EAGAIN;
}
int sysfs_kobject_plain_dirs_create(struct kobject *const *, size_t) { return -EAGAIN; }
// Only a hint: the fake's directories have no tables.
void sysfs_kobject_dir_reserve(struct kobject *, size_t) {}

void sysfs_kobject_dir_remove(struct kobject *kobj)
{
	for (auto it = fake_sysfs_dirs.begin(); it != fake_sysfs_dirs.end(); ++it)
		if (it->kobj == kobj) {
			fake_sysfs_dirs.erase(it);
			return;
		}
}

int sysfs_kobject_dir_rename(struct kobject *kobj, const char *new_name)
{
	if (int e = fake_sysfs_rename_error) {
		fake_sysfs_rename_error = 0;
		return e;
	}
	fake_sysfs_dir *d = find_dir(kobj);
	if (!d)
		return -ENOENT;
	if (name_taken(d->parent, new_name))
		return -EEXIST;
	d->name = new_name;
	return 0;
}

int sysfs_kobject_dir_move(struct kobject *kobj, struct kobject *new_parent)
{
	if (int e = fake_sysfs_move_error) {
		fake_sysfs_move_error = 0;
		return e;
	}
	fake_sysfs_dir *d = find_dir(kobj);
	if (!d)
		return -ENOENT;
	if (name_taken(new_parent, d->name.c_str()))
		return -EEXIST;
	d->parent = new_parent;
	return 0;
}

void sysfs_namespace_forget(int type, const void *) { fake_sysfs_forgotten_type = type; }

}
