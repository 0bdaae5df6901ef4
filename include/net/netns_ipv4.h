// include/net/netns_ipv4.h: the IPv4 part of a network namespace. Each
// subsystem of the stack keeps its per-namespace state here; the owners
// are named beside the fields.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/timer.h>
#include <orvane/timekeeping.h>
#include <net/snmp.h>
#include <net/inet_frag.h>

extern "C" {
struct hlist_head;
struct sock;
struct ipv4_dev_config;
struct policy_rule_methods;
struct sysctl_table_header;
struct sysctl_table;
struct xt_table;

#define FIB_TABLE_HASHSZ 256

struct netns_ipv4 {
	// Routing front end (net/ipv4/fib_frontend.cpp).
	struct hlist_head *fib_table_hash;     // FIB_TABLE_HASHSZ buckets of fib_route_table
	struct policy_rule_methods *rules_ops; // the IPv4 rule family (fib_rules4.cpp)
	struct sock *fibnl;                    // the FIB lookup netlink socket

	// Device configuration (net/ipv4/devinet.cpp).
	struct ipv4_dev_config *devconf_all;
	struct ipv4_dev_config *devconf_dflt;
	struct sysctl_table_header *forw_hdr; // net/ipv4/ip_forward

	// Reassembly (net/ipv4/ip_fragment.cpp).
	struct netns_frag_state frags;
	struct sysctl_table_header *frags_hdr;

	// Statistics (net/ipv4/proc.cpp, counted everywhere).
	struct netns_mib mib;

	// ICMP (net/ipv4/icmp.cpp); the settings are net.ipv4 sysctls.
	struct sock *icmp_sk;
	int sysctl_icmp_echo_ignore_all;
	int sysctl_icmp_echo_ignore_broadcasts;
	int sysctl_icmp_ignore_bogus_error_responses;
	int sysctl_icmp_errors_use_inbound_ifaddr;
	int sysctl_icmp_ratelimit; // ticks
	int sysctl_icmp_ratemask;

	// TCP (net/ipv4/tcp_setup.cpp): the control socket of stateless replies.
	struct sock *tcp_sock;

	// Route cache (net/ipv4/route.cpp).
	atomic_t rt_genid;
	struct timer rt_secret_timer;
	int sysctl_rt_cache_rebuild_count;  // the limit
	int current_rt_cache_rebuild_count; // caching is active while this is <= the limit
	struct sysctl_table_header *route_hdr; // net/ipv4/route/flush

	// Settings table (net/ipv4/sysctl_net_ipv4.cpp).
	struct sysctl_table_header *ipv4_hdr;
	struct sysctl_table *ipv4_table; // the copy of a namespace other than the initial one
	struct {
		seqlock_t lock;
		int range[2];
	} sysctl_local_ports;

	// NAT (net/ipv4/netfilter/nf_nat_core.cpp, nf_nat_rule.cpp).
	struct hlist_head *nat_bysource; // the source hash
	unsigned int nat_htable_size;
	int nat_vmalloced;
	struct xt_table *nat_table;
};
}
