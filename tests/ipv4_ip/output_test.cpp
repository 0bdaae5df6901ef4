// Output: the header of connection packets (DF, TTL and identification
// rules), the neighbour step, and fragmentation over the copying path and
// the prepared-list path.
#include "ip_fixture.h"
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>

using namespace ipt;

namespace {

struct output_test : ip_fixture {
	ipv4_sock *inet = nullptr;
	sock *sk = nullptr;
	ip_dst *rt = nullptr;

	void SetUp() override
	{
		ip_fixture::SetUp();
		inet = make_inet_sock(IPPROTO_TCP, 0x10);
		sk = &inet->sk;
		inet->daddr = cpu_to_be32(0x0a000002);
		inet->saddr = cpu_to_be32(0x0a000001);
		rt = make_route(1500, capture_input, ip_output_post_routing);
		// The connected socket's route, as its connect leaves it.
		sk->dst_cache = dst_clone(&rt->dst);
	}
	void TearDown() override
	{
		dst_release(sk->dst_cache);
		free(inet);
		ip_fixture::TearDown();
	}
	skbuff *segment(unsigned int len)
	{
		skbuff *skb = alloc_skb(len + 128, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, len), 0xab, len);
		skb_reset_transport_header(skb);
		skb->sk = sk;
		return skb;
	}
};

TEST_F(output_test, ConnectionHeaderFieldsAndDontFragmentRule)
{
	const struct {
		u8 mode;
		bool locked;
		int fragok;
		bool df;
	} cases[] = {
		{ IP_PMTUDISC_DONT, false, 0, false }, { IP_PMTUDISC_WANT, false, 0, true },
		{ IP_PMTUDISC_WANT, true, 0, false },  { IP_PMTUDISC_DO, true, 0, true },
		{ IP_PMTUDISC_DO, false, 1, false },
	};
	for (auto c : cases) {
		SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " locked " << c.locked);
		inet->pmtudisc = c.mode;
		rt->dst.metrics[RTAX_LOCK - 1] = c.locked ? 1u << RTAX_MTU : 0;
		sent.clear();
		ASSERT_EQ(ip_queue_xmit(segment(100), c.fragok), 0);
		ASSERT_EQ(sent.size(), 1u);
		const iphdr *iph = ip_hdr(sent[0]);
		EXPECT_EQ(iph->version, 4);
		EXPECT_EQ(iph->ihl, 5);
		EXPECT_EQ(iph->tos, 0x10);
		EXPECT_EQ(be16_to_cpu(iph->tot_len), 120);
		EXPECT_EQ(iph->protocol, IPPROTO_TCP);
		EXPECT_EQ(iph->saddr, rt->rt_src);
		EXPECT_EQ(iph->daddr, rt->rt_dst);
		EXPECT_EQ(iph->ttl, 64);
		EXPECT_TRUE(header_sum_ok(iph));
		EXPECT_EQ((be16_to_cpu(iph->frag_off) & IP_DF) != 0, c.df);
		EXPECT_EQ(sent[0]->protocol, cpu_to_be16(ETH_P_IP));
		EXPECT_EQ(sent[0]->dev, dev);
		kfree_skb(sent[0]);
	}
	sent.clear();
	EXPECT_EQ(ipmib(IP_MIB_OUTREQUESTS), 5u);
	EXPECT_EQ(ipmib(IP_MIB_OUTOCTETS), 600u);

	// Without a route the socket's flow is looked up: connected addresses
	// and the TOS route bits key the entry, which the socket keeps, and
	// the packet leaves by the device.
	sk_dst_reset(sk);
	inet->saddr = ip("10.0.0.2");
	inet->daddr = ip("10.0.0.7");
	ASSERT_EQ(ip_queue_xmit(segment(100), 0), 0);
	ip_dst *found = reinterpret_cast<ip_dst *>(sk->dst_cache);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->fl.nl.ip4.daddr, inet->daddr);
	EXPECT_EQ(found->fl.nl.ip4.saddr, inet->saddr);
	EXPECT_EQ(found->fl.nl.ip4.tos, 0x10);
	EXPECT_EQ(found->dst.dev, dev);
	ASSERT_EQ(wire.size(), 1u);
	const iphdr *out = reinterpret_cast<const iphdr *>(wire[0]->data + ETH_HLEN);
	EXPECT_EQ(out->protocol, IPPROTO_TCP);
	EXPECT_EQ(out->daddr, inet->daddr);
	EXPECT_TRUE(header_sum_ok(out));
}

