// include/orvane/mount.h: mounts. A vfsmount attaches a subtree of one
// filesystem instance at a dentry of its parent mount.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/rwsem.h>

// mnt_flags bits.
#define MNTF_NOSUID 0x1
#define MNTF_NODEV 0x2
#define MNTF_NOEXEC 0x4
#define MNTF_NOATIME 0x8
#define MNTF_NODIRATIME 0x10
#define MNTF_RELATIME 0x20
#define MNTF_READONLY 0x40
#define MNTF_STRICTATIME 0x80
#define MNTF_SHRINKABLE 0x100
#define MNTF_WRITE_HOLD 0x200
#define MNTF_SHARED 0x1000
#define MNTF_UNBINDABLE 0x2000
#define MNTF_PROPAGATION_MASK (MNTF_SHARED | MNTF_UNBINDABLE)

extern "C" {
struct dentry;
struct superblock;
struct mnt_ns;

struct vfsmount {
	struct list_head mnt_hash;
	struct vfsmount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct dentry *mnt_root;
	struct superblock *mnt_sb;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	s32 mnt_flags;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct vfsmount *mnt_master;
	struct mnt_ns *mnt_ns;
	s32 mnt_id;
	s32 mnt_group_id;
	atomic_t mnt_count;
	s32 mnt_expiry_mark;
	s32 mnt_pinned;
	s32 mnt_ghosts;
	s32 mnt_writers;
};

// Guards the mount hash, the tree links, the propagation lists and the
// write-reference state of every mount; taken inside mnt_ns_sem.
extern spinlock_t vfsmount_lock;
// Serialises every change of the mount tree.
extern struct anon_rwsem mnt_ns_sem;
}

static_assert(__is_standard_layout(struct vfsmount));
// Every field is one pointer or one 32-bit word, in the order above.
static_assert(sizeof(void *) != 4 ||
	      (offsetof(struct vfsmount, mnt_parent) == 8 && offsetof(struct vfsmount, mnt_sb) == 20 &&
	       offsetof(struct vfsmount, mnt_mounts) == 24 && offsetof(struct vfsmount, mnt_child) == 32 &&
	       offsetof(struct vfsmount, mnt_flags) == 40 && offsetof(struct vfsmount, mnt_devname) == 44 &&
	       offsetof(struct vfsmount, mnt_list) == 48 && offsetof(struct vfsmount, mnt_expire) == 56 &&
	       offsetof(struct vfsmount, mnt_share) == 64 && offsetof(struct vfsmount, mnt_slave_list) == 72 &&
	       offsetof(struct vfsmount, mnt_slave) == 80 && offsetof(struct vfsmount, mnt_master) == 88 &&
	       offsetof(struct vfsmount, mnt_ns) == 92 && offsetof(struct vfsmount, mnt_id) == 96 &&
	       offsetof(struct vfsmount, mnt_group_id) == 100 && offsetof(struct vfsmount, mnt_count) == 104 &&
	       offsetof(struct vfsmount, mnt_expiry_mark) == 108 && offsetof(struct vfsmount, mnt_pinned) == 112 &&
	       offsetof(struct vfsmount, mnt_ghosts) == 116 && offsetof(struct vfsmount, mnt_writers) == 120 &&
	       sizeof(struct vfsmount) == 124));
static_assert(offsetof(struct vfsmount, mnt_child) < offsetof(struct vfsmount, mnt_flags) &&
	      offsetof(struct vfsmount, mnt_flags) < offsetof(struct vfsmount, mnt_devname) &&
	      offsetof(struct vfsmount, mnt_master) < offsetof(struct vfsmount, mnt_ns) &&
	      offsetof(struct vfsmount, mnt_ns) < offsetof(struct vfsmount, mnt_id) &&
	      offsetof(struct vfsmount, mnt_ghosts) < offsetof(struct vfsmount, mnt_writers));
