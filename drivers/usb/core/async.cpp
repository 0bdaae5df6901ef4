// drivers/usb/core/async.cpp: URBs that user space submits through a
// per-device file and collects later by reaping, poll or a signal. A bulk
// endpoint that fails is stopped for the file until a submission without
// the continuation flag, so queued continuations do not run on after it.
#include "usbfs.h"
#include <orvane/cred.h>
#include <orvane/errno.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>

namespace {

inline void __user *uptr(u32 a) { return (void __user *)(unsigned long)a; }

const char *const type_names[] = {"isoc", "int", "ctrl", "bulk"};

void snoop_urb(struct urb *urb, u32 userurb, bool complete, int status)
{
	if (!usbfs_snoop)
		return;
	const char *t = type_names[usb_pipetype(urb->pipe)];
	const char *d = usb_pipein(urb->pipe) ? "in" : "out";
	unsigned ep = usb_pipeendpoint(urb->pipe);
	if (!complete)
		usbfs_log(KERN_INFO, &urb->dev->dev, "userurb %p, ep%d %s-%s, length %u", uptr(userurb), ep, t, d,
			  urb->transfer_buffer_length);
	else
		usbfs_log(KERN_INFO, &urb->dev->dev, "userurb %p, ep%d %s-%s, actual_length %u status %d",
			  uptr(userurb), ep, t, d, urb->actual_length, status);
}

struct usbfs_async *alloc_async(int numisoframes)
{
	auto *as = (struct usbfs_async *)kzalloc(sizeof(struct usbfs_async), GFP_KERNEL);
	if (!as)
		return nullptr;
	as->urb = usb_alloc_urb(numisoframes, GFP_KERNEL);
	if (!as->urb) {
		kfree(as);
		return nullptr;
	}
	INIT_LIST_HEAD(&as->asynclist);
	return as;
}

u8 bulk_addr_of(u8 ep) { return (u8)((ep & 0x0f) | ((ep & USB_DIR_IN) ? 0x10 : 0)); }

// Takes as off the pending list, or reports that it is not there.
bool take_pending(struct usbfs_file_state *ps, struct usbfs_async *as)
{
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	bool found = false;
	struct usbfs_async *p;
	list_for_each_entry(p, &ps->async_pending, asynclist)
	{
		if (p == as) {
			list_del_init(&as->asynclist);
			found = true;
			break;
		}
	}
	spin_unlock_irqrestore(&ps->lock, flags);
	return found;
}

// Kills every URB of list (private to the caller or the pending list) one
// at a time, never waiting with the lock held; each one's completion moves
// it to the completed list.
void destroy_async(struct usbfs_file_state *ps, struct list_head *list)
{
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	while (!list_empty(list)) {
		struct usbfs_async *as = list_first_entry(list, struct usbfs_async, asynclist);
		list_del_init(&as->asynclist);
		struct urb *urb = as->urb;
		usb_get_urb(urb);
		spin_unlock_irqrestore(&ps->lock, flags);
		usb_kill_urb(urb);
		usb_free_urb(urb);
		spin_lock_irqsave(&ps->lock, flags);
	}
	spin_unlock_irqrestore(&ps->lock, flags);
}

// After a bulk error: the continuations queued behind the failed URB are
// unlinked; with none, or all of them continuations, the endpoint stops.
void cancel_bulk_urbs(struct usbfs_file_state *ps, u8 bulk_addr)
{
	struct usbfs_async *as;
	bool stopped_by_new = false;
	list_for_each_entry(as, &ps->async_pending, asynclist)
	{
		if (as->bulk_addr != bulk_addr)
			continue;
		if (as->bulk_status != USBFS_BULK_CONTINUATION) {
			stopped_by_new = true;
			break;
		}
		as->bulk_status = USBFS_BULK_UNLINK;
		as->bulk_addr = 0;
	}
	if (!stopped_by_new)
		ps->disabled_bulk_eps |= 1u << bulk_addr;
}

void unlink_marked(struct usbfs_file_state *ps, u32 *flags) REQUIRES(ps->lock)
{
	for (;;) {
		struct usbfs_async *as, *found = nullptr;
		list_for_each_entry(as, &ps->async_pending, asynclist)
		{
			if (as->bulk_status == USBFS_BULK_UNLINK) {
				found = as;
				break;
			}
		}
		if (!found)
			return;
		found->bulk_status = 0;
		struct urb *urb = found->urb;
		usb_get_urb(urb);
		spin_unlock_irqrestore(&ps->lock, *flags);
		usb_unlink_urb(urb);
		usb_free_urb(urb);
		spin_lock_irqsave(&ps->lock, *flags);
	}
}

} // namespace

