// drivers/usb/host/ehci-sched.cpp: the USB 2.0 host controller's periodic
// schedule: the frame list, the bandwidth budget of every microframe,
// interrupt queue heads and the scan that retires periodic work.
#include "ehci-sched.h"
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/timekeeping.h>
#include <asm/time.h>

extern "C" {

// Keeps two parallel chains for each frame slot: hardware links for the controller and shadow
// pointers for the CPU, where the tag in the hardware link tells the type of the shadow entry.
// Both must change together, or a walker reads an entry as the wrong type. ehci_submit_intr gets a
// queue head its place through ehci_schedule_qh before it queues qTDs; ehci_scan_periodic follows
// the frame counter, retires finished work and unlinks queue heads that ran empty. periodic_count
// turns the hardware schedule on for its first user and off after its last.
static inline le32 hc32(struct ehci_hcd *ehci, u32 x) { return cpu_to_hc32(ehci, x); }

// The shadow link that follows the object `here` points at.
static union ehci_shadow *ehci_next_shadow(struct ehci_hcd *ehci, union ehci_shadow *here, le32 tag)
{
	// The tag comes from the link that leads to the object, not from the object, so callers must
	// read it before they move on.
	switch (hc32_to_cpu(ehci, tag)) {
	case Q_TYPE_QH:
		return &here->qh->next;
	case Q_TYPE_FSTN:
		return &here->fstn->fstn_next;
	case Q_TYPE_ITD:
		return &here->itd->itd_next;
	default:
		return &here->sitd->sitd_next;
	}
}

// The hardware link word of the object `here` points at.
static le32 *ehci_next_hw(struct ehci_hcd *ehci, union ehci_shadow *here, le32 tag)
{
	switch (hc32_to_cpu(ehci, tag)) {
	case Q_TYPE_QH:
		return &here->qh->hw->hw_next;
	case Q_TYPE_FSTN:
		return &here->fstn->hw_next;
	case Q_TYPE_ITD:
		return &here->itd->hw_next;
	default:
		return &here->sitd->hw_next;
	}
}

// The link that replaces a removed object whose successor is `next`.
static le32 ehci_tail_link(struct ehci_hcd *ehci, le32 next)
{
	// With the quirk, the hardware chain ends in the dummy queue head while the shadow chain still
	// ends in null, so walkers of the shadow chain never meet the dummy.
	if (ehci->dummy_qh_quirk && ehci->dummy_qh && next == EHCI_LIST_END(ehci))
		return QH_NEXT(ehci, ehci->dummy_qh->bus_addr);
	return next;
}

// Takes `ptr` out of one slot's chain, shadow and hardware.
static void ehci_periodic_unlink(struct ehci_hcd *ehci, unsigned frame, void *ptr)
{
	union ehci_shadow *prev_p = &ehci->shadow[frame];
	le32 *hw_p = &ehci->frame_list[frame];
	union ehci_shadow here = *prev_p;
	while (here.ptr && here.ptr != ptr) {
		le32 tag = Q_NEXT_TYPE(ehci, *hw_p);
		prev_p = ehci_next_shadow(ehci, prev_p, tag);
		hw_p = ehci_next_hw(ehci, &here, tag);
		here = *prev_p;
	}
	// Slots can share the tail of a chain, so an earlier slot's unlink may already have removed
	// the entry; then nothing is written.
	if (!here.ptr)
		return;
	le32 tag = Q_NEXT_TYPE(ehci, *hw_p);
	// The removed object keeps its own links, so a controller that stands on it can still go on.
	union ehci_shadow *next_p = ehci_next_shadow(ehci, &here, tag);
	*hw_p = ehci_tail_link(ehci, *ehci_next_hw(ehci, &here, tag));
	*prev_p = *next_p;
}

static bool ehci_same_tt(struct usb_device *a, struct usb_device *b)
{
	if (!a || !b || !a->tt || a->tt != b->tt)
		return false;
	// A multi-translator hub has one per port, so only the same port collides; otherwise all ports
	// share one.
	if (a->tt->multi)
		return a->ttport == b->ttport;
	return true;
}

// Adds up the microseconds that the entries of one slot claim in one microframe, for starts and
// complete-splits alike.
unsigned ehci_uframe_usecs(struct ehci_hcd *ehci, unsigned frame, unsigned uframe)
{
	le32 *hw_p = &ehci->frame_list[frame];
	union ehci_shadow q = ehci->shadow[frame];
	unsigned usecs = 0;
	while (q.ptr) {
		switch (hc32_to_cpu(ehci, Q_NEXT_TYPE(ehci, *hw_p))) {
		case Q_TYPE_QH: {
			struct ehci_qh_hw *hw = q.qh->hw;
			// The low byte marks starts, the next one complete-splits: microframe 2 tests bits 2
			// and 10.
			if (hw->hw_info2 & hc32(ehci, 1u << uframe))
				usecs += q.qh->period_usecs;
			if (hw->hw_info2 & hc32(ehci, 1u << (8 + uframe)))
				usecs += q.qh->csplit_usecs;
			hw_p = &hw->hw_next;
			q = q.qh->next;
			break;
		}
		case Q_TYPE_ITD:
			if (q.itd->hw_transaction[uframe])
				usecs += q.itd->stream->hs_usecs;
			hw_p = &q.itd->hw_next;
			q = q.itd->itd_next;
			break;
		case Q_TYPE_SITD:
			if (q.sitd->hw_uframe & hc32(ehci, 1u << uframe)) {
				if (q.sitd->hw_fullspeed_ep & hc32(ehci, SITD_DIR_IN))
					usecs += q.sitd->stream->hs_usecs;
				else
					usecs += 4; // one 188-byte start-split at most
			}
			if (q.sitd->hw_uframe & hc32(ehci, 1u << (8 + uframe)))
				usecs += q.sitd->stream->cs_usecs;
			hw_p = &q.sitd->hw_next;
			q = q.sitd->sitd_next;
			break;
		default:
			// Never built here: nothing past it is ours to count.
			return usecs;
		}
	}
	return usecs;
}

int ehci_check_period(struct ehci_hcd *ehci, unsigned frame, unsigned uframe, unsigned period, unsigned usecs)
{
	// A complete-split would spill into the next frame.
	if (uframe >= 8 || usecs > 100)
		return 0;
	// Periodic transfers may fill 80 percent of a 125 us microframe, which is 100 us. A claim of
	// 30 us fits where at most 70 are taken.
	unsigned limit = 100 - usecs;
	if (period == 0) {
		for (; frame < ehci->frame_list_len; frame++)
			for (unsigned uf = 0; uf < 7; uf++)
				if (ehci_uframe_usecs(ehci, frame, uf) > limit)
					return 0;
	} else {
		for (; frame < ehci->frame_list_len; frame += period)
			if (ehci_uframe_usecs(ehci, frame, uframe) > limit)
				return 0;
	}
	return 1;
}

// Returns 1 if no split transfer on the same translator touches the microframes in uf_mask in any
// of the period's slots. Period 0 and an unknown entry type count as taken.
int ehci_tt_free(struct ehci_hcd *ehci, unsigned period, struct usb_device *dev, unsigned frame, u32 uf_mask)
{
	if (period == 0)
		return 0;
	for (; frame < ehci->frame_list_len; frame += period) {
		union ehci_shadow here = ehci->shadow[frame];
		le32 type = Q_NEXT_TYPE(ehci, ehci->frame_list[frame]);
		while (here.ptr) {
			switch (hc32_to_cpu(ehci, type)) {
			case Q_TYPE_ITD:
				type = Q_NEXT_TYPE(ehci, here.itd->hw_next);
				here = here.itd->itd_next;
				continue;
			case Q_TYPE_QH:
				if (ehci_same_tt(dev, here.qh->udev)) {
					u32 mask = hc32_to_cpu(ehci, here.qh->hw->hw_info2);
					// Folds the complete-split bits onto the start bits: 0x1c01 gives 0x1d in the
					// low byte.
					mask |= mask >> 8;
					if (mask & uf_mask & 0xff)
						return 0;
				}
				type = Q_NEXT_TYPE(ehci, here.qh->hw->hw_next);
				here = here.qh->next;
				continue;
			case Q_TYPE_SITD:
				if (ehci_same_tt(dev, here.sitd->stream->udev)) {
					u32 mask = hc32_to_cpu(ehci, here.sitd->hw_uframe);
					mask |= mask >> 8;
					if (mask & uf_mask & 0xff)
						return 0;
				}
				type = Q_NEXT_TYPE(ehci, here.sitd->hw_next);
				here = here.sitd->sitd_next;
				continue;
			default:
				return 0;
			}
		}
	}
	return 1;
}

// Returns 0 and the complete-split mask if the queue head fits at this place, else -ENOSPC. It
// only tests; nothing is reserved.
int ehci_check_intr_slot(struct ehci_hcd *ehci, unsigned frame, unsigned uframe, struct ehci_qh *qh,
			 le32 *c_maskp)
{
	// With a gap of at least 1, the second complete-split would fall past microframe 7.
	if (qh->csplit_usecs && uframe >= 6)
		return -ENOSPC;
	if (!ehci_check_period(ehci, frame, uframe, qh->period, qh->period_usecs))
		return -ENOSPC;
	if (!qh->csplit_usecs) {
		*c_maskp = 0;
		return 0;
	}
	// Two complete-splits, split_gap after the start.
	u32 mask = (0x03u << (uframe + qh->split_gap)) & 0xff;
	*c_maskp = hc32(ehci, mask << 8);
	// Start in microframe 1 with a gap of 1: complete-splits in 2 and 3 are 0x0c, and with the
	// start the mask is 0x0e.
	mask |= 1u << uframe;
	if (!ehci_tt_free(ehci, qh->period, qh->udev, frame, mask))
		return -ENOSPC;
	// The later complete-split also catches a spill: microframe 5 with gap 2 asks for 8, which
	// ehci_check_period refuses.
	if (!ehci_check_period(ehci, frame, uframe + qh->split_gap + 1, qh->period, qh->csplit_usecs))
		return -ENOSPC;
	if (!ehci_check_period(ehci, frame, uframe + qh->split_gap, qh->period, qh->csplit_usecs))
		return -ENOSPC;
	return 0;
}

// Links a placed queue head into every period-th slot, longest period first.
static void ehci_link_periodic_qh(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	// Period 0 means every microframe, so it is linked into every slot.
	unsigned period = qh->period ? qh->period : 1;
	for (unsigned i = qh->first_frame; i < ehci->frame_list_len; i += period) {
		union ehci_shadow *prev = &ehci->shadow[i];
		le32 *hw_p = &ehci->frame_list[i];
		union ehci_shadow here = *prev;
		le32 type = 0;
		// Isochronous descriptors come first.
		while (here.ptr) {
			type = Q_NEXT_TYPE(ehci, *hw_p);
			if (type == hc32(ehci, Q_TYPE_QH) || type == hc32(ehci, Q_TYPE_FSTN))
				break;
			prev = ehci_next_shadow(ehci, prev, type);
			hw_p = ehci_next_hw(ehci, &here, type);
			here = *prev;
		}
		// Slots share their tails because longer periods come first: a period 1 entry sits behind
		// a period 8 entry and can end every chain.
		while (here.ptr && qh != here.qh && type == hc32(ehci, Q_TYPE_QH)) {
			if (qh->period > here.qh->period)
				break;
			prev = &here.qh->next;
			hw_p = &here.qh->hw->hw_next;
			here = *prev;
			type = Q_NEXT_TYPE(ehci, *hw_p);
		}
		// Already reached through an earlier slot's chain.
		if (here.ptr == qh)
			continue;
		// Its own links are set before anything points at it; the barrier makes the controller see
		// them in that order.
		qh->next = here;
		qh->hw->hw_next = *hw_p;
		wmb();
		prev->qh = qh;
		*hw_p = QH_NEXT(ehci, qh->bus_addr);
	}
}

// Average microseconds per frame: 10 us at period 0 gives 80, and 1 + 11 us at period 4 gives 3.
// Scheduling adds this and descheduling subtracts it, so the inputs must not change while the
// queue head is linked.
static unsigned ehci_qh_bus_share(struct ehci_qh *qh)
{
	if (qh->period == 0)
		return qh->period_usecs * 8u;
	return (qh->period_usecs + qh->csplit_usecs) / qh->period;
}

// Finds a place, links the queue head and counts it as a user of the periodic schedule. If no
// place fits, it returns the error before anything is linked.
int ehci_schedule_qh(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct ehci_qh_hw *hw = qh->hw;
	unsigned frame = qh->first_frame;
	unsigned uframe = 0;
	le32 c_mask = 0;
	int status = -ENOSPC;

	ehci_qh_refresh(ehci, qh);
	hw->hw_next = EHCI_LIST_END(ehci);

	// Try the place it had before.
	u32 smask = hc32_to_cpu(ehci, hw->hw_info2) & QH_SMASK;
	// A new queue head has no start mask yet and goes straight to the search.
	if (frame < qh->period && smask) {
		uframe = (unsigned)__ffs(smask);
		status = ehci_check_intr_slot(ehci, frame, uframe, qh, &c_mask);
	}
	if (status) {
		if (qh->period) {
			for (unsigned i = qh->period; status && i > 0; i--) {
				// The seed carries over between calls, which spreads queue heads over the frames.
				// One round tries each frame: period 4 with seed 5 visits 2, 3, 0, 1.
				frame = ++ehci->place_seed % qh->period;
				for (uframe = 0; uframe < 8; uframe++) {
					status = ehci_check_intr_slot(ehci, frame, uframe, qh, &c_mask);
					if (status == 0)
						break;
				}
			}
		} else {
			frame = 0;
			uframe = 0;
			status = ehci_check_intr_slot(ehci, 0, 0, qh, &c_mask);
		}
		if (status)
			return status;
		qh->first_frame = (u16)frame;
		// The old masks must go first, since the new ones are only ORed in.
		hw->hw_info2 &= ~hc32(ehci, QH_CMASK | QH_SMASK);
		hw->hw_info2 |= qh->period ? hc32(ehci, 1u << uframe) : hc32(ehci, QH_SMASK);
		hw->hw_info2 |= c_mask;
	}

	ehci_link_periodic_qh(ehci, qh);
	qh->state = QH_STATE_LINKED;
	qh->xact_retries = 0;
	// The schedule's own reference, which ehci_deschedule_qh drops.
	ehci_qh_get(qh);
	ehci_to_hcd(ehci)->self.bandwidth_allocated += ehci_qh_bus_share(qh);
	return ehci_periodic_on(ehci);
}

// Takes the queue head out of its slots, waits until the controller has let go, collects what
// finished and schedules it again if qTDs remain. While ehci_complete_qh is working on it, only a
// rescan is asked for.
void ehci_deschedule_qh(struct ehci_hcd *ehci, struct ehci_qh *qh)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (qh->state != QH_STATE_LINKED) {
		if (qh->state == QH_STATE_COMPLETING)
			qh->rescan_pending = 1;
		return;
	}
	unsigned period = qh->period ? qh->period : 1;
	for (unsigned i = qh->first_frame; i < ehci->frame_list_len; i += period)
		ehci_periodic_unlink(ehci, i, qh);
	hcd->self.bandwidth_allocated -= ehci_qh_bus_share(qh);

	// Keep it alive through the wait and the completions below.
	ehci_qh_get(qh);
	qh->state = QH_STATE_UNLINK;
	qh->next.ptr = nullptr;
	ehci_qh_put(qh);
	ehci_periodic_off(ehci);

	// The controller may still hold it for the rest of this microframe.
	bool quick = list_empty(&qh->qtds) || (qh->hw->hw_info2 & hc32(ehci, QH_CMASK));
	// An empty queue or a split endpoint needs a short wait; otherwise a high-speed data transfer
	// may still be under way.
	udelay(quick ? 2 : 55);
	qh->state = QH_STATE_IDLE;
	// The hardware link is cut only after the wait, because until then the controller could still
	// follow it.
	qh->hw->hw_next = EHCI_LIST_END(ehci);
	wmb();

	ehci_complete_qh(ehci, qh);
	if (!list_empty(&qh->qtds) && HC_IS_RUNNING(hcd->state)) {
		int rc = ehci_schedule_qh(ehci, qh);
		if (rc)
			printk(KERN_ERR "%s %s: can't reschedule qh %p, err %d\n", hcd->driver->description,
			       hcd->self.bus_name, qh, rc);
	}
	ehci_qh_put(qh);
}

