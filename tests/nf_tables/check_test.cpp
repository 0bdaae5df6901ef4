// Blob checking: a table of malformed blobs, each refused with its error
// before anything is installed, and the extensions a failed check had
// taken released again.
#include "nft_fixture.h"
#include <orvane/slab.h>

namespace {

// A match that counts its checks and destroys.
int probe_checks, probe_destroys;
bool probe_mt(const skbuff *, const xt_match_args *) { return true; }
// The comma operator raises the count first and then yields true, so the check accepts whatever
// the count is.
bool probe_check(const xt_match_check_args *) { return ++probe_checks, true; }
void probe_destroy(const xt_match_destroy_args *) { ++probe_destroys; }
// It has static storage because it is registered by address and stays registered for the rest of
// the program. The matchsize of 8 agrees with the 8 data bytes of probe_mt_rec's record.
xt_match probe = [] {
	xt_match m{};
	strcpy(m.name, "probe");
	m.match = probe_mt;
	m.checkentry = probe_check;
	m.destroy = probe_destroy;
	m.matchsize = 8;
	m.family = NFPROTO_IPV4;
	return m;
}();
// Registered only at revision 1 and in the unspecified family, so a record asking for revision 0
// finds the name but no usable revision.
xt_match any_rev1 = [] {
	xt_match m{};
	strcpy(m.name, "anyrev");
	m.revision = 1;
	m.match = probe_mt;
	m.matchsize = 8;
	m.family = NFPROTO_UNSPEC;
	return m;
}();

std::vector<u8> probe_mt_rec()
{
	u64 z = 0;
	return ext_rec("probe", &z, 8);
}

// Registers hand-built replace records directly and hands back the error, so a test can compare
// refusals.
struct check_test : nft_test {
	void SetUp() override
	{
		nft_test::SetUp();
		// The static initialiser runs once per program, so later tests don't register the same two
		// matches again.
		static bool reg = [] {
			EXPECT_EQ(xt_register_match(&probe), 0);
			EXPECT_EQ(xt_register_match(&any_rev1), 0);
			return true;
		}();
		(void)reg;
		// The counters are globals that outlive a test, so each one starts from zero.
		probe_checks = probe_destroys = 0;
	}
	// ipt_register_table's outcome for a replace record.
	int load(const std::vector<u8> &rep)
	{
		// The template is copied and takes its hooks from the record, so table and blob agree on
		// them even when a test changes the blob's set.
		xt_table t = tmpl;
		t.valid_hooks = ((const ip_rule_replace *)rep.data())->valid_hooks;
		xt_table *r = ipt_register_table(&init_net, &t, (const ip_rule_replace *)rep.data());
		if (IS_ERR(r))
			return (int)PTR_ERR(r);
		// Only a registered table is kept; TearDown unregisters whatever is still listed here.
		tables.push_back(r);
		return 0;
	}
};

// Field f of rule i's header.
#define FIELD(b, i, f) (b).at(i)->f

TEST_F(check_test, malformed_blobs_are_refused)
{
	// make builds the record when the case runs. A null msg leaves the log unchecked.
	struct bad {
		const char *what;
		std::function<std::vector<u8>()> make;
		int err;
		const char *msg;
	};
	// edit changes the rules before layout, so offsets follow the change; fix alters the finished
	// blob, so its offsets can disagree with the bytes. nrules replaces the true count of 8 when
	// it is not negative.
	auto with = [](std::function<void(std::vector<rule> &)> edit, std::function<void(blob &)> fix = nullptr,
		       int nrules = -1) {
		// Captured by value, since the temporaries passed as edit and fix are gone by the time the
		// case runs.
		return [=]() {
			std::vector<rule> r = sample_rules();
			edit(r);
			blob b(r);
			b.hook(H_IN, 0, 2);
			b.hook(H_OUT, 3, 3);
			if (fix)
				fix(b);
			return b.replace("filt", 0, 0, nrules);
		};
	};
	auto none = [](std::vector<rule> &) {};
	// Numbers behind the cases: a rule header is 136 bytes, a record header 32 and a standard
	// target 40. Rule 3 is thus 176 long and needs at least 168, so 160 is too small; a target at
	// 152, or one 48 long at 136, ends at 184. Rule 0's target starts at 184, which a 56-byte
	// match at 136 overruns by 8.
	std::vector<bad> cases = {
		{"the good one", with(none), 0, nullptr},
		{"rule count too high", with(none, nullptr, 9), -EINVAL, nullptr},
		{"rule count too low", with(none, nullptr, 7), -EINVAL, nullptr},
		{"size beyond the rules",
		 [=]() {
			 blob b = sample_blob();
			 // The record's size field grows by 8 while its rule count stays 8, leaving bytes that
			 // belong to no rule.
			 b.bytes.resize(b.bytes.size() + 8);
			 return b.replace("filt");
		 },
		 -EINVAL, nullptr},
		{"hook entry inside a rule", with(none, [](blob &b) { b.hook_entry[H_IN] += 8; }), -EINVAL, nullptr},
		{"hook entry missing", with(none, [](blob &b) { b.hook_entry[H_OUT] = 0xFFFFFFF0; }), -EINVAL, nullptr},
		{"underflow conditional", with([](std::vector<rule> &r) { r[2].ip.smsk = 0xff; }), -EINVAL,
		 "<3>ip_tables: Underflows must be unconditional and use the STANDARD target with ACCEPT/DROP\n"},
		// The record's last byte counts as much as its first.
		{"underflow inverted, nothing else set", with([](std::vector<rule> &r) { r[2].ip.invflags = 0x01; }),
		 -EINVAL, "Underflows must be unconditional"},
		{"underflow RETURN", with([](std::vector<rule> &r) { r[2].target = std_tg(V_RETURN); }), -EINVAL,
		 "Underflows must be unconditional"},
		{"next offset too small", with(none, [](blob &b) { FIELD(b, 3, next_offset) = 160; }), -EINVAL, nullptr},
		{"next offset past the blob", with(none, [](blob &b) { FIELD(b, 7, next_offset) += 8; }), -EINVAL, nullptr},
		{"rule not aligned", with(none, [](blob &b) { FIELD(b, 0, next_offset) -= 4; }), -EINVAL, nullptr},
		{"target header overruns rule", with(none, [](blob &b) { FIELD(b, 3, target_offset) = 152; }), -EINVAL,
		 nullptr},
		{"target record overruns rule",
		 with(none, [](blob &b) { *(u16 *)(b.bytes.data() + b.offs[3] + 136) = 48; }), -EINVAL, nullptr},
		{"match shorter than its header",
		 with(none, [](blob &b) { *(u16 *)(b.bytes.data() + b.offs[0] + 136) = 24; }), -EINVAL, nullptr},
		{"match overruns the target",
		 with(none, [](blob &b) { *(u16 *)(b.bytes.data() + b.offs[0] + 136) = 56; }), -EINVAL, nullptr},
		{"unknown flag", with([](std::vector<rule> &r) { r[5].ip.flags = 0x04; }), -EINVAL, nullptr},
		{"inverse bit 0x80", with([](std::vector<rule> &r) { r[5].ip.invflags = 0x80; }), -EINVAL, nullptr},
		{"jump out of the table", with(none, [](blob &b) { b.set_verdict(1, (s32)b.bytes.size() - 128); }), -ELOOP,
		 nullptr},
		{"jump into a rule's middle", with(none, [](blob &b) { b.set_verdict(1, (s32)b.offs[5] + 8); }), -EINVAL,
		 nullptr},
		{"chain jumps into itself", with([](std::vector<rule> &r) { r[6].jump = 5; }), -ELOOP,
		 "iptables: loop hook 1 pos "},
		{"verdict below the hook verdicts", with([](std::vector<rule> &r) { r[6].target = std_tg(-8); }), -ELOOP,
		 nullptr},
		{"falls off the blob",
		 with([](std::vector<rule> &r) {
			 // Both last rules now accept only one protocol, UDP here and TCP in rule 7, so any
			 // other packet would walk past the end.
			 r[6].target = std_tg(V_ACCEPT);
			 r[6].ip.proto = 17;
			 r[7].target = std_tg(V_ACCEPT);
			 r[7].ip.proto = 6;
		 }),
		 -EINVAL, nullptr},
		{"unknown match", with([](std::vector<rule> &r) { r[5].matches = {ext_rec("nosuch", nullptr, 0)}; }),
		 -ENOENT, nullptr},
		{"match in family 0 with another revision only",
		 with([](std::vector<rule> &r) {
			 u64 z = 0;
			 r[5].matches = {ext_rec("anyrev", &z, 8, 0)};
		 }),
		 -EPROTOTYPE, nullptr},
		{"unknown target", with([](std::vector<rule> &r) { r[5].target = ext_rec("NOSUCH", nullptr, 0); }),
		 -ENOENT, nullptr},
		{"standard target of the wrong size",
		 with([](std::vector<rule> &r) {
			 s32 v = V_ACCEPT;
			 // Padding to 16 gives a 48-byte record where a standard target has 8 data bytes.
			 r[5].target = ext_rec("", &v, 4, 0, 16);
		 }),
		 -EINVAL, "<3>ip_tables:  target: invalid size 8 != 16\n"},
		{"tcp match on a UDP rule", with([](std::vector<rule> &r) { r[0].ip.proto = 17; }), -EINVAL,
		 "<3>ip_tables: tcp match: only valid for protocol 6\n"},
		{"tcp match of 44 bytes (the rule loses its alignment)",
		 with([](std::vector<rule> &r) {
			 xt_tcp t{};
			 // The match is 32 + 12 = 44 bytes, so the rule is 136 + 44 + 40 = 220 long, not a
			 // multiple of 8.
			 r[0].matches = {ext_rec("tcp", &t, 12, 0, 12)};
		 }),
		 -EINVAL, nullptr},
		{"tcp inverse flags", with([](std::vector<rule> &r) { r[0].matches = {tcp_mt(0, 1, 0, 1, 0x10)}; }), -EINVAL,
		 nullptr},
	};
	for (auto &c : cases) {
		fake_printk_clear();
		int err = load(c.make());
		EXPECT_EQ(err, c.err) << c.what;
		if (c.msg)
			EXPECT_TRUE(printed(c.msg)) << c.what << ": " << fake_printk_log;
		// A table left registered would make the next case fail with -EEXIST, as all use the same
		// name.
		for (xt_table *t : tables)
			ipt_unregister_table(&init_net, t);
		tables.clear();
	}
}

TEST_F(check_test, failed_check_releases_what_it_took)
{
	std::vector<rule> r = sample_rules();
	r[0].matches.push_back(probe_mt_rec());
	r[3].matches = {probe_mt_rec()};
	r[3].target = std_tg(V_ACCEPT);
	// Rules 0 and 3 come earlier, so both probe checks have passed when this target isn't found.
	r[5].target = ext_rec("NOSUCH", nullptr, 0);
	blob b(r);
	b.hook(H_IN, 0, 2);
	b.hook(H_OUT, 3, 3);
	b.underflow[H_OUT] = b.offs[2]; // rule 3 has a match: not an underflow
	b.hook_entry[H_OUT] = b.offs[3];
	EXPECT_EQ(load(b.replace("filt")), -ENOENT);
	EXPECT_EQ(probe_checks, 2);
	EXPECT_EQ(probe_destroys, 2);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "ipt_NOSUCH");
	// Loaded and unloaded: every check met by a destroy.
	r[5].target = std_tg(V_ACCEPT);
	// Laid out afresh because rule 5's target grew from 32 to 40 bytes, which moves the rules
	// after it.
	blob ok(r);
	ok.hook(H_IN, 0, 2);
	ok.hook_entry[H_OUT] = ok.offs[3];
	ok.underflow[H_OUT] = ok.offs[2];
	ASSERT_EQ(load(ok.replace("filt")), 0);
	ipt_unregister_table(&init_net, tables.back());
	tables.clear();
	// The counts carry on from the failed load: 2 + 2.
	EXPECT_EQ(probe_checks, 4);
	EXPECT_EQ(probe_destroys, 4);
}

