// The route cache as user space sees it: /proc/net/rt_cache and
// /proc/net/stat/rt_cache per namespace, the routing-netlink get-route
// request that resolves one route on demand, and the dump of the cached
// entries a FIB dump asks for with the cloned flag.
#include "route_internal.h"
#include <orvane/byteorder.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/ip.h>
#include <net/inetpeer.h>
#include <net/neighbour.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/abi/in.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/rtnetlink.h>
#include <orvane/nlattr.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/fs.h>
#include <orvane/bottom_half.h>
#include <orvane/jiffies.h>
#include <orvane/time.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>

// Every /proc/net/rt_cache line is this wide, padding included.
#define RT_CACHE_LINE_WIDTH 127

namespace {

struct rt_cache_iter_state {
	struct seq_net_private p;
	int bucket;
};

// The first live entry of the reader's namespace at or after rt in the
// current bucket, moving to lower buckets as they run out.
struct ip_dst *rt_cache_seek(struct rt_cache_iter_state *st, struct ip_dst *rt)
{
	for (;;) {
		for (; rt; rt = (struct ip_dst *)rcu_dereference(rt->dst.next)) {
			if (net_eq(dev_net(rt->dst.dev), st->p.net) && !rt_is_expired(rt))
				return rt;
		}
		if (--st->bucket < 0)
			return nullptr;
		rt = rcu_dereference(route_hash_table[st->bucket].chain);
	}
}

struct ip_dst *rt_cache_get_idx(struct rt_cache_iter_state *st, loff_t pos)
{
	st->bucket = (int)route_hash_mask;
	struct ip_dst *rt = rt_cache_seek(st, rcu_dereference(route_hash_table[st->bucket].chain));
	while (rt && pos) {
		rt = rt_cache_seek(st, (struct ip_dst *)rcu_dereference(rt->dst.next));
		pos--;
	}
	return rt;
}

// Entries are freed after a bottom-half grace period: read with them off.
void *rt_cache_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(rcu_read_side)
{
	local_bh_disable();
	rcu_read_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	return rt_cache_get_idx((struct rt_cache_iter_state *)seq->private_data, *pos - 1);
}

void *rt_cache_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *st = (struct rt_cache_iter_state *)seq->private_data;
	++*pos;
	if (v == SEQ_START_TOKEN)
		return rt_cache_get_idx(st, 0);
	return rt_cache_seek(st, (struct ip_dst *)rcu_dereference(((struct ip_dst *)v)->dst.next));
}

void rt_cache_seq_stop(struct seq_file *seq, void *v) RELEASE_SHARED(rcu_read_side)
{
	rcu_read_unlock();
	local_bh_enable();
}

int rt_cache_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\t"
			   "TOS\tHHRef\tHHUptod\tSpecDst");
		return 0;
	}
	auto *r = (struct ip_dst *)v;
	const struct dst *d = &r->dst;
	char line[RT_CACHE_LINE_WIDTH + 1];
	u32 advmss = dst_metric(d, RTAX_ADVMSS);
	int len = snprintf(line, sizeof(line),
			   "%s\t%08lX\t%08lX\t%8X\t%d\t%u\t%d\t%08lX\t%d\t%u\t%u\t%02X\t%d\t%1d\t%08X",
			   d->dev ? d->dev->name : "*", (unsigned long)r->rt_dst, (unsigned long)r->rt_gateway,
			   r->rt_flags, atomic_read(&d->__refcnt), d->__use, 0, (unsigned long)r->rt_src,
			   advmss ? (int)advmss + 40 : 0, dst_metric(d, RTAX_WINDOW),
			   (dst_metric(d, RTAX_RTT) >> 3) + dst_metric(d, RTAX_RTTVAR), r->fl.nl.ip4.tos,
			   d->hh ? atomic_read(&d->hh->hh_refcnt) : -1, d->hh ? (d->hh->hh_output == dev_queue_xmit) : 0,
			   (u32)r->rt_spec_dst);
	if (len > RT_CACHE_LINE_WIDTH)
		len = RT_CACHE_LINE_WIDTH;
	seq_printf(seq, "%s%*s\n", line, RT_CACHE_LINE_WIDTH - len, "");
	return 0;
}

const struct seq_iter_ops rt_cache_seq_ops = {
	.start = rt_cache_seq_start,
	.stop = rt_cache_seq_stop,
	.next = rt_cache_seq_next,
	.show = rt_cache_seq_show,
};

int rt_cache_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &rt_cache_seq_ops, sizeof(struct rt_cache_iter_state));
}

constinit const struct file_operations rt_cache_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cache_seq_open,
	.release = seq_release_net,
};

