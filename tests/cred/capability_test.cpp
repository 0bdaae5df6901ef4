// capget and capset with the three header versions, the capability test
// and the rules the decision points call.
#include "cred_fixture.h"
#include <orvane/security.h>
#include <orvane/utsname.h>
#include <orvane/sysctl.h>

namespace {
// Lays out the system calls' arguments in the user page: the header at its start and the
// capability elements 64 bytes in, clear of the header.
struct Caps : CredTest {
	struct cap_user_header *hdr() { return (struct cap_user_header *)user; }
	struct cap_user_data *data() { return (struct cap_user_data *)(user + 64); }
	void header(u32 version, s32 pid)
	{
		hdr()->version = version;
		hdr()->pid = pid;
	}
};
} // namespace

TEST_F(Caps, an_unknown_version_learns_the_current_one)
{
	header(0x12345678, 0);
	EXPECT_EQ(sys_capget(hdr(), nullptr), -EINVAL);
	EXPECT_EQ(hdr()->version, CAP_VERSION_3);
	header(0, 0);
	EXPECT_EQ(sys_capset(hdr(), data()), -EINVAL);
	EXPECT_EQ(hdr()->version, CAP_VERSION_3);
	// The fixture maps four pages, so a header 64 pages above the base cannot be read.
	EXPECT_EQ(sys_capget((struct cap_user_header *)(HOST_USER_BASE + 64 * HOST_USER_PAGE), data()), -EFAULT);
}

TEST_F(Caps, version_1_copies_one_element_and_version_3_two)
{
	// CAP_MAC_ADMIN is 33 and so lies in the second 32-bit word, as bit 33 - 32 = 1. A version 1
	// caller cannot see it.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_KILL, CAP_MAC_ADMIN}),
	       caps_of({CAP_KILL, CAP_CHOWN, CAP_MAC_ADMIN}));
	// The 48 bytes hold four elements of three words each. The 0xee pattern survives in those a
	// call does not write, which shows how many it copied.
	memset(data(), 0xee, 48);
	header(CAP_VERSION_1, 0);
	ASSERT_EQ(sys_capget(hdr(), data()), 0);
	EXPECT_EQ(data()[0].effective, 1u << CAP_KILL);
	EXPECT_EQ(data()[0].permitted, (1u << CAP_KILL) | (1u << CAP_CHOWN));
	EXPECT_EQ(data()[0].inheritable, 0u);
	EXPECT_EQ(data()[1].effective, 0xeeeeeeeeu); // untouched
	header(CAP_VERSION_3, 0);
	ASSERT_EQ(sys_capget(hdr(), data()), 0);
	EXPECT_EQ(data()[1].effective, 1u << (CAP_MAC_ADMIN - 32));
	EXPECT_EQ(data()[1].permitted, 1u << (CAP_MAC_ADMIN - 32));
	EXPECT_EQ(data()[2].effective, 0xeeeeeeeeu);
	// Naming the caller by its own pid works like pid 0.
	header(CAP_VERSION_2, task_pid_vnr(cur()));
	ASSERT_EQ(sys_capget(hdr(), data()), 0);
	EXPECT_EQ(data()[1].effective, 1u << (CAP_MAC_ADMIN - 32));
}

TEST_F(Caps, capget_of_another_process_and_its_errors)
{
	// A negative pid is malformed and gives -EINVAL; a well-formed pid without a process gives
	// -ESRCH.
	header(CAP_VERSION_3, -1);
	EXPECT_EQ(sys_capget(hdr(), data()), -EINVAL);
	header(CAP_VERSION_3, 30000);
	EXPECT_EQ(sys_capget(hdr(), data()), -ESRCH);
	test_process *other = make_process(1u << CAP_NET_ADMIN);
	header(CAP_VERSION_3, task_pid_vnr(other->task));
	ASSERT_EQ(sys_capget(hdr(), data()), 0);
	EXPECT_EQ(data()[0].effective, 1u << CAP_NET_ADMIN);
	fake_current = cur();
	destroy_process(other);
}

