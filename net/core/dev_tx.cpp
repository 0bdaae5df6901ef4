// net/core/dev_tx.cpp: the transmit road. dev_queue_xmit makes a packet
// fit what the device can do, picks its transmit queue and hands it to
// the queue's discipline (or straight to the driver for queueless and
// direct-transmit devices); dev_hard_start_xmit is the last step before
// the driver, with the transmit taps and software segmentation. Also the
// NET_TX softirq with its completion and output queues.
#include <orvane/netdevice.h>
#include <orvane/ethtool.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/timekeeping.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/err.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/sched.h>
#include <orvane/net.h>
#include <orvane/jhash.h>
#include <net/dst.h>
#include <net/sock.h>
#include <net/sch_generic.h>
#include <asm/checksum.h>
#include "dev_roads.h"

extern "C" {
u32 hashrnd;
}

namespace {
// Where the saved destructor of a segmented packet lives: behind the
// queueing length, which the discipline still reads.
struct dev_gso_cb {
	void (*destructor)(struct skbuff *skb);
};
constexpr unsigned DEV_GSO_CB_OFFSET = 8;
static_assert(DEV_GSO_CB_OFFSET >= sizeof(struct qdisc_skb_cb));
inline struct dev_gso_cb *DEV_GSO_CB(struct skbuff *skb)
{
	return (struct dev_gso_cb *)(skb->cb + DEV_GSO_CB_OFFSET);
}

inline bool skb_is_gso(const struct skbuff *skb) { return skb_shinfo(skb)->gso_size; }

inline bool skb_gso_ok(const struct skbuff *skb, u32 features)
{
	u32 want = (u32)skb_shinfo(skb)->gso_type << NETIF_F_GSO_SHIFT;
	return (features & want) == want && (!skb_has_frags(skb) || (features & NETIF_F_FRAGLIST));
}

inline bool netif_needs_gso(const struct net_device *dev, const struct skbuff *skb)
{
	return skb_is_gso(skb) && (!skb_gso_ok(skb, dev->features) || skb->ip_summed != CHECKSUM_PARTIAL);
}

// A fragment page the device cannot reach by DMA.
bool illegal_highdma(const struct net_device *dev, const struct skbuff *skb)
{
	if (dev->features & NETIF_F_HIGHDMA)
		return false;
	const struct skb_shared_info *sh = skb_shinfo(skb);
	for (int i = 0; i < sh->nr_frags; i++)
		if (PageHighMem(sh->frags[i].page))
			return true;
	return false;
}

bool features_checksum(u32 f, __be16 proto, const struct skbuff *skb, const struct net_device *dev, bool outer)
{
	if (f & NETIF_F_NO_CSUM)
		return true;
	if (proto == cpu_to_be16(ETH_P_IP))
		return f & (NETIF_F_IP_CSUM | NETIF_F_NO_CSUM | NETIF_F_HW_CSUM);
	if (proto == cpu_to_be16(ETH_P_IPV6))
		return f & (NETIF_F_NO_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM);
	if (proto == cpu_to_be16(ETH_P_FCOE))
		return f & NETIF_F_FCOE_CRC;
	if (proto == cpu_to_be16(ETH_P_8021Q) && outer) {
		// The tag's encapsulated protocol follows the tag control word.
		__be16 inner;
		if (skb_copy_bits(skb, 2 * ETH_ALEN + 4, &inner, sizeof(inner)))
			return false;
		return features_checksum(f & dev->vlan_features, inner, skb, dev, false);
	}
	return false;
}

inline bool dev_can_checksum(const struct net_device *dev, const struct skbuff *skb)
{
	return features_checksum(dev->features, skb->protocol, skb, dev, true);
}

// Sum of len bytes from offset, linear part, pages and fragment list alike.
u32 skb_range_csum(const struct skbuff *skb, int offset, int len)
{
	if (offset + len <= (int)skb_headlen(skb))
		return csum_partial(skb->data + offset, len, 0);
	// Even-sized pieces keep the 16-bit words of the sum aligned.
	unsigned char buf[64];
	u32 sum = 0;
	while (len > 0) {
		int n = len < (int)sizeof(buf) ? len : (int)sizeof(buf);
		if (skb_copy_bits(skb, offset, buf, n))
			BUG();
		sum = csum_partial(buf, n, sum);
		offset += n;
		len -= n;
	}
	return sum;
}

inline void txq_trans_update(struct netdev_tx_queue *txq)
{
	if (txq->xmit_lock_owner != NETDEV_TX_NO_OWNER)
		txq->trans_start = jiffies;
}

inline void xmit_dst_release(struct skbuff *skb, const struct net_device *dev)
{
	if (dev->priv_flags & IFF_XMIT_DST_RELEASE) {
		dst_release(skb->dst);
		skb->dst = nullptr;
	}
}

// Every transmitted packet goes to the taps as a clone, except to the
// packet socket that sent it.
void dev_queue_xmit_nit(struct skbuff *skb, struct net_device *dev)
{
	struct packet_handler *ptype;
	net_timestamp(skb);
	rcu_read_lock();
	list_for_each_entry (ptype, &ptype_all, list) {
		if ((ptype->dev && ptype->dev != dev) ||
		    (ptype->af_packet_priv && ptype->af_packet_priv == (void *)skb->sk))
			continue;
		struct skbuff *skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			break;
		skb_reset_mac_header(skb2);
		if (skb2->network_header < skb2->data || skb2->network_header > skb2->tail) {
			if (net_ratelimit())
				printk(KERN_CRIT "protocol %04x is buggy, dev %s\n", be16_to_cpu(skb2->protocol),
				       dev->name);
			skb_reset_network_header(skb2);
		}
		skb2->transport_header = skb2->network_header;
		skb2->pkt_type = PACKET_OUTGOING;
		ptype->func(skb2, skb->dev, ptype, skb->dev);
	}
	rcu_read_unlock();
}

void dev_gso_skb_destructor(struct skbuff *skb)
{
	while (skb->next) {
		struct skbuff *nskb = skb->next;
		skb->next = nskb->next;
		nskb->next = nullptr;
		kfree_skb(nskb);
	}
	if (DEV_GSO_CB(skb)->destructor)
		DEV_GSO_CB(skb)->destructor(skb);
}

int dev_gso_segment(struct skbuff *skb)
{
	struct net_device *dev = skb->dev;
	u32 features = dev->features & ~(illegal_highdma(dev, skb) ? NETIF_F_SG : 0u);
	struct skbuff *segs = skb_gso_segment(skb, (int)features);
	if (!segs)
		return 0;
	if (IS_ERR(segs))
		return (int)PTR_ERR(segs);
	skb->next = segs;
	DEV_GSO_CB(skb)->destructor = skb->destructor;
	skb->destructor = dev_gso_skb_destructor;
	return 0;
}

// Queueless devices take the queue's lock unless they lock themselves.
inline void hard_tx_lock(struct net_device *dev, struct netdev_tx_queue *txq) NO_THREAD_SAFETY_ANALYSIS // taken only without LLTX
{
	if (!(dev->features & NETIF_F_LLTX)) {
		spin_lock(&txq->xmit_lock);
		txq->xmit_lock_owner = current;
	}
}
inline void hard_tx_unlock(struct net_device *dev, struct netdev_tx_queue *txq) NO_THREAD_SAFETY_ANALYSIS // released only without LLTX
{
	if (!(dev->features & NETIF_F_LLTX)) {
		txq->xmit_lock_owner = NETDEV_TX_NO_OWNER;
		spin_unlock(&txq->xmit_lock);
	}
}

int dev_xmit_skb(struct skbuff *skb, struct qdisc *q, struct net_device *dev, struct netdev_tx_queue *txq)
{
	spinlock_t *root_lock = qdisc_lock(q);
	int rc;
	spin_lock(root_lock);
	if (unlikely(test_bit(__QDISC_STATE_DEACTIVATED, &q->state))) {
		kfree_skb(skb);
		rc = NET_XMIT_DROP;
	} else if ((q->flags & TCQ_F_CAN_BYPASS) && !qdisc_qlen(q) && qdisc_run_begin(q)) {
		// Idle and empty: no queueing at all.
		q->bstats.bytes += skb->len;
		q->bstats.packets++;
		if (qdisc_xmit_one(skb, q, dev, txq, root_lock))
			qdisc_run_loop(q);
		else
			clear_bit(__QDISC_STATE_RUNNING, &q->state);
		rc = NET_XMIT_SUCCESS;
	} else {
		qdisc_skb_cb(skb)->pkt_len = skb->len;
		rc = q->enqueue(skb, q) & NET_XMIT_MASK;
		qdisc_run(q);
	}
	spin_unlock(root_lock);
	return rc;
}
}

