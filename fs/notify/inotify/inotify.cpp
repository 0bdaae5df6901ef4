// The in-kernel watch interface for modules: listeners keep watches on
// inode lists of their own, guarded by the inode's inotify_mutex and then
// the listener's mutex, both held while the module's watch_event runs.
#include "inotify_internal.h"
#include "../fsnotify_internal.h"
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static atomic_t inotify_cookie = ATOMIC_INIT(0);

u32 inotify_get_cookie(void) { return (u32)atomic_inc_return(&inotify_cookie); }
EXPORT_SYMBOL(inotify_get_cookie);

static void get_listener(struct inotify_listener *ih) { atomic_inc(&ih->count); }

static void put_listener(struct inotify_listener *ih)
{
	if (atomic_dec_and_test(&ih->count)) {
		idr_destroy(&ih->idr);
		kfree(ih);
	}
}

struct inotify_listener *inotify_init(const struct inotify_operations *ops)
{
	auto *ih = (struct inotify_listener *)kmalloc(sizeof(struct inotify_listener), GFP_KERNEL);
	if (!ih)
		return (struct inotify_listener *)ERR_PTR(-ENOMEM);
	idr_init(&ih->idr);
	INIT_LIST_HEAD(&ih->watches);
	mutex_init(&ih->mutex, "&ih->mutex");
	ih->last_wd = 0;
	ih->in_ops = ops;
	atomic_set(&ih->count, 1);
	return ih;
}
EXPORT_SYMBOL(inotify_init);

void inotify_init_watch(struct inotify_watch *watch)
{
	INIT_LIST_HEAD(&watch->h_list);
	INIT_LIST_HEAD(&watch->i_list);
	atomic_set(&watch->count, 1);
}
EXPORT_SYMBOL(inotify_init_watch);

void get_inotify_watch(struct inotify_watch *watch) { atomic_inc(&watch->count); }
EXPORT_SYMBOL(get_inotify_watch);

void put_inotify_watch(struct inotify_watch *watch)
{
	if (!atomic_dec_and_test(&watch->count))
		return;
	struct inotify_listener *ih = watch->ih;
	iput(watch->inode);
	ih->in_ops->watch_free(watch);
	put_listener(ih);
}
EXPORT_SYMBOL(put_inotify_watch);

static void legacy_child_flags(struct inode *inode, bool watched)
{
	dentry_children_flag_set(inode, DENTRY_LEGACY_PARENT_WATCHED, watched);
}

// With both mutexes held.
static void remove_watch_no_event(struct inotify_watch *watch, struct inotify_listener *ih)
{
	list_del_init(&watch->h_list);
	list_del_init(&watch->i_list);
	if (list_empty(&watch->inode->inotify_watches))
		legacy_child_flags(watch->inode, false);
	idr_remove(&ih->idr, watch->wd);
}

void inotify_remove_watch_locked(struct inotify_listener *ih, struct inotify_watch *watch)
{
	remove_watch_no_event(watch, ih);
	ih->in_ops->watch_event(watch, (u32)watch->wd, FSN_IGNORED, 0, nullptr, nullptr);
}
EXPORT_SYMBOL(inotify_remove_watch_locked);

s32 inotify_add_watch(struct inotify_listener *ih, struct inotify_watch *watch, struct inode *inode, u32 mask)
{
	mask &= INOTIFY_WATCH_EVENTS | FSN_ONESHOT;
	if (!mask)
		return -EINVAL;
	watch->mask = mask;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	int wd, ret;
	do {
		ret = -ENOSPC;
		if (!idr_pre_get(&ih->idr, GFP_NOFS))
			break;
		ret = idr_get_new_above(&ih->idr, watch, (int)ih->last_wd + 1, &wd);
	} while (ret == -EAGAIN);
	if (!ret && !igrab(inode)) {
		idr_remove(&ih->idr, wd);
		ret = -EINVAL;
	}
	if (!ret) {
		watch->wd = wd;
		ih->last_wd = (u32)wd;
		get_listener(ih);
		watch->ih = ih;
		watch->inode = inode;
		if (list_empty(&inode->inotify_watches))
			legacy_child_flags(inode, true);
		list_add(&watch->h_list, &ih->watches);
		list_add(&watch->i_list, &inode->inotify_watches);
		ret = wd;
	}
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_add_watch);

