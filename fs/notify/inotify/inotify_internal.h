// fs/notify/inotify/inotify_internal.h: what the inotify files share.
#pragma once
#include <orvane/inotify.h>
#include <orvane/slab.h>

extern "C" {
extern struct kmem_cache *inotify_inode_mark_cachep;
extern struct kmem_cache *inotify_event_priv_cachep;
extern const struct notify_group_ops inotify_fsnotify_ops;
// Takes a watch out of its instance's descriptor table, dropping the
// table's reference; nothing when it is in none.
void inotify_idr_remove(struct notify_group *group, struct inotify_inode_mark_entry *entry);
}
