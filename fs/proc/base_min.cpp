// Until the per-process directories exist: the root shows no process,
// and a released task leaves nothing to flush.
#include <orvane/proc_fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {
struct dentry *proc_root_pid_lookup(struct inode *, struct dentry *) { return (struct dentry *)ERR_PTR(-ENOENT); }
int proc_root_pids_readdir(struct file *, void *, dir_fill_t) { return 1; }
void proc_task_dentries_drop(struct task_struct *) {}
}
