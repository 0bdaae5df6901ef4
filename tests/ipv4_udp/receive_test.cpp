// Local ports, the socket lookup and the receive path of UDP and UDP-Lite.
#include "udp_fixture.h"
#include <set>

namespace {

// Tests that narrow the range of automatic local ports. The range belongs to the initial
// namespace, which other tests use too, so it is saved before each test and restored after it.
struct udp_ports : udp_test {
	int saved[2];
	void SetUp() override
	{
		udp_test::SetUp();
		saved[0] = init_net.ipv4.sysctl_local_ports.range[0];
		saved[1] = init_net.ipv4.sysctl_local_ports.range[1];
	}
	void TearDown() override
	{
		range(saved[0], saved[1]);
		udp_test::TearDown();
	}
	// Both ends are inclusive: equal values leave exactly one port.
	static void range(int low, int high)
	{
		init_net.ipv4.sysctl_local_ports.range[0] = low;
		init_net.ipv4.sysctl_local_ports.range[1] = high;
	}
};

// Who may share a port with a socket already bound to 10.0.0.2:7000.
TEST_F(udp_ports, explicit_port_conflicts)
{
	struct bind_case {
		const char *what;
		// The fields named first_ describe the socket already bound; the others describe the
		// newcomer.
		__be32 first_addr;
		int first_reuse, first_dev;
		__be32 addr;
		int reuse, dev;
		// What bind_to() returns: 0 when the port was granted, 1 when it was refused.
		int expect;
	};
	// Two sockets clash when the addresses are equal or one is the wildcard, the devices are equal
	// or one is unset, and not both allow reuse. So devices 9 and 10 coexist, while 9 and no
	// device clash.
	const bind_case cases[] = {
		{"same address", US, 0, 0, US, 0, 0, 1},
		{"wildcard over bound", US, 0, 0, 0, 0, 0, 1},
		{"bound over wildcard", 0, 0, 0, US, 0, 0, 1},
		{"other address", US, 0, 0, US2, 0, 0, 0},
		{"both reuse", US, 1, 0, US, 1, 0, 0},
		{"only the new one reuses", US, 0, 0, US, 1, 0, 1},
		{"different devices", US, 0, 9, US, 0, 10, 0},
		{"one on a device", US, 0, 9, US, 0, 0, 1},
		{"same device", US, 0, 9, US, 0, 9, 1},
	};
	for (const bind_case &c : cases) {
		sock *a = new_sock();
		a->reuse = (u8)c.first_reuse;
		ASSERT_EQ(bind_to(a, c.first_addr, 7000, c.first_dev), 0) << c.what;
		sock *b = new_sock();
		b->reuse = (u8)c.reuse;
		EXPECT_EQ(bind_to(b, c.addr, 7000, c.dev), c.expect) << c.what;
		if (!c.expect)
			EXPECT_EQ(inet_sk(b)->num, 7000) << c.what;
		// Each case binds port 7000 again, so a socket left in the table would decide the next
		// case. The second goes through unhash even when its bind was refused.
		udp_prot.unhash(a);
		udp_prot.unhash(b);
	}
	// The tables are per protocol: UDP-Lite's 7000 is free.
	sock *a = bound(US, 7000);
	// The same address and port as the socket above, without reuse on either; just the protocol
	// differs.
	sock *lite = new_sock(&udplite_prot);
	EXPECT_EQ(bind_to(lite, US, 7000), 0);
	(void)a;
}

TEST_F(udp_ports, one_port_range)
{
	// With a single candidate the automatic choice is predictable.
	range(40000, 40000);
	sock *a = new_sock();
	ASSERT_EQ(bind_to(a, 0, 0), 0);
	EXPECT_EQ(inet_sk(a)->num, 40000);
	// The hash field keeps the full port number, not the slot index.
	EXPECT_EQ(a->hash, 40000u);
	EXPECT_EQ(be16_to_cpu(inet_sk(a)->sport), 40000);
	// Taken: no port, and the socket stays out of the table.
	sock *b = new_sock();
	EXPECT_EQ(bind_to(b, 0, 0), 1);
	// A failed automatic bind must not leave the port it tried in the socket, or the socket would
	// look bound.
	EXPECT_EQ(inet_sk(b)->num, 0);
	EXPECT_TRUE(hlist_nulls_unhashed(&b->nulls_node));
	// A socket on another address may have it.
	sock *c = new_sock();
	EXPECT_EQ(bind_to(c, 0, 0), 1);
	// While the first socket was a wildcard, it clashed with any address. Narrowed to US, it
	// leaves the port free for US2, so the automatic search applies the same conflict rule as an
	// explicit bind.
	inet_sk(a)->rcv_saddr = US;
	EXPECT_EQ(bind_to(c, US2, 0), 0);
	EXPECT_EQ(inet_sk(c)->num, 40000);
}

TEST_F(udp_ports, exhaustion_gives_every_port_once)
{
	range(41000, 41299); // 300 ports over all slots
	std::set<int> got;
	// As many sockets as ports, so the search must succeed down to the last free one, whichever
	// slot that is in.
	for (int i = 0; i < 300; i++) {
		sock *sk = new_sock();
		ASSERT_EQ(bind_to(sk, 0, 0), 0) << i;
		int port = inet_sk(sk)->num;
		EXPECT_GE(port, 41000);
		EXPECT_LE(port, 41299);
		EXPECT_TRUE(got.insert(port).second) << "port " << port << " twice";
	}
	EXPECT_EQ(bind_to(new_sock(), 0, 0), 1) << "the range is used up";
	// The failed bind just before is not counted as a port in use.
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &udp_prot), 300);
	// A port freed is found again.
	sock *victim = socks[17];
	// Read before the unhash, which resets the number to 0.
	int port = inet_sk(victim)->num;
	udp_prot.unhash(victim);
	EXPECT_EQ(inet_sk(victim)->num, 0);
	sock *again = new_sock();
	ASSERT_EQ(bind_to(again, 0, 0), 0);
	// It is the one free port out of 300, so the search has no other answer.
	EXPECT_EQ(inet_sk(again)->num, port);
}

