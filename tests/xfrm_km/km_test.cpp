// Key managers and their notifications, the family records, transform
// types and modes, and the binding of a new SA.
#include <cstring>
#include "km_fixture.h"

// ---- key managers ----------------------------------------------------------

TEST_F(xfrm_km_fixture, notifications_reach_each_manager_in_list_order)
{
	add_km(recorder<0>::make(true));
	add_km(recorder<1>::make(false)); // acquire only: skipped by the others
	add_km(recorder<2>::make(true));
	test_sa sa;
	xfrm_policy pol{};
	pol.net = &init_net;

	// The positional values land in the fields the recorder reports: 7 comes back as data and 2 as
	// pid in the rows below. The same event serves the SA and the policy call, so the two differ
	// only in what is recorded and in the direction.
	xfrm_km_event c{7, 1, 2, XFRMNL_NEWAE, &init_net};
	km_state_notify(&sa.x, &c);
	// The expiry calls take no event from the caller. The hard flag 1 arrives as data and the 55
	// as pid, under XFRMNL_EXPIRE.
	km_state_expired(&sa.x, 1, 55);
	km_policy_notify(&pol, XFRM_DIR_FWD, &c);
	km_policy_expired(&pol, XFRM_DIR_IN, 0, 66);

	// Two rows per call, since managers 0 and 2 both listen: four calls make eight rows. Rows are
	// grouped by call and then follow the registration order, so a manager told out of turn fails
	// at its index.
	struct want { int km; const char *what; u32 event, data, pid; int dir; } wants[] = {
		{0, "sa", XFRMNL_NEWAE, 7, 2, 0},
		{2, "sa", XFRMNL_NEWAE, 7, 2, 0},
		{0, "sa", XFRMNL_EXPIRE, 1, 55, 0},
		{2, "sa", XFRMNL_EXPIRE, 1, 55, 0},
		{0, "policy", XFRMNL_NEWAE, 7, 2, XFRM_DIR_FWD},
		{2, "policy", XFRMNL_NEWAE, 7, 2, XFRM_DIR_FWD},
		{0, "policy", XFRMNL_POLEXPIRE, 0, 66, XFRM_DIR_IN},
		{2, "policy", XFRMNL_POLEXPIRE, 0, 66, XFRM_DIR_IN},
	};
	// Fatal on purpose: the loop indexes km_calls by the table's size, and a shorter list would be
	// read past its end.
	ASSERT_EQ(km_calls.size(), std::size(wants));
	for (size_t i = 0; i < std::size(wants); i++) {
		EXPECT_EQ(km_calls[i].km, wants[i].km) << i;
		EXPECT_EQ(km_calls[i].what, wants[i].what) << i;
		EXPECT_EQ(km_calls[i].event, wants[i].event) << i;
		EXPECT_EQ(km_calls[i].data, wants[i].data) << i;
		EXPECT_EQ(km_calls[i].pid, wants[i].pid) << i;
		EXPECT_EQ(km_calls[i].dir, wants[i].dir) << i;
	}

	// Unregistered managers hear nothing more.
	drop_km(0);
	km_calls.clear();
	km_state_notify(&sa.x, &c);
	ASSERT_EQ(km_calls.size(), 1u);
	EXPECT_EQ(km_calls[0].km, 2);
	// A manager registered again goes to the end.
	xfrm_key_manager again = recorder<0>::make(true);
	// Registration gets the address of the slot in kms, not of the local, because the list keeps
	// pointing at the manager after this block of code.
	kms[0] = again;
	EXPECT_EQ(xfrm_register_km(&kms[0]), 0);
	// This registration bypasses add_km, so the fixture's flag for the slot is set by hand.
	live[0] = true;
	km_calls.clear();
	km_state_notify(&sa.x, &c);
	ASSERT_EQ(km_calls.size(), 2u);
	EXPECT_EQ(km_calls[0].km, 2);
	EXPECT_EQ(km_calls[1].km, 0);
}