extern "C" {

void usbfs_async_free(struct usbfs_async *as)
{
	put_pid(as->pid);
	kfree(as->urb->transfer_buffer);
	kfree(as->urb->setup_packet);
	as->urb->transfer_buffer = nullptr;
	as->urb->setup_packet = nullptr;
	usb_free_urb(as->urb);
	kfree(as);
}

void usbfs_async_complete(struct urb *urb)
{
	auto *as = (struct usbfs_async *)urb->context;
	struct usbfs_file_state *ps = as->ps;
	struct siginfo sinfo;
	struct pid *pid = nullptr;
	unsigned signr;
	u32 uid = 0, euid = 0, secid = 0;
	u32 flags;

	spin_lock_irqsave(&ps->lock, flags);
	list_move_tail(&as->asynclist, &ps->async_completed);
	as->status = urb->status;
	signr = as->signr;
	if (signr) {
		memset(&sinfo, 0, sizeof(sinfo));
		sinfo.si_signo = (int)signr;
		sinfo.si_errno = as->status;
		sinfo.si_code = SI_ASYNCIO;
		sinfo.fields.fault.addr = as->userurb;
		pid = get_pid(as->pid);
		uid = as->uid;
		euid = as->euid;
		secid = as->secid;
	}
	snoop(&urb->dev->dev, "urb complete");
	snoop_urb(urb, as->userurb, true, as->status);
	if (as->status < 0 && as->bulk_addr && as->status != -ECONNRESET && as->status != -ENOENT) {
		cancel_bulk_urbs(ps, as->bulk_addr);
		unlink_marked(ps, &flags);
	}
	spin_unlock_irqrestore(&ps->lock, flags);

	if (signr) {
		kill_pid_info_as_uid((int)signr, &sinfo, pid, uid, euid, secid);
		put_pid(pid);
	}
	wake_up_all(&ps->wait);
}

void usbfs_kill_async_list(struct usbfs_file_state *ps) { destroy_async(ps, &ps->async_pending); }

void usbfs_kill_async_intf(struct usbfs_file_state *ps, unsigned ifnum)
{
	struct list_head hitlist;
	INIT_LIST_HEAD(&hitlist);
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	struct usbfs_async *as, *tmp;
	list_for_each_entry_safe(as, tmp, &ps->async_pending, asynclist)
	{
		if (as->ifnum == (int)ifnum)
			list_move_tail(&as->asynclist, &hitlist);
	}
	spin_unlock_irqrestore(&ps->lock, flags);
	destroy_async(ps, &hitlist);
}

struct usbfs_async *usbfs_async_get_completed(struct usbfs_file_state *ps)
{
	struct usbfs_async *as = nullptr;
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	if (!list_empty(&ps->async_completed)) {
		as = list_first_entry(&ps->async_completed, struct usbfs_async, asynclist);
		list_del_init(&as->asynclist);
	}
	spin_unlock_irqrestore(&ps->lock, flags);
	return as;
}

int usbfs_submit_urb(struct usbfs_file_state *ps, struct usbfs_user_urb *uurb, u32 iso_frame_desc,
		     u32 arg)
{
	struct usb_device *dev = ps->dev;
	struct usb_host_endpoint *ep;
	struct usbfs_iso_packet *isopkt = nullptr;
	struct usb_ctrl_setup *dr = nullptr;
	unsigned totlen = 0;
	int ifnum = -1;
	int ret;
	bool is_in;

	if (uurb->flags & ~(u32)(USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_ISO_ASAP | USBDEVFS_URB_BULK_CONTINUATION |
				 USBDEVFS_URB_NO_FSBR | USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT))
		return -EINVAL;
	if (uurb->buffer_length > 0 && !uurb->buffer)
		return -EINVAL;
	if (uurb->buffer_length < 0)
		return -EINVAL;
	if (!(uurb->type == USBDEVFS_URB_TYPE_CONTROL && (uurb->endpoint & ~USB_DIR_IN) == 0)) {
		ifnum = usbfs_find_intf_ep(dev, uurb->endpoint);
		if (ifnum < 0)
			return ifnum;
		ret = usbfs_check_intf(ps, (unsigned)ifnum);
		if (ret)
			return ret;
	}
	unsigned epnum = uurb->endpoint & USB_ENDPOINT_NUMBER_MASK;
	if (uurb->endpoint & USB_DIR_IN) {
		is_in = true;
		ep = dev->ep_in[epnum];
	} else {
		is_in = false;
		ep = dev->ep_out[epnum];
	}
	if (!ep)
		return -ENOENT;
	unsigned xfertype = ep->desc.bmAttributes & USB_ENDPOINT_XFERTYPE_MASK;

	switch (uurb->type) {
	case USBDEVFS_URB_TYPE_CONTROL: {
		if (xfertype != USB_ENDPOINT_XFER_CONTROL)
			return -EINVAL;
		if (uurb->buffer_length < 8 || uurb->buffer_length > USBFS_MAX_BULK + 8)
			return -EINVAL;
		dr = (struct usb_ctrl_setup *)kmalloc(sizeof(struct usb_ctrl_setup), GFP_KERNEL);
		if (!dr)
			return -ENOMEM;
		if (copy_from_user(dr, uptr(uurb->buffer), 8)) {
			kfree(dr);
			return -EFAULT;
		}
		unsigned wlen = le16_to_cpu(dr->wLength);
		if (wlen + 8 > (unsigned)uurb->buffer_length) {
			kfree(dr);
			return -EINVAL;
		}
		ret = usbfs_check_ctrl_recipient(ps, dr->bRequestType, le16_to_cpu(dr->wIndex));
		if (ret) {
			kfree(dr);
			return ret;
		}
		uurb->number_of_packets = 0;
		uurb->buffer_length = (int)wlen;
		uurb->buffer += 8;
		if ((dr->bRequestType & USB_DIR_IN) && wlen) {
			is_in = true;
			uurb->endpoint |= USB_DIR_IN;
		} else {
			is_in = false;
			uurb->endpoint &= ~USB_DIR_IN;
		}
		break;
	}
	case USBDEVFS_URB_TYPE_BULK:
		switch (xfertype) {
		case USB_ENDPOINT_XFER_CONTROL:
		case USB_ENDPOINT_XFER_ISOC:
			return -EINVAL;
		case USB_ENDPOINT_XFER_INT:
			// An interrupt endpoint takes it as what it is.
			uurb->type = USBDEVFS_URB_TYPE_INTERRUPT;
			break;
		}
		uurb->number_of_packets = 0;
		if (uurb->buffer_length > USBFS_MAX_BULK)
			return -EINVAL;
		break;
	case USBDEVFS_URB_TYPE_INTERRUPT:
		if (xfertype != USB_ENDPOINT_XFER_INT)
			return -EINVAL;
		uurb->number_of_packets = 0;
		if (uurb->buffer_length > USBFS_MAX_BULK)
			return -EINVAL;
		break;
	case USBDEVFS_URB_TYPE_ISO: {
		if (uurb->number_of_packets < 1 || uurb->number_of_packets > USBFS_MAX_ISO_PACKETS)
			return -EINVAL;
		if (xfertype != USB_ENDPOINT_XFER_ISOC)
			return -EINVAL;
		size_t isofrmlen = sizeof(struct usbfs_iso_packet) * (unsigned)uurb->number_of_packets;
		isopkt = (struct usbfs_iso_packet *)kmalloc(isofrmlen, GFP_KERNEL);
		if (!isopkt)
			return -ENOMEM;
		if (copy_from_user(isopkt, uptr(iso_frame_desc), isofrmlen)) {
			kfree(isopkt);
			return -EFAULT;
		}
		for (int u = 0; u < uurb->number_of_packets; u++) {
			if (isopkt[u].length > USBFS_MAX_ISO_PACKET_LEN) {
				kfree(isopkt);
				return -EINVAL;
			}
			totlen += isopkt[u].length;
		}
		if (totlen > USBFS_MAX_ISO_TOTAL) {
			kfree(isopkt);
			return -EINVAL;
		}
		uurb->buffer_length = (int)totlen;
		break;
	}
	default:
		return -EINVAL;
	}

	unsigned len = (unsigned)uurb->buffer_length;
	if (len > 0 && !access_ok(uptr(uurb->buffer), len)) {
		kfree(isopkt);
		kfree(dr);
		return -EFAULT;
	}
	struct usbfs_async *as =
		alloc_async(uurb->type == USBDEVFS_URB_TYPE_ISO ? uurb->number_of_packets : 0);
	if (!as) {
		kfree(isopkt);
		kfree(dr);
		return -ENOMEM;
	}
	struct urb *urb = as->urb;
	if (len > 0) {
		urb->transfer_buffer = kmalloc(len, GFP_KERNEL);
		if (!urb->transfer_buffer) {
			kfree(isopkt);
			kfree(dr);
			usbfs_async_free(as);
			return -ENOMEM;
		}
		// Packets that come back short leave gaps the reap copies out.
		if (uurb->type == USBDEVFS_URB_TYPE_ISO && is_in)
			memset(urb->transfer_buffer, 0, len);
	}
	urb->dev = dev;
	urb->pipe = ((u32)uurb->type << 30) | __create_pipe(dev, epnum) | (is_in ? USB_DIR_IN : 0);
	u32 tflags = is_in ? URB_DIR_IN : URB_DIR_OUT;
	if (uurb->flags & USBDEVFS_URB_SHORT_NOT_OK)
		tflags |= URB_SHORT_NOT_OK;
	if (uurb->flags & USBDEVFS_URB_ISO_ASAP)
		tflags |= URB_ISO_ASAP;
	if (uurb->flags & USBDEVFS_URB_NO_FSBR)
		tflags |= URB_NO_FSBR;
	if (uurb->flags & USBDEVFS_URB_ZERO_PACKET)
		tflags |= URB_ZERO_PACKET;
	if (uurb->flags & USBDEVFS_URB_NO_INTERRUPT)
		tflags |= URB_NO_INTERRUPT;
	urb->transfer_flags = tflags;
	urb->transfer_buffer_length = len;
	urb->setup_packet = (unsigned char *)dr;
	urb->start_frame = uurb->start_frame;
	urb->number_of_packets = uurb->number_of_packets;
	unsigned interval = ep->desc.bInterval;
	if (uurb->type == USBDEVFS_URB_TYPE_ISO || dev->speed == USB_SPEED_HIGH) {
		unsigned e = interval ? interval - 1 : 0;
		if (e > 15)
			e = 15;
		urb->interval = 1 << e;
	} else {
		urb->interval = (int)interval;
	}
	urb->context = as;
	urb->complete = usbfs_async_complete;
	totlen = 0;
	for (int u = 0; isopkt && u < uurb->number_of_packets; u++) {
		urb->iso_frame_desc[u].offset = totlen;
		urb->iso_frame_desc[u].length = isopkt[u].length;
		totlen += isopkt[u].length;
	}
	kfree(isopkt);
	as->ps = ps;
	as->userurb = arg;
	as->userbuffer = (is_in && len > 0) ? uurb->buffer : 0;
	as->signr = uurb->signr;
	as->ifnum = ifnum;
	as->pid = get_pid(task_pid(current));
	as->uid = current->cred ? current->cred->uid : 0;
	as->euid = current->cred ? current->cred->euid : 0;
	if (!is_in && len > 0) {
		if (copy_from_user(urb->transfer_buffer, uptr(uurb->buffer), len)) {
			usbfs_async_free(as);
			return -EFAULT;
		}
	}
	snoop_urb(urb, as->userurb, false, 0);

	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	list_add_tail(&as->asynclist, &ps->async_pending);
	spin_unlock_irqrestore(&ps->lock, flags);

	if (usb_endpoint_xfer_bulk(&ep->desc)) {
		spin_lock_irqsave(&ps->lock, flags);
		as->bulk_addr = bulk_addr_of(uurb->endpoint);
		if (uurb->flags & USBDEVFS_URB_BULK_CONTINUATION)
			as->bulk_status = USBFS_BULK_CONTINUATION;
		else
			ps->disabled_bulk_eps &= ~(1u << as->bulk_addr);
		if (ps->disabled_bulk_eps & (1u << as->bulk_addr))
			ret = -EREMOTEIO;
		else
			ret = usb_submit_urb(urb, GFP_ATOMIC);
		spin_unlock_irqrestore(&ps->lock, flags);
	} else {
		ret = usb_submit_urb(urb, GFP_KERNEL);
	}

	if (ret) {
		usbfs_log(KERN_DEBUG, &dev->dev, "usbfs: usb_submit_urb returned %d", ret);
		snoop_urb(urb, as->userurb, true, ret);
		take_pending(ps, as);
		usbfs_async_free(as);
		return ret;
	}
	return 0;
}

int usbfs_async_reap(struct usbfs_async *as, u32 arg)
{
	struct urb *urb = as->urb;
	auto __user *userurb = (struct usbfs_user_urb __user *)uptr(as->userurb);
	int ret = 0;

	if (as->userbuffer && urb->actual_length) {
		unsigned n = usb_pipeisoc(urb->pipe) ? urb->transfer_buffer_length : urb->actual_length;
		if (n > urb->transfer_buffer_length)
			n = urb->transfer_buffer_length;
		if (copy_to_user(uptr(as->userbuffer), urb->transfer_buffer, n))
			ret = -EFAULT;
	}
	if (!ret && (put_user(as->status, &userurb->status) ||
		     put_user((s32)urb->actual_length, &userurb->actual_length) ||
		     put_user(urb->error_count, &userurb->error_count)))
		ret = -EFAULT;
	if (!ret && usb_pipeisoc(urb->pipe)) {
		auto __user *pkts = (struct usbfs_iso_packet __user *)uptr(as->userurb + sizeof(struct usbfs_user_urb));
		for (int i = 0; i < urb->number_of_packets; i++) {
			if (put_user(urb->iso_frame_desc[i].actual_length, &pkts[i].actual_length) ||
			    put_user(urb->iso_frame_desc[i].status, &pkts[i].status)) {
				ret = -EFAULT;
				break;
			}
		}
	}
	if (!ret && put_user(as->userurb, (u32 __user *)uptr(arg)))
		ret = -EFAULT;
	usbfs_async_free(as);
	return ret;
}

int usbfs_discard_urb(struct usbfs_file_state *ps, u32 arg)
{
	struct usbfs_async *as, *found = nullptr;
	u32 flags;
	spin_lock_irqsave(&ps->lock, flags);
	list_for_each_entry(as, &ps->async_pending, asynclist)
	{
		if (as->userurb == arg) {
			found = as;
			break;
		}
	}
	if (!found) {
		spin_unlock_irqrestore(&ps->lock, flags);
		return -EINVAL;
	}
	list_del_init(&found->asynclist);
	struct urb *urb = found->urb;
	usb_get_urb(urb);
	spin_unlock_irqrestore(&ps->lock, flags);
	usb_kill_urb(urb);
	usb_free_urb(urb);
	return 0;
}

int usbfs_reap_urb(struct usbfs_file_state *ps, struct usb_device *dev, u32 arg, bool nodelay)
{
	struct usbfs_async *as;
	if (nodelay) {
		as = usbfs_async_get_completed(ps);
		return as ? usbfs_async_reap(as, arg) : -EAGAIN;
	}
	DECLARE_WAITQUEUE(wait, current);
	int ret = -EINTR;
	add_wait_queue(&ps->wait, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		as = usbfs_async_get_completed(ps);
		if (as)
			break;
		if (signal_pending(current))
			break;
		// An unplug wakes the reaper: nothing more will complete.
		if (!usbfs_connected(ps)) {
			ret = -ENODEV;
			break;
		}
		usb_unlock_device(dev);
		schedule();
		usb_lock_device(dev);
	}
	remove_wait_queue(&ps->wait, &wait);
	set_current_state(TASK_RUNNING);
	if (!as)
		return ret;
	return usbfs_async_reap(as, arg);
}

}
