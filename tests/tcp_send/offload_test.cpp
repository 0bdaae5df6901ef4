// The segmentation hook (headers, sequence numbers, flags and checksums of
// the cut segments; the device's own segmentation and untrusted packets)
// and the receive-merging hooks (same flow, what forbids a merge, what
// sends the held packet up, the completion).
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "send_fixture.h"
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/gfp.h>
#include <asm/checksum.h>
#include <net/tcp.h>

namespace {

// Builds TCP packets by hand and passes them straight to the segmentation and receive-merging
// hooks, without a device or an IP layer. On the sending side one large packet goes through
// tcp_tso_segment, and the resulting list is checked for data, header fields and checksums. On the
// receiving side gro_list plays the device layer: it holds packets, offers each new one to
// tcp_gro_receive and keeps those that start a flow. Ownership matters throughout, since segments,
// originals and held packets are freed separately.
constexpr u32 SADDR = 0x0a000001, DADDR = 0x0a000002;
constexpr unsigned ETH_LEN = 14, IP_LEN = 20, TH_LEN = 20;

struct TcpOffload : ::testing::Test {
	void SetUp() override { tcpsend::boot_once(); }
};
using TcpReceiveMerge = TcpOffload;

// Steps by 13 modulo 256, so the values repeat only after 256 bytes. Data cut at the wrong place
// shows up: offset 0 gives 5, offset 500 gives 105.
u8 byte_at(unsigned i) { return (u8)(i * 13 + 5); }

struct seg_flags {
	bool fin, psh, cwr;
};

// A large TCP packet as the IPv4 glue hands it over: its data at the TCP
// header, a pseudo-header sum waiting in the checksum field.
struct skbuff *super_packet(unsigned mss, unsigned payload, seg_flags f, unsigned doff = 5)
{
	// The 64 spare bytes cover the 34 reserved in front. The doff parameter sets both the room for
	// the header and the field inside it, so a test can ask for an invalid length.
	struct skbuff *skb = alloc_skb(64 + ETH_LEN + IP_LEN + doff * 4 + payload, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, 34); // the IP header aligned behind the link header
	skb_reset_mac_header(skb);
	memset(skb_put(skb, ETH_LEN), 0, ETH_LEN);
	skb->mac_len = ETH_LEN;
	skb->network_header = skb_put(skb, IP_LEN);
	memset(skb->network_header, 0, IP_LEN);
	unsigned thlen = doff * 4;
	struct tcphdr *th = (struct tcphdr *)skb_put(skb, thlen);
	memset(th, 0, thlen);
	skb->transport_header = (unsigned char *)th;
	th->source = cpu_to_be16(80);
	th->dest = cpu_to_be16(4000);
	th->seq = cpu_to_be32(7000);
	th->ack_seq = cpu_to_be32(99);
	th->doff = doff & 15;
	th->ack = 1;
	th->fin = f.fin;
	th->psh = f.psh;
	th->cwr = f.cwr;
	u8 *p = skb_put(skb, payload);
	for (unsigned i = 0; i < payload; i++)
		p[i] = byte_at(i);
	// Moves the data start to the TCP header, where the hook expects it. The link and IP headers
	// stay in the headroom, still reachable through their own pointers.
	__skb_pull(skb, ETH_LEN + IP_LEN);
	skb->ip_summed = CHECKSUM_PARTIAL;
	// Counted from the start of the buffer, not from the data: 34 reserved + 14 + 20 = 68. The
	// offset of 16 is where the checksum field lies in the TCP header.
	skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
	skb->csum_offset = 16;
	// csum_tcpudp_magic returns a complemented sum; complementing it again leaves the plain
	// pseudo-header sum, to which the sum over header and data is still to be added.
	th->check = (__sum16)~csum_tcpudp_magic(SADDR, DADDR, thlen + payload, 6, 0);
	skb_shinfo(skb)->gso_size = (u16)mss;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	return skb;
}

void free_list(struct skbuff *segs)
{
	while (segs) {
		// The link is read before the buffer is freed, and cleared so that each segment is
		// released on its own.
		struct skbuff *next = segs->next;
		segs->next = nullptr;
		kfree_skb(segs);
		segs = next;
	}
}

struct tso_case {
	const char *what;
	int features;
	int summed; // the segments' checksum mode
};

// The same packet is cut once for a device that gathers and sums, and once with no features, where
// the segments must leave with finished checksums.
TEST_F(TcpOffload, SuperSegmentIsCutWithCorrectHeaders)
{
	const tso_case cases[] = {
		{"scatter-gather, device sums", NETIF_F_SG | NETIF_F_HW_CSUM, CHECKSUM_PARTIAL},
		{"copied and summed in software", 0, CHECKSUM_NONE},
	};
	// 1510 bytes at 500 each give four segments of 500, 500, 500 and 10 bytes, with sequence
	// numbers 7000, 7500, 8000 and 8500.
	const unsigned mss = 500, payload = 3 * mss + 10;
	for (const auto &c : cases) {
		struct skbuff *skb = super_packet(mss, payload, {true, true, true});
		struct skbuff *segs = tcp_tso_segment(skb, c.features);
		ASSERT_FALSE(IS_ERR_OR_NULL(segs)) << c.what;
		std::vector<struct skbuff *> v;
		for (struct skbuff *s = segs; s; s = s->next)
			v.push_back(s);
		ASSERT_EQ(v.size(), 4u) << c.what;
		unsigned offset = 0;
		for (size_t i = 0; i < v.size(); i++) {
			SCOPED_TRACE(c.what + std::string(" segment ") + std::to_string(i));
			struct skbuff *s = v[i];
			struct tcphdr *th = tcp_hdr(s);
			// The returned segments start at the link header again, so 34 bytes come off before
			// the TCP length is known.
			unsigned tcplen = s->len - ETH_LEN - IP_LEN;
			unsigned data = tcplen - TH_LEN;
			EXPECT_EQ(data, i < 3 ? mss : 10u);
			EXPECT_EQ(be32_to_cpu(th->seq), 7000 + offset);
			EXPECT_EQ(be32_to_cpu(th->ack_seq), 99u);
			bool last = i == v.size() - 1;
			// FIN and PSH apply to the end of the data and may appear only on the last segment.
			// CWR is a one-time signal and belongs on the first.
			EXPECT_EQ(th->fin, last);
			EXPECT_EQ(th->psh, last);
			EXPECT_EQ(th->cwr, i == 0);
			EXPECT_EQ(th->ack, 1);
			EXPECT_EQ(s->ip_summed, c.summed);
			std::string bytes(tcplen, 0);
			// Copies the segment into one flat string, because with scatter-gather the payload
			// need not lie behind the header in memory.
			ASSERT_EQ(skb_copy_bits(s, ETH_LEN + IP_LEN, bytes.data(), (int)tcplen), 0);
			for (unsigned j = 0; j < data; j++)
				ASSERT_EQ((u8)bytes[TH_LEN + j], byte_at(offset + j)) << j;
			// A partial sum must cover the segment's own length, 520 or 30 for the last, not that
			// of the large packet. For a finished checksum, summing the whole segment including
			// its checksum field must come out as 0.
			if (c.summed == CHECKSUM_PARTIAL)
				EXPECT_EQ(th->check, (__sum16)~csum_tcpudp_magic(SADDR, DADDR, tcplen, 6, 0))
					<< "the pseudo-header sum of the segment's length";
			else
				EXPECT_EQ(csum_tcpudp_magic(SADDR, DADDR, tcplen, 6, csum_partial(bytes.data(), (int)tcplen, 0)),
					  0)
					<< "a complete checksum";
			offset += data;
		}
		free_list(segs);
		// Cutting does not consume the large packet; it is freed apart from its segments.
		kfree_skb(skb);
	}
}

struct device_case {
	const char *what;
	unsigned type;
	int features;
	bool ok;
};

// When the device can cut the packet itself, the hook returns null and merely fills in the segment
// count: 1510 / 500 rounded up is 4. A type without TCPv4, or with a bit foreign to TCP, gives
// -EINVAL even if the device has the matching feature.
TEST_F(TcpOffload, DeviceSegmentationOnlyCountsTrustedTypes)
{
	const device_case cases[] = {
		{"TCPv4 on a TSO device", SKB_GSO_TCPV4, NETIF_F_TSO, true},
		{"untrusted TCPv4 with ECN", SKB_GSO_TCPV4 | SKB_GSO_DODGY | SKB_GSO_TCP_ECN,
		 NETIF_F_TSO | NETIF_F_TSO_ECN, true},
		{"untrusted with an unknown type", SKB_GSO_UDP | SKB_GSO_DODGY, NETIF_F_TSO | NETIF_F_UFO, false},
		{"no TCP type", SKB_GSO_DODGY, NETIF_F_TSO, false},
	};
	for (const auto &c : cases) {
		struct skbuff *skb = super_packet(500, 1510, {false, true, false});
		skb_shinfo(skb)->gso_type = (u16)c.type;
		struct skbuff *r = tcp_tso_segment(skb, c.features);
		if (c.ok) {
			EXPECT_EQ(r, nullptr) << c.what;
			EXPECT_EQ(skb_shinfo(skb)->gso_segs, 4) << c.what;
		} else {
			EXPECT_EQ(r, ERR_PTR(-EINVAL)) << c.what;
			EXPECT_EQ(skb_shinfo(skb)->gso_segs, 0) << c.what << ": not cut, not counted";
		}
		kfree_skb(skb);
	}
}

TEST_F(TcpOffload, MalformedSuperSegmentsAreRefused)
{
	// The payload equals the segment size, so there is nothing to cut.
	struct skbuff *small = super_packet(500, 500, {});
	EXPECT_EQ(tcp_tso_segment(small, NETIF_F_SG), ERR_PTR(-EINVAL)) << "no more than one segment of data";
	kfree_skb(small);
	struct skbuff *bad = super_packet(500, 1500, {}, 4);
	EXPECT_EQ(tcp_tso_segment(bad, NETIF_F_SG), ERR_PTR(-EINVAL)) << "data offset below 5 words";
	kfree_skb(bad);
	struct skbuff *cut = super_packet(500, 1500, {});
	// Clearing data_len leaves a linear buffer of 10 bytes, with no fragments from which the
	// 20-byte header could be completed.
	cut->len = cut->data_len = 0;
	cut->tail = cut->data + 10;
	cut->len = 10;
	EXPECT_EQ(tcp_tso_segment(cut, NETIF_F_SG), ERR_PTR(-EINVAL)) << "header cut short";
	kfree_skb(cut);
}

// ---- receive merging ----

struct gro_seg {
	// The sequence number of the first data byte. A held segment at 1000 with 100 bytes is
	// continued by one at 1100.
	u32 seq;
	unsigned len;
	bool psh = false, cwr = false;
	u16 sport = 1000;
	u32 tsval = 0; // 0: no options
};

// A received segment with its data at the TCP header, as the IPv4 hook
// hands it on.
struct skbuff *gro_packet(const gro_seg &g)
{
	// Timestamps take three more words, 12 bytes, so the header grows from 20 to 32 and doff from
	// 5 to 8.
	unsigned thlen = g.tsval ? 32 : 20;
	struct skbuff *skb = alloc_skb(64 + thlen + g.len, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, 32);
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	skb_reset_transport_header(skb);
	struct tcphdr *th = (struct tcphdr *)skb_put(skb, thlen);
	memset(th, 0, thlen);
	th->source = cpu_to_be16(g.sport);
	th->dest = cpu_to_be16(80);
	th->seq = cpu_to_be32(g.seq);
	th->ack_seq = cpu_to_be32(555);
	th->doff = thlen / 4;
	th->ack = 1;
	th->psh = g.psh;
	th->cwr = g.cwr;
	if (g.tsval) {
		__be32 *opt = (__be32 *)(th + 1);
		opt[0] = cpu_to_be32(TCP_TIMESTAMP_WORD);
		opt[1] = cpu_to_be32(g.tsval);
		opt[2] = cpu_to_be32(42);
	}
	memset(skb_put(skb, g.len), 0x5a, g.len);
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	// The control block is zeroed so that the hook starts reading at offset 0, the TCP header. The
	// count of 1 stands for the packet itself and grows with each merge.
	memset(cb, 0, sizeof(*cb));
	cb->count = 1;
	return skb;
}

// The device layer's part around the hook: offers skb to the held list,
// and holds it when it neither merged nor asked to go up.
struct gro_list {
	struct skbuff *head = nullptr;
	struct skbuff **offer(struct skbuff *skb)
	{
		// Each held packet is presumed to match before the hook runs, which then clears same_flow
		// where the ports differ. Without this, marks from the previous offer would carry over.
		for (struct skbuff *p = head; p; p = p->next) {
			NAPI_GRO_CB(p)->same_flow = 1;
			NAPI_GRO_CB(p)->flush = 0;
		}
		struct skbuff **pp = tcp_gro_receive(&head, skb);
		if (!pp && !NAPI_GRO_CB(skb)->same_flow && !NAPI_GRO_CB(skb)->flush) {
			// Records the payload size of the flow's first segment, 120 - 20 = 100, as the limit
			// for those that follow. A longer one must not be merged.
			skb_shinfo(skb)->gso_size = (u16)(skb->len - NAPI_GRO_CB(skb)->data_offset);
			skb->next = head;
			head = skb;
			held = true;
		}
		return pp;
	}
	// Set by the first packet held and never cleared, so it does not tell whether a later packet
	// was held too.
	bool held = false;
	// Frees what is still held. A packet that was neither held nor merged remains the test's to
	// free.
	~gro_list()
	{
		while (head) {
			struct skbuff *next = head->next;
			head->next = nullptr;
			kfree_skb(head);
			head = next;
		}
	}
};

// Merging appends payload but keeps a single header, so the length goes from 120 to 220 to 320.
// The second and third packets are not freed here, as they went into the held one.
TEST_F(TcpReceiveMerge, FlowIsMergedUntilAPushSendsItUp)
{
	gro_list l;
	EXPECT_EQ(l.offer(gro_packet({1000, 100})), nullptr);
	ASSERT_TRUE(l.held);
	struct skbuff *second = gro_packet({1100, 100});
	EXPECT_EQ(l.offer(second), nullptr);
	EXPECT_EQ(NAPI_GRO_CB(second)->same_flow, 1) << "merged";
	EXPECT_EQ(NAPI_GRO_CB(l.head)->count, 2);
	EXPECT_EQ(l.head->len, 20u + 200);

	struct skbuff *third = gro_packet({1200, 100, true});
	// The result points to the link that holds the packet to deliver, not to the packet; null
	// means nothing goes up yet.
	EXPECT_EQ(l.offer(third), &l.head) << "PSH: the merged packet goes up now";
	EXPECT_EQ(NAPI_GRO_CB(third)->same_flow, 1);
	EXPECT_EQ(l.head->len, 20u + 300);
	EXPECT_EQ(tcp_hdr(l.head)->psh, 1) << "the merged header carries the last PSH";

	EXPECT_EQ(tcp_gro_complete(l.head), 0);
	EXPECT_EQ(l.head->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_EQ(l.head->csum_start, skb_transport_header(l.head) - l.head->head);
	EXPECT_EQ(l.head->csum_offset, 16);
	// Taken from the count of merged packets: the first and the two that joined it.
	EXPECT_EQ(skb_shinfo(l.head)->gso_segs, 3);
	EXPECT_EQ(skb_shinfo(l.head)->gso_type & SKB_GSO_TCP_ECN, 0);
}

struct no_merge_case {
	const char *what;
	gro_seg next;
	bool deliver; // the held packet is sent up
	bool same_flow_kept;
};

// The held segment is 1000 to 1100 with timestamp 7, and each case changes one thing about its
// successor. Another port leaves the held packet alone; the other changes match the flow but
// cannot be merged, so the held packet is sent up first to keep the order.
TEST_F(TcpReceiveMerge, WhatKeepsSegmentsApart)
{
	const no_merge_case cases[] = {
		{"other ports: another flow", {1100, 100, false, false, 2000, 7}, false, false},
		{"timestamps differ", {1100, 100, false, false, 1000, 8}, true, true},
		{"a gap in sequence", {1200, 100, false, false, 1000, 7}, true, true},
		{"congestion window reduced", {1100, 100, false, true, 1000, 7}, true, true},
		{"longer than the held segments", {1100, 101, false, false, 1000, 7}, true, true},
	};
	for (const auto &c : cases) {
		gro_list l;
		EXPECT_EQ(l.offer(gro_packet({1000, 100, false, false, 1000, 7})), nullptr) << c.what;
		// Remembered separately, because in the case with other ports the new packet becomes the
		// list head.
		struct skbuff *held = l.head;
		struct skbuff *skb = gro_packet(c.next);
		struct skbuff **pp = l.offer(skb);
		EXPECT_EQ(pp, c.deliver ? &l.head : nullptr) << c.what;
		EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 0) << c.what << ": not merged";
		EXPECT_EQ(NAPI_GRO_CB(held)->same_flow, c.same_flow_kept ? 1 : 0) << c.what;
		EXPECT_EQ(held->len, 32u + 100) << c.what;
		// If the list took the packet, its destructor will free it; otherwise it must be freed
		// here.
		if (!l.held || l.head != skb)
			kfree_skb(skb);
	}
}

TEST_F(TcpReceiveMerge, ShortSegmentsAndCongestionMarks)
{
	struct skbuff *tiny = alloc_skb(64, GFP_KERNEL);
	// Twelve bytes are less than the 20 of a minimal TCP header.
	memset(skb_put(tiny, 12), 0, 12);
	memset(NAPI_GRO_CB(tiny), 0, sizeof(struct napi_gro_cb));
	struct skbuff *head = nullptr;
	EXPECT_EQ(tcp_gro_receive(&head, tiny), nullptr);
	EXPECT_EQ(NAPI_GRO_CB(tiny)->flush, 1) << "no whole header: up as it is";
	kfree_skb(tiny);

	struct skbuff *cwr = gro_packet({1, 10, false, true});
	head = nullptr;
	EXPECT_EQ(tcp_gro_receive(&head, cwr), nullptr);
	NAPI_GRO_CB(cwr)->count = 1;
	EXPECT_EQ(tcp_gro_complete(cwr), 0);
	// The CWR bit in the header must survive as a type flag, so that a later cut of the merged
	// packet can treat it properly.
	EXPECT_EQ(skb_shinfo(cwr)->gso_type & SKB_GSO_TCP_ECN, SKB_GSO_TCP_ECN);
	EXPECT_EQ(skb_shinfo(cwr)->gso_segs, 1);
	kfree_skb(cwr);
}

} // namespace
