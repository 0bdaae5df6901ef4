// IPv4 and ICMP tracking through the registered hooks.
#include "nf4_fixture.h"
#include <orvane/abi/in.h>

using nf4_track = nf4_test;

// Follows one ping through both directions: the request runs PRE_ROUTING and LOCAL_IN, which
// confirms its connection, and the answer leaves through LOCAL_OUT and POST_ROUTING and must find
// that same connection.
TEST_F(nf4_track, EchoRequestOpensAndItsReplyIsTheReplyDirection)
{
	skbuff *req = ip_pkt(IPPROTO_ICMP, PEER, US, icmp_msg(8, 0, 0x1234));
	ASSERT_EQ(receive_pkt(req), 1);
	ip_conntrack_info ctinfo;
	nf_conn *ct = ct_of(req, &ctinfo);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(ctinfo, CTINFO_NEW);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	// The reply tuple is the request's inverted: type 8 becomes 0, the identifier 0x1234 stays,
	// and the source becomes US. The answer sent below is looked up by exactly these values.
	const nf_conntrack_tuple &r = ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	EXPECT_EQ(r.dst.u.icmp.type, 0);
	EXPECT_EQ(r.src.u.icmp.id, cpu_to_be16(0x1234));
	EXPECT_EQ(r.src.u3.ip, US);

	skbuff *rep = ip_pkt(IPPROTO_ICMP, US, PEER, icmp_msg(0, 0, 0x1234), 0, 0, out_rt);
	ASSERT_EQ(send_pkt(rep), 1);
	EXPECT_EQ(ct_of(rep, &ctinfo), ct);
	EXPECT_EQ(ctinfo, CTINFO_ESTABLISHED_REPLY);

	// A reply nobody asked for opens nothing.
	u32 invalid = stat().invalid;
	// Identifier 0x99 belongs to no connection. The packet still goes on (1), only without a
	// connection, and the counter rises by one for the whole walk over both hooks.
	skbuff *lone = ip_pkt(IPPROTO_ICMP, PEER, US, icmp_msg(0, 0, 0x99));
	ASSERT_EQ(receive_pkt(lone), 1);
	EXPECT_EQ(ct_of(lone), nullptr);
	EXPECT_EQ(stat().invalid, invalid + 1);
}

// An ICMP error quoting a datagram of a tracked UDP flow joins that flow;
// its direction is that of the error, opposite to the quoted datagram.
TEST_F(nf4_track, ErrorsJoinTheQuotedConnection)
{
	skbuff *first = ip_pkt(IPPROTO_UDP, PEER, US, dgram{.sport = 1000, .dport = 53, .src = PEER, .dst = US}.bytes());
	ASSERT_EQ(receive_pkt(first), 1);
	nf_conn *ct = ct_of(first);
	ASSERT_NE(ct, nullptr);

	struct {
		__be32 q_src, q_dst;
		u16 q_sport, q_dport;
		__be32 from, to;
		ip_conntrack_info want;
	} cases[] = {
		// The quoted datagram went the original way: the error travels back.
		{PEER, US, 1000, 53, US, PEER, CTINFO_RELATED_REPLY},
		// The quoted datagram was our reply: the error travels our way.
		{US, PEER, 53, 1000, PEER, US, CTINFO_RELATED},
	};
	for (auto &c : cases) {
		// A bare 20-byte IP header: 0x45 is version 4 with 5 words, byte 9 the protocol, bytes 12
		// and 16 the addresses. Length and checksum stay zero, and the connection is found without
		// them.
		std::vector<u8> quoted(20);
		quoted[0] = 0x45;
		quoted[9] = IPPROTO_UDP;
		memcpy(&quoted[12], &c.q_src, 4);
		memcpy(&quoted[16], &c.q_dst, 4);
		std::vector<u8> udp = dgram{.sport = c.q_sport, .dport = c.q_dport, .src = c.q_src, .dst = c.q_dst}.bytes();
		quoted.insert(quoted.end(), udp.begin(), udp.end());
		skbuff *err = ip_pkt(IPPROTO_ICMP, c.from, c.to, icmp_msg(3, 3, 0, quoted));
		// Both errors enter at PRE_ROUTING, even the one sent from US, so the expected direction
		// comes from the quoted tuple and not from the hook.
		ASSERT_EQ(hook(NF_INET_PRE_ROUTING, err), 1);
		ip_conntrack_info ctinfo;
		EXPECT_EQ(ct_of(err, &ctinfo), ct);
		EXPECT_EQ(ctinfo, c.want);
	}

	// An error quoting what was never tracked is related to nothing.
	std::vector<u8> quoted(20);
	quoted[0] = 0x45;
	quoted[9] = IPPROTO_UDP;
	memcpy(&quoted[12], &PEER, 4);
	memcpy(&quoted[16], &US, 4);
	// Ports 7 and 9 differ from the flow's 1000 and 53, so neither direction of the tracked
	// connection matches, though the addresses do.
	std::vector<u8> udp = dgram{.sport = 7, .dport = 9}.bytes();
	quoted.insert(quoted.end(), udp.begin(), udp.end());
	skbuff *err = ip_pkt(IPPROTO_ICMP, US, PEER, icmp_msg(3, 3, 0, quoted));
	ASSERT_EQ(hook(NF_INET_PRE_ROUTING, err), 1);
	EXPECT_EQ(ct_of(err), nullptr);
}

