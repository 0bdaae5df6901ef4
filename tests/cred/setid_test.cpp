// The rules for changing the real, effective, saved and filesystem ids,
// as a table of cases, and the capability adjustments that follow them.
#include "cred_fixture.h"

namespace {
// Runs the id-changing calls from known starting credentials and compares the resulting
// credentials with what the rules allow. The simple rules are table rows: a parameterised test
// installs the row's ids, dispatches the call through one helper and checks the return value, the
// changed ids and the other kind of ids. The tests after the table cover what a row cannot
// express: capability sets, securebits and the per-user process count. These edit credentials
// directly through a prepare and commit pair when no call gives the state they need.
constexpr u32 K = ~0u; // leave unchanged

// The order matters: the user-id calls come first, and is_gid_call treats everything from SETGID
// on as a group call.
enum call { SETUID, SETREUID, SETRESUID, SETFSUID, SETGID, SETREGID, SETRESGID, SETFSGID };

// One row of the table. The start and after ids belong to the kind that fn changes, user or group,
// and are written real, effective, saved, filesystem. Arguments that a call does not take are 0.
struct id_case {
	const char *what;
	ids start;
	bool privileged; // CAP_SETUID and CAP_SETGID
	call fn;
	u32 a, b, c;
	// For the two filesystem-id calls this is the previous id even when the change is refused, so
	// a refusal shows only in the after ids.
	long result;
	ids after;
};

long run(call fn, u32 a, u32 b, u32 c)
{
	switch (fn) {
	case SETUID: return sys_setuid(a);
	case SETREUID: return sys_setreuid(a, b);
	case SETRESUID: return sys_setresuid(a, b, c);
	case SETFSUID: return sys_setfsuid(a);
	case SETGID: return sys_setgid(a);
	case SETREGID: return sys_setregid(a, b);
	case SETRESGID: return sys_setresgid(a, b, c);
	case SETFSGID: return sys_setfsgid(a);
	}
	// Reached only for a value outside the enumerators.
	return 0;
}

bool is_gid_call(call fn) { return fn >= SETGID; }

// Saved follows the new effective id in setreuid when the real id is set or the effective id moves
// away from the old real one: 1000, 1001, 1002 with (1001, 1000) ends as 1001, 1000, 1000. With
// (K, 1000) the effective id merely returns to the real one, so saved stays 1002. Wherever the
// effective id changes, the filesystem id follows it.
const id_case cases[] = {
	{"setuid to the saved uid", {1000, 1001, 2000, 1001}, false, SETUID, 2000, 0, 0, 0, {1000, 2000, 2000, 2000}},
	{"setuid to the real uid", {1000, 1001, 2000, 1001}, false, SETUID, 1000, 0, 0, 0, {1000, 1000, 2000, 1000}},
	{"setuid to another uid", {1000, 1000, 1000, 1000}, false, SETUID, 3000, 0, 0, -EPERM, {1000, 1000, 1000, 1000}},
	{"privileged setuid sets all four", {0, 0, 0, 0}, true, SETUID, 3000, 0, 0, 0, {3000, 3000, 3000, 3000}},
	{"setreuid keeps both", {1000, 1001, 1002, 1001}, false, SETREUID, K, K, 0, 0, {1000, 1001, 1002, 1001}},
	{"setreuid swaps real and effective", {1000, 1001, 1002, 1001}, false, SETREUID, 1001, 1000, 0, 0,
	 {1001, 1000, 1000, 1000}},
	{"setreuid to the saved uid", {1000, 1001, 1002, 1001}, false, SETREUID, K, 1002, 0, 0, {1000, 1002, 1002, 1002}},
	{"setreuid effective back to real leaves saved", {1000, 1001, 1002, 1001}, false, SETREUID, K, 1000, 0, 0,
	 {1000, 1000, 1002, 1000}},
	{"setreuid real to saved refused", {1000, 1001, 1002, 1001}, false, SETREUID, 1002, K, 0, -EPERM,
	 {1000, 1001, 1002, 1001}},
	{"setreuid effective to a stranger refused", {1000, 1001, 1002, 1001}, false, SETREUID, K, 5, 0, -EPERM,
	 {1000, 1001, 1002, 1001}},
	{"setresuid permutes", {1000, 1001, 1002, 1001}, false, SETRESUID, 1002, 1000, 1001, 0, {1002, 1000, 1001, 1000}},
	{"setresuid partial", {1000, 1001, 1002, 1001}, false, SETRESUID, K, 1002, K, 0, {1000, 1002, 1002, 1002}},
	{"setresuid to a stranger refused", {1000, 1001, 1002, 1001}, false, SETRESUID, K, K, 9, -EPERM,
	 {1000, 1001, 1002, 1001}},
	{"privileged setresuid", {0, 0, 0, 0}, true, SETRESUID, 5, 6, 7, 0, {5, 6, 7, 6}},
	{"setfsuid to the saved uid gives the old one", {1000, 1001, 1002, 1001}, false, SETFSUID, 1002, 0, 0, 1001,
	 {1000, 1001, 1002, 1002}},
	{"setfsuid to a stranger still gives the old one", {1000, 1001, 1002, 1001}, false, SETFSUID, 9, 0, 0, 1001,
	 {1000, 1001, 1002, 1001}},
	{"setfsuid(-1) is a query", {1000, 1001, 1002, 1003}, false, SETFSUID, K, 0, 0, 1003, {1000, 1001, 1002, 1003}},
	{"privileged setfsuid", {0, 0, 0, 0}, true, SETFSUID, 44, 0, 0, 0, {0, 0, 0, 44}},
	{"privileged setfsuid(-1) is a query too", {0, 0, 0, 7}, true, SETFSUID, K, 0, 0, 7, {0, 0, 0, 7}},
	{"privileged setfsgid(-1) is a query", {0, 0, 0, 7}, true, SETFSGID, K, 0, 0, 7, {0, 0, 0, 7}},
	{"setgid to the saved gid", {100, 101, 102, 101}, false, SETGID, 102, 0, 0, 0, {100, 102, 102, 102}},
	{"setgid to the effective gid refused", {100, 101, 102, 101}, false, SETGID, 101, 0, 0, -EPERM,
	 {100, 101, 102, 101}},
	{"privileged setgid sets all four", {100, 101, 102, 101}, true, SETGID, 7, 0, 0, 0, {7, 7, 7, 7}},
	{"setregid swaps", {100, 101, 102, 101}, false, SETREGID, 101, 100, 0, 0, {101, 100, 100, 100}},
	{"setregid refused", {100, 101, 102, 101}, false, SETREGID, 5, K, 0, -EPERM, {100, 101, 102, 101}},
	{"setresgid permutes", {100, 101, 102, 101}, false, SETRESGID, 102, 101, 100, 0, {102, 101, 100, 101}},
	{"setresgid refused", {100, 101, 102, 101}, false, SETRESGID, 5, K, K, -EPERM, {100, 101, 102, 101}},
	{"setfsgid to the real gid", {100, 101, 102, 101}, false, SETFSGID, 100, 0, 0, 101, {100, 101, 102, 100}},
	{"setfsgid refused gives the old one", {100, 101, 102, 101}, false, SETFSGID, 5, 0, 0, 101, {100, 101, 102, 101}},
};

// Gives the table to the credential fixture, so each row runs as a test of its own with a fresh
// set-up.
struct SetIds : CredTest, ::testing::WithParamInterface<id_case> {};
} // namespace