TEST_F(xfrm_km_fixture, query_mapping_and_report_combine_the_answers)
{
	test_sa sa;
	xfrm_sa_template t{};
	// With an empty list nobody can supply an answer, and each of the three calls has to come back
	// with an error instead of 0.
	EXPECT_EQ(km_query(&sa.x, &t, nullptr), -EINVAL) << "no key manager";
	EXPECT_EQ(km_new_mapping(&sa.x, nullptr, 0), -EINVAL);
	EXPECT_EQ(km_report(&init_net, 50, nullptr, nullptr), -EINVAL);

	add_km(recorder<0>::make(true));
	add_km(recorder<1>::make(false));
	add_km(recorder<2>::make(true));
	// Each row sets the managers' answers and the combined result. A query succeeds if one manager
	// returns 0, and a report likewise. A mapping keeps the last error: -ENOMEM then -EAGAIN gives
	// -EAGAIN in the first row. Manager 1 has no mapping or report column because it only takes
	// acquires; the second row shows that its 0 alone is enough for a query.
	struct combo { int a0, a1, a2, query; int m0, m2, mapping; int calls_mapping; int r0, r2, report; } cases[] = {
		{-EINVAL, -EINVAL, -EINVAL, -EINVAL, -ENOMEM, -EAGAIN, -EAGAIN, 2, -EINVAL, -EINVAL, -EINVAL},
		{-EINVAL, 0, -EINVAL, 0, 0, -EAGAIN, 0, 1, 0, -EINVAL, 0},
		{0, -EINVAL, 0, 0, -ENOMEM, 0, 0, 2, -EINVAL, 0, 0},
	};
	for (auto &k : cases) {
		// The answers are static members of the recorder types and outlive a round, so every row
		// sets all seven of them.
		recorder<0>::acquire_ret = k.a0;
		recorder<1>::acquire_ret = k.a1;
		recorder<2>::acquire_ret = k.a2;
		recorder<0>::mapping_ret = k.m0;
		recorder<2>::mapping_ret = k.m2;
		recorder<0>::report_ret = k.r0;
		recorder<2>::report_ret = k.r2;
		km_calls.clear();
		EXPECT_EQ(km_query(&sa.x, &t, nullptr), k.query) << k.a0 << k.a1 << k.a2;
		// Unlike the mapping walk, a query does not stop at a success: in the third row manager 0
		// already answers 0 and the other two are still called.
		ASSERT_EQ(km_calls.size(), 3u) << "every manager is asked";
		for (auto &c : km_calls)
			EXPECT_EQ(c.dir, XFRM_DIR_OUT);
		km_calls.clear();
		EXPECT_EQ(km_new_mapping(&sa.x, nullptr, 0), k.mapping);
		// In the second row manager 0 returns 0, so one call is recorded. In the third it fails
		// and manager 2 is asked as well, which makes two.
		EXPECT_EQ((int)km_calls.size(), k.calls_mapping) << "the first 0 stops the walk";
		EXPECT_EQ(km_report(&init_net, 50, nullptr, nullptr), k.report);
	}
}

TEST_F(xfrm_km_fixture, hard_expiries_wake_the_acquire_waiters)
{
	test_sa sa;
	xfrm_policy pol{};
	pol.net = &init_net;
	// Made after the SA, because inserting an SA causes a wake-up of its own that would spoil the
	// count.
	waitq_probe w;
	km_state_expired(&sa.x, 0, 0);
	km_policy_expired(&pol, XFRM_DIR_OUT, 0, 0);
	EXPECT_EQ(waitq_probe::wakes, 0) << "a soft expiry wakes nobody";
	// The hard flag is the third argument here but the second one of km_state_expired. The wake
	// count is never reset in this test, so the two hard expiries read 1 and then 2.
	km_policy_expired(&pol, XFRM_DIR_OUT, 1, 0);
	EXPECT_EQ(waitq_probe::wakes, 1);
	km_state_expired(&sa.x, 1, 0);
	EXPECT_EQ(waitq_probe::wakes, 2);
}

// ---- family records, types and modes -------------------------------------------

