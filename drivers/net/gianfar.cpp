// The SoC three-speed Ethernet controller's data path: the transmit
// method, reclaim of sent frames, receive harvest, the NAPI poll, the
// interrupt handlers, coalescing and the DMA engine's halt and start.
// Descriptors and frame control blocks are big-endian in memory on every
// build; the board is big-endian anyway, the host tests are not.
#include "gianfar.h"
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/skbuff.h>
#include <orvane/platform_device.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/ktime.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/abi/if_ether.h>
#include <asm/dma-mapping.h>
#include <asm/time.h>

namespace {

// Sent frames longer than this lose their checksum completion (erratum 76).
constexpr unsigned int GFAR_CSUM_ERRATUM_LEN = 2500;
// The received length includes the frame check sequence; gfar_rx_harvest takes these 4 bytes off
// before a frame goes up.
constexpr unsigned int GFAR_FCS_LEN = 4;
// Where the IPv4 header keeps its transport protocol, and UDP's number.
constexpr unsigned int GFAR_IPV4_PROTO_OFF = 9;
constexpr u8 GFAR_IPPROTO_UDP = 17;
// The transport checksum field, from the transport header.
constexpr unsigned int GFAR_TCP_CSUM_OFF = 16;
constexpr unsigned int GFAR_UDP_CSUM_OFF = 6;
// The tag-present mark in a frame's VLAN control word.
constexpr u16 GFAR_VLAN_TAG_PRESENT = 0x1000;
// The halt poll's step.
constexpr unsigned int GFAR_HALT_STEP_US = 10;
// Receive-idle indicator fields compared for erratum A002.
constexpr u32 GFAR_RX_IDLE_MASK = 0x7f807f80u;

// Descriptor words as the controller sees them.
inline u32 bd_get(const u32 *w) { return be32_to_cpu(*(const volatile u32 *)w); }
// One 32-bit store changes status and length together, so the controller cannot see a new ready or
// empty bit beside an old length.
inline void bd_set(u32 *w, u32 v) { *(volatile u32 *)w = cpu_to_be32(v); }
// Length is the low half and status the high half: 0x98000040 is status 0x9800 (ready, interrupt,
// last) with 64 bytes.
inline u16 bd_len(u32 lstatus) { return lstatus & BD_LENGTH_MASK; }
inline u16 bd_status(u32 lstatus) { return lstatus >> 16; }

inline struct device *gfar_dma_dev(struct gfar_ctrl *priv) { return priv->ofdev ? &priv->ofdev->dev : nullptr; }

inline struct txbd8 *tx_next(struct gfar_txq *txq, struct txbd8 *bd)
{
	return bd + 1 == txq->tx_bd_base + txq->tx_ring_size ? txq->tx_bd_base : bd + 1;
}
// Steps n descriptors forward with wrap: from index 254 by 3 in a ring of 256 gives 257 % 256 = 1.
inline struct txbd8 *tx_skip(struct gfar_txq *txq, struct txbd8 *bd, unsigned int n)
{
	unsigned int i = (bd - txq->tx_bd_base + n) % txq->tx_ring_size;
	return txq->tx_bd_base + i;
}
inline struct rxbd8 *rx_next(struct gfar_rxq *rxq, struct rxbd8 *bd)
{
	return bd + 1 == rxq->rx_bd_base + rxq->rx_ring_size ? rxq->rx_bd_base : bd + 1;
}

// Receive buffers start on a 64-byte boundary.
void gfar_align_skb(struct skbuff *skb)
{
	// Data ending in 0x10 has off 16 and skips 48 bytes. The buffers asked for are
	// GFAR_RXBUF_ALIGN bytes larger than the receive size, which covers the 63 bytes this can skip
	// at most.
	unsigned int off = (unsigned long)skb->data & (GFAR_RXBUF_ALIGN - 1);
	if (off)
		skb_reserve(skb, GFAR_RXBUF_ALIGN - off);
}

// Receive buffers start with a frame control block while any of these is on.
bool gfar_uses_fcb(const struct gfar_ctrl *priv)
{
	return priv->vlgrp || priv->rx_csum_enable || (priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER);
}

// Needs GFAR_FCB_LEN bytes of headroom, which gfar_xmit makes sure of first. The block is zeroed
// because each offload fills in just its own fields.
struct txfcb *gfar_push_fcb(struct skbuff *skb)
{
	auto *fcb = (struct txfcb *)skb_push(skb, GFAR_FCB_LEN);
	memset(fcb, 0, GFAR_FCB_LEN);
	return fcb;
}

// Runs after the control block is pushed, since the offsets are worked out from the new skb->data.
// The protocol is read at the IPv4 position.
void gfar_fcb_csum(struct skbuff *skb, struct txfcb *fcb)
{
	u8 flags = TXFCB_DEFAULT;
	unsigned int csum_off = GFAR_TCP_CSUM_OFF;
	if (skb_network_header(skb)[GFAR_IPV4_PROTO_OFF] == GFAR_IPPROTO_UDP) {
		flags |= TXFCB_UDP;
		csum_off = GFAR_UDP_CSUM_OFF;
	}
	// The field already holds the pseudo-header sum, in network order.
	memcpy(&fcb->phcs, skb_transport_header(skb) + csum_off, sizeof(fcb->phcs));
	// The controller counts from the frame, not from the control block: with a 14-byte link header
	// the network offset is now 22, and 22 - 8 = 14 is stored.
	fcb->l3os = (u8)(skb_network_offset(skb) - GFAR_FCB_LEN);
	fcb->l4os = (u8)(skb_transport_header(skb) - skb_network_header(skb));
	fcb->flags = flags;
}

// Shared by the receive, transmit and busy-error interrupts. The group lock keeps the choice
// between the two branches and its register write together when handlers of one group run at once.
void gfar_schedule_poll(struct gfar_group *grp)
{
	spin_irqsave_guard guard(&grp->grplock);
	if (napi_schedule_prep(&grp->napi)) {
		// This mask drops BSY, TXF and RXF0 but leaves the other error sources on, so errors still
		// interrupt while the poll runs. gfar_napi_poll restores the full mask.
		gfar_write(grp->regs, GFAR_IMASK, IMASK_RTX_DISABLED);
		__napi_schedule(&grp->napi);
	} else {
		// A poll is already due and will look at the rings, so the events are just acknowledged to
		// quiet the interrupt line.
		gfar_write(grp->regs, GFAR_IEVENT, IEVENT_RTX_MASK);
	}
}

// Takes the status as gfar_rx_harvest adjusted it, so length faults found in software are counted
// here too. A status without error bits counts nothing.
void gfar_count_rx_errors(struct gfar_ctrl *priv, u16 status)
{
	struct net_device_stats *stats = &priv->ndev->stats;
	// Truncation ends the count: the other error bits of such a frame are ignored.
	if (status & RXBD_TRUNCATED) {
		stats->rx_length_errors++;
		priv->extra_stats[GFAR_RX_TRUNC]++;
		return;
	}
	if (status & (RXBD_LARGE | RXBD_SHORT)) {
		stats->rx_length_errors++;
		if (status & RXBD_LARGE)
			priv->extra_stats[GFAR_RX_LARGE]++;
		else
			priv->extra_stats[GFAR_RX_SHORT]++;
	}
	if (status & RXBD_NONOCTET) {
		stats->rx_frame_errors++;
		priv->extra_stats[GFAR_RX_NONOCTET]++;
	}
	if (status & RXBD_CRCERR) {
		priv->extra_stats[GFAR_RX_CRCERR]++;
		stats->rx_crc_errors++;
	}
	if (status & RXBD_OVERRUN) {
		priv->extra_stats[GFAR_RX_OVERRUN]++;
		stats->rx_crc_errors++;
	}
}

// A good frame of pkt_len bytes (FCS removed) in skb, to the receive road.
void gfar_rx_frame(struct gfar_rxq *rxq, struct skbuff *skb, unsigned int pkt_len, unsigned int amount_pull)
{
	struct net_device *dev = rxq->dev;
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	skb_put(skb, pkt_len);
	// Stored as index plus one, so queue 0 differs from a field left at zero.
	skb->queue_mapping = rxq->qindex + 1;
	const auto *fcb = (const struct rxfcb *)skb->data;
	// The flags are read while data still points at the control block. Without one they stay 0,
	// which can never match RXFCB_CSUM_OK below.
	u16 fcb_flags = amount_pull ? be16_to_cpu(fcb->flags) : 0;
	skb->ip_summed = CHECKSUM_NONE;
	if (amount_pull) {
		skb->queue_mapping = fcb->rq + 1;
		skb_pull(skb, amount_pull);
	}
	// The receive time is the 8 big-endian bytes behind the control block. They are copied but not
	// pulled here; the padding pull below removes them.
	if (priv->hwts_rx_en) {
		struct skb_shared_hwtstamps *hw = &skb_shinfo(skb)->hwtstamps;
		u64 ns;
		memcpy(&ns, skb->data, sizeof(ns));
		memset(hw, 0, sizeof(*hw));
		hw->hwtstamp = ns_to_ktime((s64)be64_to_cpu(ns));
	}
	if (priv->padding)
		skb_pull(skb, priv->padding);
	// The frame's own bytes: the control block and padding are the
	// controller's, not the wire's.
	rxq->rx_bytes += skb->len;
	// The match needs both the IP and the transport checksum marked as checked and neither marked
	// as bad: 0x0c00 passes, 0x0e00 does not.
	if (priv->rx_csum_enable && (fcb_flags & RXFCB_CSUM_MASK) == RXFCB_CSUM_OK)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	skb->protocol = eth_type_trans(skb, dev);
	if (netif_receive_skb(skb) == NET_RX_DROP)
		priv->extra_stats[GFAR_KERNEL_DROPPED]++;
}

// A sent frame's buffer serves as a receive buffer while the free list is
// shorter than the receive ring of the same index.
void gfar_tx_recycle(struct gfar_ctrl *priv, struct gfar_txq *txq, struct skbuff *skb)
{
	// A transmit queue with no receive queue of the same index has no ring length to compare with,
	// so its buffers are freed.
	struct gfar_rxq *rxq = txq->qindex < priv->num_rx_queues ? priv->rx_queue[txq->qindex] : nullptr;
	if (rxq && skb_queue_len(&priv->rx_recycle) < rxq->rx_ring_size &&
	    skb_recycle_check(skb, priv->rx_buffer_size + GFAR_RXBUF_ALIGN)) {
		gfar_align_skb(skb);
		skb_queue_head(&priv->rx_recycle, skb);
	} else {
		dev_kfree_skb_any(skb);
	}
}

// Length of one coalescing tick in nanoseconds, which grows as the link slows. The default also
// serves a missing PHY and an unknown speed.
unsigned int gfar_tick_ns(struct gfar_ctrl *priv)
{
	switch (priv->phydev ? priv->phydev->speed : 0) {
	case 1000:
		return 512;
	case 100:
		return 2560;
	default:
		return 25600;
	}
}

// True when the receiver has gone idle though GRSC never came (A002).
bool gfar_rx_idle(struct gfar_ctrl *priv)
{
	// Controllers without the erratum never count as idle here, so for them a missing GRSC is
	// reported by gfar_dma_stop.
	if (!(priv->errata & GFAR_ERRATA_A002))
		return false;
	u32 res = gfar_read(gfar_regs(priv), GFAR_RX_IDLE) & GFAR_RX_IDLE_MASK;
	return (res & 0xffff) == (res >> 16);
}

// Both halves must have stopped; one acknowledgement alone is not enough.
bool gfar_halt_acked(u8 __iomem *regs)
{
	return (gfar_read(regs, GFAR_IEVENT) & (IEVENT_GRSC | IEVENT_GTSC)) == (IEVENT_GRSC | IEVENT_GTSC);
}

} // namespace

