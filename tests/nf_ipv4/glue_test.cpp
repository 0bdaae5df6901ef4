// The IPv4 family glue: checksums, queue-time route keys, re-routing, the
// flow key IPsec would see, and defragmentation ahead of tracking.
#include "nf4_fixture.h"
#include <net/xfrm.h>
#include <asm/checksum.h>
#include <orvane/abi/in.h>

using nf4_glue = nf4_test;

TEST_F(nf4_glue, ChecksumByState)
{
	dgram good{.sport = 1, .dport = 2, .payload = pattern(21)};
	dgram bad = good;
	bad.check = 0x1234;
	auto device_sum = [](skbuff *skb) { return csum_partial(skb->data, (int)skb->len, 0); };

	struct {
		const dgram *d;
		u8 ip_summed;
		bool device_sum_right; // for CHECKSUM_COMPLETE
		unsigned int hook;
		bool want_bad;
		u8 want_state;
	} cases[] = {
		{&bad, CHECKSUM_UNNECESSARY, false, NF_INET_PRE_ROUTING, false, CHECKSUM_UNNECESSARY},
		{&bad, CHECKSUM_PARTIAL, false, NF_INET_PRE_ROUTING, false, CHECKSUM_PARTIAL},
		// Only received packets are checked against the device's sum.
		{&bad, CHECKSUM_COMPLETE, false, NF_INET_POST_ROUTING, false, CHECKSUM_COMPLETE},
		{&good, CHECKSUM_COMPLETE, true, NF_INET_PRE_ROUTING, false, CHECKSUM_UNNECESSARY},
		{&good, CHECKSUM_COMPLETE, true, NF_INET_LOCAL_IN, false, CHECKSUM_UNNECESSARY},
		// A wrong device sum is checked again in software.
		{&good, CHECKSUM_COMPLETE, false, NF_INET_PRE_ROUTING, false, CHECKSUM_UNNECESSARY},
		{&good, CHECKSUM_NONE, false, NF_INET_PRE_ROUTING, false, CHECKSUM_UNNECESSARY},
		{&bad, CHECKSUM_NONE, false, NF_INET_PRE_ROUTING, true, CHECKSUM_NONE},
	};
	int i = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(i++);
		skbuff *skb = ip_pkt(IPPROTO_UDP, PEER, US, c.d->bytes());
		skb->ip_summed = c.ip_summed;
		skb->csum = c.device_sum_right ? device_sum(skb) : 0x5555;
		EXPECT_EQ(nf_ip_checksum(skb, c.hook, 20, IPPROTO_UDP) != 0, c.want_bad);
		EXPECT_EQ(skb->ip_summed, c.want_state);
	}

	// The family record carries the same checks.
	EXPECT_EQ(nf_afinfo[NFPROTO_IPV4], &nf_ip_afinfo);
	skbuff *skb = ip_pkt(IPPROTO_UDP, PEER, US, bad.bytes());
	EXPECT_NE(nf_ip_afinfo.checksum(skb, NF_INET_PRE_ROUTING, 20, IPPROTO_UDP), 0);
}

TEST_F(nf4_glue, PartialChecksumCoversTheFirstBytes)
{
	// A UDP-Lite datagram whose sum covers its 8 header bytes only.
	dgram lite{.sport = 1, .dport = 2, .payload = pattern(30), .lenfield = 8, .cover = 8, .proto = IPPROTO_UDPLITE};
	for (u8 state : {(u8)CHECKSUM_NONE, (u8)CHECKSUM_COMPLETE}) {
		skbuff *skb = ip_pkt(IPPROTO_UDPLITE, PEER, US, lite.bytes());
		skb->ip_summed = state;
		skb->csum = 0x5555;
		EXPECT_EQ(nf_ip_checksum_partial(skb, NF_INET_PRE_ROUTING, 20, 8, IPPROTO_UDPLITE), 0);
		EXPECT_EQ(skb->ip_summed, CHECKSUM_UNNECESSARY);
		// The uncovered tail does not count; the covered part does.
		skbuff *tail = ip_pkt(IPPROTO_UDPLITE, PEER, US, lite.bytes());
		tail->data[20 + 8 + 3] ^= 0xff;
		tail->ip_summed = state;
		EXPECT_EQ(nf_ip_checksum_partial(tail, NF_INET_PRE_ROUTING, 20, 8, IPPROTO_UDPLITE), 0);
		skbuff *head = ip_pkt(IPPROTO_UDPLITE, PEER, US, lite.bytes());
		head->data[20 + 1] ^= 0x01;
		head->ip_summed = state;
		EXPECT_NE(nf_ip_checksum_partial(head, NF_INET_PRE_ROUTING, 20, 8, IPPROTO_UDPLITE), 0);
		EXPECT_EQ(head->ip_summed, CHECKSUM_NONE);
	}
	skbuff *skb = ip_pkt(IPPROTO_UDPLITE, PEER, US, lite.bytes());
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	skb->data[21] ^= 1;
	EXPECT_EQ(nf_ip_checksum_partial(skb, NF_INET_PRE_ROUTING, 20, 8, IPPROTO_UDPLITE), 0);
}

