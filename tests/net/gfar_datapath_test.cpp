// The SoC Ethernet controller's data path over the register model: the
// transmit ring, fragments and frame control blocks, reclaim and recycling,
// receive harvest and its errors, the poll's budget, the interrupt
// handlers, coalescing, the DMA halt and start, and the restart work.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "gfar_model.h"
#include "fake_gfar_ctrl.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "fake_delay.h"
#include "kheaders_prep.h"
#include "../../drivers/net/gianfar.h"
#include <orvane/etherdevice.h>
#include <orvane/byteorder.h>
#include <orvane/jiffies.h>

// Allocation failure switch shared by the whole program: the tests set it to 0 to make allocations
// fail from that point on and to -1 to turn that off again. A value left at 0 would break whatever
// allocates next, so it is put back right after the call under test.
extern int fake_slab_fail_after;

namespace {

// Holds the register model and two shortcuts into it, priv and dev, which stay null until make()
// has run. A test that goes through several configurations destroys the model itself and sets m to
// null, so that TearDown does not destroy it a second time.
struct gfar_dp : ::testing::Test {
	gfar_model *m = nullptr;
	gfar_ctrl *priv = nullptr;
	net_device *dev = nullptr;

	// Does not release an earlier model, so the caller destroys that one first. The log is cleared
	// last, so that only messages printed after creation count in a test.
	void make(const gfar_model_config &cfg = {})
	{
		m = gfar_model_create(cfg);
		priv = m->priv;
		dev = m->dev;
		fake_printk_clear();
	}
	void TearDown() override
	{
		// A failed ASSERT leaves the test body at once and skips its own reset of the switch;
		// doing it here keeps one failure from spreading to the tests that follow.
		fake_slab_fail_after = -1;
		if (m)
			gfar_model_destroy(m);
	}
	// Flags and length share this word, so a single comparison such as BD_READY_CRC |
	// BD_LAST_INTERRUPT | 60 also proves that no other flag is set.
	u32 txw(unsigned q, unsigned i) { return gfar_bd_word(&priv->tx_queue[q]->tx_bd_base[i].lstatus); }
	u32 rxw(unsigned q, unsigned i) { return gfar_bd_word(&priv->rx_queue[q]->rx_bd_base[i].lstatus); }
	bool stopped(unsigned q) { return netif_tx_queue_stopped(netdev_get_tx_queue(dev, q)); }
	bool printed(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};

// A frame with an IPv4 header at 14 and a transport header at 34 whose
// checksum field holds 0xabcd, asking for checksum completion.
skbuff *csum_frame(gfar_model *m, u8 proto, unsigned csum_off, unsigned headroom = 32, unsigned len = 100)
{
	skbuff *skb = gfar_model_tx_skb(m, len, headroom);
	// 0x45 means version 4 and a header of five 32-bit words, which is why the transport header
	// starts 20 bytes further on.
	skb->network_header[0] = 0x45;
	skb->network_header[9] = proto;
	skb->transport_header = skb->network_header + 20;
	// Stored byte by byte, so the field reads 0xabcd in network order on a host of either byte
	// order.
	skb->transport_header[csum_off] = 0xab;
	skb->transport_header[csum_off + 1] = 0xcd;
	skb->ip_summed = CHECKSUM_PARTIAL;
	// csum_start counts from skb->head, not from data, so it stays right when the driver moves
	// data to make room in front.
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = (u16)csum_off;
	return skb;
}

TEST_F(gfar_dp, transmit_ring_fills_stops_and_is_woken_by_reclaim)
{
	make();
	gfar_txq *txq = priv->tx_queue[0];
	for (unsigned i = 0; i < 256; i++) {
		// The lengths run through 60 to 63 so that neighbouring descriptors differ: slot 0 gets 60
		// and slot 255 gets 60 + 255 % 4 = 63.
		ASSERT_EQ(gfar_xmit(gfar_model_tx_skb(m, 60 + i % 4), dev), NETDEV_TX_OK) << i;
		// The queue has to stop on the frame that takes the last descriptor, not on the first one
		// refused.
		EXPECT_EQ(stopped(0), i == 255) << i;
	}
	EXPECT_EQ(txq->num_txbdfree, 0u);
	// Counted when the ring became full; the refused frame below adds the second.
	EXPECT_EQ(dev->stats.tx_fifo_errors, 1u);
	EXPECT_EQ(txw(0, 0), BD_READY_CRC | BD_LAST_INTERRUPT | 60);
	// The last descriptor keeps its WRAP; the fill position wrapped.
	EXPECT_EQ(txw(0, 255), BD_READY_CRC | BD_LAST_INTERRUPT | BD_LFLAG(TXBD_WRAP) | 63);
	EXPECT_EQ(txq->cur_tx, txq->tx_bd_base);
	EXPECT_EQ(gfar_model_reg(m, GFAR_TSTAT), TSTAT_CLEAR_THALT(0));
	EXPECT_EQ(netdev_get_tx_queue(dev, 0)->tx_packets, 256u);

	skbuff *extra = gfar_model_tx_skb(m, 60);
	EXPECT_EQ(gfar_xmit(extra, dev), NETDEV_TX_BUSY);
	EXPECT_EQ(dev->stats.tx_fifo_errors, 2u);
	// NETDEV_TX_BUSY leaves the buffer with the caller, so the test frees it. After NETDEV_TX_OK
	// it belongs to the driver.
	kfree_skb(extra);
	// A frame that would need copying for its FCB comes back as it went.
	extra = csum_frame(m, 6, 16, 4);
	// Four bytes of headroom cannot take the 8-byte FCB. The check for room in the ring has to
	// come before the copy, since the caller may send this same buffer again.
	EXPECT_EQ(gfar_xmit(extra, dev), NETDEV_TX_BUSY);
	EXPECT_EQ(skb_headroom(extra), 4);
	EXPECT_EQ(extra->ip_summed, CHECKSUM_PARTIAL);
	kfree_skb(extra);

	// Nothing sent yet: nothing to reclaim.
	EXPECT_EQ(gfar_tx_reclaim(txq), 0);
	// A reclaim that frees nothing must not wake the queue, as the ring is still full.
	EXPECT_TRUE(stopped(0));
	EXPECT_EQ(gfar_model_tx_complete(m, 0, 10), 10u);
	EXPECT_EQ(gfar_tx_reclaim(txq), 10);
	EXPECT_FALSE(stopped(0));
	EXPECT_EQ(txq->num_txbdfree, 10u);
	// A reclaimed descriptor is cleared to zero, except that the last one keeps its WRAP, as
	// checked further down; without it the ring would have no end mark.
	EXPECT_EQ(txw(0, 0), 0u);
	EXPECT_EQ(txq->dirty_tx, txq->tx_bd_base + 10);

	gfar_model_tx_complete(m, 0);
	// 256 - 10 = 246 frames remain, and they take dirty_tx from slot 10 past the end and back to
	// the base.
	EXPECT_EQ(gfar_tx_reclaim(txq), 246);
	EXPECT_EQ(txq->num_txbdfree, 256u);
	EXPECT_EQ(txw(0, 255), BD_LFLAG(TXBD_WRAP));
	EXPECT_EQ(txq->dirty_tx, txq->tx_bd_base);
	// Small frames cannot carry a receive buffer: none was kept.
	EXPECT_EQ(skb_queue_len(&priv->rx_recycle), 0u);

	// The ring goes on past its end.
	ASSERT_EQ(gfar_xmit(gfar_model_tx_skb(m, 70), dev), NETDEV_TX_OK);
	EXPECT_EQ(txw(0, 0), BD_READY_CRC | BD_LAST_INTERRUPT | 70);
	EXPECT_EQ(txq->tx_skbuff[0] != nullptr, true);
}

TEST_F(gfar_dp, sent_buffers_are_recycled_for_receive_up_to_the_ring_size)
{
	gfar_model_config cfg;
	// The ring size is also the limit of the recycle list, so four sent buffers are enough to fill
	// it.
	cfg.ring_size = 4;
	make(cfg);
	gfar_txq *txq = priv->tx_queue[0];
	std::vector<skbuff *> sent;
	for (int i = 0; i < 4; i++) {
		skbuff *skb = gfar_model_tx_skb(m, 100, 32);
		// Room for a whole receive buffer behind the headroom.
		skbuff *big = alloc_skb(2048, GFP_KERNEL);
		skb_reserve(big, 32);
		memcpy(skb_put(big, 100), skb->data, 100);
		big->dev = dev;
		// The model's frame only supplied the bytes to copy; its buffer is too small to be reused
		// for receive.
		kfree_skb(skb);
		sent.push_back(big);
		ASSERT_EQ(gfar_xmit(big, dev), NETDEV_TX_OK);
	}
	gfar_model_tx_complete(m, 0);
	EXPECT_EQ(gfar_tx_reclaim(txq), 4);
	ASSERT_EQ(skb_queue_len(&priv->rx_recycle), 4u);
	skbuff *got = gfar_rxbuf_get(priv);
	EXPECT_EQ(got, sent[3]); // the newest first
	// The buffer was sent with 100 bytes behind 32 bytes of headroom. It comes back empty and with
	// data on a 64-byte boundary, ready to be armed on a receive descriptor.
	EXPECT_EQ((unsigned long)got->data % 64, 0u);
	EXPECT_EQ(got->len, 0u);
	kfree_skb(got);

	// With the list as long as the receive ring, a sent buffer is freed.
	for (int i = 0; i < 2; i++) {
		skbuff *big = alloc_skb(2048, GFP_KERNEL);
		skb_reserve(big, 32);
		skb_put(big, 100);
		big->dev = dev;
		ASSERT_EQ(gfar_xmit(big, dev), NETDEV_TX_OK);
	}
	gfar_model_tx_complete(m, 0);
	EXPECT_EQ(gfar_tx_reclaim(txq), 2);
	// Taking one buffer had left three on the list. The first of the two sent now makes it four
	// again and the second is freed, yet both count as reclaimed.
	EXPECT_EQ(skb_queue_len(&priv->rx_recycle), 4u);
}

TEST_F(gfar_dp, fragments_take_one_descriptor_each_and_time_stamps_one_more)
{
	make();
	gfar_txq *txq = priv->tx_queue[0];
	skbuff *skb = gfar_model_tx_skb(m, 60, 32, 3, 100);
	ASSERT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK);
	// One descriptor for the 60 linear bytes and three for the fragments: 256 - 4 = 252.
	EXPECT_EQ(txq->num_txbdfree, 252u);
	EXPECT_EQ(txw(0, 0), BD_READY_CRC | 60);
	EXPECT_EQ(txw(0, 1), BD_LFLAG(TXBD_READY) | 100);
	EXPECT_EQ(txw(0, 2), BD_LFLAG(TXBD_READY) | 100);
	// LAST and the interrupt belong on the final fragment only. On an earlier descriptor they
	// would end the frame too soon.
	EXPECT_EQ(txw(0, 3), BD_READY_LAST_INTERRUPT | 100);
	EXPECT_EQ(txq->cur_tx, txq->tx_bd_base + 4);
	// Unsent fragments hold the frame back.
	EXPECT_EQ(gfar_model_tx_complete(m, 0, 3), 3u);
	EXPECT_EQ(gfar_tx_reclaim(txq), 0);
	gfar_model_tx_complete(m, 0);
	// Reclaim counts frames, not descriptors: four descriptors are freed here and the result is 1.
	EXPECT_EQ(gfar_tx_reclaim(txq), 1);
	EXPECT_EQ(txq->num_txbdfree, 256u);

