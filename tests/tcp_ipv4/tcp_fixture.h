// tcp_fixture.h: TCP over the whole IPv4 stack as the boot starts it.
// Segments go to protocol 6's handler with a hand-made input route; what
// goes out leaves through an output route in the route cache's chains,
// whose output keeps the packets.
#pragma once
#include "../net_rtnl/rtnl_fixture.h"

#include "ipv4_boot.h"
#include "ipv4_test_routes.h"
#include "fake_printk.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/jiffies.h>
#include <orvane/sched.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <net/dst.h>
#include <net/dualstack.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <net/ipv4_setup.h>
#include <net/secure_seq.h>
#include <orvane/sysctl.h>

constexpr __be32 US = __builtin_bswap32(0x0a000002);    // 10.0.0.2
constexpr __be32 PEER = __builtin_bswap32(0xc0a80001);  // 192.168.0.1
constexpr __be32 BCAST = __builtin_bswap32(0x0a0000ff); // 10.0.0.255

inline std::vector<skbuff *> tcp_sent;
inline int tcp_capture(skbuff *skb)
{
	tcp_sent.push_back(skb);
	return 0;
}

// The diverter: what it was offered, and whether it takes it.
inline std::vector<u32> diverter_offers;
inline bool diverter_takes;
inline int divert_record(u32 protocol, skbuff *)
{
	diverter_offers.push_back(protocol);
	return diverter_takes ? 0 : 1;
}
inline dualstack_diverter tcp_test_diverter = {divert_record, nullptr};

// The ones'-complement sum of bytes, folded, not complemented.
inline u16 ones_sum(const std::vector<u8> &b, size_t from = 0, u32 start = 0)
{
	u32 s = start;
	size_t i = from;
	for (; i + 1 < b.size(); i += 2)
		s += (u32)b[i] << 8 | b[i + 1];
	if (i < b.size())
		s += (u32)b.back() << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}
inline u32 pseudo_start(__be32 src, __be32 dst, u32 len)
{
	u32 a = be32_to_cpu(src), b = be32_to_cpu(dst);
	return (a >> 16) + (a & 0xffff) + (b >> 16) + (b & 0xffff) + IPPROTO_TCP + len;
}

inline void put16(std::vector<u8> &b, size_t at, u32 v)
{
	b[at] = (u8)(v >> 8);
	b[at + 1] = (u8)v;
}
inline void put32(std::vector<u8> &b, size_t at, u32 v)
{
	put16(b, at, v >> 16);
	put16(b, at + 2, v);
}
inline u32 get16(const std::vector<u8> &b, size_t at) { return (u32)b[at] << 8 | b[at + 1]; }
inline u32 get32(const std::vector<u8> &b, size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }

constexpr u8 F_FIN = 0x01, F_SYN = 0x02, F_RST = 0x04, F_ACK = 0x10;

// A segment: header fields in host order, the checksum computed unless
// `bad_check`; `doff` -1 means the header's real length.
struct segment {
	u16 sport = 1234, dport = 80;
	u32 seq = 1000, ack = 0;
	u8 flags = F_SYN;
	int doff = -1;
	u16 window = 5840;
	std::vector<u8> options;
	std::vector<u8> payload;
	bool bad_check = false;
	__be32 src = PEER, dst = US;

	std::vector<u8> bytes() const
	{
		std::vector<u8> b(20 + options.size() + payload.size());
		put16(b, 0, sport);
		put16(b, 2, dport);
		put32(b, 4, seq);
		put32(b, 8, ack);
		int off = doff < 0 ? (int)(20 + options.size()) / 4 : doff;
		b[12] = (u8)(off << 4);
		b[13] = flags;
		put16(b, 14, window);
		std::copy(options.begin(), options.end(), b.begin() + 20);
		std::copy(payload.begin(), payload.end(), b.begin() + 20 + (long)options.size());
		u16 sum = (u16)~ones_sum(b, 0, pseudo_start(src, dst, (u32)b.size()));
		if (bad_check)
			sum ^= 0x5a5a;
		put16(b, 16, sum);
		return b;
	}
};

