// The per-process part of the /proc root and the router's exiting_bays
// file, for programs that test the registry and the file system without
// tasks: no process directories, and nothing of the per-process files or
// the system page (with the memory and time code behind them) in the link.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {
struct dentry *proc_root_pid_lookup(struct inode *, struct dentry *) { return (struct dentry *)ERR_PTR(-ENOENT); }
int proc_root_pids_readdir(struct file *, void *, dir_fill_t) { return 1; }
constinit const struct file_operations exiting_bays_fops = {};
}