TEST_F(nf4_track, BadTypesAndChecksumsAreUntrackedAndLoggedOnlyWhenAsked)
{
	// log_invalid selects what is logged: 0 nothing, a protocol number that protocol alone, 255
	// all of them; hence IPPROTO_UDP keeps an ICMP complaint silent. The fifth message has 4 bytes
	// where an ICMP header needs 8. The last carries the sum 0x1234, while its words 0x0800, 1 and
	// 1 add up to 0x0802 and would need 0xf7fd.
	struct {
		unsigned int log_invalid;
		std::vector<u8> msg;
		const char *text; // nullptr: nothing logged
	} cases[] = {
		{0, icmp_msg(40, 0, 1), nullptr},
		{IPPROTO_ICMP, icmp_msg(40, 0, 1), "nf_ct_icmp: invalid ICMP type "},
		{255, icmp_msg(40, 0, 1), "nf_ct_icmp: invalid ICMP type "},
		{IPPROTO_UDP, icmp_msg(40, 0, 1), nullptr},
		{255, {8, 0, 0, 0}, "nf_ct_icmp: short packet "},
		{255, {8, 0, 0x12, 0x34, 0, 1, 0, 1}, "nf_ct_icmp: bad HW ICMP checksum "},
	};
	for (auto &c : cases) {
		init_net.ct.sysctl_log_invalid = c.log_invalid;
		logged.clear();
		jiffies += 100000; // a fresh rate-limit window
		skbuff *skb = ip_pkt(IPPROTO_ICMP, PEER, US, c.msg);
		// An invalid packet is not dropped: the walk answers 1 and the packet merely has no
		// connection attached.
		ASSERT_EQ(receive_pkt(skb), 1);
		EXPECT_EQ(ct_of(skb), nullptr);
		if (c.text) {
			ASSERT_EQ(logged.size(), 1u);
			EXPECT_EQ(logged[0], c.text);
		} else {
			EXPECT_TRUE(logged.empty());
		}
	}
	EXPECT_EQ(atomic_read(&init_net.ct.count), 0);
}

TEST_F(nf4_track, ShortLocalPacketsPassUntracked)
{
	// A raw socket's 19 bytes, and a header length below 5 words.
	std::vector<u8> body = icmp_msg(8, 0, 5);
	skbuff *skb = ip_pkt(IPPROTO_ICMP, US, PEER, body, 0, 0, out_rt);
	// Cut after ip_pkt has built the header, so one byte of the 20-byte minimum is missing.
	skb_trim(skb, 19);
	EXPECT_EQ(hook(NF_INET_LOCAL_OUT, skb), 1);
	EXPECT_EQ(ct_of(skb), nullptr);

	skbuff *bad = ip_pkt(IPPROTO_ICMP, US, PEER, body, 0, 0, out_rt);
	ip_hdr(bad)->ihl = 4;
	EXPECT_EQ(hook(NF_INET_LOCAL_OUT, bad), 1);
	EXPECT_EQ(ct_of(bad), nullptr);

	// A whole one is tracked.
	skbuff *ok = ip_pkt(IPPROTO_ICMP, US, PEER, body, 0, 0, out_rt);
	// With LOCAL_OUT alone the connection is attached to the packet but not yet confirmed.
	EXPECT_EQ(hook(NF_INET_LOCAL_OUT, ok), 1);
	EXPECT_NE(ct_of(ok), nullptr);
}

// A helper given to a connection before it is confirmed.
static int helper_verdict;
static int helper_calls;
static unsigned int helper_protoff;
// Records the call and answers whatever verdict the running case has put in helper_verdict.
static int test_help(skbuff *, unsigned int protoff, nf_conn *, ip_conntrack_info)
{
	helper_calls++;
	helper_protoff = protoff;
	return helper_verdict;
}
static int seq_adjust_answer;
static int seq_adjust_calls;
static int test_seq_adjust(skbuff *, nf_conn *, ip_conntrack_info)
{
	seq_adjust_calls++;
	return seq_adjust_answer;
}

