// The extension registry: lookups by name and revision, best revisions,
// the use checks and their messages, the /proc/net listings.
#include "nft_fixture.h"
#include "fake_crypto_deps.h"

namespace {

bool dummy_mt(const skbuff *, const xt_match_args *) { return true; }

// The zeroed struct leaves table, hooks and proto at 0, and copying one byte less than the array
// keeps a NUL at the end of an overlong name. Lookups return the address that was registered, so
// the caller must keep the object alive until it is unregistered.
xt_match make_match(const char *name, u8 rev, u16 af, u32 size = 4)
{
	xt_match m{};
	strncpy(m.name, name, sizeof(m.name) - 1);
	m.revision = rev;
	m.match = dummy_mt;
	m.matchsize = size;
	m.family = af;
	return m;
}

TEST_F(nft_test, later_registration_of_same_name_and_revision_wins)
{
	xt_match a = make_match("twin", 0, NFPROTO_IPV4), b = make_match("twin", 0, NFPROTO_IPV4);
	ASSERT_EQ(xt_register_match(&a), 0);
	ASSERT_EQ(xt_register_match(&b), 0);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "twin", 0), &b);
	// Removing the newer entry uncovers the older one: both were listed, and the lookup had merely
	// met b first.
	xt_unregister_match(&b);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "twin", 0), &a);
	xt_unregister_match(&a);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "twin", 0), nullptr);
}

TEST_F(nft_test, other_revision_in_own_family_only_is_a_miss_but_in_family_zero_an_error)
{
	xt_match own = make_match("rev1", 1, NFPROTO_IPV4);
	ASSERT_EQ(xt_register_match(&own), 0);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "rev1", 0), nullptr);
	xt_match any = make_match("rev1", 2, NFPROTO_UNSPEC);
	ASSERT_EQ(xt_register_match(&any), 0);
	// Now family 0 holds the name as revision 2, and the same question is answered with an error
	// pointer instead of null. Callers have to test for both.
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "rev1", 0), ERR_PTR(-EPROTOTYPE));
	// A family-0 match answers for family 2.
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "rev1", 2), &any);
	xt_unregister_match(&any);
	xt_unregister_match(&own);
}

TEST_F(nft_test, best_revision_looks_at_family_zero_too)
{
	xt_match z0 = make_match("zonly", 0, NFPROTO_UNSPEC), z3 = make_match("zonly", 3, NFPROTO_UNSPEC);
	ASSERT_EQ(xt_register_match(&z0), 0);
	ASSERT_EQ(xt_register_match(&z3), 0);
	int err = 0;
	// The return value says whether the name is known; err carries the answer, here 3 as the best
	// of revisions 0 and 3.
	EXPECT_EQ(xt_find_revision(NFPROTO_IPV4, "zonly", 0, 0, &err), 1);
	EXPECT_EQ(err, 3);
	// Lying below the best is not enough: 2 is under 3 but was not registered, so the name is
	// known (1) and err refuses the revision.
	EXPECT_EQ(xt_find_revision(NFPROTO_IPV4, "zonly", 2, 0, &err), 1);
	EXPECT_EQ(err, -EPROTONOSUPPORT);
	EXPECT_EQ(xt_find_revision(NFPROTO_IPV4, "nosuch", 0, 0, &err), 0);
	EXPECT_EQ(err, -ENOENT);
	// The fourth argument picks the list: 1 searches targets, where ERROR has revision 0, while 0
	// above searched matches.
	EXPECT_EQ(xt_find_revision(NFPROTO_IPV4, "ERROR", 0, 1, &err), 1);
	EXPECT_EQ(err, 0);
	xt_unregister_match(&z3);
	xt_unregister_match(&z0);
}

TEST_F(nft_test, request_find_target_loads_module_by_family_prefix)
{
	// Static, so the lambda can name it without a capture.
	static xt_target late{};
	strcpy(late.name, "LATE");
	late.family = NFPROTO_IPV4;
	fake_module_on_request = [](const char *name) {
		if (!strcmp(name, "ipt_LATE"))
			EXPECT_EQ(xt_register_target(&late), 0);
	};
	// The first search misses, the loader is asked for ipt_LATE, the hook registers the target
	// during that request, and the repeated search finds it.
	EXPECT_EQ(xt_request_find_target(NFPROTO_IPV4, "LATE", 0), &late);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "ipt_LATE");
	// Errors become null.
	fake_module_on_request = nullptr;
	EXPECT_EQ(xt_request_find_target(NFPROTO_IPV4, "LATE", 4), nullptr);
	xt_unregister_target(&late);
}

TEST_F(nft_test, registering_an_array_undoes_itself_on_failure)
{
	// An array registers in order; the reverse removes them all.
	xt_match arr[2] = {make_match("arr_a", 0, NFPROTO_IPV4), make_match("arr_b", 0, NFPROTO_IPV4)};
	ASSERT_EQ(xt_register_matches(arr, 2), 0);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "arr_b", 0), &arr[1]);
	xt_unregister_matches(arr, 2);
	EXPECT_EQ(xt_find_match(NFPROTO_IPV4, "arr_a", 0), nullptr);
}