TEST_F(udp_test, lookup_prefers_the_most_specific_socket)
{
	// All three share a port, which the wildcard allows only if the sockets permit reuse.
	sock *wild = reusing(0, 6000), *mine = reusing(US, 6000), *other = reusing(US2, 6000);
	sock *got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(1234), US, cpu_to_be16(6000), 9);
	EXPECT_EQ(got, mine);
	// A successful lookup returns the socket with a reference, which the caller has to drop.
	sock_put(got);
	got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(1234), __builtin_bswap32(0x0a000009), cpu_to_be16(6000), 9);
	EXPECT_EQ(got, wild);
	sock_put(got);
	// Connected to the peer beats bound to the address alone.
	inet_sk(other)->rcv_saddr = US;
	inet_sk(other)->daddr = PEER;
	// The socket bound to US2 is turned into one on US connected to port 1234 of the peer. It now
	// ties with `mine` on the local address and wins by its peer.
	inet_sk(other)->dport = cpu_to_be16(1234);
	got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(1234), US, cpu_to_be16(6000), 9);
	EXPECT_EQ(got, other);
	sock_put(got);
	// ... but not for another peer port, and a device binding must match.
	got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(99), US, cpu_to_be16(6000), 9);
	// A peer port that differs rules the connected socket out altogether; it does not merely rank
	// lower, or it could still win through its matching address.
	EXPECT_EQ(got, mine);
	sock_put(got);
	// The lookups name device 9, so a binding to device 3 disqualifies the wildcard, and no other
	// socket matches 10.0.0.9.
	wild->bound_dev_if = 3;
	got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(1234), __builtin_bswap32(0x0a000009), cpu_to_be16(6000), 9);
	EXPECT_EQ(got, nullptr);
	EXPECT_EQ(udp4_lib_lookup(&init_net, PEER, 1, US, cpu_to_be16(6001), 9), nullptr);
}

TEST_F(udp_test, delivery_counts_and_queues)
{
	sock *sk = bound(US, 5000);
	dgram d;
	d.payload = pattern(30);
	EXPECT_EQ(receive(d), 0);
	ASSERT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	rx r = recv_from(sk, 100);
	EXPECT_EQ(r.ret, 30);
	EXPECT_EQ(r.data, d.payload);
	EXPECT_EQ(r.from.sin_addr.s_addr, PEER);
	EXPECT_EQ(be16_to_cpu(r.from.sin_port), 1234);
	// The count is checked after the read, because queueing alone does not make a datagram
	// received.
	EXPECT_EQ(mib(UDP_MIB_INDATAGRAMS), 1u);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 0u);
}