struct tcp_test : rtnl_test {
	net_device *dev = nullptr;
	ip_dst *in_rt = nullptr, *fwd_rt = nullptr, *bc_rt = nullptr, *out_rt = nullptr, *out_bc = nullptr;
	std::vector<sock *> socks;

	static void boot_tcp()
	{
		static bool done = [] {
			rtnl_socks();
			EXPECT_EQ(net_sysctl_init(), 0);
			ipv4_boot_once();
			if (!init_net.ipv4.ipv4_hdr) {
				EXPECT_EQ(sysctl_ipv4_init(), 0);
			}
			EXPECT_EQ(register_dualstack_diverter(&tcp_test_diverter), 0);
			EXPECT_EQ(cubic_register(), 0); // its boot step, as the kernel's
			EXPECT_EQ(tcp_cc_default_init(), 0);
			return true;
		}();
		(void)done;
	}

	ip_dst *route(u32 flags, __be32 src, __be32 dst_addr, u16 type = ROUTE_UNICAST)
	{
		ip_dst *rt = test_route(dev, tcp_capture, flags, src, dst_addr, US);
		rt->rt_iif = dev->ifindex;
		rt->rt_type = type;
		return rt;
	}

	void SetUp() override
	{
		rtnl_test::SetUp();
		boot_tcp();
		tcp_sent.clear();
		diverter_offers.clear();
		diverter_takes = false;
		fake_printk_clear();
		netns_mib &m = init_net.ipv4.mib;
		for (int c = 0; c < 2; c++) {
			memset(m.tcp_statistics.copy[c], 0, TCP_MIB_MAX * sizeof(long));
			memset(m.net_statistics.copy[c], 0, NET_MIB_MAX * sizeof(long));
			memset(m.icmp_statistics.copy[c], 0, ICMP_MIB_MAX * sizeof(long));
			memset(m.ip_statistics.copy[c], 0, IP_MIB_MAX * sizeof(long));
		}
		net_msg_warn = 1;
		jiffies += 1000000; // a fresh rate-limit window
		dev = test_route_device("eth9", 9);
		in_rt = route(RTCF_LOCAL, PEER, US, ROUTE_LOCAL);
		fwd_rt = route(0, PEER, US);
		bc_rt = route(RTCF_LOCAL | RTCF_BROADCAST, PEER, BCAST, ROUTE_BROADCAST);
		out_rt = route(0, US, PEER);
		test_route_cache(out_rt, PEER, US);
		out_bc = route(RTCF_BROADCAST, US, BCAST, ROUTE_BROADCAST);
		test_route_cache(out_bc, BCAST, US);
	}

	void TearDown() override
	{
		for (sock *sk : socks) {
			inet_csk_clear_xmit_timers(sk);
			inet_csk_delete_keepalive_timer(sk);
			if (sk->state == TCP_LISTEN)
				reqsk_queue_drain_free(&inet_csk(sk)->accept_queue);
			sk->prot->unhash(sk);
			if (inet_csk(sk)->bind_hash)
				inet_put_port(sk);
			sk->state = TCP_CLOSE;
			sk_common_release(sk);
		}
		socks.clear();
		for (skbuff *skb : tcp_sent)
			kfree_skb(skb);
		tcp_sent.clear();
		test_route_uncache(out_rt);
		test_route_uncache(out_bc);
		EXPECT_EQ(atomic_read(&in_rt->dst.__refcnt), 1) << "a packet kept the input route";
		EXPECT_EQ(atomic_read(&out_rt->dst.__refcnt), 1) << "something kept the output route";
		for (ip_dst *rt : {in_rt, fwd_rt, bc_rt, out_rt, out_bc})
			free(rt);
		free(dev);
		rtnl_test::TearDown();
	}

