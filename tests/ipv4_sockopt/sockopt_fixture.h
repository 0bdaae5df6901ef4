// Sockets of a test protocol over the whole IPv4 stack: one Ethernet
// device with an address (through routing netlink, so the FIB knows it),
// sockets from sk_alloc with their IPv4 fields set as the family sets
// them, and the option calls with kernel buffers.
#pragma once
#include "../ipv4_devinet/devinet_fixture.h"
#include <cstring>
#include <vector>
#include <net/ip.h>
#include <net/inet_sock.h>
#include <net/sock.h>
#include <net/dst.h>
#include <net/route.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

namespace sot {

using bytes = std::vector<unsigned char>;

inline bytes i32(int v)
{
	bytes b(4);
	std::memcpy(b.data(), &v, 4);
	return b;
}
template <typename T> inline bytes rec(const T &v)
{
	return bytes((const unsigned char *)&v, (const unsigned char *)&v + sizeof(v));
}

inline struct proto test_proto = [] {
	struct proto p = {};
	p.obj_size = sizeof(struct ipv4_sock);
	std::strcpy(p.name, "SOCKOPT-TEST");
	return p;
}();

struct sockopt_test : devinet_test {
	net_device *dev = nullptr;
	std::vector<ipv4_sock *> socks;

	void SetUp() override
	{
		devinet_test::SetUp();
		dev = eth("so0", keep_setup);
		ASSERT_EQ(add(dev, "10.1.0.1", 24), 0);
	}
	void TearDown() override
	{
		for (ipv4_sock *inet : socks) {
			struct sock *sk = &inet->sk;
			skb_queue_purge(&sk->error_queue);
			kfree(inet->opt);
			inet->opt = nullptr;
			sk_dst_reset(sk);
			EXPECT_EQ(atomic_read(&sk->refcnt), 1) << "a reference on the socket was left";
			sock_put(sk);
		}
		socks.clear();
		devinet_test::TearDown();
	}

	// A socket as the family leaves it after creation.
	ipv4_sock *new_sock(int type, int protocol)
	{
		struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &test_proto);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		sk->type = (unsigned)type;
		sk->protocol = (unsigned)protocol;
		ipv4_sock *inet = inet_sk(sk);
		inet->uc_ttl = -1;
		inet->mc_loop = 1;
		inet->mc_ttl = 1;
		inet->mc_all = 1;
		inet->pmtudisc = IP_PMTUDISC_WANT;
		if (type == SOCK_RAW) {
			inet->num = (u16)protocol;
			inet->hdrincl = protocol == IPPROTO_RAW;
		}
		inet->is_icsk = type == SOCK_STREAM;
		socks.push_back(inet);
		return inet;
	}

	static int set(ipv4_sock *inet, int opt, const bytes &v, int level = IPPROTO_IP)
	{
		return ip_setsockopt(&inet->sk, level, opt, const_io_buf::kernel(v.data()), (unsigned)v.size());
	}
	// Gets with a buffer of len bytes; out holds the bytes the answer's
	// length names.
	static int get(ipv4_sock *inet, int opt, int len, bytes *out = nullptr, int level = IPPROTO_IP)
	{
		bytes buf(len > 0 ? (size_t)len + 8 : 8, 0xee);
		int l = len;
		int err = ip_getsockopt(&inet->sk, level, opt, io_buf::kernel(buf.data()), io_buf::kernel(&l));
		if (out) {
			out->clear();
			if (!err && l >= 0 && l <= (int)buf.size())
				out->assign(buf.begin(), buf.begin() + l);
		}
		return err;
	}
	static int get_int(ipv4_sock *inet, int opt)
	{
		bytes b;
		EXPECT_EQ(get(inet, opt, 4, &b), 0) << opt;
		int v = -12345;
		if (b.size() == 4)
			std::memcpy(&v, b.data(), 4);
		return v;
	}
};

} // namespace sot
