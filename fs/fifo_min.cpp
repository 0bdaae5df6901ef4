// FIFO nodes before pipes exist: opening one finds no pipe to attach.
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
static int fifo_open(struct inode *inode, struct file *file) { return -ENXIO; }

constinit const struct file_operations def_fifo_fops = {
	.owner = nullptr,
	.open = fifo_open,
};
EXPORT_SYMBOL(def_fifo_fops);
}
