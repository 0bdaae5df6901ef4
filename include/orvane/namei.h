// include/orvane/namei.h: the path walk (names to (mount, dentry) pairs or
// to a parent and a last name) and the permission checks made on the way
// and by every caller that touches a filesystem object.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/path.h>
#include <orvane/dcache.h>
#include <orvane/fs.h> // the parent's i_mutex in lookup_create's contract
#include <orvane/err.h>

// Walk flags (lookup_data.walk_flags).
#define WALK_FOLLOW 0x001        // follow a link in the last component
#define WALK_DIRECTORY 0x002     // the last component must be a directory
#define WALK_CONTINUE 0x004      // more components follow
#define WALK_PARENT 0x010        // stop at the parent, leave the name in last_name
#define WALK_REVALIDATE 0x040    // revalidate cached entries (stale retry)
#define WALK_OPEN 0x100          // the walk serves an open: open_intent is valid
#define WALK_CREATE 0x200        // the last component is about to be created
#define WALK_EXCLUSIVE 0x400     // exclusive creation
#define WALK_RENAME_TARGET 0x800 // the last component is a rename target
// Set by the walk when an answer on the way came from a filesystem (a
// lookup, a revalidation, a hash, a link of its own, a negative entry)
// rather than from the cache of one that keeps all its names there.
#define WALK_ASKED_FS 0x1000

// Kinds of the last component (lookup_data.last_kind).
#define LAST_NORMAL 0
#define LAST_ROOT_ONLY 1
#define LAST_DOT_NAME 2
#define LAST_DOTDOT_NAME 3
#define LAST_BOUND 4

// Access masks of the permission checks; only the low three bits are
// compared with permission bits.
#define ACCESS_EXEC 0x01
#define ACCESS_WRITE 0x02
#define ACCESS_READ 0x04
#define ACCESS_APPEND 0x08
#define ACCESS_QUERY 0x10 // on behalf of an access test or a directory change
#define ACCESS_OPEN 0x20

// Links followed one inside another, and in one top-level walk.
#define MAX_NESTED_LINKS 8
#define MAX_WALK_LINKS 40
// A name buffer: at most 4095 bytes and the NUL.
#define PATH_MAX 4096
// The directory descriptor that means the working directory.
#define AT_FDCWD (-100)
// Flags of the "at" calls.
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_REMOVEDIR 0x200
#define AT_SYMLINK_FOLLOW 0x400

extern "C" {
struct file;
struct inode;

// The open a walk serves (WALK_OPEN). intent_flags is in the walk's form:
// bit 0 read, bit 1 write.
struct lookup_intent {
	s32 intent_flags;
	s32 intent_mode;
	struct file *intent_file; // reserved file, or an error pointer from the filesystem
};

// The state of one walk, owned by its caller.
struct lookup_data {
	struct path position;        // where the walk is; the result at the end
	struct hashed_name last_name; // last component of a parent walk
	struct path walk_root;       // root of absolute names and bound of ".."
	u32 walk_flags;
	s32 last_kind;
	u32 link_depth;                             // links being followed now
	char *link_texts[MAX_NESTED_LINKS + 1];      // text per depth (0: outside a walk)
	struct lookup_intent open_intent;
};

// ---- name buffers ----

// A names_cache buffer (names_cachep, dcache.h) holding the user's
// NUL-terminated name, or an error pointer (-ENOMEM, -EFAULT, -ENOENT for "", -ENAMETOOLONG).
char *getname(const char __user *filename);
// Names shorter than this are copied to the stack of the call's shell.
#define SHORT_NAME_LEN 64
// getname into a buffer of SHORT_NAME_LEN bytes: the name's length,
// getname's error, or SHORT_NAME_LEN when only getname's buffer holds it.
long getname_short(char *buf, const char __user *filename);
// Frees a buffer of getname back into names_cachep.
void putname(const char *name);

// ---- path references ----

void path_get(struct path *path);
void path_put(struct path *path);
// Drops the dentry, and the mount only when it is not the walk's own.
void path_put_if_other_mount(struct path *path, struct lookup_data *ld);

// ---- walking ----

int lookup_start_point(int dfd, const char *name, unsigned int flags, struct lookup_data *ld);
int walk_path_components(const char *name, struct lookup_data *ld);
int walk_path_from_start(const char *name, struct lookup_data *ld);
int lookup_path_at(int dfd, const char *name, unsigned int flags, struct lookup_data *ld);
int path_lookup(const char *name, unsigned int flags, struct lookup_data *ld);
int kern_path(const char *name, unsigned int flags, struct path *path);
// Walks name with (mnt, dentry) as start and root: ".." and absolute names
// stay inside it.
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct lookup_data *ld);
// A kernel caller's name, held to what getname takes from user space:
// 0, -ENOENT for "" or -ENAMETOOLONG.
int kernel_name_check(const char *name);
// The walks of user_path_at and user_path_parent_lookup for a kernel name;
// the parent walk's last_name points into name.
int kernel_path_at(int dfd, const char *name, unsigned int flags, struct path *path);
// kernel_path_at for a name held to those limits already (getname's).
int checked_path_at(int dfd, const char *name, unsigned int flags, struct path *path);
int kernel_path_parent_lookup(int dfd, const char *name, struct lookup_data *ld);
int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path);
// A parent walk of a user name; on success *name is the buffer that
// last_name points into, for the caller to putname after its last use.
int user_path_parent_lookup(int dfd, const char __user *path, struct lookup_data *ld, char **name);

