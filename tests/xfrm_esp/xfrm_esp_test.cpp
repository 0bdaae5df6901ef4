// ESP and AH for IPv4 with the transport and tunnel modes over the real
// crypto API ("hmac(md5)", "cbc(des)", "cbc(des3_ede)") and the real IPsec
// registries and association database: packets checked against known
// answers computed by gen_vectors.py (hashlib and openssl), their
// decapsulation, and the malformed and forged packets refused.
#include "host_prelude.h"
#include "../crypto/kernel_string_shield.h"
#include <string>
#include <vector>
#include <orvane/crypto.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/abi/udp.h>
#include <net/dst.h>
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <net/xfrm4_transforms.h>
#include "fake_crypto_deps.h"
#include "fake_sched.h"
#include "fake_printk.h"
#include <net/flow.h>
#include <orvane/idr.h>
#include <orvane/crypto/builtin.h>
#include "vectors.h"

extern "C" int cryptomgr_init(void);
extern "C" int skcipher_geniv_setup(void);

namespace {

using bytes = std::vector<u8>;

bytes B(const unsigned char *p, size_t n) { return bytes(p, p + n); }
#define V(a) B(a, sizeof(a))

__be32 addr(u8 a, u8 b, u8 c, u8 d) { return cpu_to_be32((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

struct alg_spec {
	const char *name;
	const unsigned char *key;
	u32 bits;
};

// One association, built as the configuration interface would leave it
// before the type's state_init.
struct sa {
	struct xfrm_state x = {};
	bytes ebuf, abuf;
	struct xfrm_encap encap = {};

	static struct xfrmu_algorithm *alg(bytes &buf, const alg_spec &s)
	{
		buf.assign(sizeof(struct xfrmu_algorithm) + 64, 0);
		auto *a = (struct xfrmu_algorithm *)buf.data();
		strncpy(a->name, s.name, sizeof(a->name) - 1);
		a->key_len = s.bits;
		memcpy(a->key, s.key, s.bits / 8);
		return a;
	}
	sa(u8 proto, u8 mode, u32 spi, const alg_spec *e, const alg_spec *a)
	{
		spin_lock_init(&x.lock);
		x.id.proto = proto;
		x.id.spi = cpu_to_be32(spi);
		x.props.mode = mode;
		x.props.family = AF_INET;
		x.props.saddr.a4 = addr(192, 168, 1, 1);
		x.id.daddr.a4 = addr(192, 168, 2, 1);
		if (e)
			x.ealg = alg(ebuf, *e);
		if (a)
			x.aalg = alg(abuf, *a);
	}
	const struct xfrm_transform_type *type() const { return x.id.proto == IPPROTO_ESP ? &esp4_type : &ah4_type; }
	// Bound as a new association is: the registries give the type and
	// the modes, then the type's state_init runs.
	int init()
	{
		x.sel.family = AF_INET;
		int err = xfrm_init_state(&x);
		EXPECT_EQ(x.type, type());
		if (!err) {
			struct xfrm_encap_mode *m =
				x.props.mode == XFRM_SAMODE_TUNNEL ? &xfrm4_tunnel_mode : &xfrm4_transport_mode;
			EXPECT_EQ(x.inner_mode, m);
			EXPECT_EQ(x.outer_mode, m);
		}
		// Deterministic IVs for the known answers.
		if (!err && x.id.proto == IPPROTO_ESP)
			memcpy(((struct esp_data *)x.data)->iv_salt, iv_salt, sizeof(iv_salt));
		return err;
	}
	~sa()
	{
		if (x.type)
			x.type->state_destroy(&x);
	}
};

const alg_spec md5 = { "hmac(md5)", auth_key, 128 };
const alg_spec des = { "cbc(des)", des_key, 64 };
const alg_spec des3 = { "cbc(des3_ede)", des3_key, 192 };

u16 ip_csum(const u8 *h, int n)
{
	u32 s = 0;
	for (int i = 0; i < n; i += 2)
		s += (u32)h[i] << 8 | h[i + 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)~s;
}

void set_check(u8 *h)
{
	int ihl = (h[0] & 15) * 4;
	h[10] = h[11] = 0;
	u16 c = ip_csum(h, ihl);
	h[10] = (u8)(c >> 8);
	h[11] = (u8)c;
}

struct skbuff *packet(const bytes &p, int headroom = 64, int tailroom = 64)
{
	struct skbuff *skb = alloc_skb((unsigned int)(headroom + (int)p.size() + tailroom), GFP_KERNEL);
	skb_reserve(skb, headroom);
	memcpy(skb_put(skb, (unsigned int)p.size()), p.data(), p.size());
	skb_reset_network_header(skb);
	return skb;
}

bytes contents(const struct skbuff *skb, const u8 *from)
{
	bytes out((size_t)(skb->data + skb->len - from));
	EXPECT_EQ(skb_copy_bits(skb, (int)(from - skb->data), out.data(), (int)out.size()), 0);
	return out;
}

// What the IPv4 local output does last: total length and checksum.
bytes finished(struct skbuff *skb)
{
	EXPECT_EQ(skb->data, skb_network_header(skb));
	u8 *h = skb->data;
	h[2] = (u8)(skb->len >> 8);
	h[3] = (u8)skb->len;
	set_check(h);
	return contents(skb, h);
}

// The bytes as a head of split bytes and one fragment-list member.
struct skbuff *split_packet(const bytes &p, size_t split)
{
	struct skbuff *skb = packet(bytes(p.begin(), p.begin() + (long)split), 64, 0);
	struct skbuff *frag = packet(bytes(p.begin() + (long)split, p.end()), 0, 0);
	skb_shinfo(skb)->frag_list = frag;
	skb->len += frag->len;
	skb->data_len += frag->len;
	return skb;
}

// A received packet as the IPv4 receive path hands it to the protocol.
struct skbuff *received(const bytes &p)
{
	struct skbuff *skb = packet(p);
	skb_pull(skb, (unsigned int)(skb->data[0] & 15) * 4);
	skb_reset_transport_header(skb);
	return skb;
}

// The bundle entry a tunnel packet travels on: its route below gives the
// ttl and the IP id.
struct tunnel_route {
	struct dst_methods ops = {};
	struct xfrm_dst entry = {};
	struct ip_dst below = {};
	struct inet_peer peer = {};
	tunnel_route()
	{
		ops.family = AF_INET;
		entry.u.dst.ops = &ops;
		entry.u.dst.child = &below.dst;
		below.dst.metrics[RTAX_HOPLIMIT - 1] = 64;
		below.peer = &peer;
	}
};

// The crypto API brought up once: the manager's threads run whenever
// a wait would sleep.
class xfrm_esp : public ::testing::Test {
protected:
	static void run_threads() { fake_kthreads_run(); }
	void SetUp() override
	{
		fake_schedules = 0;
		fake_schedule_hook = run_threads;
		static bool up;
		if (up)
			return;
		up = true;
		skb_init();
		ASSERT_EQ(cryptomgr_init(), 0);
		ASSERT_EQ(skcipher_geniv_setup(), 0);
		ASSERT_EQ(crypto_builtin_init(), 0);
		// IPsec as start-up brings it up: the databases, the IPv4 family
		// records, then the built-in modes and transforms.
		idr_cache_boot_init();
		net_ns_init();
		ASSERT_EQ(net_sysctl_init(), 0);
		ASSERT_EQ(flow_cache_init(), 0);
		xfrm_setup();
		xfrm4_setup(65536);
		ASSERT_EQ(xfrm4_transport_setup(), 0);
		ASSERT_EQ(xfrm4_tunnel_setup(), 0);
		ASSERT_EQ(esp4_setup(), 0);
		ASSERT_EQ(ah4_setup(), 0);
		ASSERT_EQ(xfrm_register_km(&mapping_km), 0);
	}
	// A key manager that counts the mapping changes it hears of.
	static int mappings;
	static int count_mapping(struct xfrm_state *, union xfrm_address *, __be16)
	{
		mappings++;
		return 0;
	}
	static int refuse_acquire(struct xfrm_state *, struct xfrm_sa_template *, struct xfrm_policy *, int)
	{
		return -EINVAL;
	}
	static struct xfrm_key_manager mapping_km;
	void TearDown() override { fake_schedule_hook = nullptr; }
};

int xfrm_esp::mappings;
struct xfrm_key_manager xfrm_esp::mapping_km = [] {
	struct xfrm_key_manager km = {};
	km.id = "test";
	km.acquire = refuse_acquire;
	km.nat_mapping = count_mapping;
	return km;
}();

TEST_F(xfrm_esp, transport_output_matches_known_answer)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(s.init(), 0);
	EXPECT_EQ(s.x.props.header_len, 16);
	EXPECT_EQ(s.x.props.trailer_len, 8 + 1 + 12);
	// With room at the tail the packet is encrypted where it lies;
	// without, it grows.
	for (int tailroom : { 64, 0 }) {
		struct skbuff *skb = packet(V(t_plain), 64, tailroom);
		unsigned char *head = skb->head;
		XFRM_SKB_CB(skb)->output_seq.low = 1;
		ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
		ASSERT_EQ(esp4_type.output(&s.x, skb), 0);
		EXPECT_EQ(finished(skb), V(t_esp)) << tailroom;
		if (tailroom)
			EXPECT_EQ(skb->head, head);
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, tunnel_output_matches_known_answer)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 0x2002, &des, &md5);
	ASSERT_EQ(s.init(), 0);
	EXPECT_EQ(s.x.props.header_len, 20 + 16);
	tunnel_route rt;
	struct skbuff *skb = packet(V(u_plain));
	skb->dst = &rt.entry.u.dst;
	struct xfrm_mode_cb *cb = &XFRM_SKB_CB(skb)->mode;
	cb->tos = u_plain[1];
	memcpy(&cb->frag_off, &u_plain[6], 2);
	ASSERT_EQ(xfrm4_tunnel_mode.encap(&s.x, skb), 0);
	// The sequence number takes the mode area's place after the mode ran.
	XFRM_SKB_CB(skb)->output_seq.low = 7;
	ASSERT_EQ(esp4_type.output(&s.x, skb), 0);
	skb->dst = nullptr;
	// The id comes from the peer's counter: the known answer has 0.
	skb->data[4] = skb->data[5] = 0;
	EXPECT_EQ(finished(skb), V(u_esp));
	kfree_skb(skb);
}

TEST_F(xfrm_esp, transport_input_recovers_the_packet)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(s.init(), 0);
	struct skbuff *skb = received(V(t_esp));
	ASSERT_EQ(esp4_type.input(&s.x, skb), IPPROTO_UDP);
	ASSERT_EQ(xfrm4_transport_mode.input(&s.x, skb), 0);
	// The family's transport finish: protocol, header back in front.
	u8 *iph = skb_network_header(skb);
	ASSERT_EQ(skb->data, iph + 20);
	iph[9] = IPPROTO_UDP;
	skb_push(skb, 20);
	set_check(iph);
	EXPECT_EQ(contents(skb, skb->data), V(t_plain));
	kfree_skb(skb);
}

TEST_F(xfrm_esp, tunnel_input_recovers_the_inner_packet)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 0x2002, &des, &md5);
	ASSERT_EQ(s.init(), 0);
	struct skbuff *skb = received(V(u_esp));
	ASSERT_EQ(esp4_type.input(&s.x, skb), IPPROTO_IPIP);
	struct xfrm_mode_cb *cb = &XFRM_SKB_CB(skb)->mode;
	cb->protocol = IPPROTO_IPIP;
	cb->tos = u_esp[1];
	ASSERT_EQ(xfrm4_tunnel_mode.decap(&s.x, skb), 0);
	EXPECT_EQ(skb_network_header(skb), skb->data);
	EXPECT_EQ(contents(skb, skb->data), V(u_plain));
	kfree_skb(skb);
}

