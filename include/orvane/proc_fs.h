// include/orvane/proc_fs.h: the /proc entry registry and the /proc inode.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/fs.h>
#include <orvane/pid.h>

extern "C" {
struct completion;
struct file_operations;
struct inode_operations;
struct dentry;
struct path;
struct pid;
struct pid_ns_record;
struct task_struct;
struct seq_file;
struct sysctl_table;
struct sysctl_table_header;
struct ns_file_ops;
struct net_namespace;

// The legacy page callbacks: a read fills at most one page less 1024
// bytes, a write takes bytes from the caller.
typedef int(proc_legacy_read_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int(proc_legacy_write_t)(struct file *file, const_io_buf buf, unsigned long count,
				 void *data);

// One registered /proc name. The name's bytes follow the record in the
// same allocation.
struct proc_dir_entry {
	u32 ino;
	u16 name_len;
	u16 name_hash; // of the name, for the registry's name chains
	const char *name;
	umode_t mode;
	u16 nlink;
	uid_t uid;
	gid_t gid;
	loff_t size;
	const struct inode_operations *inode_ops;
	// Null while the entry is being removed: every guarded call tests it.
	const struct file_operations *file_ops;
	struct proc_dir_entry *next, *parent, *first_child;
	// The next entry on the registry's name chain (of any directory).
	struct proc_dir_entry *name_next;
	void *data;
	proc_legacy_read_t *legacy_read;
	proc_legacy_write_t *legacy_write;
	atomic_t refcount;
	int pde_active_users;
	spinlock_t pde_unload_lock;
	struct completion *pde_unload_waiter;
	struct list_head pde_open_list;
};

// An open file of an entry whose operations have a release: removal runs
// the release for it.
struct proc_open_record {
	struct inode *inode;
	struct file *file;
	int (*release)(struct inode *, struct file *);
	struct list_head lh;
};

// The callback of a /proc inode; which member is used depends on the entry.
union proc_op {
	int (*get_link)(struct inode *inode, struct path *path);
	int (*read)(struct task_struct *task, char *page);
	int (*show)(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task);
};

struct proc_inode {
	struct pid *pid;
	int fd;
	union proc_op op;
	struct proc_dir_entry *entry;
	struct sysctl_table_header *sysctl_header;
	struct sysctl_table *sysctl_entry;
	void *ns;
	const struct ns_file_ops *ns_ops;
	struct inode vfs_inode;
};

static inline struct proc_inode *PROC_I(struct inode *inode)
{
	return container_of(inode, struct proc_inode, vfs_inode);
}

// The root of the registry: "/proc", inode number 1.
extern struct proc_dir_entry proc_root;

// Creation and removal; a null parent is the /proc root. A mode without a
// type is a regular file, without permission bits 0444 (0555 for a
// directory). A file's open finds the entry's data as
// PROC_I(inode)->entry->data; file->private_data is null when it runs, as
// seq_open wants it.
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data);
struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_with_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_net_mkdir(struct net_namespace *net, const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);

// A namespace's /proc/net (fs/proc/proc_net.cpp): files of network code,
// created in and removed from the namespace's own directory; mode 0 is
// 0444.
struct proc_dir_entry *proc_net_fops_create(struct net_namespace *net, const char *name, umode_t mode,
					    const struct file_operations *fops);
void proc_net_remove(struct net_namespace *net, const char *name);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

// The registry's side of the /proc file system.
int proc_path_resolve(const char *name, struct proc_dir_entry **ret, const char **residual);
struct proc_dir_entry *proc_entry_alloc(struct proc_dir_entry **parent, const char *name, umode_t mode,
					unsigned int nlink);
int proc_entry_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);

// One entry of a batch: its name (len bytes, no '/'; an empty one is
// never made), type and permissions, data and size.
struct proc_entry_item {
	const char *name;
	unsigned int len;
	umode_t mode;
	void *data;
	loff_t size;
};
#define PROC_BATCH_MAX 16

// Makes items[0..n) (at most PROC_BATCH_MAX) in turn under dir as
// proc_child_create_unique makes one, all with fops, in one hold of each
// lock; stops at the first name dir already has, with *taken set, or at
// the first that cannot be made. How many were made; out (if not null)
// gets the entries.
unsigned int proc_children_create_unique(struct proc_dir_entry *dir, const struct file_operations *fops,
					 const struct proc_entry_item *items, unsigned int n, bool *taken,
					 struct proc_dir_entry **out);