unsigned int gfar_usecs2ticks(struct gfar_ctrl *priv, unsigned int usecs)
{
	u64 tick = gfar_tick_ns(priv);
	// Rounds up, so a short non-zero delay does not become 0 ticks: 21 us at gigabit is 21000 /
	// 512, stored as 42. The 64-bit product avoids overflow for large values.
	return (unsigned int)(((u64)usecs * 1000 + tick - 1) / tick);
}

unsigned int gfar_ticks2usecs(struct gfar_ctrl *priv, unsigned int ticks)
{
	// Rounds down, which undoes the rounding above at gigabit: 42 ticks are 21504 ns, reported as
	// 21 us.
	return (unsigned int)((u64)ticks * gfar_tick_ns(priv) / 1000);
}

extern "C" {

// Fills descriptors from cur_tx: the linear part in the first one (or behind a control-block
// descriptor when time-stamped), then one for each fragment. The first descriptor is made ready
// last, which hands over the whole frame at once. From then on gfar_tx_reclaim owns the skb.
netdev_tx_t gfar_xmit(struct skbuff *skb, struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// Long frames get their checksum in software, so they no longer ask the controller for it.
	if ((priv->errata & GFAR_ERRATA_76) && skb->ip_summed == CHECKSUM_PARTIAL && skb->len > GFAR_CSUM_ERRATUM_LEN) {
		int ret = skb_checksum_help(skb);
		if (ret)
			return ret;
	}
	bool do_tstamp = (skb_shinfo(skb)->tx_flags & SKBTX_HW_TSTAMP) && priv->hwts_tx_en;
	bool do_vlan = priv->vlgrp && (skb->vlan_tci & GFAR_VLAN_TAG_PRESENT);
	// Read after the software checksum above, which may have changed ip_summed.
	bool do_csum = skb->ip_summed == CHECKSUM_PARTIAL;

	// Room is checked before any copy: a busy answer hands the caller's
	// own frame back to it for the retry.
	u16 q = skb->queue_mapping;
	struct gfar_txq *txq = priv->tx_queue[q];
	struct netdev_tx_queue *ntxq = netdev_get_tx_queue(dev, q);
	unsigned int nr_frags = skb_shinfo(skb)->nr_frags;
	// A time-stamped frame needs one more descriptor for its control block: 3 fragments take 5
	// instead of 4. gfar_tx_reclaim must arrive at the same number.
	unsigned int nr_txbds = nr_frags + (do_tstamp ? 2 : 1);
	if (nr_txbds > txq->num_txbdfree) {
		// gfar_tx_reclaim wakes the queue once descriptors are free again.
		netif_tx_stop_queue(ntxq);
		dev->stats.tx_fifo_errors++;
		return NETDEV_TX_BUSY;
	}

	// Only frames that carry a control block need the extra headroom.
	if ((do_csum || do_vlan || do_tstamp) && skb_headroom(skb) < GFAR_FCB_LEN) {
		struct skbuff *bigger = skb_realloc_headroom(skb, GFAR_FCB_LEN);
		if (!bigger) {
			dev->stats.tx_errors++;
			// The frame is dropped and reported as taken, so the caller must not send it again.
			dev_kfree_skb_any(skb);
			return NETDEV_TX_OK;
		}
		// The copy replaces the caller's frame from here on.
		dev_kfree_skb_any(skb);
		skb = bigger;
	}

	struct device *ddev = gfar_dma_dev(priv);
	// Counted before the control block is pushed, so its 8 bytes do not show up as traffic.
	ntxq->tx_bytes += skb->len;
	ntxq->tx_packets++;

	struct txbd8 *first = txq->cur_tx;
	struct txbd8 *bd = first;
	struct txbd8 *tsbd = nullptr;
	// Reclaim leaves nothing but the wrap bit in a descriptor, so reading the old word and adding
	// bits to it keeps the ring's end marked.
	u32 lstatus = bd_get(&first->lstatus);
	if (do_tstamp)
		tsbd = bd = tx_next(txq, bd);
	// The last-and-interrupt mark belongs on the descriptor with the frame's final bytes: the
	// first, the time-stamp data descriptor or the last fragment.
	if (!nr_frags) {
		if (do_tstamp)
			bd_set(&tsbd->lstatus, bd_get(&tsbd->lstatus) | BD_LAST_INTERRUPT);
		else
			lstatus |= BD_LAST_INTERRUPT;
	} else {
		for (unsigned int i = 0; i < nr_frags; i++) {
			const struct skb_frag *frag = &skb_shinfo(skb)->frags[i];
			bd = tx_next(txq, bd);
			// Fragments may be marked ready early, because the first descriptor of the frame is
			// not ready yet.
			u32 word = bd_get(&bd->lstatus) | frag->size | BD_LFLAG(TXBD_READY);
			if (i == nr_frags - 1)
				word |= BD_LAST_INTERRUPT;
			bd->bufPtr = cpu_to_be32((u32)dma_map_page(ddev, frag->page, frag->page_offset, frag->size,
								   DMA_TO_DEVICE));
			// The buffer address must be in memory before the ready bit is.
			wmb();
			bd_set(&bd->lstatus, word);
		}
	}

	struct txfcb *fcb = nullptr;
	if (do_csum) {
		fcb = gfar_push_fcb(skb);
		lstatus |= BD_LFLAG(TXBD_TOE);
		gfar_fcb_csum(skb, fcb);
	}
	if (do_vlan) {
		// Checksum, tag and time stamp share one control block; a second push would put 8 stray
		// bytes in front of the frame.
		if (!fcb) {
			fcb = gfar_push_fcb(skb);
			lstatus |= BD_LFLAG(TXBD_TOE);
		}
		fcb->flags |= TXFCB_VLN;
		fcb->vlctl = cpu_to_be16(skb->vlan_tci & ~GFAR_VLAN_TAG_PRESENT);
	}
	if (do_tstamp) {
		// gfar_tx_reclaim reads this flag to know that the frame used the extra descriptor.
		skb_shinfo(skb)->tx_flags |= SKBTX_IN_PROGRESS;
		if (!fcb)
			fcb = gfar_push_fcb(skb);
		fcb->ptp = 1;
		lstatus |= BD_LFLAG(TXBD_TOE);
	}

	// Mapped after the control block is complete, since the CPU should not write to the buffer
	// once the device has it. The head length now includes the block.
	u32 addr = (u32)dma_map_single(ddev, skb->data, skb_headlen(skb), DMA_TO_DEVICE);
	first->bufPtr = cpu_to_be32(addr);
	if (do_tstamp) {
		// The first descriptor carries only the FCB, the next the data.
		tsbd->bufPtr = cpu_to_be32(addr + GFAR_FCB_LEN);
		// With 100 bytes of linear data the mapping is 108 long: the first descriptor sends 8
		// bytes and this one 100, starting at addr + 8.
		bd_set(&tsbd->lstatus,
		       bd_get(&tsbd->lstatus) | BD_LFLAG(TXBD_READY) | (skb_headlen(skb) - GFAR_FCB_LEN));
		lstatus |= BD_READY_CRC | GFAR_FCB_LEN;
	} else {
		lstatus |= BD_READY_CRC | skb_headlen(skb);
	}

	// Reclaim adds to num_txbdfree under the same lock, so it cannot give back this frame's
	// descriptors before they have been subtracted below.
	spin_irqsave_guard guard(&txq->txlock);
	// Everything written for the frame must be visible before the first descriptor turns ready.
	wmb();
	bd_set(&first->lstatus, lstatus);
	// The slot is filled after the ready bit is out: reclaim takes a filled slot with a descriptor
	// that is not ready as a sent frame.
	wmb();
	txq->tx_skbuff[txq->skb_curtx] = skb;
	txq->skb_curtx = (txq->skb_curtx + 1) % txq->tx_ring_size;
	txq->cur_tx = tx_next(txq, bd);
	txq->num_txbdfree -= nr_txbds;
	dev->trans_start = jiffies;
	// Stops a full ring now rather than on the next frame, which would get a busy answer.
	if (!txq->num_txbdfree) {
		netif_tx_stop_queue(ntxq);
		dev->stats.tx_fifo_errors++;
	}
	// Clears the queue's halt so the controller looks at the ring again: queue 0 is bit
	// 0x80000000, queue 2 is 0x20000000.
	gfar_write(txq->grp->regs, GFAR_TSTAT, TSTAT_CLEAR_THALT(txq->qindex));
	return NETDEV_TX_OK;
}

// Walks the sent frames from dirty_tx in step with their skb slots. For each it unmaps the
// buffers, resets the descriptors, recycles or frees the skb and returns the descriptors to the
// free count. An empty slot or a frame still in flight ends the walk.
int gfar_tx_reclaim(struct gfar_txq *txq)
{
	struct net_device *dev = txq->dev;
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	struct device *ddev = gfar_dma_dev(priv);
	struct netdev_tx_queue *ntxq = netdev_get_tx_queue(dev, txq->qindex);
	struct txbd8 *bd = txq->dirty_tx;
	u16 slot = txq->skb_dirtytx;
	int howmany = 0;
	struct skbuff *skb;
	while ((skb = txq->tx_skbuff[slot])) {
		// Fragment count and flags are taken now, since the skb is given away before the
		// descriptors are counted back.
		unsigned int frags = skb_shinfo(skb)->nr_frags;
		bool tstamp = skb_shinfo(skb)->tx_flags & SKBTX_IN_PROGRESS;
		unsigned int nr_txbds = frags + (tstamp ? 2 : 1);
		// The frame's last descriptor speaks for all of them; while it is still pending, none of
		// the frame's buffers may be unmapped.
		u32 last = bd_get(&tx_skip(txq, bd, nr_txbds - 1)->lstatus);
		if ((last & BD_LFLAG(TXBD_READY)) && bd_len(last))
			break;

		// Head and control block were mapped as one piece, so a time-stamped frame adds the 8
		// bytes back: 100 + 8 = 108.
		u32 buflen = tstamp ? bd_len(bd_get(&tx_next(txq, bd)->lstatus)) + GFAR_FCB_LEN
				    : bd_len(bd_get(&bd->lstatus));
		dma_unmap_single(ddev, be32_to_cpu(bd->bufPtr), buflen, DMA_TO_DEVICE);
		if (tstamp) {
			// The controller leaves the send time in the FCB area.
			u64 ns;
			memcpy(&ns, (void *)(((unsigned long)skb->data + 0x10) & ~7ul), sizeof(ns));
			struct skb_shared_hwtstamps hw = {};
			hw.hwtstamp = ns_to_ktime((s64)be64_to_cpu(ns));
			skb_tstamp_tx(skb, &hw);
			bd_set(&bd->lstatus, bd_get(&bd->lstatus) & BD_LFLAG(TXBD_WRAP));
			bd = tx_next(txq, bd);
		}
		// The wrap bit must survive, or the controller would run past the end of the ring. All
		// other bits go, because gfar_xmit ORs new ones in.
		bd_set(&bd->lstatus, bd_get(&bd->lstatus) & BD_LFLAG(TXBD_WRAP));
		bd = tx_next(txq, bd);
		for (unsigned int i = 0; i < frags; i++) {
			u32 word = bd_get(&bd->lstatus);
			dma_unmap_page(ddev, be32_to_cpu(bd->bufPtr), bd_len(word), DMA_TO_DEVICE);
			bd_set(&bd->lstatus, word & BD_LFLAG(TXBD_WRAP));
			bd = tx_next(txq, bd);
		}
		gfar_tx_recycle(priv, txq, skb);
		txq->tx_skbuff[slot] = nullptr;
		slot = (slot + 1) % txq->tx_ring_size;
		howmany++;
		// Held just for the update, until the end of this pass of the loop.
		spin_irqsave_guard guard(&txq->txlock);
		txq->num_txbdfree += nr_txbds;
	}
	// Covers both ways gfar_xmit stops the queue: no room for a frame, or the last descriptor
	// used.
	if (netif_tx_queue_stopped(ntxq) && txq->num_txbdfree)
		netif_tx_wake_queue(ntxq);
	txq->skb_dirtytx = slot;
	txq->dirty_tx = bd;
	return howmany;
}

struct skbuff *gfar_rxbuf_get(struct gfar_ctrl *priv)
{
	// Recycled buffers were aligned before they were queued, so only new ones need it below.
	struct skbuff *skb = skb_dequeue(&priv->rx_recycle);
	if (!skb) {
		skb = __netdev_alloc_skb(priv->ndev, priv->rx_buffer_size + GFAR_RXBUF_ALIGN, GFP_ATOMIC);
		if (!skb)
			return nullptr;
		gfar_align_skb(skb);
	}
	return skb;
}

void gfar_rxbd_arm(struct gfar_rxq *rxq, struct rxbd8 *bd, struct skbuff *skb)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(rxq->dev);
	u32 addr = (u32)dma_map_single(gfar_dma_dev(priv), skb->data, priv->rx_buffer_size, DMA_FROM_DEVICE);
	bd->bufPtr = cpu_to_be32(addr);
	// The word is built from scratch, so the last descriptor of the ring must be given its wrap
	// bit each time.
	u32 status = RXBD_EMPTY | RXBD_INTERRUPT;
	if (bd == rxq->rx_bd_base + rxq->rx_ring_size - 1)
		status |= RXBD_WRAP;
	// Setting the empty bit hands the buffer to the controller, so its address has to be visible
	// first.
	wmb();
	bd_set(&bd->lstatus, BD_LFLAG(status));
}

