// include/orvane/proc_fs.h: the /proc entry registry and the /proc inode.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/fs.h>

extern "C" {
struct completion;
struct file_operations;
struct inode_operations;
struct dentry;
struct path;
struct pid;
struct pid_namespace;
struct task_struct;
struct seq_file;
struct sysctl_table;
struct sysctl_table_header;
struct ns_file_ops;
struct net;

// The legacy page callbacks: a read fills at most one page less 1024
// bytes, a write takes bytes from the caller.
typedef int(proc_legacy_read_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int(proc_legacy_write_t)(struct file *file, const char __user *buf, unsigned long count,
				 void *data);

// One registered /proc name. The name's bytes follow the record in the
// same allocation.
struct proc_dir_entry {
	u32 ino;
	u16 name_len;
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
	int (*show)(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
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
// directory).
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data);
struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_with_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

// The registry's side of the /proc file system.
int proc_path_resolve(const char *name, struct proc_dir_entry **ret, const char **residual);
struct proc_dir_entry *proc_entry_alloc(struct proc_dir_entry **parent, const char *name, umode_t mode,
					unsigned int nlink);
int proc_entry_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);
struct proc_dir_entry *proc_entry_get(struct proc_dir_entry *de);
void de_put(struct proc_dir_entry *de);
void proc_entry_free(struct proc_dir_entry *de);
// The per-process part of the /proc root, and its flush at task release.
struct lookup_data;
struct dentry *proc_root_pid_lookup(struct inode *dir, struct dentry *dentry);
int proc_root_pids_readdir(struct file *filp, void *dirent, dir_fill_t filldir);
void proc_task_dentries_drop(struct task_struct *task);

// The inode of a registry entry (taking over the caller's reference), or null.
struct inode *proc_entry_inode_get(struct super_block *sb, unsigned int ino, struct proc_dir_entry *de);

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
ssize_t exiting_bays_read(struct file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t exiting_bays_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos);
ssize_t proc_times_read(struct file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t proc_times_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos);
ssize_t proc_fault_notify_read(struct file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t proc_fault_notify_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos);
}

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
						 const struct file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, nullptr);
}
