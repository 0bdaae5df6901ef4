// net/core/dev_rx.cpp: the receive road. Packets come from a driver's
// NAPI poll (netif_receive_skb) or from interrupt context through the
// backlog (netif_rx); dispatch shows them to the taps, asks the device's
// receive filter and hands them to the handlers of their protocol. Also
// the NET_RX softirq and the NAPI contexts it polls.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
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
#include <orvane/net.h>
#include <orvane/netfilter.h>
#include <net/dst.h>
#include <net/xfrm.h>
#include <net/net_namespace.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <asm/preempt.h>
#include "dev_roads.h"

extern "C" {

// Set up by the core's start-up call; the handler lists are usable before.
struct softnet_data softnet_data;
// The backlog limit, the backlog poll's weight and the budget of one NET_RX
// run (net.core settings).
int netdev_max_backlog = 1000;
// process_backlog copies this into its context on each run, so a new setting counts from the poll
// after that one.
int dev_weight = 64;
// Checked between polls and not inside one, so a run can overshoot it: with weight 64, four full
// polls leave 44, a fifth still runs, and 320 packets are handled.
int netdev_budget = 300;

constinit struct list_head ptype_all = LIST_HEAD_INIT(ptype_all);
#define PTYPE_HEAD(i) LIST_HEAD_INIT(ptype_base[i])
constinit struct list_head ptype_base[16] = {
	PTYPE_HEAD(0),	PTYPE_HEAD(1),	PTYPE_HEAD(2),	PTYPE_HEAD(3),	PTYPE_HEAD(4),	PTYPE_HEAD(5),
	PTYPE_HEAD(6),	PTYPE_HEAD(7),	PTYPE_HEAD(8),	PTYPE_HEAD(9),	PTYPE_HEAD(10), PTYPE_HEAD(11),
	PTYPE_HEAD(12), PTYPE_HEAD(13), PTYPE_HEAD(14), PTYPE_HEAD(15),
};
constinit DEFINE_SPINLOCK(ptype_lock);
atomic_t netstamp_needed;
EXPORT_SYMBOL(softnet_data);

}

namespace {
// Both fields zero means no stamp, the same value net_timestamp writes when nobody wants stamps.
inline bool tstamp_unset(const struct skbuff *skb) { return !skb->tstamp.sec && !skb->tstamp.nsec; }

// Picks the list from the low four bits of the type in host order: 0x0800 goes to bucket 0, 0x0806
// to 6 and 0x86dd to 13. Other types share these buckets, so readers still compare the full type.
// Adding and removing must both come through here to reach the same list.
inline struct list_head *ptype_head(const struct packet_handler *pt)
{
	if (pt->type == cpu_to_be16(ETH_P_ALL))
		return &ptype_all;
	return &ptype_base[be16_to_cpu(pt->type) & 15];
}

// Every handler but the last gets its own reference.
inline int deliver_skb(struct skbuff *skb, struct packet_handler *pt, struct net_device *orig_dev)
{
	// The handler consumes one reference, so without this increment the packet could be freed
	// before the next handler sees it.
	atomic_inc(&skb->users);
	return pt->func(skb, skb->dev, pt, orig_dev);
}

// True when a packet of an inactive bonding slave is kept for handlers
// bound to the slave itself.
bool bond_exact_only(struct skbuff *skb, struct net_device *master)
{
	// Called while skb->dev is still the slave. The master's mode also has side effects here: the
	// slave's last receive time is updated for ARP monitoring, and in ALB mode the destination
	// address of a host packet is rewritten to the master's.
	struct net_device *dev = skb->dev;
	if (master->priv_flags & IFF_MASTER_ARPMON)
		dev->last_rx = jiffies;
	if ((master->priv_flags & IFF_MASTER_ALB) && dev->port_attach && skb->pkt_type == PACKET_HOST &&
	    skb_mac_header_was_set(skb))
		memcpy(((struct ethhdr *)skb_mac_header(skb))->h_dest, master->dev_addr, ETH_ALEN);
	// An active slave's packets always go up through the master; the tests after this one are the
	// exceptions that let an inactive slave's packet through as well.
	if (!(dev->priv_flags & IFF_SLAVE_INACTIVE))
		return false;
	if ((dev->priv_flags & IFF_SLAVE_NEEDARP) && skb->protocol == cpu_to_be16(ETH_P_ARP))
		return false;
	if ((master->priv_flags & IFF_MASTER_ALB) && skb->pkt_type != PACKET_BROADCAST &&
	    skb->pkt_type != PACKET_MULTICAST)
		return false;
	if ((master->priv_flags & IFF_MASTER_8023AD) && skb->protocol == cpu_to_be16(ETH_P_SLOW))
		return false;
	return true;
}
}