// For each filled descriptor a replacement buffer is fetched before the frame goes up, so the ring
// keeps its buffers when memory runs out: the frame is then dropped and its own buffer armed
// again. Returns the good frames, including those whose skb was missing.
int gfar_rx_harvest(struct gfar_rxq *rxq, int budget)
{
	struct net_device *dev = rxq->dev;
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// With a control block and no padding, the shortest frame accepted below is 4 + 8 + 0 + 14 =
	// 26 bytes; 8 bytes of padding make it 34.
	unsigned int amount_pull = gfar_uses_fcb(priv) ? GFAR_FCB_LEN : 0;
	// Shorter frames would leave no link header behind the FCB and padding.
	unsigned int min_len = GFAR_FCS_LEN + amount_pull + priv->padding + ETH_HLEN;
	struct rxbd8 *bd = rxq->cur_rx;
	int howmany = 0;
	for (int left = budget; left > 0; left--) {
		u32 word = bd_get(&bd->lstatus);
		if (bd_status(word) & RXBD_EMPTY)
			break;
		// The frame's bytes must not be read ahead of the status that says the controller is done
		// with them.
		rmb();
		struct skbuff *skb = rxq->rx_skbuff[rxq->skb_currx];
		struct skbuff *fresh = gfar_rxbuf_get(priv);
		if (!fresh && !skb)
			break; // nothing to arm the descriptor with: retried next poll
		if (skb)
			dma_unmap_single(gfar_dma_dev(priv), be32_to_cpu(bd->bufPtr), priv->rx_buffer_size,
					 DMA_FROM_DEVICE);
		u16 status = bd_status(word);
		unsigned int length = bd_len(word);
		// An impossible length replaces the whole status. That also clears the last bit, so the
		// frame goes to the error branch and skb_put never sees the length.
		if (!(status & RXBD_ERR) && length > priv->rx_buffer_size)
			status = RXBD_LARGE;
		else if (!(status & RXBD_ERR) && (status & RXBD_LAST) && skb && length < min_len)
			status |= RXBD_SHORT;

		if (fresh && (status & RXBD_LAST) && !(status & RXBD_ERR)) {
			rxq->rx_packets++;
			howmany++;
			if (skb) {
				gfar_rx_frame(rxq, skb, length - GFAR_FCS_LEN, amount_pull);
			} else {
				if (priv->msg_enable & GFAR_MSG_RX_ERR)
					printk("<4>%s: Missing skb!\n", dev->name);
				rxq->rx_dropped++;
				priv->extra_stats[GFAR_RX_SKBMISSING]++;
			}
		} else {
			// Also reached by a good frame without a replacement buffer and by a descriptor that
			// does not end a frame; neither adds to the error counts.
			gfar_count_rx_errors(priv, status);
			if (!fresh)
				fresh = skb;
			else if (skb)
				skb_queue_head(&priv->rx_recycle, skb);
		}
		rxq->rx_skbuff[rxq->skb_currx] = fresh;
		// Arming maps the buffer again, also when it is the one just unmapped.
		gfar_rxbd_arm(rxq, bd, fresh);
		bd = rx_next(rxq, bd);
		rxq->skb_currx = (rxq->skb_currx + 1) % rxq->rx_ring_size;
	}
	rxq->cur_rx = bd;
	return howmany;
}

