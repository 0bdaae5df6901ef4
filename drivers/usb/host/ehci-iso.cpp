// drivers/usb/host/ehci-iso.cpp: isochronous streams of the USB 2.0 host
// controller: iTDs for high-speed endpoints, siTDs for full-speed ones
// behind a transaction translator, their placement and completion.
#include "ehci-sched.h"
#include "pci-quirks.h"
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

static inline le32 hc32(struct ehci_hcd *ehci, u32 x) { return cpu_to_hc32(ehci, x); }

// The slop: how far ahead of the controller an idle stream starts.
static constexpr unsigned EHCI_ISO_SLOP = 80;

// The sum is scaled to nanoseconds and the last + 500 rounds to the nearest microsecond. The
// factor 56 / 6 is eight bits a byte, stretched by 7/6 for bit stuffing. For 1024 bytes, 9557 + 3
// bit times lead to 20546, plus 505 is 21051, so 21. Zero bytes still cost 1.
unsigned ehci_hs_iso_usecs(unsigned bytes)
{
	return ((38 * 8 * 2083 + 2083 * (3 + (56 * bytes) / 6)) / 1000 + 5 + 500) / 1000;
}

// Derives the hardware words and bandwidth costs once, from the URB that creates the stream, so
// that linking a URB only copies them. The interval is a divisor here and must not be zero.
// ehci_submit_iso refuses later URBs with another interval, since bus_share and the placement
// depend on it.
static void ehci_iso_stream_init(struct ehci_hcd *ehci, struct ehci_iso_stream *stream, struct urb *urb,
				 struct usb_host_endpoint *ep)
{
	struct usb_device *udev = urb->dev;
	unsigned epnum = usb_pipeendpoint(urb->pipe);
	unsigned devnum = usb_pipedevice(urb->pipe);
	int is_input = usb_pipein(urb->pipe) != 0;
	u32 maxp = le16_to_cpu(ep->desc.wMaxPacketSize);

	if (udev->speed == USB_SPEED_HIGH) {
		// Bits 11 and 12 hold the extra transactions per microframe. A value of 0x1400 gives mult
		// 3 and maxp 1024, so 3072 bytes per period.
		u32 mult = 1 + ((maxp >> 11) & 3);
		maxp &= 0x7ff;
		stream->high_speed = 1;
		stream->itd_word0 = hc32(ehci, (epnum << 8) | devnum);
		// The direction bit sits just above the 11-bit packet size, so the word stays within the
		// 12 bits below a page address, where ehci_itd_link_urb puts it.
		stream->itd_word1 = hc32(ehci, maxp | (is_input ? 0x800 : 0));
		stream->itd_word2 = hc32(ehci, mult);
		stream->bytes_per_period = (u16)(maxp * mult);
		stream->hs_usecs = (u8)ehci_hs_iso_usecs(stream->bytes_per_period);
		stream->bus_share = stream->hs_usecs * 8u / (unsigned)urb->interval;
	} else {
		maxp &= 0x7ff;
		u32 word = (u32)(udev->ttport & 0x7f) << 24 | epnum << 8 | devnum;
		// The hub address stays zero when the translator is the one built into the root hub.
		if (udev->tt && udev->tt->hub &&
		    !(ehci_to_hcd(ehci)->has_tt && udev->tt->hub == ehci_to_hcd(ehci)->self.root_hub))
			word |= (u32)(udev->tt->hub->devnum & 0x7f) << 16;
		if (is_input)
			word |= SITD_DIR_IN;
		stream->sitd_ep_word = hc32(ehci, word);
		stream->bytes_per_period = (u16)maxp;
		stream->hs_usecs = (u8)ehci_hs_iso_usecs(maxp);
		unsigned think = udev->tt ? udev->tt->think_time : 0;
		stream->tt_time = (u16)((think + usb_calc_bus_time(USB_SPEED_FULL, is_input, 1, maxp) + 500) / 1000);
		// One split carries at most 188 bytes of full-speed data: 400 bytes need three. An empty
		// packet still needs one.
		unsigned splits = (maxp + 187) / 188;
		if (splits == 0)
			splits = 1;
		if (is_input) {
			// An IN start-split carries no data, so the data time moves to the complete-splits and
			// the start costs the minimum.
			stream->cs_usecs = stream->hs_usecs;
			stream->hs_usecs = 1;
			// The low byte is the start mask, the high byte the complete mask. Complete-splits
			// begin two microframes after the start and number two more than the data needs: 188
			// bytes give 0x1c01. With six splits the cast drops what passes bit 15, leaving
			// 0xfc01.
			stream->split_masks = (u16)(1 | (((1u << (splits + 2)) - 1) << 10));
		} else {
			stream->split_masks = (u16)((1u << splits) - 1);
		}
		stream->bus_share = (stream->hs_usecs + stream->cs_usecs) / ((unsigned)urb->interval * 8);
	}
	stream->udev = udev;
	stream->ep_address = (u8)(epnum | (is_input ? 0x80 : 0));
	stream->interval = (u16)urb->interval;
}

