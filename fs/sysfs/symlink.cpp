// Links between object directories, tagged in tagged directories, and the
// relative text they read as.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/symlink.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "sysfs.h"

// Size of the buffer for a link's text, ending zero included, so the longest text is 4095 bytes.
#define SYSFS_LINK_MAX 4096

extern "C" {

int sysfs_link_node_new(struct sysfs_node *parent_sd, struct kobject *target, const char *name,
			struct sysfs_node **p_sd, struct sysfs_ino_batch *b)
{
	struct sysfs_node *target_sd = nullptr;
	{
		// The lock keeps target->sd from changing between the test and the count taken on it. That
		// count is handed on to sysfs_link_node_make and not dropped here.
		spin_guard guard(&sysfs_assoc_lock);
		if (target->sd)
			target_sd = sysfs_get(target->sd);
	}
	return sysfs_link_node_make(parent_sd, target, target_sd, name, p_sd, b);
}

// In a tagged directory a link may only point at a node whose parent has the same namespace type.
// Untagged directories and a target without a parent pass unchecked.
int sysfs_link_ns_check(struct sysfs_node *parent_sd, struct sysfs_node *sd)
{
	struct sysfs_node *target_sd = sd->s_target;
	if (sysfs_ns_type(parent_sd) && target_sd->s_parent &&
	    sysfs_ns_type(target_sd->s_parent) != sysfs_ns_type(parent_sd)) {
		printk(KERN_WARNING "sysfs: symlink across ns_types %s/%s -> %s/%s\n", parent_sd->s_name, sd->s_name,
		       target_sd->s_parent->s_name, target_sd->s_name);
		WARN_ON(1);
		return -EINVAL;
	}
	return 0;
}

// A null kobj means the sysfs root. The link node is made before the change opens, so a failure
// there has no change to close.
static int sysfs_do_create_link(struct kobject *kobj, struct kobject *target, const char *name, int warn)
{
	struct sysfs_node *parent_sd = kobj ? kobj->sd : &sysfs_root;
	if (!parent_sd)
		return -EFAULT;
	struct sysfs_node *sd;
	int error = sysfs_link_node_new(parent_sd, target, name, &sd, nullptr);
	if (error)
		return error;
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, parent_sd);
	error = sysfs_link_ns_check(parent_sd, sd);
	if (!error)
		error = warn ? sysfs_add_node_warn(&ctx, sd) : sysfs_add_node(&ctx, sd);
	sysfs_change_end(&ctx);
	// A node that was refused never joined the tree, so its count is dropped here.
	if (error)
		sysfs_put(sd);
	return error;
}

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, 1);
}
EXPORT_SYMBOL(sysfs_create_link);

int sysfs_create_link_quiet(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, 0);
}
EXPORT_SYMBOL(sysfs_create_link_quiet);

void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	// Looks for an untagged name; sysfs_link_remove_tagged works out the tag from the target.
	sysfs_remove_by_name(kobj ? kobj->sd : &sysfs_root, nullptr, name);
}
EXPORT_SYMBOL(sysfs_remove_link);

void sysfs_link_remove_tagged(struct kobject *kobj, struct kobject *target, const char *name)
{
	struct sysfs_node *dir = kobj ? kobj->sd : &sysfs_root;
	const void *ns = nullptr;
	{
		// The tag is read from the target's own node, so the link has to be removed while the
		// target still has its directory. Without one, the name is looked for untagged.
		spin_guard guard(&sysfs_assoc_lock);
		if (target->sd && dir && sysfs_ns_type(dir))
			ns = target->sd->s_ns;
	}
	sysfs_remove_by_name(dir, ns, name);
}
EXPORT_SYMBOL(sysfs_link_remove_tagged);

