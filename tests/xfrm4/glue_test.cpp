// The IPv4 IPsec glue: flow keys decoded from packets, the ESP-in-UDP
// hook, header extraction and the tunnel size check, bundle entries as
// IPv4 routes, the bundle cache's search and threshold, and the output and
// transport-mode receive paths.
#include "xfrm4_test.h"
#include <net/udp.h>
#include <net/inetpeer.h>
#include <orvane/inetdevice.h>
#include <orvane/abi/in.h>
#include <orvane/abi/udp.h>
#include <orvane/abi/icmp.h>

using namespace ipt;
using x4t::rec;

namespace {

// Base of the tests here: the IPv4 fixture's device, routes and packet capture, plus the recording
// transform. The packet builders return buffers that the test must free, unless the code it calls
// consumes them.
struct xfrm4_glue : ip_fixture {
	void SetUp() override
	{
		ip_fixture::SetUp();
		x4t::xfrm_boot_once();
		// The recorder is global, so inputs and outputs counted by an earlier test would otherwise
		// show up in this one.
		rec = x4t::recorder();
	}
	// An IPv4 packet of the protocol whose transport header holds bytes.
	skbuff *packet(u8 proto, std::vector<u8> th, u16 frag_off = 0, u8 tos = 0)
	{
		skbuff *skb = make_packet(20 + (unsigned int)th.size(), proto, 64, frag_off);
		memcpy(skb->data + 20, th.data(), th.size());
		ip_hdr(skb)->tos = tos;
		// The header checksum covers tos, so it has to be computed after that field is set.
		ip_send_check(ip_hdr(skb));
		return skb;
	}
	// A UDP datagram of payload with the data at its UDP header, as UDP
	// hands it to the hook.
	skbuff *udp_packet(std::vector<u8> payload)
	{
		// Source and destination port are both 0x1194 = 4500. The length bytes are filled in
		// below, and a zero checksum means none was computed, which UDP over IPv4 allows.
		std::vector<u8> th = {0x11, 0x94, 0x11, 0x94, 0, 0, 0, 0};
		// The UDP length counts its own 8-byte header as well: a payload of 9 bytes gives 17.
		u16 ulen = (u16)(8 + payload.size());
		th[4] = (u8)(ulen >> 8);
		th[5] = (u8)ulen;
		th.insert(th.end(), payload.begin(), payload.end());
		skbuff *skb = packet(IPPROTO_UDP, th);
		skb_pull(skb, 20);
		skb_reset_transport_header(skb);
		return skb;
	}
};

// ---- flow decode -------------------------------------------------------

struct decode_case {
	const char *what;
	u8 proto;
	std::vector<u8> th;
	u16 frag_off;
	// Nonzero asks for the key of the opposite direction: addresses and ports change places, as in
	// the row that carries ports 1234 and 53 and expects 53 and 1234.
	int reverse;
	u16 sport, dport; // host order
	u8 type, code;
	// In host order like the ports. It is 0 for fragments, cut-off headers and protocols without a
	// key part of their own; the test then reads the union through this member and expects it
	// cleared.
	u32 spi;
};

TEST_F(xfrm4_glue, FlowDecodeFillsTheKeyFromEachKindOfPacket)
{
	// The bytes are in network order: 0x04d2 is 1234 and 0x0050 is 80. ESP has its SPI in the
	// first word and AH in the second, while IPComp has a 16-bit value at offset 2 that is widened
	// to 32 bits. A fragment gives no ports, not even the first one, which does hold them.
	const decode_case cases[] = {
		{"tcp", IPPROTO_TCP, {0x04, 0xd2, 0x00, 0x50, 1, 2, 3, 4}, 0, 0, 1234, 80, 0, 0, 0},
		{"udp reversed", IPPROTO_UDP, {0x04, 0xd2, 0x00, 0x35, 0, 8, 0, 0}, 0, 1, 53, 1234, 0, 0, 0},
		{"udp-lite", IPPROTO_UDPLITE, {0x00, 0x07, 0x00, 0x09}, 0, 0, 7, 9, 0, 0, 0},
		{"icmp", IPPROTO_ICMP, {8, 3, 0, 0}, 0, 0, 0, 0, 8, 3, 0},
		{"esp", IPPROTO_ESP, {0x00, 0x00, 0x10, 0x01, 0, 0, 0, 1}, 0, 0, 0, 0, 0, 0, 0x1001},
		{"ah", IPPROTO_AH, {50, 4, 0, 0, 0x00, 0x00, 0x20, 0x02}, 0, 0, 0, 0, 0, 0, 0x2002},
		{"ipcomp", 108, {4, 0, 0x12, 0x34}, 0, 0, 0, 0, 0, 0, 0x1234},
		{"gre", 47, {0x12, 0x34, 0x56, 0x78}, 0, 0, 0, 0, 0, 0, 0},
		{"first fragment", IPPROTO_TCP, {0x04, 0xd2, 0x00, 0x50}, IP_MF, 0, 0, 0, 0, 0, 0},
		{"later fragment", IPPROTO_UDP, {0x04, 0xd2, 0x00, 0x50}, 100, 0, 0, 0, 0, 0, 0},
		{"esp fragment", IPPROTO_ESP, {0, 0, 0x10, 0x01}, 7, 0, 0, 0, 0, 0, 0},
		{"ports cut short", IPPROTO_TCP, {0x04, 0xd2}, 0, 0, 0, 0, 0, 0, 0},
		{"ah cut short", IPPROTO_AH, {50, 4, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
	};
	for (const decode_case &c : cases) {
		SCOPED_TRACE(c.what);
		skbuff *skb = packet(c.proto, c.th, c.frag_off, 0x1c | 0x03);
		flow_key fl;
		// Filling the key with junk shows that the decoder clears what it does not set: the
		// interface, the mark and the protocol part must come out as 0.
		memset(&fl, 0xa5, sizeof(fl));
		xfrm4_flow_decode(skb, &fl, c.reverse);
		const u32 a = cpu_to_be32(0xc0a80001), b = cpu_to_be32(0x0a000002);
		EXPECT_EQ(fl.nl.ip4.saddr, c.reverse ? b : a);
		EXPECT_EQ(fl.nl.ip4.daddr, c.reverse ? a : b);
		// The key keeps the whole tos byte, 0x1c | 0x03 = 0x1f. The mask 0x1c is applied later, by
		// xfrm4_flow_tos().
		EXPECT_EQ(fl.nl.ip4.tos, 0x1f);
		EXPECT_EQ(fl.proto, c.proto);
		EXPECT_EQ(fl.oif, 0);
		EXPECT_EQ(fl.mark, 0u);
		// The protocol part is a union, so the row decides which view of it is compared. Rows
		// without ports or ICMP fall through to the SPI.
		if (c.proto == IPPROTO_ICMP) {
			EXPECT_EQ(fl.uli.icmp.type, c.type);
			EXPECT_EQ(fl.uli.icmp.code, c.code);
		} else if (c.sport || c.dport) {
			EXPECT_EQ(be16_to_cpu(fl.uli.ports.sport), c.sport);
			EXPECT_EQ(be16_to_cpu(fl.uli.ports.dport), c.dport);
		} else {
			EXPECT_EQ(be32_to_cpu(fl.uli.spi), c.spi);
		}
		EXPECT_EQ(xfrm4_flow_tos(&fl), 0x1c);
		kfree_skb(skb);
	}
}

TEST_F(xfrm4_glue, FlowDecodeReadsPortsThatLieBeforeTheData)
{
	// As on receive: the IP and transport headers already pulled.
	skbuff *skb = packet(IPPROTO_UDP, {0x00, 0x01, 0x00, 0x02, 0, 8, 0, 0});
	// 20 bytes of IP header and 8 of UDP now lie before skb->data. The decoder has to find them
	// from the network header, and must not take their place before the data for a packet cut
	// short.
	skb_pull(skb, 28);
	flow_key fl;
	xfrm4_flow_decode(skb, &fl, 0);
	EXPECT_EQ(be16_to_cpu(fl.uli.ports.sport), 1);
	EXPECT_EQ(be16_to_cpu(fl.uli.ports.dport), 2);
	kfree_skb(skb);
}

// ---- ESP in UDP ----------------------------------------------------------

struct encap_case {
	const char *what;
	// Goes into the socket, and also into the SA unless it is 0, in which case the SA gets no
	// encapsulation at all.
	u16 type;
	std::vector<u8> payload;
	// 0 means the hook has consumed the packet, 1 that it goes back to the caller, who still owns
	// it.
	int result;    // of the hook
	int stripped;  // -1: not handed to IPsec
};

// The head followed by fill bytes up to total. The total must not be smaller than the head, since
// resize() would then cut the head off.
std::vector<u8> bytes(std::initializer_list<u8> head, size_t total, u8 fill = 0x77)
{
	std::vector<u8> v(head);
	v.resize(total, fill);
	return v;
}

TEST_F(xfrm4_glue, EspInUdpHookTellsEspFromIkeKeepalivesAndShortPackets)
{
	// Plain ESP needs more than 8 bytes of payload and a first word that is not zero; the 8 bytes
	// of UDP header are stripped. The non-IKE form puts 8 zero bytes before the ESP, so it needs
	// more than 16 bytes of payload and 8 + 8 = 16 are stripped.
	const encap_case cases[] = {
		{"keepalive", UDP_ENCAP_ESPINUDP, {0xff}, 0, -1},
		{"keepalive non-IKE", UDP_ENCAP_ESPINUDP_NON_IKE, {0xff}, 0, -1},
		{"one zero byte", UDP_ENCAP_ESPINUDP, {0x00}, 1, -1},
		{"IKE marker", UDP_ENCAP_ESPINUDP, bytes({0, 0, 0, 0}, 40), 1, -1},
		{"8 bytes of ESP is too short", UDP_ENCAP_ESPINUDP, bytes({0, 0, 1, 0}, 8), 1, -1},
		{"ESP", UDP_ENCAP_ESPINUDP, bytes({0, 0, 1, 0}, 9), 0, 8},
		{"non-IKE ESP", UDP_ENCAP_ESPINUDP_NON_IKE, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 17), 0, 16},
		{"non-IKE 16 bytes", UDP_ENCAP_ESPINUDP_NON_IKE, bytes({0, 0, 0, 0, 0, 0, 0, 0}, 16), 1, -1},
		{"non-IKE marker not zero", UDP_ENCAP_ESPINUDP_NON_IKE, bytes({0, 0, 0, 0, 0, 0, 0, 1}, 40), 1, -1},
		{"no encapsulation", 0, bytes({0, 0, 1, 0}, 40), 1, -1},
	};
	auto *up = static_cast<udp_sock *>(calloc(1, sizeof(udp_sock)));
	const __be32 peer = cpu_to_be32(0x0a000002); // the packets' destination
	for (const encap_case &c : cases) {
		SCOPED_TRACE(c.what);
		rec.inputs.clear();
		up->udp.encap_type = c.type;
		// The SA the ESP in it names (SPI 0x100), bound to the socket's
		// encapsulation.
		xfrm_state *x = x4t::add_test_sa(IPPROTO_ESP, 0x100, peer, c.type);
		skbuff *skb = udp_packet(c.payload);
		unsigned int tot = be16_to_cpu(ip_hdr(skb)->tot_len);
		int r = xfrm4_esp_udp_encap_rcv(&up->inet.sk, skb);
		EXPECT_EQ(r, c.result);
		// Dropped before the checks, because a `continue` or a failed ASSERT below would leave the
		// SA behind, and the next row adds one with the same address, protocol and SPI.
		x4t::drop_test_sa(x);
		if (c.stripped < 0) {
			EXPECT_TRUE(rec.inputs.empty());
			// A keepalive is consumed by the hook even though IPsec does not see it, so the packet
			// may be looked at and freed only when the result is 1.
			if (r == 1) {
				// Given back untouched.
				EXPECT_EQ(skb->len, 8 + c.payload.size());
				EXPECT_EQ(be16_to_cpu(ip_hdr(skb)->tot_len), tot);
				kfree_skb(skb);
			}
			continue;
		}
		// Found by the packet's destination (offset 16 of the IPv4
		// header) and the SPI after what the hook stripped.
		ASSERT_EQ(rec.inputs.size(), 1u);
		EXPECT_EQ(rec.inputs[0].proto, IPPROTO_ESP);
		EXPECT_EQ(rec.inputs[0].spi, 0x100u);
		EXPECT_EQ(rec.inputs[0].encap_type, c.type);
		// The offset is counted from the IP header: 20 + 8 = 28 for plain ESP and 20 + 16 = 36 for
		// the non-IKE form.
		EXPECT_EQ(rec.inputs[0].data_off, 20 + c.stripped);
	}
	free(up);
}

TEST_F(xfrm4_glue, EspInUdpHookShortensTheIpLengthOfWhatItUnwraps)
{
	auto *up = static_cast<udp_sock *>(calloc(1, sizeof(udp_sock)));
	up->udp.encap_type = UDP_ENCAP_ESPINUDP;
	xfrm_state *x = x4t::add_test_sa(IPPROTO_ESP, 0x100, cpu_to_be32(0x0a000002), UDP_ENCAP_ESPINUDP);
	skbuff *skb = udp_packet(bytes({0, 0, 1, 0}, 32));
	// The recording transform answers with an error, so the core drops the packet. This second
	// reference keeps it readable for the checks that follow.
	skbuff *keep = skb_get(skb); // the refused packet is freed once
	ASSERT_EQ(xfrm4_esp_udp_encap_rcv(&up->inet.sk, skb), 0);
	x4t::drop_test_sa(x);
	ASSERT_EQ(rec.inputs.size(), 1u);
	// The packet came in with 20 + 8 + 32 = 60 bytes. With the UDP header gone, the IP length must
	// say 52, and both the data and the transport header must start at the ESP.
	EXPECT_EQ(be16_to_cpu(ip_hdr(keep)->tot_len), 20u + 32u);
	EXPECT_EQ(skb_transport_header(keep), keep->data);
	EXPECT_EQ(keep->len, 32u);
	kfree_skb(keep);
	free(up);
}

TEST_F(xfrm4_glue, TheEntryOfTheTransformHandlersPassesTheIpProtocol)
{
	// The AH header's SPI is its second word.
	xfrm_state *x = x4t::add_test_sa(IPPROTO_AH, 0x77777777, cpu_to_be32(0x0a000002));
	// bytes() fills everything after the first two bytes with 0x77, so the second word reads as
	// the SPI 0x77777777 the SA was added with.
	skbuff *skb = packet(IPPROTO_AH, bytes({50, 4}, 24));
	skb_pull(skb, 20);
	skb_reset_transport_header(skb);
	EXPECT_EQ(xfrm4_rcv(skb), 0);
	x4t::drop_test_sa(x);
	ASSERT_EQ(rec.inputs.size(), 1u);
	EXPECT_EQ(rec.inputs[0].proto, IPPROTO_AH);
	EXPECT_EQ(rec.inputs[0].encap_type, 0);
	EXPECT_EQ(rec.inputs[0].data_off, 20);
}

// ---- header extraction and the tunnel size check --------------------------

TEST_F(xfrm4_glue, InputExtractKeepsTheHeaderFieldsAside)
{
	// The last argument is the header length in 32-bit words: 6 make 24 bytes, which the checks
	// below see as a base header of 20 and 4 bytes of options.
	skbuff *skb = make_packet(60, IPPROTO_TCP, 33, IP_DF, 6);
	ip_hdr(skb)->tos = 0x28;
	EXPECT_EQ(xfrm4_input_extract(nullptr, skb), 0);
	const xfrm_mode_cb &m = XFRM_SKB_CB(skb)->mode;
	EXPECT_EQ(m.ihl, 20);
	EXPECT_EQ(m.id, cpu_to_be16(0x1234));
	EXPECT_EQ(m.frag_off, cpu_to_be16(IP_DF));
	EXPECT_EQ(m.tos, 0x28);
	EXPECT_EQ(m.ttl, 33);
	EXPECT_EQ(m.optlen, 4);
	kfree_skb(skb);
}

TEST_F(xfrm4_glue, OutputExtractRefusesWhatATunnelRouteCannotCarry)
{
	ip_dst *rt = make_route(1400, capture_input, capture_output);
	struct {
		const char *what;
		u16 frag_off;
		bool local_df, size_checked;
		int err;
	} cases[] = {
		{"don't fragment", IP_DF, false, false, -EMSGSIZE},
		{"may fragment", 0, false, false, 0},
		{"local fragmentation allowed", IP_DF, true, false, 0},
		{"size already checked", IP_DF, false, true, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Called to discard the messages gathered so far, so that the second call below returns
		// those of this row.
		icmps();
		skbuff *skb = make_packet(1500, IPPROTO_UDP, 64, c.frag_off);
		skb->dst = dst_clone(&rt->dst);
		skb->local_df = c.local_df;
		IPCB(skb)->flags = c.size_checked ? IPSKB_XFRM_TUNNEL_SIZE : 0;
		EXPECT_EQ(xfrm4_output_extract(nullptr, skb), c.err);
		std::vector<icmp_seen> back = icmps();
		if (c.err) {
			ASSERT_EQ(back.size(), 1u);
			EXPECT_EQ(back[0].type, ICMP_DEST_UNREACH);
			EXPECT_EQ(back[0].code, ICMP_FRAG_NEEDED);
			// The ICMP error carries the MTU of the route, so that the sender can fit its packets
			// to it.
			EXPECT_EQ(back[0].info, 1400u);
		} else {
			EXPECT_TRUE(back.empty());
			EXPECT_EQ(XFRM_SKB_CB(skb)->mode.protocol, IPPROTO_UDP);
			EXPECT_EQ(XFRM_SKB_CB(skb)->mode.ihl, 20);
		}
		kfree_skb(skb);
	}
	// A packet that fits passes with its flag unset.
	skbuff *skb = make_packet(1400, IPPROTO_UDP, 64, IP_DF);
	skb->dst = dst_clone(&rt->dst);
	EXPECT_EQ(xfrm4_output_extract(nullptr, skb), 0);
	kfree_skb(skb);
}

// ---- bundle entries --------------------------------------------------------

struct bundle_entries : xfrm4_glue {
	in_device *idev = nullptr;
	void SetUp() override
	{
		xfrm4_glue::SetUp();
		idev = __in_dev_get_rtnl(dev); // the device's own IPv4 record
		// A failed ASSERT in SetUp keeps the test body from running, so the tests can use idev
		// without checking it.
		ASSERT_NE(idev, nullptr);
	}
	// Builds a zeroed bundle entry over a plain route. The entry has a reference of its own on
	// that route, which must be given back before the memory goes; the memory comes from calloc(),
	// so the caller ends with free().
	xfrm_dst *entry(ip_dst *plain)
	{
		auto *x = static_cast<xfrm_dst *>(calloc(1, sizeof(xfrm_dst)));
		x->route = dst_clone(&plain->dst);
		atomic_set(&x->u.dst.__refcnt, 1);
		return x;
	}
};

TEST_F(bundle_entries, FillMakesTheEntryAnIpv4RouteAndFreeGivesBackItsReferences)
{
	ip_dst *plain = make_route(1500, capture_input, capture_output, ROUTE_LOCAL);
	// The additional bit 0x400 is there to be left out: the entry takes over the local and
	// broadcast flags and not the rest.
	plain->rt_flags = RTCF_LOCAL | RTCF_BROADCAST | 0x00000400;
	plain->rt_spec_dst = cpu_to_be32(0x0a000001);
	plain->peer = inet_peer_lookup(cpu_to_be32(0x0a000002), 1);
	ASSERT_NE(plain->peer, nullptr);
	int peer_refs = atomic_read(&plain->peer->refcnt);
	xfrm_state *x = static_cast<xfrm_state *>(calloc(1, sizeof(xfrm_state)));
	// Two references, so that the one given back by xfrm4_dst_free() leaves one and the calloc'ed
	// state is not destroyed by the core.
	atomic_set(&x->refcnt, 2);
	int dev_refs = atomic_read(&dev->refcnt), idev_refs = atomic_read(&idev->refcnt);

	xfrm_dst *xd = entry(plain);
	xd->u.dst.xfrm = x;
	flow_key fl = {};
	fl.oif = 9;
	fl.nl.ip4.daddr = cpu_to_be32(0x0a000063);
	fl.nl.ip4.tos = 0x10;
	ASSERT_EQ(xfrm4_bundle_fill(xd, dev, &fl), 0);
	EXPECT_EQ(memcmp(&xd->u.rt.fl, &fl, sizeof(fl)), 0);
	EXPECT_EQ(xd->u.dst.dev, dev);
	EXPECT_EQ(atomic_read(&dev->refcnt), dev_refs + 1);
	EXPECT_EQ(xd->u.rt.idev, idev);
	EXPECT_EQ(atomic_read(&idev->refcnt), idev_refs + 1);
	EXPECT_EQ(xd->u.rt.peer, plain->peer);
	EXPECT_EQ(atomic_read(&plain->peer->refcnt), peer_refs + 1);
	EXPECT_EQ(xd->u.rt.rt_flags, (u32)(RTCF_LOCAL | RTCF_BROADCAST));
	EXPECT_EQ(xd->u.rt.rt_type, ROUTE_LOCAL);
	EXPECT_EQ(xd->u.rt.rt_dst, plain->rt_dst);
	EXPECT_EQ(xd->u.rt.rt_src, plain->rt_src);
	EXPECT_EQ(xd->u.rt.rt_gateway, plain->rt_gateway);
	EXPECT_EQ(xd->u.rt.rt_spec_dst, plain->rt_spec_dst);

	// Gives back the IPv4 record, the peer, the route below and the SA. The device reference that
	// the fill took is not among them, so the test drops it itself with dev_put().
	xfrm4_dst_free(&xd->u.dst);
	EXPECT_EQ(atomic_read(&idev->refcnt), idev_refs);
	EXPECT_EQ(atomic_read(&plain->peer->refcnt), peer_refs);
	EXPECT_EQ(atomic_read(&plain->dst.__refcnt), 1);
	EXPECT_EQ(atomic_read(&x->refcnt), 1);
	dev_put(dev);
	// This is the test's own reference, from the lookup above. Clearing the pointer afterwards
	// keeps the route from naming a peer it no longer holds.
	inet_peer_release(plain->peer);
	plain->peer = nullptr;
	free(xd);
	free(x);
}

TEST_F(bundle_entries, FillWithoutAnIpv4DeviceIsNoDevice)
{
	ip_dst *plain = make_route(1500, capture_input, capture_output);
	dev->ip_ptr = nullptr;
	xfrm_dst *xd = entry(plain);
	flow_key fl = {};
	EXPECT_EQ(xfrm4_bundle_fill(xd, dev, &fl), -ENODEV);
	EXPECT_EQ(xd->u.rt.idev, nullptr);
	// Put back at once, as the fixture's device is still in use after this test's checks.
	dev->ip_ptr = idev;
	xfrm4_dst_free(&xd->u.dst);
	EXPECT_EQ(atomic_read(&plain->dst.__refcnt), 1);
	// The fill takes its device reference before it finds the IPv4 record missing, so there is one
	// to give back after the failure too.
	dev_put(dev);
	free(xd);
}

TEST_F(bundle_entries, DeviceDownMovesTheEntriesOntoLoopback)
{
	net_device *lo = static_cast<net_device *>(calloc(1, sizeof(net_device)));
	in_device *lo_idev = static_cast<in_device *>(calloc(1, sizeof(in_device)));
	lo_idev->dev = lo;
	atomic_set(&lo_idev->refcnt, 1);
	lo->ip_ptr = lo_idev;
	net_device *saved_lo = init_net.loopback_dev;
	init_net.loopback_dev = lo;

	ip_dst *plain = make_route(1500, capture_input, capture_output);
	xfrm_dst *outer = entry(plain), *inner = entry(plain);
	xfrm_state x = {};
	outer->u.dst.xfrm = &x;
	inner->u.dst.xfrm = &x;
	// The chain is outer, inner, plain route. The first two carry a transform and the plain route
	// does not, which is where the walk down the bundle ends.
	outer->u.dst.child = &inner->u.dst;
	inner->u.dst.child = &plain->dst;
	// Read before the entries take their two references, so the count must be back at this value
	// once both have moved to loopback.
	int idev_refs = atomic_read(&idev->refcnt);
	for (xfrm_dst *e : {outer, inner}) {
		in_dev_hold(idev);
		e->u.rt.idev = idev;
	}
	// The entry below the top uses the departing device too.
	dev_hold(dev);
	inner->u.dst.dev = dev;
	int dev_refs = atomic_read(&dev->refcnt);
	xfrm4_dst_dev_down(&outer->u.dst, dev, 0);
	EXPECT_EQ(outer->u.rt.idev, idev) << "only unregistering moves entries";
	EXPECT_EQ(inner->u.dst.dev, dev);

	xfrm4_dst_dev_down(&outer->u.dst, dev, 1);
	EXPECT_EQ(outer->u.rt.idev, lo_idev);
	EXPECT_EQ(inner->u.rt.idev, lo_idev);
	EXPECT_EQ(atomic_read(&idev->refcnt), idev_refs);
	// One reference from the set-up above and one for each of the two moved entries.
	EXPECT_EQ(atomic_read(&lo_idev->refcnt), 3);
	// The core moved the lower entry's device onto loopback.
	EXPECT_EQ(inner->u.dst.dev, lo);
	EXPECT_EQ(atomic_read(&dev->refcnt), dev_refs - 1);
	EXPECT_EQ(atomic_read(&lo->refcnt), 1);

	// Gives back the references of the two entries. The first one stays, so the count does not
	// reach zero and the record can be released with free() below.
	in_dev_put(lo_idev);
	in_dev_put(lo_idev);
	init_net.loopback_dev = saved_lo;
	// The entries are taken apart by hand: their transform lives on the stack and has no reference
	// count that a normal release could drop.
	dst_release(outer->route);
	dst_release(inner->route);
	free(outer);
	free(inner);
	free(lo_idev);
	free(lo);
}

TEST_F(bundle_entries, CachedBundlesAreChosenByInterfaceAddressesAndTosBits)
{
	ip_dst *plain = make_route(1500, capture_input, capture_output);
	xfrm_policy pol = {};
	rwlock_init(&pol.lock);
	xfrm_dst *a = entry(plain), *b = entry(plain);
	a->u.rt.fl.oif = 9;
	a->u.rt.fl.nl.ip4.daddr = cpu_to_be32(0x0a000063);
	a->u.rt.fl.nl.ip4.saddr = cpu_to_be32(0x0a000001);
	a->u.rt.fl.nl.ip4.tos = 0x10;
	b->u.rt.fl = a->u.rt.fl;
	b->u.rt.fl.nl.ip4.tos = 0x04;
	// Bundles over the plain route, which is still good.
	a->u.dst.path = b->u.dst.path = &plain->dst;
	// The policy's bundles form a list linked through next: a first, then b, which differs from a
	// in its tos alone.
	pol.bundles = &a->u.dst;
	a->u.dst.next = &b->u.dst;

	flow_key fl = a->u.rt.fl;
	// 0x13 & 0x1c is 0x10, which is a's value. In the same way 0x06 below becomes 0x04 and finds
	// b, while 0x08 lies inside the mask and matches neither.
	fl.nl.ip4.tos = 0x10 | 0x02 | 0x01; // bits outside 0x1c do not count
	EXPECT_EQ(xfrm4_bundle_find(&fl, &pol), &a->u.dst);
	// A bundle that is found comes back with a reference taken for the caller.
	EXPECT_EQ(atomic_read(&a->u.dst.__refcnt), 2);
	fl.nl.ip4.tos = 0x04 | 0x02;
	EXPECT_EQ(xfrm4_bundle_find(&fl, &pol), &b->u.dst);
	fl.nl.ip4.tos = 0x08;
	EXPECT_EQ(xfrm4_bundle_find(&fl, &pol), nullptr);
	// Back to a tos that matches a, so that just the interface is wrong; after that the interface
	// is restored and just the source address is wrong.
	fl.nl.ip4.tos = 0x10;
	fl.oif = 3;
	EXPECT_EQ(xfrm4_bundle_find(&fl, &pol), nullptr);
	fl.oif = 9;
	fl.nl.ip4.saddr = cpu_to_be32(0x0a000002);
	EXPECT_EQ(xfrm4_bundle_find(&fl, &pol), nullptr);

	for (xfrm_dst *e : {a, b}) {
		dst_release(e->route);
		free(e);
	}
}

// ---- the bundle cache's threshold ----------------------------------------

// The registered table that holds the bundle threshold's setting, or null.
sysctl_table *gc_thresh_table()
{
	sysctl_table *found = nullptr;
	// A null argument starts the walk and a null result ends it. The first name is tested before
	// strcmp(), since the entry that ends a table has a null name; with several matches the last
	// one is returned.
	for (sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h))
		if (h->caller_table && h->caller_table[0].name && !strcmp(h->caller_table[0].name, "xfrm4_gc_thresh"))
			found = h->caller_table;
	return found;
}

int gc_runs;
net_namespace *gc_net;
// Takes the place of the policy family's collector. It frees nothing, so the number of entries
// stays as the test set it when xfrm4_dst_gc() compares it with the limit.
void count_gc(net_namespace *net)
{
	gc_runs++;
	gc_net = net;
}

TEST_F(xfrm4_glue, ThresholdIsHalfTheRouteCacheAndAllocationStopsAtTwiceIt)
{
	// Start-up set the glue up for the route cache's size; again for 65536.
	unsigned int boot_size = (unsigned int)ip_rt_max_size;
	EXPECT_EQ(xfrm4_bundle_methods.gc_thresh, boot_size / 2);
	xfrm4_teardown();
	EXPECT_EQ(gc_thresh_table(), nullptr) << "its setting went with it";
	xfrm4_setup(65536);
	EXPECT_EQ(xfrm4_bundle_methods.gc_thresh, 32768u);
	sysctl_table *table = gc_thresh_table();
	ASSERT_NE(table, nullptr);
	// The setting points at the threshold in the namespace's own copy of the methods, not at the
	// one in xfrm4_bundle_methods that the setup computes.
	EXPECT_EQ(table[0].data, &init_net.xfrm.xfrm4_dst_ops.gc_thresh);
	EXPECT_EQ(table[0].mode, 0644u);
	EXPECT_EQ(table[0].maxlen, 4);
	EXPECT_EQ(table[1].name, nullptr);

	dst_methods &ops = init_net.xfrm.xfrm4_dst_ops;
	dst_methods saved_ops = ops;
	// The namespace's copy takes over the fresh threshold of 32768 for the checks below; the old
	// contents are put back at the end.
	ops = xfrm4_bundle_methods;
	auto *saved_gc = xfrm4_policy_family.gc;
	xfrm4_policy_family.gc = count_gc;
	gc_runs = 0;
	// 65536 is exactly twice 32768 and still passes; one entry more makes the function return 1,
	// which refuses the allocation. The collector runs in both cases, hence the two runs expected
	// below.
	atomic_set(&ops.entries, 65536);
	EXPECT_EQ(xfrm4_dst_gc(&ops), 0);
	atomic_set(&ops.entries, 65537);
	EXPECT_EQ(xfrm4_dst_gc(&ops), 1);
	EXPECT_EQ(gc_runs, 2);
	EXPECT_EQ(gc_net, &init_net);
	xfrm4_policy_family.gc = saved_gc;
	ops = saved_ops;
	// Back as start-up left it, for the tests that follow.
	xfrm4_teardown();
	xfrm4_setup(boot_size);
}

// ---- output and transport-mode receive -----------------------------------

// Routes of the IPv4 family whose local output is the real first step.
dst_methods ipv4_ops = [] {
	dst_methods m = {};
	m.family = AF_INET;
	m.protocol = cpu_to_be16(ETH_P_IP);
	m.local_out = ip_local_out_hook;
	return m;
}();

TEST_F(xfrm4_glue, BundleOutputTransformsUntilAPlainRouteIsLeft)
{
	ip_dst *plain = make_route(1500, capture_input, capture_output);
	ip_dst *sa_route = make_route(1500, capture_input, capture_output);
	plain->dst.ops = sa_route->dst.ops = &ipv4_ops;
	xfrm_state *x = x4t::add_test_sa(IPPROTO_ESP, 0x100, cpu_to_be32(0x0a000002));
	// The route borrows the SA and its child without taking references. Both pointers are cleared
	// further down, before the SA is dropped, so that the route cannot release what it does not
	// hold.
	sa_route->dst.xfrm = x;
	sa_route->dst.child = &plain->dst;

	// Through the SA's mode and transform, then out on the plain route.
	skbuff *skb = make_packet(100);
	skb->dst = dst_clone(&sa_route->dst);
	skb->protocol = 0;
	EXPECT_EQ(xfrm4_transform_output(skb), 0);
	EXPECT_EQ(rec.outputs, 1);
	// The flags were recorded while the packet passed through the SA's mode: it is already marked
	// as transformed there, but not yet as rerouted.
	EXPECT_TRUE(rec.output_flags & IPSKB_XFRM_TRANSFORMED);
	EXPECT_FALSE(rec.output_flags & IPSKB_REROUTED);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]->dst, &plain->dst);
	EXPECT_EQ(x->curlft.packets, 1u);
	sa_route->dst.xfrm = nullptr;
	sa_route->dst.child = nullptr;
	x4t::drop_test_sa(x);

