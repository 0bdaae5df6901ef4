// IPv4 connection tracking: the layer-3 tracker, the hooks through which
// packets enter tracking and are confirmed on their way out (with the
// connection helper and NAT's sequence fix-up), and the socket option that
// tells a redirected socket where its peer first wanted to go.
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/netfilter.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/seq_file.h>
#include <orvane/sysctl.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/kernel.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/sock.h>

// Connects IPv4 to the general tracker. nf_conntrack_l3proto_ipv4 carries the callbacks that read
// addresses and find the transport header, and the hook table feeds packets in. A packet enters
// through a hook at priority -200 and leaves through ipv4_confirm, which runs the helper, then the
// sequence hook, then the confirmation. The hook pointer here is shared state: NAT sets and clears
// it, and ipv4_confirm reads it through RCU. Start-up registers the packet hooks last, so no
// packet arrives before the trackers it needs.
int (*nf_nat_seq_adjust_hook)(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo);
EXPORT_SYMBOL(nf_nat_seq_adjust_hook);

// Copies the eight bytes at offset 12 of the IP header, the two addresses, still in network order.
// With nhoff 14 that is bytes 26 to 33. A packet too short for a 20-byte header yields false.
static bool ipv4_pkt_to_tuple(const struct skbuff *skb, unsigned int nhoff, struct nf_conntrack_tuple *tuple)
{
	__be32 addrs[2];
	if (nhoff + 20 > skb->len || skb_copy_bits(skb, (int)(nhoff + 12), addrs, sizeof(addrs)) < 0)
		return false;
	tuple->src.u3.ip = addrs[0];
	tuple->dst.u3.ip = addrs[1];
	return true;
}

static bool ipv4_invert_tuple(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig)
{
	inverse->src.u3.ip = orig->dst.u3.ip;
	inverse->dst.u3.ip = orig->src.u3.ip;
	return true;
}

static int ipv4_print_tuple(struct seq_file *s, const struct nf_conntrack_tuple *tuple)
{
	return seq_printf(s, "src=%pI4 dst=%pI4 ", &tuple->src.u3.ip, &tuple->dst.u3.ip);
}

// Fragments other than the first carry no transport header; the
// defragmentation hooks make sure none gets here.
static int ipv4_get_l4proto(const struct skbuff *skb, unsigned int nhoff, unsigned int *dataoff, u8 *protonum)
{
	struct iphdr iph;
	if (nhoff + sizeof(iph) > skb->len || skb_copy_bits(skb, (int)nhoff, &iph, sizeof(iph)) < 0)
		return -VERDICT_DROP;
	// The mask covers only the offset bits, so a first fragment, whose offset is 0, passes this
	// test.
	if (iph.frag_off & cpu_to_be16(IP_OFFSET))
		return -VERDICT_DROP;
	*dataoff = nhoff + iph.ihl * 4u;
	*protonum = iph.protocol;
	// Both outputs are set only on this path. The data offset includes IP options: ihl 6 at offset
	// 0 gives 24, not 20.
	return VERDICT_ACCEPT;
}

extern "C" const struct sysctl_path_entry nf_net_ipv4_netfilter_sysctl_path[] = {
	{"net", 3}, {"ipv4", 5}, {"netfilter", 0}, {}};

