// Generic IPsec input: SA lookup by SPI, the checks made before the
// transform, integrity failures, stacked SAs and the depth limit, tunnel
// re-injection, asynchronous resumption, and private security paths.
#include "io_fixture.h"

using namespace io;

namespace {

// Tests compare this count with a baseline taken after add_sa, which leaves two references: the
// caller's and the table's.
int refs(xfrm_state *x) { return atomic_read(&x->refcnt); }

TEST(XfrmInput, UnknownSpiIsDroppedSilently)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x100);
	// A dropped packet gives 0, whereas a delivered one gives the 77 that transport_done returns,
	// so the free count and the empty transform list confirm the drop.
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x999, 1 } }), ESP, 0, 0), 0);
	EXPECT_EQ(t.freed, 1);
	EXPECT_TRUE(t.type_in.empty());
	EXPECT_EQ(t.transport_done, 0);
	// A header too short to carry its SPI is dropped the same way.
	skbuff *skb = rx_packet({});
	// With no IPsec headers only the 8 payload bytes follow the network header; cutting them to 4
	// leaves less than the 8 bytes that an ESP SPI and sequence take.
	skb_trim(skb, 4);
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), 0);
	EXPECT_EQ(t.freed, 2);
	drop_sa(x);
}

// The checks before the transform: each refuses the packet without
// running the transform and leaves no SA reference behind.
TEST(XfrmInput, StateChecksDropBeforeTheTransform)
{
	boot();
	struct xfrm_encap udp = {};
	udp.encap_type = 2;
	struct {
		const char *name;
		// Each entry spoils one property of an otherwise valid SA or packet, so a drop can be
		// traced to that one check.
		void (*prepare)(xfrm_state *x, xfrm_encap *e);
		int encap_type;
		u32 seq;
	} cases[] = {
		{ "not valid", [](xfrm_state *x, xfrm_encap *) { x->km.state = XFRM_SA_ACQUIRING; }, 0, 1 },
		{ "encapsulated SA as plain ESP", [](xfrm_state *x, xfrm_encap *e) { x->encap = e; }, 0, 1 },
		{ "plain SA in UDP", [](xfrm_state *, xfrm_encap *) {}, 2, 1 },
		{ "hard packet limit", [](xfrm_state *x, xfrm_encap *) {
			  // The expiry check refuses when packets >= limit, so 3 against 3 is already expired.
			  x->lft.hard_packet_limit = 3;
			  x->curlft.packets = 3;
		  }, 0, 1 },
		{ "replayed sequence", [](xfrm_state *x, xfrm_encap *) {
			  // Sequence 10 already accepted: the highest, its bit set.
			  x->props.replay_window = 32;
			  // The packet carries sequence 10 too, and xfrm_replay_verify refuses anything not
			  // above the highest, so 10 <= 10 fails.
			  x->replay.seq = 10;
			  x->replay.bitmap = 1;
		  }, 0, 10 },
	};
	for (auto &c : cases) {
		t = trace{};
		xfrm_state *x = add_sa(ESP, 0x200);
		c.prepare(x, &udp);
		int base = refs(x);
		EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x200, c.seq } }), ESP, 0, c.encap_type), 0) << c.name;
		EXPECT_EQ(t.freed, 1) << c.name;
		EXPECT_TRUE(t.type_in.empty()) << c.name;
		EXPECT_EQ(refs(x), base) << c.name;
		// Only "hard packet limit" starts with 'h'; its preset count must stay at 3, and the other
		// cases must stay at 0.
		EXPECT_EQ(x->curlft.packets, c.name[0] == 'h' ? 3u : 0u) << c.name;
		// The encapsulation record lives on this test's stack and is not the SA's to own, so it is
		// detached before the SA is released.
		x->encap = nullptr;
		drop_sa(x);
	}
	// The matching encapsulation passes.
	t = trace{};
	xfrm_state *x = add_sa(ESP, 0x201);
	x->encap = &udp;
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x201, 1 } }), ESP, 0, 2), DELIVERED);
	x->encap = nullptr;
	drop_sa(x);
}

