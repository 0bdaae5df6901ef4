// drivers/usb/core/urb.cpp: URBs: allocation and references, the checks of
// a submission, unlinking, killing and poisoning, and anchors that group
// URBs in flight.
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>

extern "C" {

// 32-bit layout: a fixed part of 136 bytes and 16 per packet.
static_assert(sizeof(void *) != 4 || sizeof(struct urb) == 136);

DECLARE_WAIT_QUEUE_HEAD(usb_kill_urb_queue);
EXPORT_SYMBOL(usb_kill_urb_queue);

static void urb_destroy(struct kref *kref)
{
	struct urb *urb = container_of(kref, struct urb, kref);

	if (urb->transfer_flags & URB_FREE_BUFFER)
		kfree(urb->transfer_buffer);
	kfree(urb);
}

void usb_init_urb(struct urb *urb)
{
	if (!urb)
		return;
	memset(urb, 0, sizeof(*urb));
	kref_init(&urb->kref);
	INIT_LIST_HEAD(&urb->anchor_list);
}
EXPORT_SYMBOL(usb_init_urb);

struct urb *usb_alloc_urb(int iso_packets, gfp_t mem_flags)
{
	if (iso_packets < 0)
		return nullptr;
	struct urb *urb = (struct urb *)kmalloc(sizeof(struct urb) + iso_packets * sizeof(struct usb_iso_packet),
					       mem_flags);
	if (!urb) {
		printk(KERN_ERR "alloc_urb: kmalloc failed\n");
		return nullptr;
	}
	usb_init_urb(urb);
	return urb;
}
EXPORT_SYMBOL(usb_alloc_urb);

void usb_free_urb(struct urb *urb)
{
	if (urb)
		kref_put(&urb->kref, urb_destroy);
}
EXPORT_SYMBOL(usb_free_urb);

struct urb *usb_get_urb(struct urb *urb)
{
	if (urb)
		kref_get(&urb->kref);
	return urb;
}
EXPORT_SYMBOL(usb_get_urb);

// Interrupt and isochronous periods: checked against the speed's range and
// rounded down to a power of two the schedules can place.
static int usb_urb_check_interval(struct urb *urb, int xfertype)
{
	enum usb_device_speed speed = urb->dev->speed;
	int limit;

	if (speed < USB_SPEED_LOW || speed > USB_SPEED_SUPER || urb->interval <= 0)
		return -EINVAL;
	switch (speed) {
	case USB_SPEED_WIRELESS:
		if (urb->interval < 6 || urb->interval > 16)
			return -EINVAL;
		return 0;
	case USB_SPEED_HIGH:
		if (urb->interval > 8192)
			urb->interval = 8192;
		limit = 8192;
		break;
	case USB_SPEED_SUPER:
		if (urb->interval > 32768)
			return -EINVAL;
		limit = 32768;
		break;
	default:
		if (xfertype == USB_ENDPOINT_XFER_INT) {
			if (urb->interval > 255)
				return -EINVAL;
			limit = 128;
		} else {
			if (urb->interval > 1024)
				urb->interval = 1024;
			limit = 1024;
		}
		break;
	}
	int period = 1 << (fls((unsigned)urb->interval) - 1);
	urb->interval = period < limit ? period : limit;
	return 0;
}

int usb_submit_urb(struct urb *urb, gfp_t mem_flags)
{
	if (!urb || urb->hcpriv || !urb->complete)
		return -EINVAL;
	struct usb_device *dev = urb->dev;
	if (!dev || dev->state < USB_STATE_UNAUTHENTICATED)
		return -ENODEV;

	struct usb_host_endpoint *ep =
		(usb_pipein(urb->pipe) ? dev->ep_in : dev->ep_out)[usb_pipeendpoint(urb->pipe)];
	if (!ep)
		return -ENOENT;
	urb->ep = ep;
	urb->status = -EINPROGRESS;
	urb->actual_length = 0;

	int xfertype = usb_endpoint_type(&ep->desc);
	bool is_out;
	if (xfertype == USB_ENDPOINT_XFER_CONTROL) {
		struct usb_ctrl_setup *setup = (struct usb_ctrl_setup *)urb->setup_packet;
		if (!setup)
			return -ENOEXEC;
		is_out = !(setup->bRequestType & USB_DIR_IN) || !setup->wLength;
	} else {
		is_out = !usb_endpoint_dir_in(&ep->desc);
	}
	urb->transfer_flags &= ~(URB_DIR_MASK | URB_DMA_MAP_SINGLE | URB_DMA_MAP_PAGE | URB_DMA_MAP_SG |
				 URB_MAP_LOCAL | URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL | URB_DMA_SG_COMBINED);
	urb->transfer_flags |= is_out ? URB_DIR_OUT : URB_DIR_IN;

	if (xfertype != USB_ENDPOINT_XFER_CONTROL && dev->state < USB_STATE_CONFIGURED)
		return -ENODEV;

	int max = le16_to_cpu(ep->desc.wMaxPacketSize);
	if (max <= 0)
		return -EMSGSIZE;

	if (xfertype == USB_ENDPOINT_XFER_ISOC) {
		// High speed carries up to three transactions per microframe.
		if (dev->speed == USB_SPEED_HIGH)
			max = (max & USB_ENDPOINT_MAXP_MASK) * (1 + ((max >> 11) & 3));
		if (urb->number_of_packets <= 0)
			return -EINVAL;
		for (int n = 0; n < urb->number_of_packets; n++) {
			if (urb->iso_frame_desc[n].length > (u32)max)
				return -EMSGSIZE;
			urb->iso_frame_desc[n].status = -EXDEV;
			urb->iso_frame_desc[n].actual_length = 0;
		}
	}

	if (urb->transfer_buffer_length > (u32)INT_MAX)
		return -EMSGSIZE;

	if (xfertype == USB_ENDPOINT_XFER_ISOC || xfertype == USB_ENDPOINT_XFER_INT) {
		int err = usb_urb_check_interval(urb, xfertype);
		if (err)
			return err;
	}

	return usb_hcd_submit_urb(urb, mem_flags);
}
EXPORT_SYMBOL(usb_submit_urb);

int usb_unlink_urb(struct urb *urb)
{
	if (!urb)
		return -EINVAL;
	if (!urb->dev)
		return -ENODEV;
	if (!urb->ep)
		return -EIDRM;
	return usb_hcd_unlink_urb(urb, -ECONNRESET);
}
EXPORT_SYMBOL(usb_unlink_urb);

static void usb_wait_urb_idle(struct urb *urb)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&usb_kill_urb_queue, &wait, TASK_UNINTERRUPTIBLE);
		if (atomic_read(&urb->use_count) == 0)
			break;
		schedule();
	}
	finish_wait(&usb_kill_urb_queue, &wait);
}