// The variable holds jiffies while the handler converts to and from seconds, so the default of 30
// * HZ reads as 30.
static struct sysctl_table ipv4_ct_sysctl_table[] = {
	{0, "nf_conntrack_icmp_timeout", &nf_ct_icmp_timeout, sizeof(unsigned int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, nullptr, nullptr, nullptr},
	{},
};

struct nf_conntrack_l3proto nf_conntrack_l3proto_ipv4 = {
	.l3proto = NFPROTO_IPV4,
	.name = "ipv4",
	.pkt_to_tuple = ipv4_pkt_to_tuple,
	.invert_tuple = ipv4_invert_tuple,
	.print_tuple = ipv4_print_tuple,
	.get_l4proto = ipv4_get_l4proto,
	.ctl_table_path = nf_net_ipv4_netfilter_sysctl_path,
	.ctl_table = ipv4_ct_sysctl_table,
};

// The namespace comes from the input device here and from the output device in
// ipv4_conntrack_local, because each hook point has only that one.
static unsigned int ipv4_conntrack_in(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
				      const struct net_device *, nf_okfn_t)
{
	return nf_conntrack_in(dev_net(in), NFPROTO_IPV4, hooknum, skb);
}

static unsigned int ipv4_conntrack_local(unsigned int hooknum, struct skbuff *skb, const struct net_device *,
					 const struct net_device *out, nf_okfn_t)
{
	// Raw sockets may send what is not a whole IP header.
	if (skb->len < sizeof(struct iphdr) || ip_hdr(skb)->ihl < 5)
		return VERDICT_ACCEPT;
	return nf_conntrack_in(dev_net(out), NFPROTO_IPV4, hooknum, skb);
}

static unsigned int ipv4_confirm(unsigned int hooknum, struct skbuff *skb, const struct net_device *in,
				 const struct net_device *out, nf_okfn_t)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	if (!ct)
		return VERDICT_ACCEPT;

	// An error travelling in the reply direction skips the helper and the sequence fix-up but
	// still reaches the confirmation test below.
	if (ctinfo != CTINFO_RELATED_REPLY) {
		struct nf_conn_helper_ext *help = nfct_help(ct);
		struct nf_conntrack_helper *helper = help ? rcu_dereference(help->helper) : nullptr;
		if (helper) {
			unsigned int protoff = (unsigned int)skb_network_offset(skb) + ip_hdrlen(skb);
			int ret = helper->help(skb, protoff, ct, ctinfo);
			// Any other verdict ends the walk here, so this packet does not confirm its
			// connection.
			if (ret != VERDICT_ACCEPT) {
				nf_log_packet(NFPROTO_IPV4, hooknum, skb, in, out, nullptr, "nf_ct_%s: dropping packet",
					      helper->name);
				return (unsigned int)ret;
			}
			// Tested after the helper has run, since the helper may be what changed the payload
			// and set the bit.
			if (READ_ONCE(ct->status) & CT_SEQ_ADJUST) {
				auto seq_adjust = rcu_dereference(nf_nat_seq_adjust_hook);
				// Without the hook the sequence numbers would go out unadjusted, so the packet is
				// dropped and counted instead.
				if (!seq_adjust || !seq_adjust(skb, ct, ctinfo)) {
					NF_CT_STAT_INC(nf_ct_net(ct), drop);
					return VERDICT_DROP;
				}
			}
		}
	}

	// Confirmation happens once per connection. Later packets find it confirmed and stop here.
	if (nf_ct_is_untracked(ct) || nf_ct_is_confirmed(ct) || nf_ct_is_dying(ct))
		return VERDICT_ACCEPT;
	return (unsigned int)__nf_conntrack_confirm(skb);
}

// At -200 tracking runs after defragmentation, which sits at -400. Confirmation has the largest
// int as priority, so the other hooks have had their say before a connection is confirmed.
static struct nf_hook_entry ipv4_conntrack_ops[] = {
	{.hook = ipv4_conntrack_in, .pf = NFPROTO_IPV4, .hooknum = NF_INET_PRE_ROUTING, .priority = -200},
	{.hook = ipv4_conntrack_local, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_OUT, .priority = -200},
	{.hook = ipv4_confirm, .pf = NFPROTO_IPV4, .hooknum = NF_INET_POST_ROUTING, .priority = 0x7fffffff},
	{.hook = ipv4_confirm, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_IN, .priority = 0x7fffffff},
};

