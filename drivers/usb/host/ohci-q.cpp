// OHCI schedule: URBs become descriptor chains on their endpoint's ED, EDs
// are linked into the control, bulk or periodic lists, retired TDs come
// back through the done list, and EDs leave the lists only after the
// controller has moved on to a later frame.
#include "ohci.h"
#include "pci-quirks.h"
#include <orvane/dmapool.h>
#include <orvane/errno.h>
#include <orvane/pci.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/atomic.h>
#include <asm/time.h>

extern "C" {

// Indexed by the four-bit condition code of a TD or an isochronous packet: code 4, a stall, gives
// -EPIPE, and code 9, an underrun, gives -EREMOTEIO. td_result changes an accepted short read to
// code 0 before looking here.
static const int cc_to_error[16] = {
	0, -EILSEQ, -EPROTO, -EILSEQ, -EPIPE, -ETIME, -EPROTO, -EPROTO,
	-EOVERFLOW, -EREMOTEIO, -EIO, -EIO, -ECOMM, -ENOSR, -EALREADY, -EALREADY,
};

// 16-bit frame arithmetic across the wrap.
static inline bool frame_before(u16 a, u16 b) { return (s16)(a - b) < 0; }

// The new TD is on no queue and no hash chain; td_fill hashes a TD when it takes a transfer. The
// self-linked queue_link lets ohci_urb_priv_free unlink a TD that was not queued.
struct ohci_td *ohci_td_alloc(struct ohci_hcd *ohci, gfp_t flags)
{
	u64 dma;
	struct ohci_td *td = (struct ohci_td *)dma_pool_alloc(ohci->td_pool, flags, &dma);
	if (!td)
		return nullptr;
	memset(td, 0, sizeof(*td));
	td->hw_next = cpu_to_hc32(ohci, (u32)dma);
	td->bus_addr = dma;
	INIT_LIST_HEAD(&td->queue_link);
	return td;
}

// A TD that was not hashed, such as an ED's dummy, is not found and the chain stays unchanged, so
// ohci_td_free can call this for both kinds.
static void td_hash_remove(struct ohci_hcd *ohci, struct ohci_td *td)
{
	struct ohci_td **prev = &ohci->td_by_addr[TD_HASH_FUNC(td->bus_addr)];
	while (*prev && *prev != td)
		prev = &(*prev)->hash_next;
	if (*prev)
		*prev = td->hash_next;
	td->hash_next = nullptr;
}

void ohci_td_free(struct ohci_hcd *ohci, struct ohci_td *td)
{
	if (!td)
		return;
	td_hash_remove(ohci, td);
	dma_pool_free(ohci->td_pool, td, td->bus_addr);
}

struct ohci_td *ohci_td_lookup(struct ohci_hcd *ohci, u32 bus_addr)
{
	// The low bits of a pointer written by the controller can carry flags, so they are masked off
	// before hashing and comparing.
	u64 addr = bus_addr & TD_MASK;
	struct ohci_td *td = ohci->td_by_addr[TD_HASH_FUNC(addr)];
	while (td && td->bus_addr != addr)
		td = td->hash_next;
	return td;
}

void ohci_urb_priv_free(struct ohci_hcd *ohci, struct ohci_urb_priv *priv)
{
	// An URB finished early (the controller stopped) still has TDs on its
	// ED's queue: they leave it with the URB.
	for (int i = 0; i < priv->td_total; i++) {
		if (priv->tds[i])
			list_del_init(&priv->tds[i]->queue_link);
		ohci_td_free(ohci, priv->tds[i]);
	}
	// priv comes zeroed, so a null next pointer means that the URB did not reach pending_urbs.
	// This happens when ohci_urb_enqueue fails, possibly with some tds entries still null.
	if (priv->pending_link.next)
		list_del(&priv->pending_link);
	kfree(priv);
}

static void ohci_set_periodic(struct ohci_hcd *ohci, bool on)
{
	u32 bits = OHCI_CTRL_PLE | OHCI_CTRL_IE;
	if (on)
		ohci->control_copy |= bits;
	else
		ohci->control_copy &= ~bits;
	ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
}

// Periodic tree.

static int balance(struct ohci_hcd *ohci, int interval, int load)
{
	int best = -ENOSPC;
	// An interval of 0 has to be refused here, because periodic_link steps through the branches by
	// the interval and would not get past the first.
	if (interval <= 0)
		return -ENOSPC;
	int p = interval > OHCI_NUM_INTS ? OHCI_NUM_INTS : interval;
	// Picks the least loaded start whose whole series stays within 900 us of the 1 ms frame. For
	// interval 8, start 3 is tested on branches 3, 11, 19 and 27. On a tie the lower start is
	// kept.
	for (int i = 0; i < p; i++) {
		if (best >= 0 && ohci->branch_load[best] <= ohci->branch_load[i])
			continue;
		bool fits = true;
		for (int j = i; j < OHCI_NUM_INTS; j += p) {
			if (ohci->branch_load[j] + load > 900) {
				fits = false;
				break;
			}
		}
		if (fits)
			best = i;
	}
	return best;
}

static void periodic_link(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock)
{
	struct usb_bus *bus = &ohci_to_hcd(ohci)->self;
	for (unsigned i = ed->branch; i < OHCI_NUM_INTS; i += ed->interval) {
		struct ohci_ed **prev = &ohci->int_shadow[i];
		u32 *prev_p = &ohci->hcca_area->int_table[i];
		struct ohci_ed *here = *prev;
		// Slower EDs first, so that faster ones are tails shared by several branches.
		while (here && here != ed) {
			if (ed->interval > here->interval)
				break;
			prev = &here->next_ed;
			prev_p = &here->hw_next;
			here = *prev;
		}
		// Finding the ED itself means that a tail shared with an earlier branch already holds it,
		// so only the load is added. Otherwise its own links are filled in before the pointer to
		// it, since the controller may be walking the list.
		if (here != ed) {
			ed->next_ed = here;
			if (here)
				ed->hw_next = *prev_p;
			wmb();
			*prev = ed;
			*prev_p = cpu_to_hc32(ohci, (u32)ed->bus_addr);
			wmb();
		}
		ohci->branch_load[i] += ed->load;
	}
	bus->bandwidth_allocated += ed->load / ed->interval;
}

static void periodic_unlink(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock)
{
	struct usb_bus *bus = &ohci_to_hcd(ohci)->self;
	for (unsigned i = ed->branch; i < OHCI_NUM_INTS; i += ed->interval) {
		struct ohci_ed **prev = &ohci->int_shadow[i];
		u32 *prev_p = &ohci->hcca_area->int_table[i];
		while (*prev && *prev != ed) {
			prev_p = &(*prev)->hw_next;
			prev = &(*prev)->next_ed;
		}
		// The ED keeps its hw_next, so a controller that is already on it can continue down the
		// list. In a shared tail it may be gone after an earlier pass; the load is still taken
		// off, mirroring periodic_link.
		if (*prev) {
			*prev_p = ed->hw_next;
			*prev = ed->next_ed;
		}
		ohci->branch_load[i] -= ed->load;
	}
	bus->bandwidth_allocated -= ed->load / ed->interval;
}

// Expects an ED that is on no list. Control and bulk EDs go to the tail of their list; a periodic
// ED without a fitting branch returns -ENOSPC and its state is left unchanged.
static int ed_schedule(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock)
{
	ed->next_ed = nullptr;
	ed->prev_ed = nullptr;
	ed->hw_next = 0;
	switch (ed->pipe_type) {
	case PIPE_CONTROL:
		if (!ohci->control_tail) {
			ohci_writel(ohci, (u32)ed->bus_addr, OHCI_ED_CONTROLHEAD);
		} else {
			ohci->control_tail->next_ed = ed;
			ohci->control_tail->hw_next = cpu_to_hc32(ohci, (u32)ed->bus_addr);
		}
		ed->prev_ed = ohci->control_tail;
		// While EDs wait on remove_list, the controller's current pointer may still refer to one
		// of them, so enabling the list is left to ohci_reap_unlinked. Zeroing the current
		// register makes the controller start again from the head. The bulk case follows the same
		// rule.
		if (!ohci->control_tail && !ohci->remove_list) {
			wmb();
			ohci->control_copy |= OHCI_CTRL_CLE;
			ohci_writel(ohci, 0, OHCI_ED_CONTROLCURRENT);
			ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
		}
		ohci->control_tail = ed;
		break;
	case PIPE_BULK:
		if (!ohci->bulk_tail) {
			ohci_writel(ohci, (u32)ed->bus_addr, OHCI_ED_BULKHEAD);
		} else {
			ohci->bulk_tail->next_ed = ed;
			ohci->bulk_tail->hw_next = cpu_to_hc32(ohci, (u32)ed->bus_addr);
		}
		ed->prev_ed = ohci->bulk_tail;
		if (!ohci->bulk_tail && !ohci->remove_list) {
			wmb();
			ohci->control_copy |= OHCI_CTRL_BLE;
			ohci_writel(ohci, 0, OHCI_ED_BULKCURRENT);
			ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
		}
		ohci->bulk_tail = ed;
		break;
	default: {
		int branch = balance(ohci, ed->interval, ed->load);
		if (branch < 0)
			return branch;
		ed->branch = (u8)branch;
		periodic_link(ohci, ed);
		break;
	}
	}
	ed->state = ED_OPER;
	if ((ohci->quirks & OHCI_QUIRK_ZFMICRO) && ed->pipe_type == PIPE_INTERRUPT) {
		// The first interrupt ED starts the watchdog, which then rearms itself while zf_ed_count
		// is not zero.
		if (ohci->zf_ed_count++ == 0)
			mod_timer(&ohci->zf_watchdog, round_jiffies(jiffies + HZ));
	}
	return 0;
}

// Takes an ED off the schedule with the lock held, but completes and frees nothing, as the
// controller may still be using it in this frame. ohci_reap_unlinked does the rest once
// unlink_frame is reached.
void ohci_begin_ed_unlink(struct ohci_hcd *ohci, struct ohci_ed *ed)
{
	ed->hw_info |= cpu_to_hc32(ohci, ED_DEQUEUE);
	ed->hw_info |= cpu_to_hc32(ohci, ED_SKIP);
	wmb();
	ed->state = ED_UNLINK;
	switch (ed->pipe_type) {
	case PIPE_CONTROL:
	case PIPE_BULK: {
		bool ctl = ed->pipe_type == PIPE_CONTROL;
		struct ohci_ed **tail = ctl ? &ohci->control_tail : &ohci->bulk_tail;
		if (!ed->prev_ed) {
			// For the first ED on the list, either the whole list is disabled because nothing
			// follows, or the head register moves on to the successor.
			if (!ed->hw_next) {
				ohci->control_copy &= ~(ctl ? OHCI_CTRL_CLE : OHCI_CTRL_BLE);
				ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
			} else {
				ohci_writel(ohci, hc32_to_cpu(ohci, ed->hw_next),
					    ctl ? OHCI_ED_CONTROLHEAD : OHCI_ED_BULKHEAD);
			}
		} else {
			ed->prev_ed->next_ed = ed->next_ed;
			ed->prev_ed->hw_next = ed->hw_next;
		}
		if (*tail == ed) {
			*tail = ed->prev_ed;
			if (*tail)
				(*tail)->next_ed = nullptr;
		} else if (ed->next_ed) {
			ed->next_ed->prev_ed = ed->prev_ed;
		}
		break;
	}
	default:
		periodic_unlink(ohci, ed);
		break;
	}
	ed->prev_ed = nullptr;
	// next_ed now links the remove list instead of the schedule, which is why the neighbours had
	// to be joined first.
	ed->next_ed = ohci->remove_list;
	ohci->remove_list = ed;
	// An old SF status is cleared before the enable so that the interrupt belongs to a new frame.
	// The read flushes the writes before the frame number is taken; in frame 65535 the stored
	// value wraps to 0, which frame_before allows for.
	ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRSTATUS);
	ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRENABLE);
	(void)ohci_readl(ohci, OHCI_CONTROL);
	ed->unlink_frame = (u16)(ohci_frame_no(ohci) + 1);
}

