// Connection tracking's core: lookups both ways, confirmation, references,
// the full table, timeouts and the UDP and generic trackers.
#include "ct_fixture.h"

TEST_F(ct_test, both_directions_find_one_connection)
{
	pkt p;
	nf_conn *ct = pass(p);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(held.back()->nfctinfo, CTINFO_NEW);
	EXPECT_TRUE(nf_ct_is_confirmed(ct));
	EXPECT_EQ(stat().new_, 1u);
	EXPECT_EQ(stat().insert, 1u);

	nf_conntrack_tuple t = tuple_of(p), r = tuple_of(reply_of(p));
	EXPECT_EQ(nf_ct_tuplehash_to_ctrack(__nf_conntrack_find(&init_net, &t)), ct);
	nf_conntrack_tuple_hash *h = __nf_conntrack_find(&init_net, &r);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->tuple.dst.dir, IP_CT_DIR_REPLY);
	EXPECT_EQ(nf_ct_tuplehash_to_ctrack(h), ct);
	EXPECT_LT(nf_ct_hash_tuple(&t, init_net.ct.htable_size), init_net.ct.htable_size);
	// Direction plays no part in equality.
	r.dst.dir = IP_CT_DIR_ORIGINAL;
	EXPECT_TRUE(nf_ct_tuple_equal(&r, &h->tuple));
	EXPECT_EQ(nf_conntrack_tuple_taken(&t, ct), 0);

	// The reply marks it seen; the next original packet is established.
	EXPECT_FALSE(ct->status & CT_SEEN_REPLY);
	skbuff *rep = in(reply_of(p));
	EXPECT_EQ(ct_of(rep), ct);
	EXPECT_EQ(rep->nfctinfo, CTINFO_ESTABLISHED_REPLY);
	EXPECT_TRUE(ct->status & CT_SEEN_REPLY);
	EXPECT_EQ(__nf_conntrack_confirm(rep), VERDICT_ACCEPT); // reply: nothing to do
	EXPECT_EQ(in(p)->nfctinfo, CTINFO_ESTABLISHED);
	EXPECT_EQ(count(), 1);

	// A packet already carrying a connection is left alone.
	unsigned int v;
	skbuff *again = make_pkt(p);
	again->nfct = &nf_conntrack_untracked.ct_general;
	nf_conntrack_get(again->nfct);
	EXPECT_EQ(nf_conntrack_in(&init_net, 2, NF_INET_PRE_ROUTING, again), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(stat().ignore, 1u);
	kfree_skb(again);
	EXPECT_EQ(atomic_read(&nf_conntrack_untracked.ct_general.use), 1);
	(void)v;
}

TEST_F(ct_test, references_follow_packets_and_the_table)
{
	pkt p;
	skbuff *skb = in(p);
	nf_conn *ct = ct_of(skb);
	EXPECT_EQ(atomic_read(&ct->ct_general.use), 1);
	EXPECT_FALSE(timer_pending(&ct->timeout));
	EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
	EXPECT_EQ(atomic_read(&ct->ct_general.use), 2);
	EXPECT_TRUE(timer_pending(&ct->timeout));

	// A clone carries a reference of its own; ICMP errors attach related.
	skbuff *clone = skb_clone(skb, GFP_KERNEL);
	EXPECT_EQ(atomic_read(&ct->ct_general.use), 3);
	skbuff *err = alloc_skb(64, GFP_KERNEL);
	ip_ct_attach(err, skb);
	EXPECT_EQ(ct_of(err), ct);
	EXPECT_EQ(err->nfctinfo, CTINFO_RELATED_REPLY);
	kfree_skb(err);
	kfree_skb(clone);
	release(skb);
	EXPECT_EQ(atomic_read(&ct->ct_general.use), 1);

	// The kill drops the table's reference and destroys it.
	EXPECT_TRUE(nf_ct_kill(ct));
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(stat().delete_, 1u);
	nf_conntrack_tuple t = tuple_of(p);
	EXPECT_EQ(__nf_conntrack_find(&init_net, &t), nullptr);
}

TEST_F(ct_test, dropped_first_packet_leaves_no_trace)
{
	skbuff *skb = in(pkt{});
	EXPECT_EQ(count(), 1);
	EXPECT_FALSE(hlist_nulls_empty(&init_net.ct.unconfirmed));
	release(skb);
	EXPECT_EQ(count(), 0);
	EXPECT_TRUE(hlist_nulls_empty(&init_net.ct.unconfirmed));
	nf_conntrack_tuple t = tuple_of(pkt{});
	EXPECT_EQ(__nf_conntrack_find(&init_net, &t), nullptr);
}

