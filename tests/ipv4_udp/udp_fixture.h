// udp_fixture.h: UDP and UDP-Lite over the whole IPv4 stack as the boot
// starts it. Received datagrams go to the protocols' handlers with a
// hand-made input route; what goes out leaves through output routes put in
// the route cache's chains, whose output keeps the packets.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"
#include "ipv4_boot.h"
#include "ipv4_test_routes.h"
#include "fake_printk.h"
#include "proc_read.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/jiffies.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/in.h>
#include <orvane/abi/udp.h>
#include <net/dst.h>
#include <net/dualstack.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/udp.h>
#include <net/ipv4_setup.h>
#include <orvane/sysctl.h>

constexpr __be32 US = __builtin_bswap32(0x0a000002);    // 10.0.0.2
constexpr __be32 US2 = __builtin_bswap32(0x0a000003);   // 10.0.0.3
constexpr __be32 PEER = __builtin_bswap32(0xc0a80001);  // 192.168.0.1
constexpr __be32 BCAST = __builtin_bswap32(0x0a0000ff); // 10.0.0.255

inline std::vector<skbuff *> udp_sent;
inline int udp_capture(skbuff *skb)
{
	udp_sent.push_back(skb);
	return 0;
}

// What the diverter was offered (it takes nothing).
inline std::vector<u32> diverter_offers;
inline int divert_record(u32 protocol, skbuff *)
{
	diverter_offers.push_back(protocol);
	return 1;
}
inline dualstack_diverter udp_test_diverter = {divert_record, nullptr};

// The ones'-complement sum of bytes, folded, not complemented.
inline u16 ones_sum(const std::vector<u8> &b, u32 start = 0)
{
	u32 s = start;
	for (size_t i = 0; i + 1 < b.size(); i += 2)
		s += (u32)b[i] << 8 | b[i + 1];
	if (b.size() & 1)
		s += (u32)b.back() << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}
inline u32 pseudo_start(__be32 src, __be32 dst, u8 proto, u32 len)
{
	u32 a = be32_to_cpu(src), b = be32_to_cpu(dst);
	return (a >> 16) + (a & 0xffff) + (b >> 16) + (b & 0xffff) + proto + len;
}

// A UDP or UDP-Lite datagram: header fields in host order, the checksum
// over `cover` bytes (all when negative) unless `check` is given.
struct dgram {
	u16 sport = 1234, dport = 5000;
	std::vector<u8> payload;
	int lenfield = -1; // -1: header + payload
	int cover = -1;
	int check = -1;    // -1: computed
	u8 proto = IPPROTO_UDP;
	__be32 src = PEER, dst = US;

	std::vector<u8> bytes() const
	{
		std::vector<u8> b(8 + payload.size());
		u16 len = (u16)(lenfield < 0 ? b.size() : lenfield);
		b[0] = (u8)(sport >> 8), b[1] = (u8)sport, b[2] = (u8)(dport >> 8), b[3] = (u8)dport;
		b[4] = (u8)(len >> 8), b[5] = (u8)len;
		std::copy(payload.begin(), payload.end(), b.begin() + 8);
		u16 sum;
		if (check >= 0) {
			sum = (u16)check;
		} else {
			size_t n = cover < 0 ? b.size() : (size_t)cover;
			std::vector<u8> covered(b.begin(), b.begin() + (long)n);
			u32 plen = proto == IPPROTO_UDP ? len : (u32)b.size();
			sum = (u16)~ones_sum(covered, pseudo_start(src, dst, proto, plen));
			if (!sum)
				sum = 0xffff;
		}
		b[6] = (u8)(sum >> 8), b[7] = (u8)sum;
		return b;
	}
};

inline std::vector<u8> pattern(size_t n, u8 seed = 1)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(seed + i * 7);
	return v;
}

struct udp_test : rtnl_test {
	net_device *dev = nullptr;
	ip_dst *in_rt = nullptr, *bc_rt = nullptr, *out_rt = nullptr;
	std::vector<sock *> socks;