// Descriptors for one URB.

static struct ohci_ed *ed_get(struct ohci_hcd *ohci, struct usb_host_endpoint *ep, struct urb *urb)
	REQUIRES(ohci->lock)
{
	// The ED is built for the endpoint's first URB and reused until ohci_endpoint_disable, so
	// later URBs do not change its packet size, interval or load. Allocation is atomic because the
	// lock is held.
	struct ohci_ed *ed = (struct ohci_ed *)ep->hcpriv;
	if (ed)
		return ed;
	u64 dma;
	ed = (struct ohci_ed *)dma_pool_alloc(ohci->ed_pool, GFP_ATOMIC, &dma);
	if (!ed)
		return nullptr;
	memset(ed, 0, sizeof(*ed));
	ed->bus_addr = dma;
	INIT_LIST_HEAD(&ed->td_queue);
	struct ohci_td *td = ohci_td_alloc(ohci, GFP_ATOMIC);
	if (!td) {
		dma_pool_free(ohci->ed_pool, ed, dma);
		return nullptr;
	}
	ed->dummy_td = td;
	// Equal head and tail pointers mean an empty queue to the controller. Both point at the dummy
	// TD, which td_fill later turns into the first real one.
	ed->hw_tail = cpu_to_hc32(ohci, (u32)td->bus_addr);
	ed->hw_head = ed->hw_tail;
	ed->state = ED_IDLE;

	u32 pipe = urb->pipe;
	unsigned type = usb_pipetype(pipe);
	unsigned maxp = le16_to_cpu(ep->desc.wMaxPacketSize) & 0x7FF;
	bool is_out = !(ep->desc.bEndpointAddress & USB_DIR_IN);
	ed->pipe_type = (u8)type;
	// Device 5, endpoint 2 and packet size 64 give 5 | 0x100 | 0x400000 = 0x400105. Control EDs
	// get no direction bits, because their TDs differ in direction.
	u32 info = usb_pipedevice(pipe) | (usb_pipeendpoint(pipe) << 7) | (maxp << 16);
	if (urb->dev->speed == USB_SPEED_LOW)
		info |= ED_LOWSPEED;
	if (type != PIPE_CONTROL) {
		info |= is_out ? ED_OUT : ED_IN;
		if (type == PIPE_ISOCHRONOUS) {
			info |= ED_ISO;
			ed->interval = (u16)urb->interval;
		} else if (type == PIPE_INTERRUPT) {
			ed->interval = (u16)(urb->interval > 32 ? 32 : urb->interval);
		}
		if (type != PIPE_BULK)
			ed->load = (u16)(usb_calc_bus_time(urb->dev->speed, !is_out, type == PIPE_ISOCHRONOUS, maxp) /
					 1000);
	}
	ed->hw_info = cpu_to_hc32(ohci, info);
	ep->hcpriv = ed;
	return ed;
}