namespace {
// Separate modules, so that a reference count tells which object took the reference: the family
// record, the type or the mode.
struct module owner_v4, owner_v6, esp_owner, mode_owner;

// What the v4 family's flags_init returns. A test sets it before xfrm_init_state to make that step
// fail; SetUp puts it back to 0.
int flags_init_err;
int flags_init(xfrm_state *) { return flags_init_err; }
xfrm_sa_family_ops v4_ops, v6_ops;

int state_init_err;
int state_init_calls;
int state_init(xfrm_state *)
{
	state_init_calls++;
	return state_init_err;
}
const xfrm_transform_type esp_type = {.description = "ESP4", .owner = &esp_owner, .proto = 50,
				       .flags = XFRM_TFLAG_REPLAY_PROT, .state_init = state_init};
// Shares protocol 50 with esp_type but is another object. It collides with it within one family
// and shows that removal goes by address, not by protocol.
const xfrm_transform_type esp_type2 = {.description = "ESP4 again", .owner = nullptr, .proto = 50};
const xfrm_transform_type ah_type = {.description = "AH4", .owner = nullptr, .proto = 51, .state_init = state_init};

// Not const like the types, since registration writes family_info into the mode. Only the v4
// transport and tunnel modes carry an owner, so references to v6 modes never show in the count of
// mode_owner.
xfrm_encap_mode transport_v4 = {.owner = &mode_owner, .mode_nr = XFRM_SAMODE_TRANSPORT};
xfrm_encap_mode tunnel_v4 = {.owner = &mode_owner, .mode_nr = XFRM_SAMODE_TUNNEL, .flags = XFRM_MFLAG_TUNNEL};
xfrm_encap_mode transport_v6 = {.owner = nullptr, .mode_nr = XFRM_SAMODE_TRANSPORT};
xfrm_encap_mode tunnel_v6 = {.owner = nullptr, .mode_nr = XFRM_SAMODE_TUNNEL, .flags = XFRM_MFLAG_TUNNEL};
// Left out of standard(), so that looking it up has to go through a module request.
xfrm_encap_mode beet_v4 = {.owner = nullptr, .mode_nr = XFRM_SAMODE_BEET};
} // namespace

// Puts a fresh IPv4 and IPv6 record in place around each test. The modes and types are file
// statics that outlive a test, so each test unregisters what it registered, including what a load
// hook added on its behalf.
struct xfrm_families : xfrm_km_fixture {
	void SetUp() override
	{
		xfrm_km_fixture::SetUp();
		// The type and mode tables live inside the records, which are reused from test to test.
		// Clearing them keeps an entry left by a failed test out of the next one.
		memset(&v4_ops, 0, sizeof(v4_ops));
		memset(&v6_ops, 0, sizeof(v6_ops));
		v4_ops.family = AF_INET;
		v4_ops.proto = 4;
		v4_ops.owner = &owner_v4;
		v4_ops.flags_init = flags_init;
		v6_ops.family = AF_INET6;
		v6_ops.owner = &owner_v6;
		flags_init_err = state_init_err = state_init_calls = 0;
		ASSERT_EQ(xfrm_state_register_afinfo(&v4_ops), 0);
		ASSERT_EQ(xfrm_state_register_afinfo(&v6_ops), 0);
	}
	void TearDown() override
	{
		// The reverse of SetUp: the records go before the base fixture is torn down.
		EXPECT_EQ(xfrm_state_unregister_afinfo(&v4_ops), 0);
		EXPECT_EQ(xfrm_state_unregister_afinfo(&v6_ops), 0);
		xfrm_km_fixture::TearDown();
	}
	// Registers the modes and types of the defaults of a system.
	void standard()
	{
		// A failed ASSERT leaves only this function, and the calling test carries on after it.
		ASSERT_EQ(xfrm_register_type(&esp_type, AF_INET), 0);
		ASSERT_EQ(xfrm_register_mode(&transport_v4, AF_INET), 0);
		ASSERT_EQ(xfrm_register_mode(&tunnel_v4, AF_INET), 0);
	}
	// Copies the requested names into strings, so they compare by content and not by address. At
	// most 8 are read, however high the request count has gone.
	static std::vector<std::string> requests()
	{
		std::vector<std::string> out;
		for (int i = 0; i < fake_module_request_count && i < 8; i++)
			out.emplace_back(fake_module_requests[i]);
		return out;
	}
};

