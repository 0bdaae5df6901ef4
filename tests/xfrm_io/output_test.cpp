// Generic IPsec output: a bundle's SAs applied entry by entry, output
// sequence numbers and their overflow, the filter between tunnel layers,
// the plain route at the bottom, asynchronous resumption and the errors.
#include "io_fixture.h"
#include <orvane/netfilter.h>

using namespace io;

namespace {

int local_out(skbuff *) { return t.local_out++, t.local_out_result; }
int route_output(skbuff *skb)
{
	t.route_out++;
	kfree_skb(skb);
	return 0;
}

dst_methods ops = [] {
	dst_methods m{};
	m.family = AF_INET;
	m.local_out = local_out;
	return m;
}();

// A bundle: one entry per SA, outermost first, over a plain route.
struct bundle {
	std::vector<dst *> entries;
	dst plain{};
	explicit bundle(std::vector<xfrm_state *> sas, u16 header_len = 16)
	{
		plain.ops = &ops;
		plain.dev = dev();
		plain.output = route_output;
		atomic_set(&plain.__refcnt, 1);
		dst *child = &plain;
		for (size_t i = sas.size(); i-- > 0;) {
			auto *d = (dst *)calloc(1, sizeof(dst));
			d->ops = &ops;
			d->dev = dev();
			d->xfrm = sas[i];
			d->child = child;
			d->header_len = header_len;
			atomic_set(&d->__refcnt, 1);
			entries.insert(entries.begin(), d);
			child = d;
		}
	}
	~bundle()
	{
		for (dst *d : entries) {
			EXPECT_EQ(atomic_read(&d->__refcnt), 1); // every step released its entry
			free(d);
		}
		EXPECT_EQ(atomic_read(&plain.__refcnt), 1);
	}
	// A packet routed through the bundle, without headroom.
	skbuff *packet()
	{
		skbuff *skb = alloc_skb(64, GFP_ATOMIC);
		memset(skb_put(skb, 40), 0x11, 40);
		skb_reset_network_header(skb);
		skb->dst = dst_clone(entries[0]);
		skb->dev = dev();
		skb->destructor = count_free;
		return skb;
	}
};

TEST(XfrmOutput, TransportSAsAppliedInOrderThenThePlainRoute)
{
	boot();
	xfrm_state *esp = add_sa(ESP, 0x10), *ah = add_sa(AH, 0x11);
	{
		bundle b({ esp, ah });
		EXPECT_EQ(xfrm_output(b.packet()), 0);
		EXPECT_EQ(xfrm_output(b.packet()), 0);
		ASSERT_EQ(t.type_out.size(), 4u);
		EXPECT_EQ(t.type_out[0], esp);
		EXPECT_EQ(t.type_out[1], ah);
		// Sequence numbers per SA, only for types with replay protection.
		EXPECT_EQ(t.out_seq[0], 1u);
		EXPECT_EQ(t.out_seq[2], 2u);
		EXPECT_EQ(esp->replay.oseq, 2u);
		EXPECT_EQ(ah->replay.oseq, 0u);
		EXPECT_EQ(esp->curlft.packets, 2u);
		EXPECT_EQ(ah->curlft.packets, 2u);
		EXPECT_EQ(t.local_out, 2);
		EXPECT_EQ(t.route_out, 2);
		EXPECT_EQ(t.freed, 2);
	}
	drop_sa(esp);
	drop_sa(ah);
}

TEST(XfrmOutput, SequenceOverflowRefusesThePacket)
{
	boot();
	xfrm_state *esp = add_sa(ESP, 0x20);
	esp->replay.oseq = 0xfffffffe;
	{
		bundle b({ esp });
		EXPECT_EQ(xfrm_output(b.packet()), 0);
		EXPECT_EQ(t.out_seq.back(), 0xffffffffu);
		EXPECT_EQ(xfrm_output(b.packet()), -EOVERFLOW);
		EXPECT_EQ(esp->replay.oseq, 0xffffffffu);
		EXPECT_EQ(xfrm_output(b.packet()), -EOVERFLOW);
		EXPECT_EQ(esp->replay.oseq, 0xffffffffu);
		EXPECT_EQ(t.type_out.size(), 1u);
		EXPECT_EQ(esp->curlft.packets, 1u);
		EXPECT_EQ(t.freed, 3);
		EXPECT_EQ(t.route_out, 1);
	}
	drop_sa(esp);
}

TEST(XfrmOutput, ErrorsFreeThePacket)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x30);
	{
		bundle b({ x });
		// An expired SA.
		x->lft.hard_packet_limit = 0;
		EXPECT_EQ(xfrm_output(b.packet()), -EINVAL);
		x->km.state = XFRM_SA_VALID;
		x->lft.hard_packet_limit = ~0ull;
		// The transform's own error.
		t.out_result = { -ENOMEM };
		EXPECT_EQ(xfrm_output(b.packet()), -ENOMEM);
		// A bundle entry without anything below it.
		b.entries[0]->child = nullptr;
		EXPECT_EQ(xfrm_output(b.packet()), -EHOSTUNREACH);
		b.entries[0]->child = &b.plain;
		// The family's local output taking the packet.
		t.local_out_result = 0;
		skbuff *skb = b.packet();
		EXPECT_EQ(xfrm_output(skb), 0);
		EXPECT_EQ(t.freed, 3);
		kfree_skb(skb);
		EXPECT_EQ(t.freed, 4);
		EXPECT_EQ(t.route_out, 0);
	}
	drop_sa(x);
}