void usb_kill_urb(struct urb *urb)
{
	if (!urb || !urb->dev || !urb->ep)
		return;
	atomic_inc(&urb->reject);
	usb_hcd_unlink_urb(urb, -ENOENT);
	usb_wait_urb_idle(urb);
	atomic_dec(&urb->reject);
}
EXPORT_SYMBOL(usb_kill_urb);

void usb_poison_urb(struct urb *urb)
{
	if (!urb)
		return;
	// Raised even for an URB never submitted, so its first submission
	// already fails.
	atomic_inc(&urb->reject);
	if (!urb->dev || !urb->ep)
		return;
	usb_hcd_unlink_urb(urb, -ENOENT);
	usb_wait_urb_idle(urb);
}
EXPORT_SYMBOL(usb_poison_urb);

void usb_unpoison_urb(struct urb *urb)
{
	// An unbalanced call must not leave the count below zero: the
	// controller side refuses any non-zero count for good.
	if (urb)
		atomic_add_unless(&urb->reject, -1, 0);
}
EXPORT_SYMBOL(usb_unpoison_urb);

void init_usb_anchor(struct usb_anchor *anchor)
{
	INIT_LIST_HEAD(&anchor->urb_list);
	init_waitqueue_head(&anchor->wait);
	spin_lock_init(&anchor->lock);
	anchor->poisoned = 0;
}
EXPORT_SYMBOL(init_usb_anchor);

void usb_anchor_urb(struct urb *urb, struct usb_anchor *anchor)
{
	unsigned long flags;

	spin_lock_irqsave(&anchor->lock, flags);
	usb_get_urb(urb);
	list_add_tail(&urb->anchor_list, &anchor->urb_list);
	urb->anchor = anchor;
	if (anchor->poisoned)
		atomic_inc(&urb->reject);
	spin_unlock_irqrestore(&anchor->lock, flags);
}
EXPORT_SYMBOL(usb_anchor_urb);

// With the anchor's lock held; drops the anchor's reference, which may be
// the last.
static void __usb_unanchor_urb(struct urb *urb, struct usb_anchor *anchor) REQUIRES(anchor->lock)
{
	urb->anchor = nullptr;
	list_del_init(&urb->anchor_list);
	usb_free_urb(urb);
	if (list_empty(&anchor->urb_list))
		wake_up(&anchor->wait);
}