	// The time stamp is asked for twice, by this device-wide switch and by the flag on the frame;
	// both are set here.
	priv->hwts_tx_en = 1;
	skb = gfar_model_tx_skb(m, 60, 32, 3, 100);
	skb_shinfo(skb)->tx_flags |= SKBTX_HW_TSTAMP;
	ASSERT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK);
	// One descriptor for the FCB, one for the linear data and three for the fragments: 256 - 5 =
	// 251.
	EXPECT_EQ(txq->num_txbdfree, 251u);
	EXPECT_TRUE(skb_shinfo(skb)->tx_flags & SKBTX_IN_PROGRESS);
	auto *fcb = (txfcb *)skb->data;
	EXPECT_EQ(fcb->ptp, 1);
	// The first descriptor carries the FCB alone, the next the data.
	EXPECT_EQ(txw(0, 4), BD_READY_CRC | BD_LFLAG(TXBD_TOE) | GFAR_FCB_LEN);
	EXPECT_EQ(txw(0, 5), BD_LFLAG(TXBD_READY) | 60);
	// The FCB lies directly in front of the data in the same buffer, so the second descriptor
	// points just GFAR_FCB_LEN bytes beyond the first.
	EXPECT_EQ(be32_to_cpu(txq->tx_bd_base[5].bufPtr), be32_to_cpu(txq->tx_bd_base[4].bufPtr) + GFAR_FCB_LEN);
	EXPECT_EQ(txw(0, 8), BD_READY_LAST_INTERRUPT | 100);
	gfar_model_tx_complete(m, 0);
	EXPECT_EQ(gfar_tx_reclaim(txq), 1);
	EXPECT_EQ(txq->num_txbdfree, 256u);
	// Reclaim has to count the extra descriptor too. Missing it would leave slot 8 uncleared and
	// num_txbdfree one short.
	for (unsigned i = 4; i < 9; i++)
		EXPECT_EQ(txw(0, i), 0u) << i;