int sysfs_rename_link(struct kobject *kobj, struct kobject *target, const char *old_name, const char *new_name)
{
	struct sysfs_node *parent_sd = kobj ? kobj->sd : &sysfs_root;
	if (!parent_sd)
		return -ENOENT;
	// The link is found under the tag the target's node carries now, then renamed under the tag
	// the object itself reports, so one call can change both name and namespace.
	const void *old_ns = target->sd ? target->sd->s_ns : nullptr;
	struct sysfs_node *sd = sysfs_get_dirent(parent_sd, old_ns, old_name);
	if (!sd)
		return -ENOENT;
	int error = -EINVAL;
	// A name that is no link, or leads to some other object, is left alone with -EINVAL.
	if (sysfs_type(sd) == SYSFS_KOBJ_LINK && target->sd && sd->s_target == target->sd) {
		const void *new_ns = sysfs_ns_type(parent_sd) ? sysfs_kobject_own_tag(target) : nullptr;
		error = sysfs_node_rename(sd, parent_sd, new_ns, new_name);
	}
	sysfs_put(sd);
	return error;
}
EXPORT_SYMBOL(sysfs_rename_link);

// The path from the link's directory to the target: "../" up to the first
// directory that holds the target, then the names down to it. Under
// sysfs_mutex.
static int sysfs_get_target_path(struct sysfs_node *parent_sd, struct sysfs_node *target_sd, char *path)
{
	char *s = path;
	struct sysfs_node *base = parent_sd;
	size_t up = 0;
	while (base->s_parent) {
		// Starts above the target, so a link to its own directory reads "../name" and not as an
		// empty text.
		struct sysfs_node *t = target_sd->s_parent;
		while (t && t != base)
			t = t->s_parent;
		if (t)
			break;
		// Three bytes for each "../". From class/net to devices/pci0/eth0 no directory but the
		// root is shared, so up ends at 6.
		up += 3;
		base = base->s_parent;
	}
	size_t size = 0;
	for (struct sysfs_node *sd = target_sd; sd && sd != base && sd->s_parent; sd = sd->s_parent)
		size += strlen(sd->s_name) + 1;
	// The root as target has no names to add, which leaves size 0.
	if (size < 2)
		return -EINVAL;
	size--; // no separator after the last name
	// With equality refused, at least one zero of the cleared buffer remains to end the text.
	if (up + size >= SYSFS_LINK_MAX)
		return -ENAMETOOLONG;
	for (size_t i = 0; i < up; i += 3)
		memcpy(s + i, "../", 3);
	s += up;
	// Names are met from the target upwards, so the text is filled from its end. For
	// devices/pci0/eth0 size starts at 17: "eth0" lands at 13, "pci0" at 8 and "devices" at 0,
	// where no slash is put in front.
	for (struct sysfs_node *sd = target_sd; sd && sd != base && sd->s_parent; sd = sd->s_parent) {
		size_t len = strlen(sd->s_name);
		size -= len;
		memcpy(s + size, sd->s_name, len);
		if (size)
			s[--size] = '/';
	}
	return 0;
}

static void *sysfs_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	// Zeroed, because sysfs_get_target_path writes no ending zero.
	auto *page = (char *)kzalloc(SYSFS_LINK_MAX, GFP_KERNEL);
	int error = -ENOMEM;
	if (page) {
		auto *sd = (struct sysfs_node *)dentry->d_fsdata;
		// Renames and moves change the names and parents on both chains, so the whole path is
		// built under the mutex.
		mutex_guard guard(&sysfs_mutex);
		error = sysfs_get_target_path(sd->s_parent, sd->s_target, page);
	}
	if (error) {
		// Harmless when the allocation failed, as kfree ignores null. The error travels in the
		// text slot, and the null cookie leaves sysfs_put_link nothing to free.
		kfree(page);
		ld->link_texts[ld->link_depth] = (char *)ERR_PTR(error);
		return nullptr;
	}
	ld->link_texts[ld->link_depth] = page;
	// The same buffer is the cookie, which sysfs_put_link frees once the text has been used.
	return page;
}

static void sysfs_put_link(struct dentry *, struct lookup_data *, void *cookie)
{
	kfree(cookie);
}

// generic_readlink gets its text through follow_link and put_link, so reading and following a link
// give the same path.
constinit const struct inode_operations sysfs_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = sysfs_follow_link,
	.put_link = sysfs_put_link,
	.permission = sysfs_permission,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};

}
