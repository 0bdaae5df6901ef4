// include/orvane/sysfs.h: the sysfs tree of kernel objects: directory,
// attribute, binary and link nodes, the attribute records their owners
// pass in, groups, links, change notification and the filesystem itself.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/time.h>
#include <orvane/spinlock_types.h>

extern "C" {

struct kobject;
struct module;
struct vm_area_struct;
struct vm_area_ops;
struct superblock;
struct inode;
struct file;
struct completion;
struct vfsmount;
struct attr_change;
struct dentry_ops;
struct file_operations;
struct inode_operations;

// Header of every attribute file.
struct attribute {
	const char *name;
	struct module *owner;
	umode_t mode;
};

// Show/store dispatch of an object's attribute files.
struct sysfs_attr_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

// A file of raw bytes read and written at offsets; size 0 means no limit.
struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private_data;
	ssize_t (*read)(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
	ssize_t (*write)(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
	int (*mmap)(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma);
};

// Attributes made and removed together, in a subdirectory when named.
// is_visible answers extra mode bits; 0 leaves the attribute out.
struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int index);
	struct attribute **attrs;
};

// Node types (flags bits 0-7), the children's namespace type (bits 8-15)
// and the removed mark.
#define SYSFS_DIR 0x1u
#define SYSFS_KOBJ_ATTR 0x2u
#define SYSFS_KOBJ_BIN_ATTR 0x4u
#define SYSFS_KOBJ_LINK 0x8u
#define SYSFS_TYPE_MASK 0xffu
#define SYSFS_NS_TYPE_SHIFT 8
#define SYSFS_NS_TYPE_MASK 0xff00u
#define SYSFS_FLAG_REMOVED 0x20000u
// Added to the active count of a node being removed.
#define SD_DEACTIVATED_BIAS ((int)0x80000000u)

// The one page an attribute shows or stores: at most this many bytes.
#define SYSFS_PAGE_SIZE 4096

struct sysfs_node_attrs;
struct sysfs_open_attr;
struct sysfs_bin_buffer;

// sysfs_node_new sets each field, those a directory alone uses (the count,
// table size and last child of its children) only in a directory: a new
// field needs its store there.
struct sysfs_node {
	atomic_t s_count;
	atomic_t s_active;
	struct sysfs_node *s_parent;
	// The next child of the parent; while a remover waits for the node to
	// go idle, the remover's completion.
	union {
		struct sysfs_node *s_sibling;
		struct completion *s_completion;
	};
	const char *s_name;
	const void *s_ns;
	union {
		struct kobject *s_kobj;              // directory
		struct attribute *s_attr;           // attribute file
		struct bin_attribute *s_bin_attr;   // binary file
		struct sysfs_node *s_target;        // link, counted
	};
	union {
		struct sysfs_node *s_children;      // directory, by inode number
		struct sysfs_open_attr *s_open;     // attribute file
		struct sysfs_bin_buffer *s_buffers; // binary file
	};
	u32 s_flags;
	u32 s_ino;
	u32 s_hash; // of s_name: picks the chain in the parent's name table
	umode_t s_mode;
	u8 s_name_bits;
	struct sysfs_node_attrs *s_iattr;
	// The next child on the parent's name chain.
	struct sysfs_node *s_name_next;
	// A directory's children by name: chains picked by the name hash, the
	// one in s_name_one while there are few children, else a table of
	// 1 << s_name_bits of them. On a chain a name's children sit together,
	// by number, so a directory of hundreds finds a name in a few steps.
	struct sysfs_node **s_names;
	struct sysfs_node *s_name_one;
	u32 s_name_count;
	// The last child by number, so that a new one appends without a walk.
	struct sysfs_node *s_last_child;
	// The child before this one by number, so that a removal needs no walk
	// of a directory of thousands (the node's size stays 96 in the cache).
	struct sysfs_node *s_prev;
	// A short name of a directory or link lives here, with the node,
	// instead of in an allocation of its own.
	char s_iname[16];
	// A directory's entries not made yet: the next s_pend_nd of
	// the static array s_pend_defaults, then the last s_pend_nx of
	// s_pend_one, numbered one after another from s_pend_ino. They are
	// made, with those numbers, before anything reads or changes the
	// children (sysfs_dir_ready), so nobody sees the difference.
	const struct attribute *const *s_pend_defaults;
	const struct attribute *s_pend_one[2];
	u32 s_pend_ino;
	u8 s_pend_nd, s_pend_nx;
	// Nonzero: the files of s_pend_defaults were owed after the others
	// (a table of files added later), numbered from s_pend_late - 1
	// after the number that follows the owed link's place.
	u8 s_pend_late;
	// And after them a link of the directory's own, to this counted
	// node, numbered after the files.
	struct sysfs_node *s_pend_target;
	const char *s_pend_link;
};