TEST(XfrmInput, TransformFailuresCountOnlyIntegrity)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x300);
	x->props.replay_window = 32;
	// Forced results are used up one per transform: the first packet meets -EBADMSG and is
	// counted, the second meets -EINVAL and leaves the count at 1.
	t.in_result = { -EBADMSG, -EINVAL };
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x300, 5 } }), ESP, 0, 0), 0);
	EXPECT_EQ(x->stats.integrity_failed, 1u);
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x300, 6 } }), ESP, 0, 0), 0);
	EXPECT_EQ(x->stats.integrity_failed, 1u);
	EXPECT_EQ(t.freed, 2);
	// A refused packet neither moves the window nor counts as use.
	EXPECT_EQ(x->replay.seq, 0u);
	EXPECT_EQ(x->curlft.packets, 0u);
	EXPECT_EQ(t.transport_done, 0);
	drop_sa(x);
}

TEST(XfrmInput, TransportEspThenAhRecordsBothInOrder)
{
	boot();
	xfrm_state *esp = add_sa(ESP, 0x400), *ah = add_sa(AH, 0x401);
	esp->props.replay_window = 32;
	int esp_base = refs(esp), ah_base = refs(ah);
	struct sec_path *seen = nullptr;
	// The hook is swapped to inspect the packet at the moment of delivery, then hands on to the
	// usual fake, which frees it.
	family4.transport_done = [](skbuff *skb, int async) {
		EXPECT_EQ(skb->sp->len, 2);
		EXPECT_EQ(skb->data[0], 0xab); // at the payload
		EXPECT_EQ(XFRM_SKB_CB(skb)->mode.protocol, IPPROTO_UDP);
		return transport_done(skb, async);
	};
	skbuff *skb = rx_packet({ { ESP, 0x400, 7 }, { AH, 0x401, 9 } });
	// transport_done drops one reference; this second one keeps the packet and its security path
	// readable afterwards.
	skb_get(skb);
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), DELIVERED);
	// family4 is shared by all the tests, so the usual hook has to go back before the next one
	// runs.
	family4.transport_done = transport_done;
	seen = skb->sp;
	ASSERT_NE(seen, nullptr);
	ASSERT_EQ(seen->len, 2);
	EXPECT_EQ(seen->xvec[0], esp);
	EXPECT_EQ(seen->xvec[1], ah);
	EXPECT_EQ(t.transport_done, 1);
	EXPECT_EQ(t.transport_async, 0);
	EXPECT_EQ(esp->replay.seq, 7u);
	EXPECT_EQ(esp->curlft.packets, 1u);
	EXPECT_EQ(ah->curlft.packets, 1u);
	// The security path holds its own reference to each SA it records, until the packet is freed.
	EXPECT_EQ(refs(esp), esp_base + 1);
	kfree_skb(skb);
	EXPECT_EQ(refs(esp), esp_base);
	EXPECT_EQ(refs(ah), ah_base);
	drop_sa(esp);
	drop_sa(ah);
}

TEST(XfrmInput, AtMostSixSAsPerPacket)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x500);
	int base = refs(x);
	// The same SA and sequence can repeat because its replay window is left at 0; with a window
	// set, the second header would be refused as a replay.
	std::vector<hdr> six(6, hdr{ ESP, 0x500, 1 });
	EXPECT_EQ(xfrm_input(rx_packet(six), ESP, 0, 0), DELIVERED);
	EXPECT_EQ(t.type_in.size(), 6u);

	t = trace{};
	std::vector<hdr> seven(7, hdr{ ESP, 0x500, 1 });
	EXPECT_EQ(xfrm_input(rx_packet(seven), ESP, 0, 0), 0);
	// Six transforms run and the seventh header is refused before its own; freeing the packet then
	// releases all the references the path had gathered.
	EXPECT_EQ(t.type_in.size(), 6u);
	EXPECT_EQ(t.transport_done, 0);
	EXPECT_EQ(t.freed, 1);
	EXPECT_EQ(refs(x), base);
	drop_sa(x);
}