extern "C" {

u16 skb_tx_hash(const struct net_device *dev, const struct skbuff *skb)
{
	u32 n = dev->real_num_tx_queues;
	if (skb->queue_mapping) {
		// The receive queue the packet came in on.
		u32 hash = skb->queue_mapping - 1u;
		while (hash >= n)
			hash -= n;
		return (u16)hash;
	}
	u32 key = skb->sk && skb->sk->hash ? skb->sk->hash : skb->protocol;
	u32 hash = jhash_1word(key, hashrnd);
	return (u16)(((u64)hash * n) >> 32);
}
EXPORT_SYMBOL(skb_tx_hash);

struct netdev_tx_queue *dev_pick_tx(struct net_device *dev, struct skbuff *skb)
{
	u16 index = 0;
	const struct netdev_methods *ops = dev->netdev_ops;
	if (ops->ndo_select_queue)
		index = ops->ndo_select_queue(dev, skb);
	else if (dev->real_num_tx_queues > 1)
		index = skb_tx_hash(dev, skb);
	skb->queue_mapping = index;
	return netdev_get_tx_queue(dev, index);
}
EXPORT_SYMBOL(dev_pick_tx);

int skb_checksum_help(struct skbuff *skb)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE || skb_shinfo(skb)->gso_size) {
		skb->ip_summed = CHECKSUM_NONE;
		return 0;
	}
	int offset = skb->csum_start - skb_headroom(skb);
	BUG_ON(offset < 0 || offset >= (int)skb_headlen(skb));
	u32 csum = skb_range_csum(skb, offset, (int)skb->len - offset);
	offset += skb->csum_offset;
	BUG_ON(offset + 2 > (int)skb_headlen(skb));
	// A shared header is copied before the sum is written into it.
	if (skb_cloned(skb) && (skb_header_cloned(skb) || skb_headroom(skb) + offset + 2 > skb->hdr_len)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return err;
	}
	__sum16 folded = csum_fold(csum);
	memcpy(skb->data + offset, &folded, sizeof(folded));
	skb->ip_summed = CHECKSUM_NONE;
	return 0;
}
EXPORT_SYMBOL(skb_checksum_help);