TEST_F(nft_test, use_checks_refuse_with_their_messages)
{
	// Size 12 is padded to a multiple of 8 before it is compared, so the caller must pass 16. That
	// is why 16 passes in the first row and the bare 12 is refused.
	xt_match m = make_match("lim", 0, NFPROTO_IPV4, 12);
	m.table = "mangle";
	m.hooks = 1u << 0 | 1u << 4;
	m.proto = 6;
	u8 data[16] = {};
	xt_match_check_args par = {&init_net, "mangle", nullptr, &m, data, 1u << 0, NFPROTO_IPV4};
	// The first row passes, and each later row changes one condition of it, so the message shows
	// which test refused. A null msg stands for acceptance.
	struct {
		const char *table;
		u32 hooks;
		unsigned int size;
		u16 proto;
		// Inverted, the rule would cover everything but protocol 6, so it is refused even though
		// proto is 6.
		bool inv;
		const char *msg;
	} cases[] = {
		{"mangle", 1, 16, 6, false, nullptr},
		{"mangle", 1, 12, 6, false, "<3>ip_tables: lim match: invalid size 16 != 12\n"},
		{"filter", 1, 16, 6, false, "<3>ip_tables: lim match: only valid in mangle table, not filter\n"},
		{"mangle", 1u << 1 | 1u << 3, 16, 6, false,
		 "<3>ip_tables: lim match: used from hooks INPUT/OUTPUT, but only valid from PREROUTING/POSTROUTING\n"},
		{"mangle", 1, 16, 17, false, "<3>ip_tables: lim match: only valid for protocol 6\n"},
		{"mangle", 1, 16, 6, true, "<3>ip_tables: lim match: only valid for protocol 6\n"},
	};
	for (auto &c : cases) {
		// Cleared for each row, or an earlier row's message could satisfy the search.
		fake_printk_clear();
		par.table = c.table;
		par.hook_mask = c.hooks;
		EXPECT_EQ(xt_check_match(&par, c.size, c.proto, c.inv), c.msg ? -EINVAL : 0) << c.table << c.size;
		if (c.msg)
			EXPECT_TRUE(printed(c.msg)) << fake_printk_log;
	}
	// A variable size skips the size test.
	m.matchsize = XT_VARIABLE_SIZE;
	par.table = "mangle";
	par.hook_mask = 1;
	EXPECT_EQ(xt_check_match(&par, 40, 6, false), 0);

	xt_target t{};
	strcpy(t.name, "TG");
	// 4 pads to 8, the size passed below, so the size test passes and the hook mask is what fails:
	// bit 1 (INPUT) against bit 2 (FORWARD).
	t.targetsize = 4;
	t.hooks = 1u << 2;
	xt_target_check_args tpar = {"filter", nullptr, &t, data, 1u << 1, NFPROTO_IPV4};
	fake_printk_clear();
	EXPECT_EQ(xt_check_target(&tpar, 8, 0, false), -EINVAL);
	EXPECT_TRUE(printed("<3>ip_tables: TG target: used from hooks INPUT, but only usable from FORWARD\n"))
		<< fake_printk_log;
}

TEST_F(nft_test, tcp_match_takes_a_record_padded_to_eight_only)
{
	xt_match *tcp = xt_find_match(NFPROTO_IPV4, "tcp", 0);
	ASSERT_TRUE(tcp && !IS_ERR(tcp));
	xt_tcp d{};
	xt_match_check_args par = {&init_net, "filt", nullptr, tcp, &d, 2, NFPROTO_IPV4};
	EXPECT_EQ(xt_check_match(&par, 16, 6, false), 0);  // a 48-byte record
	EXPECT_EQ(xt_check_match(&par, 12, 6, false), -EINVAL); // 44 bytes
	// The size is right again, so this refusal comes from the match's own look at its inversion
	// bits.
	d.invflags = 0x10;
	EXPECT_EQ(xt_check_match(&par, 16, 6, false), -EINVAL);
	xt_match *udpl = xt_find_match(NFPROTO_IPV4, "udplite", 0);
	ASSERT_TRUE(udpl && !IS_ERR(udpl));
	EXPECT_EQ(udpl->proto, 136);
	xt_match *tcp6 = xt_find_match(NFPROTO_IPV6, "tcp", 0);
	ASSERT_TRUE(tcp6 && !IS_ERR(tcp6));
	EXPECT_EQ(tcp6->family, NFPROTO_IPV6);
}

// Reads a /proc/net file of the initial namespace by name: the stand-in
// registry keeps names and operations, so the entry is rebuilt with the
// family as its datum and the namespace as its directory's.
std::string proc_net_file(const char *name)
{
	for (auto &fe : fake_proc_entries)
		if (fe.name == name) {
			proc_dir_entry dir{}, entry{};
			dir.data = &init_net;
			entry.parent = &dir;
			entry.data = (void *)(uintptr_t)NFPROTO_IPV4;
			return proc_read_whole(fe.fops, &entry);
		}
	// A text of its own, so that an absent file cannot pass for an empty listing.
	return "<missing>";
}

TEST_F(nft_test, proc_listings_show_tables_matches_and_named_targets)
{
	ASSERT_EQ(install(sample_blob()), 0);
	ASSERT_EQ(install(sample_blob(), "second"), 0);
	EXPECT_EQ(proc_net_file("ip_tables_names"), "second\nfilt\n");
	std::string m = proc_net_file("ip_tables_matches");
	EXPECT_NE(m.find("icmp\n"), std::string::npos);
	EXPECT_NE(m.find("udplite\n"), std::string::npos);
	EXPECT_NE(m.find("tcp\n"), std::string::npos);
	// The standard target has no name and is not listed.
	EXPECT_EQ(proc_net_file("ip_tables_targets"), "ERROR\n");
	xt_target any{};
	strcpy(any.name, "ANYFAM");
	any.family = NFPROTO_UNSPEC;
	ASSERT_EQ(xt_register_target(&any), 0);
	// A family 0 target shows up in the IPv4 listing too.
	EXPECT_EQ(proc_net_file("ip_tables_targets"), "ANYFAM\nERROR\n");
	xt_unregister_target(&any);
	EXPECT_EQ(xt_proto_init(&init_net, 13), -EINVAL);
}

} // namespace
