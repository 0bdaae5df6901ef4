// drivers/usb/core/devio.cpp: the per-device files of major 189 and of the
// usbfs tree. Each open file keeps its own record: the interfaces it
// claimed, its asynchronous URBs and the signal it wants on disconnect.
#include "usbfs.h"
#include <orvane/cdev.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/notifier.h>
#include <orvane/pid.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>

#define USB_DEVICE_MINORS 8192
#define USB_DEVICE_DEV MKDEV(USB_DEVICE_MAJOR, 0)

extern "C" {

bool usbfs_snoop;
module_param_named(usbfs_snoop, "usbcore.usbfs_snoop", usbfs_snoop, bool, 0644);

}

namespace {

struct cdev usb_device_cdev;
struct device_class *usb_classdev_class;

u32 task_uid(void) { return current->cred ? current->cred->uid : 0; }
u32 task_euid(void) { return current->cred ? current->cred->euid : 0; }

int match_devt(struct device *dev, void *data)
{
	return is_usb_device(dev) && dev->devt == *(u32 *)data;
}

// The device of a major-189 number, with a reference.
struct usb_device *usbdev_lookup_by_devt(u32 devt)
{
	struct device *dev = bus_find_device(&usbcore_bus_type, nullptr, &devt, match_devt);
	return dev ? to_usb_device(dev) : nullptr;
}

// Copies what the caller's window [pos, pos + nbytes) holds of one stretch of
// the content: stored bytes of a stretch declared len long. A stretch's missing
// tail is counted but not written.
struct read_cursor {
	io_buf buf;
	size_t nbytes;
	loff_t pos;
	ssize_t ret;
	bool fault;
};

void read_part(struct read_cursor *c, const void *src, size_t stored, size_t len)
{
	if (c->nbytes == 0 || c->fault)
		return;
	if ((u64)c->pos >= len) {
		c->pos -= (loff_t)len;
		return;
	}
	size_t off = (size_t)c->pos;
	size_t n = len - off;
	if (n > c->nbytes)
		n = c->nbytes;
	if (off < stored) {
		size_t copy = stored - off;
		if (copy > n)
			copy = n;
		if (copy_to_iobuf(c->buf, (const char *)src + off, copy)) {
			c->fault = true;
			return;
		}
	}
	c->buf += n;
	c->nbytes -= n;
	c->ret += (ssize_t)n;
	c->pos = 0;
}

ssize_t usbdev_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos)
{
	auto *ps = (struct usbfs_file_state *)file->private_data;
	struct usb_device *dev = ps->dev;
	ssize_t ret;

	usb_lock_device(dev);
	if (!usbfs_connected(ps)) {
		ret = -ENODEV;
	} else if (*ppos < 0) {
		ret = -EINVAL;
	} else {
		struct read_cursor c = {buf, nbytes, *ppos, 0, false};
		// The device descriptor with its words in the processor's order.
		struct usb_device_descriptor temp_desc = dev->descriptor;
		temp_desc.bcdUSB = (le16)le16_to_cpu(temp_desc.bcdUSB);
		temp_desc.idVendor = (le16)le16_to_cpu(temp_desc.idVendor);
		temp_desc.idProduct = (le16)le16_to_cpu(temp_desc.idProduct);
		temp_desc.bcdDevice = (le16)le16_to_cpu(temp_desc.bcdDevice);
		read_part(&c, &temp_desc, sizeof(temp_desc), sizeof(temp_desc));
		for (unsigned i = 0; i < dev->descriptor.bNumConfigurations && dev->config && dev->rawdescriptors;
		     i++) {
			const char *raw = dev->rawdescriptors[i];
			if (!raw)
				break;
			const auto *hdr = (const struct usb_config_descriptor *)raw;
			size_t len = le16_to_cpu(hdr->wTotalLength);
			size_t stored = le16_to_cpu(dev->config[i].desc.wTotalLength);
			if (stored > len)
				stored = len;
			read_part(&c, raw, stored, len);
		}
		if (c.fault) {
			ret = -EFAULT;
		} else {
			*ppos += c.ret;
			ret = c.ret;
		}
	}
	usb_unlock_device(dev);
	return ret;
}

