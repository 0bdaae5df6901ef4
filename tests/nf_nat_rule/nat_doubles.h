// What the stand-ins of the NAT core and the IPv4 glue were asked, and
// what they answer.
#pragma once
#include <vector>
#include <net/netfilter/nf_nat.h>
#include <net/netfilter/nf_conntrack_ipv4.h>

struct nat_setup_call {
	nf_conn *ct;
	nat_range range;
	nf_nat_manip_type manip;
};
struct nat_pkt_call {
	nf_conn *ct;
	ip_conntrack_info ctinfo;
	unsigned int hooknum;
};
struct nat_calls {
	std::vector<nat_setup_call> setups;
	std::vector<nat_pkt_call> packets, icmps;
	std::vector<unsigned int> reroutes;
	int xfrms = 0, need_ct = 0;
	unsigned int packet_verdict = VERDICT_ACCEPT;
	int icmp_result = 1, reroute_result = 0, xfrm_result = 0;
};
extern nat_calls nat_log;
