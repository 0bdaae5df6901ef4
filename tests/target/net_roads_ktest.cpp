// The transmit and receive roads end to end on the test devices: frames
// sent on ntest0 come back to a packet handler with the device's counters
// exact and the frames it cannot carry dropped; a device taken away while
// frames wait in its discipline, its receive ring and the backlog leaves
// no buffer and no reference behind.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/rcupdate.h>
#include <orvane/hardirq.h>
#include <orvane/byteorder.h>
#include <orvane/timer.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <net/net_namespace.h>
#include "../../mm/slab_internal.h"

namespace {

constexpr u16 TEST_TYPE = 0x88b5; // the local experimental type

struct seen_frames {
	int count;
	int bad; // wrong length or contents
	u32 want_len;
};
seen_frames seen;

u8 pattern(u32 seq, u32 i) { return (u8)(seq * 31 + i); }

int roads_rcv(struct skbuff *skb, struct net_device *, struct packet_handler *, struct net_device *)
{
	// The link header is pulled: the payload starts with its sequence byte.
	bool ok = skb->len == seen.want_len && skb->protocol == cpu_to_be16(TEST_TYPE);
	for (u32 i = 1; ok && i < skb->len; i++)
		ok = skb->data[i] == pattern(skb->data[0], i);
	if (!ok)
		seen.bad++;
	seen.count++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

struct packet_handler roads_handler = {
	.type = cpu_to_be16(TEST_TYPE),
	.func = roads_rcv,
};

// A frame of payload bytes behind the device's own Ethernet header (or
// bare bytes when header is false), addressed to the device itself.
struct skbuff *make_frame(struct net_device *dev, u32 seq, u32 payload, bool header)
{
	u32 room = (u32)((dev->hard_header_len + 15) & ~15);
	struct skbuff *skb = alloc_skb(room + payload, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, (int)room);
	u8 *p = skb_put(skb, payload);
	for (u32 i = 0; i < payload; i++)
		p[i] = i ? pattern(seq, i) : (u8)seq;
	if (header && eth_header(skb, dev, TEST_TYPE, dev->dev_addr, dev->dev_addr, payload) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	skb->dev = dev;
	skb->protocol = cpu_to_be16(TEST_TYPE);
	return skb;
}

// Waits for the softirqs to hand over want frames (a few ticks at most).
void wait_seen(int want)
{
	for (int i = 0; i < 100 && seen.count < want; i++)
		msleep(10);
}

int roads_loop(void)
{
	constexpr int N = 40;
	constexpr u32 PAYLOAD = 200;
	struct net_device *dev = dev_get_by_name(&init_net, "ntest0");
	if (!dev)
		return -ENODEV;
	rtnl_lock();
	int err = dev_open(dev);
	rtnl_unlock();
	if (err) {
		dev_put(dev);
		return err;
	}
	roads_handler.dev = dev;
	dev_add_pack(&roads_handler);
	seen = {0, 0, PAYLOAD};

	int ret = 0;
	struct net_device_stats before = *dev_get_stats(dev);
	for (int i = 0; i < N; i++) {
		struct skbuff *skb = make_frame(dev, (u32)i, PAYLOAD, true);
		if (!skb || dev_queue_xmit(skb) != NET_XMIT_SUCCESS)
			ret = -EIO;
	}
	wait_seen(N);
	struct net_device_stats after = *dev_get_stats(dev);
	u64 frame = PAYLOAD + ETH_HLEN;
	u64 txp = after.tx_packets - before.tx_packets, txb = after.tx_bytes - before.tx_bytes;
	u64 rxp = after.rx_packets - before.rx_packets, rxb = after.rx_bytes - before.rx_bytes;
	printk("net_roads: %d frames seen, %d bad; tx %llu/%llu rx %llu/%llu\n", seen.count, seen.bad,
	       (unsigned long long)txp, (unsigned long long)txb, (unsigned long long)rxp, (unsigned long long)rxb);
	if (seen.count != N || seen.bad || txp != N || rxp != N || txb != N * frame || rxb != N * frame)
		ret = -EIO;

	// A runt without a whole link header and a frame one byte past the
	// MTU: neither reaches the handler nor counts as carried.
	before = after;
	struct skbuff *runt = make_frame(dev, 100, ETH_HLEN - 1, false);
	struct skbuff *giant = make_frame(dev, 101, dev->mtu + 1, true);
	if (!runt || !giant)
		ret = -ENOMEM;
	if (runt)
		dev_queue_xmit(runt);
	if (giant)
		dev_queue_xmit(giant);
	msleep(50);
	after = *dev_get_stats(dev);
	printk("net_roads: runt and giant: %d frames seen, tx_dropped %llu, tx %llu rx %llu\n", seen.count - N,
	       (unsigned long long)(after.tx_dropped - before.tx_dropped),
	       (unsigned long long)(after.tx_packets - before.tx_packets),
	       (unsigned long long)(after.rx_packets - before.rx_packets));
	if (seen.count != N || after.tx_dropped - before.tx_dropped != 2 || after.tx_packets != before.tx_packets ||
	    after.rx_packets != before.rx_packets || after.tx_bytes != before.tx_bytes)
		ret = -EIO;

	dev_remove_pack(&roads_handler);
	roads_handler.dev = nullptr;
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	dev_put(dev);
	return ret;
}

// The second device: it is always busy on transmit (frames stay in its
// discipline) and its NAPI poll takes received frames from a ring.
struct nload_priv {
	struct napi_context napi;
	struct skbuff_head ring;
};

bool nload_destroyed;
int nload_refs_at_destroy = -1;

netdev_tx_t nload_xmit(struct skbuff *, struct net_device *dev)
{
	netif_stop_queue(dev);
	return NETDEV_TX_BUSY;
}

int nload_poll(struct napi_context *napi, int budget)
{
	auto *priv = container_of(napi, struct nload_priv, napi);
	int work = 0;
	while (work < budget) {
		struct skbuff *skb = skb_dequeue(&priv->ring);
		if (!skb)
			break;
		netif_receive_skb(skb);
		work++;
	}
	if (work < budget)
		napi_complete(napi);
	return work;
}

int nload_open(struct net_device *dev)
{
	napi_enable(&((struct nload_priv *)netdev_priv(dev))->napi);
	netif_start_queue(dev);
	return 0;
}

// The ring goes with the device: a closed device receives nothing.
void nload_stop(struct net_device *dev)
{
	netif_stop_queue(dev);
	skb_queue_purge(&((struct nload_priv *)netdev_priv(dev))->ring);
}

void nload_destructor(struct net_device *dev)
{
	nload_refs_at_destroy = atomic_read(&dev->refcnt);
	nload_destroyed = true;
	free_netdev(dev);
}

constinit const struct netdev_methods nload_ops = {
	.ndo_open = nload_open,
	.ndo_stop = nload_stop,
	.ndo_start_xmit = nload_xmit,
};

void nload_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &nload_ops;
	dev->destructor = nload_destructor;
	static const u8 addr[ETH_ALEN] = {0x02, 0x00, 0x00, 0x4e, 0x4c, 0x00};
	memcpy(dev->dev_addr, addr, ETH_ALEN);
	auto *priv = (struct nload_priv *)netdev_priv(dev);
	skb_queue_head_init(&priv->ring);
	netif_napi_add(dev, &priv->napi, nload_poll, 4);
}

// The objects in use in a cache: with its empty slabs given back, what
// the slabs hold less the free slots of the partial ones.
long cache_in_use(struct kmem_cache *c)
{
	kmem_cache_shrink(c);
	return atomic_read(&c->lists.total_objects) - (long)slab_partial_free(c);
}

int roads_unregister_busy(void)
{
	constexpr int QUEUED = 300, RING = 2000, BACKLOG = 200;
	rcu_barrier();
	long head0 = cache_in_use(skbuff_head_cache), fclone0 = cache_in_use(skbuff_fclone_cache);

	struct net_device *dev = alloc_netdev(sizeof(struct nload_priv), "nload%d", nload_setup);
	if (!dev)
		return -ENOMEM;
	int err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		return err;
	}
	rtnl_lock();
	err = dev_open(dev);
	rtnl_unlock();
	if (err) {
		unregister_netdev(dev);
		return err;
	}

	// The discipline holds what the busy driver refuses.
	int ret = 0;
	for (int i = 0; i < QUEUED; i++) {
		struct skbuff *skb = make_frame(dev, (u32)i, 100, true);
		if (!skb)
			ret = -ENOMEM;
		else
			dev_queue_xmit(skb);
	}
	auto *priv = (struct nload_priv *)netdev_priv(dev);
	for (int i = 0; i < RING; i++) {
		struct skbuff *skb = make_frame(dev, (u32)i, 100, true);
		if (!skb)
			break;
		skb->protocol = eth_type_trans(skb, dev);
		skb_queue_tail(&priv->ring, skb);
	}
	// Frames waiting in the backlog for the device too, then its poll
	// scheduled: a weight of 4 takes many softirq runs to drain the ring.
	local_bh_disable();
	for (int i = 0; i < BACKLOG; i++) {
		struct skbuff *skb = make_frame(dev, (u32)i, 100, true);
		if (!skb)
			break;
		skb->protocol = eth_type_trans(skb, dev);
		netif_rx(skb);
	}
	napi_schedule(&priv->napi);
	long mid = cache_in_use(skbuff_head_cache);
	local_bh_enable();
	u32 ring_left = priv->ring.qlen;

	unregister_netdev(dev);
	rcu_barrier();
	long head1 = cache_in_use(skbuff_head_cache), fclone1 = cache_in_use(skbuff_fclone_cache);
	printk("net_roads: unregistered under load (ring %u left): destroyed %d refs %d; "
	       "skbuff_head_cache %ld -> %ld -> %ld, skbuff_fclone_cache %ld -> %ld\n",
	       ring_left, nload_destroyed, nload_refs_at_destroy, head0, mid, head1, fclone0, fclone1);
	if (!nload_destroyed || nload_refs_at_destroy != 0 || head1 != head0 || fclone1 != fclone0 ||
	    mid < head0 + QUEUED + RING)
		ret = -EIO;
	if (struct net_device *left = dev_get_by_name(&init_net, "nload0")) {
		dev_put(left);
		ret = -EEXIST;
	}
	return ret;
}
} // namespace

// Both checks run; the first failure is the result.
static int net_roads(void)
{
	int a = roads_loop();
	int b = roads_unregister_busy();
	return a ? a : b;
}
KTEST_LATE(net_roads);