// The endpoint's stream with one more reference, or null (with *err).
static struct ehci_iso_stream *ehci_iso_stream_find(struct ehci_hcd *ehci, struct urb *urb, int *err)
{
	unsigned epnum = usb_pipeendpoint(urb->pipe);
	struct usb_host_endpoint *ep = usb_pipein(urb->pipe) ? urb->dev->ep_in[epnum] : urb->dev->ep_out[epnum];
	unsigned long flags;
	*err = -ENOMEM;
	if (!ep) {
		*err = -EINVAL;
		return nullptr;
	}
	// A full-speed packet of more than 1023 bytes has no split encoding.
	if (urb->dev->speed != USB_SPEED_HIGH && (le16_to_cpu(ep->desc.wMaxPacketSize) & 0x7ff) > 1023) {
		*err = -EINVAL;
		return nullptr;
	}
	spin_lock_irqsave(&ehci->lock, flags);
	// The endpoint's hcpriv can also hold a queue head. The hw field tells them apart: in a stream
	// it stays null from kzalloc.
	struct ehci_iso_stream *stream = (struct ehci_iso_stream *)ep->hcpriv;
	if (!stream) {
		// The spinlock is held with interrupts off, so this allocation must not sleep. On failure
		// the caller gets the -ENOMEM set at the top.
		stream = (struct ehci_iso_stream *)kzalloc(sizeof(*stream), GFP_ATOMIC);
		if (stream) {
			// This first reference belongs to the endpoint. The caller's is added below, so a new
			// stream leaves here with two.
			stream->refs = 1;
			stream->next_pos = ~0u;
			INIT_LIST_HEAD(&stream->scheduled);
			INIT_LIST_HEAD(&stream->spare);
			stream->endpoint = ep;
			ehci_iso_stream_init(ehci, stream, urb, ep);
			ep->hcpriv = stream;
		}
	} else if (stream->hw) {
		// A queue head lives there.
		stream = nullptr;
		*err = -EINVAL;
	}
	if (stream)
		stream->refs++;
	spin_unlock_irqrestore(&ehci->lock, flags);
	return stream;
}

// The count is a plain integer, so ehci->lock must be held. The stream may be freed here: a caller
// must not touch it afterwards unless it holds another reference.
void ehci_iso_stream_put(struct ehci_hcd *ehci, struct ehci_iso_stream *stream)
{
	if (--stream->refs != 1)
		return;
	// Only the endpoint's reference is left: nothing is in flight.
	while (!list_empty(&stream->spare)) {
		if (stream->high_speed) {
			struct ehci_itd *itd = list_first_entry(&stream->spare, struct ehci_itd, itd_list);
			list_del(&itd->itd_list);
			dma_pool_free(ehci->pool_itd, itd, itd->itd_dma);
		} else {
			struct ehci_sitd *sitd = list_first_entry(&stream->spare, struct ehci_sitd, sitd_list);
			list_del(&sitd->sitd_list);
			dma_pool_free(ehci->pool_sitd, sitd, sitd->sitd_dma);
		}
	}
	// The endpoint is null once a completion has detached the stream. Its hcpriv may then already
	// belong to a newer stream and must be left alone.
	if (stream->endpoint)
		stream->endpoint->hcpriv = nullptr;
	kfree(stream);
}

// Gives the descriptors reserved for a URB back to the stream.
static void ehci_iso_sched_free(struct ehci_iso_stream *stream, struct ehci_iso_sched *sched)
{
	if (!sched)
		return;
	list_splice_tail_init(&sched->scheduled, &stream->spare);
	kfree(sched);
}

// Translates the packets into hardware words before the lock is taken, so the allocation may use
// the caller's flags. The position in the schedule is not known yet, so page selectors are left to
// ehci_itd_patch.
static struct ehci_iso_sched *ehci_iso_sched_build(struct ehci_hcd *ehci, struct ehci_iso_stream *stream,
						    struct urb *urb, gfp_t flags)
{
	int n = urb->number_of_packets;
	struct ehci_iso_sched *sched = (struct ehci_iso_sched *)kzalloc(
		sizeof(*sched) + (size_t)n * sizeof(struct ehci_iso_packet_sched), flags);
	if (!sched)
		return nullptr;
	INIT_LIST_HEAD(&sched->scheduled);
	// The span is in microframes for both speeds: ten full-speed packets at interval 1 span 80.
	sched->span_uframes = (unsigned)n * stream->interval * (stream->high_speed ? 1 : 8);
	u32 ioc_last = (urb->transfer_flags & URB_NO_INTERRUPT) ? 0 : 1;
	for (int i = 0; i < n; i++) {
		struct ehci_iso_packet_sched *p = &sched->packet[i];
		u64 buf = urb->transfer_dma + urb->iso_frame_desc[i].offset;
		u32 length = urb->iso_frame_desc[i].length;
		bool last = i + 1 == n;
		if (stream->high_speed) {
			u32 t = EHCI_ISOC_ACTIVE | (u32)(buf & 0xfff) | (length & 0xfff) << 16;
			if (last && ioc_last)
				t |= EHCI_ITD_IOC;
			p->td_word = hc32(ehci, t);
			p->page_addr = buf & ~(u64)0xfff;
			// The test uses the last byte, not the one after it. A packet at page offset 0xf00
			// with 0x100 bytes ends at 0xfff and does not cross; one byte more does. An empty
			// packet is excluded, as length - 1 would wrap.
			p->crosses_page = length && ((buf + length - 1) >> 12) != (buf >> 12);
		} else {
			length &= 0x3ff;
			u32 t = SITD_STS_ACTIVE | length << 16;
			if (last && ioc_last)
				t |= SITD_IOC;
			p->td_word = hc32(ehci, t);
			// Unlike the high-speed case, the offset within the page stays in page_addr, because
			// the siTD's first buffer pointer carries it.
			p->page_addr = buf;
			u64 end = buf + (length ? length - 1 : 0);
			u32 second = (u32)(end & ~(u64)0xfff);
			p->crosses_page = (end >> 12) != (buf >> 12);
			if (!usb_pipein(urb->pipe)) {
				u32 splits = (length + 187) / 188;
				if (splits == 0)
					splits = 1;
				// For OUT the low bits of the second pointer carry the split count and position. A
				// 400-byte packet gives 3 | 8 = 0xb; a single split leaves the position at zero.
				second |= splits;
				if (splits > 1)
					second |= 1 << 3; // transaction position "begin"
			}
			p->second_page = hc32(ehci, second);
		}
	}
	return sched;
}