// Splits the budget evenly over the group's receive queues and shares out again what idle queues
// leave. Each visit first reclaims the transmit queue of the same index. Interrupts stay masked
// until a poll ends with napi_complete.
int gfar_napi_poll(struct napi_context *napi, int budget)
{
	struct gfar_group *grp = container_of(napi, struct gfar_group, napi);
	struct gfar_ctrl *priv = grp->priv;
	// Acknowledged before the rings are read, so a frame that arrives during the poll sets its
	// event again and interrupts after the unmask.
	gfar_write(grp->regs, GFAR_IEVENT, IEVENT_RTX_MASK);

	int tx_cleaned = 0, rx_cleaned = 0;
	unsigned int n = grp->num_rx_queues;
	int left = budget;
	u32 done = 0;
	while (n > 0 && left > 0) {
		// With a budget of 64 and two queues each may take 32. If the first takes 10 it is done
		// and leaves 22, which the second gets in the next round if it used its full 32.
		int share = left / (int)n;
		left = 0;
		for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
			if (!(grp->rx_bit_map & (1u << i)) || (done & (1u << i)))
				continue;
			struct gfar_rxq *rxq = priv->rx_queue[i];
			if (rxq->qindex < priv->num_tx_queues)
				tx_cleaned += gfar_tx_reclaim(priv->tx_queue[rxq->qindex]);
			int did = gfar_rx_harvest(rxq, share);
			rx_cleaned += did;
			// A queue below its share has run dry and leaves the rounds. If every queue uses its
			// share, left stays 0 and the loop ends.
			if (did < share) {
				left += share - did;
				done |= 1u << i;
				n--;
			}
		}
	}
	// Returning the full budget without napi_complete keeps the group polled, with its interrupts
	// masked, while sent frames are still turning up.
	if (tx_cleaned)
		return budget;
	if (rx_cleaned < budget) {
		napi_complete(napi);
		// The receive halt is cleared before interrupts come back on.
		gfar_write(grp->regs, GFAR_RSTAT, grp->rstat);
		gfar_write(grp->regs, GFAR_IMASK, IMASK_DEFAULT);
		gfar_coalesce_program(priv, grp->tx_bit_map, grp->rx_bit_map);
	}
	return rx_cleaned;
}