TEST_F(xfrm_esp, packets_in_pieces_give_the_same_answers)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(s.init(), 0);
	// The split falls inside a cipher block.
	struct skbuff *skb = split_packet(V(t_plain), 31);
	XFRM_SKB_CB(skb)->output_seq.low = 1;
	ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
	ASSERT_EQ(esp4_type.output(&s.x, skb), 0);
	EXPECT_EQ(finished(skb), V(t_esp));
	kfree_skb(skb);

	skb = split_packet(V(t_esp), 20 + 16 + 13);
	skb_pull(skb, 20);
	skb_reset_transport_header(skb);
	ASSERT_EQ(esp4_type.input(&s.x, skb), IPPROTO_UDP);
	ASSERT_EQ(xfrm4_transport_mode.input(&s.x, skb), 0);
	EXPECT_EQ(contents(skb, skb->data), bytes(t_plain + 20, t_plain + sizeof(t_plain)));
	kfree_skb(skb);
}

TEST_F(xfrm_esp, malformed_and_forged_packets_are_refused)
{
	bytes good = V(t_esp);
	bytes flip_ct = good, flip_icv = good, unaligned = good;
	flip_ct[40] ^= 1;
	flip_icv.back() ^= 0x80;
	unaligned.erase(unaligned.begin() + 50, unaligned.begin() + 54);
	struct {
		const char *what;
		bytes pkt;
		int err;
	} cases[] = {
		{ "shorter than header and IV", bytes(good.begin(), good.begin() + 20 + 14), -EINVAL },
		{ "no room for the ICV", bytes(good.begin(), good.begin() + 20 + 16 + 8), -EINVAL },
		{ "not whole blocks", unaligned, -EINVAL },
		{ "ciphertext changed", flip_ct, -EBADMSG },
		{ "ICV changed", flip_icv, -EBADMSG },
		{ "padding not 1, 2, 3 ...", V(bad_pad), -EINVAL },
		{ "pad length beyond the payload", V(bad_padlen), -EINVAL },
		{ "dummy packet (no next header)", V(dummy), -EINVAL },
	};
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(s.init(), 0);
	for (auto &c : cases) {
		struct skbuff *skb = received(c.pkt);
		EXPECT_EQ(esp4_type.input(&s.x, skb), c.err) << c.what;
		// A forged packet is refused before anything is decrypted.
		if (c.err == -EBADMSG)
			EXPECT_EQ(contents(skb, skb_network_header(skb)), c.pkt) << c.what;
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, tunnel_refuses_a_payload_that_is_not_ipv4)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 0x2002, &des, &md5);
	ASSERT_EQ(s.init(), 0);
	struct skbuff *skb = received(V(u_not_ipip));
	int nh = esp4_type.input(&s.x, skb);
	ASSERT_EQ(nh, IPPROTO_UDP);
	XFRM_SKB_CB(skb)->mode.protocol = (u8)nh;
	EXPECT_EQ(xfrm4_tunnel_mode.decap(&s.x, skb), -EINVAL);
	kfree_skb(skb);
}

