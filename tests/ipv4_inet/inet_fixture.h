// PF_INET sockets over the whole IPv4 stack as start-up leaves it (the
// real family, switch, routes and device addresses of the routing front
// end's fixture). The caller holds every capability unless a test drops
// them; sockets a test makes are released at its end.
#pragma once
#include <vector>
#include "../ipv4_fib/fib_fixture.h"
#include "cred_scope.h"
#include "fake_printk.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/abi/in.h>
#include <orvane/abi/fcntl.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/protocol.h>
#include <net/route.h>

inline sockaddr_in sin_of(const char *addr, u16 port, u16 family = AF_INET)
{
	sockaddr_in a = {};
	a.sin_family = family;
	a.sin_port = cpu_to_be16(port);
	a.sin_addr.s_addr = addr ? ip(addr) : 0;
	a.sin_zero[0] = 0x5a; // padding the calls must not trust
	return a;
}

struct inet_test : fib_test {
	std::vector<struct socket *> socks;
	cred_scope *admin = nullptr;
	net_device *eth0 = nullptr;

	void SetUp() override
	{
		admin = new cred_scope(true);
		fib_test::SetUp();
		// The net.ipv4 settings (the local port range) and the loopback
		// device, as the boot makes them.
		static const bool settings = [] {
			EXPECT_EQ(sysctl_ipv4_init(), 0);
			// Output routes are looked up from the loopback device.
			EXPECT_EQ(loopback_net_setup(&init_net), 0);
			return true;
		}();
		(void)settings;
		eth0 = eth("eth0");
		up(eth0, "10.0.0.1", 24);
		// The host's entropy stand-in answers zeros unless told: the
		// first stream socket would draw for ever.
		if (!inet_ehash_secret)
			inet_ehash_secret = 0x5eed;
		fake_printk_clear();
	}
	void TearDown() override
	{
		for (struct socket *s : socks)
			sock_release(s);
		socks.clear();
		// The routes the sockets used hold the devices.
		route_cache_flush(&init_net, 0);
		rcu_barrier_bh();
		fib_test::TearDown();
		delete admin;
	}

	// A kernel socket of the family in net, or the creation's error.
	int make(int type, int protocol, struct socket **out, struct net_namespace *net = &init_net)
	{
		*out = nullptr;
		int err = net_sock_create_kern(net, PF_INET, type, protocol, out);
		if (!err)
			socks.push_back(*out);
		return err;
	}
	struct socket *make(int type, int protocol)
	{
		struct socket *s = nullptr;
		EXPECT_EQ(make(type, protocol, &s), 0) << "type " << type << " protocol " << protocol;
		return s;
	}
	static struct ipv4_sock *in(struct socket *s) { return inet_sk(s->sk); }
	static int bind(struct socket *s, sockaddr_in a, int len = sizeof(sockaddr_in))
	{
		return s->ops->bind(s, (struct sockaddr *)&a, len);
	}
	static int connect(struct socket *s, sockaddr_in a, int flags = 0, int len = sizeof(sockaddr_in))
	{
		return s->ops->connect(s, (struct sockaddr *)&a, len, flags);
	}
	static int getname(struct socket *s, sockaddr_in *a, int peer)
	{
		int len = -1;
		std::memset(a, 0x77, sizeof(*a));
		int err = s->ops->getname(s, (struct sockaddr *)a, &len, peer);
		if (!err) {
			EXPECT_EQ(len, (int)sizeof(sockaddr_in));
		}
		return err;
	}
};