irqreturn_t gfar_irq_rx(int, void *grp)
{
	gfar_schedule_poll((struct gfar_group *)grp);
	return IRQ_HANDLED;
}

irqreturn_t gfar_irq_tx(int, void *grp)
{
	gfar_schedule_poll((struct gfar_group *)grp);
	return IRQ_HANDLED;
}

// Counts errors and restarts what they stopped: an underrun clears the transmit halt and a busy
// event schedules a poll. The other events are counted or logged.
irqreturn_t gfar_irq_err(int, void *arg)
{
	auto *grp = (struct gfar_group *)arg;
	struct gfar_ctrl *priv = grp->priv;
	struct net_device *dev = priv->ndev;
	u8 __iomem *regs = grp->regs;
	u32 events = gfar_read(regs, GFAR_IEVENT);
	// Just the error bits are acknowledged. GRSC and GTSC are not among them, so this cannot wipe
	// out the answer gfar_dma_stop waits for.
	gfar_write(regs, GFAR_IEVENT, events & IEVENT_ERR_MASK);
	if ((priv->device_flags & FSL_GIANFAR_DEV_HAS_MAGIC_PACKET) && (events & IEVENT_MAG))
		events &= ~IEVENT_MAG;
	bool rx_msg = priv->msg_enable & GFAR_MSG_RX_ERR;
	bool tx_msg = priv->msg_enable & GFAR_MSG_TX_ERR;
	if (rx_msg || tx_msg)
		printk("<7>%s: error interrupt (ievent=0x%08x imask=0x%08x)\n", dev->name, events,
		       gfar_read(regs, GFAR_IMASK));

	if (events & IEVENT_TXE) {
		dev->stats.tx_errors++;
		if (events & IEVENT_LC)
			dev->stats.tx_window_errors++;
		if (events & IEVENT_CRL)
			dev->stats.tx_aborted_errors++;
		if (events & IEVENT_XFUN) {
			if (tx_msg)
				printk("<7>%s: TX FIFO underrun, packet dropped.\n", dev->name);
			dev->stats.tx_dropped++;
			priv->extra_stats[GFAR_TX_UNDERRUN]++;
			if ((priv->errata & GFAR_ERRATA_UNDERRUN_RESET) && (events & IEVENT_DPE)) {
				u8 __iomem *mac = gfar_regs(priv);
				gfar_write(mac, GFAR_MACCFG1, MACCFG1_SOFT_RESET);
				udelay(10);
				gfar_write(mac, GFAR_MACCFG1, gfar_read(mac, GFAR_MACCFG1) & ~MACCFG1_TX_EN);
				udelay(10);
				gfar_write(mac, GFAR_MACCFG1, gfar_read(mac, GFAR_MACCFG1) | MACCFG1_TX_EN);
			}
			// Keeps gfar_xmit from publishing frames while the group's transmit halts are cleared;
			// released at the end of this block.
			gfar_tx_locks held(priv);
			gfar_write(regs, GFAR_TSTAT, grp->tstat);
		}
		if (tx_msg)
			printk("<7>%s: Transmit Error\n", dev->name);
	}
	if (events & IEVENT_BSY) {
		dev->stats.rx_errors++;
		priv->extra_stats[GFAR_RX_BSY]++;
		gfar_schedule_poll(grp);
		if (rx_msg)
			printk("<7>%s: busy error (rstat: %x)\n", dev->name, gfar_read(regs, GFAR_RSTAT));
	}
	if (events & IEVENT_BABR) {
		dev->stats.rx_errors++;
		priv->extra_stats[GFAR_RX_BABR]++;
		if (rx_msg)
			printk("<7>%s: babbling RX error\n", dev->name);
	}
	if (events & IEVENT_EBERR) {
		priv->extra_stats[GFAR_ETH_EBERR]++;
		if (rx_msg)
			printk("<7>%s: bus error\n", dev->name);
	}
	if ((events & IEVENT_RXC) && (priv->msg_enable & GFAR_MSG_RX_STATUS))
		printk("<7>%s: control frame\n", dev->name);
	if (events & IEVENT_BABT) {
		priv->extra_stats[GFAR_TX_BABT]++;
		if (tx_msg)
			printk("<7>%s: babbling TX error\n", dev->name);
	}
	return IRQ_HANDLED;
}

