// drivers/usb/host/ehci-async.cpp: the USB 2.0 host controller's
// asynchronous ring of control and bulk queue heads, unlinking through the
// async-advance doorbell, and the endpoint operations of the driver.
#include "ehci-sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <asm/time.h>

extern "C" {

// Runs the control and bulk queue heads of an EHCI controller. ehci_submit_urb queues transfers
// and links an idle queue head behind the fixed async_head, and ehci_scan_async completes them and
// retires queue heads that stay empty. The controller may still hold a queue head just taken off
// the ring, so ehci_start_unlink rings the doorbell and ehci_end_unlink finishes the removal
// later. One removal is in progress at a time, in ehci->unlinking, and others wait behind it
// through next_unlink. qh->state and the ring are guarded by ehci->lock, which the functions given
// a usb_hcd take themselves and the others expect held.
void ehci_link_async(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct ehci_qh *head = ehci->async_head;
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	// Kept out until the hub has cleared the translator's buffer.
	if (qh->tt_clear_pending)
		return;
	clear_bit(EHCI_ACTION_ASYNC_OFF, &ehci->timer_actions);
	// The schedule is started only for the first queue head of an empty ring; otherwise it is
	// already running.
	if (head->next.qh == nullptr && !(ehci_readl(ehci, &ehci->op_regs->command) & CMD_ASE)) {
		// A previous off may still be taking effect.
		(void)ehci_wait_reg(ehci, &ehci->op_regs->status, STS_ASS, 0, 150);
		ehci->cmd |= CMD_ASE | CMD_RUN;
		ehci_writel(ehci, ehci->cmd, &ehci->op_regs->command);
		hcd->state = HC_STATE_RUNNING;
	}
	if (qh->state == QH_STATE_IDLE)
		ehci_qh_refresh(ehci, qh);
	// The new entry's software and hardware links are both filled in before the barrier. Without
	// that order the controller could follow the head to an entry whose next pointer is not yet
	// valid.
	qh->next = head->next;
	qh->hw->hw_next = head->hw->hw_next;
	wmb();
	head->next.qh = qh;
	head->hw->hw_next = QH_NEXT(ehci, qh->bus_addr);
	// The ring's own reference, dropped in ehci_end_unlink.
	ehci_qh_get(qh);
	qh->xact_retries = 0;
	qh->state = QH_STATE_LINKED;
}

// Takes a linked queue head out of both chains and asks the controller to let go of it.
// ehci->unlinking must be free, since it is overwritten here; ehci_unlink_async does the queueing
// when it is not.
void ehci_start_unlink(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (qh == ehci->async_head) {
		// The head stays: this only turns the schedule off.
		if (hcd->state != HC_STATE_HALT && !ehci->unlinking) {
			ehci->cmd &= ~CMD_ASE;
			ehci_writel(ehci, ehci->cmd, &ehci->op_regs->command);
			clear_bit(EHCI_ACTION_ASYNC_OFF, &ehci->timer_actions);
		}
		return;
	}
	qh->state = QH_STATE_UNLINK;
	// A second reference, for the removal itself, so the queue head outlives the drop of the
	// ring's reference.
	ehci->unlinking = ehci_qh_get(qh);
	struct ehci_qh *prev = ehci->async_head;
	while (prev->next.qh && prev->next.qh != qh)
		prev = prev->next.qh;
	if (prev->next.qh == qh) {
		// The removed entry keeps its own hardware link, so a controller standing on it still
		// finds its way back into the ring.
		prev->hw->hw_next = qh->hw->hw_next;
		prev->next = qh->next;
	}
	// Moves a scan in progress past the entry, which would otherwise be followed after it has left
	// the ring.
	if (ehci->scan_next == qh)
		ehci->scan_next = qh->next.qh;
	wmb();
	// A stopped controller will not answer the doorbell, so the removal ends right here.
	if (!HC_IS_RUNNING(hcd->state)) {
		ehci_end_unlink(ehci, qh);
		return;
	}
	// The doorbell bit goes only into the register, not into ehci->cmd, so later writes of the
	// saved command do not ring it again.
	ehci_writel(ehci, ehci->cmd | CMD_IAAD, &ehci->op_regs->command);
	(void)ehci_readl(ehci, &ehci->op_regs->command);
	// Bounds the wait for the answer to 10 ms; ehci_end_unlink deletes the timer.
	mod_timer(&ehci->iaa_timer, jiffies + msecs_to_jiffies(10));
}

// Finishes a removal once the controller has let go: completes what is left, relinks the queue
// head if it still has transfers, then starts the next waiting removal.
void ehci_end_unlink(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	del_timer(&ehci->iaa_timer);
	qh->state = QH_STATE_IDLE;
	qh->next.ptr = nullptr;
	ehci_qh_put(qh); // the ring's reference
	struct ehci_qh *next = qh->next_unlink;
	// Set before the completions run, so that an unlink requested from one of them queues behind
	// the waiting entry instead of starting beside it.
	ehci->unlinking = next;
	qh->next_unlink = nullptr;
	ehci_complete_qh(ehci, qh);
	if (!list_empty(&qh->qtds) && HC_IS_RUNNING(hcd->state))
		ehci_link_async(ehci, qh);
	else if (HC_IS_RUNNING(hcd->state) && !ehci->async_head->next.qh)
		ehci_arm_timer(ehci, EHCI_ACTION_ASYNC_OFF);
	ehci_qh_put(qh); // the unlink's reference
	if (next) {
		// Cleared because ehci_start_unlink sets it anew; the rest of the chain stays attached
		// through next->next_unlink.
		ehci->unlinking = nullptr;
		ehci_start_unlink(ehci, next);
	}
}

void ehci_unlink_async(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (!HC_IS_RUNNING(hcd->state) && ehci->unlinking)
		ehci_end_unlink(ehci, ehci->unlinking);
	// Only a linked queue head can be removed. One whose completions are being processed is marked
	// instead, and ehci_scan_async repeats the request afterwards; one already leaving needs
	// nothing more.
	if (qh->state != QH_STATE_LINKED) {
		if (qh->state == QH_STATE_COMPLETING)
			qh->rescan_pending = 1;
		return;
	}
	// With A in progress and B waiting, C is appended after B and they leave in that order, each
	// with its own doorbell.
	if (ehci->unlinking) {
		struct ehci_qh *last = ehci->unlinking;
		while (last->next_unlink)
			last = last->next_unlink;
		last->next_unlink = qh;
		qh->state = QH_STATE_UNLINK_WAIT;
	} else {
		ehci_start_unlink(ehci, qh);
	}
}

// The next entry is kept in ehci->scan_next rather than in a local, because completions can unlink
// entries and ehci_start_unlink then corrects it.
void ehci_scan_async(struct ehci_hcd *ehci)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	bool shrink_later = false;
	clear_bit(EHCI_ACTION_SHRINK, &ehci->timer_actions);
	ehci->scan_next = ehci->async_head->next.qh;
	while (ehci->scan_next) {
		struct ehci_qh *qh = ehci->scan_next;
		ehci->scan_next = qh->next.qh;
		// Keeps the queue head alive while its completions run, as they may drop other references.
		ehci_qh_get(qh);
		while (!list_empty(&qh->qtds)) {
			unsigned n = ehci_complete_qh(ehci, qh);
			if (qh->rescan_pending)
				ehci_unlink_async(ehci, qh);
			// An empty queue head stays linked for a few ticks, to spare the unlink and relink
			// between close transfers. Last handled at jiffies 1000, it is due to leave from 1007
			// on, as time_after is strict about 1006.
			qh->idle_until = jiffies + 6;
			if (!n)
				break;
		}
		if (list_empty(&qh->qtds) && qh->state == QH_STATE_LINKED) {
			if (!ehci->unlinking &&
			    (!HC_IS_RUNNING(hcd->state) || time_after(jiffies, (u32)qh->idle_until)))
				ehci_start_unlink(ehci, qh);
			else
				shrink_later = true;
		}
		ehci_qh_put(qh);
	}
	if (shrink_later)
		ehci_arm_timer(ehci, EHCI_ACTION_SHRINK);
}

