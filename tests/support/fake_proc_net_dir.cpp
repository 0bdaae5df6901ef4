// /proc/<pid>/net for programs over the /proc registry's fake and without
// network namespaces: an empty directory, as before namespaces existed.
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/libfs.h>
#include "../../fs/proc/pid_internal.h"

extern "C" {
constinit const struct inode_operations proc_net_dir_iops = {};
constinit const struct file_operations proc_net_dir_operations = {
	.read = generic_read_dir,
};
}