// For controllers with one interrupt line. One read may show several causes, so each is tested;
// BSY is in both the receive and the error mask and runs both handlers.
irqreturn_t gfar_irq_single(int irq, void *grp)
{
	u32 events = gfar_read(((struct gfar_group *)grp)->regs, GFAR_IEVENT);
	if (events & IEVENT_RX_MASK)
		gfar_irq_rx(irq, grp);
	if (events & IEVENT_TX_MASK)
		gfar_irq_tx(irq, grp);
	if (events & IEVENT_ERR_MASK)
		gfar_irq_err(irq, grp);
	return IRQ_HANDLED;
}

// Loads the coalescing words of queue 0 into the shared registers and, in multi-group mode, those
// of the queues named in the masks into their own registers.
void gfar_coalesce_program(struct gfar_ctrl *priv, u32 tx_mask, u32 rx_mask)
{
	u8 __iomem *regs = gfar_regs(priv);
	// Written as 0 first, so the register stays off when queue 0 does not coalesce.
	gfar_write(regs, GFAR_TXIC, 0);
	if (priv->tx_queue[0]->txcoalescing)
		gfar_write(regs, GFAR_TXIC, priv->tx_queue[0]->txic);
	gfar_write(regs, GFAR_RXIC, 0);
	if (priv->rx_queue[0]->rxcoalescing)
		gfar_write(regs, GFAR_RXIC, priv->rx_queue[0]->rxic);
	if (priv->mode != MQ_MG_MODE)
		return;
	for (unsigned int i = 0; i < priv->num_tx_queues; i++) {
		if ((tx_mask & (1u << i)) && priv->tx_queue[i]->txcoalescing) {
			gfar_write(regs, GFAR_TXIC_Q(i), 0);
			gfar_write(regs, GFAR_TXIC_Q(i), priv->tx_queue[i]->txic);
		}
	}
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		if ((rx_mask & (1u << i)) && priv->rx_queue[i]->rxcoalescing) {
			gfar_write(regs, GFAR_RXIC_Q(i), 0);
			gfar_write(regs, GFAR_RXIC_Q(i), priv->rx_queue[i]->rxic);
		}
	}
}