// Builds the descriptors before taking the lock, using the caller's allocation flags. Interrupt
// and isochronous transfers are passed on to the periodic side.
int ehci_submit_urb(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	struct list_head qtd_list;
	INIT_LIST_HEAD(&qtd_list);
	unsigned long flags;
	int rc;

	switch (usb_pipetype(urb->pipe)) {
	case PIPE_CONTROL:
		if (urb->transfer_buffer_length > 16384)
			return -EMSGSIZE;
		[[fallthrough]];
	case PIPE_BULK:
		break;
	case PIPE_INTERRUPT:
		if (!ehci_build_qtds(ehci, urb, &qtd_list, mem_flags))
			return -ENOMEM;
		return ehci_submit_intr(ehci, urb, &qtd_list, mem_flags);
	default:
		return ehci_submit_iso(ehci, urb, mem_flags);
	}

	if (!ehci_build_qtds(ehci, urb, &qtd_list, mem_flags))
		return -ENOMEM;
	spin_lock_irqsave(&ehci->lock, flags);
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		rc = -ESHUTDOWN;
		goto done;
	}
	rc = usb_hcd_link_urb_to_ep(hcd, urb);
	if (rc)
		goto done;
	{
		struct ehci_qh *qh = ehci_qh_append(ehci, urb, &qtd_list, usb_pipeendpoint(urb->pipe),
						    &urb->ep->hcpriv);
		if (!qh) {
			// Undoes the link made just above, so that the core does not keep a URB that was
			// refused.
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			rc = -ENOMEM;
			goto done;
		}
		if (qh->state == QH_STATE_IDLE)
			ehci_link_async(ehci, qh);
	}
