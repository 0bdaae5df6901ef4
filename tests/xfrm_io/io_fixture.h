// io_fixture.h: fake transform types, modes and a family record for the
// generic IPsec input and output paths, IPv4-shaped packets carrying
// stacked IPsec headers, and SAs entered in the association database.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_pages.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include "softnet_boot.h"
#include <net/xfrm.h>
#include <net/net_namespace.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/gfp.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>

extern "C" void idr_cache_boot_init(void);

namespace io {

constexpr u32 DADDR = 0x0a000001; // 10.0.0.1
constexpr int ESP = IPPROTO_ESP, AH = IPPROTO_AH;
constexpr int DELIVERED = 77; // what the family's transport finish returns

// What the fakes saw.
struct trace {
	std::vector<xfrm_state *> type_in;  // input transforms, in order
	std::vector<xfrm_state *> type_out; // output transforms, in order
	std::vector<u32> out_seq;           // the control block's sequence at each
	std::vector<xfrm_state *> decap;
	int transport_done = 0, transport_async = -1;
	int extract_err = 0;
	int freed = 0;
	int local_out = 0, local_out_result = 1, route_out = 0;
	// Input: results forced on the next transforms (0: strip the header).
	std::vector<int> in_result;
	// Output: -EINPROGRESS parks the packet here.
	std::vector<int> out_result;
	skbuff *parked = nullptr;
};
inline trace t;

inline void count_free(skbuff *) { t.freed++; }

inline int next_forced(std::vector<int> &v)
{
	if (v.empty())
		return 0;
	int r = v.front();
	v.erase(v.begin());
	return r;
}

// Strips a header of len bytes whose next-header byte is at next_off,
// unless a result is forced; -EINPROGRESS parks the packet.
inline int fake_input(xfrm_state *x, skbuff *skb, unsigned next_off, unsigned len)
{
	t.type_in.push_back(x);
	int r = next_forced(t.in_result);
	if (r == -EINPROGRESS)
		t.parked = skb;
	if (r)
		return r;
	int next = skb->data[next_off];
	skb_pull(skb, len);
	skb_reset_transport_header(skb);
	return next;
}
// ESP-shaped: SPI, sequence, then one byte naming the next header.
inline int fake_esp_input(xfrm_state *x, skbuff *skb) { return fake_input(x, skb, 8, 9); }
// AH-shaped: next header first, SPI at 4, sequence at 8.
inline int fake_ah_input(xfrm_state *x, skbuff *skb) { return fake_input(x, skb, 0, 12); }
// Pushes the route's header length, as a real transform would.
inline int fake_output(xfrm_state *x, skbuff *skb)
{
	t.type_out.push_back(x);
	t.out_seq.push_back(XFRM_SKB_CB(skb)->output_seq.low);
	skb_push(skb, skb->dst->header_len);
	int r = next_forced(t.out_result);
	if (r == -EINPROGRESS)
		t.parked = skb;
	return r;
}

inline const xfrm_transform_type esp_type = {
	.description = "fake-esp", .owner = nullptr, .proto = ESP, .flags = XFRM_TFLAG_REPLAY_PROT,
	.state_init = nullptr, .state_destroy = nullptr, .input = fake_esp_input, .output = fake_output,
	.reject_hook = nullptr, .header_offset = nullptr, .payload_mtu = nullptr,
};
inline const xfrm_transform_type ah_type = {
	.description = "fake-ah", .owner = nullptr, .proto = AH, .flags = 0,
	.state_init = nullptr, .state_destroy = nullptr, .input = fake_ah_input, .output = fake_output,
	.reject_hook = nullptr, .header_offset = nullptr, .payload_mtu = nullptr,
};

inline int transport_done(skbuff *skb, int async)
{
	t.transport_done++;
	t.transport_async = async;
	kfree_skb(skb);
	return DELIVERED;
}
inline int input_extract(xfrm_state *, skbuff *skb)
{
	XFRM_SKB_CB(skb)->mode.ttl = 64;
	return t.extract_err;
}
inline int output_extract(xfrm_state *, skbuff *) { return 0; }

inline xfrm_sa_family_ops family4 = [] {
	xfrm_sa_family_ops f{};
	f.family = AF_INET;
	f.proto = IPPROTO_IPIP;
	f.eth_proto = cpu_to_be16(0x0800);
	f.input_extract = input_extract;
	f.output_extract = output_extract;
	f.transport_done = transport_done;
	return f;
}();

inline int mode_noop(xfrm_state *, skbuff *) { return 0; }
inline int tunnel_decap(xfrm_state *x, skbuff *skb)
{
	t.decap.push_back(x);
	skb_reset_network_header(skb);
	return 0;
}

inline xfrm_encap_mode transport_mode = { mode_noop, mode_noop, mode_noop, mode_noop, &family4, nullptr,
					  XFRM_SAMODE_TRANSPORT, 0 };
inline xfrm_encap_mode tunnel_mode = { tunnel_decap, xfrm_prepare_input, mode_noop, mode_noop, &family4, nullptr,
				       XFRM_SAMODE_TUNNEL, XFRM_MFLAG_TUNNEL };

inline net_device *dev()
{
	static net_device *d = [] {
		auto *n = (net_device *)calloc(1, sizeof(net_device));
		n->nd_net = &init_net;
		n->hard_header_len = 14;
		n->mtu = 1500;
		return n;
	}();
	return d;
}

inline void boot()
{
	static bool done = [] {
		fake_pages_setup();
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		softnet_boot();
		EXPECT_EQ(net_sysctl_init(), 0);
		xfrm_setup();
		return true;
	}();
	(void)done;
	t = trace{};
}

// An SA in the database; the caller's reference is returned with it.
inline xfrm_state *add_sa(int proto, u32 spi, xfrm_encap_mode *outer = &transport_mode)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.daddr.a4 = cpu_to_be32(DADDR);
	x->id.spi = cpu_to_be32(spi);
	x->id.proto = (u8)proto;
	x->props.family = AF_INET;
	x->sel.family = AF_INET;
	x->km.state = XFRM_SA_VALID;
	x->type = proto == AH ? &ah_type : &esp_type;
	x->inner_mode = outer;
	x->outer_mode = outer;
	EXPECT_EQ(xfrm_state_add(x), 0);
	return x;
}
inline void drop_sa(xfrm_state *x)
{
	xfrm_state_delete(x);
	xfrm_state_put(x);
}

