// fs/pnode.h: what the mount code and the propagation code share.
#pragma once
#include <orvane/mount.h>
#include <orvane/dcache.h>
#include <orvane/path.h>
#include <orvane/mnt_namespace.h>

static inline bool mnt_is_shared(const struct vfsmount *m) { return m->mnt_flags & MNTF_SHARED; }
static inline bool mnt_is_slave(const struct vfsmount *m) { return m->mnt_master != nullptr; }
static inline bool mnt_is_unbindable(const struct vfsmount *m) { return m->mnt_flags & MNTF_UNBINDABLE; }
static inline bool mnt_is_new(const struct vfsmount *m) { return !m->mnt_ns; }
static inline void mnt_set_shared(struct vfsmount *m)
{
	m->mnt_flags &= ~MNTF_PROPAGATION_MASK;
	m->mnt_flags |= MNTF_SHARED;
}
// Busy beyond n references, not counting detached children.
static inline bool mnt_busy_beyond(const struct vfsmount *m, int n)
{
	return atomic_read(&m->mnt_count) - m->mnt_ghosts > n;
}

extern "C" {
// vfsmount_lock held: the last mount attached at (mnt, dentry), or null.
struct vfsmount *mount_lookup_last(struct vfsmount *mnt, struct dentry *dentry);
struct vfsmount *copy_tree(struct vfsmount *mnt, struct dentry *dentry, int flag);
void mnt_set_mountpoint(struct vfsmount *parent, struct dentry *dentry, struct vfsmount *child);
// vfsmount_lock held; the removed mounts go to the kill list.
void umount_tree(struct vfsmount *mnt, int propagate, struct list_head *kill);
// Without locks: drops what umount_tree collected.
void release_mounts(struct list_head *head);
void mnt_release_group_id(struct vfsmount *mnt);
// Whether (mnt, dentry) lies at or below root.
bool is_path_reachable(struct vfsmount *mnt, struct dentry *dentry, const struct path *root);
}