int usbdev_open(struct inode *inode, struct file *file)
{
	auto *ps = (struct usbfs_file_state *)kzalloc(sizeof(struct usbfs_file_state), GFP_KERNEL);
	if (!ps)
		return -ENOMEM;

	struct usb_device *dev = nullptr;
	mutex_lock(&usbfs_mutex);
	if (MAJOR(inode->i_rdev) == USB_DEVICE_MAJOR && S_ISCHR(inode->i_mode)) {
		dev = usbdev_lookup_by_devt(inode->i_rdev);
	} else if (inode->i_private) {
		// The usbfs file of a device: only while the tree still names it.
		auto *d = (struct usb_device *)inode->i_private;
		if (d->usbfs_dentry && d->usbfs_dentry->d_inode == inode)
			dev = usb_get_dev(d);
	}
	mutex_unlock(&usbfs_mutex);
	if (!dev) {
		kfree(ps);
		return -ENODEV;
	}

	// The device lock comes after usbfs_mutex in the removal, so it is
	// taken with the mutex dropped; a removal in between shows in the state.
	usb_lock_device(dev);
	if (dev->state == USB_STATE_NOTATTACHED) {
		usb_unlock_device(dev);
		usb_put_dev(dev);
		kfree(ps);
		return -ENODEV;
	}
	ps->dev = dev;
	ps->file = file;
	spin_lock_init(&ps->lock);
	INIT_LIST_HEAD(&ps->list);
	INIT_LIST_HEAD(&ps->async_pending);
	INIT_LIST_HEAD(&ps->async_completed);
	init_waitqueue_head(&ps->wait);
	ps->disc_pid = get_pid(task_pid(current));
	ps->disc_uid = task_uid();
	ps->disc_euid = task_euid();
	list_add_tail(&ps->list, &dev->filelist);
	file->private_data = ps;
	usb_unlock_device(dev);
	snoop(&dev->dev, "opened by process %d: %s", task_pid_nr(current), current->comm);
	return 0;
}

int usbdev_release(struct inode *, struct file *file)
{
	auto *ps = (struct usbfs_file_state *)file->private_data;
	struct usb_device *dev = ps->dev;

	usb_lock_device(dev);
	hub_release_all_ports(dev, ps);
	list_del_init(&ps->list);
	for (unsigned ifnum = 0; ps->ifclaimed && ifnum < USBFS_MAX_CLAIMS; ifnum++) {
		if (ps->ifclaimed & (1u << ifnum))
			usbfs_release_intf(ps, ifnum);
	}
	usbfs_kill_async_list(ps);
	usb_unlock_device(dev);
	usb_put_dev(dev);
	put_pid(ps->disc_pid);

	struct usbfs_async *as;
	while ((as = usbfs_async_get_completed(ps)) != nullptr)
		usbfs_async_free(as);
	file->private_data = nullptr;
	kfree(ps);
	return 0;
}

unsigned int usbdev_poll(struct file *file, struct poll_hook *wait)
{
	auto *ps = (struct usbfs_file_state *)file->private_data;
	unsigned int mask = 0;

	poll_wait(file, &ps->wait, wait);
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	bool completed = !list_empty(&ps->async_completed);
	spin_unlock_irqrestore(&ps->lock, flags);
	if ((file->f_mode & FM_WRITE) && completed)
		mask |= POLLOUT | POLLWRNORM;
	if (!usbfs_connected(ps))
		mask |= POLLERR | POLLHUP;
	return mask;
}

// ---- the "usbfs" interface driver: bound only by an explicit claim ----

int driver_probe(struct usb_interface *, const struct usb_id_entry *) { return -ENODEV; }