struct proc_dir_entry *proc_entry_get(struct proc_dir_entry *de);
void de_put(struct proc_dir_entry *de);
void proc_entry_free(struct proc_dir_entry *de);
// Seek of files whose positions are addresses: origin 0 sets, 1 adds,
// and a position above 2 GB is not taken for an error number.
loff_t proc_mem_lseek(struct file *file, loff_t offset, int orig);

// The per-process part of the /proc root, and its flush at task release.
// Root positions below FIRST_PROCESS_ENTRY are ".", ".." and the
// registry's entries; "self" follows, then one per process at its number
// plus FIRST_PROCESS_ENTRY + 1.
#define FIRST_PROCESS_ENTRY 256
struct lookup_data;
struct dentry *proc_root_pid_lookup(struct inode *dir, struct dentry *dentry);
int proc_root_pids_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
void proc_task_dentries_drop(struct task_struct *task);
// Whether the release has anything for proc_task_dentries_drop: /proc
// made a directory for the task's pid, or the pid is its namespace's first
// (whose /proc goes with it).
static inline bool proc_task_dentries_pending(const struct task_struct *task)
{
	const struct pid *pid = task->pid_links[PIDTYPE_PID].pid;
	return pid && (READ_ONCE(pid->proc_dirs) || pid->numbers[pid->level].nr == 1);
}
// Notes that /proc is making a directory for task, before its dentry is
// added, so the release knows there may be one to drop.
void proc_pid_dirs_mark(struct task_struct *task);

// The inode of a registry entry (taking over the caller's reference), or null.
struct inode *proc_entry_inode_get(struct superblock *sb, unsigned int ino, struct proc_dir_entry *de);

// Registry directories, files and links: lookup, listing, attributes.
struct dentry *proc_entry_lookup(struct proc_dir_entry *de, struct inode *dir, struct dentry *dentry);
int proc_entry_readdir(struct proc_dir_entry *de, struct file *filp, void *dirent, dir_fill_t filldir);
struct dentry *proc_dir_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int proc_dir_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
struct attr_change;
struct file_stat;
struct vfsmount;
int proc_entry_setattr(struct dentry *dentry, struct attr_change *attr);
int proc_entry_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
void *proc_link_follow(struct dentry *dentry, struct lookup_data *ld);
int proc_dentry_always_delete(struct dentry *dentry);
extern const struct dentry_ops proc_dentry_operations;

// Files served by the legacy callbacks: positions 0 to 0x7fffffff, reads
// in blocks of 3072 bytes.
#define PROC_BLOCK_SIZE (4096 - 1024)
loff_t proc_legacy_lseek(struct file *file, loff_t offset, int origin);
ssize_t proc_file_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos);
ssize_t proc_legacy_write(struct file *file, const_io_buf buffer, size_t count, loff_t *ppos);

// The operations every regular registry file with file operations is
// opened through: each call counts as a user of the entry, so removal
// waits for it, and a removed entry answers with a refusal.
struct poll_hook;
struct vm_area_struct;
loff_t proc_guarded_llseek(struct file *file, loff_t offset, int whence);
ssize_t proc_guarded_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_guarded_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
unsigned int proc_guarded_poll(struct file *file, struct poll_hook *pts);
long proc_guarded_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int proc_guarded_mmap(struct file *file, struct vm_area_struct *vma);
int proc_guarded_open(struct inode *inode, struct file *file);
int proc_guarded_release(struct inode *inode, struct file *file);
extern const struct file_operations proc_guarded_file_operations;

// The file system "proc": inodes, super blocks, one per PID namespace.
#define PROC_SUPER_MAGIC 0x9fa0
struct fs_type;
struct pid_ns_record;
extern const struct sb_operations proc_sb_ops;
extern struct vfsmount *proc_mnt;
struct inode *proc_inode_alloc(struct superblock *sb);
void proc_inode_destroy(struct inode *inode);
void proc_inode_delete(struct inode *inode);
int proc_read_super(struct superblock *s);
int proc_sb_get(struct fs_type *fs_type, int flags, const char *dev_name, void *data, struct vfsmount *mnt);
void proc_sb_kill(struct superblock *sb) RELEASE(sb->s_umount);
int pid_ns_proc_mount(struct pid_ns_record *ns);
int proc_root_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int proc_root_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);