// The start point and the walk in one: the cached part without taking a
// reference per component where it can, the referenced walk for the rest.
// The walk's root, when taken, stays in ld for the caller to drop.
int walk_path_at(int dfd, const char *name, unsigned int flags, struct lookup_data *ld);

// A walk without references (walk_refless): the counts it started from,
// the inode of its position as it saw it, and where it stopped.
struct refless_walk {
	u32 rename_seq;
	u32 name_seq;
	struct inode *seen;
	const char *rest; // the name still to walk when it hands over
	unsigned int start_flags;
	int links;        // links it followed, counted as the referenced walk counts them
	int err;          // its answer when it finished
};
#define REFLESS_FINISHED 0 // err is the walk's answer (0: the position)
#define REFLESS_HANDOVER 1 // the referenced walk goes on from the position with rest
// Sets the start (the root or the working directory, no reference taken)
// and samples the counts; false when the walk must take references from
// the start (a descriptor start, a rename under way).
bool refless_start(int dfd, const char *name, unsigned int flags, struct lookup_data *ld, struct refless_walk *rw);
int walk_refless(const char *name, struct lookup_data *ld, struct refless_walk *rw) REQUIRES_SHARED(rcu_read_side);
// Takes the references the outcome needs and checks the counts: 0, or
// -EAGAIN (nothing held) when the walk must start again with references.
int refless_settle(struct lookup_data *ld, struct refless_walk *rw, int state);
// A link the walk without references may follow: its way to the entry
// beside it that it leads to (that entry's name, hashed, in buf, without
// sleeping; an error when it leads nowhere), kept beside the link's
// operations (whose slots are fixed); a table registered again keeps one
// entry. An entry whose revalidation it may ask carries DENTRY_REVAL_REFLESS.
#define LINK_SIBLING_MAX 16
typedef int (*link_sibling_fn)(struct dentry *link, char *buf, struct hashed_name *name);
void refless_link_sibling_allow(const struct inode_operations *iops, link_sibling_fn sibling);

// ---- one component ----

int lookup_component(struct lookup_data *ld, struct hashed_name *name, struct path *path);
// The caller holds base's i_mutex.
struct dentry *lookup_child_cached_or_fs(struct hashed_name *name, struct dentry *base, struct lookup_data *ld);
struct dentry *lookup_child_checked(struct lookup_data *ld);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_name_noperm(const char *name, struct dentry *base);
// Locks the parent's i_mutex (held on every return) and gives a negative
// dentry for last_name, or an error pointer.
struct dentry *lookup_create(struct lookup_data *ld, int is_dir) ACQUIRE(ld->position.dentry->d_inode->i_mutex);

// ---- mount crossing ----

// Moves path onto whatever is mounted on it; whether it moved. The first
// mount is the walk's own reference and is not dropped.
int cross_mount_points(struct path *path);
int follow_up(struct path *path);
int follow_down(struct path *path);

// ---- links ----
// One normal component from the walk's position, as a link text of that
// single name walks it (search permission, the cache or the filesystem,
// mounts crossed, no link of its own followed): for a link whose target
// is a child of its directory. The position moves to the child and keeps
// its references; on an error it stays where it was.
int walk_to_child(struct lookup_data *ld, struct hashed_name *name);


// Walks a link text for a link-following operation that does it itself.
int vfs_follow_link(struct lookup_data *ld, const char *link);
// Follows the link at link from the walk's position without raising the
// link counters; link keeps its own references for the caller to drop.
int follow_one_link(struct path *link, struct lookup_data *ld);

// ---- permission checks ----

typedef int (*acl_check_fn)(struct inode *inode, int mask);

int mode_bits_permission(struct inode *inode, int mask, acl_check_fn check_acl);
int generic_permission(struct inode *inode, int mask, acl_check_fn check_acl);
int inode_permission(struct inode *inode, int mask);
int file_permission(struct file *file, int mask);
// Search permission of a directory during a walk: no read-only or immutable
// refusal, and no capability override over a filesystem's own decision.
int walk_search_permission(struct inode *dir);
int get_write_access(struct inode *inode);
void put_write_access(struct inode *inode);
int file_deny_write(struct file *file);
void file_allow_write(struct file *file);
int dir_entry_create_check(struct inode *dir, struct dentry *child);
int dir_entry_delete_check(struct inode *dir, struct dentry *victim, int is_dir);
// flags in the walk's form (0x2: opened for writing).
int open_access_check(struct path *path, int mask, int flags);

// ---- creating and removing names ----

// Each returns 0 or a negative error; the caller holds dir's i_mutex
// (both parents' for rename, through lock_rename). vfs_create makes a
// regular file for the negative dentry under dir.
int vfs_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, int mode);
int vfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int vfs_unlink(struct inode *dir, struct dentry *dentry);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry);
// Locks both directories for a rename; the child of one on the way to the
// other (which the rename must not involve), or NULL.
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
// Takes a reference and unhashes the entry when nobody else holds it.
void dentry_unhash(struct dentry *dentry);
}

// A call's shell around its kernel-argument body: the user's name copied
// in, the body's result, the copy freed; getname's error when it fails.
// A short name needs no buffer from the names cache.
template <typename Body> static inline long with_user_name(const char __user *filename, Body body)
{
	char short_name[SHORT_NAME_LEN];
	long n = getname_short(short_name, filename);
	if (n < 0)
		return n;
	if (n < SHORT_NAME_LEN)
		return body(short_name);
	char *name = getname(filename);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long r = body(name);
	putname(name);
	return r;
}