TEST_F(xfrm_families, family_record_registry)
{
	xfrm_sa_family_ops other{}, high{};
	other.family = AF_INET;
	high.family = 37;
	EXPECT_EQ(xfrm_state_register_afinfo(nullptr), -EINVAL);
	// Family 37 lies outside the table, while 36 is accepted further down. An unknown family and
	// an occupied slot are therefore told apart by their errors.
	EXPECT_EQ(xfrm_state_register_afinfo(&high), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_state_register_afinfo(&other), -ENOBUFS) << "the slot is taken";
	EXPECT_EQ(xfrm_state_unregister_afinfo(nullptr), -EINVAL);
	EXPECT_EQ(xfrm_state_unregister_afinfo(&high), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_state_unregister_afinfo(&other), -EINVAL) << "another record holds the slot";
	other.family = 36;
	EXPECT_EQ(xfrm_state_unregister_afinfo(&other), 0) << "an empty slot";

	xfrm_sa_family_ops *a = xfrm_state_afinfo_get(AF_INET);
	EXPECT_EQ(a, &v4_ops);
	xfrm_state_afinfo_put(a);
	// 36 is a legal but empty slot and 1000 is beyond the table. Both give null, and a null result
	// needs no put.
	EXPECT_EQ(xfrm_state_afinfo_get(36), nullptr);
	EXPECT_EQ(xfrm_state_afinfo_get(1000), nullptr);
	a = xfrm_state_afinfo_lock(AF_INET6);
	EXPECT_EQ(a, &v6_ops);
	xfrm_state_afinfo_unlock(a);
	// A failed lock has to release what it took by itself, as the caller has no record to hand to
	// unlock. The registration below would hang or fail otherwise.
	EXPECT_EQ(xfrm_state_afinfo_lock(36), nullptr);
	// The locks were released: writers get in again.
	EXPECT_EQ(xfrm_state_register_afinfo(&other), 0);
	EXPECT_EQ(xfrm_state_unregister_afinfo(&other), 0);
}

TEST_F(xfrm_families, type_registration_errors)
{
	EXPECT_EQ(xfrm_register_type(&esp_type, AF_INET), 0);
	EXPECT_EQ(xfrm_register_type(&esp_type2, AF_INET), -EEXIST);
	EXPECT_EQ(xfrm_register_type(&esp_type, 36), -EAFNOSUPPORT);
	// Slot 50 is occupied, but by esp_type. Removal compares the pointer, so a type cannot evict
	// another one of the same protocol. An empty slot, as for protocol 51 on the next line, gives
	// the same error.
	EXPECT_EQ(xfrm_unregister_type(&esp_type2, AF_INET), -ENOENT) << "not the registered one";
	EXPECT_EQ(xfrm_unregister_type(&ah_type, AF_INET), -ENOENT);
	EXPECT_EQ(xfrm_unregister_type(&esp_type, 36), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_register_type(&esp_type2, AF_INET6), 0) << "each family has its own table";
	EXPECT_EQ(xfrm_unregister_type(&esp_type, AF_INET), 0);
	EXPECT_EQ(v4_ops.type_map[50], nullptr);
	EXPECT_EQ(xfrm_unregister_type(&esp_type2, AF_INET6), 0);
}