TEST_F(udp_test, length_field_rules)
{
	sock *sk = bound(US, 5000);
	// Longer than what arrived: short packet.
	dgram d;
	d.payload = pattern(20);
	// Only 28 bytes arrive, 8 of header and 20 of payload, while the field claims 40. The message
	// prints both as 40/28.
	d.lenfield = 40;
	receive(d);
	EXPECT_TRUE(printed("UDP: short packet: From 192.168.0.1:1234 40/28 to 10.0.0.2:5000")) << fake_printk_log;
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	// Below the header.
	d.lenfield = 4;
	receive(d);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 2u);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 0u);
	// Trailing bytes beyond the field go; the checksum covers the field's length.
	dgram t;
	t.payload = pattern(12);
	// Five bytes follow the datagram, as link padding may. They must be cut off before the sum is
	// verified, or a correct datagram would fail it.
	receive(t, nullptr, {0xde, 0xad, 0xbe, 0xef, 0x55});
	rx r = recv_from(sk, 100);
	EXPECT_EQ(r.ret, 12);
	EXPECT_EQ(r.data, t.payload);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 2u);
}

TEST_F(udp_test, checksum_zero_and_bad)
{
	sock *sk = bound(US, 5000);
	dgram d;
	d.payload = pattern(16);
	d.check = 0; // the sender used none
	receive(d);
	// In UDP over IPv4 a checksum of 0 means the sender computed none, so the payload is accepted
	// unverified. UDP-Lite refuses the same value.
	EXPECT_EQ(recv_from(sk, 100).ret, 16);
	// A bad sum is found at the copy: dropped and counted, not returned.
	d.check = 0x1234;
	receive(d);
	// The bad datagram was queued on arrival and is dropped by this read, which then finds the
	// queue empty.
	EXPECT_EQ(recv_from(sk, 100).ret, -EAGAIN);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	EXPECT_EQ(mib(UDP_MIB_INDATAGRAMS), 1u);
}

TEST_F(udp_test, closed_port)
{
	dgram d;
	d.payload = pattern(8);
	receive(d);
	EXPECT_EQ(mib(UDP_MIB_NOPORTS), 1u);
	// The datagram that found no socket was offered to the diverter exactly once.
	EXPECT_EQ(diverter_offers, std::vector<u32>{IPPROTO_UDP});
	ASSERT_EQ(udp_sent.size(), 1u) << "one port unreachable";
	std::vector<u8> icmp = sent_bytes(0);
	// Byte 9 is the protocol of the outer IP header. The ICMP header follows its 20 bytes, with
	// the type at 20 and the code at 21.
	EXPECT_EQ(icmp[9], IPPROTO_ICMP);
	EXPECT_EQ(icmp[20], ICMP_DEST_UNREACH);
	EXPECT_EQ(icmp[21], ICMP_PORT_UNREACH);

	// A bad checksum earns no error.
	d.check = 0x4321;
	receive(d);
	// The sum is verified before the port counts as closed, so neither the ICMP message nor the
	// no-port count goes up; the datagram is counted as an error instead.
	EXPECT_EQ(udp_sent.size(), 1u);
	EXPECT_EQ(mib(UDP_MIB_NOPORTS), 1u);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	EXPECT_TRUE(printed("UDP: bad checksum. From 192.168.0.1:1234 to 10.0.0.2:5000 ulen 16")) << fake_printk_log;
}