static inline unsigned int sysfs_type(const struct sysfs_node *sd) { return sd->s_flags & SYSFS_TYPE_MASK; }
static inline int sysfs_ns_type(const struct sysfs_node *sd)
{
	return (int)((sd->s_flags & SYSFS_NS_TYPE_MASK) >> SYSFS_NS_TYPE_SHIFT);
}

// A change of one directory: the removed nodes wait here (through their
// sibling word, most recent first) until the lock is dropped.
struct sysfs_change {
	struct sysfs_node *parent_sd;
	struct sysfs_node *removed;
};

// Attributes user space set on a node (the fields of an attr_change).
struct sysfs_node_attrs {
	u32 ia_valid;
	umode_t ia_mode;
	u32 ia_uid;
	u32 ia_gid;
	loff_t ia_size;
	struct timespec ia_atime;
	struct timespec ia_mtime;
	struct timespec ia_ctime;
};

// The namespaces a sysfs instance shows, by namespace type.
struct sysfs_mount_tags {
	const void *ns[2];
};

// One open attribute file.
struct sysfs_attr_buffer {
	size_t count;
	loff_t pos;
	char *page;
	const struct sysfs_attr_ops *ops;
	struct mutex mutex;
	int needs_read_fill;
	int event;
	struct list_head list;
};

// The open files of one attribute node.
struct sysfs_open_attr {
	atomic_t refcnt;
	atomic_t event;
	struct waitqueue_head poll;
	struct list_head buffers;
};

// One open binary file.
struct sysfs_bin_buffer {
	struct mutex mutex;
	void *buffer;
	int mmapped;
	const struct vm_area_ops *vm_ops;
	struct file *file;
	struct sysfs_bin_buffer *next;
};

extern struct sysfs_node sysfs_root;
// Guards the whole tree; never held while an object's code runs.
extern struct mutex sysfs_mutex;
extern spinlock_t sysfs_assoc_lock;
extern struct superblock *sysfs_sb;
extern struct vfsmount *sysfs_mount;
extern const struct file_operations sysfs_file_operations;
extern const struct file_operations sysfs_bin_operations;
extern const struct file_operations sysfs_dir_operations;
extern const struct inode_operations sysfs_dir_inode_operations;
extern const struct inode_operations sysfs_inode_operations;
extern const struct inode_operations sysfs_symlink_inode_operations;
extern const struct dentry_ops sysfs_dentry_ops;

// --- Start-up and namespaces ---

// Sets up the node cache, registers "sysfs" and mounts it internally.
[[nodiscard]] int sysfs_boot_init(void);
// Clears a departing namespace from the tag slots.
void sysfs_namespace_forget(int type, const void *tag);

// --- Directories of kernel objects ---

// -EEXIST when the parent already has a directory of that name.
[[nodiscard]] int sysfs_kobject_dir_create(struct kobject *kobj);
void sysfs_kobject_dir_remove(struct kobject *kobj);
[[nodiscard]] int sysfs_kobject_dir_rename(struct kobject *kobj, const char *new_name);
// A null new parent means the root.
[[nodiscard]] int sysfs_kobject_dir_move(struct kobject *kobj, struct kobject *new_parent);

// --- Nodes ---

