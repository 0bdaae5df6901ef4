// include/orvane/fsnotify.h: the notification core. Groups (one per
// listener) put marks on inodes; the VFS hooks below deliver events to
// the groups whose marks want them, onto each group's own queue.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/path.h>
#include <orvane/gfp.h>
#include <orvane/idr.h>
#include <orvane/abi/inotify.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>

// Event bits; those that reach user space in inotify records are the
// record's own values.
#define FSN_ACCESS IN_ACCESS
#define FSN_MODIFY IN_MODIFY
#define FSN_ATTRIB IN_ATTRIB
#define FSN_CLOSE_WRITE IN_CLOSE_WRITE
#define FSN_CLOSE_NOWRITE IN_CLOSE_NOWRITE
#define FSN_OPEN IN_OPEN
#define FSN_MOVED_FROM IN_MOVED_FROM
#define FSN_MOVED_TO IN_MOVED_TO
#define FSN_CREATE IN_CREATE
#define FSN_DELETE IN_DELETE
#define FSN_DELETE_SELF IN_DELETE_SELF
#define FSN_MOVE_SELF IN_MOVE_SELF
#define FSN_UNMOUNT IN_UNMOUNT
#define FSN_Q_OVERFLOW IN_Q_OVERFLOW
#define FSN_IGNORED IN_IGNORED
#define FSN_EVENT_ON_CHILD 0x08000000u
#define FSN_ISDIR IN_ISDIR
#define FSN_ONESHOT IN_ONESHOT

// What a directory may hear about its children.
#define FSN_EVENTS_ON_CHILD 0x3ffu

// What the data of an event is.
#define FSN_DATA_NONE 0
#define FSN_DATA_PATH 1
#define FSN_DATA_INODE 2
#define FSN_DATA_FILE 3 // on input only: becomes a path

// Mark flag: attached, holding an inode reference counted in the super block.
#define FSN_MARK_FLAG_INODE 0x4u