// Runs the confirming step at LOCAL_IN: the helper first, then the sequence adjustment if the
// connection asks for it, then confirmation. A refusal by either of the first two drops the packet
// and leaves the connection unconfirmed.
TEST_F(nf4_track, HelperAndSequenceFixUpOnTheWayOut)
{
	static nf_conntrack_helper helper = {};
	strcpy(helper.name, "test");
	helper.help = test_help;

	// An adjustment that is asked for fails both when no function is installed and when the
	// function answers 0; only a nonzero answer lets the packet go on.
	struct {
		int verdict;
		bool seq_adjust;
		int (*fixup)(skbuff *, nf_conn *, ip_conntrack_info);
		int answer;
		int want; // what the hook walk answers
		bool confirmed;
	} cases[] = {
		{VERDICT_ACCEPT, false, nullptr, 0, 1, true},
		{VERDICT_ACCEPT, true, nullptr, 0, -EPERM, false},
		{VERDICT_ACCEPT, true, test_seq_adjust, 0, -EPERM, false},
		{VERDICT_ACCEPT, true, test_seq_adjust, 1, 1, true},
		{VERDICT_DROP, false, nullptr, 0, -EPERM, false},
	};
	u16 port = 2000;
	for (auto &c : cases) {
		SCOPED_TRACE(port);
		// A new source port per case, 2000 to 2004, gives each packet a connection of its own.
		skbuff *skb = ip_pkt(IPPROTO_UDP, PEER, US, dgram{.sport = port++, .dport = 53}.bytes());
		ASSERT_EQ(hook(NF_INET_PRE_ROUTING, skb), 1);
		nf_conn *ct = ct_of(skb);
		ASSERT_NE(ct, nullptr);
		// A dropped packet gives up its reference to the connection, which is still examined after
		// the hook; this extra one keeps it alive until nf_ct_put.
		nf_conntrack_get(&ct->ct_general);
		nf_conn_helper_ext *help = nf_ct_helper_ext_add(ct, GFP_ATOMIC);
		ASSERT_NE(help, nullptr);
		help->helper = &helper;
		if (c.seq_adjust)
			nf_ct_set_status(ct, CT_SEQ_ADJUST);
		helper_verdict = c.verdict;
		helper_calls = seq_adjust_calls = 0;
		seq_adjust_answer = c.answer;
		nf_nat_seq_adjust_hook = c.fixup;
		logged.clear();
		u32 drops = stat().drop;

		// take_passed must remove the packet from the list first: the hook may free it, and
		// free_packets would then free it a second time.
		EXPECT_EQ(hook(NF_INET_LOCAL_IN, take_passed(skb)), c.want);
		EXPECT_EQ(helper_calls, 1);
		// The transport header starts right after a 20-byte IP header without options.
		EXPECT_EQ(helper_protoff, 20u);
		EXPECT_EQ(seq_adjust_calls, c.seq_adjust && c.fixup ? 1 : 0);
		EXPECT_EQ(nf_ct_is_confirmed(ct), c.confirmed);
		// The two kinds of drop show differently: the helper's is logged with the helper's name in
		// the prefix, a failed adjustment logs nothing and raises the drop counter by one.
		if (c.verdict != VERDICT_ACCEPT) {
			ASSERT_EQ(logged.size(), 1u);
			EXPECT_EQ(logged[0], "nf_ct_test: dropping packet");
		} else {
			EXPECT_TRUE(logged.empty());
			EXPECT_EQ(stat().drop, drops + (c.want == 1 ? 0 : 1));
		}
		nf_ct_put(ct);
	}
	nf_nat_seq_adjust_hook = nullptr;
}