// With inotify_mutex held.
static struct inotify_watch *watch_of(struct inotify_listener *ih, struct inode *inode)
{
	struct inotify_watch *watch;
	list_for_each_entry(watch, &inode->inotify_watches, i_list) {
		if (watch->ih == ih)
			return watch;
	}
	return nullptr;
}

s32 inotify_find_watch(struct inotify_listener *ih, struct inode *inode, struct inotify_watch **watchp)
{
	mutex_lock(&inode->inotify_mutex);
	struct inotify_watch *watch = watch_of(ih, inode);
	s32 ret = -ENOENT;
	if (watch) {
		get_inotify_watch(watch);
		*watchp = watch;
		ret = watch->wd;
	}
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_find_watch);

s32 inotify_find_update_watch(struct inotify_listener *ih, struct inode *inode, u32 mask)
{
	u32 events = mask & (INOTIFY_WATCH_EVENTS | FSN_ONESHOT);
	if (!events)
		return -EINVAL;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	struct inotify_watch *watch = watch_of(ih, inode);
	s32 ret = -ENOENT;
	if (watch) {
		if (mask & IN_MASK_ADD)
			watch->mask |= events;
		else
			watch->mask = events;
		ret = watch->wd;
	}
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_find_update_watch);

// Keeps the watch's filesystem from being unmounted past its watch sweep
// while the watch is removed. Entered with ih->mutex held, returns without
// it: 0 when the watch is already dead, else how to unpin.
static int pin_watch(struct inotify_listener *ih, struct inotify_watch *watch, struct superblock **sbp)
	RELEASE(ih->mutex)
	// on one path returns holding s_umount for the caller to release
	NO_THREAD_SAFETY_ANALYSIS
{
	struct superblock *sb = watch->inode->i_sb;
	s32 wd = watch->wd;
	*sbp = sb;
	spin_lock(&sb_lock);
	if (sb->s_count >= S_BIAS) {
		atomic_inc(&sb->s_active);
		spin_unlock(&sb_lock);
		get_inotify_watch(watch);
		mutex_unlock(&ih->mutex);
		return 1;
	}
	sb->s_count++;
	spin_unlock(&sb_lock);
	mutex_unlock(&ih->mutex);
	anon_down_read(&sb->s_umount);
	if (!sb->s_root) {
		drop_super(sb);
		return 0;
	}
	mutex_lock(&ih->mutex);
	if (idr_find(&ih->idr, wd) != watch || watch->inode->i_sb != sb) {
		mutex_unlock(&ih->mutex);
		drop_super(sb);
		return 0;
	}
	get_inotify_watch(watch);
	mutex_unlock(&ih->mutex);
	return 2;
}

static void unpin_watch(struct inotify_watch *watch, struct superblock *sb, int how)
{
	// The super block was read before: the put may free the watch.
	put_inotify_watch(watch);
	if (how == 1)
		deactivate_super(sb);
	else
		drop_super(sb);
}

int inotify_rm_wd(struct inotify_listener *ih, u32 wd)
{
	mutex_lock(&ih->mutex);
	auto *watch = (struct inotify_watch *)idr_find(&ih->idr, (int)wd);
	if (!watch) {
		mutex_unlock(&ih->mutex);
		return -EINVAL;
	}
	struct superblock *sb;
	int how = pin_watch(ih, watch, &sb);
	if (!how)
		return 0;
	struct inode *inode = watch->inode;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	if (idr_find(&ih->idr, (int)wd) == watch)
		inotify_remove_watch_locked(ih, watch);
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	unpin_watch(watch, sb, how);
	return 0;
}
EXPORT_SYMBOL(inotify_rm_wd);

int inotify_rm_watch(struct inotify_listener *ih, struct inotify_watch *watch)
{
	return inotify_rm_wd(ih, (u32)watch->wd);
}
EXPORT_SYMBOL(inotify_rm_watch);