// Reserves the descriptors a URB needs, from the spare list first.
static int ehci_iso_reserve(struct ehci_hcd *ehci, struct ehci_iso_stream *stream, struct ehci_iso_sched *sched,
			    unsigned count, gfp_t flags)
{
	unsigned long irqflags;
	spin_lock_irqsave(&ehci->lock, irqflags);
	for (unsigned i = 0; i < count; i++) {
		u64 dma;
		void *td;
		// The spare list is tested afresh on each pass, because the lock may have been dropped in
		// the previous one and a completion may have refilled the list.
		if (!list_empty(&stream->spare)) {
			struct list_head *e = stream->spare.prev;
			list_del(e);
			if (stream->high_speed) {
				struct ehci_itd *itd = list_entry(e, struct ehci_itd, itd_list);
				dma = itd->itd_dma;
				td = itd;
			} else {
				struct ehci_sitd *sitd = list_entry(e, struct ehci_sitd, sitd_list);
				dma = sitd->sitd_dma;
				td = sitd;
			}
		} else {
			// The flags may allow sleeping, which is forbidden under a spinlock. The caller's
			// reference keeps the stream alive meanwhile.
			spin_unlock_irqrestore(&ehci->lock, irqflags);
			td = dma_pool_alloc(stream->high_speed ? ehci->pool_itd : ehci->pool_sitd, flags, &dma);
			spin_lock_irqsave(&ehci->lock, irqflags);
			if (!td) {
				// What was gathered so far goes to the spare list. The sched itself stays with the
				// caller, which frees it with a plain kfree.
				list_splice_tail_init(&sched->scheduled, &stream->spare);
				spin_unlock_irqrestore(&ehci->lock, irqflags);
				return -ENOMEM;
			}
		}
		if (stream->high_speed) {
			struct ehci_itd *itd = (struct ehci_itd *)td;
			// The memset wipes itd_dma too, which is why the address was saved first and is put
			// back. The zeroed buffer pointers matter as well, since ehci_itd_patch ORs into them.
			memset(itd, 0, sizeof(*itd));
			itd->itd_dma = dma;
			list_add_tail(&itd->itd_list, &sched->scheduled);
		} else {
			struct ehci_sitd *sitd = (struct ehci_sitd *)td;
			memset(sitd, 0, sizeof(*sitd));
			sitd->sitd_dma = dma;
			list_add_tail(&sitd->sitd_list, &sched->scheduled);
		}
	}
	spin_unlock_irqrestore(&ehci->lock, irqflags);
	return 0;
}

// The packets each iTD gets must fit its seven buffer pages.
static bool ehci_itd_pages_fit(struct ehci_hcd *ehci, struct ehci_iso_stream *stream,
			       struct ehci_iso_sched *sched, unsigned n)
{
	// A dry run of the page counting in ehci_itd_patch, starting at the position ehci_iso_schedule
	// chose. The two must stay in step, or a packet could index past the page array. Eight packets
	// in one frame, each in a page of its own, bring pg to 7 and are refused.
	unsigned mod = ehci->frame_list_len << 3;
	unsigned pos = stream->next_pos;
	unsigned frame = ~0u, pg = 0;
	u64 cur = 0;
	bool have = false;
	for (unsigned i = 0; i < n; i++) {
		// A new frame means a new iTD, which starts again at page 0.
		if ((pos >> 3) != frame) {
			frame = pos >> 3;
			pg = 0;
			have = false;
		}
		struct ehci_iso_packet_sched *p = &sched->packet[i];
		if (have && p->page_addr != cur)
			pg++;
		cur = p->page_addr;
		have = true;
		if (p->crosses_page) {
			pg++;
			cur += 0x1000;
		}
		if (pg > 6)
			return false;
		pos = (pos + stream->interval) & (mod - 1);
	}
	return true;
}