// A queued local packet is routed again only when its key changed.
TEST_F(nf4_glue, RerouteAfterTheMarkChanged)
{
	ip_dst *marked = route(0, US, PEER);
	marked->fl.mark = 7;
	cache(marked, PEER, US);

	sock *sk = new_sock();
	inet_sk(sk)->transparent = 1; // the source counts as local without an address table
	skbuff *skb = ip_pkt(IPPROTO_UDP, US, PEER, dgram{.src = US, .dst = PEER}.bytes(), 0, 0, out_rt);
	skb->sk = sk;

	std::vector<char> area(sizeof(nf_queued_packet) + (size_t)nf_ip_afinfo.route_key_size);
	auto *entry = new (area.data()) nf_queued_packet{};
	entry->hook = NF_INET_LOCAL_OUT;
	entry->skb = skb;
	nf_ip_afinfo.saveroute(skb, entry);

	EXPECT_EQ(nf_ip_afinfo.reroute(skb, entry), 0);
	EXPECT_EQ(skb->dst, &out_rt->dst) << "an unchanged key keeps the route";

	skb->mark = 7;
	EXPECT_EQ(nf_ip_afinfo.reroute(skb, entry), 0);
	EXPECT_EQ(skb->dst, &marked->dst);
	EXPECT_EQ(atomic_read(&out_rt->dst.__refcnt), 1) << "the old route was not released";

	// At other hook points nothing is saved or redone.
	entry->hook = NF_INET_POST_ROUTING;
	skb->mark = 0;
	EXPECT_EQ(nf_ip_afinfo.reroute(skb, entry), 0);
	EXPECT_EQ(skb->dst, &marked->dst);

	skb->sk = nullptr;
	forget(skb);
	kfree_skb(skb);
	uncache(marked);
	EXPECT_EQ(atomic_read(&marked->dst.__refcnt), 1);
	free(marked);
}

TEST_F(nf4_glue, FlowKeyOfAPacket)
{
	skbuff *udp = ip_pkt(IPPROTO_UDP, US, PEER, dgram{.sport = 1234, .dport = 53}.bytes(), 0, 0, out_rt);
	ip_hdr(udp)->tos = 0x10;
	udp->mark = 9;
	flow_key fl;
	memset(&fl, 0xaa, sizeof(fl));
	ASSERT_EQ(xfrm_decode_session(udp, &fl, AF_INET), 0);
	EXPECT_EQ(fl.nl.ip4.saddr, US);
	EXPECT_EQ(fl.nl.ip4.daddr, PEER);
	EXPECT_EQ(fl.nl.ip4.tos, 0x10);
	EXPECT_EQ(fl.mark, 0u); // no selector matches on it: the key stays zero there
	EXPECT_EQ(fl.proto, IPPROTO_UDP);
	EXPECT_EQ(fl.uli.ports.sport, cpu_to_be16(1234));
	EXPECT_EQ(fl.uli.ports.dport, cpu_to_be16(53));
	EXPECT_EQ(fl.oif, 0);
	EXPECT_EQ(fl.secid, 0u);

	skbuff *icmp = ip_pkt(IPPROTO_ICMP, US, PEER, icmp_msg(3, 4, 0), 0, 0, out_rt);
	ASSERT_EQ(xfrm_decode_session(icmp, &fl, AF_INET), 0);
	EXPECT_EQ(fl.proto, IPPROTO_ICMP);
	EXPECT_EQ(fl.uli.icmp.type, 3);
	EXPECT_EQ(fl.uli.icmp.code, 4);

	// A later fragment has no ports to give.
	skbuff *frag = ip_pkt(IPPROTO_UDP, US, PEER, pattern(16), 2, 0, out_rt);
	ASSERT_EQ(xfrm_decode_session(frag, &fl, AF_INET), 0);
	EXPECT_EQ(fl.uli.ports.sport, 0);
	EXPECT_EQ(xfrm_decode_session(udp, &fl, AF_INET6), -EAFNOSUPPORT);

	EXPECT_EQ(ip_xfrm_me_harder(udp), 0);
	EXPECT_EQ(udp->dst, &out_rt->dst);
}