void driver_disconnect(struct usb_interface *intf)
{
	auto *ps = (struct usbfs_file_state *)usb_get_intfdata(intf);
	if (!ps)
		return;
	unsigned ifnum = intf->altsetting->desc.bInterfaceNumber;
	if (ifnum < USBFS_MAX_CLAIMS)
		ps->ifclaimed &= ~(1u << ifnum);
	else
		usbfs_log(KERN_WARNING, &intf->dev, "interface number %u out of range", ifnum);
	usb_set_intfdata(intf, nullptr);
	usbfs_kill_async_intf(ps, ifnum);
}

int driver_suspend(struct usb_interface *, u32) { return 0; }
int driver_resume(struct usb_interface *) { return 0; }

} // namespace

extern "C" {

struct usb_driver usbfs_intf_driver = {
	.name = "usbfs",
	.probe = driver_probe,
	.disconnect = driver_disconnect,
	.suspend = driver_suspend,
	.resume = driver_resume,
};

bool usbfs_connected(struct usbfs_file_state *ps)
{
	return !list_empty(&ps->list) && ps->dev->state != USB_STATE_NOTATTACHED;
}

int usbfs_find_intf_ep(struct usb_device *dev, unsigned ep)
{
	if (ep & ~0x8fu)
		return -EINVAL;
	if (!dev->actconfig)
		return -ESRCH;
	for (unsigned i = 0; i < dev->actconfig->desc.bNumInterfaces; i++) {
		struct usb_interface *intf = dev->actconfig->interface[i];
		if (!intf)
			continue;
		for (unsigned j = 0; j < intf->num_altsetting; j++) {
			struct usb_host_interface *alts = &intf->altsetting[j];
			for (unsigned e = 0; e < alts->desc.bNumEndpoints; e++) {
				if (alts->endpoint[e].desc.bEndpointAddress == ep)
					return alts->desc.bInterfaceNumber;
			}
		}
	}
	return -ENOENT;
}

int usbfs_claim_intf(struct usbfs_file_state *ps, unsigned ifnum)
{
	if (ifnum >= USBFS_MAX_CLAIMS)
		return -EINVAL;
	if (ps->ifclaimed & (1u << ifnum))
		return 0;
	struct usb_interface *intf = usb_ifnum_to_if(ps->dev, ifnum);
	if (!intf)
		return -ENOENT;
	int err = usb_driver_claim_interface(&usbfs_intf_driver, intf, ps);
	if (err == 0)
		ps->ifclaimed |= 1u << ifnum;
	return err;
}

int usbfs_release_intf(struct usbfs_file_state *ps, unsigned ifnum)
{
	if (ifnum >= USBFS_MAX_CLAIMS)
		return -EINVAL;
	struct usb_interface *intf = usb_ifnum_to_if(ps->dev, ifnum);
	if (!intf)
		return -ENOENT;
	if (!(ps->ifclaimed & (1u << ifnum)))
		return -EINVAL;
	ps->ifclaimed &= ~(1u << ifnum);
	usb_driver_release_interface(&usbfs_intf_driver, intf);
	return 0;
}

int usbfs_check_intf(struct usbfs_file_state *ps, unsigned ifnum)
{
	if (ps->dev->state != USB_STATE_CONFIGURED)
		return -EHOSTUNREACH;
	if (ifnum >= USBFS_MAX_CLAIMS)
		return -EINVAL;
	if (ps->ifclaimed & (1u << ifnum))
		return 0;
	usbfs_log(KERN_WARNING, &ps->dev->dev, "usbfs: process %d (%s) did not claim interface %u before use",
		  task_pid_nr(current), current->comm, ifnum);
	return usbfs_claim_intf(ps, ifnum);
}

int usbfs_check_ctrl_recipient(struct usbfs_file_state *ps, unsigned requesttype, unsigned index)
{
	enum usb_device_state st = ps->dev->state;
	if (st != USB_STATE_UNAUTHENTICATED && st != USB_STATE_ADDRESS && st != USB_STATE_CONFIGURED)
		return -EHOSTUNREACH;
	if ((requesttype & 0x60) == 0x40)
		return 0;
	index &= 0xff;
	switch (requesttype & 0x1f) {
	case 2: { // endpoint
		int ret = usbfs_find_intf_ep(ps->dev, index);
		if (ret >= 0)
			ret = usbfs_check_intf(ps, (unsigned)ret);
		return ret;
	}
	case 1: // interface
		return usbfs_check_intf(ps, index);
	default:
		return 0;
	}
}

const struct file_operations usbdev_file_operations = {
	.owner = nullptr,
	.llseek = usb_device_lseek,
	.read = usbdev_read,
	.poll = usbdev_poll,
	.ioctl = usbdev_ioctl,
	.open = usbdev_open,
	.release = usbdev_release,
};

}