TEST_F(xfrm_esp, state_init_refuses_bad_algorithms_and_keys)
{
	const alg_spec des3_short = { "cbc(des3_ede)", des3_key, 128 };
	const alg_spec des_short = { "cbc(des)", des_key, 56 };
	const alg_spec md5_long = { "hmac(md5)", des3_key, 160 };
	const alg_spec md5_odd = { "hmac(md5)", auth_key, 124 };
	const alg_spec no_cipher = { "cbc(nonesuch)", des_key, 64 };
	const alg_spec no_hash = { "hmac(nonesuch)", auth_key, 128 };
	struct {
		const char *what;
		u8 proto;
		const alg_spec *e, *a;
		u16 encap;
		int err;
	} cases[] = {
		{ "3DES with a 128-bit key", IPPROTO_ESP, &des3_short, &md5, 0, -EINVAL },
		{ "DES with a 56-bit key", IPPROTO_ESP, &des_short, &md5, 0, -EINVAL },
		{ "HMAC-MD5 with a 160-bit key", IPPROTO_ESP, &des3, &md5_long, 0, -EINVAL },
		{ "HMAC-MD5 with a key of 124 bits", IPPROTO_ESP, &des3, &md5_odd, 0, -EINVAL },
		{ "unknown cipher", IPPROTO_ESP, &no_cipher, &md5, 0, -EINVAL },
		{ "unknown digest", IPPROTO_ESP, &des3, &no_hash, 0, -EINVAL },
		{ "ESP without a cipher", IPPROTO_ESP, nullptr, &md5, 0, -EINVAL },
		{ "ESP in an unknown UDP encapsulation", IPPROTO_ESP, &des3, &md5, UDP_ENCAP_L2TPINUDP, -EINVAL },
		{ "AH without a digest", IPPROTO_AH, nullptr, nullptr, 0, -EINVAL },
		{ "AH with a cipher", IPPROTO_AH, &des, &md5, 0, -EINVAL },
		{ "AH with an unknown digest", IPPROTO_AH, nullptr, &no_hash, 0, -EINVAL },
		{ "ESP without integrity", IPPROTO_ESP, &des3, nullptr, 0, 0 },
		{ "ESP in UDP", IPPROTO_ESP, &des3, &md5, UDP_ENCAP_ESPINUDP, 0 },
	};
	for (auto &c : cases) {
		sa s(c.proto, XFRM_SAMODE_TRANSPORT, 1, c.e, c.a);
		if (c.encap) {
			s.encap.encap_type = c.encap;
			s.x.encap = &s.encap;
		}
		EXPECT_EQ(s.init(), c.err) << c.what;
	}
}