TEST_P(SetIds, follow_the_rules)
{
	const id_case &c = GetParam();
	kernel_cap_t caps = c.privileged ? caps_of({CAP_SETUID, CAP_SETGID}) : CAP_EMPTY_SET;
	// The value 50 appears in no row, so a call that touched the wrong kind of ids would show up.
	ids other = {50, 50, 50, 50};
	if (is_gid_call(c.fn))
		become(other, c.start, caps);
	else
		become(c.start, other, caps);
	EXPECT_EQ(run(c.fn, c.a, c.b, c.c), c.result);
	const struct cred *n = cred();
	ids got = is_gid_call(c.fn) ? ids{n->gid, n->egid, n->sgid, n->fsgid} : ids{n->uid, n->euid, n->suid, n->fsuid};
	EXPECT_EQ(got.r, c.after.r);
	EXPECT_EQ(got.e, c.after.e);
	EXPECT_EQ(got.s, c.after.s);
	EXPECT_EQ(got.fs, c.after.fs);
	// The other kind of ids never moves.
	ids untouched = is_gid_call(c.fn) ? ids{n->uid, n->euid, n->suid, n->fsuid} : ids{n->gid, n->egid, n->sgid, n->fsgid};
	EXPECT_EQ(untouched.r, 50u);
	EXPECT_EQ(untouched.fs, 50u);
}