namespace {

void usbdev_remove(struct usb_device *udev)
{
	if (udev->usb_classdev) {
		device_unregister(udev->usb_classdev);
		udev->usb_classdev = nullptr;
	}
	while (!list_empty(&udev->filelist)) {
		struct usbfs_file_state *ps = list_first_entry(&udev->filelist, struct usbfs_file_state, list);
		usbfs_kill_async_list(ps);
		wake_up_all(&ps->wait);
		list_del_init(&ps->list);
		if (ps->discsignr) {
			struct siginfo sinfo;
			memset(&sinfo, 0, sizeof(sinfo));
			sinfo.si_signo = (int)ps->discsignr;
			sinfo.si_errno = EPIPE;
			sinfo.si_code = SI_ASYNCIO;
			sinfo.fields.fault.addr = ps->disccontext;
			kill_pid_info_as_uid((int)ps->discsignr, &sinfo, ps->disc_pid, ps->disc_uid,
					     ps->disc_euid, ps->secid);
		}
	}
}

int usbdev_notify(struct notifier *, unsigned long action, void *dev)
{
	auto *udev = (struct usb_device *)dev;
	switch (action) {
	case USB_DEVICE_ADD: {
		struct device *cd = device_create(usb_classdev_class, &udev->dev, udev->dev.devt, nullptr,
						  "usbdev%d.%d", udev->bus->busnum, udev->devnum);
		if (IS_ERR(cd))
			return NOTIFY_BAD;
		udev->usb_classdev = cd;
		break;
	}
	case USB_DEVICE_REMOVE:
		usbdev_remove(udev);
		break;
	}
	return NOTIFY_OK;
}

struct notifier usbdev_nb = {
	.notifier_call = usbdev_notify,
};

} // namespace

extern "C" {

int usb_devio_init(void)
{
	int retval = register_chrdev_region(USB_DEVICE_DEV, USB_DEVICE_MINORS, "usb_device");
	if (retval) {
		printk(KERN_ERR "Unable to register minors for usb_device\n");
		return retval;
	}
	cdev_init(&usb_device_cdev, &usbdev_file_operations);
	retval = cdev_add(&usb_device_cdev, USB_DEVICE_DEV, USB_DEVICE_MINORS);
	if (retval) {
		printk(KERN_ERR "Unable to get usb_device major %d\n", USB_DEVICE_MAJOR);
		goto error_cdev;
	}
	usb_classdev_class = class_create(nullptr, "usb_device");
	if (IS_ERR(usb_classdev_class)) {
		printk(KERN_ERR "Unable to register usb_device class\n");
		retval = (int)PTR_ERR(usb_classdev_class);
		usb_classdev_class = nullptr;
		cdev_del(&usb_device_cdev);
		goto error_cdev;
	}
	// The devices' own nodes carry these numbers in /sys/dev already.
	usb_classdev_class->dev_kobj = nullptr;
	usb_register_notify(&usbdev_nb);
	return 0;

error_cdev:
	unregister_chrdev_region(USB_DEVICE_DEV, USB_DEVICE_MINORS);
	return retval;
}

void usb_devio_cleanup(void)
{
	usb_unregister_notify(&usbdev_nb);
	class_destroy(usb_classdev_class);
	usb_classdev_class = nullptr;
	cdev_del(&usb_device_cdev);
	unregister_chrdev_region(USB_DEVICE_DEV, USB_DEVICE_MINORS);
}

}
