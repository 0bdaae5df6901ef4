// The control options on an IPv4 socket: replace with the old counters
// back, add counters, table information, entries, revisions, the counter
// deltas of get 68, and the capability check.
#include "nft_fixture.h"
#include <optional>

namespace {

// Runs the options through ip_setsockopt and ip_getsockopt with buffers in mapped user memory.
// SetUp grants the capability after the base fixture is up, and TearDown withdraws it before the
// base goes down. set and get share one buffer, so a result has to be copied out before the next
// call.
struct opt_test : nft_test {
	std::optional<cred_scope> admin;
	sock *sk = nullptr;
	char *umem = nullptr; // user memory: the option buffer, then the counter array
	// The option buffer starts at 0, get's length word sits 16 bytes below 48 KiB, and the counter
	// array has the last 16 KiB. A get request must end before that length word, or the word
	// overwrites it.
	static constexpr size_t UMEM = 64 * 1024, COUNTERS_AT = 48 * 1024;

	void SetUp() override
	{
		nft_test::SetUp();
		admin.emplace(true);
		sk = new_sock();
		umem = (char *)host_user_map(UMEM);
	}
	void TearDown() override
	{
		host_user_unmap();
		admin.reset();
		nft_test::TearDown();
	}
	int set(int opt, const std::vector<u8> &v)
	{
		memcpy(umem, v.data(), v.size());
		return ip_setsockopt(sk, IPPROTO_IP, opt, const_io_buf::user(umem), (unsigned int)v.size());
	}
	// The result; out receives len bytes of the buffer afterwards.
	int get(int opt, const std::vector<u8> &in, std::vector<u8> &out, int len = -1)
	{
		if (len < 0)
			len = (int)in.size();
		// Cleared before the copy, so bytes of an earlier call cannot pass for output. deltas
		// relies on this when it skips empty records.
		memset(umem, 0, (size_t)len + 64);
		memcpy(umem, in.data(), in.size());
		int *ulen = (int *)(umem + COUNTERS_AT - 16);
		*ulen = len;
		int r = ip_getsockopt(sk, IPPROTO_IP, opt, io_buf::user(umem), io_buf::user(ulen));
		// Copied whatever the result, and with the length asked for, not the one written back, so
		// a failed call shows the request as it was left.
		out.assign(umem, umem + len);
		return r;
	}
	ip_rule_counters *user_counters() { return (ip_rule_counters *)(umem + COUNTERS_AT); }
	// The replace request carries this address in 32 bits, so the mapping has to lie below 4 GiB
	// or the cast cuts it off.
	u32 user_counters_addr() { return (u32)(uintptr_t)(umem + COUNTERS_AT); }