struct skbuff *skb_gso_segment(struct skbuff *skb, int features)
{
	struct skbuff *segs = (struct skbuff *)ERR_PTR(-EPROTONOSUPPORT);
	__be16 type = skb->protocol;
	skb_reset_mac_header(skb);
	skb->mac_len = (u16)(skb->network_header - skb->data);
	__skb_pull(skb, skb->mac_len);

	if (unlikely(skb->ip_summed != CHECKSUM_PARTIAL)) {
		struct net_device *dev = skb->dev;
		struct ethtool_drvinfo info = {};
		if (dev && dev->ethtool_ops && dev->ethtool_ops->get_drvinfo)
			dev->ethtool_ops->get_drvinfo(dev, &info);
		// The socket's route capabilities come with the socket core.
		printk(KERN_WARNING "%s: caps=(0x%lx, 0x%lx) len=%d data_len=%d ip_summed=%d\n", info.driver,
		       dev ? (unsigned long)dev->features : 0ul, 0ul, (int)skb->len, (int)skb->data_len,
		       (int)skb->ip_summed);
		__arch_warn();
		if (skb_header_cloned(skb)) {
			int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
			if (err) {
				__skb_push(skb, skb->data - skb_mac_header(skb));
				return (struct skbuff *)ERR_PTR(err);
			}
		}
	}