TEST_F(xfrm_families, mode_registration_pins_the_family_module)
{
	// One past XFRM_SAMODE_BEET, which is 4. Registering, unregistering and looking up all refuse
	// it by its range.
	xfrm_encap_mode bad = {.mode_nr = 5};
	EXPECT_EQ(xfrm_register_mode(&bad, AF_INET), -EINVAL);
	EXPECT_EQ(xfrm_unregister_mode(&bad, AF_INET), -EINVAL);
	EXPECT_EQ(xfrm_register_mode(&tunnel_v4, 36), -EAFNOSUPPORT);

	ASSERT_EQ(xfrm_register_mode(&tunnel_v4, AF_INET), 0);
	EXPECT_EQ(tunnel_v4.family_info, &v4_ops);
	EXPECT_EQ(v4_ops.mode_map[XFRM_SAMODE_TUNNEL], &tunnel_v4);
	// The mode now points at the family's record, so registering it holds the module that owns the
	// record. The refused duplicate below must not add a second reference, or the single
	// unregister would leave the count at 1.
	EXPECT_EQ(fake_module_refcount(&owner_v4), 1);
	EXPECT_EQ(xfrm_register_mode(&tunnel_v4, AF_INET), -EEXIST);
	EXPECT_EQ(fake_module_refcount(&owner_v4), 1);

	fake_module_set_going(&owner_v4, true);
	EXPECT_EQ(xfrm_register_mode(&transport_v4, AF_INET), -ENOENT) << "the family's module is going";
	// The reference is taken before the mode is published: when it fails, the slot stays empty.
	EXPECT_EQ(v4_ops.mode_map[XFRM_SAMODE_TRANSPORT], nullptr);
	fake_module_set_going(&owner_v4, false);

	EXPECT_EQ(xfrm_unregister_mode(&transport_v4, AF_INET), -ENOENT);
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v4, 36), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v4, AF_INET), 0);
	EXPECT_EQ(fake_module_refcount(&owner_v4), 0);
	EXPECT_EQ(v4_ops.mode_map[XFRM_SAMODE_TUNNEL], nullptr);
}

TEST_F(xfrm_families, mode_lookup_references_and_loads_once)
{
	ASSERT_EQ(xfrm_register_mode(&tunnel_v4, AF_INET), 0);
	// A lookup references the mode's own module, not the family's, and xfrm_mode_put gives it
	// back.
	xfrm_encap_mode *m = xfrm_mode_get(XFRM_SAMODE_TUNNEL, AF_INET);
	EXPECT_EQ(m, &tunnel_v4);
	EXPECT_EQ(fake_module_refcount(&mode_owner), 1);
	xfrm_mode_put(m);
	EXPECT_EQ(fake_module_refcount(&mode_owner), 0);
	EXPECT_EQ(fake_module_request_count, 0);

	// A number out of range is refused before any module is asked for, since no module could
	// supply it.
	EXPECT_EQ(xfrm_mode_get(5, AF_INET), nullptr);
	EXPECT_EQ(xfrm_mode_get(XFRM_SAMODE_TUNNEL, 36), nullptr) << "no family: nothing to load into";
	EXPECT_EQ(fake_module_request_count, 0);

	EXPECT_EQ(xfrm_mode_get(XFRM_SAMODE_BEET, AF_INET), nullptr);
	// The name is built from the family and the mode number: AF_INET is 2 and BEET is 4. A single
	// entry shows that the lookup does not keep asking when the load brings nothing.
	EXPECT_EQ(requests(), std::vector<std::string>{"xfrm-mode-2-4"}) << "one load attempt";

	// A module that registers the mode when loaded.
	fake_module_reset();
	// Runs in the middle of xfrm_mode_get, at the point of the module request. The lookup then
	// tries its slot a second time and finds what was registered here.
	fake_module_on_request = [](const char *name) {
		if (!strcmp(name, "xfrm-mode-2-4"))
			EXPECT_EQ(xfrm_register_mode(&beet_v4, AF_INET), 0);
	};
	EXPECT_EQ(xfrm_mode_get(XFRM_SAMODE_BEET, AF_INET), &beet_v4);
	EXPECT_EQ(fake_module_request_count, 1);

	// A mode whose module is going counts as missing.
	fake_module_reset();
	fake_module_set_going(&mode_owner, true);
	// The mode is still in its slot, but no reference can be had on its owner. The lookup treats
	// that like an empty slot, asks for the module once, and gives up when the second try fails
	// too.
	EXPECT_EQ(xfrm_mode_get(XFRM_SAMODE_TUNNEL, AF_INET), nullptr);
	EXPECT_EQ(requests(), std::vector<std::string>{"xfrm-mode-2-1"});
	fake_module_set_going(&mode_owner, false);

	EXPECT_EQ(xfrm_unregister_mode(&beet_v4, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v4, AF_INET), 0);
}

