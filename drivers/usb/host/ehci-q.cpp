// drivers/usb/host/ehci-q.cpp: the USB 2.0 host controller's transfer
// queues: qTD chains for control, bulk and interrupt URBs, the queue head of
// each endpoint, appending to a live queue and retiring finished qTDs.
#include "ehci-sched.h"
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

// Turns control, bulk and interrupt URBs into chains of qTDs, hangs them on the endpoint's queue
// head and takes them off again when they are done. ehci_build_qtds makes a private chain,
// ehci_qh_append splices it in at the dummy, and ehci_complete_qh later walks the queue, works out
// each URB's status and gives it back. The controller may read the same memory meanwhile, so write
// barriers fix the order in which links and tokens appear. ehci_give_back drops ehci->lock, so a
// queue can change during a completion walk.
static inline le32 hc32(struct ehci_hcd *ehci, u32 x) { return cpu_to_hc32(ehci, x); }

// Fills one qTD from `addr`; returns the bytes it covers.
static u32 ehci_qtd_fill(struct ehci_hcd *ehci, struct ehci_qtd *qtd, u64 addr, u32 len, u32 token,
			 u32 maxpacket)
{
	// Bytes left in the first 4 KiB page: an address ending in 0xe00 leaves 0x200.
	u32 count = 0x1000 - (u32)(addr & 0xfff);
	qtd->hw_buf[0] = hc32(ehci, (u32)addr);
	qtd->hw_buf_hi[0] = hc32(ehci, (u32)(addr >> 32));
	if (len < count) {
		count = len;
	} else {
		// Later pages start on a boundary. If the page slots run out before len does, the count is
		// cut to whole packets: 16900 bytes at 512 per packet become 16896.
		addr = (addr + 0x1000) & ~(u64)0xfff;
		for (int i = 1; count < len && i < EHCI_QTD_PAGES; i++) {
			qtd->hw_buf[i] = hc32(ehci, (u32)addr);
			qtd->hw_buf_hi[i] = hc32(ehci, (u32)(addr >> 32));
			addr += 0x1000;
			count = count + 0x1000 < len ? count + 0x1000 : len;
		}
		// Only the transfer's last packet may be short.
		if (count != len)
			count -= count % maxpacket;
	}
	qtd->hw_token = hc32(ehci, (count << 16) | token);
	// Kept apart from the token because the controller counts the token's length down;
	// ehci_qtd_status subtracts the remainder from this value.
	qtd->length = count;
	return count;
}

// An empty head is fine, which ehci_build_qtds relies on when its first allocation fails.
void ehci_free_qtd_list(struct ehci_hcd *ehci, struct urb *, struct list_head *head)
{
	// Raw links: the descriptors' alignment forbids forming one from the head.
	struct list_head *pos, *n;
	list_for_each_safe(pos, n, head) {
		struct ehci_qtd *qtd = list_entry(pos, struct ehci_qtd, qtd_list);
		list_del(&qtd->qtd_list);
		ehci_qtd_free(ehci, qtd);
	}
}

// On failure the chain built so far stays on head, and the caller has to free it.
static struct ehci_qtd *ehci_chain_qtd(struct ehci_hcd *ehci, struct urb *urb, struct list_head *head,
				       struct ehci_qtd *prev, gfp_t flags)
{
	struct ehci_qtd *qtd = ehci_qtd_alloc(ehci, flags);
	if (!qtd)
		return nullptr;
	qtd->urb = urb;
	if (prev)
		prev->hw_next = hc32(ehci, (u32)qtd->qtd_dma);
	list_add_tail(&qtd->qtd_list, head);
	return qtd;
}

// Works on a list the controller cannot see yet and returns head, or frees the whole chain and
// returns null. A control URB becomes a setup qTD, data qTDs and a status qTD; other URBs become
// data qTDs, with an empty one behind them if asked for.
struct list_head *ehci_build_qtds(struct ehci_hcd *ehci, struct urb *urb, struct list_head *head, gfp_t flags)
{
	// Bits 10 and 11 are the hardware's error counter, here set to 3 tries.
	u32 token = QTD_STS_ACTIVE | (3 << 10) | (PID_CODE_OUT << 8);
	int is_input = usb_pipein(urb->pipe) != 0;
	u32 len = urb->transfer_buffer_length;
	u32 maxpacket = usb_maxpacket(urb->dev, urb->pipe, !is_input) & 0x7ff;
	struct ehci_qtd *qtd = ehci_chain_qtd(ehci, urb, head, nullptr, flags);
	if (!qtd)
		goto fail;
	// A packet size of 0 would never move the buffer on.
	if (!maxpacket && len)
		goto fail;