	struct packet_handler *ptype;
	rcu_read_lock();
	list_for_each_entry (ptype, &ptype_base[be16_to_cpu(type) & 15], list) {
		if (ptype->type != type || ptype->dev || !ptype->gso_segment)
			continue;
		if (skb->ip_summed != CHECKSUM_PARTIAL) {
			int err = ptype->gso_send_check ? ptype->gso_send_check(skb) : 0;
			segs = (struct skbuff *)ERR_PTR(err);
			if (err || skb_gso_ok(skb, (u32)features))
				break;
			__skb_push(skb, skb->data - skb_network_header(skb));
		}
		segs = ptype->gso_segment(skb, features);
		break;
	}
	rcu_read_unlock();
	__skb_push(skb, skb->data - skb_mac_header(skb));
	return segs;
}
EXPORT_SYMBOL(skb_gso_segment);

int dev_hard_start_xmit(struct skbuff *skb, struct net_device *dev, struct netdev_tx_queue *txq)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	int rc;
	if (likely(!skb->next)) {
		if (!list_empty(&ptype_all))
			dev_queue_xmit_nit(skb, dev);
		if (unlikely(skb_shinfo(skb)->gso_segs > dev->gso_max_segs))
			dev->features &= ~(u32)NETIF_F_GSO_MASK;
		if (netif_needs_gso(dev, skb)) {
			if (unlikely(dev_gso_segment(skb))) {
				kfree_skb(skb);
				return NETDEV_TX_OK;
			}
			if (skb->next)
				goto gso;
		}
		xmit_dst_release(skb, dev);
		rc = ops->ndo_start_xmit(skb, dev);
		if (rc == NETDEV_TX_OK)
			txq_trans_update(txq);
		return rc;
	}

gso:
	do {
		struct skbuff *nskb = skb->next;
		skb->next = nskb->next;
		nskb->next = nullptr;
		xmit_dst_release(nskb, dev);
		rc = ops->ndo_start_xmit(nskb, dev);
		if (unlikely(rc != NETDEV_TX_OK)) {
			if (rc & ~NETDEV_TX_MASK) {
				if (!skb->next)
					skb->destructor = DEV_GSO_CB(skb)->destructor;
				kfree_skb(skb);
				return rc;
			}
			nskb->next = skb->next;
			skb->next = nskb;
			return rc;
		}
		txq_trans_update(txq);
		if (unlikely(netif_tx_queue_stopped(txq) && skb->next))
			return NETDEV_TX_BUSY;
	} while (skb->next);
	skb->destructor = DEV_GSO_CB(skb)->destructor;
	kfree_skb(skb);
	return rc;
}
EXPORT_SYMBOL(dev_hard_start_xmit);