// The stream recurs each period, so it needs room in each matching microframe of the whole
// schedule, not just the first. With period 4, a start of 86 is checked at 2, 6, 10 and so on up
// to mod.
static bool ehci_itd_slot_ok(struct ehci_hcd *ehci, unsigned mod, unsigned uframe, unsigned usecs,
			     unsigned period)
{
	// Without this test, 100 - usecs would wrap to a huge limit and the slot would pass.
	if (usecs > 100)
		return false;
	for (uframe %= period; uframe < mod; uframe += period)
		if (ehci_uframe_usecs(ehci, uframe >> 3, uframe & 7) > 100 - usecs)
			return false;
	return true;
}

static bool ehci_sitd_slot_ok(struct ehci_hcd *ehci, unsigned mod, struct ehci_iso_stream *stream,
			      unsigned start, unsigned period_uframes)
{
	unsigned uf0 = start & 7;
	// From microframe 6 on, an IN packet's first complete-split, two microframes later, would fall
	// outside the frame.
	if (uf0 >= 6)
		return false;
	// An IN mask of 0x1c01 moved to microframe 3 is 0xe008 and fits. At microframe 4 it is
	// 0x1c010, past bit 15, and is refused.
	u32 mask = (u32)stream->split_masks << uf0;
	// Start-splits stay in this frame's start mask, complete-splits in its complete mask.
	if (mask & ~0xffffu)
		return false;
	if (((stream->split_masks & 0xffu) << uf0) & ~0xffu)
		return false;
	bool is_in = stream->sitd_ep_word & hc32(ehci, SITD_DIR_IN);
	for (unsigned uframe = start % period_uframes; uframe < mod; uframe += period_uframes) {
		unsigned frame = uframe >> 3;
		// The transaction translator must be free for the shifted mask as well; high-speed bus
		// time alone is not enough.
		if (!ehci_tt_free(ehci, period_uframes << 3, stream->udev, frame, mask))
			return false;
		unsigned uf = uf0;
		for (u32 tmp = stream->split_masks & 0xff; tmp; tmp >>= 1, uf++)
			if (ehci_uframe_usecs(ehci, frame, uf) > 100u - stream->hs_usecs)
				return false;
		if (is_in) {
			if (stream->cs_usecs > 100)
				return false;
			for (uf = uf0; uf < 8; uf++)
				if ((stream->split_masks & (1u << (8 + uf))) &&
				    ehci_uframe_usecs(ehci, frame, uf) > 100u - stream->cs_usecs)
					return false;
		}
	}
	// Stored only when the slot is accepted. ehci_sitd_link_urb copies it into the siTDs, and a
	// busy stream keeps using it because its later starts move by whole periods.
	stream->placed_masks = hc32(ehci, mask);
	return true;
}

// Picks the URB's first microframe and leaves it in next_pos for the link functions. On failure it
// frees the sched and clears urb->hcpriv, so the caller must not free it again. Masking with mod -
// 1 needs mod to be a power of two.
static int ehci_iso_schedule(struct ehci_hcd *ehci, struct urb *urb, struct ehci_iso_stream *stream)
{
	struct ehci_iso_sched *sched = (struct ehci_iso_sched *)urb->hcpriv;
	unsigned mod = ehci->frame_list_len << 3;
	unsigned span = sched->span_uframes;
	unsigned period = stream->high_speed ? stream->interval : stream->interval * 8u;
	unsigned start;
	int status;

	// With a 1024-frame list mod is 8192, so a span above 8112 microframes is refused: the URB
	// would run into its own start.
	if (span > mod - EHCI_ISO_SLOP) {
		status = -EFBIG;
		goto fail;
	}
	{
		unsigned now = ehci_readl(ehci, &ehci->op_regs->frame_index) % mod;
		if (!list_empty(&stream->scheduled)) {
			// Continue right after the stream's last packet.
			unsigned next = now;
			if (!stream->high_speed && ehci->fs_iso_full_frame)
				next = now + ehci->iso_threshold;
			// Distance from next to the stream's last slot, modulo the schedule. A value within
			// twice the slop of mod means that slot has already passed. With mod 8192, period 8
			// and next_pos 1000: at 900 the excess is 92 and start is 1000. At 1020 it is 8164,
			// and start becomes 1020 - 28 + 4 * 8 = 1024, the next slot in the same phase.
			unsigned excess = (stream->next_pos - period - next) & (mod - 1);
			if (excess < mod - 2 * EHCI_ISO_SLOP)
				start = next + excess + period;
			else
				start = next + excess - mod + period * ((mod - excess + period - 1) / period);
			if (start - now >= mod) {
				status = -EFBIG;
				goto fail;
			}
		} else {
			bool found = false;
			// An idle stream may take any phase, so one full period of starts is tried from a
			// frame boundary plus the slop. At 1003 with period 8 these are 1080 to 1087.
			start = EHCI_ISO_SLOP + (now & ~7u);
			for (unsigned i = 0; i < period; i++, start++) {
				if (stream->high_speed)
					found = ehci_itd_slot_ok(ehci, mod, start, stream->hs_usecs, period);
				else
					found = ehci_sitd_slot_ok(ehci, mod, stream, start, period);
				if (found)
					break;
			}
			if (!found) {
				status = -ENOSPC;
				goto fail;
			}
		}
		// Distance from now to the URB's last slot. Kept below mod less twice the slop, so that a
		// far-ahead slot is not mistaken for a late one when next_pos is compared again.
		if (start - now + span - period >= mod - 2 * EHCI_ISO_SLOP) {
			status = -EFBIG;
			goto fail;
		}
	}
	stream->next_pos = start & (mod - 1);
	// High-speed URBs report the start in microframes, full-speed ones in frames.
	urb->start_frame = (int)(stream->high_speed ? stream->next_pos : stream->next_pos >> 3);
	return 0;

fail:
	ehci_iso_sched_free(stream, sched);
	urb->hcpriv = nullptr;
	return status;
}

