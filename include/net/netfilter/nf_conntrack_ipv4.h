// include/net/netfilter/nf_conntrack_ipv4.h: IPv4 in the packet filter:
// the family glue and defragmentation (net/ipv4/netfilter.cpp,
// net/ipv4/netfilter/nf_defrag_ipv4.cpp), the IPv4 layer-3 tracker and its
// hooks (nf_conntrack_l3proto_ipv4.cpp) and the ICMP tracker
// (nf_conntrack_proto_icmp.cpp).
#pragma once
#include <net/netfilter/nf_conntrack_l4proto.h>

extern "C" {
struct sysctl_path_entry;

// Family glue, registered with the hook core.
extern const struct nf_afinfo nf_ip_afinfo;
// 0 when the checksum is good or not checked.
__sum16 nf_ip_checksum(struct skbuff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
__sum16 nf_ip_checksum_partial(struct skbuff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
			       u8 protocol);
// Routes skb again after a hook changed its addresses; 0 or -1.
int ip_route_me_harder(struct skbuff *skb, unsigned int addr_type);
int ip_xfrm_me_harder(struct skbuff *skb);
int nf_ip_glue_init(void);
void nf_ip_glue_fini(void);

// Defragmentation at PRE_ROUTING and LOCAL_OUT, ahead of tracking.
void nf_defrag_ipv4_enable(void);
int nf_defrag_ipv4_init(void);
void nf_defrag_ipv4_fini(void);

// IPv4 tracking.
extern struct nf_conntrack_l3proto nf_conntrack_l3proto_ipv4;
extern struct nf_conntrack_l4proto nf_conntrack_l4proto_icmp;
extern unsigned int nf_ct_icmp_timeout; // ticks; "nf_conntrack_icmp_timeout"
extern const struct sysctl_path_entry nf_net_ipv4_netfilter_sysctl_path[];
int need_ipv4_conntrack(int value);
int nf_conntrack_l3proto_ipv4_init(void);
void nf_conntrack_l3proto_ipv4_fini(void);

// The sequence fix-up NAT installs for helped connections that changed a
// payload's length: 1, or 0 to drop the packet.
extern int (*nf_nat_seq_adjust_hook)(struct skbuff *skb, struct nf_conn *ct, enum ip_conntrack_info ctinfo);
}