// Where a connection redirected to this socket was first headed.
static int getorigdst(struct sock *sk, int, io_buf user, int *len)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	struct nf_conntrack_tuple tuple;
	memset(&tuple, 0, sizeof(tuple));
	// The lookup tuple is the reply direction: from this socket to its peer. If a client on port
	// 40000 aimed at port 80 and was redirected to 8080, the search is for 8080 to 40000, and the
	// original tuple then gives back 80.
	tuple.src.u3.ip = inet->rcv_saddr;
	tuple.src.u.tcp.port = inet->sport;
	tuple.dst.u3.ip = inet->daddr;
	tuple.dst.u.tcp.port = inet->dport;
	tuple.src.l3num = NFPROTO_IPV4;
	tuple.dst.protonum = (u8)sk->protocol;

	if (sk->protocol != IPPROTO_TCP && sk->protocol != IPPROTO_SCTP)
		return -ENOPROTOOPT;
	// The sign is tested first because a negative length cast to unsigned would look large enough.
	if (*len < 0 || (unsigned int)*len < sizeof(struct sockaddr_in))
		return -EINVAL;

	struct nf_conntrack_tuple_hash *h = nf_conntrack_find_get(sock_net(sk), &tuple);
	if (!h)
		return -ENOENT;
	struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
	struct sockaddr_in sin;
	// Clears the padding too, as the whole structure is copied out to the caller.
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_port = ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.dst.u.tcp.port;
	sin.sin_addr.s_addr = ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.dst.u3.ip;
	// Drops the reference taken by the lookup. The connection must not be read after this, so port
	// and address are copied before.
	nf_ct_put(ct);
	return copy_to_iobuf(user, &sin, sizeof(sin)) ? -EFAULT : 0;
}

#define SO_ORIGINAL_DST 80

// The upper bound is exclusive, so the range covers just the one option.
static struct nf_sockopt_entry so_getorigdst = {
	.pf = NFPROTO_IPV4,
	.get_optmin = SO_ORIGINAL_DST,
	.get_optmax = SO_ORIGINAL_DST + 1,
	.get = getorigdst,
};

// Returns its argument unchanged. nf_nat_init calls it and ignores the result: the reference alone
// ties NAT to this code.
extern "C" int need_ipv4_conntrack(int value) { return value; }
EXPORT_SYMBOL(need_ipv4_conntrack);

// Each failure jumps to the label that undoes the steps already done. If ICMP fails, for example,
// UDP, TCP and the socket option are unregistered in that order.
extern "C" int nf_conntrack_l3proto_ipv4_init(void)
{
	need_conntrack();
	nf_defrag_ipv4_enable();

	int ret = nf_register_sockopt(&so_getorigdst);
	if (ret < 0) {
		printk("<3>Unable to register netfilter socket option\n");
		return ret;
	}
	ret = nf_conntrack_l4proto_register(&nf_conntrack_l4proto_tcp4);
	if (ret < 0) {
		printk("nf_conntrack_ipv4: can't register tcp.\n");
		goto cleanup_sockopt;
	}
	ret = nf_conntrack_l4proto_register(&nf_conntrack_l4proto_udp4);
	if (ret < 0) {
		printk("nf_conntrack_ipv4: can't register udp.\n");
		goto cleanup_tcp;
	}
	ret = nf_conntrack_l4proto_register(&nf_conntrack_l4proto_icmp);
	if (ret < 0) {
		printk("nf_conntrack_ipv4: can't register icmp.\n");
		goto cleanup_udp;
	}
	ret = nf_conntrack_l3proto_register(&nf_conntrack_l3proto_ipv4);
	if (ret < 0) {
		printk("nf_conntrack_ipv4: can't register ipv4\n");
		goto cleanup_icmp;
	}
	ret = nf_register_hooks(ipv4_conntrack_ops, ARRAY_SIZE(ipv4_conntrack_ops));
	if (ret < 0) {
		printk("nf_conntrack_ipv4: can't register hooks.\n");
		goto cleanup_ipv4;
	}
	return 0;

// The labels fall through on purpose, in the reverse order of registration.
cleanup_ipv4:
	nf_conntrack_l3proto_unregister(&nf_conntrack_l3proto_ipv4);
cleanup_icmp:
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_icmp);
cleanup_udp:
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
cleanup_tcp:
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_tcp4);
cleanup_sockopt:
	nf_unregister_sockopt(&so_getorigdst);
	return ret;
}

// Hooks go before the trackers they call into, the reverse of start-up.
extern "C" void nf_conntrack_l3proto_ipv4_fini(void)
{
	synchronize_net();
	nf_unregister_hooks(ipv4_conntrack_ops, ARRAY_SIZE(ipv4_conntrack_ops));
	nf_conntrack_l3proto_unregister(&nf_conntrack_l3proto_ipv4);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_icmp);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_tcp4);
	nf_unregister_sockopt(&so_getorigdst);
}