// Must run before the URB's descriptors join stream->scheduled: an empty list is what marks the
// stream as newly active, so its share is added once and not per URB.
static void ehci_iso_account_start(struct ehci_hcd *ehci, struct ehci_iso_stream *stream)
{
	struct usb_bus *bus = &ehci_to_hcd(ehci)->self;
	if (list_empty(&stream->scheduled))
		bus->bandwidth_allocated += stream->bus_share;
	if (bus->bandwidth_isoc_reqs == 0 && ehci->amd_pll_quirk)
		usb_amd_quirk_pll_disable();
	bus->bandwidth_isoc_reqs++;
}

// Links an iTD after the isochronous objects at the front of its slot.
static void ehci_itd_link(struct ehci_hcd *ehci, unsigned frame, struct ehci_itd *itd)
{
	// The shadow list and the hardware list are walked in step. The type of each element is held
	// in the hardware link that points to it, so it is read before moving on.
	union ehci_shadow *prev = &ehci->shadow[frame];
	le32 *hw_p = &ehci->frame_list[frame];
	union ehci_shadow here = *prev;
	while (here.ptr) {
		le32 type = Q_NEXT_TYPE(ehci, *hw_p);
		if (type == hc32(ehci, Q_TYPE_QH) || type == hc32(ehci, Q_TYPE_FSTN))
			break;
		union ehci_shadow *np = type == hc32(ehci, Q_TYPE_ITD) ? &here.itd->itd_next : &here.sitd->sitd_next;
		hw_p = type == hc32(ehci, Q_TYPE_ITD) ? &here.itd->hw_next : &here.sitd->hw_next;
		prev = np;
		here = *prev;
	}
	itd->itd_next = here;
	itd->hw_next = *hw_p;
	itd->slot = frame;
	// The iTD's contents and next link must be visible in memory before the controller can reach
	// it through the link written below.
	wmb();
	prev->itd = itd;
	*hw_p = hc32(ehci, ((u32)itd->itd_dma & ~0x1fu) | Q_TYPE_ITD);
}

static void ehci_itd_patch(struct ehci_hcd *ehci, struct ehci_itd *itd, struct ehci_iso_sched *sched,
			   unsigned index, unsigned uframe)
{
	struct ehci_iso_packet_sched *p = &sched->packet[index];
	unsigned pg = itd->next_page;
	bool used = false;
	for (int i = 0; i < 8; i++)
		if (itd->packet_of_uframe[i] != -1)
			used = true;
	// A packet in a page of its own takes the next pointer.
	if (used) {
		// The low 12 bits of the first pointers hold endpoint words, so they are masked off before
		// the page addresses are compared.
		u64 cur = ((u64)hc32_to_cpu(ehci, itd->hw_bufp_hi[pg]) << 32) |
			  (hc32_to_cpu(ehci, itd->hw_bufp[pg]) & ~0xfffu);
		if (cur != p->page_addr)
			itd->next_page = ++pg;
	}
	itd->packet_of_uframe[uframe] = (int)index;
	itd->hw_transaction[uframe] = p->td_word | hc32(ehci, pg << 12);
	// ORed, not assigned, to keep those endpoint words. A packet sharing the page ORs in the same
	// address, which changes nothing.
	itd->hw_bufp[pg] |= hc32(ehci, (u32)p->page_addr);
	itd->hw_bufp_hi[pg] |= hc32(ehci, (u32)(p->page_addr >> 32));
	if (p->crosses_page) {
		u64 bufp = p->page_addr + 0x1000;
		// The next packet then continues from the second page, and shares it if it starts there.
		itd->next_page = ++pg;
		itd->hw_bufp[pg] |= hc32(ehci, (u32)bufp);
		itd->hw_bufp_hi[pg] |= hc32(ehci, (u32)(bufp >> 32));
	}
}

