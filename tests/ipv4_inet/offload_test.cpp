// Segmentation and receive offload of the IPv4 packet handler: the header
// checks, the fields every segment gets, and which packets merge.
#include "inet_fixture.h"
#include <cstring>
#include <vector>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <asm/checksum.h>
#include <net/ip.h>
#include <net/protocol.h>
#include <net/ipv4_setup.h>
#include <net/udp.h>

namespace {

constexpr int TEST_L4 = 251;

// Global because the handlers get no context argument through which to reach a test's own data.
struct offload_log {
	int checks = 0, segments = 0, merges = 0, completes = 0;
	unsigned char *transport = nullptr; // where the check found its header
	std::vector<int> payloads;           // segment payload sizes to make
};
offload_log olog;

int t_check(struct skbuff *skb)
{
	olog.checks++;
	olog.transport = skb->transport_header;
	// An arbitrary value, neither 0 nor an error, that shows the handler's result is passed
	// through.
	return 42;
}
// Segments as the transport makes them: link header, the packet's IP
// header, a payload.
struct skbuff *t_segment(struct skbuff *skb, int)
{
	olog.segments++;
	const struct iphdr *iph = ip_hdr(skb);
	unsigned ihl = iph->ihl * 4u;
	// tail points at the link to fill next, so segments keep the order of payloads; an empty list
	// returns null.
	struct skbuff *head = nullptr, **tail = &head;
	for (int n : olog.payloads) {
		// 16 is the 2 bytes reserved plus the 14 of link header. With a 20-byte IP header and 1460
		// of payload that makes 1496.
		struct skbuff *s = alloc_skb(16 + ihl + (unsigned)n, GFP_KERNEL);
		skb_reserve(s, 2); // the IP header word-aligned, as drivers leave it
		unsigned char *p = skb_put(s, 14 + ihl + (unsigned)n);
		std::memset(p, 0, 14 + ihl + (unsigned)n);
		// Copied as it is, with the big packet's id, length and checksum, which the split then has
		// to correct.
		std::memcpy(p + 14, iph, ihl);
		s->mac_len = 14;
		s->mac_header = s->data;
		s->network_header = s->data + 14;
		*tail = s;
		tail = &s->next;
	}
	return head;
}
struct skbuff **t_merge(struct skbuff **, struct skbuff *)
{
	olog.merges++;
	return nullptr;
}
int t_complete(struct skbuff *)
{
	olog.completes++;
	return 0;
}
const struct inet_protocol_entry test_l4 = {nullptr, nullptr, t_check, t_segment, t_merge, t_complete, 0};

// An IPv4 packet at the buffer's start: header (ihl words) and payload.
struct skbuff *packet(u8 protocol, int payload, int ihl = 5, u16 id = 1000)
{
	// Leaves room to append a second payload: for 100 bytes the buffer has 264, and two payloads
	// with a plain header take 220.
	struct skbuff *skb = alloc_skb(64 + 2 * payload, GFP_KERNEL);
	unsigned char *p = skb_put(skb, ihl * 4 + payload);
	std::memset(p, 0, ihl * 4 + payload);
	auto *iph = (struct iphdr *)p;
	iph->version = 4;
	iph->ihl = ihl;
	iph->tot_len = cpu_to_be16((u16)(ihl * 4 + payload));
	iph->id = cpu_to_be16(id);
	iph->frag_off = cpu_to_be16(IP_DF);
	iph->ttl = 64;
	iph->protocol = protocol;
	iph->saddr = cpu_to_be32(0x0a000001);
	iph->daddr = cpu_to_be32(0x0a000002);
	// Summed last, over the finished header; a later change to a field needs recheck.
	iph->check = ip_fast_csum(iph, iph->ihl);
	skb->network_header = skb->data;
	// The receive-offload state lives in cb, so each packet starts with its flags clear.
	std::memset(skb->cb, 0, sizeof(skb->cb));
	return skb;
}
void recheck(struct skbuff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	// The sum covers the checksum field too, so it must be 0 while the new value is computed.
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}

// Over the booted stack, whose packet caches the packets come from.
struct offload : inet_test {
	void SetUp() override
	{
		inet_test::SetUp();
		olog = {};
		ASSERT_EQ(inet_add_protocol(&test_l4, TEST_L4), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(inet_del_protocol(&test_l4, TEST_L4), 0);
		inet_test::TearDown();
	}
};

TEST_F(offload, the_check_needs_a_whole_header_and_a_protocol_that_checks)
{
	struct skbuff *skb = packet(TEST_L4, 30);
	EXPECT_EQ(inet_gso_check(skb), 42);
	EXPECT_EQ(olog.transport, skb->network_header + 20) << "pulled to the transport header";
	EXPECT_EQ(skb->data, skb->network_header + 20);
	kfree_skb(skb);

	skb = packet(TEST_L4, 30, 6);
	EXPECT_EQ(inet_gso_check(skb), 42);
	EXPECT_EQ(olog.transport, skb->network_header + 24) << "options are skipped";
	kfree_skb(skb);

	// Four words are 16 bytes, less than the smallest IPv4 header.
	skb = packet(TEST_L4, 30, 4);
	EXPECT_EQ(inet_gso_check(skb), -EINVAL) << "a header length below 20";
	kfree_skb(skb);

	skb = packet(TEST_L4, 0);
	skb_trim(skb, 12);
	EXPECT_EQ(inet_gso_check(skb), -EINVAL) << "a short packet";
	kfree_skb(skb);

	skb = packet(99, 30);
	EXPECT_EQ(inet_gso_check(skb), -EPROTONOSUPPORT);
	kfree_skb(skb);
	// Only the two well-formed packets reached the transport; the others were refused before it.
	EXPECT_EQ(olog.checks, 2);
}

TEST_F(offload, segments_get_consecutive_ids_lengths_and_checksums)
{
	// Starting at 0xfffe makes the ids wrap: 0xfffe, 0xffff, 0. want_id is a u16 and wraps with
	// them.
	struct skbuff *skb = packet(TEST_L4, 3000, 5, 0xfffe);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4 | SKB_GSO_DODGY;
	olog.payloads = {1460, 1460, 80};
	struct skbuff *segs = inet_gso_split(skb, 0);
	ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	u16 want_id = 0xfffe;
	int i = 0;
	for (struct skbuff *s = segs, *next; s; s = next, i++) {
		// Read before the segment is freed at the end of the loop.
		next = s->next;
		struct iphdr *h = ip_hdr(s);
		EXPECT_EQ(be16_to_cpu(h->id), want_id++) << i;
		EXPECT_EQ(be16_to_cpu(h->tot_len), 20 + olog.payloads[i]) << i;
		EXPECT_EQ(be16_to_cpu(h->frag_off), IP_DF) << "left as it was";
		// A header summed together with its correct checksum folds to 0.
		EXPECT_EQ(ip_fast_csum(h, h->ihl), 0) << i;
		kfree_skb(s);
	}
	EXPECT_EQ(i, 3);
	kfree_skb(skb);

	skb = packet(TEST_L4, 100);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV6;
	EXPECT_EQ(PTR_ERR(inet_gso_split(skb, 0)), -EINVAL) << "not an IPv4 type";
	EXPECT_EQ(olog.segments, 1);
	kfree_skb(skb);
	skb = packet(99, 100);
	EXPECT_EQ(PTR_ERR(inet_gso_split(skb, 0)), -EPROTONOSUPPORT);
	kfree_skb(skb);
}

TEST_F(offload, udp_segments_are_fragments_of_one_datagram)
{
	// The real handler occupies the UDP slot, so it has to leave before the test's can be added.
	ASSERT_EQ(inet_del_protocol(&udp_protocol, IPPROTO_UDP), 0);
	ASSERT_EQ(inet_add_protocol(&test_l4, IPPROTO_UDP), 0);
	struct skbuff *skb = packet(IPPROTO_UDP, 3000, 5, 777);
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	olog.payloads = {1480, 1480, 48};
	struct skbuff *segs = inet_gso_split(skb, 0);
	// Put back before the ASSERT, which could end the test early and leave the stack without UDP.
	EXPECT_EQ(inet_del_protocol(&test_l4, IPPROTO_UDP), 0);
	EXPECT_EQ(inet_add_protocol(&udp_protocol, IPPROTO_UDP), 0);
	ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	// Offsets count 8-byte units: 1480 / 8 = 185 and 2960 / 8 = 370. The last fragment has no
	// IP_MF, and the packet's IP_DF is gone from all three.
	const u16 frag[] = {0 | IP_MF, 185 | IP_MF, 370};
	int i = 0;
	for (struct skbuff *s = segs, *next; s; s = next, i++) {
		next = s->next;
		struct iphdr *h = ip_hdr(s);
		EXPECT_EQ(be16_to_cpu(h->id), 777) << i;
		ASSERT_LT(i, 3);
		EXPECT_EQ(be16_to_cpu(h->frag_off), frag[i]) << i;
		EXPECT_EQ(be16_to_cpu(h->tot_len), 20 + olog.payloads[i]) << i;
		EXPECT_EQ(ip_fast_csum(h, h->ihl), 0) << i;
		kfree_skb(s);
	}
	EXPECT_EQ(i, 3);
	kfree_skb(skb);
}

TEST_F(offload, merging_needs_a_plain_valid_header_of_the_same_flow)
{
	struct skbuff *held = packet(TEST_L4, 100, 5, 500);
	NAPI_GRO_CB(held)->same_flow = 1;
	// Two packets are already held from id 500, so the next of the flow must carry 500 + 2 = 502.
	NAPI_GRO_CB(held)->count = 2;
	struct skbuff *head = held;

	enum change { NONE, OPTIONS, BAD_SUM, NO_GRO, LENGTH, NO_DF, TTL, ID, SOURCE, SHORT };
	struct {
		change c;
		// flush is for the new packet, held_flush and held_same for the held one; merges says
		// whether the transport was still asked.
		int flush, held_flush, held_same, merges;
	} cases[] = {
		{NONE, 0, 0, 1, 1},   {OPTIONS, 1, 0, 1, 0}, {BAD_SUM, 1, 0, 1, 0}, {NO_GRO, 1, 0, 1, 0},
		{LENGTH, 1, 1, 1, 1}, {NO_DF, 1, 1, 1, 1},   {TTL, 0, 1, 1, 1},     {ID, 0, 1, 1, 1},
		{SOURCE, 0, 0, 0, 1}, {SHORT, 1, 0, 1, 0},
	};
	for (auto &k : cases) {
		olog.merges = 0;
		// The held packet serves all rows, so the marks of the previous one are wiped first.
		NAPI_GRO_CB(held)->flush = 0;
		NAPI_GRO_CB(held)->same_flow = 1;
		struct skbuff *skb = packet(k.c == NO_GRO ? 99 : TEST_L4, 100, k.c == OPTIONS ? 6 : 5, 502);
		struct iphdr *iph = ip_hdr(skb);
		switch (k.c) {
		// The one header change not followed by recheck, since the wrong sum is the point; the
		// others must fail on their own field alone.
		case BAD_SUM: iph->check ^= 1; break;
		// One less than the 120 bytes really present.
		case LENGTH: iph->tot_len = cpu_to_be16(119); recheck(skb); break;
		case NO_DF: iph->frag_off = 0; recheck(skb); break;
		case TTL: iph->ttl = 63; recheck(skb); break;
		case ID: iph->id = cpu_to_be16(503); recheck(skb); break;
		// Another flow is no reason to flush: the held packet only loses same_flow, and the
		// transport is still called.
		case SOURCE: iph->saddr = cpu_to_be32(0x0a000009); recheck(skb); break;
		case SHORT: skb_trim(skb, 16); break;
		default: break;
		}
		EXPECT_EQ(inet_gro_merge(&head, skb), nullptr) << k.c;
		// Compared as zero or not, because flush may hold any nonzero value.
		EXPECT_EQ(NAPI_GRO_CB(skb)->flush != 0, k.flush != 0) << k.c;
		EXPECT_EQ(NAPI_GRO_CB(held)->flush != 0, k.held_flush != 0) << k.c;
		EXPECT_EQ(NAPI_GRO_CB(held)->same_flow, k.held_same) << k.c;
		EXPECT_EQ(olog.merges, k.merges) << k.c;
		if (k.merges) {
			EXPECT_EQ(NAPI_GRO_CB(skb)->data_offset, 20) << k.c;
		}
		kfree_skb(skb);
	}
	kfree_skb(held);
}

TEST_F(offload, finishing_sets_the_merged_length_and_keeps_the_checksum_valid)
{
	struct skbuff *skb = packet(TEST_L4, 100);
	// Grows the buffer while the header still says 120 bytes, so finishing has to take the length
	// from the buffer: 20 + 200 = 220.
	std::memset(skb_put(skb, 100), 0, 100); // a second segment merged in
	ASSERT_EQ(inet_gro_finish(skb), 0);
	struct iphdr *iph = ip_hdr(skb);
	EXPECT_EQ(be16_to_cpu(iph->tot_len), 220);
	EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
	EXPECT_EQ(olog.completes, 1);
	kfree_skb(skb);
}

} // namespace
