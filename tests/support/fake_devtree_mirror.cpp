// The device-tree mirror's update calls, for programs without /proc: a
// node with no /proc directory never reaches them, and linking the real
// mirror would pull the /proc registry and the VFS behind it.
#include <orvane/proc_fs.h>

extern "C" {
void proc_devtree_prop_add(struct proc_dir_entry *, struct of_property *) {}
void proc_devtree_prop_remove(struct proc_dir_entry *, struct of_property *) {}
void proc_devtree_prop_replace(struct proc_dir_entry *, struct of_property *, struct of_property *) {}
}