TEST_F(output_test, TimeToLiveRule)
{
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 33;
	ASSERT_EQ(ip_queue_xmit(segment(10), 0), 0);
	inet->uc_ttl = 7;
	skbuff *skb = segment(10);
	skb->dst = dst_clone(&rt->dst); // a routed packet skips the lookup
	ASSERT_EQ(ip_queue_xmit(skb, 0), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(ip_hdr(sent[0])->ttl, 33);
	EXPECT_EQ(ip_hdr(sent[1])->ttl, 7);
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 0;
	EXPECT_EQ(ip_dst_hoplimit(rt), 64);
}

TEST_F(output_test, IdentificationOfDontFragmentPackets)
{
	inet->pmtudisc = IP_PMTUDISC_DO;
	inet->id = 100;
	ip_queue_xmit(segment(10), 0);
	skbuff *big = segment(10);
	skb_shinfo(big)->gso_segs = 3;
	ip_queue_xmit(big, 0);
	ip_queue_xmit(segment(10), 0);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[0])->id), 100);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[1])->id), 101);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[2])->id), 104);

	// Not connected: zero.
	iphdr iph = {};
	iph.frag_off = cpu_to_be16(IP_DF);
	iph.id = 0xffff;
	inet->daddr = 0;
	ip_select_ident_segs(&iph, rt, sk, 1);
	EXPECT_EQ(iph.id, 0);
	EXPECT_EQ(inet->id, 105);
}

TEST_F(output_test, NoRouteAndStrictSourceRoute)
{
	// Nothing routes to the connected address.
	sk_dst_reset(sk);
	__be32 connected = inet->daddr;
	inet->daddr = ip("203.0.113.9");
	EXPECT_EQ(ip_queue_xmit(segment(10), 0), -EHOSTUNREACH);
	EXPECT_EQ(ipmib(IP_MIB_OUTNOROUTES), 1u);
	inet->daddr = connected;

	struct {
		ip_option_set opt;
		unsigned char data[8];
	} o = {};
	// A source route by 10.0.0.254, whose last slot the header gets.
	const unsigned char route_opt[8] = { IPOPT_LSRR, 7, 4, 10, 0, 0, 254, IPOPT_NOOP };
	memcpy(o.data, route_opt, sizeof(route_opt));
	o.opt.optlen = 8;
	o.opt.is_strictroute = 1;
	o.opt.srr = 20;
	inet->opt = &o.opt;
	rt->rt_gateway = cpu_to_be32(0x0a0000fe);
	skbuff *skb = segment(10);
	skb->dst = dst_clone(&rt->dst);
	EXPECT_EQ(ip_queue_xmit(skb, 0), -EHOSTUNREACH);
	EXPECT_EQ(ipmib(IP_MIB_OUTNOROUTES), 2u);

	// A loose route builds its options into a longer header.
	o.opt.is_strictroute = 0;
	skb = segment(10);
	skb->dst = dst_clone(&rt->dst);
	EXPECT_EQ(ip_queue_xmit(skb, 0), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_hdr(sent[0])->ihl, 7);
	const unsigned char *opts = skb_network_header(sent[0]) + 20;
	EXPECT_EQ(memcmp(opts, route_opt, 3), 0);
	EXPECT_EQ(memcmp(opts + 3, &inet->daddr, 4), 0) << "the final destination in the last slot";
	EXPECT_EQ(opts[7], IPOPT_NOOP);
	inet->opt = nullptr;
}

TEST_F(output_test, NeighbourStep)
{
	// The cached link header goes in front, aligned, then its output.
	link_header_cache hh = {};
	hh.hh_len = ETH_HLEN;
	hh.hh_output = capture_output;
	unsigned char *bytes = reinterpret_cast<unsigned char *>(hh.hh_data);
	for (unsigned int i = 0; i < sizeof(hh.hh_data); i++)
		bytes[i] = (unsigned char)(0xe0 + i);
	rt->dst.hh = &hh;
	skbuff *skb = make_packet(40);
	skb->dst = dst_clone(&rt->dst);
	ASSERT_EQ(ip_finish_output2(skb), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]->len, 54u);
	EXPECT_EQ(memcmp(sent[0]->data, bytes + HH_DATA_ALIGN(ETH_HLEN) - ETH_HLEN, ETH_HLEN), 0);
	rt->dst.hh = nullptr;

	// Neither header cache nor neighbour.
	rt->dst.neighbour = nullptr;
	skb = make_packet(40);
	skb->dst = dst_clone(&rt->dst);
	EXPECT_EQ(ip_finish_output2(skb), -EINVAL);
	EXPECT_EQ(sent.size(), 1u);
	rt->dst.neighbour = neigh;

	// Multicast routes count their packets.
	ip_dst *mc = make_route(1500, capture_input, capture_output, ROUTE_MULTICAST);
	skb = make_packet(40);
	skb->dst = dst_clone(&mc->dst);
	EXPECT_EQ(ip_finish_output2(skb), 0);
	EXPECT_EQ(ipmib(IP_MIB_OUTMCASTPKTS), 1u);
	EXPECT_EQ(ipmib(IP_MIB_OUTMCASTOCTETS), 40u);
}

