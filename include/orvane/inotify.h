// include/orvane/inotify.h: watching files from user space through a
// descriptor (each instance a notification group, each watch a mark), and
// the older in-kernel watch interface for modules, which keeps its own
// watch lists on the inodes.
#pragma once
#include <orvane/fsnotify.h>
#include <orvane/idr.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>
#include <orvane/abi/inotify.h>

// The events a watch may ask for, and what a record may show.
#define INOTIFY_WATCH_EVENTS 0xfffu
#define INOTIFY_RECORD_MASK 0x4000efffu

#define INOTIFYFS_MAGIC 0x2bad1dea

extern "C" {
struct inode;
struct dentry;

// A watch: the core's mark and its descriptor (-1 while in no table).
struct inotify_inode_mark_entry {
	struct notify_mark fsn_entry;
	int wd;
};

// The descriptor of the watch that matched, on a queued event.
struct inotify_event_private_data {
	struct fsnotify_event_priv fsnotify_event_priv_data;
	int wd;
};

// The limits, as /proc/sys/fs/inotify shows them.
extern int inotify_max_user_instances;
extern int inotify_max_user_watches;
extern int inotify_max_queued_events;

// Start-up: the internal filesystem, the caches and the limits' sysctls.
int inotify_user_setup(void);

// ---- the in-kernel interface ----
struct inotify_watch;

struct inotify_operations {
	void (*watch_event)(struct inotify_watch *watch, u32 wd, u32 mask, u32 cookie, const char *name,
			    struct inode *inode);
	void (*watch_free)(struct inotify_watch *watch);
};

struct inotify_listener {
	struct idr idr;
	struct mutex mutex;
	struct list_head watches;
	atomic_t count;
	u32 last_wd;
	const struct inotify_operations *in_ops;
};

// Allocated by the module and set up with inotify_init_watch.
struct inotify_watch {
	struct list_head h_list; // on the listener's list
	struct list_head i_list; // on the inode's list
	atomic_t count;
	struct inotify_listener *ih;
	struct inode *inode;
	s32 wd;
	u32 mask;
};

struct inotify_listener *inotify_init(const struct inotify_operations *ops);
void inotify_init_watch(struct inotify_watch *watch);
void get_inotify_watch(struct inotify_watch *watch);
void put_inotify_watch(struct inotify_watch *watch);
s32 inotify_add_watch(struct inotify_listener *ih, struct inotify_watch *watch, struct inode *inode, u32 mask);
s32 inotify_find_watch(struct inotify_listener *ih, struct inode *inode, struct inotify_watch **watchp);
s32 inotify_find_update_watch(struct inotify_listener *ih, struct inode *inode, u32 mask);
int inotify_rm_wd(struct inotify_listener *ih, u32 wd);
int inotify_rm_watch(struct inotify_listener *ih, struct inotify_watch *watch);
void inotify_remove_watch_locked(struct inotify_listener *ih, struct inotify_watch *watch);
void inotify_destroy(struct inotify_listener *ih);
}
