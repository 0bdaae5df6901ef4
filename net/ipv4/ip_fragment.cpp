// IPv4 reassembly over the fragment-queue engine: the key and hash of a
// datagram's queue, the insertion rules (overlaps trimmed, older data wins
// at the front, newer at the back), the gluing into one packet, expiry with
// a time-exceeded error, and the per-namespace limits and their settings.
#include <net/icmp.h>
#include <net/inet_frag.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/snmp.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/printk.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>
#include <orvane/timer.h>
#include <asm/checksum.h>

// The largest datagram the header's total length can carry.
#define IP_DATAGRAM_MAX 65535

// Binary numbers of the settings under net.ipv4.
enum {
	SYSCTL_NET = 3,
	SYSCTL_NET_IPV4 = 5,
	SYSCTL_IPFRAG_HIGH_THRESH = 30,
	SYSCTL_IPFRAG_LOW_THRESH = 31,
	SYSCTL_IPFRAG_TIME = 39,
	SYSCTL_IPFRAG_SECRET_INTERVAL = 94,
	SYSCTL_IPFRAG_MAX_DIST = 112,
};

// Queue flags beside the engine's INET_FRAG_COMPLETE.
#define IPQ_LAST_IN 0x1
#define IPQ_FIRST_IN 0x2

extern "C" {

// One datagram being reassembled.
struct ipv4_frag_queue {
	struct inet_frag_record q;
	int len;  // expected payload length: the highest end seen
	int meat; // payload bytes queued
	ktime_t stamp;
	u32 user;
	__be16 id;
	__be32 saddr;
	__be32 daddr;
	u8 protocol;
	struct inet_peer *peer; // counted, or null
	unsigned int rid;       // the peer's fragment counter at the last fragment
	int iif;
};

// A queued fragment's offset, behind the control block.
struct ipfrag_skb_cb {
	struct inet_skb_parm h;
	int offset;
};
static_assert(sizeof(struct ipfrag_skb_cb) <= SKB_CB_SIZE);
static inline struct ipfrag_skb_cb *FRAG_CB(struct skbuff *skb) { return (struct ipfrag_skb_cb *)skb->cb; }

// What a lookup matches and a new queue copies.
struct ip4_frag_key {
	const struct iphdr *iph;
	u32 user;
};

static struct inet_frags ip4_frags;
// Fragments other queues of the same source may take before a waiting
// queue is thought stale; 0 switches the check off.
static int sysctl_ipfrag_max_dist = 64;
static int ipfrag_dist_min = 0;

static inline struct ipv4_frag_queue *ipq_of(struct inet_frag_record *q)
{
	return container_of(q, struct ipv4_frag_queue, q);
}

static inline struct net_namespace *frag_net(struct netns_frag_state *nf)
{
	return container_of(nf, struct net_namespace, ipv4.frags);
}

int ip_frag_queue_count(struct net_namespace *net) { return net->ipv4.frags.nqueues; }

int ip_frag_memory(struct net_namespace *net) { return atomic_read(&net->ipv4.frags.mem); }

static unsigned int ipqhashfn(__be16 id, __be32 saddr, __be32 daddr, u8 prot)
{
	u32 a = ((u32)be16_to_cpu(id) << 16 | prot) + JHASH_GOLDEN_RATIO;
	u32 b = be32_to_cpu(saddr) + JHASH_GOLDEN_RATIO;
	u32 c = be32_to_cpu(daddr) + ip4_frags.rnd;
	return jhash_mix3(a, b, c) & (INETFRAGS_HASHSZ - 1);
}

static unsigned int ip4_hashfn(struct inet_frag_record *q)
{
	struct ipv4_frag_queue *qp = ipq_of(q);
	return ipqhashfn(qp->id, qp->saddr, qp->daddr, qp->protocol);
}

static int ip4_frag_match(struct inet_frag_record *q, void *a)
{
	struct ipv4_frag_queue *qp = ipq_of(q);
	const struct ip4_frag_key *key = (const struct ip4_frag_key *)a;
	return qp->id == key->iph->id && qp->saddr == key->iph->saddr && qp->daddr == key->iph->daddr &&
	       qp->protocol == key->iph->protocol && qp->user == key->user;
}

static void ip4_frag_init(struct inet_frag_record *q, void *a)
{
	struct ipv4_frag_queue *qp = ipq_of(q);
	const struct ip4_frag_key *key = (const struct ip4_frag_key *)a;
	qp->protocol = key->iph->protocol;
	qp->id = key->iph->id;
	qp->saddr = key->iph->saddr;
	qp->daddr = key->iph->daddr;
	qp->user = key->user;
	qp->peer = sysctl_ipfrag_max_dist ? inet_peer_lookup(key->iph->saddr, 1) : nullptr;
}

static void ip4_frag_free(struct inet_frag_record *q)
{
	struct ipv4_frag_queue *qp = ipq_of(q);
	if (qp->peer)
		inet_peer_release(qp->peer);
}

static void frag_kfree_skb(struct netns_frag_state *nf, struct skbuff *skb)
{
	atomic_sub((int)skb->truesize, &nf->mem);
	kfree_skb(skb);
}

static inline void ipq_put(struct ipv4_frag_queue *qp) { inet_frag_put(&qp->q, &ip4_frags); }

static inline void ipq_kill(struct ipv4_frag_queue *qp) REQUIRES(qp->q.lock) { inet_frag_kill(&qp->q, &ip4_frags); }

// Above the high threshold: the oldest queues go until the low one is reached.
static void ip_evictor(struct net_namespace *net)
{
	int evicted = inet_frag_evictor(&net->ipv4.frags, &ip4_frags);
	if (evicted)
		IP_ADD_STATS_BH(net, IP_MIB_REASMFAILS, evicted);
}

// Fragments the packet filter gathers before routing have no route to
// answer along: route the head as received. Only datagrams for this host
// are answered; a forwarder that reassembles does so only to inspect.
static bool frag_head_routed_local(struct skbuff *head, struct net_device *dev)
{
	if (skb_ip_dst(head))
		return true;
	const struct iphdr *iph = ip_hdr(head);
	if (ip_route_input(head, iph->daddr, iph->saddr, iph->tos, dev))
		return false;
	return skb_ip_dst(head)->rt_type == ROUTE_LOCAL;
}

static void ip_expire(unsigned long data)
{
	struct ipv4_frag_queue *qp = (struct ipv4_frag_queue *)data;
	struct net_namespace *net = frag_net(qp->q.net);

	spin_lock(&qp->q.lock);
	if (!(qp->q.last_in & INET_FRAG_COMPLETE)) {
		ipq_kill(qp);
		IP_INC_STATS_BH(net, IP_MIB_REASMTIMEOUT);
		IP_INC_STATS_BH(net, IP_MIB_REASMFAILS);

		// Only the first fragment carries what the sender needs to know
		// which datagram was lost.
		struct skbuff *head = qp->q.fragments;
		if ((qp->q.last_in & IPQ_FIRST_IN) && head) {
			struct net_device *dev = dev_get_by_index(net, qp->iif);
			if (dev) {
				head->dev = dev;
				if (frag_head_routed_local(head, dev))
					icmp_send(head, ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0);
				head->dev = nullptr;
				dev_put(dev);
			}
		}
	}
	spin_unlock(&qp->q.lock);
	ipq_put(qp);
}

static struct ipv4_frag_queue *ip_find(struct net_namespace *net, const struct iphdr *iph, u32 user)
{
	struct ip4_frag_key key = {iph, user};

	read_lock(&ip4_frags.lock);
	unsigned int hash = ipqhashfn(iph->id, iph->saddr, iph->daddr, iph->protocol);
	struct inet_frag_record *q = inet_frag_find(&net->ipv4.frags, &ip4_frags, &key, hash);
	if (!q) {
		if (net_msg_warn && net_ratelimit())
			printk("<3>ip_frag_create: no memory left !\n");
		return nullptr;
	}
	return ipq_of(q);
}

// The source sent more than the allowed number of fragments since this
// queue's last one: what the queue holds is likely from an older datagram
// with the same identification.
static bool ip_frag_too_far(struct ipv4_frag_queue *qp)
{
	struct inet_peer *peer = qp->peer;
	unsigned int max = (unsigned int)sysctl_ipfrag_max_dist;
	if (!peer || !max)
		return false;

	unsigned int start = qp->rid;
	unsigned int end = (unsigned int)atomic_inc_return(&peer->frag_count);
	qp->rid = end;

	bool too_far = qp->q.fragments && (end - start) > max;
	if (too_far)
		IP_INC_STATS_BH(frag_net(qp->q.net), IP_MIB_REASMFAILS);
	return too_far;
}

// Empties the queue and gives it a fresh time-out.
static int ip_frag_reinit(struct ipv4_frag_queue *qp) REQUIRES(qp->q.lock)
{
	if (!mod_timer(&qp->q.timer, jiffies + qp->q.net->timeout)) {
		// The timer had fired and is armed again: it holds a reference.
		atomic_inc(&qp->q.refcnt);
		return -ETIMEDOUT;
	}

	struct skbuff *fp = qp->q.fragments;
	while (fp) {
		struct skbuff *xp = fp->next;
		frag_kfree_skb(qp->q.net, fp);
		fp = xp;
	}
	qp->q.last_in = 0;
	qp->len = 0;
	qp->meat = 0;
	qp->q.fragments = nullptr;
	qp->iif = 0;
	return 0;
}

// A trimmed packet's stored checksum covers bytes it no longer has.
static inline void frag_csum_invalidate(struct skbuff *skb)
{
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

// The queue is complete: its fragments become one packet in the caller's
// record skb (prev is the fragment before it in the list, or null).
static int ip_frag_reasm(struct ipv4_frag_queue *qp, struct skbuff *skb, struct skbuff *prev, struct net_device *dev)
	REQUIRES(qp->q.lock)
{
	struct net_namespace *net = frag_net(qp->q.net);
	struct netns_frag_state *nf = qp->q.net;
	struct skbuff *head = skb;
	int err;

	ipq_kill(qp);

	// The caller's record must lead: a clone takes its place in the list
	// and it takes over the first fragment.
	if (prev) {
		struct skbuff *fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			goto out_nomem;
		fp->next = head->next;
		prev->next = fp;

		struct skbuff *first = qp->q.fragments;
		skb_morph(head, first);
		head->next = first->next;
		kfree_skb(first);
		qp->q.fragments = head;
	}

	WARN_ON(FRAG_CB(head)->offset != 0);

	{
		unsigned int ihlen = ip_hdrlen(head);
		unsigned int len = ihlen + (unsigned int)qp->len;
		if (len > IP_DATAGRAM_MAX) {
			if (net_ratelimit())
				printk("<6>Oversized IP packet from %pI4.\n", &qp->saddr);
			err = -E2BIG;
			goto out_fail;
		}

		// The header is about to be rewritten: the head's data must be its own.
		if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
			goto out_nomem;

		// A head that is itself a glued packet keeps its own fragment
		// list in a data-less record, the list's first member.
		if (skb_has_frags(head)) {
			struct skbuff *clone = alloc_skb(0, GFP_ATOMIC);
			if (!clone)
				goto out_nomem;
			clone->next = head->next;
			head->next = clone;
			skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
			skb_shinfo(head)->frag_list = nullptr;
			u32 plen = 0;
			for (int i = 0; i < skb_shinfo(head)->nr_frags; i++)
				plen += skb_shinfo(head)->frags[i].size;
			clone->len = clone->data_len = head->data_len - plen;
			head->data_len -= clone->len;
			head->len -= clone->len;
			clone->csum = 0;
			clone->ip_summed = head->ip_summed;
			atomic_add((int)clone->truesize, &nf->mem);
		}

		skb_shinfo(head)->frag_list = head->next;
		skb_push(head, (unsigned int)(head->data - skb_network_header(head)));

		for (struct skbuff *fp = head->next; fp; fp = fp->next) {
			head->data_len += fp->len;
			head->len += fp->len;
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CHECKSUM_NONE;
			else if (head->ip_summed == CHECKSUM_COMPLETE)
				head->csum = csum_add(head->csum, fp->csum);
			head->truesize += fp->truesize;
		}
		// The whole queue's fragment memory, now counted in the head.
		atomic_sub((int)head->truesize, &nf->mem);

		head->next = nullptr;
		head->dev = dev;
		head->tstamp = qp->stamp;

		struct iphdr *iph = ip_hdr(head);
		iph->frag_off = 0;
		iph->tot_len = cpu_to_be16((u16)len);
		IP_INC_STATS_BH(net, IP_MIB_REASMOKS);
		qp->q.fragments = nullptr;
		return 0;
	}

out_nomem:
	if (net_msg_warn && net_ratelimit())
		printk("<3>IP: queue_glue: no memory for gluing queue %p\n", qp);
	err = -ENOMEM;
out_fail:
	IP_INC_STATS_BH(net, IP_MIB_REASMFAILS);
	return err;
}

// Adds a fragment to its queue; the packet is the queue's or freed after.
static int ip_frag_queue(struct ipv4_frag_queue *qp, struct skbuff *skb) REQUIRES(qp->q.lock)
{
	struct netns_frag_state *nf = qp->q.net;
	struct skbuff *prev, *next;
	int err = -ENOENT;

	if (qp->q.last_in & INET_FRAG_COMPLETE)
		goto err;

	if (!(IPCB(skb)->flags & IPSKB_FRAG_COMPLETE) && ip_frag_too_far(qp)) {
		err = ip_frag_reinit(qp);
		if (err) {
			ipq_kill(qp);
			goto err;
		}
	}

	{
		const struct iphdr *iph = ip_hdr(skb);
		int offset = be16_to_cpu(iph->frag_off);
		int flags = offset & ~IP_OFFSET;
		offset = (offset & IP_OFFSET) << 3;
		int ihl = (int)ip_hdrlen(skb);
		int end = offset + (int)skb->len - ihl;

		err = -EINVAL;
		if (!(flags & IP_MF)) {
			// The last fragment fixes the length: nothing queued may lie
			// beyond it, and a repeated one must agree.
			if (end < qp->len || ((qp->q.last_in & IPQ_LAST_IN) && end != qp->len))
				goto err;
			qp->q.last_in |= IPQ_LAST_IN;
			qp->len = end;
		} else {
			if (end & 7) {
				end &= ~7;
				frag_csum_invalidate(skb);
			}
			if (end > qp->len) {
				if (qp->q.last_in & IPQ_LAST_IN)
					goto err;
				qp->len = end;
			}
		}
		// Empty, or shorter than its own header.
		if (end <= offset)
			goto err;

		err = -ENOMEM;
		if (!pskb_pull(skb, (unsigned int)ihl))
			goto err;
		if (skb->len > (unsigned int)(end - offset) && skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, (unsigned int)(end - offset)))
			goto err;

		prev = nullptr;
		for (next = qp->q.fragments; next; next = next->next) {
			if (FRAG_CB(next)->offset >= offset)
				break;
			prev = next;
		}

		// Data queued before wins over the front of this fragment.
		if (prev) {
			int i = FRAG_CB(prev)->offset + (int)prev->len - offset;
			if (i > 0) {
				offset += i;
				err = -EINVAL;
				if (end <= offset)
					goto err;
				err = -ENOMEM;
				if (!pskb_pull(skb, (unsigned int)i))
					goto err;
				frag_csum_invalidate(skb);
			}
		}

		// This fragment wins over what follows it.
		err = -ENOMEM;
		while (next && FRAG_CB(next)->offset < end) {
			int i = end - FRAG_CB(next)->offset;
			if (i < (int)next->len) {
				if (!pskb_pull(next, (unsigned int)i))
					goto err;
				FRAG_CB(next)->offset += i;
				qp->meat -= i;
				frag_csum_invalidate(next);
				break;
			}
			struct skbuff *free_it = next;
			next = next->next;
			if (prev)
				prev->next = next;
			else
				qp->q.fragments = next;
			qp->meat -= (int)free_it->len;
			frag_kfree_skb(nf, free_it);
		}

		FRAG_CB(skb)->offset = offset;
		skb->next = next;
		if (prev)
			prev->next = skb;
		else
			qp->q.fragments = skb;

		struct net_device *dev = skb->dev;
		if (dev) {
			qp->iif = dev->ifindex;
			skb->dev = nullptr;
		}
		qp->stamp = skb->tstamp;
		qp->meat += (int)skb->len;
		atomic_add((int)skb->truesize, &nf->mem);
		if (offset == 0)
			qp->q.last_in |= IPQ_FIRST_IN;

		if (qp->q.last_in == (IPQ_FIRST_IN | IPQ_LAST_IN) && qp->meat == qp->len)
			return ip_frag_reasm(qp, skb, prev, dev);

		write_lock(&ip4_frags.lock);
		list_move_tail(&qp->q.lru_list, &nf->lru_list);
		write_unlock(&ip4_frags.lock);
		return -EINPROGRESS;
	}

err:
	kfree_skb(skb);
	return err;
}

int ip_defrag(struct skbuff *skb, u32 user)
{
	struct net_namespace *net = dev_net(skb->dev ? skb->dev : skb->dst->dev);

	IP_INC_STATS_BH(net, IP_MIB_REASMREQDS);

	if (atomic_read(&net->ipv4.frags.mem) > net->ipv4.frags.high_thresh)
		ip_evictor(net);

	struct ipv4_frag_queue *qp = ip_find(net, ip_hdr(skb), user);
	if (!qp) {
		IP_INC_STATS_BH(net, IP_MIB_REASMFAILS);
		kfree_skb(skb);
		return -ENOMEM;
	}

	spin_lock(&qp->q.lock);
	int ret = ip_frag_queue(qp, skb);
	spin_unlock(&qp->q.lock);
	ipq_put(qp);
	return ret;
}

// Settings: the namespace's limits, and the global ones.
static struct sysctl_table ip4_frags_ns_ctl_table[] = {
	{SYSCTL_IPFRAG_HIGH_THRESH, "ipfrag_high_thresh", &init_net.ipv4.frags.high_thresh, sizeof(int), 0644,
	 nullptr, nullptr, proc_dointvec, sysctl_intvec, nullptr, nullptr},
	{SYSCTL_IPFRAG_LOW_THRESH, "ipfrag_low_thresh", &init_net.ipv4.frags.low_thresh, sizeof(int), 0644, nullptr,
	 nullptr, proc_dointvec, sysctl_intvec, nullptr, nullptr},
	{SYSCTL_IPFRAG_TIME, "ipfrag_time", &init_net.ipv4.frags.timeout, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

static struct sysctl_table ip4_frags_ctl_table[] = {
	{SYSCTL_IPFRAG_SECRET_INTERVAL, "ipfrag_secret_interval", &ip4_frags.secret_interval, sizeof(int), 0644,
	 nullptr, nullptr, proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{SYSCTL_IPFRAG_MAX_DIST, "ipfrag_max_dist", &sysctl_ipfrag_max_dist, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_minmax, sysctl_intvec, &ipfrag_dist_min, nullptr},
	{},
};

static const struct sysctl_path_entry net_ipv4_ctl_path[] = {{"net", SYSCTL_NET}, {"ipv4", SYSCTL_NET_IPV4}, {}};

static int ip4_frags_ns_ctl_register(struct net_namespace *net)
{
	struct sysctl_table *table = ip4_frags_ns_ctl_table;
	if (net != &init_net) {
		table = (struct sysctl_table *)kmalloc(sizeof(ip4_frags_ns_ctl_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		memcpy(table, ip4_frags_ns_ctl_table, sizeof(ip4_frags_ns_ctl_table));
		table[0].data = &net->ipv4.frags.high_thresh;
		table[1].data = &net->ipv4.frags.low_thresh;
		table[2].data = &net->ipv4.frags.timeout;
	}

	struct sysctl_table_header *hdr = register_net_sysctl_table(net, net_ipv4_ctl_path, table);
	if (!hdr) {
		if (net != &init_net)
			kfree(table);
		return -ENOMEM;
	}
	net->ipv4.frags_hdr = hdr;
	return 0;
}

static void ip4_frags_ns_ctl_unregister(struct net_namespace *net)
{
	struct sysctl_table *table = net->ipv4.frags_hdr->caller_table;
	unregister_net_sysctl_table(net->ipv4.frags_hdr);
	net->ipv4.frags_hdr = nullptr;
	if (table != ip4_frags_ns_ctl_table)
		kfree(table);
}

static int ipv4_frags_init_net(struct net_namespace *net)
{
	net->ipv4.frags.high_thresh = 256 * 1024;
	net->ipv4.frags.low_thresh = 192 * 1024;
	net->ipv4.frags.timeout = 30 * HZ;
	inet_frags_init_net(&net->ipv4.frags);
	return ip4_frags_ns_ctl_register(net);
}

static void ipv4_frags_exit_net(struct net_namespace *net)
{
	ip4_frags_ns_ctl_unregister(net);
	inet_frags_exit_net(&net->ipv4.frags, &ip4_frags);
}

static struct pernet_methods ip4_frags_ops = {
	.init = ipv4_frags_init_net,
	.exit = ipv4_frags_exit_net,
};

void ipv4_fragment_setup(void)
{
	register_net_sysctl_rotable(net_ipv4_ctl_path, ip4_frags_ctl_table);
	register_pernet_subsys(&ip4_frags_ops);
	ip4_frags.hashfn = ip4_hashfn;
	ip4_frags.constructor = ip4_frag_init;
	ip4_frags.destructor = ip4_frag_free;
	ip4_frags.skb_free = nullptr;
	ip4_frags.qsize = sizeof(struct ipv4_frag_queue);
	ip4_frags.match = ip4_frag_match;
	ip4_frags.frag_expire = ip_expire;
	ip4_frags.secret_interval = 10 * 60 * HZ;
	inet_frags_init(&ip4_frags);
}
}