static void td_fill(struct ohci_hcd *ohci, u32 info, u64 data, unsigned len, struct urb *urb, int index)
{
	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
	struct ohci_ed *ed = priv->ed;
	bool is_iso = info & TD_ISO;

	// These TDs let the controller hold back the done interrupt for up to six frames. The last TD
	// of an URB keeps a delay of 0, so that a long transfer completes promptly without an
	// interrupt for each piece.
	if (index != priv->td_total - 1 || (urb->transfer_flags & URB_NO_INTERRUPT))
		info |= TD_DI_SET(6);

	// The ED's dummy takes this transfer; the fresh TD becomes the dummy.
	struct ohci_td *fresh = priv->tds[index];
	// The controller stops at hw_tail and so leaves the dummy alone while it is filled. After the
	// swap priv owns the TD in use, which is freed with the URB.
	struct ohci_td *td = ed->dummy_td;
	priv->tds[index] = td;
	ed->dummy_td = fresh;

	if (!len)
		data = 0;
	td->ed = ed;
	td->index = (u8)index;
	td->urb = urb;
	td->data_addr = data;
	td->hw_info = cpu_to_hc32(ohci, info);
	if (is_iso) {
		// An isochronous TD splits the address into page and offset: data 0x12345678 gives
		// 0x12345000 here and 0xE678 in the packet status word.
		td->hw_cbp = cpu_to_hc32(ohci, (u32)data & 0xFFFFF000);
		*ohci_td_psw(ohci, td) = cpu_to_hc16(ohci, (u16)(((u32)data & 0x0FFF) | 0xE000));
		ed->last_iso_frame = (u16)(info & 0xFFFF);
	} else {
		td->hw_cbp = cpu_to_hc32(ohci, (u32)data);
	}
	// The end address is inclusive: 8 bytes at 0x1000 end at 0x1007. Zero marks an empty transfer,
	// and td_result then counts no bytes.
	td->hw_be = data ? cpu_to_hc32(ohci, (u32)(data + len - 1)) : 0;
	td->hw_next = cpu_to_hc32(ohci, (u32)fresh->bus_addr);

	list_add_tail(&td->queue_link, &ed->td_queue);
	unsigned b = TD_HASH_FUNC(td->bus_addr);
	td->hash_next = ohci->td_by_addr[b];
	ohci->td_by_addr[b] = td;

	// Moving the tail hands the TD to the controller, so its contents must be in memory before
	// that.
	wmb();
	ed->hw_tail = td->hw_next;
}