// Packs the packets that fall in one frame into one iTD and links it when the next packet belongs
// to another frame or none is left. ehci_iso_schedule must have set next_pos, and
// ehci_itd_pages_fit must have accepted the packets.
static void ehci_itd_link_urb(struct ehci_hcd *ehci, struct urb *urb, struct ehci_iso_stream *stream)
{
	struct ehci_iso_sched *sched = (struct ehci_iso_sched *)urb->hcpriv;
	unsigned mod = ehci->frame_list_len << 3;
	unsigned next_uframe = stream->next_pos & (mod - 1);
	struct ehci_itd *itd = nullptr;
	unsigned frame = 0;

	ehci_iso_account_start(ehci, stream);
	for (unsigned packet = 0; packet < (unsigned)urb->number_of_packets;) {
		if (!itd) {
			itd = list_first_entry(&sched->scheduled, struct ehci_itd, itd_list);
			list_move_tail(&itd->itd_list, &stream->scheduled);
			// Each linked descriptor holds a reference, dropped when it is recycled to the spare
			// list.
			stream->refs++;
			itd->stream = stream;
			itd->urb = urb;
			itd->hw_next = EHCI_LIST_END(ehci);
			itd->hw_bufp[0] = stream->itd_word0;
			itd->hw_bufp[1] = stream->itd_word1;
			itd->hw_bufp[2] = stream->itd_word2;
			// Zero is a valid packet index, so unused microframes need -1. ehci_itd_patch also
			// relies on it to recognise an empty iTD.
			for (int i = 0; i < 8; i++)
				itd->packet_of_uframe[i] = -1;
			itd->next_page = 0;
			frame = next_uframe >> 3;
		}
		ehci_itd_patch(ehci, itd, sched, packet, next_uframe & 7);
		next_uframe = (next_uframe + stream->interval) & (mod - 1);
		packet++;
		if ((next_uframe >> 3) != frame || packet == (unsigned)urb->number_of_packets) {
			ehci_itd_link(ehci, frame % ehci->frame_list_len, itd);
			itd = nullptr;
		}
	}
	stream->next_pos = next_uframe;
	// The reservation allowed for a start in the middle of a frame, so an iTD may be left over.
	ehci_iso_sched_free(stream, sched); // returns unused reservations
	urb->hcpriv = nullptr;
}

static void ehci_sitd_link_urb(struct ehci_hcd *ehci, struct urb *urb, struct ehci_iso_stream *stream)
{
	struct ehci_iso_sched *sched = (struct ehci_iso_sched *)urb->hcpriv;
	unsigned mod = ehci->frame_list_len << 3;
	unsigned next_uframe = stream->next_pos & (mod - 1);

	ehci_iso_account_start(ehci, stream);
	for (unsigned packet = 0; packet < (unsigned)urb->number_of_packets; packet++) {
		struct ehci_iso_packet_sched *p = &sched->packet[packet];
		struct ehci_sitd *sitd = list_first_entry(&sched->scheduled, struct ehci_sitd, sitd_list);
		list_move_tail(&sitd->sitd_list, &stream->scheduled);
		stream->refs++;
		sitd->stream = stream;
		sitd->urb = urb;
		sitd->hw_next = EHCI_LIST_END(ehci);
		sitd->hw_fullspeed_ep = stream->sitd_ep_word;
		sitd->hw_uframe = stream->placed_masks;
		sitd->hw_results = p->td_word;
		sitd->hw_backpointer = EHCI_LIST_END(ehci);
		sitd->hw_buf[0] = hc32(ehci, (u32)p->page_addr);
		sitd->hw_buf_hi[0] = hc32(ehci, (u32)(p->page_addr >> 32));
		sitd->hw_buf[1] = p->second_page;
		// Only the high half is used here. The second page can lie beyond a 4 GiB boundary, so its
		// upper bits are taken from its own address.
		u64 hi = p->crosses_page ? p->page_addr + 0x1000 : p->page_addr;
		sitd->hw_buf_hi[1] = hc32(ehci, (u32)(hi >> 32));
		sitd->packet = packet;

		// Split transactions go at the front of their slot.
		unsigned frame = (next_uframe >> 3) % ehci->frame_list_len;
		// Both lists get the old head as successor before the siTD becomes the new head, so
		// nothing already in the frame is lost.
		sitd->sitd_next = ehci->shadow[frame];
		sitd->hw_next = ehci->frame_list[frame];
		sitd->slot = frame;
		ehci->shadow[frame].sitd = sitd;
		wmb();
		ehci->frame_list[frame] = hc32(ehci, ((u32)sitd->sitd_dma & ~0x1fu) | Q_TYPE_SITD);
		next_uframe = (next_uframe + stream->interval * 8u) & (mod - 1);
	}
	stream->next_pos = next_uframe;
	ehci_iso_sched_free(stream, sched);
	urb->hcpriv = nullptr;
}