// Undoes gfar_dma_stop: enables the MAC, lifts the graceful-stop requests, clears each group's
// queue halts and then unmasks its interrupts.
void gfar_dma_start(struct gfar_ctrl *priv)
{
	u8 __iomem *regs = gfar_regs(priv);
	gfar_write(regs, GFAR_MACCFG1, gfar_read(regs, GFAR_MACCFG1) | MACCFG1_RX_EN | MACCFG1_TX_EN);
	u32 init = (priv->errata & GFAR_ERRATA_NO_WWR) ? DMACTRL_INIT_NO_WWR : DMACTRL_INIT;
	gfar_write(regs, GFAR_DMACTRL, gfar_read(regs, GFAR_DMACTRL) | init);
	gfar_write(regs, GFAR_DMACTRL, gfar_read(regs, GFAR_DMACTRL) & ~(DMACTRL_GRS | DMACTRL_GTS));
	for (unsigned int i = 0; i < priv->num_grps; i++) {
		struct gfar_group *grp = &priv->gfargrp[i];
		gfar_write(grp->regs, GFAR_TSTAT, grp->tstat);
		gfar_write(grp->regs, GFAR_RSTAT, grp->rstat);
		gfar_write(grp->regs, GFAR_IMASK, IMASK_DEFAULT);
	}
	// Restarts the transmit time-out, so the time spent halted does not count as a stall.
	priv->ndev->trans_start = jiffies;
}

