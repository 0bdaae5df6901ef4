// SCSI generic driver: a character device "sg%d" on every SCSI device,
// opens with the exclusive-open rules, the module parameters, start-up and
// shut-down.
#include "sg_priv.h"
#include <orvane/blkdev.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/init.h>
#include <orvane/moduleparam.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/sysfs.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>

// The variables are the records' side's (sg.cpp); only their entries live here.
module_param_named(allow_dio, "sg.allow_dio", allow_dio, int, 0644);
module_param_named(def_reserved_size, "sg.def_reserved_size", def_reserved_size, int, 0644);
module_param_named(scatter_elem_sz, "sg.scatter_elem_sz", scatter_elem_sz, int, 0644);

namespace {

struct device_class *sg_sysfs_class;
// Cleared before the class goes, so a late attach makes no class device.
int sg_sysfs_valid;

// Messages about a SCSI device start with its driver's and its own name.
#define sg_sdev_printk(level, sdev, fmt, ...)                                               \
	printk(level "%s %s: " fmt, dev_driver_string(&(sdev)->bus_device), sdev_name(sdev), \
	       ##__VA_ARGS__)

constinit const struct file_operations sg_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = sg_read,
	.write = sg_write,
	.poll = sg_poll,
	.ioctl = sg_ioctl,
	.mmap = sg_mmap,
	.open = sg_open,
	.release = sg_release,
	.fasync = sg_fasync,
};

// Segments a request may have: the tighter of the queue's two limits.
int sg_queue_tablesize(struct blkdev_queue *q)
{
	u16 hw = queue_max_hw_segments(q), phys = queue_max_phys_segments(q);
	return hw < phys ? hw : phys;
}

// The device record of a new SCSI device, with the lowest free index.
struct Sg_device *sg_alloc(struct gendisk *disk, struct scsi_device *scsidp)
{
	auto *sdp = (struct Sg_device *)kzalloc(sizeof(struct Sg_device), GFP_KERNEL);
	int error, k = 0;
	if (!sdp) {
		printk("<4>kmalloc Sg_device failure\n");
		error = -ENOMEM;
		goto out;
	}
	// Filled before it is listed: /proc and lookups may find it at once.
	sdp->device = scsidp;
	sdp->disk = disk;
	INIT_LIST_HEAD(&sdp->sfds);
	init_waitqueue_head(&sdp->o_excl_wait);
	sdp->sg_tablesize = sg_queue_tablesize(scsidp->queue);
	kref_init(&sdp->d_ref);

	if (!idr_pre_get(&sg_index_map, GFP_KERNEL)) {
		printk("<4>idr expansion Sg_device failure\n");
		error = -ENOMEM;
		goto out_free;
	}
	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	error = idr_get_new(&sg_index_map, sdp, &k);
	if (error) {
		write_unlock_irqrestore(&sg_dev_table_lock, flags);
		printk("<4>idr allocation Sg_device failure: %d\n", error);
		goto out_free;
	}
	if (k >= SG_MAX_MINORS) {
		idr_remove(&sg_index_map, k);
		write_unlock_irqrestore(&sg_dev_table_lock, flags);
		sg_sdev_printk("<4>", scsidp, "Unable to attach sg device type=%d, minor number exceeds %d\n",
			       (int)scsidp->type, SG_MAX_MINORS - 1);
		error = -ENODEV;
		goto out_free;
	}
	sdp->index = (u32)k;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "sg%d", k);
	disk->first_minor = k;
	write_unlock_irqrestore(&sg_dev_table_lock, flags);
	sg_trace(4, "sg_alloc: dev=%d \n", k);
	return sdp;

out_free:
	kfree(sdp);
out:
	printk("<4>sg_alloc failed\n");
	return (struct Sg_device *)ERR_PTR(error);
}

void sg_unindex(struct Sg_device *sdp)
{
	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	idr_remove(&sg_index_map, (int)sdp->index);
	write_unlock_irqrestore(&sg_dev_table_lock, flags);
}

// Waits for the exclusive-open state this open needs; an exclusive open
// takes the device in the same step. 0, -EBUSY (non-blocking),
// -ERESTARTSYS, or -ENODEV once the device is detached (nothing taken).
int sg_wait_open(struct Sg_device *sdp, bool excl, bool nonblock)
{
	DEFINE_WAIT(wait);
	int err = 0;
	for (;;) {
		prepare_to_wait(&sdp->o_excl_wait, &wait, TASK_INTERRUPTIBLE);
		u32 flags;
		write_lock_irqsave(&sg_dev_table_lock, flags);
		bool gone = sdp->detached;
		bool free = !gone && !sdp->excl && (!excl || list_empty(&sdp->sfds));
		if (free && excl)
			sdp->excl = 1;
		write_unlock_irqrestore(&sg_dev_table_lock, flags);
		if (gone) {
			err = -ENODEV;
			break;
		}
		if (free)
			break;
		if (nonblock) {
			err = -EBUSY;
			break;
		}
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&sdp->o_excl_wait, &wait);
	return err;
}