	if (usb_pipecontrol(urb->pipe)) {
		ehci_qtd_fill(ehci, qtd, urb->setup_dma, 8, token | (PID_CODE_SETUP << 8), 8);
		// Setup goes out as DATA0, so the stage after it starts with DATA1.
		token ^= QTD_TOGGLE;
		qtd = ehci_chain_qtd(ehci, urb, head, qtd, flags);
		if (!qtd)
			goto fail;
		// Without a data stage the loop below fills this qTD with 0 bytes and it serves as the
		// status stage, which is then IN.
		if (len == 0)
			token |= PID_CODE_IN << 8;
	}

	{
		// Sits in its own block so that the gotos above do not jump past these initialisations,
		// which C++ forbids.
		struct sg_entry *sg = nullptr;
		int sgs_left = 0;
		u64 buf;
		u32 this_sg_len;
		if (urb->num_sgs > 0 && urb->sg && len > 0) {
			sg = urb->sg;
			sgs_left = urb->num_sgs;
			buf = sg->dma_address;
			// A mapped entry can be longer than the rest of the URB: 4096 mapped with 1000 left
			// gives 1000.
			this_sg_len = sg->dma_length < len ? sg->dma_length : len;
		} else {
			buf = urb->transfer_dma;
			this_sg_len = len;
		}
		if (is_input)
			token |= PID_CODE_IN << 8;
		for (;;) {
			u32 n = ehci_qtd_fill(ehci, qtd, buf, this_sg_len, token, maxpacket);
			this_sg_len -= n;
			len -= n;
			buf += n;
			// A short read stops the queue at the head's dummy.
			if (is_input)
				qtd->hw_alt_next = ehci->async_head->hw->hw_alt_next;
			if (maxpacket && (maxpacket & (n + (maxpacket - 1))) == 0)
				token ^= QTD_TOGGLE;
			if (this_sg_len == 0) {
				// Ends at whichever comes first, the last entry or the last byte.
				if (!sg || --sgs_left <= 0 || len == 0)
					break;
				sg = sg_next(sg);
				if (!sg)
					break;
				buf = sg->dma_address;
				this_sg_len = sg->dma_length < len ? sg->dma_length : len;
			}
			qtd = ehci_chain_qtd(ehci, urb, head, qtd, flags);
			if (!qtd)
				goto fail;
		}
	}

	// With the alternate link ended, a short read in the last data qTD goes on along hw_next,
	// which for control leads to the status stage.
	if (!(urb->transfer_flags & URB_SHORT_NOT_OK) || usb_pipecontrol(urb->pipe))
		qtd->hw_alt_next = EHCI_LIST_END(ehci);

	if (urb->transfer_buffer_length != 0) {
		bool one_more = false;
		if (usb_pipecontrol(urb->pipe)) {
			one_more = true;
			// The status stage runs against the data direction and uses DATA1, whatever toggle the
			// data ended on.
			token ^= PID_CODE_IN << 8;
			token |= QTD_TOGGLE;
		} else if (usb_pipebulk(urb->pipe) && (urb->transfer_flags & URB_ZERO_PACKET) &&
			   !(urb->transfer_buffer_length % maxpacket)) {
			// 1024 bytes in 512-byte packets end on a full packet, so an empty one marks the end;
			// 1000 bytes end on a short packet and need none.
			one_more = true;
		}
		if (one_more) {
			qtd = ehci_chain_qtd(ehci, urb, head, qtd, flags);
			if (!qtd)
				goto fail;
			ehci_qtd_fill(ehci, qtd, 0, 0, token, 0);
		}
	}

	// Only the last qTD asks for an interrupt, so a URB that runs through raises one.
	if (!(urb->transfer_flags & URB_NO_INTERRUPT))
		qtd->hw_token |= hc32(ehci, QTD_IOC);
	return head;

fail:
	ehci_free_qtd_list(ehci, urb, head);
	return nullptr;
}