TEST_F(check_test, replace_of_a_bad_blob_keeps_the_old_table)
{
	ASSERT_EQ(install(sample_blob()), 0);
	cred_scope admin(true);
	sock *sk = new_sock();
	std::vector<rule> r = sample_rules();
	// Rule 6 jumps back to rule 5 instead of returning, which closes a loop.
	r[6].jump = 5;
	blob b(r);
	b.hook(H_IN, 0, 2);
	b.hook(H_OUT, 3, 3);
	// The counter number, 8, is the installed table's rule count.
	auto rep = b.replace("filt", 8, 0);
	char *u = (char *)host_user_map(rep.size());
	memcpy(u, rep.data(), rep.size());
	EXPECT_EQ(ip_setsockopt(sk, IPPROTO_IP, IPT_SO_SET_REPLACE, const_io_buf::user(u), (unsigned int)rep.size()),
		  -ELOOP);
	host_user_unmap();
	// Port 80 matches rule 0's ACCEPT; without that rule the INPUT policy would drop the packet.
	skbuff *skb = tcp_pkt(1, 80).make();
	EXPECT_EQ(ipt_do_table(skb, H_IN, dev, nullptr, table()), VERDICT_ACCEPT);
	kfree_skb(skb);
	EXPECT_EQ(table()->private_->number, 8u);
}