void sg_clear_excl(struct Sg_device *sdp)
{
	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	sdp->excl = 0;
	write_unlock_irqrestore(&sg_dev_table_lock, flags);
	wake_up_interruptible(&sdp->o_excl_wait);
}

int sg_add(struct device *cl_dev, struct class_interface *)
{
	struct scsi_device *scsidp = class_to_sdev(cl_dev);
	struct Sg_device *sdp;
	struct cdev *cdev;
	int error;

	struct gendisk *disk = alloc_disk(1);
	if (!disk) {
		printk("<4>alloc_disk failed\n");
		return -ENOMEM;
	}
	disk->major = SG_MAJOR;

	cdev = cdev_alloc();
	if (!cdev) {
		printk("<4>cdev_alloc failed\n");
		error = -ENOMEM;
		goto out_disk;
	}
	cdev->owner = nullptr;
	cdev->ops = &sg_fops;

	sdp = sg_alloc(disk, scsidp);
	if (IS_ERR(sdp)) {
		error = (int)PTR_ERR(sdp);
		goto out_cdev;
	}

	error = cdev_add(cdev, MKDEV(SG_MAJOR, sdp->index), 1);
	if (error)
		goto out_index;
	sdp->cdev = cdev;

	if (sg_sysfs_valid) {
		struct device *member = device_create(sg_sysfs_class, &scsidp->bus_device,
						      MKDEV(SG_MAJOR, sdp->index), sdp, "%s", disk->disk_name);
		if (IS_ERR(member)) {
			printk("<3>sg_add: device_create failed\n");
			error = (int)PTR_ERR(member);
			sdp->cdev = nullptr;
			cdev_del(cdev);
			sg_unindex(sdp);
			kfree(sdp);
			put_disk(disk);
			return error;
		}
		if (sysfs_create_link(&scsidp->bus_device.kobj, &member->kobj, "generic"))
			printk("<3>sg_add: unable to make symlink 'generic' back to sg%d\n", (int)sdp->index);
	} else {
		printk("<4>sg_add: sg_sys Invalid\n");
	}

	sg_sdev_printk("<5>", scsidp, "Attached scsi generic sg%d type %d\n", (int)sdp->index, (int)scsidp->type);
	dev_set_drvdata(cl_dev, sdp);
	return 0;

out_index:
	// Never added: nothing maps the number to it yet.
	kobject_put(&cdev->kobj);
	sg_unindex(sdp);
	kfree(sdp);
	put_disk(disk);
	return error;
out_cdev:
	kobject_put(&cdev->kobj);
out_disk:
	put_disk(disk);
	return error;
}

void sg_remove(struct device *cl_dev, struct class_interface *)
{
	struct scsi_device *scsidp = class_to_sdev(cl_dev);
	auto *sdp = (struct Sg_device *)dev_get_drvdata(cl_dev);
	if (!sdp || sdp->detached)
		return;
	sg_trace(4, "sg_remove: %s\n", sdp->disk->disk_name);

	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	sdp->detached = 1;
	struct sg_file *sfp;
	list_for_each_entry(sfp, &sdp->sfds, sfd_siblings) {
		wake_up_interruptible(&sfp->read_waitq);
		kill_fasync(&sfp->async_qp, SIGIO, KSI_POLL_HUP);
	}
	write_unlock_irqrestore(&sg_dev_table_lock, flags);
	// Openers waiting for the exclusive holder see the device gone.
	wake_up_interruptible_all(&sdp->o_excl_wait);

	sysfs_remove_link(&scsidp->bus_device.kobj, "generic");
	if (sg_sysfs_valid)
		device_destroy(sg_sysfs_class, MKDEV(SG_MAJOR, sdp->index));
	cdev_del(sdp->cdev);
	sdp->cdev = nullptr;
	dev_set_drvdata(cl_dev, nullptr);
	sg_device_put(sdp);
}

constinit struct class_interface sg_interface = {
	.add_dev = sg_add,
	.remove_dev = sg_remove,
};

} // namespace