// ---- binding a new SA ----------------------------------------------------------

TEST_F(xfrm_families, init_state_errors)
{
	standard();
	// Rows are arranged so that each gets past the checks it is not about. The request list shows
	// how far the setup came: a refusal by flags_init asks for no module, and the row with
	// protocol 108 asks only for a type because its modes were found.
	struct init_case {
		const char *name;
		u16 family, sel_family;
		u8 proto, mode;
		int flags_err, state_err;
		int err;
		std::vector<std::string> requests;
	} cases[] = {
		{"unknown family", 36, AF_INET, 50, XFRM_SAMODE_TUNNEL, 0, 0, -EAFNOSUPPORT, {}},
		{"flags_init refuses", AF_INET, AF_INET, 50, XFRM_SAMODE_TUNNEL, -EINVAL, 0, -EINVAL, {}},
		{"no such mode", AF_INET, AF_INET, 50, XFRM_SAMODE_BEET, 0, 0, -EPROTONOSUPPORT, {"xfrm-mode-2-4"}},
		{"transport across families", AF_INET, AF_INET6, 50, XFRM_SAMODE_TRANSPORT, 0, 0, -EPROTONOSUPPORT, {}},
		{"transport for either family", AF_INET, AF_UNSPEC, 50, XFRM_SAMODE_TRANSPORT, 0, 0, -EPROTONOSUPPORT,
		 {}},
		{"no type module", AF_INET, AF_INET, 108, XFRM_SAMODE_TUNNEL, 0, 0, -EPROTONOSUPPORT,
		 {"xfrm-type-2-108"}},
		{"state_init refuses", AF_INET, AF_INET, 50, XFRM_SAMODE_TUNNEL, 0, -ENOMEM, -ENOMEM, {}},
		{"ok", AF_INET, AF_INET, 50, XFRM_SAMODE_TRANSPORT, 0, 0, 0, {}},
	};
	// The inner mode is looked up in the selector's family. With this mode present, the row across
	// families fails because transport cannot change the family, not because a mode is missing,
	// and so its request list stays empty.
	ASSERT_EQ(xfrm_register_mode(&transport_v6, AF_INET6), 0);
	for (auto &c : cases) {
		fake_module_reset();
		flags_init_err = c.flags_err;
		state_init_err = c.state_err;
		{
			// The inner block ends the SA's life before the reference counts are read.
			test_sa sa(c.family, c.proto, c.mode);
			sa.x.sel.family = c.sel_family;
			EXPECT_EQ(xfrm_init_state(&sa.x), c.err) << c.name;
			EXPECT_EQ(requests(), c.requests) << c.name;
			// The state turns valid only when every step has succeeded. After a failure it stays
			// void, whatever was bound by then.
			EXPECT_EQ(sa.x.km.state, c.err ? XFRM_SA_VOID : XFRM_SA_VALID) << c.name;
		} // the reaper gives back what the SA holds
		// Matters most where the setup fails late: when state_init refuses, modes and type are
		// already bound, and their references must still come back.
		EXPECT_EQ(fake_module_refcount(&mode_owner), 0) << c.name;
		EXPECT_EQ(fake_module_refcount(&esp_owner), 0) << c.name;
	}
	EXPECT_EQ(xfrm_unregister_mode(&transport_v6, AF_INET6), 0);
	EXPECT_EQ(xfrm_unregister_mode(&transport_v4, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v4, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_type(&esp_type, AF_INET), 0);
}

TEST_F(xfrm_families, init_state_binds_modes_and_type)
{
	standard();
	// A tunnel SA for either inner family takes the other family's tunnel
	// mode when there is one, and leaves a transport one alone.
	ASSERT_EQ(xfrm_register_mode(&tunnel_v6, AF_INET6), 0);
	{
		// The selector family is left unset here, which stands for either inner family. The next
		// block names one instead.
		test_sa sa(AF_INET, 50, XFRM_SAMODE_TUNNEL);
		ASSERT_EQ(xfrm_init_state(&sa.x), 0);
		EXPECT_EQ(sa.x.inner_mode, &tunnel_v4);
		EXPECT_EQ(sa.x.inner_mode_iaf, &tunnel_v6);
		EXPECT_EQ(sa.x.outer_mode, &tunnel_v4);
		EXPECT_EQ(sa.x.type, &esp_type);
		EXPECT_EQ(state_init_calls, 1);
		EXPECT_EQ(sa.x.km.state, XFRM_SA_VALID);
		// Inner and outer mode are both tunnel_v4 and each holds its own reference, hence 2. The
		// mode for the other family has no owner and adds nothing.
		EXPECT_EQ(fake_module_refcount(&mode_owner), 2) << "inner and outer mode";
		EXPECT_EQ(fake_module_refcount(&esp_owner), 1);
	}
	{
		// An IPv6-in-IPv4 tunnel.
		test_sa sa(AF_INET, 50, XFRM_SAMODE_TUNNEL);
		// With the inner family named, the inner mode comes from the IPv6 table and the outer one
		// from the SA's own family. No second inner mode is needed, so that field stays null.
		sa.x.sel.family = AF_INET6;
		ASSERT_EQ(xfrm_init_state(&sa.x), 0);
		EXPECT_EQ(sa.x.inner_mode, &tunnel_v6);
		EXPECT_EQ(sa.x.inner_mode_iaf, nullptr);
		EXPECT_EQ(sa.x.outer_mode, &tunnel_v4);
	}
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v6, AF_INET6), 0);
	ASSERT_EQ(xfrm_register_mode(&transport_v6, AF_INET6), 0);
	{
		test_sa sa(AF_INET, 50, XFRM_SAMODE_TUNNEL);
		ASSERT_EQ(xfrm_init_state(&sa.x), 0);
		EXPECT_EQ(sa.x.inner_mode_iaf, nullptr) << "not a tunnel mode";
	}
	EXPECT_EQ(xfrm_unregister_mode(&transport_v6, AF_INET6), 0);
	EXPECT_EQ(fake_module_refcount(&mode_owner), 0);

	// The type arrives with its module on the one request.
	fake_module_reset();
	fake_module_on_request = [](const char *name) {
		if (!strcmp(name, "xfrm-type-2-51"))
			EXPECT_EQ(xfrm_register_type(&ah_type, AF_INET), 0);
	};
	{
		test_sa sa(AF_INET, 51, XFRM_SAMODE_TRANSPORT);
		// Transport mode needs a selector of the SA's own family; left unset, the setup would be
		// refused before the type is looked up.
		sa.x.sel.family = AF_INET;
		EXPECT_EQ(xfrm_init_state(&sa.x), 0);
		EXPECT_EQ(sa.x.type, &ah_type);
		EXPECT_EQ(requests(), std::vector<std::string>{"xfrm-type-2-51"});
	}
	// A type whose module is going is missing, and asked for once.
	fake_module_reset();
	fake_module_set_going(&esp_owner, true);
	{
		// The type is registered, but its owner can't be referenced. As with modes, the lookup
		// asks for the module once and then reports the protocol as unsupported.
		test_sa sa(AF_INET, 50, XFRM_SAMODE_TRANSPORT);
		sa.x.sel.family = AF_INET;
		EXPECT_EQ(xfrm_init_state(&sa.x), -EPROTONOSUPPORT);
		EXPECT_EQ(requests(), std::vector<std::string>{"xfrm-type-2-50"});
	}
	EXPECT_EQ(xfrm_unregister_type(&ah_type, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_mode(&transport_v4, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_mode(&tunnel_v4, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_type(&esp_type, AF_INET), 0);
}
