// include/orvane/dcache.h: name-cache entries. Each dentry binds one name
// in its parent directory to an inode (or to nothing, for a negative
// entry); the entries of a filesystem instance form a tree.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/rcupdate.h>
#include <orvane/syscalls.h>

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
#define DENTRY_MISS_WATCHED 0x100u // a directory a remembered miss walked through
// Its d_revalidate neither sleeps nor needs a reference on the entry: the
// walk without references may ask it.
#define DENTRY_REVAL_REFLESS 0x200u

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

// Guards the dentry hash, the child and alias lists and the unused lists.
extern spinlock_t dcache_lock;

struct dentry {
	atomic_t d_count;
	u32 d_flags;
	spinlock_t d_lock;
	s32 d_mounted;
	struct inode *d_inode;
	struct hlist_node d_hash;
	struct dentry *d_parent;
	struct hashed_name d_name;
	struct list_head d_lru GUARDED_BY(dcache_lock);
	union {
		struct list_head d_child;    // on the parent's d_subdirs
		struct rcu_callback d_rcu;   // once freed
	} d_u;
	struct list_head d_subdirs GUARDED_BY(dcache_lock);
	struct list_head d_alias GUARDED_BY(dcache_lock);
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

// The cache itself and the path texts built from it.
#include <orvane/compiler.h>
#include <orvane/gfp.h>
#include <orvane/bug.h>
extern "C" {
struct inode;
struct superblock;

// Renames bump the count (odd while one is in progress) under the lock;
// lockless readers compare the count before and after their work.
struct dentry_seqlock {
	u32 sequence;
	rwlock_t lock;
};
extern struct dentry_seqlock dentry_rename_seq;

// Bumped after every change that can make a path name something it did
// not name before: a dentry given an inode or hashed, a move, a mount or
// an unmount, a root changed. An answer that a name walked to nothing
// stays true while the count reads the same as before that walk.
extern u32 dentry_name_change_seq;
// The rename count as a reader without the lock samples it: odd while a
// rename is under way.
static inline u32 rename_seq_read(void) { return __atomic_load_n(&dentry_rename_seq.sequence, __ATOMIC_ACQUIRE); }
static inline u32 name_change_seq_read(void) { return __atomic_load_n(&dentry_name_change_seq, __ATOMIC_ACQUIRE); }
// After the change is in place, so a reader that sees the old count
// started its walk before the change could be seen.
static inline void name_change_seq_bump(void) { __atomic_fetch_add(&dentry_name_change_seq, 1u, __ATOMIC_RELEASE); }

// Bumped only by the changes that can end a remembered miss: a name made
// or moved in a directory marked DENTRY_MISS_WATCHED (under dcache_lock),
// and every mount, unmount and root change (after the count above); not
// a task dropping its filesystem context.
extern u32 dentry_watched_change_seq;
static inline u32 watched_change_seq_read(void) { return __atomic_load_n(&dentry_watched_change_seq, __ATOMIC_ACQUIRE); }
static inline void watched_change_seq_bump(void) { __atomic_fetch_add(&dentry_watched_change_seq, 1u, __ATOMIC_RELEASE); }
// A change of what any path may resolve to: both counts.
static inline void path_change_seq_bump(void)
{
	name_change_seq_bump();
	watched_change_seq_bump();
}

// The sysctl "dentry-state".
struct dentry_state_counters {
	s32 nr_dentry; // allocated and not freed
	s32 nr_unused; // on unused lists
	s32 age_limit;
	s32 want_pages;
	s32 spare[2];
};
extern struct dentry_state_counters dentry_state;
extern struct kmem_cache *names_cachep;

extern struct hlist_head *dentry_hash_table;
extern unsigned int dentry_hash_shift;
extern unsigned int dentry_hash_mask;

struct dentry *d_alloc(struct dentry *parent, const struct hashed_name *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_root(struct inode *root_inode);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void dentry_instantiate_locked(struct dentry *dentry, struct inode *inode) REQUIRES(dcache_lock);
struct dentry *dentry_instantiate_unique_locked(struct dentry *dentry, struct inode *inode) REQUIRES(dcache_lock);
struct dentry *d_instantiate_unique(struct dentry *dentry, struct inode *inode);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct hashed_name *name);
struct dentry *d_obtain_alias(struct inode *inode);

struct dentry *d_lookup(struct dentry *parent, const struct hashed_name *name);
// Lockless chain walk; may miss an entry a concurrent rename moves.
struct dentry *dentry_hash_lookup(struct dentry *parent, const struct hashed_name *name);
// The same without the entry's lock or a reference, for a walk that
// does not sleep until it has checked the rename and name-change counts;
// the parent has no compare operation.
struct dentry *dentry_hash_find_noref(const struct dentry *parent, const struct hashed_name *name)
	REQUIRES_SHARED(rcu_read_side);
// Hashes the name (the directory's hash operation may replace the value).
struct dentry *dentry_hash_and_lookup(struct dentry *dir, struct hashed_name *name);
u32 find_inode_number(struct dentry *dir, struct hashed_name *name);
int d_validate(struct dentry *dentry, struct dentry *parent);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *dentry_find_alias_locked(struct inode *inode, int want_disconnected) REQUIRES(dcache_lock);
void dget_locked(struct dentry *dentry);
int dentry_is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
struct dentry *dentry_ancestor_child(struct dentry *ancestor, struct dentry *dentry);

void dput(struct dentry *dentry);
void d_delete(struct dentry *dentry);
void dentry_release_inode(struct dentry *dentry) RELEASE(dcache_lock, dentry->d_lock);
void d_rehash(struct dentry *dentry);
// Unhashing: __d_drop with dcache_lock and d_lock held (only dcache_lock
// at unmount, where nothing else sees the entries), d_drop takes them.
void __d_drop(struct dentry *dentry) REQUIRES(dcache_lock);
void d_drop(struct dentry *dentry);
int d_invalidate(struct dentry *dentry);
void d_prune_aliases(struct inode *inode);
void d_genocide(struct dentry *root);
int have_submounts(struct dentry *dentry);

void shrink_dcache_sb(struct superblock *sb);
void shrink_dcache_parent(struct dentry *dentry);
void shrink_dentries_for_umount(struct superblock *sb);
// The shrinker callback: count 0 only reports.
int dentry_cache_shrink(int count, gfp_t gfp_mask);

void d_move(struct dentry *dentry, struct dentry *target);
void dentry_move_locked(struct dentry *dentry, struct dentry *target) REQUIRES(dcache_lock);
// After a walk of path from root ended in -ENOENT from the cache alone:
// marks the directories it passed DENTRY_MISS_WATCHED and gives the
// watched count to remember the miss with. False when it cannot vouch
// for the walk: a name changed since name_seq was read before it, or the
// path holds ".", "..", a symlink, a mount point, a directory with its
// own name rules or more than DENTRY_MISS_WATCH_DEPTH directories.
#define DENTRY_MISS_WATCH_DEPTH 8
bool dentry_watch_miss(struct dentry *root, const char *path, u32 name_seq, u32 *watched_seq);
void dentry_swap_names(struct dentry *dentry, struct dentry *target);

int dhash_entries_option(char *val);
void vfs_boot_hashes_early(void);
void vfs_boot_caches_init(unsigned long pages);

// Path texts.
struct path;
char *d_path(const struct path *path, char *buf, int buflen);
// Root is set to the top reached when path lies outside it.
char *path_build_locked(const struct path *path, struct path *root, char *buffer, int buflen) REQUIRES(dcache_lock);
char *dentry_relative_path(struct dentry *dentry, char *buf, int buflen);
char *dname_format_into(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
}

// The name hash of every name component.
static inline u32 dentry_name_hash(const unsigned char *bytes, u32 len)
{
	u32 hash = 0;
	while (len--) {
		u32 c = *bytes++;
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	return hash;
}

// Another reference on an entry already in use.
static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry) {
		BUG_ON(!atomic_read(&dentry->d_count));
		atomic_inc(&dentry->d_count);
	}
	return dentry;
}

static inline int d_mountpoint(const struct dentry *dentry) { return dentry->d_mounted; }
