// Frames through the SoC Ethernet driver on eth0, in guest instructions,
// for the benchmark runner's third boot (scripts/bench.py: the board tree
// with one controller, a peer on 127.0.0.1, "ktest=bench_eth", instruction
// counting; ticks * 2.5 count instructions as in bench_kernel.cpp).
// - eth-tx-frame: dev_queue_xmit of a 60-byte frame, the driver's
//   transmit, its completion interrupt and the reclaim of the descriptor.
// - eth-rx-frame: a frame from the receive interrupt through the driver's
//   poll and ring refill to its protocol's handler. The peer's frames wait
//   in the ring with the receive interrupt held off, so no idle time (which
//   the time base skips over under instruction counting) falls inside.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/interrupt.h>
#include <orvane/timer.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <net/net_namespace.h>
#include <asm/time-hw.h>
#include "../../drivers/net/gianfar.h"

namespace {

constexpr u16 BENCH_ETH_TYPE = 0x88b5; // the peer's frames and ours
constexpr int RX_FRAMES = 200;         // below the ring's 256: all wait in it
constexpr int TX_BATCHES = 10, TX_FRAMES = 100;

void report(const char *name, u32 ticks, int n)
{
	u32 t0 = tb_read_low();
	for (int i = 0; i < n; i++)
		asm volatile("" ::: "memory");
	u32 base = tb_read_low() - t0;
	u32 t = ticks > base ? ticks - base : 0;
	printk(KERN_INFO "BENCH %s: %u instructions\n", name, (t * 5 / 2 + (u32)n / 2) / (u32)n);
}

int rx_frames;

int bench_eth_rx(struct skbuff *skb, struct net_device *, struct packet_handler *, struct net_device *)
{
	rx_frames++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

// Waits a bounded number of ticks (yielding to the softirq thread) until
// done says so.
template <typename F> bool wait_for(F done, int ticks)
{
	for (int i = 0; i < ticks; i++) {
		for (int j = 0; j < 100 && !done(); j++)
			yield();
		if (done())
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return done();
}

noinline int bench_eth_tx(struct net_device *dev)
{
	struct skbuff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *f = skb_put(skb, 60);
	static const u8 peer[6] = {2, 0, 0, 0, 0, 2};
	memcpy(f, peer, 6);
	memcpy(f + 6, dev->dev_addr, 6);
	f[12] = BENCH_ETH_TYPE >> 8, f[13] = BENCH_ETH_TYPE & 0xff;
	for (int i = 14; i < 60; i++)
		f[i] = (u8)i;
	skb_reset_mac_header(skb);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(BENCH_ETH_TYPE);
	// Each send takes a reference the driver drops at reclaim: one
	// buffer serves every frame, and no allocation is counted.
	auto reclaimed = [skb] { return !skb_shared(skb); };
	u32 best = ~0u;
	int err = 0;
	for (int r = 0; r < TX_BATCHES && !err; r++) {
		schedule_timeout_uninterruptible(1);
		u32 t0 = tb_read_low();
		for (int i = 0; i < TX_FRAMES; i++)
			dev_queue_xmit(skb_get(skb));
		if (!wait_for(reclaimed, 100))
			err = -EIO;
		u32 ticks = tb_read_low() - t0;
		if (ticks < best)
			best = ticks;
	}
	if (!err)
		report("eth-tx-frame", best, TX_FRAMES);
	else
		printk("bench_eth: %d references left after transmit\n", atomic_read(&skb->users));
	if (!skb_shared(skb))
		kfree_skb(skb);
	return err;
}

noinline int bench_eth_rx_step(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	struct gfar_rxq *rxq = priv->rx_queue[0];
	unsigned int irq = (unsigned int)priv->gfargrp[0].interruptReceive;
	if (!rxq || rxq->rx_ring_size < RX_FRAMES)
		return -EINVAL;
	struct packet_handler pt = {};
	pt.type = cpu_to_be16(BENCH_ETH_TYPE);
	pt.func = bench_eth_rx;
	dev_add_pack(&pt);
	rx_frames = 0;
	disable_irq(irq);
	// The frames land from the ring's next descriptor on.
	unsigned int first = (unsigned int)(rxq->cur_rx - rxq->rx_bd_base);
	struct rxbd8 *last = rxq->rx_bd_base + (first + RX_FRAMES - 1) % rxq->rx_ring_size;
	printk("bench_eth: ready for %d frames\n", RX_FRAMES);
	// Busy, bounded by the time base: an idle wait would let the guest's
	// clock run ahead of the peer (its time is its instructions).
	int err = -ETIMEDOUT;
	for (u32 w0 = tb_read_low(); tb_read_low() - w0 < 400000000u;) {
		if (!(READ_ONCE(last->lstatus) & BD_LFLAG(RXBD_EMPTY))) {
			err = 0;
			break;
		}
		yield();
	}
	u32 ticks = 0;
	if (!err) {
		auto delivered = [] { return READ_ONCE(rx_frames) >= RX_FRAMES; };
		// Right after a tick: the next falls far behind the window.
		schedule_timeout_uninterruptible(1);
		u32 t0 = tb_read_low();
		enable_irq(irq);
		if (!wait_for(delivered, 100))
			err = -EIO;
		ticks = tb_read_low() - t0;
	} else {
		enable_irq(irq);
	}
	dev_remove_pack(&pt);
	if (err)
		printk("bench_eth: %d of %d frames received\n", rx_frames, RX_FRAMES);
	else
		report("eth-rx-frame", ticks, RX_FRAMES);
	return err;
}

int bench_eth(void)
{
	struct net_device *dev = dev_get_by_name(&init_net, "eth0");
	if (!dev)
		return -ENODEV;
	rtnl_lock();
	int err = dev_open(dev);
	rtnl_unlock();
	auto carrier = [dev] { return netif_carrier_ok(dev); };
	if (!err && !wait_for(carrier, 5000))
		err = -ENOLINK;
	if (!err)
		err = bench_eth_tx(dev);
	if (!err)
		err = bench_eth_rx_step(dev);
	dev_put(dev);
	return err;
}
KTEST_LATE(bench_eth);

} // namespace