static void td_submit_urb(struct ohci_hcd *ohci, struct urb *urb)
{
	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
	struct ohci_ed *ed = priv->ed;
	struct usb_bus *bus = &ohci_to_hcd(ohci)->self;
	u32 len = urb->transfer_buffer_length;
	u64 data = len ? urb->transfer_dma : 0;
	bool is_out = usb_pipeout(urb->pipe);
	int cnt = 0;
	u32 info;

	// The controller keeps the running toggle in ED_C. A cleared device toggle is a request to
	// restart at DATA0; it is set again here so that the next URB carries on from the ED's own
	// value.
	if (!usb_gettoggle(urb->dev, usb_pipeendpoint(urb->pipe), is_out)) {
		usb_settoggle(urb->dev, usb_pipeendpoint(urb->pipe), is_out, 1);
		ed->hw_head &= ~cpu_to_hc32(ohci, ED_C);
	}
	priv->td_done = 0;
	list_add(&priv->pending_link, &ohci->pending_urbs);

	switch (ed->pipe_type) {
	case PIPE_INTERRUPT:
	case PIPE_BULK:
		info = TD_CC_NOT_ACCESSED | TD_T_TOGGLE | (is_out ? TD_DP_OUT : TD_DP_IN);
		// A length of 10000 becomes 4096, 4096 and 1808 bytes. TD_R goes on the last data TD, so a
		// short read there does not halt the ED; one in an earlier piece does, and ed_halted then
		// drops the rest.
		while (len > 4096) {
			td_fill(ohci, info, data, 4096, urb, cnt++);
			data += 4096;
			len -= 4096;
		}
		if (!(urb->transfer_flags & URB_SHORT_NOT_OK))
			info |= TD_R;
		td_fill(ohci, info, data, len, urb, cnt++);
		if ((urb->transfer_flags & URB_ZERO_PACKET) && cnt < priv->td_total)
			td_fill(ohci, info, 0, 0, urb, cnt++);
		if (ed->pipe_type == PIPE_BULK) {
			wmb();
			ohci_writel(ohci, OHCI_BLF, OHCI_CMDSTATUS);
		} else {
			// The first periodic URB switches periodic processing on. ohci_urb_finish lowers these
			// counts and switches it off when both are zero.
			if (bus->bandwidth_int_reqs++ == 0 && bus->bandwidth_isoc_reqs == 0)
				ohci_set_periodic(ohci, true);
		}
		break;
	case PIPE_CONTROL:
		td_fill(ohci, TD_CC_NOT_ACCESSED | TD_DP_SETUP | TD_T_DATA0, urb->setup_dma, 8, urb, cnt++);
		if (len > 0)
			td_fill(ohci, TD_CC_NOT_ACCESSED | TD_R | TD_T_DATA1 | (is_out ? TD_DP_OUT : TD_DP_IN), data,
				len, urb, cnt++);
		// The status stage runs opposite to the data stage, and is IN when there is no data. It
		// uses DATA1 whatever the data length was.
		info = TD_CC_NOT_ACCESSED | TD_T_DATA1 | ((is_out || len == 0) ? TD_DP_IN : TD_DP_OUT);
		td_fill(ohci, info, 0, 0, urb, cnt++);
		wmb();
		ohci_writel(ohci, OHCI_CLF, OHCI_CMDSTATUS);
		break;
	case PIPE_ISOCHRONOUS:
		for (; cnt < urb->number_of_packets; cnt++) {
			// Frame numbers wrap at 16 bits: from start frame 65530 with interval 8, packet 1 goes
			// to 65538 & 0xFFFF = 2.
			u32 frame = (u32)(urb->start_frame + cnt * urb->interval) & 0xFFFF;
			td_fill(ohci, TD_CC_NOT_ACCESSED | TD_ISO | frame, data + urb->iso_frame_desc[cnt].offset,
				urb->iso_frame_desc[cnt].length, urb, cnt);
		}
		if (bus->bandwidth_isoc_reqs == 0) {
			if (ohci->quirks & OHCI_QUIRK_AMD_PLL)
				usb_amd_quirk_pll_disable();
			if (ohci->quirks & OHCI_QUIRK_AMD_PREFETCH) {
				struct pci_dev *pdev = to_pci_dev(ohci_to_hcd(ohci)->self.controller);
				u16 w;
				pci_read_config_word(pdev, 0x50, &w);
				pci_write_config_word(pdev, 0x50, (u16)(w | 0x300));
			}
		}
		if (bus->bandwidth_isoc_reqs++ == 0 && bus->bandwidth_int_reqs == 0)
			ohci_set_periodic(ohci, true);
		break;
	}
}