// Test names may hold only letters, digits and underscores, so the titles are rewritten:
// "setfsuid(-1) is a query" becomes setfsuid__1__is_a_query. Two titles that differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(cases, SetIds, ::testing::ValuesIn(cases),
			 [](const auto &info) {
				 std::string s = info.param.what;
				 for (char &ch : s)
					 if (!isalnum((unsigned char)ch))
						 ch = '_';
				 return s;
			 });

TEST_F(CredTest, getresuid_and_getresgid_store_real_effective_saved)
{
	become({1, 2, 3, 4}, {5, 6, 7, 8});
	u32 *u = (u32 *)user;
	ASSERT_EQ(sys_getresuid(u, u + 1, u + 2), 0);
	EXPECT_EQ(u[0], 1u);
	EXPECT_EQ(u[1], 2u);
	EXPECT_EQ(u[2], 3u);
	ASSERT_EQ(sys_getresgid(u, u + 1, u + 2), 0);
	EXPECT_EQ(u[0], 5u);
	EXPECT_EQ(u[2], 7u);
	u32 *bad = (u32 *)(HOST_USER_BASE + 64 * HOST_USER_PAGE);
	// Only the middle pointer is bad, so one good address is not enough for success.
	EXPECT_EQ(sys_getresuid(u, bad, u + 2), -EFAULT);
}