extern "C" {

void net_enable_timestamp(void) { atomic_inc(&netstamp_needed); }
EXPORT_SYMBOL(net_enable_timestamp);

void net_disable_timestamp(void) { atomic_dec(&netstamp_needed); }
EXPORT_SYMBOL(net_disable_timestamp);

// The handler must stay valid until it has been removed and the readers have finished, since the
// list links the caller's own record.
void dev_add_pack(struct packet_handler *pt)
{
	spin_lock_bh(&ptype_lock);
	struct list_head *head = ptype_head(pt);
	// Readers walk without the lock: the record is complete before it shows.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	list_add(&pt->list, head);
	spin_unlock_bh(&ptype_lock);
}
EXPORT_SYMBOL(dev_add_pack);

void __dev_remove_pack(struct packet_handler *pt)
{
	// Only unlinks. A receive path already walking the list may still call the handler after this
	// returns, so the caller must wait for readers before freeing the record; dev_remove_pack does
	// that wait.
	spin_lock_bh(&ptype_lock);
	struct list_head *head = ptype_head(pt);
	struct packet_handler *p;
	list_for_each_entry (p, head, list) {
		if (p == pt) {
			// The node keeps its next pointer for a reader standing on it.
			__list_del_entry(&pt->list);
			spin_unlock_bh(&ptype_lock);
			return;
		}
	}
	spin_unlock_bh(&ptype_lock);
	printk(KERN_WARNING "dev_remove_pack: %p not found.\n", (void *)pt);
}
EXPORT_SYMBOL(__dev_remove_pack);

void dev_remove_pack(struct packet_handler *pt)
{
	__dev_remove_pack(pt);
	// Waits for receivers that may still hold the record, so the caller may free it afterwards.
	// The wait can sleep, which rules out atomic context.
	synchronize_net();
}
EXPORT_SYMBOL(dev_remove_pack);

int netif_receive_skb(struct skbuff *skb)
{
	// A stamp set earlier, for example by netif_rx on arrival, is kept, so time spent in the
	// backlog does not shift it.
	if (tstamp_unset(skb))
		net_timestamp(skb);
	struct net_device *orig_dev = skb->dev;
	// Recorded before skb->dev may change to the master, so the packet still tells which interface
	// it came in on.
	if (!skb->iif)
		skb->iif = orig_dev->ifindex;

	// null_or_orig is the device a handler must name to see a packet kept
	// for exact delivery; none otherwise.
	struct net_device *null_or_orig = nullptr;
	struct net_device *master = orig_dev->master;
	if (master) {
		// For an exact-only packet skb->dev stays the slave and null_or_orig becomes the slave
		// too. The device tests below then fail for handlers bound to no device and for those
		// bound to the master.
		if (bond_exact_only(skb, master))
			null_or_orig = orig_dev;
		else
			skb->dev = master;
	}

	softnet_data.total++;
	skb_reset_network_header(skb);
	// Provisional: the transport header is not known yet, so it starts at the network header.
	skb->transport_header = skb->network_header;
	skb->mac_len = skb->mac_header ? (u16)(skb->network_header - skb->mac_header) : 0;

	// Delivery runs one handler behind: a match is remembered, and called only when the next match
	// is found. The last one can then take the packet's own reference without a further increment,
	// and ret is the verdict of the handler called last.
	struct packet_handler *pt_prev = nullptr, *ptype;
	int ret = NET_RX_DROP;
	rcu_read_lock();
	list_for_each_entry (ptype, &ptype_all, list) {
		if (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev) {
			if (pt_prev)
				ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = ptype;
		}
	}

	// Asked on skb->dev, so for a bonded packet that was moved to the master it is the master's
	// filter that decides.
	const struct netdev_methods *ops = skb->dev->netdev_ops;
	if (ops && ops->ndo_rx_filter && ops->ndo_rx_filter(skb, skb->dev)) {
		kfree_skb(skb);
		rcu_read_unlock();
		return ret;
	}

	__be16 type = skb->protocol;
	list_for_each_entry (ptype, &ptype_base[be16_to_cpu(type) & 15], list) {
		if (ptype->type == type &&
		    (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev)) {
			if (pt_prev)
				ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = ptype;
		}
	}

	if (pt_prev) {
		ret = pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	} else {
		// Nobody took the packet, so its only reference is dropped here.
		kfree_skb(skb);
		ret = NET_RX_DROP;
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(netif_receive_skb);

int netif_rx(struct skbuff *skb)
{
	if (tstamp_unset(skb))
		net_timestamp(skb);
	struct softnet_data *sd = &softnet_data;
	// The queue is shared with interrupt handlers on this processor, so interrupts stay off until
	// the scope ends.
	irqsave_scope irqs;
	sd->total++;
	// The test is made before adding, so with a limit of 1000 the queue can reach 1001 packets;
	// the next one is dropped.
	if (sd->input_pkt_queue.qlen > (u32)netdev_max_backlog) {
		sd->dropped++;
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	// A queue that is not empty already has its poll scheduled, because process_backlog completes
	// the context only after finding the queue empty.
	if (!sd->input_pkt_queue.qlen)
		napi_schedule(&sd->backlog);
	__skb_queue_tail(&sd->input_pkt_queue, skb);
	return NET_RX_SUCCESS;
}
EXPORT_SYMBOL(netif_rx);

int netif_rx_ni(struct skbuff *skb)
{
	// For callers outside interrupt context, where no interrupt exit follows to run the raised
	// softirq. The raised count prevents preemption between queueing the packet and running what
	// is pending.
	preempt_count_add(1);
	int err = netif_rx(skb);
	if (local_softirq_pending())
		softirq_run_pending();
	preempt_count_add(-1);
	return err;
}
EXPORT_SYMBOL(netif_rx_ni);

int process_backlog(struct napi_context *napi, int quota)
{
	struct softnet_data *sd = &softnet_data;
	u32 start_time = jiffies;
	int work = 0;
	napi->weight = dev_weight;
	do {
		local_irq_disable();
		// The empty test and the completion share one stretch with interrupts off. If a packet
		// could arrive between them, netif_rx would find the context still scheduled and nothing
		// would poll the queue afterwards.
		struct skbuff *skb = __skb_dequeue(&sd->input_pkt_queue);
		if (!skb) {
			__napi_complete(napi);
			local_irq_enable();
			break;
		}
		local_irq_enable();
		netif_receive_skb(skb);
	} while (++work < quota && jiffies == start_time);
	return work;
}

void dev_flush_backlog(struct net_device *dev)
{
	// Drops queued packets that came from dev, so that none on the backlog points to it any more.
	// Packets of other devices keep their order.
	struct softnet_data *sd = &softnet_data;
	struct skbuff *skb, *tmp;
	irqsave_scope irqs;
	// Before the core's start-up call there is no backlog yet.
	if (!sd->input_pkt_queue.next)
		return;
	skb_queue_walk_safe(&sd->input_pkt_queue, skb, tmp)
	{
		if (skb->dev == dev) {
			__skb_unlink(skb, &sd->input_pkt_queue);
			kfree_skb(skb);
		}
	}
}

void net_rx_action(struct softirq_action *)
{
	struct softnet_data *sd = &softnet_data;
	struct list_head *list = &sd->poll_list;
	// A run that starts at tick 100 may go on through tick 102 and stops at 103.
	u32 time_limit = jiffies + 2;
	int budget = netdev_budget;

	local_irq_disable();
	while (!list_empty(list)) {
		if (budget <= 0 || time_after(jiffies, time_limit)) {
			sd->time_squeeze++;
			// Work is left on the list, so the softirq is raised again; time_squeeze counts how
			// often this happens.
			softirq_raise_and_wake(NET_RX_SOFTIRQ);
			break;
		}
		// The context stays on the list while it polls, so a new
		// schedule from an interrupt cannot link it twice.
		local_irq_enable();
		struct napi_context *n = list_first_entry(list, struct napi_context, poll_list);
		int weight = n->weight;
		int work = 0;
		if (test_bit(NAPI_STATE_SCHED, &n->state))
			work = n->poll(n, weight);
		WARN_ON_ONCE(work > weight);
		budget -= work;
		local_irq_disable();
		// A poll that used its full weight must leave the context to this loop and must not
		// complete it itself. A poll that did less has either completed it, which unlinks it, or
		// left it at the head to be polled again.
		if (work == weight) {
			if (test_bit(NAPI_STATE_DISABLE, &n->state)) {
				// napi_complete passes held packets up the stack, which should run with interrupts
				// on.
				local_irq_enable();
				napi_complete(n);
				local_irq_disable();
			} else {
				// Moving to the tail gives the other contexts their turn before this one is polled
				// again.
				list_move_tail(&n->poll_list, list);
			}
		}
	}
	local_irq_enable();
}

void __napi_schedule(struct napi_context *n)
{
	// The caller must already own the SCHED bit; it is what keeps a context from being linked
	// twice.
	irqsave_scope irqs;
	list_add_tail(&n->poll_list, &softnet_data.poll_list);
	softirq_raise_and_wake(NET_RX_SOFTIRQ);
}
EXPORT_SYMBOL(__napi_schedule);

void __napi_complete(struct napi_context *n)
{
	// Call with interrupts off. Held packets must be gone by now, since no later poll is certain
	// to flush them.
	BUG_ON(!test_bit(NAPI_STATE_SCHED, &n->state));
	BUG_ON(n->gro_list);
	list_del_init(&n->poll_list);
	// The unlinking has to be visible before the bit clears: from then on another schedule may
	// link the context again.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(NAPI_STATE_SCHED, &n->state);
}
EXPORT_SYMBOL(__napi_complete);

void napi_complete(struct napi_context *n)
{
	// While this bit is set the context stays scheduled and keeps its held packets.
	if (unlikely(test_bit(NAPI_STATE_NPSVC, &n->state)))
		return;
	// Flushed before interrupts go off, because it runs the receive path, and before
	// __napi_complete, which insists on an empty gro_list.
	napi_gro_flush(n);
	irqsave_scope irqs;
	__napi_complete(n);
}
EXPORT_SYMBOL(napi_complete);

void netif_napi_add(struct net_device *dev, struct napi_context *napi, int (*poll)(struct napi_context *, int),
		    int weight)
{
	INIT_LIST_HEAD(&napi->poll_list);
	napi->gro_count = 0;
	napi->gro_list = nullptr;
	napi->skb = nullptr;
	napi->poll = poll;
	napi->weight = weight;
	list_add(&napi->dev_list, &dev->napi_list);
	napi->dev = dev;
	// Disabled until the driver enables it.
	set_bit(NAPI_STATE_SCHED, &napi->state);
}
EXPORT_SYMBOL(netif_napi_add);

void netif_napi_del(struct napi_context *napi)
{
	list_del_init(&napi->dev_list);
	// A context still scheduled would be polled after its device is gone.
	{
		irqsave_scope irqs;
		if (!list_empty(&napi->poll_list))
			list_del_init(&napi->poll_list);
	}
	if (napi->skb) {
		kfree_skb(napi->skb);
		napi->skb = nullptr;
	}
	struct skbuff *skb = napi->gro_list, *next;
	// Held packets are freed here and not delivered. The link is read before the packet that
	// carries it is freed.
	for (; skb; skb = next) {
		next = skb->next;
		skb->next = nullptr;
		kfree_skb(skb);
	}
	napi->gro_list = nullptr;
	napi->gro_count = 0;
}
EXPORT_SYMBOL(netif_napi_del);

void skb_set_dev(struct skbuff *skb, struct net_device *dev)
{
	// The route belongs to the old device, so it is dropped on each move. The security path, the
	// netfilter state and the mark are dropped only when the packet crosses into another
	// namespace.
	dst_release(skb->dst);
	skb->dst = nullptr;
	if (skb->dev && !net_eq(dev_net(skb->dev), dev_net(dev))) {
		if (skb->sp) {
			secpath_put(skb->sp);
			skb->sp = nullptr;
		}
		nf_reset(skb);
		skb->mark = 0;
	}
	skb->dev = dev;
}
EXPORT_SYMBOL(skb_set_dev);

int dev_forward_skb(struct net_device *dev, struct skbuff *skb)
{
	// The destructor runs while skb->sk is still set, since it may need the socket; both are
	// cleared afterwards so that it cannot run twice.
	if (skb->destructor)
		skb->destructor(skb);
	skb->destructor = nullptr;
	skb->sk = nullptr;
	// With an MTU of 1500 and a 14-byte header, up to 1514 bytes pass. The packet is consumed
	// whether it is forwarded or dropped.
	if (!(dev->flags & IFF_UP) || skb->len > dev->mtu + dev->hard_header_len) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_set_dev(skb, dev);
	// Clearing the old stamp lets netif_rx set a new one for the receiving side.
	skb->tstamp = ktime_t{0, 0};
	skb->pkt_type = PACKET_HOST;
	skb->protocol = eth_type_trans(skb, dev);
	return netif_rx(skb);
}
EXPORT_SYMBOL(dev_forward_skb);

void netdev_rx_csum_fault(struct net_device *dev)
{
	if (net_ratelimit()) {
		printk(KERN_ERR "%s: hw csum failure.\n", dev ? dev->name : "<unknown>");
		dump_stack();
	}
}
EXPORT_SYMBOL(netdev_rx_csum_fault);


// ---- Receive offload ----

void skb_gro_reset_offset(struct skbuff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	cb->data_offset = 0;
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	struct skb_shared_info *sh = skb_shinfo(skb);
	// With nothing in the linear part, the headers lie in the first page fragment, and frag0 lets
	// the hooks read them there without copying. In all other cases frag0 stays null and the
	// linear part is used.
	if (skb->mac_header == skb->tail && sh->nr_frags && !PageHighMem(sh->frags[0].page)) {
		cb->frag0 = (char *)page_address(sh->frags[0].page) + sh->frags[0].page_offset;
		cb->frag0_len = sh->frags[0].size;
	}
}
EXPORT_SYMBOL(skb_gro_reset_offset);

static int napi_gro_complete(struct skbuff *skb)
{
	// Nothing was merged into this packet. dev_gro_receive stored a segment size while holding it,
	// which must be cleared or the stack would take it for a merged one.
	if (NAPI_GRO_CB(skb)->count == 1) {
		skb_shinfo(skb)->gso_size = 0;
		return netif_receive_skb(skb);
	}
	int err = -ENOENT;
	__be16 type = skb->protocol;
	struct packet_handler *ptype;
	rcu_read_lock();
	list_for_each_entry (ptype, &ptype_base[be16_to_cpu(type) & 15], list) {
		if (ptype->type != type || ptype->dev || !ptype->gro_complete)
			continue;
		err = ptype->gro_complete(skb);
		break;
	}
	rcu_read_unlock();
	if (err) {
		// After a walk that ends without a break, the cursor stands on the list head; this tells a
		// missing handler from one whose hook failed.
		WARN_ON(&ptype->list == &ptype_base[be16_to_cpu(type) & 15]);
		kfree_skb(skb);
		return NET_RX_SUCCESS;
	}
	return netif_receive_skb(skb);
}

void napi_gro_flush(struct napi_context *napi)
{
	struct skbuff *skb = napi->gro_list, *next;
	for (; skb; skb = next) {
		next = skb->next;
		skb->next = nullptr;
		napi_gro_complete(skb);
	}
	napi->gro_count = 0;
	napi->gro_list = nullptr;
}
EXPORT_SYMBOL(napi_gro_flush);

enum gro_result dev_gro_receive(struct napi_context *napi, struct skbuff *skb)
{
	// Packets that are already segmented or carry a fragment list are passed on as they are.
	if (!(skb->dev->features & NETIF_F_GRO) || skb_shinfo(skb)->gso_size || skb_has_frags(skb))
		return GRO_NORMAL;

	struct skbuff **pp = nullptr;
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	__be16 type = skb->protocol;
	struct list_head *head = &ptype_base[be16_to_cpu(type) & 15];
	struct packet_handler *ptype;
	rcu_read_lock();
	list_for_each_entry (ptype, head, list) {
		if (ptype->type != type || ptype->dev || !ptype->gro_receive)
			continue;
		skb->network_header = skb->data + cb->data_offset;
		skb->mac_len = skb->mac_header ? (u16)(skb->network_header - skb->mac_header) : 0;
		cb->same_flow = 0;
		cb->flush = 0;
		cb->free = 0;
		pp = ptype->gro_receive(&napi->gro_list, skb);
		break;
	}
	rcu_read_unlock();
	if (&ptype->list == head)
		return GRO_NORMAL;

	int same_flow = cb->same_flow;
	enum gro_result ret = cb->free ? GRO_MERGED_FREE : GRO_MERGED;
	// The hook hands back the link to a held packet that must go up now. It is unlinked before
	// delivery, and the count follows the list.
	if (pp) {
		struct skbuff *nskb = *pp;
		*pp = nskb->next;
		nskb->next = nullptr;
		napi_gro_complete(nskb);
		napi->gro_count--;
	}
	// The packet has been merged into a held one; the result only says whether its own buffer is
	// still needed.
	if (same_flow)
		return ret;
	if (cb->flush || napi->gro_count >= MAX_GRO_SKBS)
		return GRO_NORMAL;

	napi->gro_count++;
	cb->count = 1;
	// The size of the data after the headers: 1500 bytes with a data_offset of 40 give 1460.
	skb_shinfo(skb)->gso_size = (u16)(skb->len - cb->data_offset);
	skb->next = napi->gro_list;
	napi->gro_list = skb;

	// The headers the hooks read from the page move into the linear part.
	int grow = cb->data_offset - (int)skb_headlen(skb);
	if (grow > 0 && cb->frag0 && skb_tailroom(skb) + (int)skb->data_len >= grow) {
		struct skb_frag *f = &skb_shinfo(skb)->frags[0];
		memcpy(skb->tail, cb->frag0, grow);
		skb->tail += grow;
		skb->data_len -= grow;
		f->page_offset += grow;
		f->size -= grow;
		cb->frag0 = (char *)cb->frag0 + grow;
		cb->frag0_len -= grow;
	}
	return GRO_HELD;
}
EXPORT_SYMBOL(dev_gro_receive);

static enum gro_result napi_gro_mark(struct napi_context *napi, struct skbuff *skb)
{
	const unsigned char *mac = skb_mac_header(skb);
	for (struct skbuff *p = napi->gro_list; p; p = p->next) {
		// Marks the held packets that share the device and the 14 header bytes with the new one,
		// before the protocol hook compares further. Both marks are left over from the previous
		// packet and have to be set again each time.
		NAPI_GRO_CB(p)->same_flow =
			p->dev == skb->dev && mac && p->mac_header && !memcmp(p->mac_header, mac, ETH_HLEN);
		NAPI_GRO_CB(p)->flush = 0;
	}
	return dev_gro_receive(napi, skb);
}

int napi_skb_finish(enum gro_result ret, struct skbuff *skb)
{
	// Settles who owns the packet: the stack takes a normal one, gro_list or the merged packet
	// keeps a held or merged one, and the others are freed here.
	switch (ret) {
	case GRO_NORMAL:
		return netif_receive_skb(skb);
	case GRO_DROP:
		kfree_skb(skb);
		return NET_RX_DROP;
	case GRO_MERGED_FREE:
		kfree_skb(skb);
		break;
	case GRO_HELD:
	case GRO_MERGED:
		break;
	}
	return NET_RX_SUCCESS;
}
EXPORT_SYMBOL(napi_skb_finish);

int napi_gro_receive(struct napi_context *napi, struct skbuff *skb)
{
	skb_gro_reset_offset(skb);
	return napi_skb_finish(napi_gro_mark(napi, skb), skb);
}
EXPORT_SYMBOL(napi_gro_receive);

void napi_reuse_skb(struct napi_context *napi, struct skbuff *skb)
{
	__skb_pull(skb, skb_headlen(skb));
	// Puts data back to 2 bytes of headroom: after a 14-byte pull the headroom is 16, and
	// reserving -14 restores 2. That offset aligns the network header behind a 14-byte Ethernet
	// header.
	skb_reserve(skb, 2 - skb_headroom(skb));
	napi->skb = skb;
}
EXPORT_SYMBOL(napi_reuse_skb);

struct skbuff *napi_get_frags(struct napi_context *napi)
{
	// Gives the same packet on each call until napi_frags_skb takes it, and null when the
	// allocation fails.
	struct skbuff *skb = napi->skb;
	if (!skb) {
		skb = __netdev_alloc_skb(napi->dev, 162, GFP_ATOMIC);
		if (skb) {
			skb_reserve(skb, 2);
			napi->skb = skb;
		}
	}
	return skb;
}
EXPORT_SYMBOL(napi_get_frags);

struct skbuff *napi_frags_skb(struct napi_context *napi)
{
	struct skbuff *skb = napi->skb;
	if (!skb)
		return nullptr;
	napi->skb = nullptr;
	skb_reset_mac_header(skb);
	skb_gro_reset_offset(skb);
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	const struct ethhdr *eth;
	if (cb->frag0_len >= ETH_HLEN) {
		eth = (const struct ethhdr *)cb->frag0;
	} else {
		// The header straddles the page: pull it into the linear part.
		cb->frag0 = nullptr;
		cb->frag0_len = 0;
		if (!pskb_may_pull(skb, ETH_HLEN)) {
			napi_reuse_skb(napi, skb);
			return nullptr;
		}
		eth = (const struct ethhdr *)skb->data;
	}
	// Only the offset moves past the Ethernet header; skb->data still points at it, and
	// napi_frags_finish does the real pull later. The protocol is set here because dev_gro_receive
	// needs it to choose a handler.
	cb->data_offset += ETH_HLEN;
	skb->protocol = eth->h_proto;
	return skb;
}
EXPORT_SYMBOL(napi_frags_skb);

int napi_frags_finish(struct napi_context *napi, struct skbuff *skb, enum gro_result ret)
{
	int err = NET_RX_SUCCESS;
	switch (ret) {
	case GRO_NORMAL:
	case GRO_HELD:
		skb->protocol = eth_type_trans(skb, skb->dev);
		// eth_type_trans has just moved skb->data by 14 bytes, so the offset, which counts from
		// there, shrinks by as much: 54 becomes 40.
		if (ret == GRO_HELD)
			NAPI_GRO_CB(skb)->data_offset -= ETH_HLEN;
		else if (netif_receive_skb(skb))
			err = NET_RX_DROP;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		// Only the page data was used or dropped, so the empty packet goes back to the context for
		// the next napi_get_frags.
		napi_reuse_skb(napi, skb);
		break;
	case GRO_MERGED:
		break;
	}
	return err;
}
EXPORT_SYMBOL(napi_frags_finish);

int napi_gro_frags(struct napi_context *napi)
{
	struct skbuff *skb = napi_frags_skb(napi);
	if (!skb)
		return NET_RX_DROP;
	return napi_frags_finish(napi, skb, napi_gro_mark(napi, skb));
}
EXPORT_SYMBOL(napi_gro_frags);

}