void inotify_destroy(struct inotify_listener *ih)
{
	for (;;) {
		mutex_lock(&ih->mutex);
		if (list_empty(&ih->watches)) {
			mutex_unlock(&ih->mutex);
			break;
		}
		struct inotify_watch *watch = list_first_entry(&ih->watches, struct inotify_watch, h_list);
		struct superblock *sb;
		int how = pin_watch(ih, watch, &sb);
		if (!how)
			continue;
		struct inode *inode = watch->inode;
		mutex_lock(&inode->inotify_mutex);
		mutex_lock(&ih->mutex);
		if (idr_find(&ih->idr, watch->wd) == watch) {
			remove_watch_no_event(watch, ih);
			put_inotify_watch(watch);
		}
		mutex_unlock(&ih->mutex);
		mutex_unlock(&inode->inotify_mutex);
		unpin_watch(watch, sb, how);
	}
	put_listener(ih);
}
EXPORT_SYMBOL(inotify_destroy);

// ---- hooks ----

void inotify_inode_queue_event(struct inode *inode, u32 mask, u32 cookie, const char *name, struct inode *child)
{
	if (list_empty(&inode->inotify_watches))
		return;
	mutex_lock(&inode->inotify_mutex);
	struct inotify_watch *watch, *next;
	list_for_each_entry_safe(watch, next, &inode->inotify_watches, i_list) {
		u32 watch_mask = watch->mask;
		if (!(watch_mask & mask))
			continue;
		struct inotify_listener *ih = watch->ih;
		mutex_lock(&ih->mutex);
		if (watch_mask & FSN_ONESHOT)
			remove_watch_no_event(watch, ih);
		ih->in_ops->watch_event(watch, (u32)watch->wd, mask, cookie, name, child);
		mutex_unlock(&ih->mutex);
	}
	mutex_unlock(&inode->inotify_mutex);
}
EXPORT_SYMBOL(inotify_inode_queue_event);

void inotify_dentry_parent_queue_event(struct dentry *dentry, u32 mask, u32 cookie, const char *name)
{
	if (!(dentry->d_flags & DENTRY_LEGACY_PARENT_WATCHED))
		return;
	spin_lock(&dentry->d_lock);
	struct dentry *parent = dentry->d_parent;
	struct inode *inode = parent->d_inode;
	if (!inode || list_empty(&inode->inotify_watches)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	dget(parent);
	spin_unlock(&dentry->d_lock);
	inotify_inode_queue_event(inode, mask, cookie, name, dentry->d_inode);
	dput(parent);
}
EXPORT_SYMBOL(inotify_dentry_parent_queue_event);

void inotify_inode_is_dead(struct inode *inode)
{
	mutex_lock(&inode->inotify_mutex);
	struct inotify_watch *watch, *next;
	list_for_each_entry_safe(watch, next, &inode->inotify_watches, i_list) {
		struct inotify_listener *ih = watch->ih;
		mutex_lock(&ih->mutex);
		inotify_remove_watch_locked(ih, watch);
		mutex_unlock(&ih->mutex);
	}
	mutex_unlock(&inode->inotify_mutex);
}
EXPORT_SYMBOL(inotify_inode_is_dead);

static void unmount_one(struct inode *inode)
{
	mutex_lock(&inode->inotify_mutex);
	struct inotify_watch *watch, *next;
	list_for_each_entry_safe(watch, next, &inode->inotify_watches, i_list) {
		struct inotify_listener *ih = watch->ih;
		get_inotify_watch(watch);
		mutex_lock(&ih->mutex);
		ih->in_ops->watch_event(watch, (u32)watch->wd, FSN_UNMOUNT, 0, nullptr, nullptr);
		inotify_remove_watch_locked(ih, watch);
		mutex_unlock(&ih->mutex);
		put_inotify_watch(watch);
	}
	mutex_unlock(&inode->inotify_mutex);
}

void inotify_unmount_inodes(struct list_head *list) { fsnotify_walk_sb_inodes(list, unmount_one); }
EXPORT_SYMBOL(inotify_unmount_inodes);

}
