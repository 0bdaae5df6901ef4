// Delivery: the hooks the VFS calls when something happens to an inode.
// With nobody listening, or nobody for this inode, a hook costs three
// unlocked tests; only then are the groups walked and one event made for
// all of them.
#include "fsnotify_internal.h"
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/sched.h>
#include <orvane/export.h>

extern "C" {

void fsnotify(struct inode *to_tell, u32 mask, void *data, int data_kind, const char *name, u32 cookie)
{
	u32 test_mask = mask & ~FSN_EVENT_ON_CHILD;
	if (list_empty(&fsnotify_groups) || !(test_mask & fsnotify_mask) || !(test_mask & to_tell->i_fsnotify_mask))
		return;
	struct fsnotify_event *event = nullptr;
	int idx = srcu_read_lock(&fsnotify_grp_srcu);
	struct notify_group *group;
	list_for_each_entry(group, &fsnotify_groups, group_list) {
		if (!(test_mask & group->mask) || !group->ops->should_send(group, to_tell, mask))
			continue;
		if (!event) {
			event = fsnotify_event_new(to_tell, mask, data, data_kind, name, cookie, GFP_KERNEL);
			// Without memory nobody else hears of it either.
			if (!event)
				break;
		}
		group->ops->handle_event(group, event);
	}
	srcu_read_unlock(&fsnotify_grp_srcu, idx);
	if (event)
		fsnotify_event_release(event);
}
EXPORT_SYMBOL(fsnotify);

static bool watches_children(const struct inode *inode)
{
	return (inode->i_fsnotify_mask & FSN_EVENT_ON_CHILD) && (inode->i_fsnotify_mask & FSN_EVENTS_ON_CHILD);
}

void __fsnotify_parent(struct dentry *dentry, u32 mask)
{
	if (!(dentry->d_flags & DENTRY_PARENT_WATCHED))
		return;
	spin_lock(&dentry->d_lock);
	struct dentry *parent = dentry->d_parent;
	struct inode *p_inode = parent->d_inode;
	if (!p_inode || !watches_children(p_inode)) {
		// Stale flags: the parent stopped watching; put its children right.
		dget(parent);
		spin_unlock(&dentry->d_lock);
		if (p_inode)
			fsnotify_child_flags_update(p_inode);
		dput(parent);
		return;
	}
	if (!(p_inode->i_fsnotify_mask & mask)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	dget(parent);
	spin_unlock(&dentry->d_lock);
	fsnotify(p_inode, mask | FSN_EVENT_ON_CHILD, dentry->d_inode, FSN_DATA_INODE,
		 (const char *)dentry->d_name.name, 0);
	dput(parent);
}
EXPORT_SYMBOL(__fsnotify_parent);

void __fsnotify_inode_delete(struct inode *inode) { fsnotify_marks_clear_inode(inode); }
EXPORT_SYMBOL(__fsnotify_inode_delete);

static bool sweep_skips(const struct inode *inode)
{
	return (inode->i_state & (IST_NEW | IST_WILL_FREE | IST_FREEING | IST_CLEAR)) || !atomic_read(&inode->i_count);
}

// The walk keeps a reference on the inode it is at, so its place on the
// list holds while inode_lock is dropped; the one before is let go only
// then. The caller (invalidate_inodes) holds iprune_sem, so unused inodes
// further on are not pruned meanwhile.
void fsnotify_walk_sb_inodes(struct list_head *list, void (*fn)(struct inode *inode)) NO_THREAD_SAFETY_ANALYSIS
{
	struct inode *held = nullptr;
	struct list_head *pos = list->next;
	while (pos != list) {
		struct inode *inode = list_entry(pos, struct inode, i_sb_list);
		if (sweep_skips(inode)) {
			pos = pos->next;
			continue;
		}
		__iget(inode);
		spin_unlock(&inode_lock);
		if (held)
			iput(held);
		fn(inode);
		held = inode;
		spin_lock(&inode_lock);
		pos = inode->i_sb_list.next;
	}
	if (held) {
		spin_unlock(&inode_lock);
		iput(held);
		spin_lock(&inode_lock);
	}
}

static void sweep_one(struct inode *inode)
{
	fsnotify(inode, FSN_UNMOUNT, inode, FSN_DATA_INODE, nullptr, 0);
	fsnotify_marks_clear_inode(inode);
}

void fsnotify_sweep_unmount(struct superblock *sb)
	// called with inode_lock held; drops it around each watch's removal
	NO_THREAD_SAFETY_ANALYSIS
{
	fsnotify_walk_sb_inodes(&sb->s_inodes, sweep_one);
	spin_unlock(&inode_lock);
	// Marks detached elsewhere meanwhile (a closing listener) still pin
	// inodes until their detach finishes.
	while (atomic_read(&sb->s_fsnotify_marks)) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&sb->s_fsnotify_marks_wq, &wait, TASK_UNINTERRUPTIBLE);
		if (atomic_read(&sb->s_fsnotify_marks))
			schedule();
		finish_wait(&sb->s_fsnotify_marks_wq, &wait);
	}
	spin_lock(&inode_lock);
}
EXPORT_SYMBOL(fsnotify_sweep_unmount);

}