int ehci_periodic_on(struct ehci_hcd *ehci)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	// Only the first user touches the hardware; later ones are just counted.
	if (ehci->periodic_count++)
		return 0;
	// A previous off takes effect only at a frame boundary.
	int rc = ehci_wait_reg_or_halt(ehci, &ehci->op_regs->status, STS_PSS, 0, 9 * 125);
	if (rc) {
		usb_hc_died(hcd);
		return rc;
	}
	ehci->cmd |= CMD_PSE;
	ehci_writel(ehci, ehci->cmd, &ehci->op_regs->command);
	hcd->state = HC_STATE_RUNNING;
	// Scanning starts at the controller's position, counted in microframes: 1024 frames wrap at
	// 8192.
	ehci->scan_uframe = (int)(ehci_readl(ehci, &ehci->op_regs->frame_index) % (ehci->frame_list_len << 3));
	if (ehci->slow_periodic_enable)
		ehci->periodic_on_time = ktime_get();
	return 0;
}

int ehci_periodic_off(struct ehci_hcd *ehci)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	if (ehci->periodic_count == 0 || --ehci->periodic_count)
		return 0;
	if (ehci->slow_periodic_enable) {
		// With this quirk the schedule stays on for at least 1 ms before it is turned off.
		ktime_t until = ktime_add(ehci->periodic_on_time, ns_to_ktime(1000 * 1000));
		while (ktime_before(ktime_get(), until))
			udelay(10);
	}
	// The earlier start must have taken effect before it is taken back. 9 * 125 us is one frame of
	// eight microframes plus one to spare.
	int rc = ehci_wait_reg_or_halt(ehci, &ehci->op_regs->status, STS_PSS, STS_PSS, 9 * 125);
	if (rc) {
		usb_hc_died(hcd);
		return rc;
	}
	ehci->cmd &= ~CMD_PSE;
	ehci_writel(ehci, ehci->cmd, &ehci->op_regs->command);
	ehci_flush_iso_caches(ehci);
	// A negative position makes ehci_scan_periodic return at once.
	ehci->scan_uframe = -1;
	return 0;
}