int dev_queue_xmit(struct skbuff *skb)
{
	struct net_device *dev = skb->dev;
	struct netdev_tx_queue *txq;
	int rc = -ENOMEM;

	if (!netif_needs_gso(dev, skb)) {
		if (skb_has_frags(skb) && !(dev->features & NETIF_F_FRAGLIST) && skb_linearize(skb))
			goto out_kfree_skb;
		if (skb_shinfo(skb)->nr_frags && (!(dev->features & NETIF_F_SG) || illegal_highdma(dev, skb)) &&
		    skb_linearize(skb))
			goto out_kfree_skb;
		if (skb->ip_summed == CHECKSUM_PARTIAL) {
			skb->transport_header = skb->head + skb->csum_start;
			if (!dev_can_checksum(dev, skb) && skb_checksum_help(skb))
				goto out_kfree_skb;
		}
		if (dev->features & NETIF_F_DIRECT_XMIT) {
			// The driver copes with concurrent calls: no lock, no discipline.
			txq = dev_pick_tx(dev, skb);
			return dev_hard_start_xmit(skb, dev, txq);
		}
	}

	local_bh_disable();
	txq = dev_pick_tx(dev, skb);
	{
		struct qdisc *q = rcu_dereference(txq->qdisc);
		if (q->enqueue) {
			rc = dev_xmit_skb(skb, q, dev, txq);
			local_bh_enable();
			return rc;
		}
	}

	// A queueless device: loopback and tunnels.
	if (dev->flags & IFF_UP) {
		if (txq->xmit_lock_owner != current) {
			hard_tx_lock(dev, txq);
			if (!netif_tx_queue_stopped(txq)) {
				rc = dev_hard_start_xmit(skb, dev, txq);
				if (rc < NET_XMIT_MASK) {
					hard_tx_unlock(dev, txq);
					local_bh_enable();
					return rc;
				}
			}
			hard_tx_unlock(dev, txq);
			if (net_ratelimit())
				printk(KERN_CRIT "Virtual device %s asks to queue packet!\n", dev->name);
		} else if (net_ratelimit()) {
			printk(KERN_CRIT "Dead loop on virtual device %s, fix it urgently!\n", dev->name);
		}
	}
	rc = -ENETDOWN;
	local_bh_enable();
out_kfree_skb:
	kfree_skb(skb);
	return rc;
}
EXPORT_SYMBOL(dev_queue_xmit);

void netif_device_detach(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev))
		netif_tx_stop_all_queues(dev);
}
EXPORT_SYMBOL(netif_device_detach);

void netif_device_attach(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev)) {
		netif_tx_wake_all_queues(dev);
		netdev_tx_watchdog_arm(dev);
	}
}
EXPORT_SYMBOL(netif_device_attach);

void __netif_schedule(struct qdisc *q)
{
	if (test_and_set_bit(__QDISC_STATE_SCHED, &q->state))
		return;
	irqsave_scope irqs;
	q->next_sched = softnet_data.output_queue;
	softnet_data.output_queue = q;
	softirq_raise_and_wake(NET_TX_SOFTIRQ);
}
EXPORT_SYMBOL(__netif_schedule);

void dev_kfree_skb_irq(struct skbuff *skb)
{
	if (!atomic_dec_and_test(&skb->users))
		return;
	irqsave_scope irqs;
	skb->next = softnet_data.completion_queue;
	softnet_data.completion_queue = skb;
	softirq_raise_and_wake(NET_TX_SOFTIRQ);
}
EXPORT_SYMBOL(dev_kfree_skb_irq);

void dev_kfree_skb_any(struct skbuff *skb)
{
	if (in_irq() || irqs_disabled())
		dev_kfree_skb_irq(skb);
	else
		dev_kfree_skb(skb);
}
EXPORT_SYMBOL(dev_kfree_skb_any);

void net_tx_action(struct softirq_action *)
{
	struct softnet_data *sd = &softnet_data;
	if (sd->completion_queue) {
		local_irq_disable();
		struct skbuff *clist = sd->completion_queue;
		sd->completion_queue = nullptr;
		local_irq_enable();
		while (clist) {
			struct skbuff *skb = clist;
			clist = clist->next;
			WARN_ON(atomic_read(&skb->users));
			__kfree_skb(skb);
		}
	}
	if (sd->output_queue) {
		local_irq_disable();
		struct qdisc *head = sd->output_queue;
		sd->output_queue = nullptr;
		local_irq_enable();
		while (head) {
			struct qdisc *q = head;
			head = head->next_sched;
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			spinlock_t *root_lock = qdisc_lock(q);
			spin_lock(root_lock);
			qdisc_run(q);
			spin_unlock(root_lock);
		}
	}
}

}