int ohci_urb_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned long flags;
	int ret = 0;
	u32 len = urb->transfer_buffer_length;

	spin_lock_irqsave(&ohci->lock, flags);
	struct ohci_ed *ed = ed_get(ohci, urb->ep, urb);
	// The lock is dropped because allocating with mem_flags may sleep. The controller may stop
	// meanwhile, so its state is tested again after the lock is retaken.
	spin_unlock_irqrestore(&ohci->lock, flags);
	if (!ed)
		return -ENOMEM;

	int size;
	switch (ed->pipe_type) {
	case PIPE_CONTROL:
		if (len > 4096)
			return -EMSGSIZE;
		size = 2 + (int)((len + 4095) / 4096);
		break;
	case PIPE_ISOCHRONOUS:
		size = urb->number_of_packets;
		if (size <= 0)
			return -EINVAL;
		break;
	default: {
		// This count must match what td_submit_urb fills in. With 8192 bytes, packet size 64 and
		// URB_ZERO_PACKET it is 2 + 1 = 3 TDs.
		size = (int)((len + 4095) / 4096);
		if (size == 0)
			size = 1;
		unsigned maxp = (hc32_to_cpu(ohci, ed->hw_info) >> 16) & 0x7FF;
		// No endpoint size: no zero-length packet to add; an empty
		// transfer already is one.
		if ((urb->transfer_flags & URB_ZERO_PACKET) && maxp && len && len % maxp == 0)
			size++;
		break;
	}
	}

	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)kzalloc(
		sizeof(*priv) + size * sizeof(struct ohci_td *), mem_flags);
	if (!priv)
		return -ENOMEM;
	priv->ed = ed;
	priv->td_total = (u16)size;
	for (int i = 0; i < size; i++) {
		priv->tds[i] = ohci_td_alloc(ohci, mem_flags);
		if (!priv->tds[i]) {
			ohci_urb_priv_free(ohci, priv);
			return -ENOMEM;
		}
	}

	spin_lock_irqsave(&ohci->lock, flags);
	if (!HCD_HW_ACCESSIBLE(hcd) || !HC_IS_RUNNING(hcd->state)) {
		ret = -ENODEV;
		goto fail;
	}
	ret = usb_hcd_link_urb_to_ep(hcd, urb);
	if (ret)
		goto fail;
	if (ed->state == ED_IDLE) {
		ret = ed_schedule(ohci, ed);
		if (ret < 0) {
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			goto fail;
		}
		if (ed->pipe_type == PIPE_ISOCHRONOUS) {
			// The first packet is placed at least 8 frames ahead and then moved onto the ED's
			// branch. At frame 1001 with interval 4 and branch 2: 1009 & ~3 = 1008, and 1008 | 2 =
			// 1010. The masking relies on an interval that is a power of two.
			u16 frame = ohci_frame_no(ohci);
			int ival = ed->interval;
			frame = (u16)(frame + (ival > 8 ? ival : 8));
			frame &= (u16) ~(ival - 1);
			frame |= ed->branch;
			urb->start_frame = frame;
		}
	} else if (ed->pipe_type == PIPE_ISOCHRONOUS) {
		// A stream that is still scheduled continues one interval after the last packet queued by
		// td_fill.
		urb->start_frame = (u16)(ed->last_iso_frame + ed->interval);
	}
	// td_submit_urb and td_fill find the ED and the TDs through hcpriv, so it must be set first.
	urb->hcpriv = priv;
	td_submit_urb(ohci, urb);
	spin_unlock_irqrestore(&ohci->lock, flags);
	return 0;
fail:
	spin_unlock_irqrestore(&ohci->lock, flags);
	ohci_urb_priv_free(ohci, priv);
	return ret;
}

int ohci_urb_dequeue(struct usb_hcd *hcd, struct urb *urb, int status)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned long flags;
	spin_lock_irqsave(&ohci->lock, flags);
	int rc = usb_hcd_check_unlink_urb(hcd, urb, status);
	if (rc == 0) {
		struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
		if (HC_IS_RUNNING(hcd->state)) {
			// An ED already in ED_UNLINK needs nothing more: the URB is now marked unlinked, and
			// reap_one picks it up with the others. With the controller stopped no frame will
			// come, so the URB is finished at once.
			if (priv && priv->ed->state == ED_OPER)
				ohci_begin_ed_unlink(ohci, priv->ed);
		} else if (priv) {
			ohci_urb_finish(ohci, urb, status);
		}
	}
	spin_unlock_irqrestore(&ohci->lock, flags);
	return rc;
}

// Completion.

void ohci_urb_finish(struct ohci_hcd *ohci, struct urb *urb, int status)
{
	struct usb_hcd *hcd = ohci_to_hcd(ohci);
	struct usb_bus *bus = &hcd->self;
	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
	if (priv)
		ohci_urb_priv_free(ohci, priv);
	urb->hcpriv = nullptr;
	if (status == -EINPROGRESS)
		status = 0;
	switch (usb_pipetype(urb->pipe)) {
	case PIPE_ISOCHRONOUS:
		if (bus->bandwidth_isoc_reqs > 0 && --bus->bandwidth_isoc_reqs == 0) {
			if (ohci->quirks & OHCI_QUIRK_AMD_PLL)
				usb_amd_quirk_pll_enable();
			if (ohci->quirks & OHCI_QUIRK_AMD_PREFETCH) {
				struct pci_dev *pdev = to_pci_dev(hcd->self.controller);
				u16 w;
				pci_read_config_word(pdev, 0x50, &w);
				pci_write_config_word(pdev, 0x50, (u16)(w & ~0x300));
			}
		}
		break;
	case PIPE_INTERRUPT:
		if (bus->bandwidth_int_reqs > 0)
			bus->bandwidth_int_reqs--;
		break;
	}
	usb_hcd_unlink_urb_from_ep(hcd, urb);
	// The completion callback may submit or unlink URBs, which needs this lock. Callers must hold
	// it and, afterwards, must not rely on list positions, the URB's priv or its TDs. Interrupts
	// stay as the caller left them.
	spin_unlock(&ohci->lock);
	usb_hcd_giveback_urb(hcd, urb, status);
	spin_lock(&ohci->lock);
	// The counts are tested after the callback, as it may have queued a new periodic URB.
	if (bus->bandwidth_isoc_reqs == 0 && bus->bandwidth_int_reqs == 0 &&
	    (ohci->control_copy & (OHCI_CTRL_PLE | OHCI_CTRL_IE)))
		ohci_set_periodic(ohci, false);
}

