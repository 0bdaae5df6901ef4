// The SoC Ethernet controller without its probe: see gfar_model.h.
#include "gfar_model.h"
#include <cstdlib>
#include <cstring>
#include "fake_pages.h"
#include "kheaders_prep.h"
#include "../../drivers/net/gianfar.h"
#include <orvane/etherdevice.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <net/sch_generic.h>
#include "softnet_boot.h"

namespace {

// The static's initialiser runs once per program and calls skb_init only if no buffer cache exists
// yet; softnet_boot runs on every call.
void once_setup()
{
	// Once, also where a program's other fixtures made the caches.
	static const int ready = (fake_pages_setup(), skbuff_head_cache ? 0 : (skb_init(), 0));
	(void)ready;
	softnet_boot();
}

} // namespace

// Builds the device, then the groups, then the rings. That order matters: group_of reads the queue
// maps that the group loop fills in. The caller releases the result with gfar_model_destroy.
gfar_model *gfar_model_create(const gfar_model_config &cfg)
{
	once_setup();
	auto *m = new gfar_model{};
	net_device *dev = alloc_netdev_mq(sizeof(gfar_ctrl), "eth0", ether_setup, cfg.tx_queues);
	m->dev = dev;
	auto *priv = (gfar_ctrl *)netdev_priv(dev);
	m->priv = priv;
	priv->ndev = dev;
	dev->flags |= IFF_UP;
	dev->reg_state = NETREG_UNINITIALIZED;
	// The device is neither registered nor opened here, so its present and started bits are set by
	// hand.
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
	netdev_qdiscs_init(dev);

	m->phy = (phy_device *)calloc(1, sizeof(phy_device));
	m->phy->speed = cfg.speed;
	priv->phydev = m->phy;
	priv->num_tx_queues = cfg.tx_queues;
	priv->num_rx_queues = cfg.rx_queues;
	priv->num_grps = cfg.groups;
	priv->mode = cfg.groups > 1 ? MQ_MG_MODE : SQ_SG_MODE;
	priv->rx_buffer_size = cfg.rx_buffer_size;
	priv->msg_enable = GFAR_MSG_DEFAULT;
	skb_queue_head_init(&priv->rx_recycle);
	spin_lock_init(&priv->bflock);

	for (unsigned g = 0; g < cfg.groups; g++) {
		gfar_group *grp = &priv->gfargrp[g];
		// Plain zeroed memory takes the place of the registers, one block for each group.
		m->regs[g] = (u8 *)aligned_alloc(4096, GFAR_REGS_SIZE);
		memset(m->regs[g], 0, GFAR_REGS_SIZE);
		grp->regs = m->regs[g];
		grp->priv = priv;
		grp->grp_id = g;
		spin_lock_init(&grp->grplock);
		// With two groups, group 0 gets mask 0xAA (queues 1, 3, 5, 7) and group 1 gets 0x55
		// (queues 0, 2, 4, 6). A third would get 0x2A and share queues with group 0.
		u32 map = cfg.groups > 1 ? 0xAAu >> g : 0xFFu;
		for (unsigned q = 0; q < cfg.rx_queues; q++)
			if (map & (1u << q)) {
				grp->rx_bit_map |= 1u << q;
				grp->num_rx_queues++;
				grp->rstat |= RSTAT_CLEAR_RHALT(q);
			}
		for (unsigned q = 0; q < cfg.tx_queues; q++)
			if (map & (1u << q)) {
				grp->tx_bit_map |= 1u << q;
				grp->num_tx_queues++;
				grp->tstat |= TSTAT_CLEAR_THALT(q);
			}
		netif_napi_add(dev, &grp->napi, gfar_napi_poll, GFAR_NAPI_WEIGHT);
		napi_enable(&grp->napi);
	}
	// Picks the first group whose map holds the queue, or group 0 if none does.
	auto group_of = [&](unsigned q, bool tx) {
		for (unsigned g = 0; g < cfg.groups; g++)
			if ((tx ? priv->gfargrp[g].tx_bit_map : priv->gfargrp[g].rx_bit_map) & (1u << q))
				return &priv->gfargrp[g];
		return &priv->gfargrp[0];
	};

	priv->total_tx_ring_size = cfg.tx_queues * cfg.ring_size;
	priv->total_rx_ring_size = cfg.rx_queues * cfg.ring_size;
	// All rings share one area at 8 bytes a descriptor, transmit first. One queue each way with 64
	// entries needs 1024 bytes, rounded up to 4096 for the aligned allocation.
	size_t area = (priv->total_tx_ring_size + priv->total_rx_ring_size) * 8;
	m->ring_area = aligned_alloc(4096, (area + 4095) & ~size_t(4095));
	memset(m->ring_area, 0, area);
	auto *txbd = (txbd8 *)m->ring_area;
	for (unsigned q = 0; q < cfg.tx_queues; q++) {
		auto *txq = (gfar_txq *)calloc(1, sizeof(gfar_txq));
		priv->tx_queue[q] = txq;
		spin_lock_init(&txq->txlock);
		txq->tx_skbuff = (skbuff **)calloc(cfg.ring_size, sizeof(skbuff *));
		txq->tx_bd_base = txq->cur_tx = txq->dirty_tx = txbd;
		txq->dev = dev;
		txq->grp = group_of(q, true);
		txq->qindex = q;
		txq->tx_ring_size = txq->num_txbdfree = cfg.ring_size;
		// Marks the last descriptor as the end of the ring.
		gfar_bd_set_word(&txbd[cfg.ring_size - 1].lstatus, BD_LFLAG(TXBD_WRAP));
		txbd += cfg.ring_size;
	}
	// Receive rings start where the last transmit ring ended.
	auto *rxbd = (rxbd8 *)txbd;
	for (unsigned q = 0; q < cfg.rx_queues; q++) {
		auto *rxq = (gfar_rxq *)calloc(1, sizeof(gfar_rxq));
		priv->rx_queue[q] = rxq;
		spin_lock_init(&rxq->rxlock);
		rxq->rx_skbuff = (skbuff **)calloc(cfg.ring_size, sizeof(skbuff *));
		rxq->rx_bd_base = rxq->cur_rx = rxbd;
		rxq->dev = dev;
		rxq->grp = group_of(q, false);
		rxq->qindex = q;
		rxq->rx_ring_size = cfg.ring_size;
		// Left unarmed, the descriptors stay zero and gfar_model_rx_frame returns false.
		if (cfg.arm_rx)
			for (unsigned i = 0; i < cfg.ring_size; i++) {
				rxq->rx_skbuff[i] = gfar_rxbuf_get(priv);
				gfar_rxbd_arm(rxq, &rxbd[i], rxq->rx_skbuff[i]);
			}
		rxbd += cfg.ring_size;
	}
	return m;
}

