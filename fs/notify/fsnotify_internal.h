// fs/notify/fsnotify_internal.h: what the notification core's files share.
#pragma once
#include <orvane/fsnotify.h>
#include <orvane/srcu.h>

extern "C" {
// Newest first; walked under fsnotify_grp_srcu, changed under fsnotify_grp_mutex.
extern struct list_head fsnotify_groups;
extern struct srcu_struct fsnotify_grp_srcu;
extern struct mutex fsnotify_grp_mutex;
void fsnotify_groups_boot_init(void);
// Drops the alive (or a mark's) count of num_marks; the last frees the group.
void fsnotify_group_marks_put(struct notify_group *group);
// The unmount walk over a super block's inodes, with inode_lock held
// (dropped around each call): fn runs on every inode in use, holding a
// reference on it.
void fsnotify_walk_sb_inodes(struct list_head *list, void (*fn)(struct inode *inode));
// Sets or clears flag on the dentries of every child of a directory.
void dentry_children_flag_set(struct inode *dir, unsigned int flag, bool on);
}