extern "C" {
struct inode;
struct dentry;
struct file;
struct superblock;
struct notify_group;
struct notify_mark;
struct fsnotify_event;

// Places an event on one group's queue.
struct fsnotify_event_holder {
	struct fsnotify_event *event;
	struct list_head event_list;
};

// A group's own data on an event; backends embed it first.
struct fsnotify_event_priv {
	struct notify_group *group;
	struct list_head event_list;
};

// One event, shared by every group that queues it.
struct fsnotify_event {
	struct fsnotify_event_holder holder; // for the first queue
	spinlock_t lock;                     // holders and the private list
	struct inode *to_tell;               // valid only during delivery
	union {
		struct path path;
		struct inode *inode;
	};
	int data_type;
	atomic_t refcount;
	u32 mask;
	u32 cookie;
	char *file_name;
	size_t name_len;
	struct list_head private_data_list;
};

struct notify_group_ops {
	bool (*should_send)(struct notify_group *group, struct inode *inode, u32 mask);
	int (*handle_event)(struct notify_group *group, struct fsnotify_event *event);
	void (*free_group_priv)(struct notify_group *group);
	void (*freeing_mark)(struct notify_mark *mark, struct notify_group *group);
	void (*free_event_priv)(struct fsnotify_event_priv *priv);
};

struct fasync_struct;
struct user_struct;

// The backend part of an inotify group.
struct inotify_data {
	spinlock_t idr_lock;
	struct idr wd_table; // watch descriptor -> mark
	int last_wd;
	struct fasync_struct *async_queue;
	struct user_struct *user;
};

struct notify_group {
	struct list_head group_list;
	u32 mask;
	atomic_t refcount;
	u32 group_num;
	const struct notify_group_ops *ops;
	struct mutex notification_mutex;
	struct list_head notification_list; // holders, oldest first
	struct waitqueue_head notification_waitq;
	u32 q_len;
	u32 max_events;
	spinlock_t mark_lock;
	atomic_t num_marks; // one per mark, plus one while the group is alive
	struct list_head mark_entries;
	bool on_group_list;
	union {
		void *private_data;
		struct inotify_data inotify_data;
	};
};

struct notify_mark {
	u32 mask;
	atomic_t refcount;
	struct inode *inode;
	struct notify_group *group;
	struct hlist_node i_list;
	struct list_head g_list;
	spinlock_t lock;
	struct list_head i_free_list;
	struct list_head g_free_list;
	void (*free_mark)(struct notify_mark *mark);
	u32 flags;
};

// ---- VFS hooks ----

// Delivers an event that happened to inode.
void fsnotify(struct inode *to_tell, u32 mask, void *data, int data_kind, const char *name, u32 cookie);
// Hands a child's event to its parent when the parent watches its children.
void __fsnotify_parent(struct dentry *dentry, u32 mask);
// Whether an event of mask on dentry's inode has anybody to reach through
// the hooks a file event calls (the inode's legacy watches, its marks, its
// parent's watches of either kind): false exactly when each of them would
// stop at its first test, so an unwatched file pays for this alone and a
// watched one gets the same calls as without it.
static inline bool fsnotify_file_event_wanted(const struct dentry *dentry, const struct inode *inode, u32 mask)
{
	return (dentry->d_flags & (DENTRY_PARENT_WATCHED | DENTRY_LEGACY_PARENT_WATCHED)) ||
	       !list_empty(&inode->inotify_watches) || (mask & ~FSN_EVENT_ON_CHILD & inode->i_fsnotify_mask);
}
// Detaches every mark from an inode that is going away.
void __fsnotify_inode_delete(struct inode *inode);
// At unmount, entered with inode_lock held (released and retaken): tells
// every watched inode of sb, drops the marks and waits until none pins one.
void fsnotify_sweep_unmount(struct superblock *sb);
// A new cookie tying the two halves of a move event together.
u32 fsnotify_get_cookie(void);
// Sets or clears DENTRY_PARENT_WATCHED on a directory's children.
void fsnotify_child_flags_update(struct inode *inode);

// ---- events and queues ----
struct fsnotify_event *fsnotify_event_new(struct inode *to_tell, u32 mask, void *data, int data_kind,
					  const char *name, u32 cookie, gfp_t gfp);
void fsnotify_event_hold(struct fsnotify_event *event);
void fsnotify_event_release(struct fsnotify_event *event);
// 0, -EOVERFLOW (the overflow event went in instead), -EEXIST (merged with
// the last one) or -ENOMEM. On failure priv is not attached.
int fsnotify_queue_event(struct notify_group *group, struct fsnotify_event *event,
			 struct fsnotify_event_priv *priv);
// The next three want notification_mutex held.
bool fsnotify_queue_empty(struct notify_group *group);
struct fsnotify_event *fsnotify_queue_peek(struct notify_group *group);
struct fsnotify_event *fsnotify_queue_take(struct notify_group *group);
// With event->lock held.
struct fsnotify_event_priv *fsnotify_take_event_priv(struct notify_group *group, struct fsnotify_event *event);
void fsnotify_queue_flush(struct notify_group *group);
// The shared overflow event (for tests and backends that recognise it).
extern struct fsnotify_event fsnotify_overflow_event;

// ---- groups ----
struct notify_group *fsnotify_group_obtain(u32 group_num, u32 mask, const struct notify_group_ops *ops);
void fsnotify_group_release(struct notify_group *group);
void fsnotify_group_evict(struct notify_group *group);
void fsnotify_group_mask_update(struct notify_group *group);
void fsnotify_global_mask_update(void);
// OR of every group's mask.
extern u32 fsnotify_mask;

// ---- marks ----
void fsnotify_mark_setup(struct notify_mark *mark, void (*free_mark)(struct notify_mark *mark));
void fsnotify_mark_hold(struct notify_mark *mark);
void fsnotify_mark_release(struct notify_mark *mark);
// With inode->i_lock held; the mark comes back with a reference.
struct notify_mark *fsnotify_mark_lookup(struct notify_group *group, struct inode *inode);
int fsnotify_mark_attach(struct notify_mark *mark, struct notify_group *group, struct inode *inode);
void fsnotify_mark_detach(struct notify_mark *mark);
void fsnotify_inode_mask_update(struct inode *inode);
void fsnotify_marks_clear_inode(struct inode *inode);
void fsnotify_marks_clear_group(struct notify_group *group);

// Slab caches, the overflow event and the group-list domain.
int fsnotify_boot_init(void);

// ---- the older in-kernel watch interface (include/orvane/inotify.h) ----
void inotify_inode_queue_event(struct inode *inode, u32 mask, u32 cookie, const char *name,
			       struct inode *child);
void inotify_dentry_parent_queue_event(struct dentry *dentry, u32 mask, u32 cookie, const char *name);
void inotify_inode_is_dead(struct inode *inode);
u32 inotify_get_cookie(void);
// At unmount: removes the watches of every inode on an s_inodes list;
// entered with inode_lock held, which it may release and take again.
void inotify_unmount_inodes(struct list_head *list);
}