	// A lone time-stamped frame: LAST goes on its data descriptor.
	skb = gfar_model_tx_skb(m, 60);
	skb_shinfo(skb)->tx_flags |= SKBTX_HW_TSTAMP;
	ASSERT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK);
	EXPECT_EQ(txw(0, 9), BD_READY_CRC | BD_LFLAG(TXBD_TOE) | GFAR_FCB_LEN);
	// With no fragments the frame takes slots 9 and 10. Marking slot 9 as LAST would end it after
	// the FCB, before any data.
	EXPECT_EQ(txw(0, 10), BD_READY_LAST_INTERRUPT | 60);
}

TEST_F(gfar_dp, checksum_completion_fills_the_frame_control_block)
{
	make();
	// The offsets 6 and 16 are where the UDP and TCP headers keep their checksum. The expected
	// flags differ by 0x08 alone, which is set for UDP.
	struct {
		u8 proto;
		unsigned csum_off;
		u8 flags;
		unsigned headroom;
	} cases[] = {
		{17, 6, 0x5b, 32}, // UDP
		{6, 16, 0x53, 32}, // TCP
		{6, 16, 0x53, 4},  // too little headroom: copied first
	};
	unsigned slot = 0;
	for (const auto &c : cases) {
		skbuff *skb = csum_frame(m, c.proto, c.csum_off, c.headroom);
		ASSERT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK) << int(c.proto);
		// Looked up in the ring rather than taken from skb, because in the last case the driver
		// sends a copy and the caller's pointer is no longer the frame sent.
		skbuff *sent = priv->tx_queue[0]->tx_skbuff[slot];
		ASSERT_NE(sent, nullptr);
		auto *fcb = (txfcb *)sent->data;
		EXPECT_EQ(fcb->flags, c.flags) << int(c.proto);
		// Both offsets leave the FCB out: 20 bytes from the IP header to the transport header, and
		// the 14-byte link header in front of the IP header.
		EXPECT_EQ(fcb->l4os, 20);
		EXPECT_EQ(fcb->l3os, ETH_HLEN);
		EXPECT_EQ(be16_to_cpu(fcb->phcs), 0xabcd);
		EXPECT_EQ(fcb->ptp, 0);
		// The descriptor's length covers the FCB: 100 + 8 = 108.
		EXPECT_EQ(txw(0, slot), BD_READY_CRC | BD_LAST_INTERRUPT | BD_LFLAG(TXBD_TOE) | 108);
		slot++;
	}
	EXPECT_EQ(dev->stats.tx_errors, 0u);

	// Erratum 76: long frames are summed in software and go without an FCB.
	priv->errata |= GFAR_ERRATA_76;
	skbuff *skb = csum_frame(m, 17, 6, 32, 3000);
	ASSERT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK);
	EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
	// No TOE flag and no 8 bytes added, so the controller does not take the start of the frame for
	// an FCB.
	EXPECT_EQ(txw(0, slot), BD_READY_CRC | BD_LAST_INTERRUPT | 3000);

	// A failed copy drops the frame and counts a transmit error.
	skb = csum_frame(m, 6, 16, 4);
	// Switched on only after csum_frame, which needs an allocation of its own.
	fake_slab_fail_after = 0;
	// A dropped frame still answers NETDEV_TX_OK: the driver has consumed it and the caller must
	// not send it again.
	EXPECT_EQ(gfar_xmit(skb, dev), NETDEV_TX_OK);
	fake_slab_fail_after = -1;
	EXPECT_EQ(dev->stats.tx_errors, 1u);
	// The three cases and the long frame took one descriptor each; the dropped one must not have
	// taken any.
	EXPECT_EQ(priv->tx_queue[0]->num_txbdfree, 256u - 4);
}

// What the receive road handed up.
std::vector<skbuff *> got;
// The handler becomes the owner of the buffer. It is kept for the test to look at and freed in
// TearDown.
int take(skbuff *skb, net_device *, packet_handler *, net_device *)
{
	got.push_back(skb);
	return NET_RX_SUCCESS;
}

// Adds an IPv4 packet handler to the fixture, so that frames the driver passes up the stack end in
// got, in the order of their arrival.
struct gfar_rx : gfar_dp {
	packet_handler pt{};
	void SetUp() override
	{
		// got is a global, since a packet handler is a plain function, so it has to be emptied
		// between tests.
		got.clear();
		pt.type = cpu_to_be16(ETH_P_IP);
		pt.func = take;
		dev_add_pack(&pt);
	}
	void TearDown() override
	{
		// The handler lives inside the fixture, so it must leave the stack's list before the
		// fixture goes. The buffers are then freed while the device still exists, and the base
		// class destroys the model last.
		__dev_remove_pack(&pt);
		for (auto *skb : got)
			kfree_skb(skb);
		got.clear();
		gfar_dp::TearDown();
	}
	// An IPv4 frame of len bytes with the FCS, behind the receive FCB
	// when the controller writes one.
	std::vector<u8> frame(unsigned len, u16 fcb_flags = 0, u8 rq = 0)
	{
		// The 8 spare bytes cover the FCB, or let the type field be written into a very short
		// frame: with len 10, byte 13 still falls within the 18, and the resize then cuts the
		// vector to 10.
		std::vector<u8> f(len + 8);
		unsigned at = 0;
		// Read at the time of the call, so a test sets rx_csum_enable, device_flags and padding
		// before it builds its frames.
		if (priv->rx_csum_enable || (priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER)) {
			f[0] = fcb_flags >> 8;
			f[1] = fcb_flags & 0xff;
			f[2] = rq;
			at = 8 + priv->padding;
		}
		f[at + 12] = 0x08;
		f[at + 13] = 0x00;
		f.resize(at + len);
		return f;
	}
};