struct sysfs_node *sysfs_get(struct sysfs_node *sd);
void sysfs_put(struct sysfs_node *sd);
// Counted, under the lock.
struct sysfs_node *sysfs_get_dirent(struct sysfs_node *parent, const void *ns, const char *name);
// The caller holds sysfs_mutex; not counted.
struct sysfs_node *sysfs_find_node(struct sysfs_node *parent, const void *ns, const char *name);
struct sysfs_node *sysfs_node_new(const char *name, umode_t mode, int type);
void sysfs_change_begin(struct sysfs_change *ctx, struct sysfs_node *parent_sd) ACQUIRE(sysfs_mutex);
[[nodiscard]] int sysfs_add_node(struct sysfs_change *ctx, struct sysfs_node *sd);
[[nodiscard]] int sysfs_add_node_warn(struct sysfs_change *ctx, struct sysfs_node *sd);
void sysfs_remove_node(struct sysfs_change *ctx, struct sysfs_node *sd);
void sysfs_change_finish(struct sysfs_change *ctx) RELEASE(sysfs_mutex);
int sysfs_remove_by_name(struct sysfs_node *dir, const void *ns, const char *name);
[[nodiscard]] int sysfs_node_rename(struct sysfs_node *sd, struct sysfs_node *new_parent, const void *new_ns,
				    const char *new_name);
struct sysfs_node *sysfs_active_get(struct sysfs_node *sd);
void sysfs_active_put(struct sysfs_node *sd);
struct sysfs_node *sysfs_active_get_pair(struct sysfs_node *sd);
void sysfs_active_put_pair(struct sysfs_node *sd);
[[nodiscard]] int sysfs_subdir_create(struct kobject *kobj, const char *name, struct sysfs_node **p_sd);
void sysfs_subdir_remove(struct sysfs_node *sd);

// --- Attribute files ---

[[nodiscard]] int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
[[nodiscard]] int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr, const char *group);
void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr, const char *group);
[[nodiscard]] int sysfs_chmod_file(struct kobject *kobj, struct attribute *attr, umode_t mode);
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);
void sysfs_notify_dirent(struct sysfs_node *sd);
// Runs func(data) later on "sysfsd": 0, -ENODEV, -EAGAIN or -ENOMEM.
[[nodiscard]] int sysfs_schedule_callback(struct kobject *kobj, void (*func)(void *), void *data,
					  struct module *owner);
// -ENOTDIR when dir is not a directory.
[[nodiscard]] int sysfs_file_add(struct sysfs_node *dir, const struct attribute *attr, int type);
[[nodiscard]] int sysfs_file_add_mode(struct sysfs_node *dir, const struct attribute *attr, int type, umode_t mode);
// The files of a null-ended array of attributes, all or none.
[[nodiscard]] int sysfs_create_files(struct kobject *kobj, const struct attribute *const *attrs);
// Those files and the links of a name-ended array, in one change, all or
// none. A link goes in kobj's directory, or with dir set in dir's (one
// such directory for all of them).
struct sysfs_link_spec {
	struct kobject *target;
	const char *name;
	struct kobject *dir;
};
[[nodiscard]] int sysfs_create_files_links(struct kobject *kobj, const struct attribute *const *attrs,
					   const struct sysfs_link_spec *links);