	skb = make_packet(100);
	skb->dst = dst_clone(&plain->dst);
	EXPECT_EQ(xfrm4_transform_output(skb), 0);
	ASSERT_EQ(sent.size(), 2u);
	// Without a transform on its route the packet goes straight out and is marked as rerouted
	// instead; the count of transforms stays at 1.
	EXPECT_TRUE(IPCB(sent[1])->flags & IPSKB_REROUTED);
	EXPECT_EQ(rec.outputs, 1);
}

int encaps;
int count_encap(xfrm_state *, skbuff *)
{
	encaps++;
	return 0;
}

TEST_F(xfrm4_glue, PrepareOutputMarksThePacketAndRunsTheOuterMode)
{
	xfrm_encap_mode mode = {}, inner = {};
	mode.encap = count_encap;
	// The inner mode leads to the IPv4 family, whose extraction saves the header fields before the
	// outer mode's encap runs.
	inner.family_info = &xfrm4_sa_family;
	xfrm_state x = {};
	x.props.family = AF_INET;
	x.sel.family = AF_INET;
	x.outer_mode = &mode;
	x.inner_mode = &inner;
	encaps = 0;
	ip_dst *rt = make_route(1500, capture_input, capture_output);
	rt->dst.ops = &ipv4_ops;
	skbuff *skb = make_packet(100);
	skb->dst = dst_clone(&rt->dst);
	// Leftovers of an earlier trip through IP: the old flags and the option length have to be gone
	// afterwards, with just the two flags of the transform set.
	IPCB(skb)->flags = IPSKB_REROUTED | IPSKB_FORWARDED;
	IPCB(skb)->opt.optlen = 4;
	skb->protocol = 0;
	EXPECT_EQ(xfrm4_prepare_output(&x, skb), 0);
	EXPECT_EQ(encaps, 1);
	EXPECT_EQ(IPCB(skb)->flags, IPSKB_XFRM_TUNNEL_SIZE | IPSKB_XFRM_TRANSFORMED);
	EXPECT_EQ(IPCB(skb)->opt.optlen, 0);
	EXPECT_EQ(skb->protocol, cpu_to_be16(ETH_P_IP));

	// The inner family's extraction ran: the mode area holds the header.
	EXPECT_EQ(XFRM_SKB_CB(skb)->mode.protocol, 17);
	// No inner mode for the packet: refused before the outer mode.
	x.inner_mode = nullptr;
	// The refusal comes before the encapsulation, so the counter stays at the 1 of the first call.
	EXPECT_EQ(xfrm4_prepare_output(&x, skb), -EAFNOSUPPORT);
	EXPECT_EQ(encaps, 1);
	kfree_skb(skb);
}