// Allocation and translation happen before the lock; placement and linking happen under it, so the
// position read from the controller is used at once. On success the reference from
// ehci_iso_stream_find stays with the URB until ehci_iso_urb_done drops it. On failure it is
// dropped here.
int ehci_submit_iso(struct ehci_hcd *ehci, struct urb *urb, gfp_t flags)
{
	struct usb_hcd *hcd = ehci_to_hcd(ehci);
	unsigned long irqflags;
	int rc;
	struct ehci_iso_stream *stream = ehci_iso_stream_find(ehci, urb, &rc);
	if (!stream)
		return rc;
	// Declared before the first goto, since C++ forbids jumping past an initialised variable into
	// its scope. The braces further down serve the same purpose.
	struct ehci_iso_sched *sched = nullptr;
	if (urb->interval != stream->interval || urb->number_of_packets <= 0) {
		rc = -EINVAL;
		goto put;
	}
	sched = ehci_iso_sched_build(ehci, stream, urb, flags);
	if (!sched) {
		rc = -ENOMEM;
		goto put;
	}
	{
		unsigned count = (unsigned)urb->number_of_packets;
		// Below interval 8 several packets share an iTD, and one more is added for a start inside
		// a frame. Eight packets at interval 1 starting in microframe 3 split 5 and 3, so they
		// need 1 + 15 / 8 = 2.
		if (stream->high_speed && stream->interval < 8)
			count = 1 + (sched->span_uframes + 7) / 8;
		rc = ehci_iso_reserve(ehci, stream, sched, count, flags);
		if (rc) {
			// ehci_iso_reserve has already returned the descriptors, so only the sched is left to
			// free.
			kfree(sched);
			goto put;
		}
	}

	spin_lock_irqsave(&ehci->lock, irqflags);
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		ehci_iso_sched_free(stream, sched);
		rc = -ESHUTDOWN;
		goto put_locked;
	}
	// From here on a failure must also take the URB off the endpoint again.
	rc = usb_hcd_link_urb_to_ep(hcd, urb);
	if (rc) {
		ehci_iso_sched_free(stream, sched);
		goto put_locked;
	}
	urb->hcpriv = sched;
	rc = ehci_iso_schedule(ehci, urb, stream);
	// Checked only now because the grouping into iTDs depends on the chosen start. Nothing is
	// linked yet, so freeing the reservation is enough to back out.
	if (rc == 0 && stream->high_speed && !ehci_itd_pages_fit(ehci, stream, sched, urb->number_of_packets)) {
		ehci_iso_sched_free(stream, sched);
		urb->hcpriv = nullptr;
		rc = -EINVAL;
	}
	if (rc) {
		usb_hcd_unlink_urb_from_ep(hcd, urb);
		goto put_locked;
	}
	if (stream->high_speed)
		ehci_itd_link_urb(ehci, urb, stream);
	else
		ehci_sitd_link_urb(ehci, urb, stream);
	ehci_arm_timer(ehci, EHCI_ACTION_IO_WATCHDOG);
	// The URB is queued now: a controller that dies here gives it back.
	(void)ehci_periodic_on(ehci);
	spin_unlock_irqrestore(&ehci->lock, irqflags);
	return 0;

put:
	spin_lock_irqsave(&ehci->lock, irqflags);
put_locked:
	ehci_iso_stream_put(ehci, stream);
	spin_unlock_irqrestore(&ehci->lock, irqflags);
	return rc;
}

// The last packet of a URB is done: give it back and settle the books.
static void ehci_iso_urb_done(struct ehci_hcd *ehci, struct urb *urb, struct ehci_iso_stream *stream)
	REQUIRES(ehci->lock)
{
	struct usb_bus *bus = &ehci_to_hcd(ehci)->self;
	// The URB belongs to its submitter again after this call, so neither this function nor its
	// callers may read it afterwards.
	ehci_give_back(ehci, urb, 0);
	ehci_periodic_off(ehci);
	if (--bus->bandwidth_isoc_reqs == 0 && ehci->amd_pll_quirk)
		usb_amd_quirk_pll_enable();
	// The descriptor being completed is still on the scheduled list, so a single entry means the
	// stream is going idle. Callers must therefore move the descriptor only after this function
	// returns.
	if (list_is_singular(&stream->scheduled))
		bus->bandwidth_allocated -= stream->bus_share;
	ehci_iso_stream_put(ehci, stream);
}