TEST_F(gfar_rx, good_frames_go_up_and_the_ring_wraps_and_rearms)
{
	gfar_model_config cfg;
	cfg.ring_size = 8;
	make(cfg);
	gfar_rxq *rxq = priv->rx_queue[0];
	// Descriptor 7 ends the ring and has 0x2000 set on top of the 0x9000 of the others. The same
	// check after the harvest shows that rearming keeps that bit.
	for (unsigned i = 0; i < 8; i++)
		EXPECT_EQ(rxw(0, i), BD_LFLAG(i == 7 ? 0xb000 : 0x9000)) << i;
	skbuff *first = rxq->rx_skbuff[0];
	for (unsigned i = 0; i < 8; i++) {
		auto f = frame(64 + i);
		ASSERT_TRUE(gfar_model_rx_frame(m, 0, 64 + i, RXBD_LAST | RXBD_FIRST, f.data(), f.size()));
	}
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 8);
	ASSERT_EQ(got.size(), 8u);
	// The armed buffer itself goes up, without a copy, which is why the slot needs a new one.
	EXPECT_EQ(got[0], first);
	// The FCS and the link header are gone: 64 - 4 - 14 = 46 bytes.
	EXPECT_EQ(got[0]->len, 64u - 4 - ETH_HLEN);
	EXPECT_EQ(got[0]->protocol, cpu_to_be16(ETH_P_IP));
	// The stack stores the receive queue plus one, so that 0 can mean no queue was recorded; queue
	// 0 gives 1.
	EXPECT_EQ(got[0]->queue_mapping, 1);
	EXPECT_EQ(got[0]->ip_summed, CHECKSUM_NONE);
	EXPECT_EQ(rxq->rx_packets, 8u);
	// The byte count leaves out the FCS but includes the link header: lengths 64 to 71 count as 60
	// to 67, and 0 + 1 + ... + 7 = 28, which makes 508.
	EXPECT_EQ(rxq->rx_bytes, 8u * 60 + 28);
	EXPECT_EQ(rxq->cur_rx, rxq->rx_bd_base);
	for (unsigned i = 0; i < 8; i++) {
		EXPECT_EQ(rxw(0, i), BD_LFLAG(i == 7 ? 0xb000 : 0x9000)) << i;
		EXPECT_NE(rxq->rx_skbuff[i], nullptr);
		// A buffer now owned by the stack must not stay armed, or the controller would write into
		// a frame already handed up.
		EXPECT_NE(rxq->rx_skbuff[i], got[i]);
		EXPECT_EQ((unsigned long)rxq->rx_skbuff[i]->data % 64, 0u);
	}
	// Round again, stopping at the first EMPTY descriptor.
	for (unsigned i = 0; i < 3; i++) {
		auto f = frame(100);
		gfar_model_rx_frame(m, 0, 100, RXBD_LAST, f.data(), f.size());
	}
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 3);
	EXPECT_EQ(rxq->cur_rx, rxq->rx_bd_base + 3);
	EXPECT_EQ(rxq->skb_currx, 3);
	// The queues keep their own counters and this call adds them up into dev->stats, so it must
	// come before rx_bytes is read: 508 + 3 * 96 = 796.
	EXPECT_EQ(gfar_stats_collect(dev)->rx_packets, 11u);
	EXPECT_EQ(dev->stats.rx_bytes, 8u * 60 + 28 + 3 * 96);
}

TEST_F(gfar_rx, frame_control_block_gives_queue_and_checksum)
{
	make();
	priv->rx_csum_enable = 1;
	// The controller's verdict counts only if CIP and CTU are both set and no error bit is;
	// otherwise the stack has to do the checksum itself.
	struct {
		u16 flags;
		u8 ip_summed;
	} cases[] = {
		{RXFCB_CIP | RXFCB_CTU, CHECKSUM_UNNECESSARY},
		{RXFCB_CIP | RXFCB_CTU | RXFCB_ETU, CHECKSUM_NONE},
		{RXFCB_CIP, CHECKSUM_NONE},
	};
	for (const auto &c : cases) {
		auto f = frame(80, c.flags, 2);
		// The length in the descriptor includes the FCB, as the controller writes it in front of
		// the frame.
		gfar_model_rx_frame(m, 0, 80 + 8, RXBD_LAST, f.data(), f.size());
	}
	EXPECT_EQ(gfar_rx_harvest(priv->rx_queue[0], 64), 3);
	ASSERT_EQ(got.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(got[i]->ip_summed, cases[i].ip_summed) << i;
		// Queue 2 from the FCB plus one, although the frame came in on ring 0.
		EXPECT_EQ(got[i]->queue_mapping, 3) << i;
		EXPECT_EQ(got[i]->len, 80u - 4 - ETH_HLEN) << i;
		EXPECT_EQ(got[i]->protocol, cpu_to_be16(ETH_P_IP)) << i;
	}
	// The control block is not the frame's: the byte count leaves it out.
	EXPECT_EQ(priv->rx_queue[0]->rx_bytes, 3u * (80 - 4));

	// With the time-stamp unit: 8 bytes of padding hold the receive time.
	priv->rx_csum_enable = 0;
	priv->device_flags |= FSL_GIANFAR_DEV_HAS_TIMER;
	priv->padding = 8;
	priv->hwts_rx_en = 1;
	auto f = frame(80);
	u64 ns = cpu_to_be64(123456789ull);
	// The stamp is a big-endian count of nanoseconds right behind the 8-byte FCB; the frame itself
	// therefore starts at byte 16.
	memcpy(&f[8], &ns, 8);
	gfar_model_rx_frame(m, 0, 80 + 16, RXBD_LAST, f.data(), f.size());
	EXPECT_EQ(gfar_rx_harvest(priv->rx_queue[0], 64), 1);
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(ktime_to_ns(skb_shinfo(got[3])->hwtstamps.hwtstamp), 123456789);
	EXPECT_EQ(got[3]->len, 80u - 4 - ETH_HLEN);
	EXPECT_EQ(priv->rx_queue[0]->rx_bytes, 4u * (80 - 4));
}

