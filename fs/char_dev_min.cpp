// Character devices before the device-number registry: no driver answers
// any number, so opening a node finds no device, no inode is bound to a
// device record and no open file holds a device reference.
#include <orvane/cdev.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
static int chrdev_open(struct inode *inode, struct file *file) { return -ENXIO; }

constinit const struct file_operations def_chr_fops = {
	.owner = nullptr,
	.open = chrdev_open,
};
EXPORT_SYMBOL(def_chr_fops);

void cdev_unbind_inode(struct inode *inode)
{
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
}

void cdev_drop(struct cdev *) {}

// No numbers are handed out, so there is no map to set up.
void chrdev_boot_init(void) {}
}