// Two fragments of one UDP datagram: the first is held, the second
// completes it, and tracking sees the whole datagram.
TEST_F(nf4_glue, FragmentsAreReassembledAheadOfTracking)
{
	for (unsigned int point : {NF_INET_PRE_ROUTING, NF_INET_LOCAL_OUT}) {
		SCOPED_TRACE(point);
		bool out = point == NF_INET_LOCAL_OUT;
		__be32 s = out ? US : PEER, d = out ? PEER : US;
		std::vector<u8> whole = dgram{.sport = 777, .dport = 53, .payload = pattern(40), .src = s, .dst = d}.bytes();
		std::vector<u8> a(whole.begin(), whole.begin() + 24), b(whole.begin() + 24, whole.end());
		u16 id = out ? 0x4242 : 0x4141;
		skbuff *f1 = ip_pkt(IPPROTO_UDP, s, d, a, IP_MF, id, out ? out_rt : in_rt);
		skbuff *f2 = ip_pkt(IPPROTO_UDP, s, d, b, 24 / 8, id, out ? out_rt : in_rt);
		if (out)
			f1->dev = f2->dev = nullptr;

		EXPECT_EQ(hook(point, f1), 0) << "the first fragment was not held";
		EXPECT_TRUE(passed.empty());
		ASSERT_EQ(hook(point, f2), 1);
		ASSERT_EQ(passed.size(), 1u);
		skbuff *skb = passed[0];
		const iphdr *iph = ip_hdr(skb);
		EXPECT_EQ(be16_to_cpu(iph->tot_len), 20 + whole.size());
		EXPECT_EQ(iph->frag_off, 0);
		EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0) << "the header checksum is stale";
		EXPECT_EQ(skb->len, 20 + whole.size());
		nf_conn *ct = ct_of(skb);
		ASSERT_NE(ct, nullptr);
		EXPECT_EQ(ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.src.u.udp.port, cpu_to_be16(777));
		for (skbuff *p : passed)
			kfree_skb(p);
		passed.clear();
	}
}

// The same through the queue: a packet parked at LOCAL_OUT, its mark
// changed by the queue's reader, leaves on the route for the new mark.
static std::vector<nf_queued_packet *> parked;
static int park(nf_queued_packet *entry, unsigned int)
{
	parked.push_back(entry);
	return 0;
}
static const nf_queue_handler park_qh = {park, "park"};
static unsigned int queue_all(unsigned int, skbuff *, const net_device *, const net_device *, nf_okfn_t)
{
	return verdict_queue(0);
}

TEST_F(nf4_glue, QueuedLocalPacketIsReroutedOnReinject)
{
	ip_dst *marked = route(0, US, PEER);
	marked->fl.mark = 5;
	cache(marked, PEER, US);
	nf_hook_entry qhook = {.hook = queue_all, .pf = NFPROTO_IPV4, .hooknum = NF_INET_LOCAL_OUT, .priority = 0};
	ASSERT_EQ(nf_register_hook(&qhook), 0);
	ASSERT_EQ(nf_register_queue_handler(NFPROTO_IPV4, &park_qh), 0);
	parked.clear();

	sock *sk = new_sock();
	inet_sk(sk)->transparent = 1;
	for (u32 mark : {0u, 5u}) {
		skbuff *skb = ip_pkt(IPPROTO_UDP, US, PEER, dgram{.src = US, .dst = PEER}.bytes(), 0, 0, out_rt);
		skb->sk = sk;
		ASSERT_EQ(hook(NF_INET_LOCAL_OUT, skb), 0);
		ASSERT_EQ(parked.size(), 1u);
		skb->mark = mark;
		nf_reinject(parked[0], VERDICT_ACCEPT);
		parked.clear();
		ASSERT_EQ(passed.size(), 1u);
		EXPECT_EQ(passed[0]->dst, mark ? &marked->dst : &out_rt->dst);
		passed[0]->sk = nullptr;
		kfree_skb(take_passed(passed[0]));
	}

	nf_unregister_queue_handler(NFPROTO_IPV4, &park_qh);
	nf_unregister_hook(&qhook);
	uncache(marked);
	EXPECT_EQ(atomic_read(&marked->dst.__refcnt), 1);
	free(marked);
}