TEST_F(gfar_rx, receive_errors_are_counted_and_the_buffer_kept)
{
	// Where a case sets several error bits, only one counter may move, so the order of the
	// driver's tests matters: truncation wins over the CRC error, and large over short.
	struct {
		const char *name;
		u16 status;
		unsigned len;
		u32 length_errors, crc_errors, frame_errors;
		gfar_extra_stat counter;
	} cases[] = {
		{"past the buffer", RXBD_LAST, 1537, 1, 0, 0, GFAR_RX_LARGE},
		{"truncated with crc", RXBD_LAST | RXBD_TRUNCATED | RXBD_CRCERR, 64, 1, 0, 0, GFAR_RX_TRUNC},
		{"large and short", RXBD_LAST | RXBD_LARGE | RXBD_SHORT, 64, 1, 0, 0, GFAR_RX_LARGE},
		{"short", RXBD_LAST | RXBD_SHORT, 30, 1, 0, 0, GFAR_RX_SHORT},
		{"non-octet", RXBD_LAST | RXBD_NONOCTET, 64, 0, 0, 1, GFAR_RX_NONOCTET},
		{"crc", RXBD_LAST | RXBD_CRCERR, 64, 0, 1, 0, GFAR_RX_CRCERR},
		{"overrun", RXBD_LAST | RXBD_OVERRUN, 64, 0, 1, 0, GFAR_RX_OVERRUN},
		// Shorter than a link header: would underrun the buffer.
		{"no link header", RXBD_LAST, 10, 1, 0, 0, GFAR_RX_SHORT},
	};
	for (const auto &c : cases) {
		make();
		gfar_rxq *rxq = priv->rx_queue[0];
		skbuff *old = rxq->rx_skbuff[0];
		// Only the descriptor claims 1537 bytes; no more than 100 are really supplied, as the
		// driver has to reject the frame by its length.
		auto f = frame(c.len > 100 ? 100 : c.len);
		gfar_model_rx_frame(m, 0, c.len, c.status, f.data(), f.size());
		// Bad frames are not part of the result, so they do not use up the poll's budget.
		EXPECT_EQ(gfar_rx_harvest(rxq, 64), 0) << c.name;
		EXPECT_TRUE(got.empty()) << c.name;
		EXPECT_EQ(dev->stats.rx_length_errors, c.length_errors) << c.name;
		EXPECT_EQ(dev->stats.rx_crc_errors, c.crc_errors) << c.name;
		EXPECT_EQ(dev->stats.rx_frame_errors, c.frame_errors) << c.name;
		// The sum over all the extra counters shows that nothing was counted twice or under a
		// second name.
		u64 total = 0;
		for (u64 v : priv->extra_stats)
			total += v;
		EXPECT_EQ(total, 1u) << c.name;
		EXPECT_EQ(priv->extra_stats[c.counter], 1u) << c.name;
		EXPECT_EQ(rxq->rx_packets, 0u) << c.name;
		// The old buffer waits on the free list, a new one is armed.
		EXPECT_EQ(skb_peek(&priv->rx_recycle), old) << c.name;
		EXPECT_NE(rxq->rx_skbuff[0], old) << c.name;
		EXPECT_EQ(rxw(0, 0), BD_LFLAG(0x9000)) << c.name;
		// The counters only go up, so the next case needs a new controller.
		gfar_model_destroy(m);
		m = nullptr;
	}
}

TEST_F(gfar_rx, without_a_replacement_the_buffer_goes_back_on_its_descriptor)
{
	make();
	gfar_rxq *rxq = priv->rx_queue[0];
	skbuff *first = rxq->rx_skbuff[0], *second = rxq->rx_skbuff[1];
	auto f = frame(64);
	gfar_model_rx_frame(m, 0, 64, RXBD_LAST, f.data(), f.size());
	gfar_model_rx_frame(m, 0, 64, RXBD_LAST | RXBD_CRCERR, f.data(), f.size());
	// The recycle list is empty and allocation fails, so there is no source of replacements for
	// either frame.
	fake_slab_fail_after = 0;
	// The good frame is given up as well: its buffer is needed to keep the descriptor armed, and a
	// frame passed up would leave the slot empty.
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 0);
	fake_slab_fail_after = -1;
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(rxq->rx_packets, 0u);
	EXPECT_EQ(priv->extra_stats[GFAR_RX_CRCERR], 1u);
	EXPECT_EQ(rxq->rx_skbuff[0], first);
	EXPECT_EQ(rxq->rx_skbuff[1], second);
	EXPECT_EQ(rxw(0, 0), BD_LFLAG(0x9000));
	EXPECT_EQ(rxw(0, 1), BD_LFLAG(0x9000));
	// A buffer back on its descriptor must not be on the recycle list too, or it would be armed
	// twice.
	EXPECT_EQ(skb_queue_len(&priv->rx_recycle), 0u);
	// The harvest moves past both descriptors even though nothing went up; the next frame lands in
	// slot 2.
	EXPECT_EQ(rxq->cur_rx, rxq->rx_bd_base + 2);

	// The ring still works afterwards.
	gfar_model_rx_frame(m, 0, 64, RXBD_LAST, f.data(), f.size());
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 1);
}

TEST_F(gfar_rx, a_missing_buffer_is_counted_and_replaced)
{
	make();
	gfar_rxq *rxq = priv->rx_queue[0];
	priv->msg_enable |= GFAR_MSG_RX_ERR;
	kfree_skb(rxq->rx_skbuff[0]);
	// Cleared after the free, so that the driver sees a missing buffer and not a pointer to freed
	// memory.
	rxq->rx_skbuff[0] = nullptr;
	gfar_model_rx_frame(m, 0, 64, RXBD_LAST);
	// Unlike a frame with errors, a lost buffer counts as one harvested.
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 1);
	EXPECT_TRUE(printed("<4>eth0: Missing skb!\n"));
	EXPECT_EQ(rxq->rx_dropped, 1u);
	EXPECT_EQ(priv->extra_stats[GFAR_RX_SKBMISSING], 1u);
	EXPECT_NE(rxq->rx_skbuff[0], nullptr);
	EXPECT_EQ(rxw(0, 0), BD_LFLAG(0x9000));

	// With nothing to arm the descriptor with, it waits for the next poll.
	kfree_skb(rxq->rx_skbuff[1]);
	rxq->rx_skbuff[1] = nullptr;
	gfar_model_rx_frame(m, 0, 64, RXBD_LAST);
	fake_slab_fail_after = 0;
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 0);
	fake_slab_fail_after = -1;
	// The position stays at slot 1. A descriptor without a buffer must not be given to the
	// controller, so the harvest stops there and a later call, with memory available, takes it up
	// again.
	EXPECT_EQ(rxq->cur_rx, rxq->rx_bd_base + 1);
	EXPECT_EQ(gfar_rx_harvest(rxq, 64), 1);
	EXPECT_NE(rxq->rx_skbuff[1], nullptr);
	EXPECT_EQ(rxq->cur_rx, rxq->rx_bd_base + 2);
}

TEST_F(gfar_rx, poll_shares_its_budget_over_the_receive_queues)
{
	gfar_model_config cfg;
	cfg.tx_queues = cfg.rx_queues = 3;
	cfg.ring_size = 64;
	make(cfg);
	gfar_group *grp = &priv->gfargrp[0];
	// The first round gives 64 / 3 = 21 to each queue and uses 21 + 5 + 21 = 47. The 16 unused by
	// queue 1 are split between the other two, which reach 21 + 8 = 29.
	unsigned frames[3] = {30, 5, 30};
	for (unsigned q = 0; q < 3; q++)
		for (unsigned i = 0; i < frames[q]; i++) {
			auto f = frame(64);
			gfar_model_rx_frame(m, q, 64, RXBD_LAST, f.data(), f.size());
		}
	gfar_irq_rx(0, grp);
	// The handler masks receive and transmit interrupts and schedules the poll; the test then
	// calls the poll by hand in place of the network core.
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_RTX_DISABLED);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &grp->napi.state));
	// 21 each, then the 16 the short queue left over, 8 each for the others.
	EXPECT_EQ(gfar_napi_poll(&grp->napi, 64), 63);
	EXPECT_EQ(priv->rx_queue[0]->rx_packets, 29u);
	EXPECT_EQ(priv->rx_queue[1]->rx_packets, 5u);
	EXPECT_EQ(priv->rx_queue[2]->rx_packets, 29u);
	// The model keeps the value last written, so this shows what the driver acknowledged, not
	// events still pending.
	EXPECT_EQ(gfar_model_reg(m, GFAR_IEVENT), IEVENT_RTX_MASK);
	// Below the budget: the poll completes and unmasks.
	EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &grp->napi.state));
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_DEFAULT);
	EXPECT_EQ(gfar_model_reg(m, GFAR_RSTAT), grp->rstat);
}