TEST_F(udp_test, broadcast_goes_to_every_match_and_never_answers)
{
	// Two wildcards and a socket on the broadcast address match; the one bound to another local
	// address does not. They share a port, so each must allow reuse.
	sock *a = reusing(0, 5000), *b = reusing(0, 5000), *c = reusing(BCAST, 5000), *elsewhere = reusing(US2, 5000);
	dgram d;
	d.dst = BCAST;
	d.payload = pattern(10);
	// The broadcast route makes the receive path deliver to every matching socket instead of
	// picking the best one.
	EXPECT_EQ(receive(d, bc_rt), 0);
	EXPECT_EQ(skb_queue_len(&a->receive_queue), 1u);
	EXPECT_EQ(skb_queue_len(&b->receive_queue), 1u);
	EXPECT_EQ(skb_queue_len(&c->receive_queue), 1u);
	EXPECT_EQ(skb_queue_len(&elsewhere->receive_queue), 0u);
	// Reading one socket's datagram leaves the others their own, so two sockets can read the same
	// payload in turn.
	EXPECT_EQ(recv_from(a, 64).data, d.payload);
	EXPECT_EQ(recv_from(c, 64).data, d.payload);

	// Nobody on the port: offered to the diverter, freed, no ICMP.
	d.dport = 5999;
	EXPECT_EQ(receive(d, bc_rt), 0);
	// One offer in total: the broadcast delivered above made none.
	EXPECT_EQ(diverter_offers, std::vector<u32>{IPPROTO_UDP});
	EXPECT_TRUE(udp_sent.empty());
	EXPECT_EQ(mib(UDP_MIB_NOPORTS), 0u);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 0u);
}

TEST_F(udp_test, udplite_coverage_on_receive)
{
	sock *sk = bound(US, 5000, &udplite_prot);
	struct cov_case {
		const char *what;
		// `lenfield` is the coverage written in the header, `cover` the bytes the sum really runs
		// over, with -1 for all of them. A `check` of -1 asks for a correct sum.
		int lenfield, cover, check;
		bool delivered;
		const char *message;
	};
	// 100 bytes of datagram.
	const cov_case cases[] = {
		{"coverage 8 is partial", 8, 8, -1, true, nullptr},
		{"coverage 0 is full", 0, -1, -1, true, nullptr},
		{"coverage equal to the length", 100, -1, -1, true, nullptr},
		{"coverage 5", 5, 8, -1, false, "UDPLITE: bad csum coverage 5/100"},
		{"coverage past the end", 101, -1, -1, false, "UDP-Lite: short packet"},
		{"zero checksum", 20, 20, 0, false, "UDPLITE: zeroed checksum field"},
		{"bad sum in the covered part", 20, 20, 0x1111, false, nullptr},
	};
	// One socket serves all cases, so each datagram must be read or dropped before the next
	// arrives.
	for (const cov_case &c : cases) {
		fake_printk_clear();
		// Kernel messages are rate-limited by time; the jump lets each case print its own. The log
		// is cleared so that an earlier message cannot satisfy a later case.
		jiffies += 1000000;
		dgram d;
		d.proto = IPPROTO_UDPLITE;
		d.payload = pattern(92);
		d.lenfield = c.lenfield;
		d.cover = c.cover;
		d.check = c.check;
		unsigned long errors = mib(UDP_MIB_INERRORS, true);
		receive(d);
		rx r = recv_from(sk, 200);
		if (c.delivered) {
			EXPECT_EQ(r.ret, 92) << c.what;
			EXPECT_EQ(r.data, d.payload) << c.what;
		} else {
			EXPECT_EQ(r.ret, -EAGAIN) << c.what;
			// Exactly one error for each refused datagram, whether the header check rejects it on
			// arrival or the sum fails at the copy.
			EXPECT_EQ(mib(UDP_MIB_INERRORS, true), errors + 1) << c.what;
		}
		if (c.message)
			EXPECT_TRUE(printed(c.message)) << c.what << ": " << fake_printk_log;
	}
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 0u) << "UDP's counters untouched";
}

TEST_F(udp_test, udplite_zero_checksum_prints_both)
{
	bound(US, 5000, &udplite_prot);
	dgram d;
	d.proto = IPPROTO_UDPLITE;
	d.payload = pattern(40);
	// For UDP-Lite zero does not mean "no checksum" but is an error. The header check reports it
	// first, and the general path then reports a bad checksum.
	d.check = 0;
	receive(d);
	EXPECT_TRUE(printed("UDPLITE: zeroed checksum field"));
	EXPECT_TRUE(printed("UDP-Lite: bad checksum. From 192.168.0.1:1234 to 10.0.0.2:5000 ulen 48")) << fake_printk_log;
}