TEST_F(CredTest, leaving_root_drops_capabilities_unless_kept)
{
	kernel_cap_t all = caps_of({CAP_SETUID, CAP_KILL, CAP_CHOWN});
	become({0, 0, 0, 0}, {0, 0, 0, 0}, all);
	// Real, effective and saved ids all leave 0 here, which is what empties both sets.
	ASSERT_EQ(sys_setuid(1000), 0);
	EXPECT_TRUE(cap_isclear(cred()->cap_permitted));
	EXPECT_TRUE(cap_isclear(cred()->cap_effective));
	EXPECT_EQ(cred()->user->uid, 1000u);

	become({0, 0, 0, 0}, {0, 0, 0, 0}, all);
	// Option 8 sets the keep-capabilities flag and option 7 reads it.
	ASSERT_EQ(sys_prctl(8, 1, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(7, 0, 0, 0, 0), 1);
	ASSERT_EQ(sys_setuid(1000), 0);
	EXPECT_TRUE(cap_issubset(all, cred()->cap_permitted));
	// The flag saves only the permitted set; the effective set is still cleared.
	EXPECT_TRUE(cap_isclear(cred()->cap_effective));

	// Back to effective root through the saved uid raises effective again.
	become({1000, 1000, 0, 1000}, {0, 0, 0, 0}, CAP_EMPTY_SET, all);
	// Only the effective id changes, from 1000 to 0, and the permitted set is copied into the
	// empty effective one.
	ASSERT_EQ(sys_setresuid(K, 0, K), 0);
	EXPECT_TRUE(cap_issubset(all, cred()->cap_effective));
}

TEST_F(CredTest, the_no_fixup_securebit_leaves_the_sets_alone)
{
	kernel_cap_t all = caps_of({CAP_SETUID, CAP_KILL});
	become({0, 0, 0, 0}, {0, 0, 0, 0}, all);
	struct cred *n = prepare_creds();
	// Credentials are changed on a prepared copy and take effect at commit_creds; the installed
	// ones are not edited in place.
	n->securebits |= SECURE_NO_SETUID_FIXUP;
	commit_creds(n);
	ASSERT_EQ(sys_setuid(1000), 0);
	EXPECT_TRUE(cap_issubset(all, cred()->cap_effective));
}

TEST_F(CredTest, the_filesystem_uid_moves_the_filesystem_capabilities)
{
	// Both capabilities are permitted but none is effective, so whatever is raised below comes
	// from the filesystem uid reaching 0.
	become({1000, 1000, 0, 1000}, {0, 0, 0, 0}, CAP_EMPTY_SET, caps_of({CAP_CHOWN, CAP_KILL}));
	EXPECT_EQ(sys_setfsuid(0), 1000);
	EXPECT_TRUE(cap_raised(cred()->cap_effective, CAP_CHOWN));
	EXPECT_FALSE(cap_raised(cred()->cap_effective, CAP_KILL)); // not a filesystem capability
	struct cred *n = prepare_creds();
	cap_raise(n->cap_effective, CAP_FOWNER);
	cap_raise(n->cap_effective, CAP_KILL);
	// CAP_KILL is already permitted from the start; CAP_FOWNER is added here so that the effective
	// set stays within the permitted one.
	cap_raise(n->cap_permitted, CAP_FOWNER);
	commit_creds(n);
	EXPECT_EQ(sys_setfsuid(1000), 0);
	// Together with the next check this pins the effective set to exactly CAP_KILL: the filesystem
	// capabilities went when the filesystem uid left 0.
	EXPECT_TRUE(cap_issubset(cred()->cap_effective, caps_of({CAP_KILL})));
	EXPECT_TRUE(cap_raised(cred()->cap_effective, CAP_KILL));
}

TEST_F(CredTest, keep_capabilities_can_be_locked_and_takes_only_0_or_1)
{
	EXPECT_EQ(sys_prctl(8, 2, 0, 0, 0), -EINVAL);
	struct cred *n = prepare_creds();
	n->securebits |= SECURE_KEEP_CAPS_LOCKED;
	commit_creds(n);
	EXPECT_EQ(sys_prctl(8, 1, 0, 0, 0), -EPERM);
	// Neither the bad value nor the locked attempt changed the flag.
	EXPECT_EQ(sys_prctl(7, 0, 0, 0, 0), 0);
}

TEST_F(CredTest, a_new_real_uid_is_refused_when_its_user_is_at_the_process_limit)
{
	// Takes a reference that the last line gives back, which keeps the record alive while its
	// count is set by hand.
	struct user_struct *busy = user_struct_get_or_alloc(&init_user_namespace, 5000);
	atomic_set(&busy->processes, 1000); // the fixture's RLIMIT_NPROC
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SETUID}));
	// A count equal to the limit already refuses: 1000 fails, while 999 passes and becomes 1000.
	EXPECT_EQ(sys_setresuid(5000, K, K), -EAGAIN);
	EXPECT_EQ(cred()->uid, 0u);
	atomic_set(&busy->processes, 999);
	EXPECT_EQ(sys_setresuid(5000, K, K), 0);
	EXPECT_EQ(cred()->user, busy);
	EXPECT_EQ(atomic_read(&busy->processes), 1000);
	// Root's record is exempt.
	struct cred *n = prepare_creds();
	// Effective root and CAP_SETUID are put in place so that the move back to real uid 0 is
	// permitted.
	n->euid = 0;
	n->cap_effective = caps_of({CAP_SETUID});
	commit_creds(n);
	atomic_set(&root_user_record.processes, 5000);
	EXPECT_EQ(sys_setreuid(0, K), 0);
	EXPECT_EQ(cred()->user, &root_user_record);
	// Back to the fixture's user so its count holds.
	n = prepare_creds();
	// The prepared credentials own a reference to their user, so swapping the pointer by hand must
	// drop the old one and take a new one.
	user_struct_put(n->user);
	n->user = user_struct_get_or_alloc(&init_user_namespace, 1000);
	commit_creds(n);
	// Writes back the counts that were forced above, since these records outlive the test's
	// credentials.
	atomic_set(&root_user_record.processes, 1);
	atomic_set(&busy->processes, 0);
	user_struct_put(busy);
}