TEST_F(xfrm4_glue, TransportDoneRebuildsTheHeaderAndRoutesThePacketIn)
{
	// The packet is for this host (10.0.0.2) and what it carries is of the
	// test's protocol: the real input lookup routes it to local delivery.
	skbuff *skb = make_packet(100, IPPROTO_ESP);
	skb_pull(skb, 20);
	// 40 bytes are left after the 20-byte IP header, so the rebuilt header must say 60 instead of
	// the 100 the packet arrived with.
	skb_trim(skb, 40); // what the transform left
	// The receive path keeps the inner protocol in the mode area; the IP header still says ESP
	// until it is rebuilt from here.
	XFRM_SKB_CB(skb)->mode.protocol = TEST_PROTO;
	EXPECT_EQ(xfrm4_transport_done(skb, 0), 0);
	EXPECT_EQ(rt_cache_stat.in_slow_tot, 1u);
	ASSERT_EQ(delivered.size(), 1u);
	const iphdr *iph = ip_hdr(delivered[0]);
	EXPECT_EQ(skb_transport_header(delivered[0]), (unsigned char *)iph + 20);
	EXPECT_TRUE(skb_ip_dst(delivered[0])->rt_flags & RTCF_LOCAL);
	EXPECT_EQ(iph->protocol, TEST_PROTO);
	EXPECT_EQ(be16_to_cpu(iph->tot_len), 60u);
	EXPECT_TRUE(header_sum_ok(iph));

	// A failed input route drops the packet: nothing routes to
	// 172.16.0.1 and the device does not forward.
	skb = make_packet(60, IPPROTO_ESP);
	ip_hdr(skb)->daddr = ip("172.16.0.1");
	skb_pull(skb, 20);
	// The result is 0 for a dropped packet too, so the unchanged number of deliveries is what
	// shows the drop. The packet has been consumed either way, so the test does not free it.
	EXPECT_EQ(xfrm4_transport_done(skb, 0), 0);
	EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(xfrm4_glue, LarvalSelectorIsTheFlowsAndIdentityTheTemplatesOrTheAddresses)
{
	flow_key fl = {};
	fl.oif = 9;
	fl.nl.ip4.daddr = cpu_to_be32(0x0a000063);
	fl.nl.ip4.saddr = cpu_to_be32(0x0a000001);
	fl.proto = IPPROTO_UDP;
	fl.uli.ports.sport = cpu_to_be16(500);
	fl.uli.ports.dport = cpu_to_be16(4500);
	xfrm_sa_template t = {};
	t.id.spi = cpu_to_be32(0x100);
	t.id.proto = IPPROTO_ESP;
	t.mode = XFRM_SAMODE_TUNNEL;
	t.reqid = 7;
	// Fallback addresses, used while the template's own are zero, as they are in this first part.
	union xfrm_address d = {}, s = {};
	d.a4 = cpu_to_be32(0xc0a80002);
	s.a4 = cpu_to_be32(0xc0a80001);
	xfrm_state x = {};
	xfrm4_temp_selector_init(&x, &fl, &t, &d, &s);
	EXPECT_EQ(x.sel.daddr.a4, fl.nl.ip4.daddr);
	EXPECT_EQ(x.sel.saddr.a4, fl.nl.ip4.saddr);
	EXPECT_EQ(x.sel.dport, cpu_to_be16(4500));
	EXPECT_EQ(x.sel.sport, cpu_to_be16(500));
	// The selector is as narrow as it can be: full port masks and /32 prefixes, so it matches this
	// one flow.
	EXPECT_EQ(x.sel.dport_mask, 0xffff);
	EXPECT_EQ(x.sel.sport_mask, 0xffff);
	EXPECT_EQ(x.sel.family, AF_INET);
	EXPECT_EQ(x.sel.prefixlen_d, 32);
	EXPECT_EQ(x.sel.prefixlen_s, 32);
	EXPECT_EQ(x.sel.proto, IPPROTO_UDP);
	EXPECT_EQ(x.sel.ifindex, 9);
	EXPECT_EQ(x.id.daddr.a4, d.a4);
	EXPECT_EQ(x.id.spi, t.id.spi);
	EXPECT_EQ(x.id.proto, IPPROTO_ESP);
	EXPECT_EQ(x.props.saddr.a4, s.a4);
	EXPECT_EQ(x.props.mode, XFRM_SAMODE_TUNNEL);
	EXPECT_EQ(x.props.reqid, 7u);
	EXPECT_EQ(x.props.family, AF_INET);

	// ICMP: type as source port, code as destination port; the
	// template's own addresses win.
	fl.proto = IPPROTO_ICMP;
	// Type and code share their storage with the ports set above and replace them. Each is widened
	// to 16 bits in network order: type 3 becomes source port 3, code 4 destination port 4.
	fl.uli.icmp.type = 3;
	fl.uli.icmp.code = 4;
	t.id.daddr.a4 = cpu_to_be32(0xc0a80009);
	t.saddr.a4 = cpu_to_be32(0xc0a80008);
	xfrm_state y = {};
	xfrm4_temp_selector_init(&y, &fl, &t, &d, &s);
	EXPECT_EQ(y.sel.sport, cpu_to_be16(3));
	EXPECT_EQ(y.sel.dport, cpu_to_be16(4));
	EXPECT_EQ(y.id.daddr.a4, t.id.daddr.a4);
	EXPECT_EQ(y.props.saddr.a4, t.saddr.a4);

	// The ICMP values are still in the flow, but protocol 47 has no ports, so the selector's must
	// be 0 and not what the union happens to hold.
	fl.proto = 47;
	xfrm_state z = {};
	xfrm4_temp_selector_init(&z, &fl, &t, &d, &s);
	EXPECT_EQ(z.sel.sport, 0);
	EXPECT_EQ(z.sel.dport, 0);
}

TEST_F(xfrm4_glue, NoPathMtuDiscoveryMarksNewAssociations)
{
	int saved = ipv4_config.no_pmtu_disc;
	xfrm_state x = {};
	ipv4_config.no_pmtu_disc = 0;
	EXPECT_EQ(xfrm4_state_flags_init(&x), 0);
	EXPECT_EQ(x.props.flags, 0);
	// The flag is taken from the global setting at the time of the call, so the same state gets it
	// on the second call.
	ipv4_config.no_pmtu_disc = 1;
	EXPECT_EQ(xfrm4_state_flags_init(&x), 0);
	EXPECT_EQ(x.props.flags, XFRM_SAFLAG_NOPMTUDISC);
	ipv4_config.no_pmtu_disc = saved;
}

} // namespace

