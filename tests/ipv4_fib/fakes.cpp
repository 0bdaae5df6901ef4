// Stand-ins for the hash tables and route information (a list per table,
// longest prefix first), the device-address functions the front end calls,
// and the route cache and ARP calls, which are recorded.
#include <gtest/gtest.h>
#include <map>
#include "fakes.h"
#include <orvane/netdevice.h>
#include <orvane/inetdevice.h>
#include <orvane/slab.h>
#include <orvane/skbuff.h>
#include <net/fib_rules.h>
#include <net/route.h>
#include <net/arp.h>
#include <net/netlink.h>
#include <orvane/abi/netlink.h>

namespace {
struct fake_route {
	__be32 dst;
	u8 len, tos, type, scope;
	struct fib_info *fi;
};

std::map<const fib_route_table *, std::vector<fake_route>> routes_of;
int select_default_calls;

__be32 mask_of(u8 len) { return inet_make_mask(len); }

int err_of(u8 type)
{
	switch (type) {
	case ROUTE_BLACKHOLE:
		return -EINVAL;
	case ROUTE_UNREACHABLE:
		return -EHOSTUNREACH;
	case ROUTE_PROHIBIT:
		return -EACCES;
	case ROUTE_THROW:
		return -EAGAIN;
	}
	return 0;
}

int table_lookup(struct fib_route_table *tb, const struct flow_key *flp, struct fib_lookup_result *res)
{
	const fake_route *best = nullptr;
	for (const fake_route &r : routes_of[tb]) {
		if ((flp->nl.ip4.daddr ^ r.dst) & mask_of(r.len))
			continue;
		if (r.tos && r.tos != flp->nl.ip4.tos)
			continue;
		if (r.scope < flp->nl.ip4.scope || (r.fi->fib_flags & NH_DEAD))
			continue;
		if (flp->oif && r.fi->fib_nh[0].nh_oif != flp->oif)
			continue;
		if (!best || r.len > best->len)
			best = &r;
	}
	if (!best)
		return 1;
	if (int err = err_of(best->type))
		return err;
	res->prefixlen = best->len;
	res->nh_sel = 0;
	res->type = best->type;
	res->scope = best->scope;
	res->fi = best->fi;
	atomic_inc(&best->fi->fib_clntref);
	return 0;
}

int table_insert(struct fib_route_table *tb, struct fib_route_config *cfg)
{
	int result = 0;
	for (const fake_route &r : routes_of[tb])
		if (r.dst == cfg->fc_dst && r.len == cfg->fc_dst_len && r.tos == cfg->fc_tos && r.type == cfg->fc_type &&
		    r.fi->fib_nh[0].nh_oif == cfg->fc_oif && r.fi->fib_priority == cfg->fc_priority)
			result = -EEXIST;
	if (!result) {
		auto *fi = (struct fib_info *)kzalloc(sizeof(struct fib_info), GFP_KERNEL);
		fi->fib_net = cfg->fc_nlinfo.net;
		atomic_set(&fi->fib_clntref, 1);
		fi->fib_protocol = cfg->fc_protocol;
		fi->fib_prefsrc = cfg->fc_prefsrc;
		fi->fib_priority = cfg->fc_priority;
		fi->fib_nhs = 1;
		for (int rem = cfg->fc_mx_len, off = 0; rem >= NLA_HDRLEN; ) {
			auto *a = (struct nla *)((char *)cfg->fc_mx + off);
			fi->fib_metrics[a->nla_type - 1] = *(u32 *)((char *)a + NLA_HDRLEN);
			off += NLA_ALIGN(a->nla_len);
			rem -= NLA_ALIGN(a->nla_len);
		}
		struct fib_nexthop &nh = fi->fib_nh[0];
		nh.nh_parent = fi;
		nh.nh_oif = cfg->fc_oif;
		nh.nh_gw = cfg->fc_gw;
		nh.nh_scope = cfg->fc_gw ? SCOPE_LINK : SCOPE_HOST;
		nh.nh_dev = cfg->fc_oif ? __dev_get_by_index(cfg->fc_nlinfo.net, cfg->fc_oif) : nullptr;
		routes_of[tb].push_back({cfg->fc_dst, cfg->fc_dst_len, cfg->fc_tos, cfg->fc_type, cfg->fc_scope, fi});
	}
	return result;
}

int table_delete(struct fib_route_table *tb, struct fib_route_config *cfg)
{
	int result = -ESRCH;
	auto &v = routes_of[tb];
	for (auto it = v.begin(); it != v.end(); ++it)
		if (it->dst == cfg->fc_dst && it->len == cfg->fc_dst_len && (!cfg->fc_type || it->type == cfg->fc_type) &&
		    (!cfg->fc_prefsrc || it->fi->fib_prefsrc == cfg->fc_prefsrc)) {
			it->fi->fib_flags |= NH_DEAD;
			fib_info_put(it->fi);
			v.erase(it);
			result = 0;
			break;
		}
	return result;
}

int table_flush(struct fib_route_table *tb)
{
	int n = 0;
	auto &v = routes_of[tb];
	for (auto it = v.begin(); it != v.end();)
		if (it->fi->fib_flags & NH_DEAD) {
			fib_info_put(it->fi);
			it = v.erase(it);
			n++;
		} else {
			++it;
		}
	return n;
}

// The route messages of the routes from position args[3] on, laid out
// as the route message writer lays them out.
int put_route(struct skbuff *skb, struct netlink_dump_state *cb, u32 table, const fake_route &r)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, cb->skb ? NETLINK_CB(cb->skb)->portid : 0, cb->nlh->nlmsg_seq, RTM_NEWROUTE,
						   sizeof(struct route_msg_header), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = (struct route_msg_header *)nlmsg_data(nlh);
	memset(rtm, 0, sizeof(*rtm));
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = r.len;
	rtm->rtm_tos = r.tos;
	rtm->rtm_table = table;
	rtm->rtm_protocol = r.fi->fib_protocol;
	rtm->rtm_scope = r.scope;
	rtm->rtm_type = r.type;
	const struct fib_info *fi = r.fi;
	bool ok = nla_put_u32(skb, RTA_TABLE, table) >= 0;
	if (ok && r.len)
		ok = nla_put_u32(skb, RTA_DST, r.dst) >= 0;
	if (ok && fi->fib_priority)
		ok = nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority) >= 0;
	if (ok) {
		struct nla *mx = nla_nest_start(skb, RTA_METRICS);
		ok = mx != nullptr;
		for (int i = 0; ok && i < RTAX_MAX; i++)
			if (fi->fib_metrics[i])
				ok = nla_put_u32(skb, i + 1, fi->fib_metrics[i]) >= 0;
		if (ok)
			nla_nest_end(skb, mx);
	}
	if (ok && fi->fib_prefsrc)
		ok = nla_put_u32(skb, RTA_PREFSRC, fi->fib_prefsrc) >= 0;
	if (ok && fi->fib_nh[0].nh_gw)
		ok = nla_put_u32(skb, RTA_GATEWAY, fi->fib_nh[0].nh_gw) >= 0;
	if (ok && fi->fib_nh[0].nh_oif)
		ok = nla_put_u32(skb, RTA_OIF, fi->fib_nh[0].nh_oif) >= 0;
	if (!ok) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