int rt_cache_stat_show(struct seq_file *seq, void *v)
{
	seq_puts(seq, "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  "
		      "out_hit out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow "
		      "in_hlist_search out_hlist_search\n");
	// One processor: one line.
	const struct route_cache_stats *st = &rt_cache_stat;
	seq_printf(seq,
		   "%08x  %08x %08x %08x %08x %08x %08x %08x  %08x %08x %08x %08x %08x %08x %08x %08x %08x \n",
		   atomic_read(&ipv4_route_methods.entries), st->in_hit, st->in_slow_tot, st->in_slow_mc,
		   st->in_no_route, st->in_brd, st->in_martian_dst, st->in_martian_src, st->out_hit,
		   st->out_slow_tot, st->out_slow_mc, st->gc_total, st->gc_ignored, st->gc_goal_miss,
		   st->gc_dst_overflow, st->in_hlist_search, st->out_hlist_search);
	return 0;
}

int rt_cache_stat_open(struct inode *inode, struct file *file)
{
	return single_open(file, rt_cache_stat_show, nullptr);
}

constinit const struct file_operations rt_cache_stat_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cache_stat_open,
	.release = single_release,
};

int ip_route_proc_net_init(struct net_namespace *net)
{
	if (!proc_net_fops_create(net, "rt_cache", 0444, &rt_cache_seq_fops))
		return -ENOMEM;
	if (!proc_create("rt_cache", 0444, net->proc_net_stat, &rt_cache_stat_fops)) {
		proc_net_remove(net, "rt_cache");
		return -ENOMEM;
	}
	return 0;
}

void ip_route_proc_net_exit(struct net_namespace *net)
{
	remove_proc_entry("rt_cache", net->proc_net_stat);
	proc_net_remove(net, "rt_cache");
}

struct pernet_methods ip_route_proc_ops = { {}, ip_route_proc_net_init, ip_route_proc_net_exit, nullptr, nullptr, 0 };

// Get-route attributes: the addresses and indexes are 32-bit; a
// multipath list holds at least one 8-byte next hop.
struct rtm_policy_table {
	struct nla_policy p[RTA_MAX + 1];
};

constexpr rtm_policy_table make_rtm_ipv4_policy()
{
	rtm_policy_table t = {};
	const int u32_types[] = { RTA_DST, RTA_SRC, RTA_IIF, RTA_OIF, RTA_GATEWAY, RTA_PRIORITY, RTA_PREFSRC, RTA_FLOW };
	for (int type : u32_types)
		t.p[type] = { NLA_U32, 0 };
	t.p[RTA_METRICS] = { NLA_NESTED, 0 };
	t.p[RTA_MULTIPATH] = { NLA_UNSPEC, 8 };
	return t;
}

constinit const rtm_policy_table rtm_ipv4_policy = make_rtm_ipv4_policy();

inline u32 rt_attr_u32(struct nla *tb[], int type) { return tb[type] ? nla_get_u32(tb[type]) : 0; }

} // namespace