TEST_F(Caps, capset_only_lowers_and_only_ones_own_sets)
{
	kernel_cap_t perm = caps_of({CAP_KILL, CAP_CHOWN, CAP_MAC_ADMIN});
	// The user ids are all 0, yet only the permitted set decides below: being root does not let
	// capset add anything.
	become({0, 0, 0, 0}, {0, 0, 0, 0}, perm, perm);
	// The rows run in turn on one process. The first three are refused and must leave its sets
	// alone, as the last row still needs the permitted set installed above. The 2 in its high
	// words is CAP_MAC_ADMIN, bit 33 - 32 = 1.
	struct {
		const char *what;
		u32 eff0, perm0, inh0, eff1, perm1;
		long result;
	} cases[] = {
		{"add to permitted even as root", 1u << CAP_KILL, (1u << CAP_KILL) | (1u << CAP_SYS_ADMIN), 0, 0, 0, -EPERM},
		{"effective beyond the new permitted", (1u << CAP_KILL) | (1u << CAP_CHOWN), 1u << CAP_KILL, 0, 0, 0, -EPERM},
		{"inheritable beyond permitted", 0, 1u << CAP_KILL, 1u << CAP_SYS_ADMIN, 0, 0, -EPERM},
		{"drop chown, keep the high word", 1u << CAP_KILL, 1u << CAP_KILL, 1u << CAP_KILL, 2, 2, 0},
	};
	for (const auto &c : cases) {
		header(CAP_VERSION_3, 0);
		data()[0] = {c.eff0, c.perm0, c.inh0};
		data()[1] = {c.eff1, c.perm1, 0};
		EXPECT_EQ(sys_capset(hdr(), data()), c.result) << c.what;
	}
	EXPECT_EQ(cred()->cap_permitted.cap[0], 1u << CAP_KILL);
	EXPECT_EQ(cred()->cap_permitted.cap[1], 2u);
	EXPECT_EQ(cred()->cap_inheritable.cap[0], 1u << CAP_KILL);

	// Version 1 clears the high word.
	header(CAP_VERSION_1, 0);
	// The second element still holds 2 from the table's last row. Version 1 does not read it and
	// takes the high word as zero, so CAP_MAC_ADMIN is lost.
	data()[0] = {1u << CAP_KILL, 1u << CAP_KILL, 0};
	ASSERT_EQ(sys_capset(hdr(), data()), 0);
	EXPECT_EQ(cred()->cap_permitted.cap[1], 0u);

	// Version 3 reads this element again, and asking for the lost CAP_MAC_ADMIN would turn the
	// success expected below into -EPERM.
	data()[1] = {0, 0, 0};
	header(CAP_VERSION_3, 30000);
	// Any pid but the caller's own is refused with -EPERM, even one without a process, where
	// capget answers -ESRCH.
	EXPECT_EQ(sys_capset(hdr(), data()), -EPERM);
	header(CAP_VERSION_3, task_pid_vnr(cur()));
	EXPECT_EQ(sys_capset(hdr(), data()), 0);
	header(CAP_VERSION_3, 0);
	EXPECT_EQ(sys_capset(hdr(), (struct cap_user_data *)(HOST_USER_BASE + 64 * HOST_USER_PAGE)), -EFAULT);
}

TEST_F(Caps, capable_marks_privilege_use_and_refuses_without_the_capability)
{
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_NET_RAW}));
	// Cleared first, so that the flag seen after the successful check comes from that check. A
	// refused capability must not set it.
	cur()->process_flags &= ~PF_SUPERPRIV;
	EXPECT_EQ(capable(CAP_SYS_ADMIN), 0);
	EXPECT_FALSE(cur()->process_flags & PF_SUPERPRIV);
	EXPECT_EQ(capable(CAP_NET_RAW), 1);
	EXPECT_TRUE(cur()->process_flags & PF_SUPERPRIV);
	// This check returns 0 or an error, while capable() returns 1 for yes and 0 for no; mixing up
	// the two inverts a decision.
	EXPECT_EQ(capability_check_effective(cur(), cred(), CAP_NET_RAW, 0), 0);
	EXPECT_EQ(capability_check_effective(cur(), cred(), CAP_KILL, 0), -EPERM);

	// Privileged calls refuse this caller.
	EXPECT_EQ(sys_setuid(0), -EPERM);
	EXPECT_EQ(sys_setgid(0), -EPERM);
	EXPECT_EQ(sys_sethostname((char *)user, 3), -EPERM);
	EXPECT_EQ(sys_prctl(18, 0, 0, 0, 0), -EPERM);
	EXPECT_EQ(capability_settime_check(), -EPERM);
	// Actions 3 and 10 are open to callers without privilege, while action 2 is not.
	EXPECT_EQ(capability_syslog_check(3), 0);
	EXPECT_EQ(capability_syslog_check(10), 0);
	EXPECT_EQ(capability_syslog_check(2), -EPERM);
	struct rlimit *r = (struct rlimit *)user;
	// The present limit is read first so that the request differs from it only by a hard limit one
	// higher, which is enough to need privilege.
	ASSERT_EQ(sys_ugetrlimit(RLIMIT_NOFILE, r), 0);
	r->rlim_max += 1;
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, r), -EPERM);
}

