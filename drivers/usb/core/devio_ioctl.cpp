// drivers/usb/core/devio_ioctl.cpp: the requests of the per-device files:
// synchronous control and bulk transfers, configuration and interface
// changes, claiming, reset, and the doors to the asynchronous URBs.
#include "usbfs.h"
#include <orvane/dcache.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/uaccess.h>

namespace {

// Serves the requests that user space makes on an open USB device file. usbdev_ioctl takes the
// device lock, checks that the device is still connected and dispatches to a helper or straight to
// the core; a helper copies its argument in, checks it, acts and copies any result out. Bulk
// transfers, endpoint requests and altsetting changes first pass an interface check against the
// state of this open file. Synchronous transfers drop the device lock while they wait, so other
// requests can run in between. A negative errno means failure, and the sign of the result also
// decides whether the inode times move.
inline void __user *uptr(u32 a) { return (void __user *)(unsigned long)a; }

// Fetches the single u32 argument of the simpler requests. Callers return -EFAULT on a nonzero
// result and do not look at *val then.
int get_u32_arg(unsigned long arg, u32 *val)
{
	return get_user(*val, (u32 __user *)arg) ? -EFAULT : 0;
}

// Runs one control transfer on endpoint 0 through a kernel buffer: OUT data is copied in before
// it, IN data copied out after it. The device lock is held on entry and on return, but not during
// the transfer. The result is the byte count or a negative errno.
int proc_control(struct usbfs_file_state *ps, struct usb_device *dev, unsigned long arg) REQUIRES(dev->dev.mutex)
{
	struct usbfs_ctrl_request ctrl;
	if (copy_from_user(&ctrl, (void __user *)arg, sizeof(ctrl)))
		return -EFAULT;
	// Done before the buffer is allocated, so a refusal here needs no cleanup.
	int ret = usbfs_check_ctrl_recipient(ps, ctrl.bRequestType, ctrl.wIndex);
	if (ret)
		return ret;
	unsigned wLength = ctrl.wLength;
	// The buffer below is one page whatever the length, so this limit must not be raised above
	// PAGE_SIZE.
	if (wLength > USBFS_MAX_CONTROL)
		return -EINVAL;
	auto *tbuf = (unsigned char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!tbuf)
		return -ENOMEM;
	unsigned tmo = ctrl.timeout;
	// The top bit of bRequestType gives the direction: 0x80 reads from the device, 0x21 writes to
	// it.
	bool in = ctrl.bRequestType & 0x80;
	const char *dir = in ? "in" : "out";
	// OUT data is fetched now. For IN only the address range is checked, so that a bad pointer
	// fails before the device sees the request. With a length of zero neither test runs and the
	// data pointer is ignored.
	if (in ? wLength && !access_ok(uptr(ctrl.data), wLength)
	       : wLength && copy_from_user(tbuf, uptr(ctrl.data), wLength)) {
		kfree(tbuf);
		return in ? -EINVAL : -EFAULT;
	}
	snoop(&dev->dev, "ep%d %s-%s, length %u, timeout %d", 0, "ctrl", dir, wLength, (int)tmo);
	// The transfer can sleep for the whole timeout, and holding the lock would block every other
	// request on the device. The request and its buffer are private to this call, so they stay
	// valid meanwhile.
	usb_unlock_device(dev);
	int i = usb_control_msg(dev, in ? usb_rcvctrlpipe(dev, 0) : usb_sndctrlpipe(dev, 0), ctrl.bRequest,
				ctrl.bRequestType, ctrl.wValue, ctrl.wIndex, tbuf, (u16)wLength, (int)tmo);
	usb_lock_device(dev);
	snoop(&dev->dev, "ep%d %s-%s, actual_length %u, status %d", 0, "ctrl", dir, i > 0 ? (unsigned)i : 0u,
	      i < 0 ? i : 0);
	// Copies only the bytes that arrived: a request for 255 answered with 18 copies 18. The rest
	// of the page was never initialised and must not reach user space.
	if (in && i > 0 && wLength && copy_to_user(uptr(ctrl.data), tbuf, (unsigned)i)) {
		kfree(tbuf);
		return -EFAULT;
	}
	kfree(tbuf);
	// A stall is the usual answer to a request the device does not support, so -EPIPE is returned
	// without a log line.
	if (i < 0 && i != -EPIPE)
		usbfs_log(KERN_DEBUG, &dev->dev,
			  "usbfs: USBDEVFS_CONTROL failed cmd %s rqt %u rq %u len %u ret %d", current->comm,
			  ctrl.bRequestType, ctrl.bRequest, wLength, i);
	return i;
}

// Runs one bulk transfer. The endpoint address leads to its interface, the interface to the claim
// check, and only then is a pipe built. Success returns the number of bytes moved, which may be
// less than asked for.
int proc_bulk(struct usbfs_file_state *ps, struct usb_device *dev, unsigned long arg) REQUIRES(dev->dev.mutex)
{
	struct usbfs_bulk_request bulk;
	if (copy_from_user(&bulk, (void __user *)arg, sizeof(bulk)))
		return -EFAULT;
	// The result is either a negative errno or an interface number, hence the cast once the sign
	// has been tested.
	int ret = usbfs_find_intf_ep(dev, bulk.ep);
	if (ret < 0)
		return ret;
	ret = usbfs_check_intf(ps, (unsigned)ret);
	if (ret)
		return ret;
	// Address 0x81 splits into endpoint 1 and IN, 0x02 into endpoint 2 and OUT.
	unsigned epnum = bulk.ep & 0x7f;
	bool in = bulk.ep & USB_DIR_IN;
	u32 pipe = in ? usb_rcvbulkpipe(dev, epnum) : usb_sndbulkpipe(dev, epnum);
	// A packet size of zero means that the pipe has no usable endpoint behind it.
	if (!usb_maxpacket(dev, pipe, !in))
		return -EINVAL;
	unsigned len1 = bulk.len;
	if (len1 > USBFS_MAX_BULK)
		return -EINVAL;
	// A zero-length transfer is allowed; asking for one byte then still yields a real buffer.
	auto *tbuf = (unsigned char *)kmalloc(len1 ? len1 : 1, GFP_KERNEL);
	if (!tbuf)
		return -ENOMEM;
	unsigned tmo = bulk.timeout;
	int len2 = 0, i;
	if (in) {
		if (len1 && !access_ok(uptr(bulk.data), len1)) {
			kfree(tbuf);
			return -EINVAL;
		}
		snoop(&dev->dev, "ep%d %s-%s, length %u, timeout %d", epnum, "bulk", "in", len1, (int)tmo);
		usb_unlock_device(dev);
		i = usb_bulk_msg(dev, pipe, tbuf, (int)len1, &len2, (int)tmo);
		usb_lock_device(dev);
		snoop(&dev->dev, "ep%d %s-%s, actual_length %u, status %d", epnum, "bulk", "in", (unsigned)len2, i);
		// Data goes out only after a transfer without error. If it fails part way, the caller gets
		// the errno and no bytes.
		if (!i && len2) {
			// The buffer holds len1 bytes, so the copy may not go past that whatever count was
			// reported.
			if ((unsigned)len2 > len1)
				len2 = (int)len1;
			if (copy_to_user(uptr(bulk.data), tbuf, (unsigned)len2)) {
				kfree(tbuf);
				return -EFAULT;
			}
		}
	} else {
		if (len1 && copy_from_user(tbuf, uptr(bulk.data), len1)) {
			kfree(tbuf);
			return -EFAULT;
		}
		snoop(&dev->dev, "ep%d %s-%s, length %u, timeout %d", epnum, "bulk", "out", len1, (int)tmo);
		usb_unlock_device(dev);
		i = usb_bulk_msg(dev, pipe, tbuf, (int)len1, &len2, (int)tmo);
		usb_lock_device(dev);
		snoop(&dev->dev, "ep%d %s-%s, actual_length %u, status %d", epnum, "bulk", "out", (unsigned)len2, i);
	}
	kfree(tbuf);
	return i < 0 ? i : len2;
}

// The interface an endpoint belongs to, claimed by this file.
int check_ep_claimed(struct usbfs_file_state *ps, u32 ep)
{
	int ret = usbfs_find_intf_ep(ps->dev, ep);
	if (ret < 0)
		return ret;
	return usbfs_check_intf(ps, (unsigned)ret);
}

// The reset call gives no status, so the request succeeds once the argument and the claim have
// been checked.
int proc_resetep(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 ep;
	if (get_u32_arg(arg, &ep))
		return -EFAULT;
	int ret = check_ep_claimed(ps, ep);
	if (ret)
		return ret;
	usb_reset_endpoint(ps->dev, ep);
	return 0;
}

int proc_clearhalt(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 ep;
	if (get_u32_arg(arg, &ep))
		return -EFAULT;
	int ret = check_ep_claimed(ps, ep);
	if (ret)
		return ret;
	// Address 0x82 selects the IN pipe of endpoint 2, and 0x02 the OUT pipe of the same number.
	u32 pipe = (ep & USB_DIR_IN) ? usb_rcvbulkpipe(ps->dev, ep & 0x7f) : usb_sndbulkpipe(ps->dev, ep & 0x7f);
	return usb_clear_halt(ps->dev, pipe);
}

// The same structure carries the question in and the answer out. A missing interface and one
// without a driver both give -ENODATA.
int proc_getdriver(struct usbfs_file_state *ps, unsigned long arg)
{
	struct usbfs_get_driver gd;
	if (copy_from_user(&gd, (void __user *)arg, sizeof(gd)))
		return -EFAULT;
	struct usb_interface *intf = usb_ifnum_to_if(ps->dev, gd.interface);
	if (!intf || !intf->dev.driver)
		return -ENODATA;
	// Clearing the field first pads a short name with zeros and drops whatever the caller had left
	// there.
	memset(gd.driver, 0, sizeof(gd.driver));
	const char *name = intf->dev.driver->name;
	size_t n = strlen(name);
	memcpy(gd.driver, name, n < sizeof(gd.driver) ? n : sizeof(gd.driver));
	return copy_to_user((void __user *)arg, &gd, sizeof(gd)) ? -EFAULT : 0;
}

int proc_connectinfo(struct usbfs_file_state *ps, unsigned long arg)
{
	struct usbfs_connect_info ci;
	// The whole structure is copied out, so it is cleared first, any padding included, to keep
	// stack contents in the kernel.
	memset(&ci, 0, sizeof(ci));
	ci.devnum = (u32)ps->dev->devnum;
	ci.slow = ps->dev->speed == USB_SPEED_LOW;
	return copy_to_user((void __user *)arg, &ci, sizeof(ci)) ? -EFAULT : 0;
}

int proc_setintf(struct usbfs_file_state *ps, unsigned long arg)
{
	struct usbfs_set_intf setintf;
	if (copy_from_user(&setintf, (void __user *)arg, sizeof(setintf)))
		return -EFAULT;
	// Must come before the switch, which replaces the endpoints that the holder of the interface
	// is using.
	int ret = usbfs_check_intf(ps, setintf.interface);
	if (ret)
		return ret;
	return usb_set_interface(ps->dev, (int)setintf.interface, (int)setintf.altsetting);
}

// Changes the configuration only while no interface of the active one has a driver; the first
// bound interface found ends the request with -EBUSY.
int proc_setconfig(struct usbfs_file_state *ps, unsigned long arg)
{
	int u;
	if (get_user(u, (int __user *)arg))
		return -EFAULT;
	struct usb_host_config *actconfig = ps->dev->actconfig;
	if (actconfig) {
		// The count comes from the device's descriptor, so the index is capped as well, and empty
		// slots are skipped.
		for (unsigned i = 0; i < actconfig->desc.bNumInterfaces && i < USB_MAXINTERFACES; i++) {
			struct usb_interface *intf = actconfig->interface[i];
			if (intf && intf->dev.driver) {
				usbfs_log(KERN_WARNING, &ps->dev->dev,
					  "usbfs: interface %d claimed by %s while '%s' sets config #%d",
					  intf->cur_altsetting->desc.bInterfaceNumber, intf->dev.driver->name,
					  current->comm, u);
				return -EBUSY;
			}
		}
	}
	// Choosing the active configuration again resets it instead of going through a full
	// configuration change.
	if (actconfig && actconfig->desc.bConfigurationValue == u)
		return usb_reset_configuration(ps->dev);
	return usb_set_configuration(ps->dev, u);
}

// Only records the signal number and context in the state of the open file; a later request
// overwrites the earlier pair.
int proc_discsignal(struct usbfs_file_state *ps, unsigned long arg)
{
	struct usbfs_disc_signal ds;
	if (copy_from_user(&ds, (void __user *)arg, sizeof(ds)))
		return -EFAULT;
	ps->discsignr = ds.signr;
	ps->disccontext = ds.context;
	return 0;
}

int proc_claiminterface(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 ifnum;
	if (get_u32_arg(arg, &ifnum))
		return -EFAULT;
	return usbfs_claim_intf(ps, ifnum);
}

int proc_releaseinterface(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 ifnum;
	if (get_u32_arg(arg, &ifnum))
		return -EFAULT;
	int ret = usbfs_release_intf(ps, ifnum);
	if (ret < 0)
		return ret;
	// Runs only after a successful release, so a refused request leaves the URBs on that interface
	// alone.
	usbfs_kill_async_intf(ps, ifnum);
	return 0;
}

// The open file's state is passed as the owner, and proc_release_port passes the same pointer, so
// a claim belongs to the open file and not to the process.
int proc_claim_port(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 portnum;
	if (get_u32_arg(arg, &portnum))
		return -EFAULT;
	int rc = hub_claim_port(ps->dev, portnum, ps);
	if (rc == 0)
		snoop(&ps->dev->dev, "port %d claimed by process %d: %s", (int)portnum, task_pid_nr(current),
		      current->comm);
	return rc;
}

int proc_release_port(struct usbfs_file_state *ps, unsigned long arg)
{
	u32 portnum;
	if (get_u32_arg(arg, &portnum))
		return -EFAULT;
	return hub_release_port(ps->dev, portnum, ps);
}

// Handles a request aimed at one interface. Disconnect and connect are done here, while other
// codes go to the bound driver. The code itself tells how large the data is and which way it
// travels.
int proc_ioctl(struct usbfs_file_state *ps, struct usbfs_ioctl_request *ctl)
{
	// Thirteen bits hold the size, so a buffer is at most 8191 bytes. Code 0x80045500 gives size
	// 4, copied in and not copied back.
	unsigned size = (ctl->ioctl_code >> 16) & 0x1fff;
	void *buf = nullptr;
	if (size > 0) {
		buf = kmalloc(size, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		// The top bit means that the caller supplies data. Otherwise the buffer is zeroed, so that
		// a driver filling only part of it does not expose old heap contents.
		if (ctl->ioctl_code & 0x80000000u) {
			if (copy_from_user(buf, uptr(ctl->data), size)) {
				kfree(buf);
				return -EFAULT;
			}
		} else {
			memset(buf, 0, size);
		}
	}
	int retval;
	struct usb_interface *intf;
	// The order matters: intf is assigned only by the last test, and the switch relies on it being
	// valid.
	if (!usbfs_connected(ps))
		retval = -ENODEV;
	else if (ps->dev->state != USB_STATE_CONFIGURED)
		retval = -EHOSTUNREACH;
	else if (!(intf = usb_ifnum_to_if(ps->dev, ctl->ifno)))
		retval = -EINVAL;
	else {
		switch (ctl->ioctl_code) {
		case USBDEVFS_DISCONNECT:
			if (intf->dev.driver) {
				struct usb_driver *driver = to_usb_driver(intf->dev.driver);
				usb_driver_release_interface(driver, intf);
				retval = 0;
			} else {
				retval = -ENODATA;
			}
			break;
		case USBDEVFS_CONNECT:
			if (!intf->dev.driver)
				retval = device_attach(&intf->dev);
			else
				retval = -EBUSY;
			break;
		default: {
			struct usb_driver *driver = intf->dev.driver ? to_usb_driver(intf->dev.driver) : nullptr;
			if (!driver || !driver->ioctl) {
				retval = -ENOTTY;
			} else {
				retval = driver->ioctl(intf, ctl->ioctl_code, buf);
				// -ENOIOCTLCMD is internal to the kernel, so user space sees -ENOTTY instead.
				if (retval == -ENOIOCTLCMD)
					retval = -ENOTTY;
			}
		}
		}
	}
	// Data returns only on success, when the code has its read bit set and there is a buffer at
	// all.
	if (retval >= 0 && (ctl->ioctl_code & 0x40000000u) && size > 0 &&
	    copy_to_user(uptr(ctl->data), buf, size))
		retval = -EFAULT;
	// With size 0 the pointer is still null, which kfree accepts.
	kfree(buf);
	return retval;
}

struct cmd_tag {
	unsigned cmd;
	const char *tag;
};

// Used only to name requests in the snoop log. A new request needs a row here as well as a case in
// usbdev_ioctl; without the row it works but is not logged by name.
const struct cmd_tag cmd_tags[] = {
	{USBDEVFS_CONTROL, "CONTROL"},
	{USBDEVFS_BULK, "BULK"},
	{USBDEVFS_RESETEP, "RESETEP"},
	{USBDEVFS_SETINTERFACE, "SETINTERFACE"},
	{USBDEVFS_SETCONFIGURATION, "SETCONFIGURATION"},
	{USBDEVFS_GETDRIVER, "GETDRIVER"},
	{USBDEVFS_SUBMITURB, "SUBMITURB"},
	{USBDEVFS_DISCARDURB, "DISCARDURB"},
	{USBDEVFS_REAPURB, "REAPURB"},
	{USBDEVFS_REAPURBNDELAY, "REAPURBNDELAY"},
	{USBDEVFS_DISCSIGNAL, "DISCSIGNAL"},
	{USBDEVFS_CLAIMINTERFACE, "CLAIMINTERFACE"},
	{USBDEVFS_RELEASEINTERFACE, "RELEASEINTERFACE"},
	{USBDEVFS_CONNECTINFO, "CONNECTINFO"},
	{USBDEVFS_IOCTL, "IOCTL"},
	{USBDEVFS_RESET, "RESET"},
	{USBDEVFS_CLEAR_HALT, "CLEAR_HALT"},
	{USBDEVFS_CLAIM_PORT, "CLAIM_PORT"},
	{USBDEVFS_RELEASE_PORT, "RELEASE_PORT"},
};

} // namespace

extern "C" {

int usbdev_ioctl(struct inode *inode, struct file *file, unsigned cmd, unsigned long arg)
{
	auto *ps = (struct usbfs_file_state *)file->private_data;
	struct usb_device *dev = ps->dev;
	int ret;

	// Applies to every request, so even those that only read, such as GETDRIVER, need a file
	// opened for writing.
	if (!(file->f_mode & FM_WRITE))
		return -EPERM;
	usb_lock_device(dev);
	// Tested under the lock, so that the answer still holds when the request starts.
	if (!usbfs_connected(ps)) {
		usb_unlock_device(dev);
		return -ENODEV;
	}
	if (usbfs_snoop) {
		for (const auto &t : cmd_tags) {
			if (t.cmd == cmd) {
				usbfs_log(KERN_INFO, &dev->dev, "%s: %s", "usbdev_ioctl", t.tag);
				break;
			}
		}
	}

	// Marks successful requests that act on an endpoint; these update the modification time, while
	// any success updates the access time.
	bool touch = false;
	switch (cmd) {
	case USBDEVFS_CONTROL:
		ret = proc_control(ps, dev, arg);
		touch = ret >= 0;
		break;
	case USBDEVFS_BULK:
		ret = proc_bulk(ps, dev, arg);
		touch = ret >= 0;
		break;
	case USBDEVFS_RESETEP:
		ret = proc_resetep(ps, arg);
		touch = ret >= 0;
		break;
	case USBDEVFS_RESET:
		ret = usb_reset_device(dev);
		break;
	case USBDEVFS_CLEAR_HALT:
		ret = proc_clearhalt(ps, arg);
		touch = ret >= 0;
		break;
	case USBDEVFS_GETDRIVER:
		ret = proc_getdriver(ps, arg);
		break;
	case USBDEVFS_CONNECTINFO:
		ret = proc_connectinfo(ps, arg);
		break;
	case USBDEVFS_SETINTERFACE:
		ret = proc_setintf(ps, arg);
		break;
	case USBDEVFS_SETCONFIGURATION:
		ret = proc_setconfig(ps, arg);
		break;
	case USBDEVFS_SUBMITURB: {
		struct usbfs_user_urb uurb;
		if (copy_from_user(&uurb, (void __user *)arg, sizeof(uurb))) {
			ret = -EFAULT;
			break;
		}
		// The first address lies just behind the fixed part of the request, the second is the
		// request itself.
		ret = usbfs_submit_urb(ps, &uurb, (u32)arg + (u32)sizeof(uurb), (u32)arg);
		touch = ret >= 0;
		break;
	}
	case USBDEVFS_DISCARDURB:
		ret = usbfs_discard_urb(ps, (u32)arg);
		break;
	case USBDEVFS_REAPURB:
		// The two reap requests differ only in the last argument, which is true for the NDELAY
		// form.
		ret = usbfs_reap_urb(ps, dev, (u32)arg, false);
		break;
	case USBDEVFS_REAPURBNDELAY:
		ret = usbfs_reap_urb(ps, dev, (u32)arg, true);
		break;
	case USBDEVFS_DISCSIGNAL:
		ret = proc_discsignal(ps, arg);
		break;
	case USBDEVFS_CLAIMINTERFACE:
		ret = proc_claiminterface(ps, arg);
		break;
	case USBDEVFS_RELEASEINTERFACE:
		ret = proc_releaseinterface(ps, arg);
		break;
	case USBDEVFS_IOCTL: {
		struct usbfs_ioctl_request ctrl;
		if (copy_from_user(&ctrl, (void __user *)arg, sizeof(ctrl)))
			ret = -EFAULT;
		else
			ret = proc_ioctl(ps, &ctrl);
		break;
	}
	case USBDEVFS_CLAIM_PORT:
		ret = proc_claim_port(ps, arg);
		break;
	case USBDEVFS_RELEASE_PORT:
		ret = proc_release_port(ps, arg);
		break;
	default:
		ret = -ENOTTY;
		break;
	}
	if (touch && inode)
		inode->i_mtime = current_fs_time(inode->i_sb);
	usb_unlock_device(dev);
	if (ret >= 0 && inode)
		inode->i_atime = current_fs_time(inode->i_sb);
	return ret;
}

}