// Aims the queue head at its first qTD, or at the halted dummy if the queue is empty. It rewrites
// words the controller also writes, so it is called on queue heads that are not linked.
void ehci_qh_refresh(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct ehci_qh_hw *hw = qh->hw;
	struct ehci_qtd *qtd;
	if (list_empty(&qh->qtds)) {
		qtd = qh->dummy_qtd;
	} else {
		qtd = list_first_entry(&qh->qtds, struct ehci_qtd, qtd_list);
		// The controller already works on it: its overlay is current.
		if (hw->hw_current == hc32(ehci, (u32)qtd->qtd_dma))
			return;
	}
	hw->hw_qtd_next = hc32(ehci, (u32)qtd->qtd_dma);
	hw->hw_alt_next = EHCI_LIST_END(ehci);
	// Here the queue head, not the qTD, carries the data toggle. A cleared toggle in the
	// usb_device means the endpoint starts over at DATA0: the overlay follows once, and the bit is
	// set again.
	if (!(hw->hw_info1 & hc32(ehci, QH_TOGGLE_CTL))) {
		unsigned epnum = (hc32_to_cpup(ehci, &hw->hw_info1) >> 8) & 0xf;
		if (qh->udev && !usb_gettoggle(qh->udev, epnum, qh->out_dir)) {
			hw->hw_token &= ~hc32(ehci, QTD_TOGGLE);
			usb_settoggle(qh->udev, epnum, qh->out_dir, 1);
		}
	}
	wmb();
	// With active and halt cleared the controller may fetch hw_qtd_next, so this write has to come
	// after the links. Toggle and ping state survive.
	hw->hw_token &= hc32(ehci, QTD_TOGGLE | QTD_STS_PING);
}

// Builds an idle queue head from the endpoint's descriptor, or returns null for a packet size
// above 1024, an unknown speed or no memory. For interrupt endpoints it also works out the times
// the periodic budget uses, and it may change urb->interval to what is really granted.
static struct ehci_qh *ehci_qh_make(struct ehci_hcd *ehci, struct urb *urb, gfp_t flags)
{
	struct usb_device *udev = urb->dev;
	int is_input = usb_pipein(urb->pipe) != 0;
	unsigned type = usb_pipetype(urb->pipe);
	u32 maxp = le16_to_cpu(urb->ep->desc.wMaxPacketSize);
	// Bits 11 and 12 count extra transactions per microframe: 0x1400 means 1024 bytes, three
	// times.
	u32 mult = 1 + ((maxp >> 11) & 3);
	u32 info1 = 0, info2 = 0;
	maxp &= 0x7ff;
	if (maxp > 1024)
		return nullptr;
	struct ehci_qh *qh = ehci_qh_alloc(ehci, flags);
	if (!qh)
		return nullptr;

	if (type == PIPE_INTERRUPT) {
		qh->period_usecs = (u8)((usb_calc_bus_time(USB_SPEED_HIGH, is_input, 0, maxp * mult) + 500) / 1000);
		qh->first_frame = QH_FIRST_FRAME_NONE;
		if (udev->speed == USB_SPEED_HIGH) {
			qh->split_gap = 0;
			qh->csplit_usecs = 0;
			// The interval counts microframes, the period frames: 32 becomes 4. An interval below
			// 8 gives period 0, polled in every microframe, so the URB's interval is set to 1.
			unsigned period = urb->interval >> 3;
			if (period == 0 && urb->interval != 1) {
				urb->interval = 1;
			} else if (period > ehci->frame_list_len) {
				period = ehci->frame_list_len;
				urb->interval = period << 3;
			}
			qh->period = period;
		} else {
			unsigned think = udev->tt ? udev->tt->think_time : 0;
			long t = usb_calc_bus_time(udev->speed, is_input, 0, maxp);
			// One microframe plus the whole ones the slow transfer fills: 30000 ns gives 1, 130000
			// ns gives 2.
			qh->split_gap = (u8)(1 + t / (125 * 1000));
			// The data travels with the complete-split for IN and with the start-split for OUT;
			// the other half is charged 1 us.
			if (is_input) {
				qh->csplit_usecs = qh->period_usecs + 1;
				qh->period_usecs = 1;
			} else {
				qh->period_usecs += 1;
				qh->csplit_usecs = 1;
			}
			qh->tt_busy_usecs = (u16)((think + t + 500) / 1000);
			unsigned period = urb->interval;
			if (period > ehci->frame_list_len) {
				period = ehci->frame_list_len;
				urb->interval = period;
			}
			qh->period = period;
		}
	}