TEST_F(gfar_rx, reclaimed_frames_keep_the_poll_scheduled)
{
	make();
	gfar_group *grp = &priv->gfargrp[0];
	ASSERT_EQ(gfar_xmit(gfar_model_tx_skb(m, 60), dev), NETDEV_TX_OK);
	gfar_model_tx_complete(m, 0);
	gfar_irq_tx(0, grp);
	// One reclaimed frame makes the poll report its whole budget although nothing was received.
	// That keeps it scheduled and the interrupts masked for another round.
	EXPECT_EQ(gfar_napi_poll(&grp->napi, 64), 64);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &grp->napi.state));
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_RTX_DISABLED);
	EXPECT_EQ(priv->tx_queue[0]->num_txbdfree, 256u);
	// Nothing left: the next round completes.
	EXPECT_EQ(gfar_napi_poll(&grp->napi, 64), 0);
	EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &grp->napi.state));
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_DEFAULT);
}

TEST_F(gfar_dp, interrupts_schedule_the_poll_once)
{
	make();
	gfar_group *grp = &priv->gfargrp[0];
	gfar_model_set_reg(m, GFAR_IEVENT, IEVENT_RXF0 | IEVENT_TXF);
	EXPECT_EQ(gfar_irq_single(0, grp), IRQ_HANDLED);
	EXPECT_TRUE(test_bit(NAPI_STATE_SCHED, &grp->napi.state));
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_RTX_DISABLED);
	// The second event found the poll scheduled and was acknowledged.
	EXPECT_EQ(gfar_model_reg(m, GFAR_IEVENT), IEVENT_RTX_MASK);
	EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK), IMASK_RTX_DISABLED);
	// Finding the poll already scheduled is normal and must not be taken for a busy error.
	EXPECT_EQ(priv->extra_stats[GFAR_RX_BSY], 0u);
}

TEST_F(gfar_dp, error_interrupt_counts_and_reports)
{
	// A transmit error counts once in tx_errors whatever its cause; LC and CRL then add to the
	// window and aborted counts, and XFUN to the dropped ones.
	struct {
		u32 events;
		u32 tx_errors, tx_window, tx_aborted, tx_dropped, rx_errors;
		int counter; // -1: none
		const char *message;
	} cases[] = {
		{IEVENT_TXE, 1, 0, 0, 0, 0, -1, "<7>eth0: Transmit Error\n"},
		{IEVENT_TXE | IEVENT_LC | IEVENT_CRL, 1, 1, 1, 0, 0, -1, "<7>eth0: Transmit Error\n"},
		{IEVENT_TXE | IEVENT_XFUN, 1, 0, 0, 1, 0, GFAR_TX_UNDERRUN, "<7>eth0: TX FIFO underrun, packet dropped.\n"},
		{IEVENT_BSY, 0, 0, 0, 0, 1, GFAR_RX_BSY, "<7>eth0: busy error (rstat: 0)\n"},
		{IEVENT_BABR, 0, 0, 0, 0, 1, GFAR_RX_BABR, "<7>eth0: babbling RX error\n"},
		{IEVENT_EBERR, 0, 0, 0, 0, 0, GFAR_ETH_EBERR, "<7>eth0: bus error\n"},
		{IEVENT_BABT, 0, 0, 0, 0, 0, GFAR_TX_BABT, "<7>eth0: babbling TX error\n"},
		{IEVENT_RXC, 0, 0, 0, 0, 0, -1, "<7>eth0: control frame\n"},
	};
	for (const auto &c : cases) {
		make();
		priv->msg_enable = GFAR_MSG_RX_ERR | GFAR_MSG_TX_ERR | GFAR_MSG_RX_STATUS;
		gfar_group *grp = &priv->gfargrp[0];
		gfar_model_set_reg(m, GFAR_IEVENT, c.events);
		// The head line prints the mask as well, so it is set to a known value.
		gfar_model_set_reg(m, GFAR_IMASK, IMASK_DEFAULT);
		EXPECT_EQ(gfar_irq_err(0, grp), IRQ_HANDLED);
		char head[96];
		snprintf(head, sizeof(head), "<7>eth0: error interrupt (ievent=0x%08x imask=0x%08x)\n", c.events,
			 IMASK_DEFAULT);
		EXPECT_TRUE(printed(head)) << fake_printk_log;
		EXPECT_TRUE(printed(c.message)) << std::hex << c.events << ": " << fake_printk_log;
		EXPECT_EQ(dev->stats.tx_errors, c.tx_errors) << std::hex << c.events;
		EXPECT_EQ(dev->stats.tx_window_errors, c.tx_window) << std::hex << c.events;
		EXPECT_EQ(dev->stats.tx_aborted_errors, c.tx_aborted) << std::hex << c.events;
		EXPECT_EQ(dev->stats.tx_dropped, c.tx_dropped) << std::hex << c.events;
		EXPECT_EQ(dev->stats.rx_errors, c.rx_errors) << std::hex << c.events;
		// The index starts at 0, so a counter of -1 matches none and all of them must be 0.
		for (int i = 0; i < GFAR_EXTRA_STATS_LEN; i++)
			EXPECT_EQ(priv->extra_stats[i], i == c.counter ? 1u : 0u) << std::hex << c.events << " counter " << i;
		// Of these events only BSY schedules the poll, because emptying the receive rings is what
		// ends that condition.
		EXPECT_EQ(test_bit(NAPI_STATE_SCHED, &grp->napi.state), c.events == IEVENT_BSY) << std::hex << c.events;
		if (c.events & IEVENT_XFUN) {
			// After an underrun the transmitter is halted, and writing the group's tstat value
			// sets its queues going again.
			EXPECT_EQ(gfar_model_reg(m, GFAR_TSTAT), grp->tstat);
		}
		gfar_model_destroy(m);
		m = nullptr;
	}

	// Silent without the message bits; the underrun erratum resets the MAC.
	make();
	priv->msg_enable = 0;
	priv->errata |= GFAR_ERRATA_UNDERRUN_RESET;
	// RX_EN is set here but absent from the value expected below, so merely adding the reset bit
	// to the old contents would fail the test.
	gfar_model_set_reg(m, GFAR_MACCFG1, MACCFG1_TX_EN | MACCFG1_RX_EN);
	gfar_model_set_reg(m, GFAR_IEVENT, IEVENT_TXE | IEVENT_XFUN | IEVENT_DPE);
	gfar_irq_err(0, &priv->gfargrp[0]);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	EXPECT_EQ(gfar_model_reg(m, GFAR_MACCFG1), MACCFG1_SOFT_RESET | MACCFG1_TX_EN);
	EXPECT_EQ(priv->extra_stats[GFAR_TX_UNDERRUN], 1u);
}