// Fragments as they left: data lengths, offsets and MF, header sums, and
// the data put back together equals the original.
void check_fragments(const std::vector<skbuff *> &frags, const std::vector<unsigned int> &lengths,
		     unsigned int first_offset, bool last_mf, const unsigned char *orig)
{
	ASSERT_EQ(frags.size(), lengths.size());
	unsigned int offset = first_offset;
	for (size_t i = 0; i < frags.size(); i++) {
		SCOPED_TRACE(testing::Message() << "fragment " << i);
		skbuff *f = frags[i];
		const iphdr *iph = ip_hdr(f);
		u16 fo = be16_to_cpu(iph->frag_off);
		EXPECT_EQ(be16_to_cpu(iph->tot_len), lengths[i] + 20);
		EXPECT_EQ(f->len, lengths[i] + 20);
		EXPECT_EQ((fo & IP_OFFSET) * 8u, offset);
		EXPECT_EQ((fo & IP_MF) != 0, i + 1 < frags.size() || last_mf);
		EXPECT_TRUE(header_sum_ok(iph));
		std::vector<unsigned char> data(lengths[i]);
		ASSERT_EQ(skb_copy_bits(f, 20, data.data(), (int)lengths[i]), 0);
		EXPECT_EQ(memcmp(data.data(), orig + 20 + offset - first_offset, lengths[i]), 0);
		offset += lengths[i];
	}
}

TEST_F(output_test, CopyingFragmentationOverMtus)
{
	const struct {
		u32 mtu;
		unsigned int total;
		u16 frag_off;
		std::vector<unsigned int> lengths;
	} cases[] = {
		{ 1500, 3000, 0, { 1480, 1480, 20 } },
		{ 576, 1500, 0, { 552, 552, 376 } },
		{ 1006, 2000, 0, { 984, 984, 12 } },
		{ 1500, 1501, 0, { 1480, 1 } },
		// A fragment cut again keeps its offset and its MF on the last piece.
		{ 1500, 2020, IP_MF | 100, { 1480, 520 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "mtu " << c.mtu << " total " << c.total);
		ip_dst *r = make_route(c.mtu, capture_input, capture_output);
		skbuff *skb = make_packet(c.total, 17, 64, c.frag_off);
		skb->dst = dst_clone(&r->dst);
		std::vector<unsigned char> orig(skb->data, skb->data + skb->len);
		unsigned long creates = ipmib(IP_MIB_FRAGCREATES), oks = ipmib(IP_MIB_FRAGOKS);
		sent.clear();
		ASSERT_EQ(ip_fragment(skb, capture_output), 0);
		check_fragments(sent, c.lengths, (c.frag_off & IP_OFFSET) * 8u, c.frag_off & IP_MF, orig.data());
		for (skbuff *f : sent) {
			EXPECT_TRUE(IPCB(f)->flags & IPSKB_FRAG_COMPLETE);
			EXPECT_EQ(f->dst, &r->dst);
			kfree_skb(f);
		}
		sent.clear();
		EXPECT_EQ(ipmib(IP_MIB_FRAGCREATES), creates + c.lengths.size());
		EXPECT_EQ(ipmib(IP_MIB_FRAGOKS), oks + 1);
	}
}

struct list_packet {
	skbuff *head;
	std::vector<skbuff *> members;
	std::vector<unsigned char> bytes; // header and all data in order
};

// A head of 20 + head_data bytes with list members of the given sizes.
list_packet make_list_packet(ip_fixture &fx, unsigned int head_data, const std::vector<unsigned int> &sizes)
{
	list_packet lp;
	unsigned int total = 20 + head_data;
	for (unsigned int s : sizes)
		total += s;
	lp.head = fx.make_packet(20 + head_data, 17, 64, 0);
	ip_hdr(lp.head)->tot_len = cpu_to_be16((u16)total);
	lp.bytes.assign(lp.head->data, lp.head->data + lp.head->len);
	skbuff **tail = &skb_shinfo(lp.head)->frag_list;
	for (unsigned int s : sizes) {
		skbuff *m = alloc_skb(s + 64, GFP_KERNEL);
		skb_reserve(m, 64);
		unsigned char *p = skb_put(m, s);
		for (unsigned int i = 0; i < s; i++)
			p[i] = (unsigned char)(lp.bytes.size() + i);
		lp.bytes.insert(lp.bytes.end(), p, p + s);
		*tail = m;
		tail = &m->next;
		lp.head->len += s;
		lp.head->data_len += s;
		lp.head->truesize += m->truesize;
		lp.members.push_back(m);
	}
	return lp;
}

TEST_F(output_test, PreparedListIsSentWithoutCopies)
{
	list_packet lp = make_list_packet(*this, 1480, { 1480, 100 });
	lp.head->dst = dst_clone(&rt->dst);
	ASSERT_EQ(ip_fragment(lp.head, capture_output), 0);
	check_fragments(sent, { 1480, 1480, 100 }, 0, false, lp.bytes.data());
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0], lp.head);
	EXPECT_EQ(sent[1], lp.members[0]);
	EXPECT_EQ(sent[2], lp.members[1]);
	EXPECT_EQ(ipmib(IP_MIB_FRAGCREATES), 3u);
	EXPECT_EQ(ipmib(IP_MIB_FRAGOKS), 1u);
}

