// include/orvane/dcache.h: name-cache entries. Each dentry binds one name
// in its parent directory to an inode (or to nothing, for a negative
// entry); the entries of a filesystem instance form a tree.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/rcupdate.h>

// Names up to 39 bytes (and the NUL) live inside the entry.
#define DNAME_INLINE_LEN 40

// d_flags bits.
#define DENTRY_NFS_MOVED 0x02u
#define DENTRY_DISCONNECTED 0x04u
#define DENTRY_REFERENCED 0x08u
#define DENTRY_UNHASHED 0x10u
#define DENTRY_LEGACY_PARENT_WATCHED 0x20u
#define DENTRY_COOKIE 0x40u
#define DENTRY_PARENT_WATCHED 0x80u

extern "C" {
struct inode;
struct superblock;
struct vfsmount;
struct lookup_data;
struct dentry_ops;

// A name component with its hash.
struct hashed_name {
	u32 hash;
	u32 len;
	const unsigned char *name;
};

struct dentry {
	atomic_t d_count;
	u32 d_flags;
	spinlock_t d_lock;
	s32 d_mounted;
	struct inode *d_inode;
	struct hlist_node d_hash;
	struct dentry *d_parent;
	struct hashed_name d_name;
	struct list_head d_lru;
	union {
		struct list_head d_child;    // on the parent's d_subdirs
		struct rcu_callback d_rcu;   // once freed
	} d_u;
	struct list_head d_subdirs;
	struct list_head d_alias;
	u32 d_time;
	const struct dentry_ops *d_op;
	struct superblock *d_sb;
	void *d_fsdata;
	unsigned char d_iname[DNAME_INLINE_LEN];
};

struct dentry_ops {
	int (*d_revalidate)(struct dentry *dentry, struct lookup_data *ld);
	int (*d_hash)(struct dentry *dir, struct hashed_name *name);
	int (*d_compare)(struct dentry *dir, struct hashed_name *cached, struct hashed_name *wanted);
	int (*d_delete)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
};

// Guards the dentry hash, the child and alias lists and the unused lists.
extern spinlock_t dcache_lock;
}

static_assert(__is_standard_layout(struct hashed_name) && __is_standard_layout(struct dentry));
static_assert(offsetof(struct hashed_name, len) == 4 && offsetof(struct hashed_name, name) == 8);
static_assert(sizeof(((struct dentry *)nullptr)->d_u) == 2 * sizeof(void *));
static_assert(offsetof(struct dentry, d_count) == 0 && offsetof(struct dentry, d_flags) == 4 &&
	      offsetof(struct dentry, d_lock) == 8);
static_assert(offsetof(struct dentry, d_lock) < offsetof(struct dentry, d_mounted) &&
	      offsetof(struct dentry, d_mounted) < offsetof(struct dentry, d_inode) &&
	      offsetof(struct dentry, d_inode) < offsetof(struct dentry, d_hash) &&
	      offsetof(struct dentry, d_hash) < offsetof(struct dentry, d_parent) &&
	      offsetof(struct dentry, d_parent) < offsetof(struct dentry, d_name) &&
	      offsetof(struct dentry, d_name) < offsetof(struct dentry, d_lru) &&
	      offsetof(struct dentry, d_lru) < offsetof(struct dentry, d_u) &&
	      offsetof(struct dentry, d_u) < offsetof(struct dentry, d_subdirs) &&
	      offsetof(struct dentry, d_subdirs) < offsetof(struct dentry, d_alias) &&
	      offsetof(struct dentry, d_alias) < offsetof(struct dentry, d_time) &&
	      offsetof(struct dentry, d_time) < offsetof(struct dentry, d_op) &&
	      offsetof(struct dentry, d_op) < offsetof(struct dentry, d_sb) &&
	      offsetof(struct dentry, d_sb) < offsetof(struct dentry, d_fsdata) &&
	      offsetof(struct dentry, d_fsdata) < offsetof(struct dentry, d_iname));
static_assert(sizeof(struct dentry) == offsetof(struct dentry, d_iname) + DNAME_INLINE_LEN);
// On the board: 16-byte lock, then every field one 32-bit word apart.
static_assert(sizeof(void *) != 4 ||
	      (offsetof(struct dentry, d_mounted) == 24 && offsetof(struct dentry, d_name) == 44 &&
	       offsetof(struct dentry, d_iname) == 104 && sizeof(struct dentry) == 144));
static_assert(sizeof(struct dentry_ops) == 7 * sizeof(void *) &&
	      offsetof(struct dentry_ops, d_dname) == 6 * sizeof(void *));