TEST_F(gfar_dp, coalescing_registers_follow_the_queues)
{
	make();
	priv->tx_queue[0]->txcoalescing = 1;
	priv->tx_queue[0]->txic = mk_ic_value(16, 100);
	priv->rx_queue[0]->rxic = mk_ic_value(4, 5); // not enabled
	// A leftover value, to show that a queue without coalescing gets its register cleared and not
	// just skipped.
	gfar_model_set_reg(m, GFAR_RXIC, 0x1234);
	gfar_coalesce_program(priv, 0xff, 0xff);
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC), mk_ic_value(16, 100));
	EXPECT_EQ(gfar_model_reg(m, GFAR_RXIC), 0u);
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC_Q(0)), 0u);
	gfar_model_destroy(m);

	gfar_model_config cfg;
	cfg.groups = 2;
	cfg.tx_queues = cfg.rx_queues = 4;
	make(cfg);
	for (unsigned q = 0; q < 4; q++) {
		// Queue 2 is in the group's map but not enabled, and queue 1 is enabled but not in the
		// map, so the two conditions are tested apart. Its values differ per queue, so a mix-up
		// would show.
		priv->tx_queue[q]->txcoalescing = q != 2;
		priv->tx_queue[q]->txic = mk_ic_value(q + 1, 10 * q);
		priv->rx_queue[q]->rxcoalescing = 1;
		priv->rx_queue[q]->rxic = mk_ic_value(q + 8, q);
	}
	gfar_group *grp = &priv->gfargrp[1]; // queues 0 and 2 (0xAA >> 1 = 0x55)
	ASSERT_EQ(grp->tx_bit_map, 0x5u);
	gfar_coalesce_program(priv, grp->tx_bit_map, grp->rx_bit_map);
	// In the multi-queue case the values of queue 0 go to the common register as well as to its
	// own.
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC), mk_ic_value(1, 0));
	EXPECT_EQ(gfar_model_reg(m, GFAR_RXIC), mk_ic_value(8, 0));
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC_Q(0)), mk_ic_value(1, 0));
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC_Q(1)), 0u); // not in the map
	EXPECT_EQ(gfar_model_reg(m, GFAR_TXIC_Q(2)), 0u); // not enabled
	EXPECT_EQ(gfar_model_reg(m, GFAR_RXIC_Q(0)), mk_ic_value(8, 0));
	EXPECT_EQ(gfar_model_reg(m, GFAR_RXIC_Q(2)), mk_ic_value(10, 2));
	EXPECT_EQ(gfar_model_reg(m, GFAR_RXIC_Q(3)), 0u);
}

TEST_F(gfar_dp, dma_start_and_stop_sequences)
{
	gfar_model_config cfg;
	cfg.groups = 2;
	cfg.tx_queues = cfg.rx_queues = 2;
	make(cfg);
	// Starts from a halted controller: the start has to drop both halt bits, or the DMA would stay
	// stopped.
	gfar_model_set_reg(m, GFAR_DMACTRL, DMACTRL_GRS | DMACTRL_GTS);
	// A flow control bit that belongs to neither start nor stop; both must change the enables and
	// leave it alone.
	gfar_model_set_reg(m, GFAR_MACCFG1, MACCFG1_RX_FLOW);
	dev->trans_start = 0;
	// Moves the clock, so that a fresh stamp can be told from the 0 stored above. The stack's
	// transmit watchdog measures from trans_start, and an old value could make it fire right after
	// a start.
	jiffies_64 = jiffies_64 + 777;
	gfar_dma_start(priv);
	EXPECT_EQ(gfar_model_reg(m, GFAR_MACCFG1), MACCFG1_RX_FLOW | MACCFG1_RX_EN | MACCFG1_TX_EN);
	EXPECT_EQ(gfar_model_reg(m, GFAR_DMACTRL), DMACTRL_INIT);
	// Queue status and interrupt mask exist once per group, so a start that served only the first
	// group would leave the second silent.
	for (unsigned g = 0; g < 2; g++) {
		EXPECT_EQ(gfar_model_reg(m, GFAR_TSTAT, g), priv->gfargrp[g].tstat);
		EXPECT_EQ(gfar_model_reg(m, GFAR_RSTAT, g), priv->gfargrp[g].rstat);
		EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK, g), IMASK_DEFAULT);
	}
	EXPECT_EQ(dev->trans_start, (u32)jiffies);
	EXPECT_NE(dev->trans_start, 0u);

	gfar_dma_stop(priv);
	EXPECT_EQ(gfar_model_reg(m, GFAR_DMACTRL), DMACTRL_INIT | DMACTRL_GRS | DMACTRL_GTS);
	EXPECT_EQ(gfar_model_reg(m, GFAR_MACCFG1), MACCFG1_RX_FLOW);
	for (unsigned g = 0; g < 2; g++) {
		EXPECT_EQ(gfar_model_reg(m, GFAR_IMASK, g), 0u);
		EXPECT_EQ(gfar_model_reg(m, GFAR_IEVENT, g), IEVENT_CLEAR_ALL);
	}
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;

	// Already halted: the halt bits are not touched again.
	gfar_model_set_reg(m, GFAR_DMACTRL, DMACTRL_GRS | DMACTRL_GTS);
	fake_delay_calls = 0;
	gfar_dma_stop(priv);
	// No delay means no wait for a halt that is already in place.
	EXPECT_EQ(fake_delay_calls, 0u);

	// Without write-while-reading on the erratum.
	priv->errata |= GFAR_ERRATA_NO_WWR;
	gfar_model_set_reg(m, GFAR_DMACTRL, 0);
	gfar_dma_start(priv);
	EXPECT_EQ(gfar_model_reg(m, GFAR_DMACTRL), DMACTRL_INIT_NO_WWR);
}