	info1 |= usb_pipedevice(urb->pipe);
	info1 |= usb_pipeendpoint(urb->pipe) << 8;
	switch (udev->speed) {
	case USB_SPEED_LOW:
		info1 |= QH_LOW_SPEED;
		[[fallthrough]];
	case USB_SPEED_FULL:
		info1 |= maxp << 16;
		if (type == PIPE_CONTROL)
			info1 |= QH_CONTROL_EP | QH_TOGGLE_CTL;
		info2 |= 1u << 30;
		info2 |= (u32)(udev->ttport & 0x7f) << 23;
		// The hub address stays 0 when the translator belongs to the root hub.
		if (udev->tt && udev->tt->hub && udev->tt->hub != ehci_to_hcd(ehci)->self.root_hub)
			info2 |= (u32)(udev->tt->hub->devnum & 0x7f) << 16;
		break;
	case USB_SPEED_HIGH:
		info1 |= QH_HIGH_SPEED;
		if (type == PIPE_CONTROL) {
			info1 |= 64 << 16 | QH_TOGGLE_CTL | 4u << 28;
			info2 |= 1u << 30;
		} else if (type == PIPE_BULK) {
			info1 |= maxp << 16 | 4u << 28;
			info2 |= 1u << 30;
		} else {
			info1 |= maxp << 16;
			info2 |= mult << 30;
		}
		break;
	default:
		ehci_qh_put(qh);
		return nullptr;
	}

	qh->udev = udev;
	qh->state = QH_STATE_IDLE;
	qh->out_dir = !is_input;
	qh->hw->hw_info1 = hc32(ehci, info1);
	qh->hw->hw_info2 = hc32(ehci, info2);
	usb_settoggle(udev, usb_pipeendpoint(urb->pipe), !is_input, 1);
	ehci_qh_refresh(ehci, qh);
	return qh;
}

// Finds or makes the queue head at *ptr and moves qtd_list onto it. An empty list only makes sure
// that the queue head exists. Otherwise the list comes back empty and the URB holds a reference,
// which ehci_give_back drops.
struct ehci_qh *ehci_qh_append(struct ehci_hcd *ehci, struct urb *urb, struct list_head *qtd_list, int epnum,
			       void **ptr)
{
	struct ehci_qh *qh = (struct ehci_qh *)*ptr;
	// An isochronous stream lives there: not an endpoint for qTDs.
	if (qh && !qh->hw)
		return nullptr;
	if (!qh) {
		qh = ehci_qh_make(ehci, urb, GFP_ATOMIC);
		*ptr = qh;
	}
	if (!qh)
		return nullptr;
	// A device reset back to the default address.
	if (epnum == 0 && usb_pipedevice(urb->pipe) == 0)
		qh->hw->hw_info1 &= ~hc32(ehci, 0x7f);

	if (!list_empty(qtd_list)) {
		struct ehci_qtd *qtd = list_first_entry(qtd_list, struct ehci_qtd, qtd_list);
		struct ehci_qtd *dummy = qh->dummy_qtd;
		// The controller may be looking at the dummy: the first new qTD
		// takes its place, and only its last write starts the queue.
		le32 token = qtd->hw_token;
		// Halted before the copy, so the dummy stays stopped while its other fields change.
		qtd->hw_token = hc32(ehci, QTD_STS_HALT);
		wmb();
		u64 dma = dummy->qtd_dma;
		*dummy = *qtd;
		// The copy brought the other qTD's bus address along; the dummy must keep its own, which
		// the hardware links already use.
		dummy->qtd_dma = dma;
		list_del(&qtd->qtd_list);
		list_add(&dummy->qtd_list, qtd_list);
		list_splice_tail_init(qtd_list, &qh->qtds);

		// The former first qTD becomes the new dummy.
		u64 qdma = qtd->qtd_dma;
		memset(qtd, 0, sizeof(*qtd));
		qtd->qtd_dma = qdma;
		qtd->hw_token = hc32(ehci, QTD_STS_HALT);
		qtd->hw_next = EHCI_LIST_END(ehci);
		qtd->hw_alt_next = EHCI_LIST_END(ehci);
		INIT_LIST_HEAD(&qtd->qtd_list);
		qh->dummy_qtd = qtd;

		struct ehci_qtd *last = list_last_entry(&qh->qtds, struct ehci_qtd, qtd_list);
		// The new dummy is linked before the chain goes live, so the controller always runs into a
		// halted qTD at the end.
		last->hw_next = hc32(ehci, (u32)qdma);
		wmb();
		dummy->hw_token = token;
		urb->hcpriv = ehci_qh_get(qh);
	}
	return qh;
}


