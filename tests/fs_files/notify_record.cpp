// The notification calls of this program record what they are told, in
// place of the kernel's, so the tests see the events the VFS reports.
#include "notify_record.h"
#include <orvane/fsnotify.h>

std::vector<notify_call> notify_calls;

extern "C" {

void fsnotify(struct inode *inode, u32 mask, void *data, int data_kind, const char *, u32)
{
	notify_calls.push_back({"fsnotify", inode, mask, data, data_kind});
}
void __fsnotify_parent(struct dentry *dentry, u32 mask) { notify_calls.push_back({"parent", dentry, mask}); }
void __fsnotify_inode_delete(struct inode *) {}
void fsnotify_sweep_unmount(struct superblock *) {}
void inotify_inode_queue_event(struct inode *inode, u32 mask, u32, const char *, struct inode *)
{
	notify_calls.push_back({"inotify", inode, mask});
}
void inotify_dentry_parent_queue_event(struct dentry *dentry, u32 mask, u32, const char *)
{
	notify_calls.push_back({"inotify parent", dentry, mask});
}
void inotify_inode_is_dead(struct inode *) {}
void inotify_unmount_inodes(struct list_head *) {}

}