void usb_unanchor_urb(struct urb *urb)
{
	unsigned long flags;

	if (!urb)
		return;
	struct usb_anchor *anchor = urb->anchor;
	if (!anchor)
		return;
	spin_lock_irqsave(&anchor->lock, flags);
	// The completion may have raced us to it.
	if (urb->anchor == anchor)
		__usb_unanchor_urb(urb, anchor);
	spin_unlock_irqrestore(&anchor->lock, flags);
}
EXPORT_SYMBOL(usb_unanchor_urb);

struct urb *usb_get_from_anchor(struct usb_anchor *anchor)
{
	unsigned long flags;
	struct urb *victim = nullptr;

	spin_lock_irqsave(&anchor->lock, flags);
	if (!list_empty(&anchor->urb_list)) {
		victim = list_entry(anchor->urb_list.next, struct urb, anchor_list);
		usb_get_urb(victim);
		__usb_unanchor_urb(victim, anchor);
	}
	spin_unlock_irqrestore(&anchor->lock, flags);
	return victim;
}
EXPORT_SYMBOL(usb_get_from_anchor);

void usb_scuttle_anchored_urbs(struct usb_anchor *anchor)
{
	unsigned long flags;

	spin_lock_irqsave(&anchor->lock, flags);
	while (!list_empty(&anchor->urb_list)) {
		struct urb *victim = list_entry(anchor->urb_list.prev, struct urb, anchor_list);
		__usb_unanchor_urb(victim, anchor);
	}
	spin_unlock_irqrestore(&anchor->lock, flags);
}
EXPORT_SYMBOL(usb_scuttle_anchored_urbs);

void usb_unlink_anchored_urbs(struct usb_anchor *anchor)
{
	struct urb *victim;

	while ((victim = usb_get_from_anchor(anchor)) != nullptr) {
		usb_unlink_urb(victim);
		usb_free_urb(victim);
	}
}
EXPORT_SYMBOL(usb_unlink_anchored_urbs);

// Cancels the newest URB until none is left. An URB that is idle after
// its cancel (anchored but never submitted, or its resubmission refused)
// gets no completion to unanchor it, so it is taken off here; otherwise
// the loop would never end.
static void usb_cancel_anchored_urbs(struct usb_anchor *anchor, void (*cancel)(struct urb *))
{
	spin_lock_irq(&anchor->lock);
	while (!list_empty(&anchor->urb_list)) {
		struct urb *victim = list_entry(anchor->urb_list.prev, struct urb, anchor_list);
		usb_get_urb(victim);
		spin_unlock_irq(&anchor->lock);
		cancel(victim);
		spin_lock_irq(&anchor->lock);
		if (victim->anchor == anchor && atomic_read(&victim->use_count) == 0)
			__usb_unanchor_urb(victim, anchor);
		usb_free_urb(victim);
	}
	spin_unlock_irq(&anchor->lock);
}

void usb_kill_anchored_urbs(struct usb_anchor *anchor)
{
	usb_cancel_anchored_urbs(anchor, usb_kill_urb);
}
EXPORT_SYMBOL(usb_kill_anchored_urbs);

void usb_poison_anchored_urbs(struct usb_anchor *anchor)
{
	spin_lock_irq(&anchor->lock);
	anchor->poisoned = 1;
	spin_unlock_irq(&anchor->lock);
	usb_cancel_anchored_urbs(anchor, usb_poison_urb);
}
EXPORT_SYMBOL(usb_poison_anchored_urbs);

void usb_unpoison_anchored_urbs(struct usb_anchor *anchor)
{
	unsigned long flags;
	struct urb *lazarus;

	spin_lock_irqsave(&anchor->lock, flags);
	list_for_each_entry(lazarus, &anchor->urb_list, anchor_list)
		usb_unpoison_urb(lazarus);
	anchor->poisoned = 0;
	spin_unlock_irqrestore(&anchor->lock, flags);
}
EXPORT_SYMBOL(usb_unpoison_anchored_urbs);

int usb_anchor_empty(struct usb_anchor *anchor)
{
	return list_empty(&anchor->urb_list);
}
EXPORT_SYMBOL(usb_anchor_empty);

long usb_wait_anchor_empty_timeout(struct usb_anchor *anchor, unsigned timeout_ms)
{
	long left = (long)msecs_to_jiffies(timeout_ms);
	DEFINE_WAIT(wait);

	if (usb_anchor_empty(anchor))
		return left;
	for (;;) {
		prepare_to_wait(&anchor->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (usb_anchor_empty(anchor) || !left)
			break;
		left = schedule_timeout(left);
	}
	finish_wait(&anchor->wait, &wait);
	// Emptied just as the time ran out still counts as emptied.
	if (!left && usb_anchor_empty(anchor))
		left = 1;
	return left;
}
EXPORT_SYMBOL(usb_wait_anchor_empty_timeout);

}
