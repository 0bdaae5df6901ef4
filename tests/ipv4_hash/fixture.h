// fixture.h: connection lookup tables of a test protocol, its sockets and
// TIME-WAIT records laid out as the stream transport lays them out, over
// real namespaces with their port ranges and statistics.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/byteorder.h>
#include <orvane/gfp.h>
#include <orvane/hardirq.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ipv6.h>
#include <net/net_namespace.h>

namespace hasht {

// A stream socket of either family.
struct test_sock {
	struct inet_conn_sock icsk;
	struct ipv6_pinfo v6;
};
struct test_tw {
	struct tw_sock tw;
	struct tw_ipv6_addrs v6;
};

extern struct proto test_prot;
// What the protocol's TIME-WAIT uniqueness test answers, and how often it
// was asked.
extern int tw_unique_answer;
extern int tw_unique_calls;

// The namespaces, statistics, settings and the test protocol, once.
void boot_once();
u32 ip(const char *text);
struct in6_addr ip6(const char *text);

class Tables : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	struct sock *sock4(struct net_namespace *net, const char *laddr, u16 lport, const char *raddr = "0.0.0.0",
			   u16 rport = 0, int dev = 0);
	struct sock *sock6(struct net_namespace *net, const char *laddr, u16 lport, const char *raddr = "::",
			   u16 rport = 0, int dev = 0);
	struct sock *listener4(struct net_namespace *net, const char *laddr, u16 port, int dev = 0);
	// An explicit bind of the socket's local port (a bucket of binds).
	void bind_port(struct sock *sk, u16 port);
	// A TIME-WAIT record of sk's identity, where the hash dance and the
	// death row would put it: chain, bind bucket (made by a connect), row;
	// the test keeps a reference of its own, dropped at the end.
	struct tw_sock *time_wait(struct sock *sk);
	struct bind_bucket *bucket(struct net_namespace *net, u16 port);
	void set_range(struct net_namespace *net, int low, int high);
	int inuse(struct net_namespace *net);
	unsigned long tw_recycled(struct net_namespace *net);
	// Drops a lookup's reference, which for these records is never the last.
	void drop(struct sock *sk);

	struct inet_hashinfo hinfo {};
	struct tw_death_row death_row {};
	struct net_namespace *vrf = nullptr; // a second namespace
	std::vector<struct sock *> socks;
	std::vector<struct tw_sock *> tws;
};

} // namespace hasht