done:
	spin_unlock_irqrestore(&ehci->lock, flags);
	// Descriptors still on the local list were not taken over by a queue head, so they are freed
	// here, on the error paths.
	if (!list_empty(&qtd_list))
		ehci_free_qtd_list(ehci, urb, &qtd_list);
	return rc;
}

// A linked queue head must first leave the schedule before its transfers are given back; an idle
// one is completed at once. In the unlinking states nothing is done, as ehci_end_unlink will
// complete it.
int ehci_cancel_urb(struct usb_hcd *hcd, struct urb *urb, int status)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	int rc = usb_hcd_check_unlink_urb(hcd, urb, status);
	if (rc)
		goto done;
	switch (usb_pipetype(urb->pipe)) {
	case PIPE_ISOCHRONOUS:
		// Ends at its next completion.
		break;
	case PIPE_INTERRUPT: {
		struct ehci_qh *qh = (struct ehci_qh *)urb->hcpriv;
		if (!qh)
			break;
		if (qh->state == QH_STATE_LINKED || qh->state == QH_STATE_COMPLETING)
			ehci_deschedule_qh(ehci, qh);
		else if (qh->state == QH_STATE_IDLE)
			ehci_complete_qh(ehci, qh);
		break;
	}
	default: {
		struct ehci_qh *qh = (struct ehci_qh *)urb->hcpriv;
		if (!qh)
			break;
		if (qh->state == QH_STATE_LINKED || qh->state == QH_STATE_COMPLETING)
			ehci_unlink_async(ehci, qh);
		else if (qh->state == QH_STATE_IDLE)
			ehci_complete_qh(ehci, qh);
		break;
	}
	}
done:
	spin_unlock_irqrestore(&ehci->lock, flags);
	return rc;
}

static bool ehci_qh_in_ring(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	for (struct ehci_qh *q = ehci->async_head->next.qh; q; q = q->next.qh)
		if (q == qh)
			return true;
	return false;
}