TEST_F(check_test, initial_table_accepts_on_every_hook)
{
	xt_table t = tmpl;
	t.valid_hooks = 1u << 0 | 1u << 3 | 1u << 4;
	ip_rule_replace *rep = ipt_alloc_initial_table(&t);
	ASSERT_NE(rep, nullptr);
	// Three policy rules of 136 + 40 bytes, then the end rule of 136 + 64.
	EXPECT_EQ(rep->size, 3u * 176 + 200);
	EXPECT_EQ(rep->num_entries, 4u);
	// Rules are packed by valid hook, so hook 3 is second, at 176, and hook 4 third, at 352.
	EXPECT_EQ(rep->hook_entry[3], 176u);
	EXPECT_EQ(rep->underflow[4], 352u);
	EXPECT_STREQ(rep->name, "filt");
	// Skips the three policies and the end rule's own header to reach its target.
	auto *err = (xt_error_target *)(rep->entries + 3 * 176 + 136);
	EXPECT_STREQ(err->target.name, "ERROR");
	EXPECT_STREQ(err->errorname, "ERROR");
	xt_table *tab = ipt_register_table(&init_net, &t, rep);
	ASSERT_FALSE(IS_ERR(tab));
	tables.push_back(tab);
	skbuff *skb = udp_pkt(1, 2).make();
	EXPECT_EQ(ipt_do_table(skb, 4, nullptr, dev, tab), VERDICT_ACCEPT);
	kfree_skb(skb);
	EXPECT_EQ(tab->private_->initial_entries, 4u);
	// The same name again is refused.
	EXPECT_EQ(ipt_register_table(&init_net, &t, rep), ERR_PTR(-EEXIST));
	// Registration leaves the record with the caller, which used it twice and frees it here.
	kfree(rep);
}

} // namespace