// Maps a finished qTD's token to the URB's status, counting what moved.
static int ehci_qtd_status(struct ehci_hcd *, struct urb *urb, u32 length, u32 token)
{
	// Bytes that did not move: 512 filled with 112 left adds 400 to actual_length.
	u32 left = QTD_LENGTH(token);
	// The controller hands back the count: never trust it beyond the fill.
	if (QTD_PID(token) != PID_CODE_SETUP)
		urb->actual_length += left <= length ? length - left : 0;
	if (urb->unlinked)
		return -EINPROGRESS;
	if (token & QTD_STS_HALT) {
		if (token & QTD_STS_BABBLE)
			return -EOVERFLOW;
		// A halt with tries left is a stall from the device, not a line error.
		if (QTD_CERR(token))
			return -EPIPE;
		if (token & QTD_STS_MMF)
			return -EPROTO;
		if (token & QTD_STS_DBE)
			return QTD_PID(token) == PID_CODE_IN ? -ENOSR : -ECOMM;
		return -EPROTO;
	}
	// A short read; ehci_complete_qh decides whether it ends the URB.
	if (left && QTD_PID(token) == PID_CODE_IN)
		return -EREMOTEIO;
	if (left > length)
		return -EPROTO;
	// No error so far; ehci_give_back turns this into 0.
	return -EINPROGRESS;
}

// Runs with ehci->lock held but releases it for the callback, which may submit or unlink URBs. A
// caller that goes on using the queue head needs its own reference.
void ehci_give_back(struct ehci_hcd *ehci, struct urb *urb, int status)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (urb->hcpriv) {
		struct ehci_qh *qh = (struct ehci_qh *)urb->hcpriv;
		// A schedule mask marks an interrupt queue head.
		if (qh->hw->hw_info2 & hc32(ehci, QH_SMASK))
			hcd->self.bandwidth_int_reqs--;
		ehci_qh_put(qh);
	}
	if (!urb->unlinked && (status == -EINPROGRESS || status == -EREMOTEIO))
		status = 0;
	usb_hcd_unlink_urb_from_ep(hcd, urb);
	spin_unlock(&ehci->lock);
	usb_hcd_giveback_urb(hcd, urb, status);
	spin_lock(&ehci->lock);
}

// Asks the hub to drop what a broken split transaction left in its translator. tt_clear_pending
// allows one request at a time and is set only if the request was accepted.
void ehci_clear_tt(struct ehci_hcd *ehci, struct ehci_qh *qh, struct urb *urb, u32)
{
	struct usb_device *udev = urb->dev;
	if (!udev->tt || usb_pipeint(urb->pipe) || qh->tt_clear_pending)
		return;
	// The root hub's own translator needs no request.
	if (ehci_to_hcd(ehci)->has_tt && udev->tt->hub == ehci_to_hcd(ehci)->self.root_hub)
		return;
	if (usb_hub_clear_tt_buffer(urb) == 0)
		qh->tt_clear_pending = 1;
}

