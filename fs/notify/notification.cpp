// Notification events and the per-group queues. One event record serves
// every group that takes it: the first queue uses the holder embedded in
// the event, later ones allocate their own. A full queue ends in a single
// overflow event, and an event equal to the last queued one is dropped.
#include <orvane/fsnotify.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include "fsnotify_internal.h"

extern "C" {

// Also shows whether fsnotify_boot_init has run.
static struct kmem_cache *fsnotify_event_cachep;
static struct kmem_cache *fsnotify_event_holder_cachep;

// Shared by the groups whose queues overflow. Its first reference, from event_init, belongs to no
// queue, so balanced holds and releases never bring it to zero and send this static object to the
// slab.
struct fsnotify_event fsnotify_overflow_event;

static void event_holder_init(struct fsnotify_event_holder *holder)
{
	holder->event = nullptr;
	// An empty list head means the holder is on no queue. fsnotify_queue_event uses this to tell
	// whether the embedded holder is free.
	INIT_LIST_HEAD(&holder->event_list);
}

static void event_init(struct fsnotify_event *event)
{
	memset(event, 0, sizeof(*event));
	event_holder_init(&event->holder);
	spin_lock_init(&event->lock);
	atomic_set(&event->refcount, 1);
	INIT_LIST_HEAD(&event->private_data_list);
}

void fsnotify_event_hold(struct fsnotify_event *event) { atomic_inc(&event->refcount); }
EXPORT_SYMBOL(fsnotify_event_hold);

// The last release frees the event. By then each group must have taken its private data off the
// list, or the BUG_ON fires. The path was referenced when the event was made and is put here; an
// inode was not, so nothing is dropped for it.
void fsnotify_event_release(struct fsnotify_event *event)
{
	if (!atomic_dec_and_test(&event->refcount))
		return;
	if (event->data_type == FSN_DATA_PATH)
		path_put(&event->path);
	BUG_ON(!list_empty(&event->private_data_list));
	kfree(event->file_name);
	kmem_cache_free(fsnotify_event_cachep, event);
}
EXPORT_SYMBOL(fsnotify_event_release);

// Builds an event with one reference, which belongs to the caller. Returns nullptr when memory
// runs out; that happens before a path is referenced, so there is none to put back.
struct fsnotify_event *fsnotify_event_new(struct inode *to_tell, u32 mask, void *data, int data_kind,
					  const char *name, u32 cookie, gfp_t gfp)
{
	auto *event = (struct fsnotify_event *)kmem_cache_alloc(fsnotify_event_cachep, gfp);
	if (!event)
		return nullptr;
	event_init(event);
	if (name) {
		size_t len = strlen(name);
		event->file_name = (char *)kmalloc(len + 1, gfp);
		if (!event->file_name) {
			kmem_cache_free(fsnotify_event_cachep, event);
			return nullptr;
		}
		// The copy includes the terminator but name_len doesn't: "abc" is stored in 4 bytes with
		// name_len 3.
		memcpy(event->file_name, name, len + 1);
		event->name_len = len;
	}
	event->cookie = cookie;
	event->to_tell = to_tell;
	switch (data_kind) {
	// A file is reduced to its path, so the code that handles events later sees only a path, an
	// inode or nothing.
	case FSN_DATA_FILE: {
		struct file *file = (struct file *)data;
		event->path = file->f_path;
		path_get(&event->path);
		event->data_type = FSN_DATA_PATH;
		break;
	}
	case FSN_DATA_PATH:
		event->path = *(struct path *)data;
		path_get(&event->path);
		event->data_type = FSN_DATA_PATH;
		break;
	case FSN_DATA_INODE:
		// The pointer is stored without a reference of its own.
		event->inode = (struct inode *)data;
		event->data_type = FSN_DATA_INODE;
		break;
	case FSN_DATA_NONE:
		event->data_type = FSN_DATA_NONE;
		break;
	default:
		BUG();
	}
	event->mask = mask;
	return event;
}
EXPORT_SYMBOL(fsnotify_event_new);

static struct fsnotify_event_holder *holder_alloc(void)
{
	return (struct fsnotify_event_holder *)kmem_cache_alloc(fsnotify_event_holder_cachep, GFP_KERNEL);
}

static void holder_free(struct fsnotify_event_holder *holder)
{
	// The embedded holder is never freed on its own.
	if (holder)
		kmem_cache_free(fsnotify_event_holder_cachep, holder);
}

// Tells whether a new event would only repeat the last one queued. Comparing name_len first means
// that strcmp is reached only when both events have a name.
static bool events_equal(const struct fsnotify_event *old, const struct fsnotify_event *n)
{
	if (old->mask != n->mask || old->to_tell != n->to_tell || old->data_type != n->data_type ||
	    old->name_len != n->name_len)
		return false;
	switch (old->data_type) {
	case FSN_DATA_INODE:
		return !old->name_len || !strcmp(old->file_name, n->file_name);
	case FSN_DATA_PATH:
		return old->path.mnt == n->path.mnt && old->path.dentry == n->path.dentry;
	default:
		// Events without data aren't merged, except the overflow event with itself. That is what
		// keeps a full queue down to one overflow event at its end.
		return old == &fsnotify_overflow_event;
	}
}

// Puts the event at the tail of the group's queue. Only on a return of 0 is priv linked to the
// event; on -ENOMEM, -EEXIST or -EOVERFLOW it still belongs to the caller.
int fsnotify_queue_event(struct notify_group *group, struct fsnotify_event *event,
			 struct fsnotify_event_priv *priv)
{
	struct fsnotify_event_holder *spare = nullptr;
	int ret = 0;
	for (;;) {
		// Only an event already on another queue needs a holder of its own.
		if (!list_empty(&event->holder.event_list) && !spare) {
			// Allocated before the locks are taken because it may sleep, which the event's
			// spinlock forbids. The test above is therefore only a guess and is repeated under the
			// lock.
			spare = holder_alloc();
			if (!spare)
				return -ENOMEM;
		}
		mutex_lock(&group->notification_mutex);
		// With max_events 2, the third event is replaced by the overflow event and q_len becomes
		// 3. A fourth is replaced too, matches the last one queued and ends in -EEXIST.
		if (group->q_len >= group->max_events) {
			event = &fsnotify_overflow_event;
			priv = nullptr;
			ret = -EOVERFLOW;
		}
		spin_lock(&event->lock);
		struct fsnotify_event_holder *holder;
		// The embedded holder may have become free since the first test, for instance when another
		// group read the event. It is then used and the spare given back.
		if (list_empty(&event->holder.event_list)) {
			holder_free(spare);
			spare = nullptr;
			holder = &event->holder;
		} else if (spare) {
			holder = spare;
		} else {
			// The overflow event took the place of one that needed no holder.
			spin_unlock(&event->lock);
			mutex_unlock(&group->notification_mutex);
			// The next round allocates a spare for the overflow event. event, priv and ret keep
			// their new values, so the overflow is still reported even if the queue has drained
			// meanwhile.
			continue;
		}
		if (!list_empty(&group->notification_list)) {
			struct fsnotify_event_holder *last =
				list_last_entry(&group->notification_list, struct fsnotify_event_holder, event_list);
			if (events_equal(last->event, event)) {
				spin_unlock(&event->lock);
				mutex_unlock(&group->notification_mutex);
				holder_free(spare);
				return -EEXIST;
			}
		}
		group->q_len++;
		holder->event = event;
		// The queue's own reference, handed to whoever takes the event off. The caller of this
		// function keeps its own.
		fsnotify_event_hold(event);
		list_add_tail(&holder->event_list, &group->notification_list);
		if (priv)
			list_add_tail(&priv->event_list, &event->private_data_list);
		spin_unlock(&event->lock);
		mutex_unlock(&group->notification_mutex);
		wake_up_all(&group->notification_waitq);
		return ret;
	}
}
EXPORT_SYMBOL(fsnotify_queue_event);

bool fsnotify_queue_empty(struct notify_group *group)
{
	BUG_ON(!mutex_is_locked(&group->notification_mutex));
	return list_empty(&group->notification_list);
}
EXPORT_SYMBOL(fsnotify_queue_empty);

struct fsnotify_event *fsnotify_queue_peek(struct notify_group *group)
{
	BUG_ON(!mutex_is_locked(&group->notification_mutex));
	// The queue must not be empty: on an empty list this would treat the list head as a holder.
	// Callers test with fsnotify_queue_empty under the same mutex.
	return list_first_entry(&group->notification_list, struct fsnotify_event_holder, event_list)->event;
}
EXPORT_SYMBOL(fsnotify_queue_peek);

struct fsnotify_event *fsnotify_queue_take(struct notify_group *group)
{
	BUG_ON(!mutex_is_locked(&group->notification_mutex));
	struct fsnotify_event_holder *holder =
		list_first_entry(&group->notification_list, struct fsnotify_event_holder, event_list);
	struct fsnotify_event *event = holder->event;
	spin_lock(&event->lock);
	holder->event = nullptr;
	// Leaves the embedded holder reading as free, so the event can use it again on another queue.
	list_del_init(&holder->event_list);
	spin_unlock(&event->lock);
	// Only a separately allocated holder goes back to the slab; the embedded one lives and dies
	// with the event.
	if (holder != &event->holder)
		holder_free(holder);
	group->q_len--;
	return event;
}
EXPORT_SYMBOL(fsnotify_queue_take);

// Unlinks and returns this group's private data, which the caller then owns, or nullptr if there
// is none. The callers hold event->lock, since other groups share the list.
struct fsnotify_event_priv *fsnotify_take_event_priv(struct notify_group *group, struct fsnotify_event *event)
{
	struct fsnotify_event_priv *priv;
	list_for_each_entry(priv, &event->private_data_list, event_list) {
		if (priv->group == group) {
			list_del_init(&priv->event_list);
			return priv;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(fsnotify_take_event_priv);

void fsnotify_queue_flush(struct notify_group *group)
{
	mutex_lock(&group->notification_mutex);
	while (!fsnotify_queue_empty(group)) {
		// Private data must come off before the release: if this is the last reference,
		// fsnotify_event_release BUGs on a list that isn't empty.
		struct fsnotify_event *event = fsnotify_queue_take(group);
		if (group->ops->free_event_priv) {
			spin_lock(&event->lock);
			struct fsnotify_event_priv *priv = fsnotify_take_event_priv(group, event);
			spin_unlock(&event->lock);
			if (priv)
				group->ops->free_event_priv(priv);
		}
		fsnotify_event_release(event);
	}
	mutex_unlock(&group->notification_mutex);
}
EXPORT_SYMBOL(fsnotify_queue_flush);

int fsnotify_boot_init(void)
{
	if (fsnotify_event_cachep)
		return 0;
	fsnotify_event_cachep =
		kmem_cache_create("fsnotify_event", sizeof(struct fsnotify_event), 0, SLAB_PANIC, nullptr);
	fsnotify_event_holder_cachep = kmem_cache_create("fsnotify_event_holder",
							 sizeof(struct fsnotify_event_holder), 0, SLAB_PANIC, nullptr);
	// Set up once, after the guard above. Running it again would reset the reference count and
	// holder while queues may still point at the event.
	event_init(&fsnotify_overflow_event);
	fsnotify_overflow_event.mask = FSN_Q_OVERFLOW;
	fsnotify_groups_boot_init();
	return 0;
}
fs_initcall(fsnotify_boot_init);

}