// Returns 1 if this iTD finished its URB, else 0. Only the iTD holding the last packet gives the
// URB back, so a URB's iTDs have to be completed in schedule order.
unsigned ehci_complete_itd(struct ehci_hcd *ehci, struct ehci_itd *itd)
{
	struct urb *urb = itd->urb;
	struct ehci_iso_stream *stream = itd->stream;
	int is_in = usb_pipein(urb->pipe) != 0;
	int last_index = -1;
	unsigned retval = 0;

	for (int uf = 0; uf < 8; uf++) {
		int index = itd->packet_of_uframe[uf];
		if (index < 0 || index >= urb->number_of_packets)
			continue;
		last_index = index > last_index ? index : last_index;
		struct usb_iso_packet *desc = &urb->iso_frame_desc[index];
		u32 t = hc32_to_cpup(ehci, &itd->hw_transaction[uf]);
		// The status is taken in one read and the slot cleared, so the tests below work on one
		// consistent value.
		itd->hw_transaction[uf] = 0;
		u32 len = EHCI_ITD_LENGTH(t);
		if (t & (EHCI_ISOC_BUF_ERR | EHCI_ISOC_BABBLE | EHCI_ISOC_XACTERR)) {
			urb->error_count++;
			if (t & EHCI_ISOC_BUF_ERR)
				desc->status = is_in ? -ENOSR : -ECOMM;
			else if (t & EHCI_ISOC_BABBLE)
				desc->status = -EOVERFLOW;
			else
				desc->status = -EPROTO;
			// On babble the length is not used. Otherwise a failed packet still reports what was
			// transferred, if it fits the request.
			if (!(t & EHCI_ISOC_BABBLE) && len <= desc->length) {
				desc->actual_length = len;
				urb->actual_length += len;
			}
		} else if (t & EHCI_ISOC_ACTIVE) {
			desc->status = -EXDEV; // too late for its microframe
		} else if (len > desc->length) {
			// More than was asked for: the controller's count is not to be trusted.
			urb->error_count++;
			desc->status = -EOVERFLOW;
		} else {
			desc->status = 0;
			desc->actual_length = len;
			urb->actual_length += len;
		}
	}

	if (last_index >= 0 && last_index + 1 == urb->number_of_packets) {
		ehci_iso_urb_done(ehci, urb, stream);
		retval = 1;
	}
	itd->urb = nullptr;
	// An iTD is held back only if it is in the cached frame and did not use microframe 7. It keeps
	// its stream reference until ehci_flush_iso_caches.
	if (itd->slot == ehci->cache_frame && itd->packet_of_uframe[7] == -1) {
		// The controller may still hold it in its frame cache.
		list_move_tail(&itd->itd_list, &ehci->itd_cache);
		// Two references are the endpoint's and this iTD's. The stream cannot be freed while the
		// iTD is cached, so it is detached instead, and a new submission creates a fresh one.
		if (stream->refs == 2 && stream->endpoint) {
			stream->endpoint->hcpriv = nullptr;
			stream->endpoint = nullptr;
		}
	} else {
		// The iTD goes to the spare list first: if the put drops the last use, it frees the spare
		// list together with the stream.
		list_move_tail(&itd->itd_list, &stream->spare);
		ehci_iso_stream_put(ehci, stream);
	}
	return retval;
}

unsigned ehci_complete_sitd(struct ehci_hcd *ehci, struct ehci_sitd *sitd)
{
	struct urb *urb = sitd->urb;
	struct ehci_iso_stream *stream = sitd->stream;
	unsigned retval = 0;
	if (sitd->packet < (unsigned)urb->number_of_packets) {
		struct usb_iso_packet *desc = &urb->iso_frame_desc[sitd->packet];
		u32 t = hc32_to_cpup(ehci, &sitd->hw_results);
		// An siTD reports the bytes left, where an iTD reports the bytes moved. With 200 asked and
		// 12 left, 188 were transferred. More left than asked would wrap the subtraction and is
		// treated as an error.
		u32 left = SITD_LENGTH(t);
		u32 asked = desc->length & 0x3ff;
		if (t & (SITD_STS_ERR | SITD_STS_DBE | SITD_STS_BABBLE | SITD_STS_XACT | SITD_STS_MMF)) {
			urb->error_count++;
			if (t & SITD_STS_DBE)
				desc->status = usb_pipein(urb->pipe) ? -ENOSR : -ECOMM;
			else if (t & SITD_STS_BABBLE)
				desc->status = -EOVERFLOW;
			else
				desc->status = -EPROTO;
		} else if (t & SITD_STS_ACTIVE) {
			desc->status = -EXDEV;
		} else if (left > asked) {
			urb->error_count++;
			desc->status = -EPROTO;
		} else {
			desc->status = 0;
			desc->actual_length = asked - left;
			urb->actual_length += desc->actual_length;
		}
		if (sitd->packet + 1 == (unsigned)urb->number_of_packets) {
			ehci_iso_urb_done(ehci, urb, stream);
			retval = 1;
		}
	}
	sitd->urb = nullptr;
	// One siTD covers the whole frame, so the frame number alone decides, without the microframe
	// test used for iTDs.
	if (sitd->slot == ehci->cache_frame) {
		list_move_tail(&sitd->sitd_list, &ehci->sitd_cache);
		if (stream->refs == 2 && stream->endpoint) {
			stream->endpoint->hcpriv = nullptr;
			stream->endpoint = nullptr;
		}
	} else {
		list_move_tail(&sitd->sitd_list, &stream->spare);
		ehci_iso_stream_put(ehci, stream);
	}
	return retval;
}

// Recycles the held-back descriptors without looking at the frame, so call it only when the
// controller can no longer have them cached.
void ehci_flush_iso_caches(struct ehci_hcd *ehci)
{
	// Raw links: the descriptors' alignment forbids forming one from the head.
	struct list_head *pos, *n;
	list_for_each_safe(pos, n, &ehci->itd_cache) {
		struct ehci_itd *itd = list_entry(pos, struct ehci_itd, itd_list);
		struct ehci_iso_stream *stream = itd->stream;
		// The descriptor moves before the put, as in the completion path. The put may free both it
		// and a detached stream; the saved next entry is still on the cache list and stays valid.
		list_move_tail(&itd->itd_list, &stream->spare);
		ehci_iso_stream_put(ehci, stream);
	}
	list_for_each_safe(pos, n, &ehci->sitd_cache) {
		struct ehci_sitd *sitd = list_entry(pos, struct ehci_sitd, sitd_list);
		struct ehci_iso_stream *stream = sitd->stream;
		list_move_tail(&sitd->sitd_list, &stream->spare);
		ehci_iso_stream_put(ehci, stream);
	}
}

}