// The TD's result goes into its URB; lengths the controller reports are
// held to the TD's own buffer.
static void td_result(struct ohci_hcd *ohci, struct urb *urb, struct ohci_td *td)
{
	u32 info = hc32_to_cpu(ohci, td->hw_info);
	int cc = TD_CC_GET(info);
	list_del_init(&td->queue_link);

	if (info & TD_ISO) {
		// The controller did not get to this packet, so its descriptor keeps the values it had.
		if (cc == TD_NOTACCESSED)
			return;
		u16 psw = hc16_to_cpu(ohci, *ohci_td_psw(ohci, td));
		struct usb_iso_packet *pkt = &urb->iso_frame_desc[td->index];
		u32 dlen;
		cc = TD_PSW_CC(psw);
		if (usb_pipeout(urb->pipe)) {
			dlen = pkt->length;
		} else {
			if (cc == TD_DATAUNDERRUN)
				cc = TD_CC_NOERROR;
			dlen = TD_PSW_SIZE(psw);
			if (dlen > pkt->length) {
				dlen = pkt->length;
				if (!cc)
					cc = 8; // overrun
			}
		}
		urb->actual_length += dlen;
		pkt->actual_length = dlen;
		pkt->status = cc_to_error[cc];
		return;
	}

	if (cc == TD_DATAUNDERRUN && !(urb->transfer_flags & URB_SHORT_NOT_OK))
		cc = TD_CC_NOERROR;
	// Codes 14 and 15 mean that the TD was not processed, which is no error. The first failure is
	// kept; later TDs do not overwrite it.
	if (cc != TD_CC_NOERROR && cc < 14 && urb->status == -EINPROGRESS)
		urb->status = cc_to_error[cc];

	bool setup = usb_pipecontrol(urb->pipe) && td->index == 0;
	if (setup || !td->hw_be)
		return;
	u32 start = (u32)td->data_addr;
	u32 end = hc32_to_cpu(ohci, td->hw_be);
	u32 cbp = hc32_to_cpu(ohci, td->hw_cbp);
	u32 span = end - start + 1;
	// The controller moves cbp as it transfers and zeroes it when the buffer is used up. For a
	// buffer from 0x1000 to 0x1FFF, cbp 0x1200 gives 512 bytes and 0 gives 4096. A cbp below the
	// start wraps to a huge value and fails the next test.
	u32 got = cbp ? cbp - start : span;
	if (got > span) {
		// A pointer outside the TD's buffer: the length is not believable.
		got = 0;
		if (urb->status == -EINPROGRESS)
			urb->status = -EPROTO;
	}
	if (urb->actual_length + got > urb->transfer_buffer_length)
		got = urb->transfer_buffer_length - urb->actual_length;
	urb->actual_length += got;
}

// Books one finished TD and completes the URB with its last one. The ED is read from the TD
// beforehand, since finishing the URB frees the TD. An ED left with an empty queue is taken off
// the schedule.
void ohci_td_retire(struct ohci_hcd *ohci, struct ohci_td *td)
{
	struct urb *urb = td->urb;
	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
	struct ohci_ed *ed = td->ed;

	td_result(ohci, urb, td);
	priv->td_done++;
	if (priv->td_done >= priv->td_total)
		ohci_urb_finish(ohci, urb, urb->status);

	if (list_empty(&ed->td_queue)) {
		if (ed->state == ED_OPER)
			ohci_begin_ed_unlink(ohci, ed);
	} else if ((ed->hw_info & cpu_to_hc32(ohci, ED_SKIP | ED_DEQUEUE)) == cpu_to_hc32(ohci, ED_SKIP)) {
		struct ohci_td *first = list_first_entry(&ed->td_queue, struct ohci_td, queue_link);
		// SKIP without DEQUEUE is the mark left by ed_halted. A first TD with TD_DONE set is still
		// waiting to be retired from the same done list, so the ED stays skipped until that has
		// happened.
		if (!(first->hw_info & cpu_to_hc32(ohci, TD_DONE))) {
			ed->hw_info &= ~cpu_to_hc32(ohci, ED_SKIP);
			wmb();
			if (ed->pipe_type == PIPE_CONTROL)
				ohci_writel(ohci, OHCI_CLF, OHCI_CMDSTATUS);
			else if (ed->pipe_type == PIPE_BULK)
				ohci_writel(ohci, OHCI_BLF, OHCI_CMDSTATUS);
		}
	}
}

// A halted ED: the failed URB's remaining TDs leave the ED so that the URB
// completes and the next one starts on a clean queue.
static void ed_halted(struct ohci_hcd *ohci, struct ohci_td *td)
{
	struct urb *urb = td->urb;
	struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
	struct ohci_ed *ed = td->ed;
	u32 toggle = ed->hw_head & cpu_to_hc32(ohci, ED_C);

	// SKIP is set before the halt bit is cleared, otherwise the controller could go on with the
	// failed URB's remaining TDs.
	ed->hw_info |= cpu_to_hc32(ohci, ED_SKIP);
	wmb();
	ed->hw_head &= ~cpu_to_hc32(ohci, ED_H);
	struct list_head *tmp = td->queue_link.next;
	while (tmp != &ed->td_queue) {
		struct ohci_td *next = list_entry(tmp, struct ohci_td, queue_link);
		tmp = tmp->next;
		if (next->urb != urb)
			break;
		list_del_init(&next->queue_link);
		// The dropped TDs count as done, so the URB completes when the failed TD itself is
		// retired. The head moves past them and keeps the toggle saved above.
		priv->td_done++;
		ed->hw_head = next->hw_next | toggle;
	}
}

void ohci_done_list_scan(struct ohci_hcd *ohci)
{
	u32 td_dma = hc32_to_cpu(ohci, ohci->hcca_area->done_head);
	struct ohci_td *rev = nullptr;
	ohci->hcca_area->done_head = 0;
	wmb();

	while (td_dma) {
		struct ohci_td *td = ohci_td_lookup(ohci, td_dma);
		// A TD retired twice, or one whose URB has already gone, is no
		// longer on its ED: it counts as a bad entry too.
		if (!td || !td->urb || list_empty(&td->queue_link) || (td->hw_info & cpu_to_hc32(ohci, TD_DONE))) {
			ohci_msg(KERN_ERR, ohci, "bad entry %8x\n", td_dma);
			break;
		}
		td->hw_info |= cpu_to_hc32(ohci, TD_DONE);
		u32 cc = TD_CC_GET(hc32_to_cpu(ohci, td->hw_info));
		if (cc != TD_CC_NOERROR && (td->ed->hw_head & cpu_to_hc32(ohci, ED_H)))
			ed_halted(ohci, td);
		// The controller links the newest TD first. For A, B, C finished in that order the list
		// reads C, B, A, and pushing each one to the front of rev restores A, B, C. Retiring waits
		// for the second loop because it can free TDs and drop the lock.
		td->done_next = rev;
		rev = td;
		td_dma = hc32_to_cpu(ohci, td->hw_next);
	}
	while (rev) {
		struct ohci_td *next = rev->done_next;
		ohci_td_retire(ohci, rev);
		rev = next;
	}
}

