// include/orvane/mount.h: mounts. A vfsmount attaches a subtree of one
// filesystem instance at a dentry of its parent mount.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/rwsem.h>
#include <orvane/syscalls.h>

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

#include <orvane/compiler.h>

#include <orvane/abi/mount.h>

// Flags of umount2.
#define MNT_FORCE 0x1
#define MNT_DETACH 0x2
#define MNT_EXPIRE 0x4
#define UMOUNT_NOFOLLOW 0x8

// Clone flags of tree copies.
#define CL_EXPIRE 0x1
#define CL_SLAVE 0x2
#define CL_COPY_ALL 0x4
#define CL_MAKE_SHARED 0x8
#define CL_PROPAGATION 0x10
#define CL_PRIVATE 0x20

extern "C" {
struct path;
struct file;
struct seq_file;

struct vfsmount *alloc_vfsmnt(const char *name);
void free_vfsmnt(struct vfsmount *mnt);
int simple_set_mnt(struct vfsmount *mnt, struct superblock *sb);
// Drops a reference without touching the expiry mark.
void mntput_no_expire(struct vfsmount *mnt);
void mnt_pin(struct vfsmount *mnt);
void mnt_unpin(struct vfsmount *mnt);
// The mount attached at the path, with a reference, or null.
struct vfsmount *mount_lookup_child(struct path *path);
// The same without a reference or the lock, for the walk's stretch that
// never sleeps and checks the name-change count (which every mount and
// unmount bumps) before it relies on it.
struct vfsmount *mount_lookup_child_noref(const struct path *path);
int __mnt_is_readonly(struct vfsmount *mnt);
int mnt_want_write(struct vfsmount *mnt);
int mnt_clone_write(struct vfsmount *mnt);
int mnt_want_write_file(struct file *file);
void mnt_drop_write(struct vfsmount *mnt);
int do_add_mount(struct vfsmount *newmnt, struct path *path, int mnt_flags, struct list_head *fslist);
void mark_mounts_for_expiry(struct list_head *mounts);
int may_umount_tree(struct vfsmount *mnt);
int may_umount(struct vfsmount *mnt);
struct vfsmount *collect_mounts(struct path *path);
void drop_collected_mounts(struct vfsmount *mnt);
void save_mount_options(struct superblock *sb, char *options);
void replace_mount_options(struct superblock *sb, char *options);
int generic_show_options(struct seq_file *m, struct vfsmount *mnt);

// Mount propagation.
void change_mnt_propagation(struct vfsmount *mnt, int type);
int propagate_mnt(struct vfsmount *dest_mnt, struct dentry *dest_dentry, struct vfsmount *source_mnt,
		  struct list_head *tree_list);
int propagate_mount_busy(struct vfsmount *mnt, int refcnt);
int propagate_umount(struct list_head *list);
int get_dominating_id(struct vfsmount *mnt, const struct path *root);

// The mount tables' start-up, from the VFS cache set-up.
void mnt_init(void);

// mount and umount2 for kernel callers: kernel strings; data, when given,
// reaches the filesystem in a page of its own as from the call.
long kernel_mount(const char *dev_name, const char *dir_name, const char *type, unsigned long flags,
		  const char *data);
long kernel_umount(const char *name, int flags);
}

static inline struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		atomic_inc(&mnt->mnt_count);
	return mnt;
}

static inline void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		mnt->mnt_expiry_mark = 0;
		mntput_no_expire(mnt);
	}
}