TEST_F(udp_test, udplite_receive_coverage_setting)
{
	// `setting` is the least coverage the receiver asks for, `coverage` what the sender used. A
	// setting of 0 demands full coverage, while -1 leaves the option untouched.
	struct rcv_case {
		int setting; // -1 none
		int coverage;
		bool delivered;
		const char *message;
	};
	// With a minimum of 20, coverage 12 is refused and 24 passes. Full coverage is 60 here, 8 of
	// header and 52 of payload.
	const rcv_case cases[] = {
		{20, 12, false, "UDPLITE: coverage 12 too small, need min 20"},
		{20, 24, true, nullptr},
		{0, 12, false, "UDPLITE: partial coverage 12 while full coverage 60 requested"},
		{0, 0, true, nullptr},
		{-1, 12, true, nullptr},
		{-1, 0, true, nullptr},
	};
	for (const rcv_case &c : cases) {
		fake_printk_clear();
		jiffies += 1000000;
		sock *sk = bound(US, 5000, &udplite_prot);
		// Setting 0 is not the same as leaving the option alone: the call turns on the coverage
		// check, without which the partial coverage of 12 is accepted.
		if (c.setting >= 0)
			ASSERT_EQ(set_int(sk, IPPROTO_UDPLITE, UDPLITE_RECV_CSCOV, c.setting), 0);
		dgram d;
		d.proto = IPPROTO_UDPLITE;
		d.payload = pattern(52);
		d.lenfield = c.coverage;
		// A coverage field of 0 means the sum runs over everything, which the helper expresses as
		// -1.
		d.cover = c.coverage ? c.coverage : -1;
		receive(d);
		// The queue is inspected without a read, which shows that these datagrams are refused on
		// arrival.
		EXPECT_EQ(skb_queue_len(&sk->receive_queue), c.delivered ? 1u : 0u)
			<< "setting " << c.setting << " coverage " << c.coverage;
		if (c.message)
			EXPECT_TRUE(printed(c.message)) << fake_printk_log;
		// Frees the port for the next case and keeps this socket from receiving its datagram.
		udplite_prot.unhash(sk);
	}
}

TEST_F(udp_test, icmp_errors_reach_the_socket)
{
	sock *sk = bound(US, 5000);
	// The quoted datagram went from us to the peer.
	auto quote = [](u8 type, u8 code) {
		// The ICMP header, then the quoted IP header and the first 8 bytes of its payload, which
		// is just enough to reach the ports.
		std::vector<u8> m(8 + 20 + 8);
		m[0] = type;
		m[1] = code;
		m[8] = 0x45;
		m[8 + 9] = IPPROTO_UDP;
		// The quote is of an outgoing datagram, so its source is the local side. The error handler
		// must look the socket up with source and destination swapped compared to a received
		// datagram.
		memcpy(&m[8 + 12], &US, 4);
		memcpy(&m[8 + 16], &PEER, 4);
		m[28] = 5000 >> 8, m[29] = 5000 & 0xff, m[30] = 1234 >> 8, m[31] = 1234 & 0xff;
		return m;
	};
	auto deliver = [&](u8 type, u8 code) {
		std::vector<u8> m = quote(type, code);
		skbuff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 64);
		memcpy(skb_put(skb, (unsigned)m.size()), m.data(), m.size());
		// The handler finds the type and code through the transport header, but expects the data
		// to begin at the quoted IP header. The mark must therefore be set before the 8 bytes are
		// pulled.
		skb_reset_transport_header(skb);
		skb_pull(skb, 8);
		skb->dev = dev;
		udp_protocol.err_handler(skb, 0);
		// The error handler does not take over the packet, so it is freed here.
		kfree_skb(skb);
	};
	// Not connected: only hard errors of connected sockets are reported.
	deliver(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH);
	EXPECT_EQ(sk->err, 0);
	// The state alone makes the socket count as connected for error reporting. Its peer fields
	// stay empty, so the lookup still finds it by local address and port.
	sk->state = TCP_ESTABLISHED;
	deliver(ICMP_SOURCE_QUENCH, 0);
	EXPECT_EQ(sk->err, 0);
	deliver(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH);
	EXPECT_EQ(sk->err, ECONNREFUSED);
	// Cleared after each reported error, so the next check sees just what its own message caused.
	sk->err = 0;
	deliver(ICMP_TIME_EXCEEDED, 0); // soft
	EXPECT_EQ(sk->err, 0);
	deliver(ICMP_PARAMETERPROB, 0);
	EXPECT_EQ(sk->err, EPROTO);
	sk->err = 0;
	// Without path MTU discovery the socket has no use for a "fragmentation needed" error and is
	// not told. With discovery on, the same message becomes EMSGSIZE.
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	deliver(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED);
	EXPECT_EQ(sk->err, 0);
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DO;
	deliver(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED);
	EXPECT_EQ(sk->err, EMSGSIZE);
	// With the receive-error option soft errors are reported too.
	sk->err = 0;
	inet_sk(sk)->recverr = 1;
	deliver(ICMP_TIME_EXCEEDED, 0);
	EXPECT_EQ(sk->err, EHOSTUNREACH);
	// No socket: ICMP's InErrors.
	udp_prot.unhash(sk);
	// Compared with a value from before, since the ICMP counters are not assumed to start at 0.
	unsigned long before = icmp_mib(ICMP_MIB_INERRORS);
	deliver(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH);
	EXPECT_EQ(icmp_mib(ICMP_MIB_INERRORS), before + 1);
}

