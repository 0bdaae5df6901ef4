// Socket nodes in a filesystem cannot be opened as files.
#include <orvane/net.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
static int sock_no_open(struct inode *inode, struct file *file) { return -ENXIO; }

constinit const struct file_operations bad_sock_fops = {
	.owner = nullptr,
	.open = sock_no_open,
};
EXPORT_SYMBOL(bad_sock_fops);
}
