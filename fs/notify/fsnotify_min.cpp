// No notification group and no watch is ever registered here: every event
// reaches nobody and no inode carries marks.
#include <orvane/fsnotify.h>

extern "C" {

void fsnotify(struct inode *, u32, void *, int, const char *, u32) {}
void __fsnotify_parent(struct dentry *, u32) {}
void __fsnotify_inode_delete(struct inode *) {}
void fsnotify_unmount_inodes(struct list_head *) {}
void inotify_inode_queue_event(struct inode *, u32, u32, const char *, struct inode *) {}
void inotify_dentry_parent_queue_event(struct dentry *, u32, u32, const char *) {}
void inotify_inode_is_dead(struct inode *) {}
void inotify_unmount_inodes(struct list_head *) {}

}