	static void boot_udp()
	{
		static bool done = [] {
			rtnl_socks();
			EXPECT_EQ(net_sysctl_init(), 0);
			ipv4_boot_once();
			// The IPv4 start-up's UDP steps, until it takes them itself.
			if (!inet_protocol_table[IPPROTO_UDP]) {
				EXPECT_EQ(proto_register(&udp_prot, 1), 0);
				EXPECT_EQ(inet_add_protocol(&udp_protocol, IPPROTO_UDP), 0);
				udp_table_setup();
				udplite4_register();
				EXPECT_EQ(udp4_proc_init(), 0);
			}
			// The net.ipv4 settings (a start-up step of their own).
			if (!init_net.ipv4.ipv4_hdr)
				EXPECT_EQ(sysctl_ipv4_init(), 0);
			EXPECT_EQ(register_dualstack_diverter(&udp_test_diverter), 0);
			return true;
		}();
		(void)done;
	}

	static void cache(ip_dst *rt, __be32 daddr, __be32 saddr) { test_route_cache(rt, daddr, saddr); }
	static void uncache(ip_dst *rt) { test_route_uncache(rt); }

	ip_dst *route(u32 flags, __be32 src, __be32 dst_addr)
	{
		ip_dst *rt = test_route(dev, udp_capture, flags, src, dst_addr, US);
		rt->rt_iif = dev->ifindex;
		return rt;
	}

	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_udp();
		udp_sent.clear();
		diverter_offers.clear();
		fake_printk_clear();
		netns_mib &m = init_net.ipv4.mib;
		for (snmp_mib_pair *p : {&m.udp_statistics, &m.udplite_statistics, &m.icmp_statistics, &m.ip_statistics})
			for (int c = 0; c < 2; c++)
				memset(p->copy[c], 0, p == &m.ip_statistics ? IP_MIB_MAX * sizeof(long) : 8 * sizeof(long));
		net_msg_warn = 1;
		jiffies += 1000000; // a fresh rate-limit window
		init_net.ipv4.sysctl_icmp_ratemask = 0;
		dev = test_route_device("eth9", 9);
		// The ICMP errors' reverse IPsec lookup routes through the
		// slow path, which starts from the namespace's loopback.
		if (!init_net.loopback_dev)
			init_net.loopback_dev = dev;
		in_rt = route(RTCF_LOCAL, PEER, US);
		bc_rt = route(RTCF_LOCAL | RTCF_BROADCAST, PEER, BCAST);
		out_rt = route(0, US, PEER);
		cache(out_rt, PEER, US);
	}

	void TearDown() override
	{
		// The family's destructor would empty the queues.
		for (sock *sk : socks) {
			skb_queue_purge(&sk->receive_queue);
			skb_queue_purge(&sk->error_queue);
			sk_common_release(sk);
		}
		socks.clear();
		for (skbuff *skb : udp_sent)
			kfree_skb(skb);
		udp_sent.clear();
		uncache(out_rt);
		EXPECT_EQ(atomic_read(&in_rt->dst.__refcnt), 1) << "a packet kept the input route";
		EXPECT_EQ(atomic_read(&out_rt->dst.__refcnt), 1) << "something kept the output route";
		free(in_rt);
		free(bc_rt);
		free(out_rt);
		if (init_net.loopback_dev == dev)
			init_net.loopback_dev = nullptr;
		free(dev);
		rtnl_test::TearDown();
	}

	// A socket as the family makes one (not yet bound).
	sock *new_sock(proto *p = &udp_prot)
	{
		sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, p);
		sock_init_data(nullptr, sk);
		sk->type = SOCK_DGRAM;
		sk->protocol = p == &udplite_prot ? IPPROTO_UDPLITE : IPPROTO_UDP;
		sk->backlog_rcv = p->backlog_rcv;
		ipv4_sock *inet = inet_sk(sk);
		inet->uc_ttl = -1;
		inet->mc_loop = 1;
		inet->mc_ttl = 1;
		inet->pmtudisc = IP_PMTUDISC_WANT;
		if (p->init)
			EXPECT_EQ(p->init(sk), 0);
		socks.push_back(sk);
		return sk;
	}
	// The family's bind: 0, or 1 when the port is not to be had.
	static int bind_to(sock *sk, __be32 addr, u16 port, int dev_if = 0)
	{
		ipv4_sock *inet = inet_sk(sk);
		inet->rcv_saddr = inet->saddr = addr;
		sk->bound_dev_if = dev_if;
		int r = sk->prot->get_port(sk, port);
		if (!r)
			inet->sport = cpu_to_be16(inet->num);
		return r;
	}
	// Sockets that share a port by address reuse.
	sock *reusing(__be32 addr, u16 port)
	{
		sock *sk = new_sock();
		sk->reuse = 1;
		EXPECT_EQ(bind_to(sk, addr, port), 0);
		return sk;
	}
	sock *bound(__be32 addr, u16 port, proto *p = &udp_prot)
	{
		sock *sk = new_sock(p);
		EXPECT_EQ(bind_to(sk, addr, port), 0);
		return sk;
	}

	// Hands a datagram to its protocol's receive as local delivery does.
	int receive(const dgram &d, ip_dst *rt = nullptr, std::vector<u8> extra = {})
	{
		std::vector<u8> body = d.bytes();
		body.insert(body.end(), extra.begin(), extra.end());
		skbuff *skb = test_local_datagram(dev, rt ? rt : in_rt, d.proto, d.src, d.dst, body);
		return inet_protocol_table[d.proto]->handler(skb);
	}

	static unsigned long mib(int field, bool lite = false)
	{
		const snmp_mib_pair &p = lite ? init_net.ipv4.mib.udplite_statistics : init_net.ipv4.mib.udp_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static unsigned long icmp_mib(int field)
	{
		const snmp_mib_pair &p = init_net.ipv4.mib.icmp_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static bool printed(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

	// The bytes of the i-th packet sent, from its IP header on.
	static std::vector<u8> sent_bytes(size_t i)
	{
		skbuff *skb = udp_sent.at(i);
		std::vector<u8> v(skb->len);
		EXPECT_EQ(skb_copy_bits(skb, 0, v.data(), (int)skb->len), 0);
		return v;
	}

	// A non-blocking receive into a kernel buffer: the result, the bytes
	// and the message flags.
	struct rx {
		int ret;
		std::vector<u8> data;
		unsigned int flags;
		sockaddr_in from;
	};
	static rx recv_from(sock *sk, size_t len, int flags = 0)
	{
		rx r{};
		r.data.resize(len);
		iovec iov = {r.data.data(), len};
		msghdr msg = {};
		msg.msg_name = &r.from;
		msg.msg_namelen = sizeof(r.from);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_kernel = true;
		int addr_len = 0;
		r.ret = sk->prot->recvmsg(nullptr, sk, &msg, len, 1, flags, &addr_len);
		r.flags = msg.msg_flags;
		if (r.ret >= 0)
			r.data.resize(std::min((size_t)r.ret, len));
		return r;
	}

	// A send of bytes, to (daddr, dport) unless dport is 0 and named false.
	static int send_to(sock *sk, const std::vector<u8> &bytes, __be32 daddr, u16 dport, unsigned int flags = 0,
			   bool named = true, size_t len = (size_t)-1)
	{
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_port = cpu_to_be16(dport);
		sin.sin_addr.s_addr = daddr;
		iovec iov = {(void *)bytes.data(), bytes.size()};
		msghdr msg = {};
		if (named) {
			msg.msg_name = &sin;
			msg.msg_namelen = sizeof(sin);
		}
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_flags = flags;
		msg.msg_kernel = true;
		return sk->prot->sendmsg(nullptr, sk, &msg, len == (size_t)-1 ? bytes.size() : len);
	}

	static int set_int(sock *sk, int level, int opt, int val, unsigned int len = sizeof(int))
	{
		return sk->prot->setsockopt(sk, level, opt, const_io_buf::kernel(&val), len);
	}
	static int get_int(sock *sk, int level, int opt, int *val)
	{
		int len = sizeof(int);
		return sk->prot->getsockopt(sk, level, opt, io_buf::kernel(val), io_buf::kernel(&len));
	}
};