// Gives back the unlinked URBs of an ED that the controller no longer
// sees and makes it idle; true when an URB was given back (the lock was
// dropped meanwhile).
static bool reap_one(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock)
{
	struct usb_hcd *hcd = ohci_to_hcd(ohci);
	bool modified = false;

rescan_this: {
	u32 *prev = &ed->hw_head;
	struct ohci_td *td, *tmp;
	list_for_each_entry_safe(td, tmp, &ed->td_queue, queue_link)
	{
		struct urb *urb = td->urb;
		struct ohci_urb_priv *priv = (struct ohci_urb_priv *)urb->hcpriv;
		if (!urb->unlinked) {
			prev = &td->hw_next;
			continue;
		}
		// The TD is cut out of the controller's chain. The low bits of the pointer, which hold
		// halt and toggle when it is hw_head, are carried over.
		u32 savebits = *prev & ~cpu_to_hc32(ohci, TD_MASK);
		*prev = td->hw_next | savebits;
		u32 t = hc32_to_cpu(ohci, td->hw_info) & TD_T_DATA1;
		if (t == TD_T_DATA0)
			ed->hw_head &= ~cpu_to_hc32(ohci, ED_C);
		else if (t == TD_T_DATA1)
			ed->hw_head |= cpu_to_hc32(ohci, ED_C);
		td_result(ohci, urb, td);
		priv->td_done++;
		if (priv->td_done >= priv->td_total) {
			ohci_urb_finish(ohci, urb, 0);
			modified = true;
			// The lock was dropped, so the saved iterator may be stale and the callback may have
			// unlinked an earlier URB; the queue is read again from the start.
			goto rescan_this;
		}
	}
}
	ed->state = ED_IDLE;
	if ((ohci->quirks & OHCI_QUIRK_ZFMICRO) && ed->pipe_type == PIPE_INTERRUPT && ohci->zf_ed_count)
		ohci->zf_ed_count--;
	ed->hw_head &= ~cpu_to_hc32(ohci, ED_H);
	ed->hw_next = 0;
	wmb();
	ed->hw_info &= ~cpu_to_hc32(ohci, ED_SKIP | ED_DEQUEUE);
	// URBs that were not unlinked stayed on the queue, so the ED goes back on the schedule for
	// them.
	if (!list_empty(&ed->td_queue) && HC_IS_RUNNING(hcd->state))
		ed_schedule(ohci, ed);
	return modified;
}

void ohci_reap_unlinked(struct ohci_hcd *ohci, u16 frame)
{
	struct usb_hcd *hcd = ohci_to_hcd(ohci);
	struct ohci_ed **last;
	struct ohci_ed *ed;

rescan_all:
	last = &ohci->remove_list;
	while ((ed = *last) != nullptr) {
		if (HC_IS_RUNNING(hcd->state)) {
			// The ED may still be in use until its frame is reached. With unlink_frame 0 and frame
			// 65535 the difference is -1, so it waits.
			if (frame_before(frame, ed->unlink_frame)) {
				last = &ed->next_ed;
				continue;
			}
			if (!list_empty(&ed->td_queue)) {
				struct ohci_td *td = list_first_entry(&ed->td_queue, struct ohci_td, queue_link);
				u32 head = hc32_to_cpu(ohci, ed->hw_head) & TD_MASK;
				// If the head has moved past the first queued TD, that TD has finished and should
				// arrive through the done list, so the ED waits for it. An ED under suspicion is
				// not held back, as its TD may not be reported.
				if ((u32)td->bus_addr != head) {
					if (ed != ohci->zf_suspect_ed) {
						last = &ed->next_ed;
						continue;
					}
					ohci->zf_suspect_ed = nullptr;
				}
			}
		}
		*last = ed->next_ed;
		ed->next_ed = nullptr;
		// After a callback the remove list may have changed, so the walk begins again.
		if (reap_one(ohci, ed))
			goto rescan_all;
	}

	// With nothing left to unlink, lists switched off in the meantime are enabled again from their
	// heads, and the filled bits tell the controller that there is work.
	if (HC_IS_RUNNING(hcd->state) && hcd->state != HC_STATE_QUIESCING && !ohci->remove_list) {
		u32 command = 0, control = 0;
		if (ohci->control_tail) {
			command |= OHCI_CLF;
			if (!(ohci->control_copy & OHCI_CTRL_CLE)) {
				control |= OHCI_CTRL_CLE;
				ohci_writel(ohci, 0, OHCI_ED_CONTROLCURRENT);
			}
		}
		if (ohci->bulk_tail) {
			command |= OHCI_BLF;
			if (!(ohci->control_copy & OHCI_CTRL_BLE)) {
				control |= OHCI_CTRL_BLE;
				ohci_writel(ohci, 0, OHCI_ED_BULKCURRENT);
			}
		}
		if (control) {
			ohci->control_copy |= control;
			if (ohci->quirks & OHCI_QUIRK_ZFMICRO)
				udelay(1000);
			ohci_writel(ohci, ohci->control_copy, OHCI_CONTROL);
		}
		if (command) {
			if (ohci->quirks & OHCI_QUIRK_ZFMICRO)
				udelay(1000);
			ohci_writel(ohci, command, OHCI_CMDSTATUS);
		}
	}
}

