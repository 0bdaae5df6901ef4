// include/orvane/sysfs.h: what kernel objects need of sysfs. Declarations
// only, until the sysfs tree itself is built.
#pragma once
#include <orvane/types.h>

extern "C" {

struct kobject;
struct module;

// Header of every attribute file.
struct attribute {
	const char *name;
	struct module *owner;
	umode_t mode;
};

// Show/store dispatch of an object's attribute files.
struct sysfs_attr_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

// Sets up sysfs at boot: 0 or a negative error.
[[nodiscard]] int sysfs_init(void);
[[nodiscard]] int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
// -EEXIST when the parent already has a directory of that name.
[[nodiscard]] int sysfs_kobject_dir_create(struct kobject *kobj);
[[nodiscard]] int sysfs_kobject_dir_move(struct kobject *kobj, struct kobject *new_parent);
void sysfs_kobject_dir_remove(struct kobject *kobj);
[[nodiscard]] int sysfs_kobject_dir_rename(struct kobject *kobj, const char *new_name);
// Clears a departing namespace from the tag slots.
void sysfs_namespace_forget(int type, const void *tag);

}