// /proc/sys: the sysctl tables as a tree of directories and files.
struct inode *proc_sys_make_inode(struct superblock *sb, struct sysctl_table_header *head,
				  struct sysctl_table *table);
struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int proc_sys_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
ssize_t proc_sys_read(struct file *filp, io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_sys_write(struct file *filp, const_io_buf buf, size_t count, loff_t *ppos);
int proc_sys_permission(struct inode *inode, int mask);
int proc_sys_setattr(struct dentry *dentry, struct attr_change *attr);
int proc_sys_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
void proc_sys_boot_init(void);

// ---- per-process directories ----
struct superblock;
struct pid_ns_record;
struct vfsmount;

// One row of a per-process entry table.
struct pid_entry {
	const char *name;
	int len;
	u32 mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

// Makes the inode of a per-process row (or of a descriptor) in the
// directory for the dentry: 0 or a negative error.
typedef int (*proc_instantiate_t)(struct inode *dir, struct dentry *dentry, struct task_struct *task,
				  const void *ptr);

// A fresh inode of the task (holding a reference on its pid), or null.
struct inode *proc_task_inode_make(struct superblock *sb, struct task_struct *task);
// Instantiates a table row (a pid_entry) for the dentry: 0 or -ENOENT.
int proc_task_entry_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
				const void *ptr);
// Reports one name of a per-process directory, making its dentry when it is
// not cached: the fill callback's result.
int proc_dentry_fill(struct file *filp, void *dirent, dir_fill_t filldir, const char *name, int len,
		     proc_instantiate_t instantiate, struct task_struct *task, const void *ptr);

// The proc mount of a PID namespace goes when the namespace's first
// process is released.
void pid_ns_proc_unmount(struct pid_ns_record *ns);

// /proc/exiting_bays and the router's per-process files.
extern const struct file_operations exiting_bays_fops;
extern const struct file_operations proc_times_fops;
extern const struct file_operations proc_fault_notify_fops;
ssize_t exiting_bays_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t exiting_bays_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_times_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_times_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_fault_notify_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t proc_fault_notify_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
}

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
						 const struct file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, nullptr);
}

extern "C" {
struct tty_driver;
struct of_node;
struct of_property;

// Guards every entry's next and first_child links.
extern spinlock_t proc_subdir_lock;

// The fixed system files of the root ("cmdline" ... "softirqs"), then
// "kcore", "kmsg", "kpagecount" and "kpageflags": a registered start-up call.
int proc_info_files_init(void);
// The terminal tree "tty", "tty/ldisc", "tty/driver", "tty/ldiscs" and
// "tty/drivers": a step of the boot-time tree.
void proc_tty_tree_init(void);
// A registered terminal driver's file in "tty/driver", and its removal.
void proc_tty_driver_add(struct tty_driver *driver);
void proc_tty_driver_remove(struct tty_driver *driver);

// Bytes used by areas of the vmalloc range and its largest free gap.
struct vmalloc_info {
	unsigned long used;
	unsigned long largest_chunk;
};
void vmalloc_info_get(struct vmalloc_info *vmi);

// "kcore": one listed kernel range.
enum kcore_type { KCORE_VMALLOC = 1, KCORE_RAM = 2, KCORE_VMEMMAP = 3 };
struct kcore_list {
	struct list_head list;
	unsigned long addr;
	size_t size;
	int type;
};
void kcore_list_add(struct kcore_list *m, void *addr, size_t sz, int type);
int kcore_ram_update(void);
int proc_kcore_open(struct inode *inode, struct file *filp);
ssize_t proc_kcore_read(struct file *file, io_buf buffer, size_t buflen, loff_t *fpos);
// Creates "kcore" and lists the vmalloc range and the RAM; 0 or an error.
int proc_kcore_boot_init(void);

// The device-tree mirror: "device-tree", a step of the boot-time tree.
void proc_devtree_boot_init(void);
void proc_devtree_node_add(struct of_node *np, struct proc_dir_entry *de);
void proc_devtree_prop_add(struct proc_dir_entry *pde, struct of_property *prop);
void proc_devtree_prop_remove(struct proc_dir_entry *pde, struct of_property *prop);
void proc_devtree_prop_replace(struct proc_dir_entry *pde, struct of_property *newprop,
			       struct of_property *oldprop);
}