// Polls one tick at a time, dropping the lock while asleep, until the queue head is idle and
// empty. ep->hcpriv is read anew on each round, since it may change meanwhile. It sleeps, so it
// must not be called from atomic context.
void ehci_drop_endpoint(struct usb_hcd *hcd, struct usb_host_endpoint *ep)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags;
	for (;;) {
		spin_lock_irqsave(&ehci->lock, flags);
		struct ehci_qh *qh = (struct ehci_qh *)ep->hcpriv;
		if (!qh)
			break;
		if (!qh->hw) {
			// An isochronous stream leaves when its last descriptor completes.
			spin_unlock_irqrestore(&ehci->lock, flags);
			schedule_timeout_uninterruptible(1);
			continue;
		}
		u8 state = qh->state;
		// A stopped controller no longer reads the queue head, so there is no removal to wait for.
		if (!HC_IS_RUNNING(hcd->state))
			state = QH_STATE_IDLE;
		bool wait = false;
		switch (state) {
		case QH_STATE_LINKED:
		case QH_STATE_COMPLETING:
			if (ehci_qh_in_ring(ehci, qh))
				ehci_unlink_async(ehci, qh);
			wait = true;
			break;
		case QH_STATE_UNLINK:
		case QH_STATE_UNLINK_WAIT:
			wait = true;
			break;
		case QH_STATE_IDLE:
			// The hub's clear request is still outstanding and ehci_tt_clear_done will look the
			// queue head up through hcpriv, so it must stay until then.
			if (qh->tt_clear_pending) {
				wait = true;
				break;
			}
			if (list_empty(&qh->qtds)) {
				ehci_qh_put(qh);
				ep->hcpriv = nullptr;
				break;
			}
			[[fallthrough]];
		default:
			printk(KERN_ERR "%s %s: qh %p (#%02x) state %d%s\n", hcd->driver->description,
			       hcd->self.bus_name, qh, ep->desc.bEndpointAddress, qh->state,
			       list_empty(&qh->qtds) ? "" : "(has tds)");
			ep->hcpriv = nullptr;
			break;
		}
		if (!wait)
			break;
		spin_unlock_irqrestore(&ehci->lock, flags);
		schedule_timeout_uninterruptible(1);
	}
	// Both ways out of the loop arrive with the lock held.
	spin_unlock_irqrestore(&ehci->lock, flags);
}

// Control endpoints are left out, as each control transfer sets its own toggle.
void ehci_reset_endpoint_toggle(struct usb_hcd *hcd, struct usb_host_endpoint *ep)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned type = usb_endpoint_type(&ep->desc);
	if (type != USB_ENDPOINT_XFER_BULK && type != USB_ENDPOINT_XFER_INT)
		return;
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	struct ehci_qh *qh = (struct ehci_qh *)ep->hcpriv;
	if (qh && qh->hw) {
		unsigned epnum = usb_endpoint_num(&ep->desc);
		int is_out = !usb_endpoint_dir_in(&ep->desc);
		usb_settoggle(qh->udev, epnum, is_out, 0);
		if (!list_empty(&qh->qtds)) {
			static bool warned;
			if (!warned) {
				warned = true;
				printk(KERN_WARNING "clear_halt for a busy endpoint\n");
			}
		} else if (qh->state == QH_STATE_LINKED || qh->state == QH_STATE_COMPLETING) {
			// Relinking reloads the toggle.
			if (type == USB_ENDPOINT_XFER_BULK)
				ehci_unlink_async(ehci, qh);
			else
				ehci_deschedule_qh(ehci, qh);
		}
	}
	spin_unlock_irqrestore(&ehci->lock, flags);
}

void ehci_tt_clear_done(struct usb_hcd *hcd, struct usb_host_endpoint *ep)
{
	struct ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	struct ehci_qh *qh = (struct ehci_qh *)ep->hcpriv;
	if (qh && qh->hw) {
		// Cleared before linking, since ehci_link_async turns away a queue head whose clear is
		// pending. Transfers queued in the meantime start here.
		qh->tt_clear_pending = 0;
		if (qh->state == QH_STATE_IDLE && !list_empty(&qh->qtds) && HC_IS_RUNNING(hcd->state))
			ehci_link_async(ehci, qh);
	}
	spin_unlock_irqrestore(&ehci->lock, flags);
}

}
