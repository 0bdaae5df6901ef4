// Socket nodes in a filesystem (a Unix socket's name) cannot be opened as
// files. Apart from the socket layer, so the VFS needs nothing else of it.
#include <orvane/net.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
static int sock_node_open(struct inode *inode, struct file *file) { return -ENXIO; }

constinit const struct file_operations bad_sock_fops = {
	.owner = nullptr,
	.open = sock_node_open,
};
EXPORT_SYMBOL(bad_sock_fops);
}