TEST_F(ct_test, second_confirmation_of_one_tuple_is_dropped)
{
	pkt p;
	skbuff *a = in(p), *b = in(p);
	EXPECT_NE(ct_of(a), ct_of(b));
	EXPECT_EQ(__nf_conntrack_confirm(a), VERDICT_ACCEPT);
	EXPECT_EQ(__nf_conntrack_confirm(b), (int)VERDICT_DROP);
	EXPECT_EQ(stat().insert_failed, 1u);
	release(b); // its connection goes with it
	EXPECT_EQ(count(), 1);
}

TEST_F(ct_test, dying_connection_is_not_found_again)
{
	pkt p;
	nf_conn *ct = pass(p);
	nf_ct_set_status(ct, CT_DYING);
	nf_conntrack_tuple t = tuple_of(p);
	EXPECT_EQ(nf_conntrack_find_get(&init_net, &t), nullptr);
	skbuff *next = in(p);
	EXPECT_NE(ct_of(next), ct);
	EXPECT_EQ(next->nfctinfo, CTINFO_NEW);
	EXPECT_EQ(count(), 2);
}

// The table full: the oldest unassured connection met from the new
// tuple's bucket on is evicted; assured ones never are.
TEST_F(ct_test, full_table_evicts_unassured_only)
{
	stop();
	start(1); // one page of buckets, but the scan order is what counts
	nf_conntrack_max = 2;
	pkt p1, p2, p3;
	p2.sport = 1001;
	p3.sport = 1002;
	nf_conn *c1 = pass(p1);
	nf_conn *c2 = pass(p2);
	release_all();
	ASSERT_EQ(count(), 2);

	// Which of the two the scan meets first decides the victim.
	unsigned int size = init_net.ct.htable_size;
	nf_conntrack_tuple t3 = tuple_of(p3);
	unsigned int start_bucket = nf_ct_hash_tuple(&t3, size);
	auto dist = [&](nf_conn *c) {
		unsigned int b = nf_ct_hash_tuple(&c->tuplehash[0].tuple, size);
		unsigned int rb = nf_ct_hash_tuple(&c->tuplehash[1].tuple, size);
		return std::min((b - start_bucket + size) % size, (rb - start_bucket + size) % size);
	};
	nf_conn *victim = dist(c1) <= dist(c2) ? c1 : c2;
	nf_conn *survivor = victim == c1 ? c2 : c1;
	nf_conntrack_tuple vt = victim->tuplehash[0].tuple, st = survivor->tuplehash[0].tuple;
	unsigned int v;
	skbuff *s3 = in(p3, &v);
	EXPECT_EQ(v, (unsigned)VERDICT_ACCEPT);
	ASSERT_NE(ct_of(s3), nullptr);
	EXPECT_EQ(stat().early_drop, 1u);
	EXPECT_EQ(__nf_conntrack_find(&init_net, &vt), nullptr);
	EXPECT_NE(__nf_conntrack_find(&init_net, &st), nullptr);
	EXPECT_EQ(__nf_conntrack_confirm(s3), VERDICT_ACCEPT);
	release_all();
	EXPECT_EQ(count(), 2);

	// Both assured: nothing to evict, the packet is dropped.
	for (int i = 0; i < 2; i++) {
		nf_conntrack_tuple_hash *h = __nf_conntrack_find(&init_net, i ? &st : &t3);
		ASSERT_NE(h, nullptr);
		nf_ct_set_status(nf_ct_tuplehash_to_ctrack(h), CT_ASSURED);
	}
	pkt p4;
	p4.sport = 1003;
	skbuff *s4 = in(p4, &v);
	EXPECT_EQ(v, (unsigned)VERDICT_DROP);
	EXPECT_EQ(s4->nfct, nullptr);
	EXPECT_EQ(stat().drop, 1u);
	EXPECT_EQ(count(), 2);
	EXPECT_NE(strstr(fake_printk_log, "nf_conntrack: table full, dropping packet."), nullptr);
	nf_conntrack_max = 0;
}

