// include/net/ipv4_setup.h: the start-up of the IPv4 stack
// (net/ipv4/af_inet_setup.cpp) and the pieces it calls in its fixed order.
#pragma once

struct skbuff;

extern "C" {
// The PF_INET start-up call (filesystem level).
int inet_setup(void);
// Routing state: the route cache, then the per-peer records.
void ipv4_output_setup(void);
// The per-namespace statistics tables (net/ipv4/proc.cpp).
int ipv4_stats_setup(void);
// /proc/net/sockstat, netstat, snmp of every namespace.
int ipv4_misc_proc_setup(void);
// The protocol switch emptied and its built-in entries registered
// (net/ipv4/af_inet.cpp).
void inet_switch_setup(void);
// Segmentation and receive offload of the IPv4 packet handler
// (net/ipv4/af_inet.cpp).
int inet_gso_check(struct skbuff *skb);
struct skbuff *inet_gso_split(struct skbuff *skb, int features);
struct skbuff **inet_gro_merge(struct skbuff **head, struct skbuff *skb);
int inet_gro_finish(struct skbuff *skb);
// The net.ipv4 settings (net/ipv4/sysctl_net_ipv4.cpp).
int sysctl_ipv4_init(void);
}