TEST(XfrmInput, TunnelPacketIsReinjectedWithoutItsRoute)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x600, &tunnel_mode);
	struct dst route = {};
	atomic_set(&route.__refcnt, 1);
	skbuff *skb = rx_packet({ { ESP, 0x600, 1 } }, IPPROTO_IPIP);
	// The clone raises the route's count to 2, so reading 1 after input proves that the packet's
	// reference was released.
	skb->dst = dst_clone(&route);
	// Cleared so that the 0x0800 found later can only have been set on the input path.
	skb->protocol = 0;
	// Re-injection returns 0 just as a drop does; the packet waiting in the backlog queue is what
	// tells them apart.
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), 0);
	EXPECT_EQ(atomic_read(&route.__refcnt), 1);
	EXPECT_EQ(t.transport_done, 0);
	ASSERT_EQ(t.decap.size(), 1u);
	ASSERT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 1u);
	skbuff *in = __skb_dequeue(&softnet_data.input_pkt_queue);
	EXPECT_EQ(in, skb);
	EXPECT_EQ(in->dst, nullptr);
	EXPECT_EQ(in->protocol, cpu_to_be16(0x0800));
	ASSERT_NE(in->sp, nullptr);
	EXPECT_EQ(in->sp->len, 1);
	EXPECT_EQ(in->sp->xvec[0], x);
	EXPECT_EQ(XFRM_SKB_CB(in)->mode.protocol, IPPROTO_IPIP);
	kfree_skb(in);
	softnet_boot();

	// The outer family's extraction failing drops the packet.
	t = trace{};
	// Set after the trace is reset, since the reset would clear it.
	t.extract_err = -EINVAL;
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x600, 2 } }, IPPROTO_IPIP), ESP, 0, 0), 0);
	EXPECT_EQ(t.freed, 1);
	EXPECT_TRUE(t.decap.empty());
	EXPECT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 0u);
	drop_sa(x);
}

// An SA without a selector family serves either inner family: IPv6 inside
// an IPv4 SA takes the other-family mode, and without one it is dropped.
TEST(XfrmInput, AnyFamilySelectorPicksTheInnerMode)
{
	boot();
	xfrm_state *x = add_sa(ESP, 0x700, &tunnel_mode);
	// add_sa sets AF_INET here; inner_mode_iaf is still null from the zeroed allocation, so the
	// IPv6 packet finds no mode.
	x->sel.family = AF_UNSPEC;
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x700, 1 } }, IPPROTO_IPV6), ESP, 0, 0), 0);
	EXPECT_EQ(t.freed, 1);
	EXPECT_TRUE(t.decap.empty());

	x->inner_mode_iaf = &tunnel_mode;
	EXPECT_EQ(xfrm_input(rx_packet({ { ESP, 0x700, 2 } }, IPPROTO_IPV6), ESP, 0, 0), 0);
	// The trace was not reset, so a count of 1 also shows that the first packet never reached
	// decapsulation.
	EXPECT_EQ(t.decap.size(), 1u);
	ASSERT_EQ(skb_queue_len(&softnet_data.input_pkt_queue), 1u);
	kfree_skb(__skb_dequeue(&softnet_data.input_pkt_queue));
	softnet_boot();
	drop_sa(x);
}

TEST(XfrmInput, AsynchronousTransformResumes)
{
	boot();
	xfrm_state *esp = add_sa(ESP, 0x800), *ah = add_sa(AH, 0x801);
	esp->props.replay_window = 32;
	int base = refs(esp);
	// On this result fake_input parks the packet and returns before stripping the header, which
	// leaves that work to the test.
	t.in_result = { -EINPROGRESS };
	skbuff *skb = rx_packet({ { ESP, 0x800, 42 }, { AH, 0x801, 1 } });
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), 0);
	ASSERT_EQ(t.parked, skb);
	EXPECT_EQ(t.freed, 0);
	EXPECT_EQ(esp->replay.seq, 0u);
	// The transform finishes: strip its header and hand back the next one.
	int next = skb->data[8];
	skb_pull(skb, 9);
	skb_reset_transport_header(skb);
	EXPECT_EQ(xfrm_input_resume(skb, next), DELIVERED);
	EXPECT_EQ(t.transport_done, 1);
	EXPECT_EQ(t.transport_async, 1);
	EXPECT_EQ(esp->replay.seq, 42u); // the sequence survived the wait
	ASSERT_EQ(t.type_in.size(), 2u);
	EXPECT_EQ(t.type_in[1], ah);

	// Finishing with an integrity failure counts it and drops.
	t = trace{};
	t.in_result = { -EINPROGRESS };
	skb = rx_packet({ { ESP, 0x800, 43 } });
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), 0);
	// A negative value in place of the next header reports failure, so sequence 43 is never
	// accepted and the highest stays at 42.
	EXPECT_EQ(xfrm_input_resume(skb, -EBADMSG), 0);
	EXPECT_EQ(t.freed, 1);
	EXPECT_EQ(esp->stats.integrity_failed, 1u);
	EXPECT_EQ(esp->replay.seq, 42u);
	EXPECT_EQ(refs(esp), base);
	drop_sa(esp);
	drop_sa(ah);
}