// Buffers still held in the ring slots or the recycle list are freed here. priv lies inside the
// device's allocation, so free_netdev must follow everything that reads it.
void gfar_model_destroy(gfar_model *m)
{
	gfar_ctrl *priv = m->priv;
	for (unsigned q = 0; q < priv->num_tx_queues; q++) {
		gfar_txq *txq = priv->tx_queue[q];
		for (unsigned i = 0; i < txq->tx_ring_size; i++)
			if (txq->tx_skbuff[i])
				kfree_skb(txq->tx_skbuff[i]);
		free(txq->tx_skbuff);
		free(txq);
	}
	for (unsigned q = 0; q < priv->num_rx_queues; q++) {
		gfar_rxq *rxq = priv->rx_queue[q];
		for (unsigned i = 0; i < rxq->rx_ring_size; i++)
			if (rxq->rx_skbuff[i])
				kfree_skb(rxq->rx_skbuff[i]);
		free(rxq->rx_skbuff);
		free(rxq);
	}
	skb_queue_purge(&priv->rx_recycle);
	for (unsigned g = 0; g < priv->num_grps; g++)
		free(m->regs[g]);
	free(m->ring_area);
	free(m->phy);
	netdev_qdiscs_shutdown(m->dev);
	free_netdev(m->dev);
	delete m;
}