TEST_F(nf4_track, OriginalDestinationOption)
{
	char *ubuf = (char *)host_user_map(64);
	int len = 16;
	sock *udp = new_sock();
	// The protocol of this socket was not set to TCP, and the option answers for TCP sockets only.
	EXPECT_EQ(nf_getsockopt(udp, NFPROTO_IPV4, 80, io_buf::user(ubuf), &len), -ENOPROTOOPT);

	// A TCP flow to 10.9.9.9:80 whose replies were made to come from
	// US:8080, as a redirect would.
	const __be32 ORIG = __builtin_bswap32(0x0a090909);
	std::vector<u8> seg(20);
	// Port 4000 is 0x0fa0, stored as bytes 0x0f and 0xa0. 0x50 gives a header of 5 words and 0x02
	// is the SYN flag.
	seg[0] = 4000 >> 8, seg[1] = 4000 & 0xff, seg[2] = 0, seg[3] = 80, seg[12] = 0x50, seg[13] = 0x02;
	seg[14] = 0x10; // a window, and a sum the tracker checks on the way in
	u16 sum = (u16)~ones_sum(seg, pseudo_start(PEER, ORIG, IPPROTO_TCP, (u32)seg.size()));
	seg[16] = (u8)(sum >> 8), seg[17] = (u8)sum;
	skbuff *syn = ip_pkt(IPPROTO_TCP, PEER, ORIG, seg);
	ASSERT_EQ(hook(NF_INET_PRE_ROUTING, syn), 1);
	nf_conn *ct = ct_of(syn);
	ASSERT_NE(ct, nullptr);
	// Done between the two hooks because the reply tuple may change only until LOCAL_IN confirms
	// the connection. The reply turns from ORIG:80 to PEER:4000 into US:8080 to PEER:4000, while
	// the original tuple keeps ORIG:80, which the option returns.
	nf_conntrack_tuple reply = ct->tuplehash[IP_CT_DIR_REPLY].tuple;
	reply.src.u3.ip = US;
	reply.src.u.tcp.port = cpu_to_be16(8080);
	nf_conntrack_alter_reply(ct, &reply);
	ASSERT_EQ(hook(NF_INET_LOCAL_IN, take_passed(syn)), 1);

	sock *tcp = new_sock();
	tcp->protocol = IPPROTO_TCP;
	ipv4_sock *inet = inet_sk(tcp);
	// The socket's own and peer addresses have to equal the altered reply tuple, since they are
	// the key by which the connection is found.
	inet->rcv_saddr = US;
	inet->sport = cpu_to_be16(8080);
	inet->daddr = PEER;
	inet->dport = cpu_to_be16(4000);

	// One byte less than a sockaddr_in.
	len = 15;
	EXPECT_EQ(nf_getsockopt(tcp, NFPROTO_IPV4, 80, io_buf::user(ubuf), &len), -EINVAL);
	len = 16;
	// The filler makes the sin_zero check below meaningful: those bytes are zero only if the
	// option wrote them.
	memset(ubuf, 0xee, 16);
	ASSERT_EQ(nf_getsockopt(tcp, NFPROTO_IPV4, 80, io_buf::user(ubuf), &len), 0);
	sockaddr_in sin;
	memcpy(&sin, ubuf, sizeof(sin));
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_port, cpu_to_be16(80));
	EXPECT_EQ(sin.sin_addr.s_addr, ORIG);
	for (u8 z : sin.sin_zero)
		EXPECT_EQ(z, 0);
	int refs = atomic_read(&ct->ct_general.use);

	// No connection has peer port 4001, so the lookup finds nothing and must leave the existing
	// connection's count alone.
	inet->dport = cpu_to_be16(4001);
	EXPECT_EQ(nf_getsockopt(tcp, NFPROTO_IPV4, 80, io_buf::user(ubuf), &len), -ENOENT);
	EXPECT_EQ(atomic_read(&ct->ct_general.use), refs) << "the lookup's reference was kept";
	host_user_unmap();
}

TEST_F(nf4_track, StartUpRegistersTheTrackersAndSettings)
{
	EXPECT_EQ(__nf_ct_l3proto_find(NFPROTO_IPV4), &nf_conntrack_l3proto_ipv4);
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_ICMP), &nf_conntrack_l4proto_icmp);
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_UDP), &nf_conntrack_l4proto_udp4);
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_TCP), &nf_conntrack_l4proto_tcp4);
	EXPECT_NE(nf_conntrack_l3proto_ipv4.ctl_table_header, nullptr);
	EXPECT_EQ(nf_ct_icmp_timeout, 30u * HZ);

	// A failing step undoes the earlier ones: ICMP is taken already.
	nf_conntrack_l3proto_ipv4_fini();
	// With no tracker registered the lookup falls back to the generic one and does not return
	// null.
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_UDP), &nf_ct_generic_tracker);
	// Occupying the ICMP slot makes the start-up fail at that step.
	ASSERT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_icmp), 0);
	fake_printk_clear();
	EXPECT_EQ(nf_conntrack_l3proto_ipv4_init(), -EBUSY);
	EXPECT_TRUE(printed("nf_conntrack_ipv4: can't register icmp.\n"));
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_UDP), &nf_ct_generic_tracker);
	EXPECT_EQ(__nf_ct_l4proto_find(NFPROTO_IPV4, IPPROTO_TCP), &nf_ct_generic_tracker);
	int len = 16;
	sock *tcp = new_sock();
	tcp->protocol = IPPROTO_TCP;
	// Protocol and length are acceptable here, so the refusal shows that the socket option was
	// withdrawn as well.
	EXPECT_EQ(nf_getsockopt(tcp, NFPROTO_IPV4, 80, io_buf::kernel(nullptr), &len), -ENOPROTOOPT);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_icmp);
	// Started again because TearDown stops IPv4 tracking and expects it to be running.
	ASSERT_EQ(nf_conntrack_l3proto_ipv4_init(), 0);
}
