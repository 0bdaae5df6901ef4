// What raw sockets receive: copies of local datagrams of their protocol
// (the ICMP filter on protocol 1), the protocol-unreachable they suppress,
// ICMP errors about their own datagrams, the receive call, and the
// namespace and address matching.
#include "raw_fixture.h"
#include <orvane/abi/errqueue.h>

namespace {

using Receive = raw_test;

// Protocol 253 delivered locally, counted: the copy goes next to it.
int proto253_seen;
// Takes ownership of the packet it is given and frees it. The raw sockets' copies are separate
// buffers, so they stay queued after this returns.
int proto253_rcv(struct skbuff *skb)
{
	proto253_seen++;
	kfree_skb(skb);
	return 0;
}
// Registered by pointer and never removed, so it has static storage and outlives the test that
// adds it.
const inet_protocol_entry proto253 = {.handler = proto253_rcv, .err_handler = nullptr, .gso_send_check = nullptr,
				      .gso_segment = nullptr, .gro_receive = nullptr, .gro_complete = nullptr,
				      .flags = INET_PROTO_NETNS_OK};

int queued(struct sock *sk) { return (int)skb_queue_len(&sk->receive_queue); }

// A received copy starts at the IP header.
std::vector<u8> first(struct sock *sk)
{
	// Peeks without dequeuing, so a test can look at the same packet again and the queue length
	// does not change. An empty queue gives an empty vector.
	struct skbuff *skb = skb_peek(&sk->receive_queue);
	return skb ? raw_test::bytes(skb) : std::vector<u8>{};
}

TEST_F(Receive, CopiesOfTheProtocolWithTheirIpHeader)
{
	struct sock *udp = raw_sock(IPPROTO_UDP);
	struct sock *icmp_sk = raw_sock(IPPROTO_ICMP);
	// A UDP header and four bytes of data: source port 0x0400 (1024), destination port 0x0035
	// (53), length 0x000c (8 + 4 = 12), and checksum 0, which in IPv4 means none was computed.
	std::vector<u8> udp_payload = {0x04, 0x00, 0x00, 0x35, 0x00, 0x0c, 0x00, 0x00, 'a', 'b', 'c', 'd'};
	struct skbuff *skb = datagram(IPPROTO_UDP, udp_payload);
	// The bytes are saved first because receive() hands the packet over, and it may be freed
	// before the comparison.
	std::vector<u8> whole = bytes(skb);
	receive(skb);
	ASSERT_EQ(queued(udp), 1);
	EXPECT_EQ(first(udp), whole);
	EXPECT_EQ(queued(icmp_sk), 0);

	// Next to the protocol's own handler, every socket of it gets one.
	static bool added = inet_add_protocol(&proto253, 253) == 0;
	// The static initialiser registers the handler once per process, so a repeated run of this
	// test sees the first result instead of trying to add protocol 253 again.
	ASSERT_TRUE(added);
	struct sock *a = raw_sock(253), *b = raw_sock(253);
	// The counter is shared by the whole file and outlives a test run, so it starts from 0 here.
	proto253_seen = 0;
	receive(datagram(253, {1, 2, 3}));
	EXPECT_EQ(proto253_seen, 1);
	EXPECT_EQ(queued(a), 1);
	EXPECT_EQ(queued(b), 1);
}

TEST_F(Receive, MatchesNamespaceAddressesAndInterface)
{
	struct net_namespace *other = clone_isolated();
	struct sock *elsewhere = raw_sock(200, other);
	struct sock *any = raw_sock(200);
	struct sock *bound_other = raw_sock(200);
	inet_sk(bound_other)->rcv_saddr = ip("10.0.0.9");
	struct sock *conn_other = raw_sock(200);
	inet_sk(conn_other)->daddr = ip("10.0.0.3");
	struct sock *dev_other = raw_sock(200);
	// An interface index that the receiving device does not have.
	dev_other->bound_dev_if = dev->ifindex + 100;
	struct sock *exact = raw_sock(200);
	inet_sk(exact)->rcv_saddr = ip("10.0.0.1");
	inet_sk(exact)->daddr = ip("10.0.0.2");
	exact->bound_dev_if = dev->ifindex;

	receive(datagram(200, {9}));
	EXPECT_EQ(queued(any), 1);
	EXPECT_EQ(queued(exact), 1);
	EXPECT_EQ(queued(elsewhere), 0);
	EXPECT_EQ(queued(bound_other), 0);
	EXPECT_EQ(queued(conn_other), 0);
	EXPECT_EQ(queued(dev_other), 0);
}

TEST_F(Receive, IcmpFilterDropsFilteredTypesBelow32Only)
{
	struct sock *sk = raw_sock(IPPROTO_ICMP);
	// A set bit drops the ICMP type of that number: echo request is type 8, so the mask is 0x100
	// and echo reply, type 0, still passes.
	struct icmp_filter f = {.data = 1u << ICMP_ECHO};
	ASSERT_EQ(raw_prot.setsockopt(sk, SOL_RAW, ICMP_FILTER, const_io_buf::kernel(&f), sizeof(f)), 0);

	receive(datagram(IPPROTO_ICMP, icmp(ICMP_ECHO, 0, 0x10001)));
	EXPECT_EQ(queued(sk), 0) << "echo request filtered";
	sent_frames.clear(); // ICMP's own reply

	receive(datagram(IPPROTO_ICMP, icmp(ICMP_ECHOREPLY, 0, 0x10001)));
	ASSERT_EQ(queued(sk), 1) << "echo reply passes";
	// Byte 20 is the ICMP type, the first byte after the 20-byte IP header the copy starts with.
	EXPECT_EQ(first(sk)[20], ICMP_ECHOREPLY);

	// All 32 bits drop types 0 to 31. Type 40 has no bit, so it joins the echo reply still in the
	// queue and the length becomes 2.
	f.data = 0xffffffff;
	ASSERT_EQ(raw_prot.setsockopt(sk, SOL_RAW, ICMP_FILTER, const_io_buf::kernel(&f), sizeof(f)), 0);
	receive(datagram(IPPROTO_ICMP, icmp(40, 0)));
	EXPECT_EQ(queued(sk), 2) << "type 40 is past the filter";

	// A message too short for its header matches but is not delivered.
	f.data = 0;
	ASSERT_EQ(raw_prot.setsockopt(sk, SOL_RAW, ICMP_FILTER, const_io_buf::kernel(&f), sizeof(f)), 0);
	// Four bytes of ICMP, where the header needs eight. The filter is cleared first so that it
	// cannot be what stops the message.
	struct skbuff *skb = datagram(IPPROTO_ICMP, {ICMP_ECHOREPLY, 0, 0, 0});
	skb->dev = dev;
	// Calling the delivery directly skips IPv4's receive, so the test sets the device and moves
	// the data start past the IP header itself.
	skb_pull(skb, 20);
	// 1 reports that a socket matched, even though the queue stays at 2. The call does not consume
	// the packet, so the test frees it.
	EXPECT_EQ(raw_deliver_local(skb, IPPROTO_ICMP), 1);
	EXPECT_EQ(queued(sk), 2);
	kfree_skb(skb);
}

TEST_F(Receive, UnknownProtocolWithARawSocketIsNoProtocolUnreachable)
{
	// Counts sent datagrams of at least 28 bytes (20 of IP header, 8 of ICMP header) whose
	// protocol byte 9 is ICMP and whose type and code, at 20 and 21, say protocol unreachable.
	auto unreachables = [] {
		int n = 0;
		for (auto &d : sent_ip())
			n += d.size() >= 28 && d[9] == IPPROTO_ICMP && d[20] == ICMP_DEST_UNREACH && d[21] == ICMP_PROT_UNREACH;
		return n;
	};
	receive(datagram(201, {1, 2, 3, 4}));
	EXPECT_EQ(unreachables(), 1) << "nobody takes protocol 201";

	// A socket that drops what it is given still counts as a taker.
	struct sock *sk = raw_sock(201);
	// With no receive buffer space the copy cannot be queued, which shows up in the socket's drop
	// counter instead.
	sk->rcvbuf = 0;
	// The unreachable from the first datagram is still recorded and would be counted again below.
	sent_frames.clear();
	receive(datagram(201, {1, 2, 3, 4}));
	EXPECT_EQ(queued(sk), 0);
	EXPECT_EQ(atomic_read(&sk->drops), 1);
	EXPECT_EQ(unreachables(), 0);

	// So does a protocol-1 socket whose filter turns everything away.
	struct sock *icmp_sk = raw_sock(IPPROTO_ICMP);
	raw_info(icmp_sk)->icmp_filter = 0xffffffff;
	// ICMP has a handler of its own, so a missing unreachable would prove nothing for protocol 1.
	// The return value of the direct call is what shows that the socket counted as a taker.
	struct skbuff *skb = datagram(IPPROTO_ICMP, icmp(ICMP_ECHOREPLY, 0));
	skb->dev = dev;
	skb_pull(skb, 20);
	EXPECT_EQ(raw_deliver_local(skb, IPPROTO_ICMP), 1);
	EXPECT_EQ(queued(icmp_sk), 0);
	kfree_skb(skb);
}

// The datagram we sent that an error quotes: us to the peer, protocol 200.
std::vector<u8> quoted(u8 proto = 200)
{
	// 20 bytes of IP header plus the first 8 bytes of payload, the least an ICMP error quotes. The
	// payload bytes run from 0xb4 to 0xbb, so a wrong offset shows in the comparison.
	std::vector<u8> q(28, 0);
	q[0] = 0x45;
	q[3] = 28;
	q[8] = 64;
	q[9] = proto;
	__be32 s = ip("10.0.0.1"), d = ip("10.0.0.2");
	std::memcpy(&q[12], &s, 4);
	std::memcpy(&q[16], &d, 4);
	u16 sum = csum_fold(csum_partial(q.data(), 20, 0));
	std::memcpy(&q[10], &sum, 2);
	for (int i = 20; i < 28; i++)
		q[i] = (u8)(0xa0 + i);
	return q;
}

TEST_F(Receive, IcmpErrorsReachConnectedAndRecverrSockets)
{
	// One ICMP error, the socket settings it meets and the outcome. Fatal errors reach a connected
	// socket through its error field; soft ones such as net unreachable need recverr, which also
	// queues the quoted packet. Source quench is ignored even with both set.
	struct err_case {
		const char *what;
		u8 type, code;
		bool connected, recverr, hdrincl;
		u8 pmtudisc;
		int err;      // sk->err afterwards
		bool queued;  // on the error queue
	};
	const err_case cases[] = {
		{"port unreachable, connected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, true, false, false, 0, ECONNREFUSED, false},
		{"unconnected, no recverr", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, false, false, false, 0, 0, false},
		{"net unreachable is soft", ICMP_DEST_UNREACH, ICMP_NET_UNREACH, true, false, false, 0, 0, false},
		{"net unreachable with recverr", ICMP_DEST_UNREACH, ICMP_NET_UNREACH, false, true, false, 0, ENETUNREACH, true},
		{"frag needed, no discovery", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, false, false, IP_PMTUDISC_DONT, 0, false},
		{"frag needed, discovery", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, false, false, IP_PMTUDISC_DO, EMSGSIZE, false},
		{"source quench", ICMP_SOURCE_QUENCH, 0, true, true, false, 0, 0, false},
		{"parameter problem", ICMP_PARAMETERPROB, 0, true, false, false, 0, EPROTO, false},
		{"time exceeded", ICMP_TIME_EXCEEDED, 0, true, false, false, 0, 0, false},
		{"time exceeded with recverr, header included", ICMP_TIME_EXCEEDED, 0, false, true, true, 0, EHOSTUNREACH, true},
	};
	for (const err_case &c : cases) {
		SCOPED_TRACE(c.what);
		struct sock *sk = raw_sock(200);
		struct ipv4_sock *inet = inet_sk(sk);
		inet->recverr = c.recverr;
		inet->hdrincl = c.hdrincl;
		inet->pmtudisc = c.pmtudisc;
		if (c.connected) {
			inet->daddr = ip("10.0.0.2");
			sk->state = TCP_ESTABLISHED;
		}
		// The word after the checksum depends on the error: the next-hop MTU (1400) in its low
		// half for fragmentation needed, or the offset of the bad byte (8) in its top byte for a
		// parameter problem. The code alone picks the first, since no other row uses that value.
		u32 rest = c.code == ICMP_FRAG_NEEDED ? 1400 : c.type == ICMP_PARAMETERPROB ? 0x08000000 : 0;
		receive(datagram(IPPROTO_ICMP, icmp(c.type, c.code, rest, quoted())));
		EXPECT_EQ(sk->err, c.err);
		ASSERT_EQ(skb_queue_len(&sk->error_queue), c.queued ? 1u : 0u);
		if (c.queued) {
			struct skbuff *e = skb_peek(&sk->error_queue);
			EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_errno, (u32)c.err);
			EXPECT_EQ(SKB_EXT_ERR(e)->port, 0);
			std::vector<u8> q = quoted();
			// A header-included socket gets all 28 quoted bytes back, the others only the 8 after
			// the IP header.
			std::vector<u8> want = c.hdrincl ? q : std::vector<u8>(q.begin() + 20, q.end());
			EXPECT_EQ(bytes(e), want) << "the payload";
		}
		// The socket goes before the next case, or it would match protocol 200 there too. It must
		// also leave the list, because TearDown closes whatever is still in it.
		raw_prot.close(sk, 0);
		socks.pop_back();
		sent_frames.clear();
	}
}

TEST_F(Receive, RecvmsgCopiesFromTheHeaderAndTruncates)
{
	struct sock *sk = raw_sock(200);
	struct skbuff *skb = datagram(200, {1, 2, 3, 4, 5, 6});
	std::vector<u8> whole = bytes(skb);
	receive(skb);
	receive(datagram(200, {7}));

	// Returns the call's result together with the message flags it set. The 1 before the flags
	// asks not to wait, so an empty queue gives an error instead of blocking the test.
	auto recv = [&](size_t len, int flags, std::vector<u8> &out, struct sockaddr_in *sin, int *alen) {
		out.assign(len, 0);
		struct iovec iov = {(void __user *)out.data(), len};
		struct msghdr msg = {};
		msg.msg_name = sin;
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_kernel = true;
		int r = raw_prot.recvmsg(nullptr, sk, &msg, len, 1, flags, alen);
		return std::make_pair(r, msg.msg_flags);
	};
	std::vector<u8> got;
	struct sockaddr_in sin;
	// Filled with 0xff so that the zero port checked below must have been written by the call.
	std::memset(&sin, 0xff, sizeof(sin));
	int alen = 0;
	auto [n, mflags] = recv(10, MSG_TRUNC, got, &sin, &alen);
	// 20 bytes of header and 6 of payload, although only 10 fit the buffer. The 16 bytes left over
	// are discarded: the next call returns the second datagram, 20 + 1 = 21 bytes.
	EXPECT_EQ(n, 26) << "the full length with MSG_TRUNC";
	EXPECT_TRUE(mflags & MSG_TRUNC);
	EXPECT_EQ(got, std::vector<u8>(whole.begin(), whole.begin() + 10));
	EXPECT_EQ(alen, 16);
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_port, 0);
	EXPECT_EQ(sin.sin_addr.s_addr, ip("10.0.0.2"));