TEST_F(Caps, an_invalid_capability_stops_the_kernel)
{
	// The highest capability is 33, so 34 is the first invalid number. The death test runs the
	// call in a child process, and the other tests go on.
	EXPECT_DEATH(capable(34), "capable\\(\\) called with invalid cap=34");
}

TEST_F(Caps, extended_attribute_rules)
{
	// Two separate rights: CAP_SETFCAP covers security.capability alone, and CAP_SYS_ADMIN covers
	// other names under "security." but not that one. Names outside the prefix are not restricted
	// by this check.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SETFCAP}));
	EXPECT_EQ(capability_setxattr_check("security.capability"), 0);
	EXPECT_EQ(capability_setxattr_check("security.selinux"), -EPERM);
	EXPECT_EQ(capability_removexattr_check("security."), -EPERM);
	EXPECT_EQ(capability_setxattr_check("user.comment"), 0);
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_ADMIN}));
	EXPECT_EQ(capability_setxattr_check("security.capability"), -EPERM);
	EXPECT_EQ(capability_setxattr_check("security.selinux"), 0);
}

TEST_F(Caps, low_mappings_need_rawio)
{
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	// The bound is 4096 and is itself allowed; only addresses below it need CAP_SYS_RAWIO.
	EXPECT_EQ(capability_mmap_addr_check(nullptr, 0, 0, 0, 4096, 0), 0);
	EXPECT_EQ(capability_mmap_addr_check(nullptr, 0, 0, 0, 0, 0), -EPERM);
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_RAWIO}));
	cur()->process_flags &= ~PF_SUPERPRIV;
	EXPECT_EQ(capability_mmap_addr_check(nullptr, 0, 0, 0, 0, 0), 0);
	EXPECT_TRUE(cur()->process_flags & PF_SUPERPRIV);
}

TEST_F(Caps, tracing_a_task_with_more_capabilities_needs_sys_ptrace)
{
	test_process *other = make_process(0);
	// Written directly into the other task's set, since a commit only replaces the set of the
	// current task.
	const_cast<struct cred *>(other->task->cred)->cap_permitted = caps_of({CAP_NET_ADMIN});
	// Neither permitted set contains the other, so tracing is refused both ways. The access check
	// wants the caller's set to cover the target's; the traceme check wants the future tracer's
	// set to cover the caller's.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, CAP_EMPTY_SET, caps_of({CAP_KILL}));
	EXPECT_EQ(capability_ptrace_access_check(other->task, 0), -EPERM);
	EXPECT_EQ(capability_traceme_check(other->task), -EPERM); // KILL is more than it has
	// An effective CAP_SYS_PTRACE stands in for the missing coverage.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_PTRACE}), caps_of({CAP_SYS_PTRACE}));
	EXPECT_EQ(capability_ptrace_access_check(other->task, 0), 0);
	// Equal permitted sets cover each other, so both directions pass with nothing in the effective
	// set.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, CAP_EMPTY_SET, caps_of({CAP_NET_ADMIN}));
	EXPECT_EQ(capability_ptrace_access_check(other->task, 0), 0);
	EXPECT_EQ(capability_traceme_check(other->task), 0);
	fake_current = cur();
	destroy_process(other);
}