// Takes over qtd_list in every case: on success the qTDs move to the queue, on failure they are
// freed here, after the lock is released.
int ehci_submit_intr(struct ehci_hcd *ehci, struct urb *urb, struct list_head *qtd_list, gfp_t)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned epnum = usb_pipeendpoint(urb->pipe);
	unsigned long flags;
	int rc = 0;
	struct list_head empty;
	INIT_LIST_HEAD(&empty);

	spin_lock_irqsave(&ehci->lock, flags);
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		rc = -ESHUTDOWN;
		goto done;
	}
	rc = usb_hcd_link_urb_to_ep(hcd, urb);
	if (rc)
		goto done;
	{
		// The empty list only fetches the queue head, so a lack of bandwidth shows before any qTD
		// is on it.
		struct ehci_qh *qh = ehci_qh_append(ehci, urb, &empty, epnum, &urb->ep->hcpriv);
		if (!qh)
			rc = -ENOMEM;
		else if (qh->state == QH_STATE_IDLE)
			rc = ehci_schedule_qh(ehci, qh);
		if (rc) {
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			goto done;
		}
		ehci_qh_append(ehci, urb, qtd_list, epnum, &urb->ep->hcpriv);
		hcd->self.bandwidth_int_reqs++;
	}
done:
	spin_unlock_irqrestore(&ehci->lock, flags);
	if (!list_empty(qtd_list))
		ehci_free_qtd_list(ehci, urb, qtd_list);
	return rc;
}