// Returns how many URBs were given back, so that callers know the lock was dropped. The COMPLETING
// state makes ehci_deschedule_qh, if a callback reaches it, only ask for a rescan.
unsigned ehci_complete_qh(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct ehci_qh_hw *hw = qh->hw;
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned count = 0;
	u8 state = qh->state;
	qh->state = QH_STATE_COMPLETING;
	// An idle queue head is off the schedule, so its active qTDs may be removed too. On a linked
	// one the walk ends at the first active qTD, unless an earlier one has stopped the queue.
	bool stopped = state == QH_STATE_IDLE;

rescan:
	struct ehci_qtd *last = nullptr;
	int last_status = -EINPROGRESS;
	qh->rescan_pending = 0;

	struct list_head *pos, *npos;
	list_for_each_safe(pos, npos, &qh->qtds) {
		struct ehci_qtd *qtd = list_entry(pos, struct ehci_qtd, qtd_list);
		struct urb *urb = qtd->urb;
		// The previous qTD is dealt with one step late: only a change of URB shows that its URB
		// has no more qTDs here.
		if (last) {
			if (last->urb != urb) {
				ehci_give_back(ehci, last->urb, last_status);
				count++;
				last_status = -EINPROGRESS;
			}
			ehci_qtd_free(ehci, last);
			last = nullptr;
		}
		rmb();
		u32 token = hc32_to_cpup(ehci, &qtd->hw_token);
	retry:
		if (!(token & QTD_STS_ACTIVE)) {
			if (token & QTD_STS_HALT) {
				// Halts from transaction errors are retried 31 times in a row; the 32nd counts as
				// a failure. Each qTD that retires resets the count.
				if ((token & QTD_STS_XACT) && QTD_CERR(token) == 0 && ++qh->xact_retries < 32 &&
				    !urb->unlinked) {
					// Software retries: a fresh hardware counter each time.
					token &= ~(u32)QTD_STS_HALT;
					token |= QTD_STS_ACTIVE | (3 << 10);
					qtd->hw_token = hc32(ehci, token);
					wmb();
					// The overlay is what the controller runs from, so it is rearmed last, after
					// the qTD itself.
					hw->hw_token = hc32(ehci, token);
					goto retry;
				}
				stopped = true;
			} else if (QTD_LENGTH(token) && QTD_PID(token) == PID_CODE_IN &&
				   qtd->hw_alt_next != EHCI_LIST_END(ehci)) {
				// This short read parks the queue, so the URB's remaining qTDs have to be removed
				// by hand.
				stopped = true;
			}
		} else {
			if (!stopped && HC_IS_RUNNING(hcd->state))
				break;
			stopped = true;
			if (!HC_IS_RUNNING(hcd->state))
				last_status = -ESHUTDOWN;
			else if (last_status == -EINPROGRESS && !urb->unlinked)
				continue;
			// For the qTD the controller was working on, the overlay's token is newer than the one
			// in memory.
			if (state == QH_STATE_IDLE && hw->hw_current == hc32(ehci, (u32)qtd->qtd_dma)) {
				token = hc32_to_cpup(ehci, &hw->hw_token);
				ehci_clear_tt(ehci, qh, urb, token);
			}
		}

		if (last_status == -EINPROGRESS) {
			last_status = ehci_qtd_status(ehci, urb, qtd->length, token);
			// The ended alternate link let the queue run on, so this short read does not finish
			// the URB.
			if (last_status == -EREMOTEIO && qtd->hw_alt_next == EHCI_LIST_END(ehci))
				last_status = -EINPROGRESS;
			if (last_status != -EINPROGRESS && last_status != -EREMOTEIO && last_status != -EPIPE)
				ehci_clear_tt(ehci, qh, urb, token);
		}

		// Take the qTD out of the hardware chain as well.
		if (stopped && qtd->qtd_list.prev != &qh->qtds) {
			struct ehci_qtd *prev = list_entry(qtd->qtd_list.prev, struct ehci_qtd, qtd_list);
			prev->hw_next = qtd->hw_next;
		}
		list_del(&qtd->qtd_list);
		last = qtd;
		qh->xact_retries = 0;
	}

	if (last) {
		ehci_give_back(ehci, last->urb, last_status);
		count++;
		ehci_qtd_free(ehci, last);
	}

	// URBs dequeued during a give-back.
	if (qh->rescan_pending) {
		// Off the schedule the queue can be walked again at once; a linked one keeps the flag, so
		// that its caller unlinks it first.
		if (state == QH_STATE_IDLE)
			goto rescan;
		if (state != QH_STATE_LINKED)
			qh->rescan_pending = 0;
	}

	qh->state = state;
	// Refreshing a linked queue head would race with the controller. The flag tells the caller to
	// unlink it instead, as ehci_scan_periodic does.
	if (stopped || hw->hw_qtd_next == EHCI_LIST_END(ehci)) {
		if (state == QH_STATE_IDLE)
			ehci_qh_refresh(ehci, qh);
		else if (state == QH_STATE_LINKED)
			qh->rescan_pending = 1;
	}
	return count;
}

}