void gfar_dma_stop(struct gfar_ctrl *priv)
{
	// Old events are cleared before the stop is requested, so a GRSC or GTSC seen below belongs to
	// this halt.
	for (unsigned int i = 0; i < priv->num_grps; i++) {
		gfar_write(priv->gfargrp[i].regs, GFAR_IMASK, 0);
		gfar_write(priv->gfargrp[i].regs, GFAR_IEVENT, IEVENT_CLEAR_ALL);
	}
	u8 __iomem *regs = gfar_regs(priv);
	u32 dmactrl = gfar_read(regs, GFAR_DMACTRL);
	// Both bits already set means a stop was requested earlier and not lifted by gfar_dma_start,
	// so there is no new acknowledgement to wait for.
	if ((dmactrl & (DMACTRL_GRS | DMACTRL_GTS)) != (DMACTRL_GRS | DMACTRL_GTS)) {
		gfar_write(regs, GFAR_DMACTRL, dmactrl | DMACTRL_GRS | DMACTRL_GTS);
		unsigned int waited = 0;
		// At 10 us a step the limit of 1000000 us allows 100000 tries, about one second.
		do {
			udelay(GFAR_HALT_STEP_US);
			waited += GFAR_HALT_STEP_US;
		} while (!gfar_halt_acked(regs) && waited < GFAR_HALT_WAIT_US);
		// Waiting on past the bound would hang the caller, which holds
		// every transmit lock with interrupts off: the MAC is stopped anyway.
		if (!gfar_halt_acked(regs) && ((gfar_read(regs, GFAR_IEVENT) & IEVENT_GRSC) || !gfar_rx_idle(priv)))
			printk("<3>%s: DMA did not stop\n", priv->ndev->name);
	}
	gfar_write(regs, GFAR_MACCFG1, gfar_read(regs, GFAR_MACCFG1) & ~(MACCFG1_RX_EN | MACCFG1_TX_EN));
}

void gfar_dma_stop_locked(struct gfar_ctrl *priv)
{
	// Transmit locks come before receive locks and are released in reverse; code that takes both
	// must keep this order or risk a deadlock.
	gfar_tx_locks tx(priv);
	gfar_rx_locks rx(priv);
	gfar_dma_stop(priv);
}

// Leaves the restart to gfar_restart_work, since it takes the whole controller down and up.
void gfar_tx_stall(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	dev->stats.tx_errors++;
	schedule_work(&priv->reset_task);
}

struct net_device_stats *gfar_stats_collect(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	u32 rx_packets = 0, rx_bytes = 0, rx_dropped = 0;
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		rx_packets += priv->rx_queue[i]->rx_packets;
		rx_bytes += priv->rx_queue[i]->rx_bytes;
		rx_dropped += priv->rx_queue[i]->rx_dropped;
	}
	// Totals replace the old values instead of adding to them, so repeated calls do not count
	// twice. The error counters in dev->stats are kept up elsewhere and not touched.
	dev->stats.rx_packets = rx_packets;
	dev->stats.rx_bytes = rx_bytes;
	dev->stats.rx_dropped = rx_dropped;
	u32 tx_packets = 0, tx_bytes = 0;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		tx_packets += netdev_get_tx_queue(dev, i)->tx_packets;
		tx_bytes += netdev_get_tx_queue(dev, i)->tx_bytes;
	}
	dev->stats.tx_packets = tx_packets;
	dev->stats.tx_bytes = tx_bytes;
	return &dev->stats;
}

// Restarts the controller if the interface is still up; it may have been closed after the work was
// queued.
void gfar_restart_work(struct work *work)
{
	struct gfar_ctrl *priv = container_of(work, struct gfar_ctrl, reset_task);
	struct net_device *dev = priv->ndev;
	if (dev->flags & IFF_UP) {
		netif_tx_stop_all_queues(dev);
		gfar_ctrl_down(dev);
		// Without rings the queues must stay stopped; the failure was reported.
		if (gfar_ctrl_up(dev))
			return;
		netif_tx_wake_all_queues(dev);
	}
	// Frames may have piled up during the restart, so each running queue is scheduled to send
	// them.
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		if (!netif_tx_queue_stopped(txq))
			__netif_schedule(txq->qdisc);
	}
}

} // extern "C"