namespace {

// Fills the callback argument that udp_lib_setsockopt() asks for and reports success.
int no_push(sock *) { return 0; }

TEST_F(xfrm4_glue, EncapsulationOptionInstallsTheEspHookForIpsecTypesOnly)
{
	struct {
		int val;
		int err;
		// Type 0 expects the hook as well: it stays harmless there, because it hands back the
		// packets of a socket without encapsulation. L2TP is accepted as a type but gets no IPsec
		// hook.
		bool hook;
	} cases[] = {
		{UDP_ENCAP_ESPINUDP, 0, true},
		{UDP_ENCAP_ESPINUDP_NON_IKE, 0, true},
		{0, 0, true},
		{UDP_ENCAP_L2TPINUDP, 0, false},
		{4, -ENOPROTOOPT, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.val);
		auto *up = static_cast<udp_sock *>(calloc(1, sizeof(udp_sock)));
		// A value that none of the rows sets, so a refused option can be told from an accepted
		// one: after -ENOPROTOOPT the 9 must still be there.
		up->udp.encap_type = 9;
		int val = c.val;
		EXPECT_EQ(udp_lib_setsockopt(&up->inet.sk, IPPROTO_UDP, UDP_ENCAP, const_io_buf::kernel(&val), sizeof(val),
					     no_push),
			  c.err);
		EXPECT_EQ(up->udp.encap_rcv, c.hook ? xfrm4_esp_udp_encap_rcv : nullptr);
		EXPECT_EQ(up->udp.encap_type, c.err ? 9 : c.val);
		free(up);
	}
}

} // namespace