	auto [n2, mflags2] = recv(100, 0, got, nullptr, nullptr);
	EXPECT_EQ(n2, 21);
	EXPECT_FALSE(mflags2 & MSG_TRUNC);
	auto [n3, f3] = recv(100, 0, got, nullptr, nullptr);
	(void)f3;
	EXPECT_EQ(n3, -EAGAIN);
	auto [n4, f4] = recv(100, MSG_OOB, got, nullptr, nullptr);
	(void)f4;
	EXPECT_EQ(n4, -EOPNOTSUPP);
}

TEST_F(Receive, IoctlQueueLengths)
{
	struct sock *sk = raw_sock(200);
	auto *u = (int *)ubase;
	ASSERT_EQ(raw_prot.ioctl(sk, (int)FIONREAD, (unsigned long)u), 0);
	EXPECT_EQ(*u, 0);
	receive(datagram(200, {1, 2, 3}));
	receive(datagram(200, {1}));
	ASSERT_EQ(raw_prot.ioctl(sk, (int)FIONREAD, (unsigned long)u), 0);
	// 20 + 3 bytes: the size of the next datagram to be read, not the 44 bytes queued in total.
	EXPECT_EQ(*u, 23) << "the first datagram";
	ASSERT_EQ(raw_prot.ioctl(sk, (int)TIOCOUTQ, (unsigned long)u), 0);
	EXPECT_EQ(*u, 0);
	EXPECT_EQ(raw_prot.ioctl(sk, 0x1234, (unsigned long)u), -ENOIOCTLCMD);
	// Address 8 cannot be written, so storing the answer fails.
	EXPECT_EQ(raw_prot.ioctl(sk, (int)FIONREAD, 8), -EFAULT);
}

} // namespace