// The halt wait, with the test as the controller: each microsecond step
// may acknowledge the halt or leave the receiver idle without it.
TEST_F(gfar_dp, dma_stop_waits_for_the_halt_within_its_bound)
{
	// The bound is reached only without an acknowledgement. On A002 an idle receiver then stands
	// in for the missing receive event. In the last case GRSC is set and only the transmit half is
	// missing, which an idle receiver does not excuse, so the warning is due.
	struct {
		const char *name;
		unsigned ack_after; // steps until both events; 0: never
		u32 events_never; // what IEVENT holds when there is no ack
		u32 errata;
		u32 rx_idle;
		bool warned;
	} cases[] = {
		{"acknowledged", 5, 0, 0, 0, false},
		{"never, no erratum", 0, 0, 0, 0, true},
		{"never, idle receiver on A002", 0, 0, GFAR_ERRATA_A002, 0x12801280, false},
		{"never, busy receiver on A002", 0, 0, GFAR_ERRATA_A002, 0x12801300, true},
		{"transmit only, A002 idle", 0, IEVENT_GRSC, GFAR_ERRATA_A002, 0x12801280, true},
	};
	for (const auto &c : cases) {
		make();
		priv->errata = c.errata;
		gfar_model_set_reg(m, GFAR_MACCFG1, MACCFG1_RX_EN | MACCFG1_TX_EN);
		gfar_model_set_reg(m, GFAR_RX_IDLE, c.rx_idle);
		unsigned steps = 0;
		fake_delay_calls = 0;
		fake_delay_hook = [&] {
			// The events register is write-one-to-clear on the board.
			steps++;
			// With ack_after 5, steps 1 to 4 show no event and step 5 shows both. The register is
			// set anew at each step because the model keeps whatever the driver writes back.
			u32 ev = c.ack_after && steps >= c.ack_after ? IEVENT_GRSC | IEVENT_GTSC : c.events_never;
			gfar_model_set_reg(m, GFAR_IEVENT, ev);
		};
		gfar_dma_stop(priv);
		// The hook refers to the local variables steps and c, so it must be removed before they go
		// out of scope.
		fake_delay_hook = nullptr;
		if (c.ack_after)
			EXPECT_EQ(steps, c.ack_after) << c.name;
		else
			EXPECT_EQ(steps * 10, unsigned(GFAR_HALT_WAIT_US)) << c.name;
		EXPECT_EQ(printed("<3>eth0: DMA did not stop\n"), c.warned) << c.name;
		// Receiver and transmitter are switched off even if the halt never came.
		EXPECT_EQ(gfar_model_reg(m, GFAR_MACCFG1), 0u) << c.name;
		gfar_model_destroy(m);
		m = nullptr;
	}
}

TEST_F(gfar_dp, microseconds_and_ticks_at_the_link_speed)
{
	make();
	// Ticks are rounded up and microseconds down. At 100 Mbit/s a tick is 2560 ns: 100 us is 39.06
	// ticks, so 40, and 40 ticks are 102.4 us, so 102. Speed 0 counts like 10 Mbit/s. In the last
	// case 4000000 * 1000 no longer fits a signed 32-bit value but does fit an unsigned one.
	struct {
		int speed;
		unsigned usecs, ticks, back;
	} cases[] = {
		{1000, 1, 2, 1}, {1000, 100, 196, 100}, {100, 100, 40, 102},
		{10, 100, 4, 102}, {0, 1000, 40, 1024}, {1000, 4000000, 7812500, 4000000},
	};
	for (const auto &c : cases) {
		m->phy->speed = c.speed;
		EXPECT_EQ(gfar_usecs2ticks(priv, c.usecs), c.ticks) << c.speed << " " << c.usecs;
		EXPECT_EQ(gfar_ticks2usecs(priv, c.ticks), c.back) << c.speed << " " << c.usecs;
	}
}

TEST_F(gfar_dp, statistics_sum_the_queues)
{
	gfar_model_config cfg;
	cfg.tx_queues = cfg.rx_queues = 2;
	make(cfg);
	priv->rx_queue[0]->rx_packets = 3;
	priv->rx_queue[1]->rx_packets = 4;
	// 0xffffffff + 2 wraps round to 1.
	priv->rx_queue[0]->rx_bytes = 0xffffffffu;
	priv->rx_queue[1]->rx_bytes = 2; // the sums are 32-bit
	priv->rx_queue[1]->rx_dropped = 5;
	// Transmit counts are kept in the stack's own queues, one figure set on each, so that a sum
	// over only one queue would fail.
	netdev_get_tx_queue(dev, 0)->tx_packets = 6;
	netdev_get_tx_queue(dev, 1)->tx_bytes = 700;
	net_device_stats *s = gfar_stats_collect(dev);
	EXPECT_EQ(s, &dev->stats);
	EXPECT_EQ(s->rx_packets, 7u);
	EXPECT_EQ(s->rx_bytes, 1u);
	EXPECT_EQ(s->rx_dropped, 5u);
	EXPECT_EQ(s->tx_packets, 6u);
	EXPECT_EQ(s->tx_bytes, 700u);
}

TEST_F(gfar_dp, transmit_timeout_restarts_the_controller)
{
	make();
	// Work left over from creating the model would upset the count of exactly one item below.
	while (fake_workqueue_pending())
		fake_workqueue_run();
	INIT_WORK(&priv->reset_task, gfar_restart_work);
	fake_gfar_ctrl_up_calls = fake_gfar_ctrl_down_calls = fake_gfar_ctrl_up_result = 0;
	netif_tx_stop_queue(netdev_get_tx_queue(dev, 0));
	// This only counts the error and queues the work; taking the controller down and up again
	// happens when the work runs.
	gfar_tx_stall(dev);
	EXPECT_EQ(dev->stats.tx_errors, 1u);
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(fake_gfar_ctrl_down_calls, 1);
	EXPECT_EQ(fake_gfar_ctrl_up_calls, 1);
	EXPECT_FALSE(stopped(0));

	// A failed bring-up leaves no rings: the queues stay stopped.
	fake_gfar_ctrl_up_result = -ENOMEM;
	gfar_tx_stall(dev);
	fake_workqueue_run();
	EXPECT_EQ(fake_gfar_ctrl_up_calls, 2);
	EXPECT_TRUE(stopped(0));

	// A device that is down is not restarted.
	fake_gfar_ctrl_up_result = 0;
	// Both counts stood at 2 after the failed restart, so a down count still at 2 shows that the
	// work did nothing.
	dev->flags &= ~IFF_UP;
	gfar_tx_stall(dev);
	fake_workqueue_run();
	EXPECT_EQ(fake_gfar_ctrl_down_calls, 2);
}

} // namespace