extern "C" {

void sg_device_destroy(struct kref *kref)
{
	struct Sg_device *sdp = container_of(kref, struct Sg_device, d_ref);
	sg_unindex(sdp);
	sg_trace(4, "sg_device_destroy: %s\n", sdp->disk->disk_name);
	put_disk(sdp->disk);
	kfree(sdp);
}

struct Sg_device *sg_dev_lookup(int dev)
{
	struct Sg_device *sdp;
	u32 flags;
	read_lock_irqsave(&sg_dev_table_lock, flags);
	sdp = (struct Sg_device *)idr_find(&sg_index_map, dev);
	if (!sdp)
		sdp = (struct Sg_device *)ERR_PTR(-ENXIO);
	else if (sdp->detached)
		sdp = (struct Sg_device *)ERR_PTR(-ENODEV);
	else
		sg_device_get(sdp);
	read_unlock_irqrestore(&sg_dev_table_lock, flags);
	return sdp;
}

int sg_open(struct inode *inode, struct file *filp)
{
	int dev = (int)MINOR(inode->i_rdev);
	int flags = (int)filp->f_flags;
	bool nonblock = flags & O_NONBLOCK, excl = flags & O_EXCL;

	nonseekable_open(inode, filp);
	sg_trace(4, "sg_open: dev=%d, flags=0x%x\n", dev, (unsigned)flags);

	struct Sg_device *sdp = sg_dev_lookup(dev);
	if (IS_ERR(sdp))
		return (int)PTR_ERR(sdp);
	int retval = scsi_device_get(sdp->device);
	if (retval)
		goto sdp_put;

	if (!nonblock && !scsi_block_when_processing_errors(sdp->device)) {
		retval = -ENXIO;
		goto sdev_put;
	}
	if (excl && (flags & O_ACCMODE) == O_RDONLY) {
		retval = -EPERM;
		goto sdev_put;
	}
	retval = sg_wait_open(sdp, excl, nonblock);
	if (retval)
		goto sdev_put;
	if (sdp->detached) {
		retval = -ENODEV;
		goto excl_out;
	}

	u32 lflags;
	read_lock_irqsave(&sg_dev_table_lock, lflags);
	if (list_empty(&sdp->sfds)) {
		sdp->debug_level = 0;
		sdp->sg_tablesize = sg_queue_tablesize(sdp->device->queue);
	}
	read_unlock_irqrestore(&sg_dev_table_lock, lflags);

	{
		struct sg_file *sfp = sg_add_sfp(sdp, dev);
		if (!sfp) {
			retval = -ENOMEM;
			goto excl_out;
		}
		filp->private_data = sfp;
	}
	// The file record holds its own device reference, and the SCSI one.
	sg_device_put(sdp);
	return 0;

excl_out:
	if (excl)
		sg_clear_excl(sdp);
sdev_put:
	scsi_device_put(sdp->device);
sdp_put:
	sg_device_put(sdp);
	return retval;
}

int sg_release(struct inode *, struct file *filp)
{
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp;
	if (!sfp || !(sdp = sfp->parent))
		return -ENXIO;
	sg_trace(4, "sg_release: %s\n", sdp->disk->disk_name);
	sfp->closed = 1;
	sg_clear_excl(sdp);
	filp->private_data = nullptr;
	sg_file_put(sfp);
	return 0;
}

int sg_fasync(int fd, struct file *filp, int mode)
{
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp;
	if (!sfp || !(sdp = sfp->parent))
		return -ENXIO;
	sg_trace(4, "sg_fasync: %s, mode=%d\n", sdp->disk->disk_name, mode);
	int ret = fasync_helper(fd, filp, mode, &sfp->async_qp);
	return ret < 0 ? ret : 0;
}

int init_sg(void)
{
	if (scatter_elem_sz < (int)SG_PAGE_BYTES) {
		scatter_elem_sz = (int)SG_PAGE_BYTES;
		scatter_elem_sz_prev = scatter_elem_sz;
	}
	if (def_reserved_size >= 0)
		big_buff = def_reserved_size;
	else
		def_reserved_size = big_buff;

	int rc = register_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_MINORS, "sg");
	if (rc)
		return rc;
	sg_sysfs_class = class_create(nullptr, "scsi_generic");
	if (IS_ERR(sg_sysfs_class)) {
		rc = (int)PTR_ERR(sg_sysfs_class);
		sg_sysfs_class = nullptr;
		goto err_region;
	}
	sg_sysfs_valid = 1;
	rc = scsi_register_interface(&sg_interface);
	if (rc)
		goto err_class;
	sg_proc_init();
	return 0;

err_class:
	sg_sysfs_valid = 0;
	class_destroy(sg_sysfs_class);
	sg_sysfs_class = nullptr;
err_region:
	unregister_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_MINORS);
	return rc;
}

void exit_sg(void)
{
	sg_proc_cleanup();
	scsi_unregister_interface(&sg_interface);
	sg_sysfs_valid = 0;
	class_destroy(sg_sysfs_class);
	sg_sysfs_class = nullptr;
	unregister_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_MINORS);
	idr_destroy(&sg_index_map);
}

}

module_init(init_sg);
