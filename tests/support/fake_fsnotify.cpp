// Host stand-in for the notification core that records the events sent to
// inodes (fsnotify), so a test sees which mask a change produced.
#include "fake_fsnotify.h"
#include <orvane/fsnotify.h>

extern "C" {
struct fake_fsnotify_event fake_fsnotify_events[16];
int fake_fsnotify_count;

void fake_fsnotify_reset(void) { fake_fsnotify_count = 0; }

void fsnotify(struct inode *inode, u32 mask, void *, int, const char *, u32)
{
	if (fake_fsnotify_count < 16)
		fake_fsnotify_events[fake_fsnotify_count] = {inode, mask};
	fake_fsnotify_count++;
}
void __fsnotify_parent(struct dentry *, u32) {}
void __fsnotify_inode_delete(struct inode *) {}
void fsnotify_sweep_unmount(struct superblock *) {}
void inotify_inode_queue_event(struct inode *, u32, u32, const char *, struct inode *) {}
void inotify_dentry_parent_queue_event(struct dentry *, u32, u32, const char *) {}
void inotify_inode_is_dead(struct inode *) {}
void inotify_unmount_inodes(struct list_head *) {}
u32 fsnotify_get_cookie(void) { return 1; }
u32 inotify_get_cookie(void) { return 1; }
}