int table_dump(struct fib_route_table *tb, struct skbuff *skb, struct netlink_dump_state *cb)
{
	auto &v = routes_of[tb];
	for (size_t i = cb->args[3]; i < v.size(); i++) {
		if (put_route(skb, cb, tb->tb_id, v[i]) < 0) {
			cb->args[3] = i;
			return -1;
		}
	}
	cb->args[3] = v.size();
	return skb->len;
}

void table_select_default(struct fib_route_table *, const struct flow_key *, struct fib_lookup_result *)
{
	select_default_calls++;
}
} // namespace

std::vector<cache_call> &fake_cache_calls()
{
	static std::vector<cache_call> v;
	return v;
}
int fake_select_default_calls() { return select_default_calls; }

static struct notifier *inetaddr_nb;
struct notifier *fake_inetaddr_notifier() { return inetaddr_nb; }

extern "C" {
struct fib_route_table *fib_hash_table_create(u32 id)
{
	auto *tb = (struct fib_route_table *)kzalloc(sizeof(struct fib_route_table), GFP_KERNEL);
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	tb->tb_default = -1;
	tb->tb_lookup = table_lookup;
	tb->tb_insert = table_insert;
	tb->tb_delete = table_delete;
	tb->tb_dump = table_dump;
	tb->tb_flush = table_flush;
	tb->tb_select_default = table_select_default;
	routes_of[tb].clear();
	return tb;
}
void fib_hash_caches_init(void) {}
int fib_route_proc_init(struct net_namespace *) { return 0; }
void fib_route_proc_exit(struct net_namespace *) {}

void free_fib_info(struct fib_info *fi) { kfree(fi); }
void fib_res_put(struct fib_lookup_result *res)
{
	if (res->fi)
		fib_info_put(res->fi);
	if (res->r)
		fib_rule_put(res->r);
}
__be32 fib_result_prefsrc(struct fib_lookup_result *res)
{
	return inet_select_addr(FIB_RES_DEV(*res), FIB_RES_GW(*res), res->scope);
}
int fib_sync_down_dev(struct net_device *dev, int)
{
	int n = 0;
	for (auto &[tb, v] : routes_of)
		for (fake_route &r : v)
			if (r.fi->fib_nh[0].nh_dev == dev && !(r.fi->fib_flags & NH_DEAD)) {
				r.fi->fib_flags |= NH_DEAD;
				n++;
			}
	return n;
}
int fib_sync_down_addr(struct net_namespace *net, __be32 local)
{
	int n = 0;
	for (auto &[tb, v] : routes_of)
		for (fake_route &r : v)
			if (r.fi->fib_net == net && r.fi->fib_prefsrc == local && !(r.fi->fib_flags & NH_DEAD)) {
				r.fi->fib_flags |= NH_DEAD;
				n++;
			}
	return n;
}

// Device addresses: the list the fixture builds by hand.
struct ipv4_ifaddr *inet_ifa_by_prefix(struct in_device *idev, __be32 prefix, __be32 mask)
{
	for (struct ipv4_ifaddr *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next)
		if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	return nullptr;
}
__be32 inet_select_addr(const struct net_device *dev, __be32, int scope)
{
	struct in_device *idev = dev ? dev->ip_ptr : nullptr;
	for (struct ipv4_ifaddr *ifa = idev ? idev->ifa_list : nullptr; ifa; ifa = ifa->ifa_next)
		if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= scope)
			return ifa->ifa_local;
	return 0;
}
int register_inetaddr_notifier(struct notifier *nb)
{
	inetaddr_nb = nb;
	return 0;
}

void route_cache_flush(struct net_namespace *, int delay) { fake_cache_calls().push_back({"flush", delay}); }
void route_cache_flush_all(void) { fake_cache_calls().push_back({"flush_all", 0}); }
int ip_route_dump(struct skbuff *skb, struct netlink_dump_state *)
{
	fake_cache_calls().push_back({"dump", 0});
	return 0;
}
void arp_device_down(struct net_device *dev) { fake_cache_calls().push_back({"arp_down", dev->ifindex}); }
}