struct hdr {
	int proto; // ESP or AH
	u32 spi, seq;
};

// A received IPv4 packet after its network header, carrying the given
// IPsec headers outermost first, the innermost naming next (UDP by
// default), then 8 payload bytes.
inline skbuff *rx_packet(const std::vector<hdr> &hs, int next = IPPROTO_UDP)
{
	skbuff *skb = alloc_skb(256, GFP_ATOMIC);
	skb_reserve(skb, 64);
	u8 *ip = skb_put(skb, 20);
	memset(ip, 0, 20);
	ip[0] = 0x45;
	ip[9] = hs.empty() ? (u8)next : (u8)hs[0].proto;
	__be32 d = cpu_to_be32(DADDR);
	memcpy(ip + 16, &d, 4);
	for (size_t i = 0; i < hs.size(); i++) {
		u8 nh = i + 1 < hs.size() ? (u8)hs[i + 1].proto : (u8)next;
		__be32 spi = cpu_to_be32(hs[i].spi), seq = cpu_to_be32(hs[i].seq);
		if (hs[i].proto == AH) {
			u8 *h = skb_put(skb, 12);
			memset(h, 0, 12);
			h[0] = nh;
			memcpy(h + 4, &spi, 4);
			memcpy(h + 8, &seq, 4);
		} else {
			u8 *h = skb_put(skb, 9);
			memcpy(h, &spi, 4);
			memcpy(h + 4, &seq, 4);
			h[8] = nh;
		}
	}
	memset(skb_put(skb, 8), 0xab, 8);
	skb->network_header = skb->data;
	skb_pull(skb, 20);
	skb_reset_transport_header(skb);
	skb->dev = dev();
	skb->destructor = count_free;
	XFRM_SKB_CB(skb)->spi.daddroff = 16;
	XFRM_SKB_CB(skb)->spi.family = AF_INET;
	return skb;
}

} // namespace io
