// NAT's start-up in a test program: tracking runs in every namespace
// before NAT, as at boot, so the namespaces the program made besides the
// initial one get their tracking first.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include <net/net_namespace.h>
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_nat.h>

// Starts NAT after tracking the other namespaces; those it started tracking
// in go to tracked, for nat_boot_untrack once NAT is stopped.
inline void nat_boot_start(std::vector<net_namespace *> &tracked)
{
	net_namespace *net;
	for_each_net(net)
		if (net != &init_net && !net->ct.hash) {
			ASSERT_EQ(nf_conntrack_net_start(net), 0);
			tracked.push_back(net);
		}
	ASSERT_EQ(nf_nat_init(), 0);
}
inline void nat_boot_untrack(std::vector<net_namespace *> &tracked)
{
	for (net_namespace *net : tracked)
		nf_conntrack_net_stop(net);
	tracked.clear();
}
