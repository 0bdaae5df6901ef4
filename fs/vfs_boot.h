// fs/vfs_boot.h: the caches and tables the start-up of the dentry cache and
// the mount tables creates, kept apart from the code that uses them so that
// a user of path texts does not pull the whole start-up in.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/idr.h>

#define MOUNT_HASH_SIZE 512u

extern "C" {
struct kmem_cache;
struct sysctl_table;
extern struct kmem_cache *dentry_cache;
extern struct kmem_cache *mnt_cache;
extern struct list_head *mount_hashtable;
extern struct ida mnt_id_ida;
extern struct ida mnt_group_ida;
// The VFS's entries under "fs", which the start-up registers.
extern struct sysctl_table vfs_fs_table[];
}