// Walks the slots from the last position up to the controller's and retires what is done.
// Completions drop the lock and can change a chain, so after each one the slot is walked again
// from its start.
void ehci_scan_periodic(struct ehci_hcd *ehci)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned mod = ehci->frame_list_len << 3;
	if (ehci->scan_uframe < 0)
		return;
	unsigned now_uframe = (unsigned)ehci->scan_uframe % mod;
	bool running = HC_IS_RUNNING(hcd->state);
	unsigned clock;
	int clock_frame;
	if (running) {
		clock = ehci_readl(ehci, &ehci->op_regs->frame_index) % mod;
		clock_frame = (int)(clock >> 3);
	} else {
		// One full turn.
		clock = (now_uframe + mod - 1) % mod;
		// No slot has this number, so with the controller stopped no descriptor is left waiting as
		// current.
		clock_frame = -1;
	}
	if ((unsigned)clock_frame != ehci->cache_frame) {
		ehci_flush_iso_caches(ehci);
		ehci->cache_frame = (unsigned)clock_frame;
	}

	for (;;) {
		unsigned frame = now_uframe >> 3;
		bool incomplete;
	restart:
		incomplete = false;
		{
			union ehci_shadow *q_p = &ehci->shadow[frame];
			le32 *hw_p = &ehci->frame_list[frame];
			union ehci_shadow q = *q_p;
			le32 type = Q_NEXT_TYPE(ehci, *hw_p);
			bool live = running;
			while (q.ptr) {
				bool modified = false;
				switch (hc32_to_cpu(ehci, type)) {
				case Q_TYPE_QH: {
					// Holds its own reference, since completing and unlinking can drop the others.
					struct ehci_qh *qh = ehci_qh_get(q.qh);
					type = Q_NEXT_TYPE(ehci, qh->hw->hw_next);
					// The successor is read before the unlink clears it. q_p and hw_p stay behind,
					// which works because isochronous entries come before queue heads in a slot.
					q = qh->next;
					modified = ehci_complete_qh(ehci, qh) != 0;
					if (list_empty(&qh->qtds) || qh->rescan_pending)
						ehci_deschedule_qh(ehci, qh);
					ehci_qh_put(qh);
					break;
				}
				case Q_TYPE_ITD: {
					struct ehci_itd *itd = q.itd;
					// Only in the controller's current frame can a descriptor still be running; in
					// any other it is retired without a look at its active bits.
					if (frame == (unsigned)clock_frame && live) {
						bool active = false;
						for (int uf = 0; uf < 8; uf++)
							if (itd->hw_transaction[uf] & hc32(ehci, EHCI_ISOC_ACTIVE))
								active = true;
						if (active) {
							incomplete = true;
							// Steps over the active descriptor, so that later removals in this
							// slot patch its links rather than the slot's head.
							q_p = &itd->itd_next;
							hw_p = &itd->hw_next;
							type = Q_NEXT_TYPE(ehci, itd->hw_next);
							q = *q_p;
							break;
						}
					}
					*q_p = itd->itd_next;
					*hw_p = ehci_tail_link(ehci, itd->hw_next);
					type = Q_NEXT_TYPE(ehci, itd->hw_next);
					wmb();
					modified = ehci_complete_itd(ehci, itd) != 0;
					q = *q_p;
					break;
				}
				case Q_TYPE_SITD: {
					struct ehci_sitd *sitd = q.sitd;
					// A split transfer can finish in the following frame, so the frame before the
					// current one counts as live too.
					bool near = frame == (unsigned)clock_frame ||
						    ((frame + 1) % ehci->frame_list_len) == (unsigned)clock_frame;
					if (near && live && (sitd->hw_results & hc32(ehci, SITD_STS_ACTIVE))) {
						incomplete = true;
						q_p = &sitd->sitd_next;
						hw_p = &sitd->hw_next;
						type = Q_NEXT_TYPE(ehci, sitd->hw_next);
						q = *q_p;
						break;
					}
					*q_p = sitd->sitd_next;
					*hw_p = ehci_tail_link(ehci, sitd->hw_next);
					type = Q_NEXT_TYPE(ehci, sitd->hw_next);
					wmb();
					modified = ehci_complete_sitd(ehci, sitd) != 0;
					// Read again from the link, because the completion may have changed what
					// follows.
					q = *q_p;
					break;
				}
				default:
					// Nothing of ours lies past a node we never build.
					q.ptr = nullptr;
					break;
				}
				if (modified) {
					// A completion may have changed the chain.
					if (ehci->periodic_count)
						goto restart;
					// The schedule went off during the completion, so the scan jumps to its end
					// point and stops there.
					now_uframe = clock;
					break;
				}
			}
		}

		if (incomplete && running) {
			// The position stays here, so the next call meets the still active descriptor again.
			ehci->scan_uframe = (int)now_uframe;
			return;
		}
		if (now_uframe == clock) {
			if (!running || !ehci->periodic_count)
				return;
			ehci->scan_uframe = (int)now_uframe;
			// The controller may have moved on during the scan; if so, the scan follows it to the
			// new position.
			unsigned now = ehci_readl(ehci, &ehci->op_regs->frame_index) % mod;
			if (now == clock)
				return;
			clock = now;
			if ((unsigned)(clock >> 3) != ehci->cache_frame) {
				ehci_flush_iso_caches(ehci);
				ehci->cache_frame = clock >> 3;
			}
			clock_frame = (int)(clock >> 3);
		} else {
			now_uframe = (now_uframe + 1) % mod;
		}
	}
}

}