TEST_F(output_test, ListWithoutTheGeometryIsCopied)
{
	// A middle member that is not a multiple of 8 bytes.
	list_packet lp = make_list_packet(*this, 1480, { 1001, 600 });
	lp.head->dst = dst_clone(&rt->dst);
	ASSERT_EQ(ip_fragment(lp.head, capture_output), 0);
	check_fragments(sent, { 1480, 1480, 121 }, 0, false, lp.bytes.data());
	for (skbuff *f : sent)
		for (skbuff *m : lp.members)
			EXPECT_NE(f, m);
}

TEST_F(output_test, DontFragmentRefusedWithFragmentationNeeded)
{
	ip_dst *r = make_route(1400, capture_input, ip_output_post_routing);
	skbuff *skb = make_packet(1500, 17, 64, IP_DF);
	skb->dst = dst_clone(&r->dst);
	EXPECT_EQ(ip_output_post_routing(skb), -EMSGSIZE);
	EXPECT_TRUE(sent.empty());
	std::vector<icmp_seen> back = icmps();
	ASSERT_EQ(back.size(), 1u);
	EXPECT_EQ(back[0].type, ICMP_DEST_UNREACH);
	EXPECT_EQ(back[0].code, ICMP_FRAG_NEEDED);
	EXPECT_EQ(back[0].info, 1400u);
	EXPECT_EQ(ipmib(IP_MIB_FRAGFAILS), 1u);

	// Allowed locally: cut after all.
	skb = make_packet(1500, 17, 64, IP_DF);
	skb->local_df = 1;
	skb->dst = dst_clone(&r->dst);
	EXPECT_EQ(ip_output_post_routing(skb), 0);
	EXPECT_EQ(sent.size(), 2u);
}

} // namespace

namespace {

TEST_F(output_test, MulticastWithTtlZeroStaysLocal)
{
	ip_dst *mc = make_route(1500, capture_input, ip_output_multicast, ROUTE_MULTICAST);
	mc->rt_flags = RTCF_MULTICAST;
	inet->mc_loop = 0; // no looped copy: nothing enters receive here
	for (u8 ttl : { 0, 1 }) {
		skbuff *skb = make_packet(40, 17, ttl);
		skb->sk = sk;
		skb->dst = dst_clone(&mc->dst);
		EXPECT_EQ(ip_output_multicast(skb), 0);
	}
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_hdr(sent[0])->ttl, 1);
	EXPECT_EQ(ipmib(IP_MIB_OUTREQUESTS), 2u);
	EXPECT_EQ(ipmib(IP_MIB_OUTMCASTPKTS), 1u);
}

} // namespace

namespace {

TEST_F(output_test, IdentificationWithoutDontFragmentComesFromThePeer)
{
	inet->pmtudisc = IP_PMTUDISC_DONT;
	inet->id = 500;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(ip_queue_xmit(segment(10), 0), 0);
	ASSERT_EQ(sent.size(), 3u);
	ASSERT_NE(rt->peer, nullptr);
	u16 first = be16_to_cpu(ip_hdr(sent[0])->id);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[1])->id), (u16)(first + 1));
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[2])->id), (u16)(first + 2));
	EXPECT_EQ(inet->id, 500); // the socket's counter is for DF packets
}

} // namespace