// Forces an ED idle (a controller that is gone, or an unlink that never
// ends): off the lists, off the remove list, its unlinked URBs given back.
static void ed_make_idle(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock)
{
	if (ed->state == ED_OPER)
		ohci_begin_ed_unlink(ohci, ed);
	// Here the ED is taken from the remove list and reaped without waiting for its frame or
	// checking its head.
	if (ed->state == ED_UNLINK) {
		struct ohci_ed **last = &ohci->remove_list;
		while (*last && *last != ed)
			last = &(*last)->next_ed;
		if (*last)
			*last = ed->next_ed;
		ed->next_ed = nullptr;
		if (ohci->zf_suspect_ed == ed)
			ohci->zf_suspect_ed = nullptr;
		reap_one(ohci, ed);
	}
	if (!HC_IS_RUNNING(ohci_to_hcd(ohci)->state))
		ohci_reap_unlinked(ohci, 0);
}

void ohci_endpoint_disable(struct usb_hcd *hcd, struct usb_host_endpoint *ep)
{
	struct ohci_hcd *ohci = hcd_to_ohci(hcd);
	struct ohci_ed *ed = (struct ohci_ed *)ep->hcpriv;
	unsigned long flags;
	unsigned limit = 1000;
	if (!ed)
		return;

rescan:
	spin_lock_irqsave(&ohci->lock, flags);
	if (!HC_IS_RUNNING(hcd->state)) {
	sanitize:
		ed_make_idle(ohci, ed);
	}
	switch (ed->state) {
	case ED_UNLINK:
		// Each round sleeps for one tick, so the caller must be able to sleep. After 1000 rounds
		// the ED is forced idle instead.
		if (limit-- == 0) {
			ohci_msg(KERN_WARNING, ohci, "ED unlink timeout\n");
			if (ohci->quirks & OHCI_QUIRK_ZFMICRO) {
				ohci_msg(KERN_WARNING, ohci, "Attempting ZF TD recovery\n");
				ohci->zf_suspect_ed = ed;
				ohci->zf_frames_left = 2;
			}
			goto sanitize;
		}
		spin_unlock_irqrestore(&ohci->lock, flags);
		schedule_timeout_uninterruptible(1);
		goto rescan;
	case ED_IDLE:
		if (list_empty(&ed->td_queue)) {
			ohci_td_free(ohci, ed->dummy_td);
			dma_pool_free(ohci->ed_pool, ed, ed->bus_addr);
			break;
		}
		// fall through
	default:
		// An ED that still has TDs is not returned to the pool, since those TDs point to it. The
		// endpoint forgets it either way.
		ohci_msg(KERN_ERR, ohci, "leak ed %p (#%02x) state %d%s\n", ed, ep->desc.bEndpointAddress, ed->state,
			 list_empty(&ed->td_queue) ? "" : " (has tds)");
		ohci_td_free(ohci, ed->dummy_td);
		break;
	}
	ep->hcpriv = nullptr;
	spin_unlock_irqrestore(&ohci->lock, flags);
}

int ohci_get_frame_number(struct usb_hcd *hcd) { return ohci_frame_no(hcd_to_ohci(hcd)); }

// The ZFMicro parts can lose the retirement of an IN TD: a queue the
// controller sees as empty while TDs are still queued is suspect.
static bool ed_suspect(struct ohci_hcd *ohci, struct ohci_ed *ed)
{
	return (hc32_to_cpu(ohci, ed->hw_info) & ED_IN) &&
	       (ed->hw_head & cpu_to_hc32(ohci, TD_MASK)) == (ed->hw_tail & cpu_to_hc32(ohci, TD_MASK)) &&
	       !list_empty(&ed->td_queue);
}

void ohci_zf_watchdog(unsigned long data)
{
	struct ohci_hcd *ohci = (struct ohci_hcd *)data;
	unsigned long flags;
	spin_lock_irqsave(&ohci->lock, flags);
	if (!ohci->zf_suspect_ed) {
		// An ED with interval 8 appears in four of the 32 branches, so the ones already checked
		// are remembered. The bound on nseen matters because isochronous EDs are in these lists
		// too but are not in zf_ed_count. If the allocation fails, this round is skipped.
		unsigned max = ohci->zf_ed_count + 1;
		struct ohci_ed **seen = (struct ohci_ed **)kcalloc(max, sizeof(*seen), GFP_ATOMIC);
		unsigned nseen = 0;
		if (seen) {
			for (int i = 0; i < OHCI_NUM_INTS && !ohci->zf_suspect_ed; i++) {
				for (struct ohci_ed *ed = ohci->int_shadow[i]; ed; ed = ed->next_ed) {
					bool dup = false;
					for (unsigned j = 0; j < nseen; j++)
						dup |= seen[j] == ed;
					if (dup)
						continue;
					if (nseen < max)
						seen[nseen++] = ed;
					if (ed_suspect(ohci, ed)) {
						ohci->zf_suspect_ed = ed;
						ohci->zf_frames_left = 2;
						ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRSTATUS);
						ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRENABLE);
						(void)ohci_readl(ohci, OHCI_CONTROL);
						break;
					}
				}
			}
			kfree(seen);
		}
	}
	if (ohci->zf_ed_count)
		mod_timer(&ohci->zf_watchdog, round_jiffies(jiffies + HZ));
	spin_unlock_irqrestore(&ohci->lock, flags);
}

void ohci_zf_frame(struct ohci_hcd *ohci)
{
	struct ohci_ed *ed = ohci->zf_suspect_ed;
	if (!ed)
		return;
	if (!ed_suspect(ohci, ed)) {
		ohci->zf_suspect_ed = nullptr;
		return;
	}
	// From 2, the first frame leaves 1 and returns, and the second reaches 0 and goes on. This
	// gives a late done list time to deliver the TD.
	if (ohci->zf_frames_left && --ohci->zf_frames_left)
		return;
	struct ohci_td *td = list_first_entry(&ed->td_queue, struct ohci_td, queue_link);
	ohci_msg(KERN_WARNING, ohci, "Reclaiming orphan TD %p\n", td);
	ohci->zf_suspect_ed = nullptr;
	// The TD is marked and retired as if it had come through the done list. Should the controller
	// still report it later, ohci_done_list_scan treats it as a bad entry.
	td->hw_info |= cpu_to_hc32(ohci, TD_DONE);
	ohci_td_retire(ohci, td);
}
}