	ip_rule_getinfo info(const char *name = "filt", int *err = nullptr)
	{
		ip_rule_getinfo gi{};
		strcpy(gi.name, name);
		std::vector<u8> out;
		int r = get(IPT_SO_GET_INFO, bytes_of(&gi, sizeof(gi)), out);
		if (err)
			*err = r;
		memcpy(&gi, out.data(), sizeof(gi));
		return gi;
	}
	unsigned int run(const pkt &p, u32 hook = H_IN)
	{
		skbuff *skb = p.make();
		unsigned int v = ipt_do_table(skb, hook, dev, nullptr, table());
		kfree_skb(skb);
		return v;
	}
	// Get 68: the result, the header back and the records copied.
	int deltas(u32 hook, u32 max, u32 start, ip_rule_delta_request &hdr, std::vector<ip_rule_delta_record> &recs,
		   const char *name = "filt")
	{
		ip_rule_delta_request q{};
		strcpy(q.name, name);
		q.max_records = max;
		q.start = start;
		q.hook = hook;
		// A marker: still 77 afterwards means the count was not written.
		q.count = 77;
		std::vector<u8> out;
		// A 48-byte header and 24 bytes for each record slot: 2 records make 96.
		int r = get(IPT_SO_GET_ACL_DELTAS, bytes_of(&q, sizeof(q)), out, (int)(48 + 24 * max));
		memcpy(&hdr, out.data(), sizeof(hdr));
		recs.clear();
		// A count of -1 says the region ended but not how many records came, so the whole window
		// is scanned and slots without packets are dropped. A count above max, such as the
		// untouched 77 with a max of 0, is cut to max to stay inside out.
		int n = hdr.count < 0 || hdr.count > (int)max ? (int)max : hdr.count;
		for (int i = 0; i < n; i++) {
			ip_rule_delta_record rec;
			memcpy(&rec, out.data() + 48 + 24 * i, sizeof(rec));
			if (rec.pcnt)
				recs.push_back(rec);
		}
		return r;
	}
};

TEST_F(opt_test, getinfo_and_entries_show_the_table)
{
	blob b = sample_blob();
	ASSERT_EQ(install(b), 0);
	int err = 1;
	ip_rule_getinfo gi = info("filt", &err);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(gi.valid_hooks, HOOKS_IO);
	EXPECT_EQ(gi.num_entries, 8u);
	EXPECT_EQ(gi.size, b.bytes.size());
	EXPECT_EQ(gi.hook_entry[H_IN], b.hook_entry[H_IN]);
	EXPECT_EQ(gi.underflow[H_OUT], b.underflow[H_OUT]);
	std::vector<u8> out;
	ip_rule_getinfo q{};
	strcpy(q.name, "filt");
	EXPECT_EQ(get(IPT_SO_GET_INFO, bytes_of(&q, sizeof(q)), out, 85), -EINVAL);
	strcpy(q.name, "nosuch");
	EXPECT_EQ(get(IPT_SO_GET_INFO, bytes_of(&q, sizeof(q)), out), -ENOENT);
	EXPECT_STREQ(fake_module_requests[0], "iptable_nosuch");

	EXPECT_EQ(run(tcp_pkt(1, 80)), VERDICT_ACCEPT);
	ip_rule_get_entries ge{};
	strcpy(ge.name, "filt");
	ge.size = (u32)b.bytes.size();
	ASSERT_EQ(get(IPT_SO_GET_ENTRIES, bytes_of(&ge, sizeof(ge)), out, (int)(40 + b.bytes.size())), 0);
	std::vector<u8> blob_out(out.begin() + 40, out.end());
	// The blob comes back as loaded, with counters in place and no trace of
	// the kernel's extension pointers.
	auto *e0 = (ip_rule_entry *)blob_out.data();
	EXPECT_EQ(e0->pcnt, 1u);
	EXPECT_EQ(e0->bcnt, 40u);
	e0->pcnt = e0->bcnt = 0;
	// comefrom can differ from what was loaded, so it is cleared in each rule before the bytes are
	// compared.
	for (size_t i = 0; i < b.offs.size(); i++)
		((ip_rule_entry *)(blob_out.data() + b.offs[i]))->comefrom = 0;
	EXPECT_EQ(blob_out, b.bytes);
	// Header and length still agree, but size is not the table's: -EAGAIN. The length of 50 below
	// disagrees with the header itself: -EINVAL.
	ge.size += 8;
	EXPECT_EQ(get(IPT_SO_GET_ENTRIES, bytes_of(&ge, sizeof(ge)), out, (int)(40 + ge.size)), -EAGAIN);
	EXPECT_EQ(get(IPT_SO_GET_ENTRIES, bytes_of(&ge, sizeof(ge)), out, 50), -EINVAL);
}

TEST_F(opt_test, replace_swaps_and_returns_old_counters)
{
	ASSERT_EQ(install(sample_blob()), 0);
	EXPECT_EQ(run(tcp_pkt(1, 80)), VERDICT_ACCEPT);
	EXPECT_EQ(run(tcp_pkt(1, 81)), VERDICT_DROP);
	// The new table accepts everything on INPUT.
	std::vector<rule> r(3);
	r[2].target = err_tg("ERROR");
	blob nb(r);
	nb.hook(H_IN, 0, 0);
	nb.hook(H_OUT, 1, 1);
	// A fill other than zero, so the later check of reserved[0] shows that the reserved bytes are
	// written too.
	memset(user_counters(), 0xee, 8 * sizeof(ip_rule_counters));
	// A counter count other than the old rule count: refused, old table stays.
	EXPECT_EQ(set(IPT_SO_SET_REPLACE, nb.replace("filt", 7, user_counters_addr())), -EAGAIN);
	// The refused replace left the old table live, and this packet is counted there. It is the
	// second of the two that c[1] and c[2] show below.
	EXPECT_EQ(run(tcp_pkt(1, 81)), VERDICT_DROP);
	ASSERT_EQ(set(IPT_SO_SET_REPLACE, nb.replace("filt", 8, user_counters_addr())), 0);
	EXPECT_EQ(run(tcp_pkt(1, 81)), VERDICT_ACCEPT);
	ip_rule_counters *c = user_counters();
	EXPECT_EQ(c[0].pcnt, 1u);
	EXPECT_EQ(c[0].bcnt, 40u);
	EXPECT_EQ(c[1].pcnt, 2u); // both TCP 81 packets took the jump
	EXPECT_EQ(c[2].pcnt, 2u);
	EXPECT_EQ(c[3].pcnt, 0u);
	EXPECT_EQ(c[2].reserved[0], 0);
	EXPECT_EQ(info().num_entries, 3u);
	// Valid hooks that differ from the table's.
	blob other = nb;
	other.valid = 1u << H_IN;
	EXPECT_EQ(set(IPT_SO_SET_REPLACE, other.replace("filt", 3, user_counters_addr())), -EINVAL);
	EXPECT_EQ(set(IPT_SO_SET_REPLACE, nb.replace("nosuch", 3, user_counters_addr())), -ENOENT);
	ip_rule_replace huge{};
	huge.num_counters = 67108863;
	EXPECT_EQ(set(IPT_SO_SET_REPLACE, bytes_of(&huge, sizeof(huge))), -ENOMEM);
}

TEST_F(opt_test, add_counters_in_blob_order)
{
	ASSERT_EQ(install(sample_blob()), 0);
	// A 40-byte header, with the count after the 32-byte name, then 8 counters of 32 bytes: 296 in
	// all. Counter i belongs to rule i, and a zero one adds nothing.
	std::vector<u8> req(40 + 8 * 32, 0);
	strcpy((char *)req.data(), "filt");
	u32 n = 8;
	memcpy(req.data() + 32, &n, 4);
	auto *c = (ip_rule_counters *)(req.data() + 40);
	c[2].pcnt = 5, c[2].bcnt = 500;
	c[7].pcnt = 1;
	ASSERT_EQ(set(IPT_SO_SET_ADD_COUNTERS, req), 0);
	EXPECT_EQ(live_rule(2)->pcnt, 5u);
	EXPECT_EQ(live_rule(2)->bcnt, 500u);
	EXPECT_EQ(live_rule(7)->pcnt, 1u);
	req.resize(req.size() - 32);
	EXPECT_EQ(set(IPT_SO_SET_ADD_COUNTERS, req), -EINVAL); // length and count disagree
	// The 264 bytes now fit 7 counters, so length and count agree and the table's 8 rules are what
	// refuses it.
	n = 7;
	memcpy(req.data() + 32, &n, 4);
	EXPECT_EQ(set(IPT_SO_SET_ADD_COUNTERS, req), -EINVAL); // not the rule count
	EXPECT_EQ(live_rule(2)->pcnt, 5u);
}

TEST_F(opt_test, revisions)
{
	auto ask = [&](int opt, const char *name, u8 rev) {
		xt_get_revision q{};
		strcpy(q.name, name);
		q.revision = rev;
		std::vector<u8> out;
		return get(opt, bytes_of(&q, sizeof(q)), out);
	};
	EXPECT_EQ(ask(IPT_SO_GET_REVISION_MATCH, "tcp", 0), 0);
	EXPECT_EQ(ask(IPT_SO_GET_REVISION_MATCH, "tcp", 1), -EPROTONOSUPPORT);
	EXPECT_EQ(ask(IPT_SO_GET_REVISION_TARGET, "ERROR", 0), 0);
	fake_module_reset();
	EXPECT_EQ(ask(IPT_SO_GET_REVISION_TARGET, "NOPE", 0), -ENOENT);
	EXPECT_STREQ(fake_module_requests[0], "ipt_NOPE");
	xt_get_revision q{};
	std::vector<u8> out;
	EXPECT_EQ(get(IPT_SO_GET_REVISION_MATCH, bytes_of(&q, sizeof(q)), out, 31), -EINVAL);
	EXPECT_EQ(get(69, bytes_of(&q, sizeof(q)), out), -ENOPROTOOPT);
}

// INPUT [0..3] tagged rules jumping to the next (one tagged for hook 3),
// [4] policy;
// OUTPUT [5] tagged for hook 3, [6] policy; [7] the end.
blob delta_blob()
{
	std::vector<rule> r(8);
	for (int i = 0; i < 4; i++) {
		// Jumping to the next rule lets a packet run on down the chain, so it is counted by each
		// rule it matches before the policy.
		r[(size_t)i].jump = i + 1;
		r[(size_t)i].acl_hook = i == 2 ? H_OUT : H_IN;
		r[(size_t)i].acl_id = 100 + (u32)i;
		r[(size_t)i].acl_tag = (u16)(10 + i);
	}
	r[1].ip.proto = 17; // only UDP counts here
	r[4].target = std_tg(V_ACCEPT);
	r[5].acl_hook = H_OUT;
	r[5].acl_id = 500;
	r[5].ip.proto = 6;
	r[6].target = std_tg(V_ACCEPT);
	r[7].target = err_tg("ERROR");
	blob b(r);
	b.hook(H_IN, 0, 4);
	b.hook(H_OUT, 5, 6);
	return b;
}

TEST_F(opt_test, counter_deltas)
{
	ASSERT_EQ(install(delta_blob()), 0);
	// A UDP packet of 28 bytes and a TCP packet of 40: rule 0 sees both, 2 packets and 68 bytes,
	// while rule 1 sees the UDP one.
	run(udp_pkt(1, 2));
	run(tcp_pkt(1, 2));
	ip_rule_delta_request h;
	std::vector<ip_rule_delta_record> recs;
	ASSERT_EQ(deltas(H_IN, 8, 0, h, recs), 0);
	EXPECT_EQ(h.count, -1); // the region ended inside the window
	ASSERT_EQ(recs.size(), 3u); // rules 0, 1, 3; rule 2 is for hook 3
	EXPECT_EQ(recs[0].acl_id, 100u);
	EXPECT_EQ(recs[0].acl_tag, 10);
	EXPECT_EQ(recs[0].pcnt, 2u);
	EXPECT_EQ(recs[0].bcnt, 68u);
	EXPECT_EQ(recs[1].acl_id, 101u);
	EXPECT_EQ(recs[1].pcnt, 1u);
	EXPECT_EQ(recs[2].acl_id, 103u);
	// No traffic since: nothing.
	ASSERT_EQ(deltas(H_IN, 8, 0, h, recs), 0);
	// Reporting settles a delta, so it is handed out once.
	EXPECT_TRUE(recs.empty());
	// A window shorter than the region: the number copied.
	run(udp_pkt(1, 2));
	// This window reports and settles rules 0 and 1; rule 3 keeps its packet for the call with
	// start 3.
	ASSERT_EQ(deltas(H_IN, 2, 0, h, recs), 0);
	EXPECT_EQ(h.count, 2);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[1].acl_id, 101u);
	ASSERT_EQ(deltas(H_IN, 8, 3, h, recs), 0);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].acl_id, 103u);
	// Hook 3 reports the OUTPUT chain's tagged rules only.
	run(tcp_pkt(1, 2), H_OUT);
	// Rule 2 is tagged for hook 3 as well and has unreported packets, but it lies in the INPUT
	// region, so rule 5 alone comes back.
	ASSERT_EQ(deltas(H_OUT, 4, 0, h, recs), 0);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].acl_id, 500u);
	// A maximum of 0: the header comes back as it went.
	ASSERT_EQ(deltas(H_IN, 0, 0, h, recs), 0);
	EXPECT_EQ(h.count, 77);
	// Bad requests.
	EXPECT_EQ(deltas(0, 2, 0, h, recs), -EINVAL);
	// The INPUT region has 5 rules, 0 to 4, so start 9 is past its end.
	EXPECT_EQ(deltas(H_IN, 2, 9, h, recs), -EINVAL);
	EXPECT_EQ(deltas(H_IN, 2, 0, h, recs, "nosuch"), -ENOENT);
	std::vector<u8> out;
	ip_rule_delta_request q{};
	strcpy(q.name, "filt");
	q.max_records = 2;
	q.hook = H_IN;
	EXPECT_EQ(get(IPT_SO_GET_ACL_DELTAS, bytes_of(&q, sizeof(q)), out, 48 + 24), -EINVAL);
}