extern "C" {

int ip_route_fill_info(struct skbuff *skb, struct ip_dst *rt, u32 pid, u32 seq, unsigned int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, RTM_NEWROUTE, sizeof(struct route_msg_header), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = (struct route_msg_header *)nlmsg_data(nlh);
	__be32 key_src = rt->fl.nl.ip4.saddr;
	r->rtm_family = AF_INET;
	r->rtm_dst_len = 32;
	r->rtm_src_len = key_src ? 32 : 0;
	r->rtm_tos = rt->fl.nl.ip4.tos;
	r->rtm_table = TABLE_MAIN;
	r->rtm_type = (u8)rt->rt_type;
	r->rtm_scope = SCOPE_GLOBAL;
	r->rtm_protocol = RTPROT_UNSPEC;
	r->rtm_flags = (rt->rt_flags & ~0xffffU) | RTM_F_CLONED;
	if (rt->rt_flags & RTCF_NOTIFY)
		r->rtm_flags |= RTM_F_NOTIFY;

	if (nla_put_u32(skb, RTA_TABLE, TABLE_MAIN) || nla_put(skb, RTA_DST, 4, &rt->rt_dst))
		goto cancel;
	if (key_src && nla_put(skb, RTA_SRC, 4, &key_src))
		goto cancel;
	if (rt->dst.dev && nla_put_u32(skb, RTA_OIF, rt->dst.dev->ifindex))
		goto cancel;
	if (rt_is_input_route(rt)) {
		if (nla_put(skb, RTA_PREFSRC, 4, &rt->rt_spec_dst))
			goto cancel;
	} else if (rt->rt_src != key_src && nla_put(skb, RTA_PREFSRC, 4, &rt->rt_src)) {
		goto cancel;
	}
	if (rt->rt_dst != rt->rt_gateway && nla_put(skb, RTA_GATEWAY, 4, &rt->rt_gateway))
		goto cancel;
	if (rtnetlink_put_metrics(skb, rt->dst.metrics) < 0)
		goto cancel;
	if (rt_is_input_route(rt) && nla_put_u32(skb, RTA_IIF, (u32)rt->fl.iif))
		goto cancel;
	{
		u32 id = 0, ts = 0, tsage = 0;
		if (rt->peer) {
			id = rt->peer->ip_id_count;
			if (rt->peer->tcp_ts_stamp) {
				ts = rt->peer->tcp_ts;
				tsage = get_seconds() - rt->peer->tcp_ts_stamp;
			}
		}
		long expires = rt->dst.expires ? (long)(s32)(rt->dst.expires - jiffies) : 0;
		if (rtnl_put_cacheinfo(skb, &rt->dst, id, ts, tsage, expires, (u32)rt->dst.error) < 0)
			goto cancel;
	}
	return nlmsg_end(skb, nlh);
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int ip_route_getroute(struct skbuff *in_skb, struct netlink_msg_header *nlh, void *arg)
{
	struct net_namespace *net = sock_net(in_skb->sk);
	struct nla *tb[RTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(struct route_msg_header), tb, RTA_MAX, rtm_ipv4_policy.p);
	if (err < 0)
		return err;
	auto *rtm = (struct route_msg_header *)nlmsg_data(nlh);

	struct skbuff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	// A dummy ICMP packet for input resolution; the reply goes after it.
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	ip_hdr(skb)->protocol = IPPROTO_ICMP;
	skb_reserve(skb, sizeof(struct iphdr));

	__be32 src = (__be32)rt_attr_u32(tb, RTA_SRC);
	__be32 dst = (__be32)rt_attr_u32(tb, RTA_DST);
	int iif = (int)rt_attr_u32(tb, RTA_IIF);
	struct ip_dst *rt = nullptr;

	if (iif) {
		struct net_device *dev = __dev_get_by_index(net, iif);
		if (!dev) {
			err = -ENODEV;
			goto free;
		}
		skb->protocol = cpu_to_be16(ETH_P_IP);
		skb->dev = dev;
		local_bh_disable();
		err = ip_route_input(skb, dst, src, rtm->rtm_tos, dev);
		local_bh_enable();
		rt = skb_ip_dst(skb);
		if (!err && rt->dst.error)
			err = -rt->dst.error;
	} else {
		struct flow_key fl = {};
		fl.oif = (s32)rt_attr_u32(tb, RTA_OIF);
		fl.nl.ip4.daddr = dst;
		fl.nl.ip4.saddr = src;
		fl.nl.ip4.tos = rtm->rtm_tos;
		err = ip_route_output_key(net, &rt, &fl);
		if (!err)
			skb->dst = &rt->dst;
	}
	if (err)
		goto free;

	if (rtm->rtm_flags & RTM_F_NOTIFY)
		rt->rt_flags |= RTCF_NOTIFY;
	err = ip_route_fill_info(skb, rt, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0);
	if (err <= 0) {
		if (!err)
			err = -EMSGSIZE;
		goto free;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
free:
	kfree_skb(skb);
	return err;
}

int ip_route_dump(struct skbuff *skb, struct netlink_dump_state *cb)
{
	struct net_namespace *net = sock_net(skb->sk);
	long s_h = cb->args[0] < 0 ? 0 : cb->args[0];
	long s_idx = cb->args[1];
	long h, idx = 0;

	for (h = s_h; h <= (long)route_hash_mask; h++, s_idx = 0) {
		if (!READ_ONCE(route_hash_table[h].chain))
			continue;
		local_bh_disable();
		rcu_read_lock();
		idx = 0;
		for (struct ip_dst *rt = rcu_dereference(route_hash_table[h].chain); rt;
		     rt = (struct ip_dst *)rcu_dereference(rt->dst.next), idx++) {
			if (!net_eq(dev_net(rt->dst.dev), net) || idx < s_idx || rt_is_expired(rt))
				continue;
			if (ip_route_fill_info(skb, rt, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI) <=
			    0) {
				rcu_read_unlock();
				local_bh_enable();
				goto done;
			}
		}
		rcu_read_unlock();
		local_bh_enable();
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
	return (int)skb->len;
}

int ip_route_proc_init(void) { return register_pernet_subsys(&ip_route_proc_ops); }

void ip_route_getroute_setup(void) { rtnl_register(AF_INET, RTM_GETROUTE, ip_route_getroute, nullptr); }

} // extern "C"