// Entries an object's owner wants made with its directory: files (null-
// ended, or null) and links (name-ended, or null; a link to the object
// itself points at the new directory). error is set by the call below.
// An owner that makes the same few entries every time may say how many
// (counted) and that their names differ from each other (distinct), so
// that neither is worked out again for each object.
// One who makes many directories of a type while its default files stay
// as they are may count them once (sysfs_defaults_counted) and hand the
// count to each directory in defaults; a count of another table is not
// used.
struct sysfs_type_defaults {
	const struct attribute *const *table;
	u32 n, sum;
};
struct sysfs_dir_extra {
	const struct attribute *const *attrs;
	const struct sysfs_link_spec *links;
	int error;
	bool counted;
	bool distinct;
	u8 nattrs, nlinks;
	const struct sysfs_type_defaults *defaults;
	// The owner's next files, nlate of a null-ended table in the image
	// (or kept, late_kept), made right after these entries by
	// sysfs_create_files_kept or a group without a visibility test: they
	// may be owed in the directory's own change instead (late_owed), with
	// the numbers and the refusals that call would have met. Not owed,
	// they are the owner's to make.
	const struct attribute *const *late;
	u8 nlate;
	bool late_kept;
	bool late_owed;
};
void sysfs_defaults_counted(const struct ktype *type, struct sysfs_type_defaults *c);
// The object's directory with its type's default files and, given extra,
// its files and links, in one change, numbered and listed as the three
// steps one after another. The result is the directory's and its
// defaults', all or none (-EEXIST on a taken name, with the warning). The
// extra entries are all or none of their own: their failure goes in
// extra->error and leaves the directory with its defaults.
[[nodiscard]] int sysfs_kobject_dir_create_with(struct kobject *kobj, struct sysfs_dir_extra *extra);
// The directories of up to SYSFS_DIRS_BATCH objects under one parent, each
// as sysfs_kobject_dir_create_with(kobjs[i], extras[i]) one after another
// makes it (the numbers, the order and the owed entries the same), in one
// change. Only for objects of one shape: a class device's (no default
// files, "uevent" and "dev", "subsystem" and the number's link, the extra
// counted and distinct). 0, or -EAGAIN with nothing done: other shapes, a
// name taken, numbers that do not run on, no memory. The caller then
// makes them one by one.
#define SYSFS_DIRS_BATCH 32
// Room in kobj's directory for n more names, made at once: the table of
// names n adds one at a time would grow to, without the sizes on the way.
// A hint: nothing is promised, and nothing fails.
void sysfs_kobject_dir_reserve(struct kobject *kobj, size_t n);
[[nodiscard]] int sysfs_kobject_dirs_create(struct kobject *const *kobjs, struct sysfs_dir_extra *const *extras,
					    size_t n);
// The same shape told once for the run: in each directory the two files
// and the link to target under name (in read-only data), and in dir2 a
// link to each object under its names[i]. The directories as
// sysfs_kobject_dirs_create makes them from the extras that say so.
struct sysfs_dirs_shape {
	const struct attribute *files[2];
	struct kobject *target;
	const char *name;
	struct kobject *dir2;
};
[[nodiscard]] int sysfs_kobject_dirs_shaped(struct kobject *const *kobjs, const char *const *names,
					    const struct sysfs_dirs_shape *shape, size_t n);
// The empty directories of up to SYSFS_DIRS_BATCH objects of one untagged
// parent, without default files or tagged children, in one change,
// numbered and listed as sysfs_kobject_dir_create_with(kobjs[i], nullptr)
// one after another makes them. 0, or -EAGAIN with nothing done (other
// shapes, a name taken, no memory) for the caller to make them one by one.
[[nodiscard]] int sysfs_kobject_plain_dirs_create(struct kobject *const *kobjs, size_t n);
void sysfs_print_last_file(void);

// --- Binary files, groups and links ---

[[nodiscard]] int sysfs_create_bin_file(struct kobject *kobj, struct bin_attribute *attr);
void sysfs_remove_bin_file(struct kobject *kobj, struct bin_attribute *attr);
void sysfs_bin_unmap(struct sysfs_node *sd);
[[nodiscard]] int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
[[nodiscard]] int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
[[nodiscard]] int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp);
[[nodiscard]] int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
[[nodiscard]] int sysfs_create_link_quiet(struct kobject *kobj, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);
void sysfs_link_remove_tagged(struct kobject *kobj, struct kobject *target, const char *name);
[[nodiscard]] int sysfs_rename_link(struct kobject *kobj, struct kobject *target, const char *old_name,
				    const char *new_name);

// --- The filesystem face ---

struct inode *sysfs_node_inode(struct superblock *sb, struct sysfs_node *sd);
// Under sysfs_mutex: mode, owner, times and link count from the node.
void sysfs_inode_refresh(struct sysfs_node *sd, struct inode *inode);
// Stores a change in the node (the caller holds sysfs_mutex): 0 or -ENOMEM.
[[nodiscard]] int sysfs_node_setattr(struct sysfs_node *sd, const struct attr_change *change);

}

static_assert(__builtin_offsetof(struct bin_attribute, attr) == 0);
