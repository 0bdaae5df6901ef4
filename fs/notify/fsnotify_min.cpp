// No notification group and no watch is ever registered here: every event
// reaches nobody and no inode carries marks.
#include <orvane/fsnotify.h>
#include <orvane/atomic.h>

extern "C" {

void fsnotify(struct inode *, u32, void *, int, const char *, u32) {}
void __fsnotify_parent(struct dentry *, u32) {}
void __fsnotify_inode_delete(struct inode *) {}
void fsnotify_unmount_inodes(struct list_head *) {}
void inotify_inode_queue_event(struct inode *, u32, u32, const char *, struct inode *) {}
void inotify_dentry_parent_queue_event(struct dentry *, u32, u32, const char *) {}
void inotify_inode_is_dead(struct inode *) {}
void inotify_unmount_inodes(struct list_head *) {}

// Nobody reads the cookies yet, but the two halves of a move still get
// one of their own.
static atomic_t fsnotify_cookie;
static atomic_t inotify_cookie;
u32 fsnotify_get_cookie(void) { return (u32)atomic_inc_return(&fsnotify_cookie); }
u32 inotify_get_cookie(void) { return (u32)atomic_inc_return(&inotify_cookie); }

}