TEST_F(xfrm_esp, esp_without_integrity_round_trips)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, nullptr);
	ASSERT_EQ(s.init(), 0);
	EXPECT_EQ(s.x.props.trailer_len, 8 + 1);
	struct skbuff *skb = packet(V(t_plain));
	XFRM_SKB_CB(skb)->output_seq.low = 1;
	ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
	ASSERT_EQ(esp4_type.output(&s.x, skb), 0);
	bytes wire = finished(skb);
	// The known answer without its ICV.
	bytes want = V(t_esp);
	want.resize(want.size() - 12);
	want[2] = (u8)(want.size() >> 8);
	want[3] = (u8)want.size();
	set_check(want.data());
	EXPECT_EQ(wire, want);
	kfree_skb(skb);
	skb = received(wire);
	EXPECT_EQ(esp4_type.input(&s.x, skb), IPPROTO_UDP);
	kfree_skb(skb);
}

TEST_F(xfrm_esp, esp_in_udp_writes_the_udp_header_and_notices_a_new_mapping)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	s.encap.encap_type = UDP_ENCAP_ESPINUDP;
	s.encap.encap_sport = cpu_to_be16(4500);
	s.encap.encap_dport = cpu_to_be16(4501);
	s.x.encap = &s.encap;
	ASSERT_EQ(s.init(), 0);
	EXPECT_EQ(s.x.props.header_len, 8 + 16);
	struct skbuff *skb = packet(V(t_plain));
	XFRM_SKB_CB(skb)->output_seq.low = 1;
	ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
	ASSERT_EQ(esp4_type.output(&s.x, skb), 0);
	bytes wire = finished(skb);
	kfree_skb(skb);
	ASSERT_EQ(wire.size(), sizeof(t_esp) + 8);
	EXPECT_EQ(wire[9], IPPROTO_UDP);
	EXPECT_EQ(bytes(wire.begin() + 20, wire.begin() + 28),
		  (bytes{ 0x11, 0x94, 0x11, 0x95, 0, (u8)(wire.size() - 20), 0, 0 }));
	// The ESP part is the plain known answer's.
	EXPECT_EQ(bytes(wire.begin() + 28, wire.end()), bytes(t_esp + 20, t_esp + sizeof(t_esp)));

	// Received from the peer's address but another port: the key
	// managers hear of it once the packet proved authentic.
	s.x.props.saddr.a4 = addr(10, 0, 0, 1);
	wire[21] = 0x99;
	skb = packet(wire);
	skb_pull(skb, 28);
	int before = mappings;
	EXPECT_EQ(esp4_type.input(&s.x, skb), IPPROTO_UDP);
	EXPECT_EQ(mappings, before + 1);
	kfree_skb(skb);
}