// A security path shared with a copy is copied before input adds to it.
TEST(XfrmInput, SharedSecurityPathIsCopiedFirst)
{
	boot();
	xfrm_state *a = add_sa(ESP, 0x900), *b = add_sa(ESP, 0x901);
	int abase = refs(a);
	struct sec_path *sp = secpath_dup(nullptr);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->len, 0);
	// A path releases one reference per entry when it goes away, so an entry added by hand needs
	// its own hold.
	xfrm_state_hold(a);
	sp->xvec[sp->len++] = a;

	struct sec_path *dup = secpath_dup(sp);
	ASSERT_NE(dup, nullptr);
	EXPECT_EQ(atomic_read(&dup->refcnt), 1);
	EXPECT_EQ(dup->len, 1);
	EXPECT_EQ(dup->xvec[0], a);
	// One reference belongs to each of the two paths; putting the copy gives back only its own.
	EXPECT_EQ(refs(a), abase + 2);
	secpath_put(dup);
	EXPECT_EQ(refs(a), abase + 1);

	skbuff *skb = rx_packet({ { ESP, 0x901, 1 } });
	skb->sp = secpath_get(sp); // shared with another packet
	skb_get(skb);
	EXPECT_EQ(xfrm_input(skb, ESP, 0, 0), DELIVERED);
	// The packet now has a private path holding a and b, while the original keeps its single entry
	// and only the test's reference.
	ASSERT_NE(skb->sp, sp);
	EXPECT_EQ(skb->sp->len, 2);
	EXPECT_EQ(skb->sp->xvec[0], a);
	EXPECT_EQ(skb->sp->xvec[1], b);
	EXPECT_EQ(sp->len, 1);
	EXPECT_EQ(atomic_read(&sp->refcnt), 1);
	kfree_skb(skb);
	secpath_put(sp);
	EXPECT_EQ(refs(a), abase);
	drop_sa(a);
	drop_sa(b);
}

TEST(XfrmInput, HeaderParseTable)
{
	boot();
	skbuff *skb = alloc_skb(64, GFP_ATOMIC);
	u8 *p = skb_put(skb, 12);
	// Bytes differ at every offset, so each parsed value shows where it was read: AH takes its SPI
	// at 4 and sequence at 8, ESP at 0 and 4.
	const u8 bytes[12] = { 1, 2, 0x12, 0x34, 5, 6, 7, 8, 9, 10, 11, 12 };
	memcpy(p, bytes, 12);
	skb_reset_transport_header(skb);
	__be32 spi, seq;
	ASSERT_EQ(xfrm_header_spi_parse(skb, AH, &spi, &seq), 0);
	EXPECT_EQ(be32_to_cpu(spi), 0x05060708u);
	EXPECT_EQ(be32_to_cpu(seq), 0x090a0b0cu);
	ASSERT_EQ(xfrm_header_spi_parse(skb, ESP, &spi, &seq), 0);
	EXPECT_EQ(be32_to_cpu(spi), 0x01021234u);
	EXPECT_EQ(be32_to_cpu(seq), 0x05060708u);
	ASSERT_EQ(xfrm_header_spi_parse(skb, 108, &spi, &seq), 0);
	// Protocol 108 has a 16-bit identifier at offset 2, widened to a 32-bit SPI, and no sequence,
	// hence the 0.
	EXPECT_EQ(be32_to_cpu(spi), 0x1234u);
	EXPECT_EQ(seq, 0u);
	// A protocol without an SPI yields 1, distinct from the negative error for a truncated header.
	EXPECT_EQ(xfrm_header_spi_parse(skb, IPPROTO_UDP, &spi, &seq), 1);
	// Eleven bytes are one short of the 12 AH needs but still cover ESP's 8.
	skb_trim(skb, 11);
	EXPECT_EQ(xfrm_header_spi_parse(skb, AH, &spi, &seq), -EINVAL);
	EXPECT_EQ(xfrm_header_spi_parse(skb, ESP, &spi, &seq), 0);
	// Three bytes cut the 16-bit identifier at offset 2 in half.
	skb_trim(skb, 3);
	EXPECT_EQ(xfrm_header_spi_parse(skb, 108, &spi, &seq), -EINVAL);
	kfree_skb(skb);
}

} // namespace