	// A TCP socket as the family makes one: constructed, not yet bound.
	sock *new_sock()
	{
		sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_prot);
		sock_init_data(nullptr, sk);
		sk->type = SOCK_STREAM;
		sk->protocol = IPPROTO_TCP;
		sk->backlog_rcv = tcp_prot.backlog_rcv;
		sk->destruct = inet_sock_destruct;
		ipv4_sock *inet = inet_sk(sk);
		inet->uc_ttl = -1;
		inet->mc_ttl = 1;
		inet->is_icsk = 1;
		inet->pmtudisc = IP_PMTUDISC_WANT;
		EXPECT_EQ(tcp_prot.init(sk), 0);
		socks.push_back(sk);
		return sk;
	}

	// A listener on (addr, port) with a request table for `backlog`.
	sock *listener(__be32 addr, u16 port, int backlog = 256)
	{
		sock *sk = new_sock();
		ipv4_sock *inet = inet_sk(sk);
		inet->rcv_saddr = inet->saddr = addr;
		inet->num = port;
		inet->sport = cpu_to_be16(port);
		sk->max_ack_backlog = (u16)backlog;
		EXPECT_EQ(reqsk_queue_init_table(&inet_csk(sk)->accept_queue, (unsigned int)backlog), 0);
		sk->state = TCP_LISTEN;
		inet_hash(sk);
		return sk;
	}

	// A connection of (US:lport, PEER:rport) in the established table.
	sock *connection(u16 lport, u16 rport, int state = TCP_ESTABLISHED)
	{
		sock *sk = new_sock();
		ipv4_sock *inet = inet_sk(sk);
		inet->rcv_saddr = inet->saddr = US;
		inet->daddr = PEER;
		inet->num = lport;
		inet->sport = cpu_to_be16(lport);
		inet->dport = cpu_to_be16(rport);
		sk->state = (u8)state;
		// As a handshake without options leaves it.
		tcp_sk(sk)->header_len = sizeof(tcphdr);
		tcp_sk(sk)->rx_opt.mss_clamp = 1460;
		sk->hash = inet_sk_ehashfn(sk);
		EXPECT_EQ(__inet_hash_nolisten(sk, nullptr), 0);
		return sk;
	}

	// The request of PEER:rport in a listener's table, null if none.
	static request_sock *find_req(sock *l, u16 rport)
	{
		request_sock **prev;
		return inet_csk_search_req(l, &prev, cpu_to_be16(rport), PEER, US);
	}
	// The requests chained in a listener's table.
	static int chained_requests(sock *l)
	{
		const listen_sock *lopt = inet_csk(l)->accept_queue.listen_opt;
		int n = 0;
		for (u32 i = 0; i < lopt->nr_table_entries; i++)
			for (request_sock *r = lopt->syn_table[i]; r; r = r->dl_next)
				n++;
		return n;
	}

	skbuff *datagram(const segment &s, ip_dst *rt = nullptr)
	{
		return test_local_datagram(dev, rt ? rt : in_rt, IPPROTO_TCP, s.src, s.dst, s.bytes());
	}
	// Hands a segment to protocol 6 as local delivery does.
	int receive(const segment &s, ip_dst *rt = nullptr)
	{
		return inet_protocol_table[IPPROTO_TCP]->handler(datagram(s, rt));
	}

	static unsigned long tcp_mib(int field)
	{
		const snmp_mib_pair &p = init_net.ipv4.mib.tcp_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static unsigned long net_mib(int field)
	{
		const snmp_mib_pair &p = init_net.ipv4.mib.net_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static unsigned long icmp_mib(int field)
	{
		const snmp_mib_pair &p = init_net.ipv4.mib.icmp_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static unsigned long ip_mib(int field)
	{
		const snmp_mib_pair &p = init_net.ipv4.mib.ip_statistics;
		return p.copy[0][field] + p.copy[1][field];
	}
	static bool printed(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

	// The bytes of the i-th packet sent, from its IP header on.
	static std::vector<u8> sent_bytes(size_t i)
	{
		skbuff *skb = tcp_sent.at(i);
		std::vector<u8> v(skb->len);
		EXPECT_EQ(skb_copy_bits(skb, 0, v.data(), (int)skb->len), 0);
		return v;
	}
	// Whether the TCP checksum of a sent packet (IP header of 20) holds.
	static bool tcp_sum_ok(const std::vector<u8> &p)
	{
		std::vector<u8> t(p.begin() + 20, p.end());
		__be32 src, dst;
		memcpy(&src, &p[12], 4);
		memcpy(&dst, &p[16], 4);
		return ones_sum(t, 0, pseudo_start(src, dst, (u32)t.size())) == 0xffff;
	}
};
