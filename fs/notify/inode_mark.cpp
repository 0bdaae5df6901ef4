// Marks: one group's interest in one inode, on both the inode's and the
// group's list. Lock order: the mark's lock, the group's mark_lock, the
// inode's i_lock. An attached mark pins its inode and is counted in the
// super block, so unmount can wait for the last one to let go.
#include "fsnotify_internal.h"
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

void fsnotify_mark_setup(struct notify_mark *mark, void (*free_mark)(struct notify_mark *mark))
{
	memset(mark, 0, sizeof(*mark));
	spin_lock_init(&mark->lock);
	atomic_set(&mark->refcount, 1);
	INIT_HLIST_NODE(&mark->i_list);
	INIT_LIST_HEAD(&mark->g_list);
	INIT_LIST_HEAD(&mark->i_free_list);
	INIT_LIST_HEAD(&mark->g_free_list);
	mark->free_mark = free_mark;
}
EXPORT_SYMBOL(fsnotify_mark_setup);

void fsnotify_mark_hold(struct notify_mark *mark) { atomic_inc(&mark->refcount); }
EXPORT_SYMBOL(fsnotify_mark_hold);

void fsnotify_mark_release(struct notify_mark *mark)
{
	if (atomic_dec_and_test(&mark->refcount))
		mark->free_mark(mark);
}
EXPORT_SYMBOL(fsnotify_mark_release);

// With i_lock held.
static void inode_mask_recalc(struct inode *inode)
{
	u32 mask = 0;
	struct notify_mark *mark;
	hlist_for_each_entry(mark, &inode->i_fsnotify_mark_entries, i_list)
		mask |= mark->mask;
	inode->i_fsnotify_mask = mask;
}

void fsnotify_inode_mask_update(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	inode_mask_recalc(inode);
	spin_unlock(&inode->i_lock);
	fsnotify_child_flags_update(inode);
}
EXPORT_SYMBOL(fsnotify_inode_mask_update);

void fsnotify_child_flags_update(struct inode *inode)
{
	if (!S_ISDIR(inode->i_mode))
		return;
	u32 mask = inode->i_fsnotify_mask;
	bool watched = (mask & FSN_EVENT_ON_CHILD) && (mask & FSN_EVENTS_ON_CHILD);
	dentry_children_flag_set(inode, DENTRY_PARENT_WATCHED, watched);
}
EXPORT_SYMBOL(fsnotify_child_flags_update);

void dentry_children_flag_set(struct inode *dir, unsigned int flag, bool on)
{
	spin_lock(&dcache_lock);
	struct dentry *alias;
	list_for_each_entry(alias, &dir->i_dentry, d_alias) {
		struct dentry *child;
		list_for_each_entry(child, &alias->d_subdirs, d_u.d_child) {
			if (!child->d_inode)
				continue;
			spin_lock(&child->d_lock);
			if (on)
				child->d_flags |= flag;
			else
				child->d_flags &= ~flag;
			spin_unlock(&child->d_lock);
		}
	}
	spin_unlock(&dcache_lock);
}

struct notify_mark *fsnotify_mark_lookup(struct notify_group *group, struct inode *inode)
{
	struct notify_mark *mark;
	hlist_for_each_entry(mark, &inode->i_fsnotify_mark_entries, i_list) {
		if (mark->group == group) {
			fsnotify_mark_hold(mark);
			return mark;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(fsnotify_mark_lookup);

int fsnotify_mark_attach(struct notify_mark *mark, struct notify_group *group, struct inode *inode)
{
	if (!igrab(inode))
		return -EINVAL;
	spin_lock(&mark->lock);
	spin_lock(&group->mark_lock);
	spin_lock(&inode->i_lock);
	struct notify_mark *old = fsnotify_mark_lookup(group, inode);
	if (old) {
		spin_unlock(&inode->i_lock);
		spin_unlock(&group->mark_lock);
		spin_unlock(&mark->lock);
		iput(inode);
		fsnotify_mark_release(old);
		return -EEXIST;
	}
	mark->group = group;
	mark->inode = inode;
	mark->flags |= FSN_MARK_FLAG_INODE;
	atomic_inc(&inode->i_sb->s_fsnotify_marks);
	hlist_add_head(&mark->i_list, &inode->i_fsnotify_mark_entries);
	list_add(&mark->g_list, &group->mark_entries);
	fsnotify_mark_hold(mark);
	atomic_inc(&group->num_marks);
	inode_mask_recalc(inode);
	spin_unlock(&inode->i_lock);
	spin_unlock(&group->mark_lock);
	spin_unlock(&mark->lock);
	fsnotify_child_flags_update(inode);
	return 0;
}
EXPORT_SYMBOL(fsnotify_mark_attach);

void fsnotify_mark_detach(struct notify_mark *mark)
{
	spin_lock(&mark->lock);
	struct notify_group *group = mark->group;
	if (!group) {
		spin_unlock(&mark->lock);
		return;
	}
	// The caller's own reference keeps the record past the attached one.
	BUG_ON(atomic_read(&mark->refcount) < 2);
	struct inode *inode = mark->inode;
	spin_lock(&group->mark_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init(&mark->i_list);
	list_del_init(&mark->g_list);
	mark->inode = nullptr;
	mark->group = nullptr;
	atomic_dec(&mark->refcount);
	inode_mask_recalc(inode);
	spin_unlock(&inode->i_lock);
	spin_unlock(&group->mark_lock);
	spin_unlock(&mark->lock);

	if (group->ops->freeing_mark)
		group->ops->freeing_mark(mark, group);
	if (mark->flags & FSN_MARK_FLAG_INODE) {
		struct superblock *sb = inode->i_sb;
		mark->flags &= ~FSN_MARK_FLAG_INODE;
		iput(inode);
		if (atomic_dec_and_test(&sb->s_fsnotify_marks))
			wake_up_all(&sb->s_fsnotify_marks_wq);
	}
	fsnotify_group_marks_put(group);
}
EXPORT_SYMBOL(fsnotify_mark_detach);

void fsnotify_marks_clear_inode(struct inode *inode)
{
	LIST_HEAD(free_list);
	spin_lock(&inode->i_lock);
	struct notify_mark *mark, *tmp;
	struct hlist_node *next;
	hlist_for_each_entry_safe(mark, next, &inode->i_fsnotify_mark_entries, i_list) {
		list_add(&mark->i_free_list, &free_list);
		hlist_del_init(&mark->i_list);
		fsnotify_mark_hold(mark);
	}
	spin_unlock(&inode->i_lock);
	list_for_each_entry_safe(mark, tmp, &free_list, i_free_list) {
		list_del_init(&mark->i_free_list);
		fsnotify_mark_detach(mark);
		fsnotify_mark_release(mark);
	}
}
EXPORT_SYMBOL(fsnotify_marks_clear_inode);

void fsnotify_marks_clear_group(struct notify_group *group)
{
	LIST_HEAD(free_list);
	spin_lock(&group->mark_lock);
	struct notify_mark *mark, *tmp;
	list_for_each_entry_safe(mark, tmp, &group->mark_entries, g_list) {
		list_add(&mark->g_free_list, &free_list);
		list_del_init(&mark->g_list);
		fsnotify_mark_hold(mark);
	}
	spin_unlock(&group->mark_lock);
	list_for_each_entry_safe(mark, tmp, &free_list, g_free_list) {
		list_del_init(&mark->g_free_list);
		fsnotify_mark_detach(mark);
		fsnotify_mark_release(mark);
	}
}
EXPORT_SYMBOL(fsnotify_marks_clear_group);

}
