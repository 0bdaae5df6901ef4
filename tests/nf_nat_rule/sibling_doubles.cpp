// Stand-ins for the NAT core and the IPv4 glue: each records its call and
// does the least the hooks can observe.
#include "nat_doubles.h"
#include <net/ip.h>

nat_calls nat_log;

extern "C" {

// Binds: the range's address (and port) become the reply tuple's, the
// done bit and, on a change, the NAT bit are set.
unsigned int nf_nat_setup_info(struct nf_conn *ct, const struct nat_range *range, enum nf_nat_manip_type manip)
{
	nat_log.setups.push_back({ct, *range, manip});
	nf_conntrack_tuple &r = ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	const nf_conntrack_tuple &o = ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
	bool src = manip == IP_NAT_MANIP_SRC;
	if (range->flags & NAT_RANGE_MAP_IPS)
		(src ? r.dst.u3.ip : r.src.u3.ip) = range->min_ip;
	if (range->flags & NAT_RANGE_PROTO_SPECIFIED)
		(src ? r.dst.u.all : r.src.u.all) = range->min.all;
	bool changed = src ? (r.dst.u3.ip != o.src.u3.ip || r.dst.u.all != o.src.u.all)
			   : (r.src.u3.ip != o.dst.u3.ip || r.src.u.all != o.dst.u.all);
	nf_ct_set_status(ct, (src ? CT_SRC_NAT_DONE : CT_DST_NAT_DONE) | (changed ? (src ? CT_SRC_NAT : CT_DST_NAT) : 0));
	return VERDICT_ACCEPT;
}

// Rewrites the header's address of the hook's manipulation type.
unsigned int nf_nat_packet(struct nf_conn *ct, enum ip_conntrack_info ctinfo, unsigned int hooknum, struct skbuff *skb)
{
	nat_log.packets.push_back({ct, ctinfo, hooknum});
	int dir = CTINFO2DIR(ctinfo);
	const nf_conntrack_tuple &other = ct->tuplehash[!dir].tuple;
	iphdr *iph = ip_hdr(skb);
	if (HOOK2MANIP(hooknum) == IP_NAT_MANIP_SRC)
		iph->saddr = other.dst.u3.ip;
	else
		iph->daddr = other.src.u3.ip;
	return nat_log.packet_verdict;
}

// Records the ICMP error translation; answers as the test says.
int nf_nat_icmp_reply_translation(struct nf_conn *ct, enum ip_conntrack_info ctinfo, unsigned int hooknum,
				  struct skbuff *)
{
	nat_log.icmps.push_back({ct, ctinfo, hooknum});
	return nat_log.icmp_result;
}

// Records the re-route and its address type; answers as the test says.
int ip_route_me_harder(struct skbuff *, unsigned int addr_type)
{
	nat_log.reroutes.push_back(addr_type);
	return nat_log.reroute_result;
}

// Counts IPsec lookups; answers as the test says.
int ip_xfrm_me_harder(struct skbuff *)
{
	nat_log.xfrms++;
	return nat_log.xfrm_result;
}

// IPv4 tracking is present.
int need_ipv4_conntrack(int value)
{
	nat_log.need_ct++;
	return value;
}
}
