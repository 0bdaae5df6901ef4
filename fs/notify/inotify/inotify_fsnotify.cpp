// The inotify backend of the notification core: which events an instance
// takes, the watch descriptor each queued event carries, and the
// FSN_IGNORED record every ended watch leaves behind.
#include "inotify_internal.h"
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {

struct kmem_cache *inotify_inode_mark_cachep;
struct kmem_cache *inotify_event_priv_cachep;

static struct notify_mark *mark_of(struct notify_group *group, struct inode *inode)
{
	spin_lock(&inode->i_lock);
	struct notify_mark *mark = fsnotify_mark_lookup(group, inode);
	spin_unlock(&inode->i_lock);
	return mark;
}

static bool inotify_should_send(struct notify_group *group, struct inode *inode, u32 mask)
{
	struct notify_mark *mark = mark_of(group, inode);
	if (!mark)
		return false;
	bool send = mark->mask & mask & ~FSN_EVENT_ON_CHILD;
	fsnotify_mark_release(mark);
	return send;
}

static struct inotify_event_private_data *event_priv_new(struct notify_group *group, int wd, gfp_t gfp)
{
	auto *priv = (struct inotify_event_private_data *)kmem_cache_alloc(inotify_event_priv_cachep, gfp);
	if (!priv)
		return nullptr;
	priv->fsnotify_event_priv_data.group = group;
	INIT_LIST_HEAD(&priv->fsnotify_event_priv_data.event_list);
	priv->wd = wd;
	return priv;
}

// Queues an event with its watch descriptor; 0 also when it merged or the
// overflow event went in instead.
static int queue_with_wd(struct notify_group *group, struct fsnotify_event *event, int wd, gfp_t gfp)
{
	struct inotify_event_private_data *priv = event_priv_new(group, wd, gfp);
	if (!priv)
		return -ENOMEM;
	int ret = fsnotify_queue_event(group, event, &priv->fsnotify_event_priv_data);
	if (ret)
		kmem_cache_free(inotify_event_priv_cachep, priv);
	if (ret != -EEXIST && ret != -ENOMEM)
		kill_fasync(&group->inotify_data.async_queue, SIGIO, KSI_POLL_IN);
	if (ret == -EEXIST || ret == -EOVERFLOW)
		ret = 0;
	return ret;
}

static int inotify_handle_event(struct notify_group *group, struct fsnotify_event *event)
{
	struct notify_mark *mark = mark_of(group, event->to_tell);
	if (!mark)
		return 0; // removed meanwhile
	auto *entry = container_of(mark, struct inotify_inode_mark_entry, fsn_entry);
	int ret = queue_with_wd(group, event, entry->wd, GFP_KERNEL);
	// After the event, so that the watch's FSN_IGNORED follows it.
	if (mark->mask & FSN_ONESHOT)
		fsnotify_mark_detach(mark);
	fsnotify_mark_release(mark);
	return ret;
}

void inotify_idr_remove(struct notify_group *group, struct inotify_inode_mark_entry *entry)
{
	struct inotify_data *data = &group->inotify_data;
	spin_lock(&data->idr_lock);
	int wd = entry->wd;
	if (wd == -1) {
		spin_unlock(&data->idr_lock);
		return;
	}
	void *found = idr_find(&data->wd_table, wd);
	if (!found) {
		spin_unlock(&data->idr_lock);
		return;
	}
	if (found != entry) {
		printk("<4>inotify: wd %d of entry %p maps to %p in group %p\n", wd, entry, found, group);
		entry->wd = -1;
		spin_unlock(&data->idr_lock);
		return;
	}
	idr_remove(&data->wd_table, wd);
	entry->wd = -1;
	spin_unlock(&data->idr_lock);
	// The caller holds another reference.
	fsnotify_mark_release(&entry->fsn_entry);
}

static void inotify_freeing_mark(struct notify_mark *mark, struct notify_group *group)
{
	auto *entry = container_of(mark, struct inotify_inode_mark_entry, fsn_entry);
	struct fsnotify_event *ignored =
		fsnotify_event_new(nullptr, FSN_IGNORED, nullptr, FSN_DATA_NONE, nullptr, 0, GFP_NOFS);
	if (ignored) {
		queue_with_wd(group, ignored, entry->wd, GFP_NOFS);
		fsnotify_event_release(ignored);
	}
	inotify_idr_remove(group, entry);
	atomic_dec(&group->inotify_data.user->inotify_watches);
}

static void inotify_free_event_priv(struct fsnotify_event_priv *priv)
{
	kmem_cache_free(inotify_event_priv_cachep, container_of(priv, struct inotify_event_private_data,
								 fsnotify_event_priv_data));
}

static int report_leak(int id, void *p, void *data)
{
	auto *entry = (struct inotify_inode_mark_entry *)p;
	static bool warned;
	if (warned)
		return 0;
	warned = true;
	printk("inotify closing but id=%d for entry=%p in group=%p still in idr.  Probably leaking memory\n", id, p,
	       data);
	printk("<4>entry->group=%p inode=%p wd=%d\n", entry->fsn_entry.group, entry->fsn_entry.inode, entry->wd);
	return 0;
}

static void inotify_free_group_priv(struct notify_group *group)
{
	struct inotify_data *data = &group->inotify_data;
	idr_for_each(&data->wd_table, report_leak, group);
	idr_remove_all(&data->wd_table);
	idr_destroy(&data->wd_table);
	user_struct_put(data->user);
}

constinit const struct notify_group_ops inotify_fsnotify_ops = {
	.should_send = inotify_should_send,
	.handle_event = inotify_handle_event,
	.free_group_priv = inotify_free_group_priv,
	.freeing_mark = inotify_freeing_mark,
	.free_event_priv = inotify_free_event_priv,
};

}