TEST_F(opt_test, deltas_refuse_a_hook_the_table_lacks)
{
	std::vector<rule> r(4);
	r[3].target = err_tg("ERROR");
	blob b(r);
	// Hooks 0, 3 and 4 without 1: the INPUT request has no chain to report on, while OUTPUT
	// succeeds even with no traffic.
	b.valid = 1u << 0 | 1u << 3 | 1u << 4;
	b.hook(0, 0, 0);
	b.hook(3, 1, 1);
	b.hook(4, 2, 2);
	ASSERT_EQ(install(b, "natlike"), 0);
	ip_rule_delta_request h;
	std::vector<ip_rule_delta_record> recs;
	EXPECT_EQ(deltas(H_IN, 2, 0, h, recs, "natlike"), -EINVAL);
	EXPECT_EQ(deltas(H_OUT, 2, 0, h, recs, "natlike"), 0);
}

TEST_F(opt_test, every_command_needs_net_admin)
{
	ASSERT_EQ(install(sample_blob()), 0);
	cred_scope none(false);
	std::vector<u8> out;
	// All zero and so not a proper request; getting -EPERM shows that the capability is tested
	// before the contents.
	std::vector<u8> any(96, 0);
	EXPECT_EQ(set(IPT_SO_SET_REPLACE, sample_blob().replace("filt", 8, user_counters_addr())), -EPERM);
	EXPECT_EQ(set(IPT_SO_SET_ADD_COUNTERS, any), -EPERM);
	for (int opt = IPT_SO_GET_INFO; opt <= IPT_SO_GET_ACL_DELTAS; opt++)
		EXPECT_EQ(get(opt, any, out), -EPERM) << opt;
	// info is refused too and hands back its own request, a name and zeros, so 0 rules means that
	// no table data reached the buffer.
	EXPECT_EQ(info().num_entries, 0u);
}

} // namespace