TEST_F(udp_test, too_short_for_a_header)
{
	bound(US, 5000);
	skbuff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	// Built by hand because the datagram has no complete UDP header.
	auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = PEER;
	iph->daddr = US;
	// Six bytes after the IP header, two short of a UDP header.
	memset(skb_put(skb, 6), 0, 6);
	skb_reset_network_header(skb);
	skb_pull(skb, sizeof(iphdr));
	skb_reset_transport_header(skb);
	skb->dev = dev;
	// The packet owns a reference to its route and drops it when freed, so one is taken here to
	// keep the shared route's count balanced.
	dst_hold(&in_rt->dst);
	skb->dst = &in_rt->dst;
	EXPECT_EQ(udp_protocol.handler(skb), 0);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
	// Ports and length cannot be read from such a packet, so it is counted without a message.
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
}

TEST_F(udp_test, owned_socket_takes_datagrams_on_its_backlog)
{
	sock *sk = bound(US, 5000);
	dgram d;
	d.payload = pattern(20);
	// Stands for a process in the middle of a call on the socket. The receive path must not touch
	// the queue then and parks the datagram on the backlog.
	lock_sock(sk);
	receive(d);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 0u);
	EXPECT_NE(sk->backlog.head, nullptr);
	// Releasing the lock processes the backlog, and the datagram moves to the receive queue in the
	// usual way.
	release_sock(sk);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	EXPECT_EQ(recv_from(sk, 64).data, d.payload);
}

TEST_F(udp_test, full_receive_buffer_drops)
{
	sock *sk = bound(US, 5000);
	dgram d;
	d.payload = pattern(20);
	receive(d);
	ASSERT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	// Leaves 16 bytes above what the queued datagram is charged. The next one needs more than
	// that, so it is dropped and counted, while the first stays readable.
	sk->rcvbuf = atomic_read(&sk->rmem_alloc) + 16;
	receive(d);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	EXPECT_EQ(mib(UDP_MIB_INERRORS), 1u);
}

TEST_F(udp_test, namespaces_keep_their_sockets)
{
	net_namespace *other = clone_isolated();
	// Allocated directly, because the socket has to belong to the other namespace from the start.
	sock *sk = sk_alloc(other, PF_INET, GFP_KERNEL, &udp_prot);
	sock_init_data(nullptr, sk);
	// Put on the same list as the sockets the fixture makes.
	socks.push_back(sk);
	EXPECT_EQ(bind_to(sk, 0, 5000), 0);
	EXPECT_EQ(bind_to(new_sock(), 0, 5000), 0) << "ports are per namespace";
	EXPECT_EQ(sock_prot_inuse_get(other, &udp_prot), 1);
	sock *got = udp4_lib_lookup(&init_net, PEER, cpu_to_be16(1), US, cpu_to_be16(5000), 9);
	// The two wildcard sockets on port 5000 differ just in their namespace, so the lookup has to
	// compare it; the port alone would match either.
	EXPECT_NE(got, sk);
	if (got)
		sock_put(got);
	got = udp4_lib_lookup(other, PEER, cpu_to_be16(1), US, cpu_to_be16(5000), 9);
	EXPECT_EQ(got, sk);
	if (got)
		sock_put(got);
}

} // namespace
