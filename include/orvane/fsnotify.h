// include/orvane/fsnotify.h: the notification hooks the filesystem core
// calls on every change: the notification core's delivery and the older
// in-kernel watch interface.
#pragma once
#include <orvane/types.h>

// Event bits.
#define FSN_ACCESS 0x1u
#define FSN_MODIFY 0x2u
#define FSN_ATTRIB 0x4u
#define FSN_CLOSE_WRITE 0x8u
#define FSN_CLOSE_NOWRITE 0x10u
#define FSN_OPEN 0x20u
#define FSN_MOVED_FROM 0x40u
#define FSN_MOVED_TO 0x80u
#define FSN_CREATE 0x100u
#define FSN_DELETE 0x200u
#define FSN_DELETE_SELF 0x400u
#define FSN_MOVE_SELF 0x800u
#define FSN_EVENT_ON_CHILD 0x08000000u
#define FSN_ISDIR 0x40000000u

// What the data of an event is.
#define FSN_DATA_INODE 2
#define FSN_DATA_FILE 3

extern "C" {
struct inode;
struct dentry;
struct list_head;

// Delivers an event that happened to inode.
void fsnotify(struct inode *to_tell, u32 mask, void *data, int data_kind, const char *name, u32 cookie);
// Hands a child's event to its parent when the parent watches its children.
void __fsnotify_parent(struct dentry *dentry, u32 mask);
// Detaches every mark from an inode that is going away.
void __fsnotify_inode_delete(struct inode *inode);
// At unmount: drops the marks of every inode on an s_inodes list and waits
// until none pins an inode. Entered with inode_lock held; may release and
// take it again.
void fsnotify_unmount_inodes(struct list_head *list);

// A new cookie tying the two halves of a move event together.
u32 fsnotify_get_cookie(void);

// The older watch interface.
void inotify_inode_queue_event(struct inode *inode, u32 mask, u32 cookie, const char *name,
			       struct inode *child);
void inotify_dentry_parent_queue_event(struct dentry *dentry, u32 mask, u32 cookie, const char *name);
void inotify_inode_is_dead(struct inode *inode);
u32 inotify_get_cookie(void);
// At unmount: removes the watches of every inode on an s_inodes list;
// entered with inode_lock held, which it may release and take again.
void inotify_unmount_inodes(struct list_head *list);
}
