// fs/proc/pid_internal.h: what the per-process files of /proc share.
#pragma once
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/dcache.h>

extern "C" {
struct mm_struct;
struct seq_file;

// The PID namespace a /proc super block shows.
static inline struct pid_ns_record *proc_sb_ns(const struct superblock *sb)
{
	return (struct pid_ns_record *)sb->s_fs_info;
}

// /proc/<pid>/net: the /proc/net of the task's namespace (proc_net.cpp).
extern const struct inode_operations proc_net_dir_iops;
extern const struct file_operations proc_net_dir_operations;

// /proc/<pid>/ns: the namespace files (namespaces.cpp).
extern const struct inode_operations proc_ns_dir_iops;
extern const struct file_operations proc_ns_dir_operations;

// The per-process entries' operations: their revalidations never sleep,
// so the walk without references may ask them.
static inline void proc_pid_dentry_ops_set(struct dentry *dentry, const struct dentry_ops *ops)
{
	dentry->d_op = ops;
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DENTRY_REVAL_REFLESS;
	spin_unlock(&dentry->d_lock);
}

// Shared with the per-process rows made outside base.cpp.
extern const struct dentry_ops proc_pid_dentry_ops;
int proc_pid_revalidate(struct dentry *dentry, struct lookup_data *ld);
int proc_pid_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
int proc_task_setattr(struct dentry *dentry, struct attr_change *attr);

// The task of a per-process inode with a reference, or null when it is gone.
struct task_struct *proc_inode_task(struct inode *inode);
// A name of a per-process directory read as a process or descriptor
// number; -1 when it is not one.
long proc_name_to_number(const unsigned char *name, unsigned int len);

// Status formats.
int proc_tgid_stat_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task);
int proc_tid_stat_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task);
int proc_statm_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task);
int proc_status_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task);
unsigned long task_vsize(struct mm_struct *mm);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident);
void task_mem_show(struct seq_file *m, struct mm_struct *mm);
// The state string of a task.
const char *task_state_name(const struct task_struct *task);

// Memory views.
extern const struct file_operations proc_maps_operations;
extern const struct file_operations proc_smaps_operations;
extern const struct file_operations proc_pagemap_operations;
extern const struct file_operations proc_clear_refs_operations;
struct mm_struct *proc_task_mm_for_maps(struct task_struct *task);
}
