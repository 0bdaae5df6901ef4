// Notification groups: one per listener, on a global list that delivery
// walks under a sleepable-RCU read lock. A group lives while it has
// references and, after the last one, until its last mark is detached.
#include "fsnotify_internal.h"
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/printk.h>

extern "C" {

LIST_HEAD(fsnotify_groups);
struct srcu_struct fsnotify_grp_srcu;
DEFINE_MUTEX(fsnotify_grp_mutex);
u32 fsnotify_mask;

// Readers walk the list forward while a writer changes it: the new entry
// is complete before it is published, and a removed one keeps its next.
static void group_list_add(struct notify_group *group)
{
	struct list_head *n = &group->group_list;
	n->next = fsnotify_groups.next;
	n->prev = &fsnotify_groups;
	smp_wmb();
	fsnotify_groups.next->prev = n;
	fsnotify_groups.next = n;
}

static void group_list_del(struct notify_group *group)
{
	__list_del_entry(&group->group_list);
	group->group_list.prev = (struct list_head *)LIST_POISON2;
}

void fsnotify_groups_boot_init(void)
{
	if (init_srcu_struct(&fsnotify_grp_srcu))
		panic("fsnotify: no memory for the group list\n");
}

void fsnotify_global_mask_update(void)
{
	u32 mask = 0;
	int idx = srcu_read_lock(&fsnotify_grp_srcu);
	struct notify_group *group;
	list_for_each_entry(group, &fsnotify_groups, group_list)
		mask |= group->mask;
	srcu_read_unlock(&fsnotify_grp_srcu, idx);
	fsnotify_mask = mask;
}
EXPORT_SYMBOL(fsnotify_global_mask_update);

void fsnotify_group_mask_update(struct notify_group *group)
{
	u32 mask = 0;
	spin_lock(&group->mark_lock);
	struct notify_mark *mark;
	list_for_each_entry(mark, &group->mark_entries, g_list)
		mask |= mark->mask;
	spin_unlock(&group->mark_lock);
	u32 old = group->mask;
	group->mask = mask;
	if (old != mask)
		fsnotify_global_mask_update();
}
EXPORT_SYMBOL(fsnotify_group_mask_update);

static void group_free(struct notify_group *group)
{
	fsnotify_queue_flush(group);
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	kfree(group);
}

void fsnotify_group_marks_put(struct notify_group *group)
{
	if (atomic_dec_and_test(&group->num_marks))
		group_free(group);
}

void fsnotify_group_evict(struct notify_group *group)
{
	mutex_lock(&fsnotify_grp_mutex);
	if (group->on_group_list) {
		group_list_del(group);
		group->on_group_list = false;
	}
	mutex_unlock(&fsnotify_grp_mutex);
}
EXPORT_SYMBOL(fsnotify_group_evict);

void fsnotify_group_release(struct notify_group *group)
{
	if (!atomic_dec_and_mutex_lock(&group->refcount, &fsnotify_grp_mutex))
		return;
	if (group->on_group_list) {
		group_list_del(group);
		group->on_group_list = false;
	}
	mutex_unlock(&fsnotify_grp_mutex);
	// No delivery may still be looking at it when its marks go.
	synchronize_srcu(&fsnotify_grp_srcu);
	fsnotify_global_mask_update();
	fsnotify_marks_clear_group(group);
	fsnotify_group_marks_put(group);
}
EXPORT_SYMBOL(fsnotify_group_release);

struct notify_group *fsnotify_group_obtain(u32 group_num, u32 mask, const struct notify_group_ops *ops)
{
	auto *group = (struct notify_group *)kzalloc(sizeof(struct notify_group), GFP_KERNEL);
	if (!group)
		return (struct notify_group *)ERR_PTR(-ENOMEM);
	atomic_set(&group->refcount, 1);
	group->group_num = group_num;
	group->mask = mask;
	mutex_init(&group->notification_mutex, "&group->notification_mutex");
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->q_len = 0;
	group->max_events = 0xffffffffu;
	spin_lock_init(&group->mark_lock);
	atomic_set(&group->num_marks, 0);
	INIT_LIST_HEAD(&group->mark_entries);
	group->ops = ops;

	mutex_lock(&fsnotify_grp_mutex);
	struct notify_group *old;
	list_for_each_entry(old, &fsnotify_groups, group_list) {
		if (old->group_num != group_num)
			continue;
		bool same = old->mask == mask && old->ops == ops;
		if (same)
			atomic_inc(&old->refcount);
		mutex_unlock(&fsnotify_grp_mutex);
		kfree(group);
		return same ? old : (struct notify_group *)ERR_PTR(-EEXIST);
	}
	group_list_add(group);
	group->on_group_list = true;
	atomic_inc(&group->num_marks);
	mutex_unlock(&fsnotify_grp_mutex);
	if (mask)
		fsnotify_global_mask_update();
	return group;
}
EXPORT_SYMBOL(fsnotify_group_obtain);

}