TEST_F(Caps, exec_of_a_setuid_root_program_by_a_traced_user_keeps_the_callers_uid)
{
	// With unsafe 2 the new capabilities are withheld, and the effective uid falls back to the
	// real one, 1000, unless the caller holds CAP_SETUID. Even then only the uid changes and
	// CAP_SYS_ADMIN stays out.
	struct {
		const char *what;
		u32 unsafe;
		kernel_cap_t caller;
		u32 euid_after;
		bool raised;
	} cases[] = {
		{"untraced", 0, CAP_EMPTY_SET, 0, true},
		{"traced by an ordinary tracer", 2, CAP_EMPTY_SET, 1000, false},
		{"traced by a tracer with sys_ptrace", 4, CAP_EMPTY_SET, 0, true},
		{"traced, caller holds setuid", 2, caps_of({CAP_SETUID}), 0, false},
	};
	for (const auto &c : cases) {
		become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, c.caller, c.caller);
		// Works on a copy that is never committed, so the running task keeps its ids and the copy
		// is dropped at the end of each round.
		struct cred *n = prepare_creds();
		n->euid = 0; // the file's owner, from its set-user-id bit
		bool eff = false;
		u32 clear = 0;
		ASSERT_EQ(capability_exec_transition(n, cred(), c.unsafe, &eff, &clear), 0);
		EXPECT_EQ(n->euid, c.euid_after) << c.what;
		EXPECT_EQ(n->suid, c.euid_after) << c.what;
		EXPECT_EQ(n->fsuid, c.euid_after) << c.what;
		EXPECT_EQ(cap_raised(n->cap_permitted, CAP_SYS_ADMIN), c.raised) << c.what;
		// The same bits are reported in each row, so they do not depend on whether the
		// capabilities were withheld.
		EXPECT_EQ(clear, 0x0740000u) << c.what;
		abort_creds(n);
	}
}

TEST_F(Caps, exec_as_root_takes_the_bounding_set_and_the_secure_flag_follows)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, CAP_FULL_SET);
	struct cred *n = prepare_creds();
	// Only the new set is narrowed; the caller keeps the full one that gains are measured against.
	n->cap_bset = caps_of({CAP_KILL});
	n->securebits |= SECURE_KEEP_CAPS;
	bool eff = false;
	u32 clear = 0;
	ASSERT_EQ(capability_exec_transition(n, cred(), 0, &eff, &clear), 0);
	EXPECT_TRUE(eff);
	EXPECT_EQ(clear, 0u); // nothing gained over the full set
	EXPECT_FALSE(n->securebits & SECURE_KEEP_CAPS);
	// The real uid is root as well, so gaining capabilities does not make this a secure exec.
	EXPECT_EQ(capability_exec_secure(n, eff), 0);
	abort_creds(n);

	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	n = prepare_creds();
	// eff is still true from the root case, so the call has to write false itself.
	EXPECT_EQ(capability_exec_transition(n, cred(), 0, &eff, &clear), 0);
	EXPECT_FALSE(eff);
	EXPECT_TRUE(cap_isclear(n->cap_permitted));
	EXPECT_EQ(capability_exec_secure(n, eff), 0);
	// An effective uid that differs from the real 1000 is enough for a secure exec, even without
	// capabilities.
	n->euid = 5;
	EXPECT_EQ(capability_exec_secure(n, eff), 1);
	abort_creds(n);
}

TEST_F(Caps, lowering_the_mapping_bound_needs_rawio)
{
	struct sysctl_table t = {.name = "mmap_min_addr", .data = &mmap_min_addr, .maxlen = sizeof(mmap_min_addr),
				 .mode = 0644, .handler = mmap_min_addr_sysctl_handler};
	memcpy(user, "0\n", 2);
	size_t len = 2;
	loff_t pos = 0;
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_ADMIN}));
	// Uid 0 with CAP_SYS_ADMIN is not enough, and a refused write leaves the effective bound
	// alone.
	EXPECT_EQ(mmap_min_addr_sysctl_handler(&t, 1, io_buf::user(user), &len, &pos), -EPERM);
	EXPECT_EQ(mmap_min_addr_effective, 4096u);
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_RAWIO}));
	// The handler takes both by pointer and may move them, so the second write starts with fresh
	// values.
	len = 2, pos = 0;
	EXPECT_EQ(mmap_min_addr_sysctl_handler(&t, 1, io_buf::user(user), &len, &pos), 0);
	EXPECT_EQ(mmap_min_addr, 0u);
	EXPECT_EQ(mmap_min_addr_effective, 0u);
	// Both variables are global, and the test of low mappings counts on a bound of 4096.
	mmap_min_addr = mmap_min_addr_effective = 4096;
}
