// Attribute groups: attributes made and removed together, in the object's
// directory or a named subdirectory, each kept or left out by the group's
// visibility test.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "sysfs.h"

extern "C" {

static void remove_files(struct sysfs_node *dir, const struct attribute_group *grp)
{
	for (struct attribute *const *attr = grp->attrs; *attr; attr++)
		sysfs_remove_by_name(dir, nullptr, (*attr)->name);
}

// The files the first n attributes made, last first; a file of the same
// name made from another attribute record stays.
static void remove_first_files(struct sysfs_node *dir, const struct attribute_group *grp, int n)
{
	while (n-- > 0) {
		struct sysfs_change ctx;
		sysfs_change_begin(&ctx, dir);
		struct sysfs_node *sd = sysfs_find_node(dir, nullptr, grp->attrs[n]->name);
		if (sd && !sd->s_ns && sysfs_type(sd) == SYSFS_KOBJ_ATTR && sd->s_attr == grp->attrs[n])
			sysfs_remove_node(&ctx, sd);
		sysfs_change_finish(&ctx);
	}
}

// A failure takes back the files this call made, and only those: a name
// that clashed belongs to someone else.
static int create_files(struct sysfs_node *dir, struct kobject *kobj, const struct attribute_group *grp, int update)
{
	if (!update) {
		// All made first, then added in one change.
		struct sysfs_node *chain = nullptr, **tail = &chain;
		size_t nodes = 0;
		while (grp->attrs[nodes])
			nodes++;
		// At most one node an attribute: numbers an invisible one
		// leaves go back at the end.
		struct sysfs_ino_batch batch;
		sysfs_ino_batch_begin(&batch, nodes);
		// Without a visibility test the files can wait for the first
		// look into the directory.
		if (!grp->is_visible && sysfs_files_owe(dir, grp->attrs, nodes, &batch, false))
			return 0;
		if (!sysfs_file_nodes_new(grp->attrs, kobj, grp->is_visible, tail, &batch)) {
			sysfs_ino_batch_end(&batch);
			sysfs_put_chain(chain);
			return -ENOMEM;
		}
		sysfs_ino_batch_end(&batch);
		return sysfs_add_chain(dir, chain, nodes);
	}
	int i;
	for (i = 0; grp->attrs[i]; i++) {
		struct attribute *attr = grp->attrs[i];
		umode_t mode = 0;
		// An update makes each file again with the mode the test gives now.
		if (update)
			sysfs_remove_by_name(dir, nullptr, attr->name);
		if (grp->is_visible) {
			mode = grp->is_visible(kobj, attr, i);
			if (!mode)
				continue;
		}
		int error = sysfs_file_add_mode(dir, attr, SYSFS_KOBJ_ATTR, (umode_t)(attr->mode | mode));
		if (error) {
			remove_first_files(dir, grp, i);
			return error;
		}
	}
	return 0;
}

static int internal_create_group(struct kobject *kobj, int update, const struct attribute_group *grp)
{
	BUG_ON(!kobj || (!update && !kobj->sd));
	if (update && !kobj->sd)
		return -EINVAL;
	struct sysfs_node *sd;
	if (grp->name) {
		int error = sysfs_subdir_create(kobj, grp->name, &sd);
		if (error)
			return error;
	} else {
		sd = kobj->sd;
	}
	sysfs_get(sd);
	int error = create_files(sd, kobj, grp, update);
	if (error && grp->name)
		sysfs_subdir_remove(sd);
	sysfs_put(sd);
	return error;
}

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 0, grp);
}
EXPORT_SYMBOL(sysfs_create_group);

int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 1, grp);
}
EXPORT_SYMBOL(sysfs_update_group);

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct sysfs_node *dir_sd = kobj->sd;
	struct sysfs_node *sd;
	if (grp->name) {
		sd = sysfs_get_dirent(dir_sd, nullptr, grp->name);
		if (!sd) {
			printk(KERN_WARNING "sysfs group %p not found for kobject '%s'\n", grp, kobject_name(kobj));
			WARN_ON(1);
			return;
		}
	} else {
		sd = sysfs_get(dir_sd);
	}
	remove_files(sd, grp);
	if (grp->name)
		sysfs_subdir_remove(sd);
	sysfs_put(sd);
}
EXPORT_SYMBOL(sysfs_remove_group);

int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct sysfs_node *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, grp->name);
	if (!dir_sd)
		return -ENOENT;
	int error = 0;
	for (int i = 0; grp->attrs[i]; i++) {
		error = sysfs_file_add(dir_sd, grp->attrs[i], SYSFS_KOBJ_ATTR);
		if (error) {
			remove_first_files(dir_sd, grp, i);
			break;
		}
	}
	sysfs_put(dir_sd);
	return error;
}
EXPORT_SYMBOL(sysfs_merge_group);

void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct sysfs_node *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, grp->name);
	if (!dir_sd)
		return;
	for (struct attribute *const *attr = grp->attrs; *attr; attr++)
		sysfs_remove_by_name(dir_sd, nullptr, (*attr)->name);
	sysfs_put(dir_sd);
}
EXPORT_SYMBOL(sysfs_unmerge_group);

}