TEST_F(ct_test, udp_timeouts_unreplied_then_assured)
{
	pkt p;
	skbuff *first = in(p);
	nf_conn *ct = ct_of(first);
	// Unconfirmed: the relative timeout only, made absolute on confirmation.
	EXPECT_EQ(ct->timeout.expiry, nf_conntrack_udp_timeout);
	EXPECT_EQ(__nf_conntrack_confirm(first), VERDICT_ACCEPT);
	EXPECT_EQ(ct->timeout.expiry, jiffies + 30 * HZ);
	EXPECT_FALSE(ct->status & CT_ASSURED);

	in(reply_of(p)); // seen a reply: 30 s again, not yet assured
	EXPECT_TRUE(ct->status & CT_SEEN_REPLY);
	EXPECT_FALSE(ct->status & CT_ASSURED);
	in(p); // traffic both ways: a stream
	EXPECT_TRUE(ct->status & CT_ASSURED);
	EXPECT_EQ(ct->timeout.expiry, jiffies + 180 * HZ);

	// Less than a second of change leaves the timer; earlier moves it.
	jiffies += 500;
	in(p);
	EXPECT_EQ(ct->timeout.expiry, jiffies - 500 + 180 * HZ);
	nf_ct_refresh(ct, nullptr, 10 * HZ);
	EXPECT_EQ(ct->timeout.expiry, jiffies + 10 * HZ);
	// Fixed timeouts never move.
	nf_ct_set_status(ct, CT_FIXED_TIMEOUT);
	nf_ct_refresh(ct, nullptr, 100 * HZ);
	EXPECT_EQ(ct->timeout.expiry, jiffies + 10 * HZ);

	// Expiry kills it once the packets let go.
	release_all();
	ASSERT_TRUE(del_timer(&ct->timeout));
	ct_timeout_expired((unsigned long)ct);
	EXPECT_EQ(count(), 0);
}

TEST_F(ct_test, udp_error_check)
{
	struct {
		pkt p;
		bool tracked;
	} cases[] = {
		{[] { pkt p; p.l4bytes = 6; return p; }(), false},            // short header
		{[] { pkt p; p.udplen = 9; return p; }(), false},             // longer than the packet
		{[] { pkt p; p.udplen = 7; return p; }(), false},             // shorter than a header
		{[] { pkt p; p.check = 0; return p; }(), true},               // no checksum: no test
		{[] { pkt p; p.check = 0x1234; return p; }(), true},          // checksum good
	};
	unsigned int invalid = 0;
	for (auto &c : cases) {
		unsigned int v;
		skbuff *skb = in(c.p, &v);
		EXPECT_EQ(v, (unsigned)VERDICT_ACCEPT);
		EXPECT_EQ(skb->nfct != nullptr, c.tracked);
		invalid += !c.tracked;
		release(skb);
	}
	EXPECT_EQ(stat().invalid, invalid);
	EXPECT_EQ(stat().icmp_error, invalid);

	// A bad checksum counts only where it is checked, at PRE_ROUTING.
	udp_sum_bad = true;
	pkt p;
	p.check = 0x1234;
	EXPECT_EQ(in(p)->nfct, nullptr);
	EXPECT_NE(in(p, nullptr, NF_INET_LOCAL_OUT)->nfct, nullptr);
	init_net.ct.sysctl_checksum = 0;
	EXPECT_NE(in(p)->nfct, nullptr);
}

TEST_F(ct_test, other_protocols_use_the_generic_tracker)
{
	pkt p;
	p.proto = 47;
	p.l4bytes = 4;
	nf_conn *ct = pass(p);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(ct->tuplehash[0].tuple.src.u.all, 0);
	EXPECT_EQ(ct->tuplehash[0].tuple.dst.u.all, 0);
	EXPECT_EQ(ct->timeout.expiry, jiffies + 600 * HZ);
	EXPECT_STREQ(__nf_ct_l4proto_find(2, 47)->name, "unknown");
	// Families without a tracker pass untracked.
	skbuff *skb = make_pkt(pkt{});
	EXPECT_EQ(nf_conntrack_in(&init_net, 7, NF_INET_PRE_ROUTING, skb), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(skb->nfct, nullptr);
	kfree_skb(skb);
}

TEST_F(ct_test, registry_refuses_taken_slots_and_removal_kills)
{
	nf_conntrack_l4proto second = nf_conntrack_l4proto_udp4;
	EXPECT_EQ(nf_conntrack_l4proto_register(&second), -EBUSY);
	nf_conntrack_l3proto l3 = test_ipv4;
	EXPECT_EQ(nf_conntrack_l3proto_register(&l3), -EBUSY);
	l3.l3proto = 37;
	EXPECT_EQ(nf_conntrack_l3proto_register(&l3), -EBUSY);
	EXPECT_EQ(__nf_ct_l3proto_find(40), &nf_conntrack_l3proto_generic);

	pass(pkt{});
	pkt g;
	g.proto = 47;
	pass(g);
	release_all();
	EXPECT_EQ(count(), 2);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_udp4);
	EXPECT_EQ(count(), 1); // only UDP's went
	EXPECT_EQ(__nf_ct_l4proto_find(2, IPPROTO_UDP), &nf_ct_generic_tracker);
	EXPECT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_udp4), 0);
}