int post_routing_seen;
unsigned int count_post_routing(unsigned int, skbuff *skb, const net_device *, const net_device *out, nf_okfn_t)
{
	EXPECT_EQ(out, dev());
	EXPECT_NE(skb->dst->xfrm, nullptr);
	post_routing_seen++;
	return VERDICT_ACCEPT;
}

// Each tunnel layer leaves through the family's local output and the
// filter's post-routing hook before the next layer is applied.
TEST(XfrmOutput, TunnelLayersPassTheFilterBetweenThem)
{
	boot();
	post_routing_seen = 0;
	xfrm_state *outer = add_sa(ESP, 0x40, &tunnel_mode), *inner = add_sa(ESP, 0x41, &tunnel_mode);
	nf_hook_entry hook = {};
	hook.hook = count_post_routing;
	hook.pf = NFPROTO_IPV4;
	hook.hooknum = NF_INET_POST_ROUTING;
	hook.priority = 0;
	ASSERT_EQ(nf_register_hook(&hook), 0);
	{
		bundle b({ outer, inner });
		EXPECT_EQ(xfrm_output(b.packet()), 0);
		ASSERT_EQ(t.type_out.size(), 2u);
		EXPECT_EQ(t.type_out[0], outer);
		EXPECT_EQ(t.type_out[1], inner);
		EXPECT_EQ(t.local_out, 2);
		EXPECT_EQ(post_routing_seen, 1);
		EXPECT_EQ(t.route_out, 1);
	}
	nf_unregister_hook(&hook);
	drop_sa(outer);
	drop_sa(inner);
}

TEST(XfrmOutput, AsynchronousTransformResumes)
{
	boot();
	xfrm_state *esp = add_sa(ESP, 0x50), *ah = add_sa(AH, 0x51);
	{
		bundle b({ esp, ah });
		t.out_result = { -EINPROGRESS };
		skbuff *skb = b.packet();
		EXPECT_EQ(xfrm_output(skb), 0);
		ASSERT_EQ(t.parked, skb);
		EXPECT_EQ(t.type_out.size(), 1u);
		EXPECT_EQ(skb->dst, b.entries[0]);
		EXPECT_EQ(xfrm_output_resume(skb, 0), 0);
		ASSERT_EQ(t.type_out.size(), 2u);
		EXPECT_EQ(t.type_out[1], ah);
		EXPECT_EQ(t.route_out, 1);

		// A completion with an error frees the packet and returns the error.
		t = trace{};
		t.out_result = { -EINPROGRESS };
		skb = b.packet();
		EXPECT_EQ(xfrm_output(skb), 0);
		EXPECT_EQ(xfrm_output_resume(skb, -EBADMSG), -EBADMSG);
		EXPECT_EQ(t.freed, 1);
		EXPECT_EQ(t.type_out.size(), 1u);
		EXPECT_EQ(t.route_out, 0);
	}
	drop_sa(esp);
	drop_sa(ah);
}

TEST(XfrmOutput, InnerExtractionFollowsTheRouteFamily)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x60, &tunnel_mode);
	bundle b({ x });
	skbuff *skb = b.packet();
	EXPECT_EQ(xfrm_inner_extract_output(x, skb), 0);
	// An any-family SA carrying IPv4 over an IPv4 route uses its own inner mode;
	// without one the family is not supported.
	x->sel.family = AF_UNSPEC;
	EXPECT_EQ(xfrm_inner_extract_output(x, skb), 0);
	x->inner_mode = nullptr;
	EXPECT_EQ(xfrm_inner_extract_output(x, skb), -EAFNOSUPPORT);
	x->inner_mode = &tunnel_mode;
	kfree_skb(skb);
	drop_sa(x);
}

// Cuts a large packet into gso_size pieces, each on the packet's route.
skbuff *cut(skbuff *skb, int)
{
	unsigned mss = skb_shinfo(skb)->gso_size;
	skbuff *head = nullptr, **tail = &head;
	for (unsigned off = 0; off < skb->len; off += mss) {
		skbuff *seg = alloc_skb(64 + mss, GFP_ATOMIC);
		skb_reserve(seg, 64);
		skb_put(seg, mss);
		skb_reset_network_header(seg);
		seg->dev = skb->dev;
		seg->dst = dst_clone(skb->dst);
		seg->destructor = count_free;
		*tail = seg;
		tail = &seg->next;
	}
	return head;
}

TEST(XfrmOutput, LargePacketIsSegmentedFirst)
{
	boot();
	packet_handler ip{};
	ip.type = cpu_to_be16(0x0800);
	ip.gso_segment = cut;
	dev_add_pack(&ip);
	xfrm_state *x = add_sa(ESP, 0x70);
	{
		bundle b({ x });
		auto large = [&] {
			skbuff *skb = b.packet();
			skb->protocol = cpu_to_be16(0x0800);
			skb->ip_summed = CHECKSUM_PARTIAL;
			skb_shinfo(skb)->gso_size = 10;
			return skb;
		};
		EXPECT_EQ(xfrm_output(large()), 0);
		EXPECT_EQ(t.type_out.size(), 4u); // 40 bytes in 10-byte pieces
		EXPECT_EQ(t.route_out, 4);
		EXPECT_EQ(x->replay.oseq, 4u);
		EXPECT_EQ(t.freed, 5);

		// The second segment fails: the rest are freed unsent.
		t = trace{};
		t.out_result = { 0, -ENOMEM };
		EXPECT_EQ(xfrm_output(large()), -ENOMEM);
		EXPECT_EQ(t.type_out.size(), 2u);
		EXPECT_EQ(t.route_out, 1);
		EXPECT_EQ(t.freed, 5);
	}
	__dev_remove_pack(&ip);
	drop_sa(x);
}

} // namespace