u32 gfar_model_reg(const gfar_model *m, u32 off, unsigned grp) { return gfar_read(m->regs[grp], off); }
void gfar_model_set_reg(gfar_model *m, u32 off, u32 val, unsigned grp) { gfar_write(m->regs[grp], off, val); }

// Plays the controller's part: clears the ready bit on up to n descriptors, going on from where
// the last call stopped, and returns how many. It stops at the first one not ready and leaves the
// buffers in their slots. In a ring of 4 at position 3, completing two takes entries 3 and 0.
unsigned gfar_model_tx_complete(gfar_model *m, unsigned q, unsigned n)
{
	gfar_txq *txq = m->priv->tx_queue[q];
	unsigned done = 0;
	while (done < n) {
		txbd8 *bd = &txq->tx_bd_base[m->tx_pos[q]];
		u32 w = gfar_bd_word(&bd->lstatus);
		if (!(w & BD_LFLAG(TXBD_READY)))
			break;
		gfar_bd_set_word(&bd->lstatus, w & ~BD_LFLAG(TXBD_READY));
		m->tx_pos[q] = (m->tx_pos[q] + 1) % txq->tx_ring_size;
		done++;
	}
	return done;
}

// Delivers one frame into the next receive slot, or returns false if that slot is not armed. len
// is only what the descriptor reports; data_len bytes are copied and must fit the buffer.
bool gfar_model_rx_frame(gfar_model *m, unsigned q, unsigned len, u16 status, const void *data, size_t data_len)
{
	gfar_rxq *rxq = m->priv->rx_queue[q];
	unsigned i = m->rx_pos[q];
	rxbd8 *bd = &rxq->rx_bd_base[i];
	u32 w = gfar_bd_word(&bd->lstatus);
	if (!(w & BD_LFLAG(RXBD_EMPTY)))
		return false;
	skbuff *skb = rxq->rx_skbuff[i];
	if (skb && data)
		memcpy(skb->data, data, data_len);
	// Flags occupy the upper half of the word and the length the lower. Only the wrap flag is
	// carried over, so the empty flag goes unless status contains it.
	u16 keep = (w >> 16) & RXBD_WRAP;
	gfar_bd_set_word(&bd->lstatus, BD_LFLAG(keep | status) | len);
	m->rx_pos[q] = (i + 1) % rxq->rx_ring_size;
	return true;
}

skbuff *gfar_model_tx_skb(gfar_model *m, unsigned len, unsigned headroom, unsigned nfrags, unsigned frag_len,
			  unsigned queue)
{
	skbuff *skb = alloc_skb(headroom + len, GFP_KERNEL);
	skb_reserve(skb, headroom);
	memset(skb_put(skb, len), 0, len);
	skb->dev = m->dev;
	skb->queue_mapping = queue;
	// The Ethernet header counts as part of len, so len should be at least ETH_HLEN.
	skb->network_header = skb->data + ETH_HLEN;
	for (unsigned i = 0; i < nfrags; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		skb_frag *f = &skb_shinfo(skb)->frags[i];
		f->page = page;
		f->page_offset = 0;
		// Fragment bytes count in both len and data_len: 54 linear bytes with two fragments of 100
		// give len 254 and data_len 200. Each page belongs to the buffer from here on.
		f->size = frag_len;
		skb_shinfo(skb)->nr_frags++;
		skb->len += frag_len;
		skb->data_len += frag_len;
		skb->truesize += frag_len;
	}
	return skb;
}