TEST_F(xfrm_esp, payload_mtu_is_the_largest_payload_that_fits)
{
	for (const alg_spec *e : { &des, &des3 }) {
		sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 1, e, &md5);
		ASSERT_EQ(s.init(), 0);
		for (int mtu = 576; mtu <= 1500; mtu++) {
			u32 p = esp4_type.payload_mtu(&s.x, mtu);
			auto wire = [&](u32 n) { return ALIGN(n + 2, 8u) + (u32)s.x.props.header_len + 12; };
			EXPECT_LE(wire(p), (u32)mtu) << mtu;
			EXPECT_GT(wire(p + 8), (u32)mtu) << mtu;
		}
	}
}

TEST_F(xfrm_esp, esp_output_refuses_a_result_past_the_ipv4_length)
{
	sa s(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(s.init(), 0);
	// Header 20 + ESP 16 + padded payload + ICV 12: 65478 bytes of
	// payload pad to 65480 and give 65528; one more pads to 65488 and
	// would give 65536.
	struct {
		u32 plen;
		int err;
	} cases[] = { { 65478, 0 }, { 65479, -EMSGSIZE }, { 65515, -EMSGSIZE } };
	for (auto &c : cases) {
		bytes p(20 + c.plen, 0x5a);
		memcpy(p.data(), t_plain, 20);
		struct skbuff *skb = packet(p);
		XFRM_SKB_CB(skb)->output_seq.low = 1;
		ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
		EXPECT_EQ(esp4_type.output(&s.x, skb), c.err) << c.plen;
		if (c.err) {
			// Left as it was for the caller to free.
			EXPECT_EQ(skb->len, c.plen) << c.plen;
			EXPECT_EQ(contents(skb, skb->data), bytes(p.begin() + 20, p.end())) << c.plen;
		} else {
			EXPECT_EQ(skb->len, 65528u);
		}
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, tunnel_decap_carries_congestion_marks_and_dscp)
{
	struct {
		const char *what;
		u8 flags, outer, inner, want;
	} cases[] = {
		{ "mark onto an ECN-capable packet", 0, 0x03, 0x2a, 0x2b },
		{ "no mark onto a packet that cannot show it", 0, 0x03, 0x28, 0x28 },
		{ "marks ignored", XFRM_SAFLAG_NOECN, 0x03, 0x2a, 0x2a },
		{ "outer DSCP copied", XFRM_SAFLAG_DECAP_DSCP, 0xb8, 0x01, 0xb9 },
	};
	for (auto &c : cases) {
		sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 1, &des, &md5);
		s.x.props.flags = c.flags;
		bytes inner = V(u_plain);
		inner[1] = c.inner;
		set_check(inner.data());
		struct skbuff *skb = packet(inner);
		XFRM_SKB_CB(skb)->mode.protocol = IPPROTO_IPIP;
		XFRM_SKB_CB(skb)->mode.tos = c.outer;
		ASSERT_EQ(xfrm4_tunnel_mode.decap(&s.x, skb), 0) << c.what;
		EXPECT_EQ(skb->data[1], c.want) << c.what;
		EXPECT_EQ(ip_csum(skb->data, 20), 0) << c.what;
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, tunnel_decap_pulls_an_inner_header_with_options_and_keeps_its_sum)
{
	// The inner header carries 8 bytes of options; the linear part ends
	// half-way through them, the rest is in a fragment-list member.
	bytes inner = V(u_plain);
	inner.insert(inner.begin() + 20, 8, 0x01);
	inner[0] = 0x47;
	inner[2] = (u8)(inner.size() >> 8);
	inner[3] = (u8)inner.size();
	struct {
		const char *what;
		u8 flags, outer, tos, want;
		bool bad_sum;
	} cases[] = {
		{ "congestion mark", 0, 0x03, 0x2a, 0x2b, false },
		{ "outer DSCP copied", XFRM_SAFLAG_DECAP_DSCP, 0xb8, 0x01, 0xb9, false },
		{ "congestion mark, sum already bad", 0, 0x03, 0x2a, 0x2b, true },
	};
	for (auto &c : cases) {
		sa s(IPPROTO_ESP, XFRM_SAMODE_TUNNEL, 1, &des, &md5);
		s.x.props.flags = c.flags;
		bytes p = inner;
		p[1] = c.tos;
		set_check(p.data());
		if (c.bad_sum)
			p[11] ^= 0x10;
		struct skbuff *skb = split_packet(p, 24);
		XFRM_SKB_CB(skb)->mode.protocol = IPPROTO_IPIP;
		XFRM_SKB_CB(skb)->mode.tos = c.outer;
		ASSERT_EQ(xfrm4_tunnel_mode.decap(&s.x, skb), 0) << c.what;
		ASSERT_GE(skb_headlen(skb), 28u) << c.what;
		EXPECT_EQ(skb->data[1], c.want) << c.what;
		if (c.bad_sum)
			EXPECT_NE(ip_csum(skb->data, 28), 0) << c.what;
		else
			EXPECT_EQ(ip_csum(skb->data, 28), 0) << c.what;
		// Nothing but the TOS and the sum changed.
		bytes got = contents(skb, skb->data);
		p[1] = c.want;
		got[10] = p[10];
		got[11] = p[11];
		EXPECT_EQ(got, p) << c.what;
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, ah_output_covers_the_immutable_fields_only)
{
	sa s(IPPROTO_AH, XFRM_SAMODE_TRANSPORT, 0x3003, nullptr, &md5);
	ASSERT_EQ(s.init(), 0);
	EXPECT_EQ(s.x.props.header_len, 24);
	struct skbuff *skb = packet(V(ah_plain));
	XFRM_SKB_CB(skb)->output_seq.low = 5;
	ASSERT_EQ(xfrm4_transport_mode.output(&s.x, skb), 0);
	ASSERT_EQ(ah4_type.output(&s.x, skb), 0);
	EXPECT_EQ(finished(skb), V(ah_pkt));
	kfree_skb(skb);
}

TEST_F(xfrm_esp, ah_input_verifies_and_removes_the_header)
{
	sa s(IPPROTO_AH, XFRM_SAMODE_TRANSPORT, 0x3003, nullptr, &md5);
	ASSERT_EQ(s.init(), 0);
	// Routers on the way changed what they may change.
	bytes p = V(ah_pkt);
	p[1] = 0x04;
	p[8] = 17;
	p[24 + 3] = 0x0a; // a recorded route hop
	set_check(p.data());
	struct skbuff *skb = received(p);
	ASSERT_EQ(ah4_type.input(&s.x, skb), IPPROTO_UDP);
	XFRM_SKB_CB(skb)->mode.protocol = IPPROTO_UDP; // as the input loop records it
	ASSERT_EQ(xfrm4_transport_mode.input(&s.x, skb), 0);
	u8 *iph = skb_network_header(skb);
	ASSERT_EQ(skb->data, iph + 32);
	// The header as received but for its length, which lost the AH header,
	// and its protocol, now the one AH carried.
	bytes hdr(p.begin(), p.begin() + 32);
	hdr[3] = (u8)(p.size() - 24);
	hdr[9] = IPPROTO_UDP;
	EXPECT_EQ(bytes(iph, iph + 32), hdr);
	EXPECT_EQ(contents(skb, skb->data), bytes(ah_plain + 32, ah_plain + sizeof(ah_plain)));
	kfree_skb(skb);

	bytes forged_src = V(ah_pkt), forged_data = V(ah_pkt), bad_len = V(ah_pkt);
	forged_src[15] ^= 1;
	forged_data.back() ^= 1;
	bad_len[32 + 1] = 5;
	struct {
		const char *what;
		bytes pkt;
		int err;
	} cases[] = {
		{ "source address changed", forged_src, -EBADMSG },
		{ "payload changed", forged_data, -EBADMSG },
		{ "length field wrong", bad_len, -EINVAL },
		{ "header cut short", bytes(ah_pkt, ah_pkt + 32 + 10), -EINVAL },
	};
	for (auto &c : cases) {
		skb = received(c.pkt);
		EXPECT_EQ(ah4_type.input(&s.x, skb), c.err) << c.what;
		// Refused packets are left as they came.
		EXPECT_EQ(contents(skb, skb_network_header(skb)), c.pkt) << c.what;
		kfree_skb(skb);
	}
}

TEST_F(xfrm_esp, ah_inside_transport_esp_verifies_once_esp_is_removed)
{
	sa ah(IPPROTO_AH, XFRM_SAMODE_TRANSPORT, 0x3003, nullptr, &md5);
	sa esp(IPPROTO_ESP, XFRM_SAMODE_TRANSPORT, 0x1001, &des3, &md5);
	ASSERT_EQ(ah.init(), 0);
	ASSERT_EQ(esp.init(), 0);
	// As a bundle sends it: AH first, then ESP around it.
	struct skbuff *skb = packet(V(t_plain));
	XFRM_SKB_CB(skb)->output_seq.low = 1;
	ASSERT_EQ(xfrm4_transport_mode.output(&ah.x, skb), 0);
	ASSERT_EQ(ah4_type.output(&ah.x, skb), 0);
	XFRM_SKB_CB(skb)->output_seq.low = 1;
	ASSERT_EQ(xfrm4_transport_mode.output(&esp.x, skb), 0);
	ASSERT_EQ(esp4_type.output(&esp.x, skb), 0);
	bytes wire = finished(skb);
	kfree_skb(skb);
	ASSERT_EQ(wire[9], IPPROTO_ESP);

	// As the input loop takes it apart, recording each next header.
	skb = received(wire);
	int nh = esp4_type.input(&esp.x, skb);
	ASSERT_EQ(nh, IPPROTO_AH);
	XFRM_SKB_CB(skb)->mode.protocol = (u8)nh;
	ASSERT_EQ(xfrm4_transport_mode.input(&esp.x, skb), 0);
	nh = ah4_type.input(&ah.x, skb);
	ASSERT_EQ(nh, IPPROTO_UDP);
	XFRM_SKB_CB(skb)->mode.protocol = (u8)nh;
	ASSERT_EQ(xfrm4_transport_mode.input(&ah.x, skb), 0);
	u8 *iph = skb_network_header(skb);
	ASSERT_EQ(skb->data, iph + 20);
	EXPECT_EQ(iph[9], IPPROTO_UDP);
	EXPECT_EQ(contents(skb, skb->data), bytes(t_plain + 20, t_plain + sizeof(t_plain)));
	kfree_skb(skb);
}

// An association of the database, as the configuration interface adds
// one; the test keeps a reference.
struct xfrm_state *add_sa(u8 proto, u32 spi, __be32 daddr, u8 flags)
{
	struct xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.proto = proto;
	x->id.spi = cpu_to_be32(spi);
	x->id.daddr.a4 = daddr;
	x->props.family = AF_INET;
	x->props.flags = flags;
	x->km.state = XFRM_SA_VALID;
	EXPECT_EQ(xfrm_state_add(x), 0);
	return x;
}

TEST_F(xfrm_esp, icmp_errors_find_the_association_of_the_quoted_packet)
{
	static struct net_device dev;
	dev.nd_net = &init_net;
	// Path-MTU discovery off on both: this program has no routes to
	// give the learned MTU to.
	struct xfrm_state *esp = add_sa(IPPROTO_ESP, 0x1001, addr(10, 0, 0, 2), XFRM_SAFLAG_NOPMTUDISC);
	struct xfrm_state *ah = add_sa(IPPROTO_AH, 0x3003, addr(10, 0, 0, 2), XFRM_SAFLAG_NOPMTUDISC);
	bytes other_spi = V(t_esp), other_dst = V(t_esp);
	other_spi[20 + 3] ^= 1;
	other_dst[19] ^= 1;
	struct {
		const char *what;
		void (*err)(struct skbuff *, u32);
		bytes quoted;
		u8 type, code;
		const char *found; // the association's line, or none
	} cases[] = {
		{ "ESP, fragmentation needed", esp4_err, V(t_esp), 3, 4, "pmtu discovery on SA ESP/00001001/0a000002" },
		{ "AH, fragmentation needed", ah4_err, V(ah_pkt), 3, 4, "pmtu discovery on SA AH/00003003/0a000002" },
		{ "ESP, unknown SPI", esp4_err, other_spi, 3, 4, nullptr },
		{ "ESP, another destination", esp4_err, other_dst, 3, 4, nullptr },
		{ "AH's SPI read as ESP's", esp4_err, V(ah_pkt), 3, 4, nullptr },
		{ "ESP, port unreachable", esp4_err, V(t_esp), 3, 3, nullptr },
		{ "ESP, time exceeded", esp4_err, V(t_esp), 11, 0, nullptr },
	};
	int esp_refs = atomic_read(&esp->refcnt), ah_refs = atomic_read(&ah->refcnt);
	for (auto &c : cases) {
		// An ICMP header, then the quoted header and 8 bytes beyond it.
		size_t qlen = (size_t)(c.quoted[0] & 15) * 4 + 8;
		bytes icmp = { c.type, c.code, 0, 0, 0, 0, 0x05, 0x78 };
		icmp.insert(icmp.end(), c.quoted.begin(), c.quoted.begin() + (long)qlen);
		struct skbuff *skb = packet(icmp);
		skb->dev = &dev;
		skb_reset_transport_header(skb);
		skb_pull(skb, 8);
		fake_printk_clear();
		c.err(skb, 1400);
		std::string log(fake_printk_log, fake_printk_len);
		if (c.found)
			EXPECT_NE(log.find(c.found), std::string::npos) << c.what << ": " << log;
		else
			EXPECT_EQ(log.find("pmtu discovery"), std::string::npos) << c.what << ": " << log;
		// The lookup's reference is given back.
		EXPECT_EQ(atomic_read(&esp->refcnt), esp_refs) << c.what;
		EXPECT_EQ(atomic_read(&ah->refcnt), ah_refs) << c.what;
		kfree_skb(skb);
	}
	for (struct xfrm_state *x : { esp, ah }) {
		EXPECT_EQ(xfrm_state_delete(x), 0);
		xfrm_state_put(x);
	}
}

} // namespace
