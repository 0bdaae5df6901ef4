// Credential sets: shared by threads, copied for processes, replaced on a
// change; what a commit resets; the boot set; per-user records.
#include "cred_fixture.h"
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/mm_types.h>

TEST_F(CredTest, threads_share_the_set_and_processes_get_a_copy)
{
	const struct cred *mine = cred();
	// Counts are compared with their values at the start, as the fixture already holds references
	// and a process on this set.
	int usage = cred_usage(mine);
	int procs = atomic_read(&mine->user->processes);
	struct task_struct thread = {}, child = {};

	ASSERT_EQ(fork_copy_creds(&thread, CLONE_THREAD | CLONE_VM | CLONE_SIGHAND), 0);
	EXPECT_EQ(thread.cred, mine);
	EXPECT_EQ(thread.real_cred, mine);
	// A task holds one reference per pointer, cred and real_cred, so a thread sharing the set adds
	// two.
	EXPECT_EQ(cred_usage(mine), usage + 2);

	ASSERT_EQ(fork_copy_creds(&child, 0), 0);
	EXPECT_NE(child.cred, mine);
	EXPECT_EQ(child.cred, child.real_cred);
	// The copy is new but serves both of the child's pointers, hence two references and not one.
	EXPECT_EQ(cred_usage(child.cred), 2);
	EXPECT_EQ(child.cred->uid, mine->uid);
	EXPECT_EQ(child.cred->user, mine->user);
	// Threads and processes alike count against the user, so both forks show here.
	EXPECT_EQ(atomic_read(&mine->user->processes), procs + 2);

	// A change after the fork is the caller's alone.
	ASSERT_EQ(sys_setuid(1000), 0);
	struct cred *n = prepare_creds();
	n->egid = 77;
	commit_creds(n);
	EXPECT_NE(cred(), mine);
	EXPECT_EQ(cred()->egid, 77u);
	EXPECT_EQ(thread.cred->egid, mine->egid);
	EXPECT_EQ(child.cred->egid, mine->egid);

	// The count is taken back by hand because these tasks never go through a real exit. It has to
	// happen before the releases: the caller has moved to another set, so the thread's references
	// are what keeps this one, and the path to its user, alive.
	atomic_sub(2, &mine->user->processes);
	task_creds_release(&thread);
	task_creds_release(&child);
	EXPECT_EQ(thread.cred, nullptr);
	EXPECT_EQ(child.real_cred, nullptr);
}

TEST_F(CredTest, a_new_user_namespace_cannot_be_made)
{
	struct task_struct child = {};
	EXPECT_EQ(fork_copy_creds(&child, CLONE_NEWUSER), -EINVAL);
	// The refusal comes before the child is given a set, so there is nothing to release.
	EXPECT_EQ(child.cred, nullptr);
}

TEST_F(CredTest, commit_resets_dumping_and_the_parent_death_signal_only_for_sensitive_changes)
{
	// Each row edits one thing in a fresh copy. Changes to the effective or filesystem ids and a
	// gain in permitted capabilities reset the task's state; the real uid, the saved gid and a
	// loss of capabilities do not.
	struct {
		const char *what;
		void (*edit)(struct cred *);
		bool resets;
	} cases[] = {
		{"real uid only", [](struct cred *c) { c->uid = 5; }, false},
		{"lower capabilities", [](struct cred *c) { c->cap_permitted = c->cap_effective = CAP_EMPTY_SET; }, false},
		{"saved gid", [](struct cred *c) { c->sgid = 9; }, false},
		{"effective uid", [](struct cred *c) { c->euid = 5; }, true},
		{"effective gid", [](struct cred *c) { c->egid = 5; }, true},
		{"filesystem uid", [](struct cred *c) { c->fsuid = 5; }, true},
		{"filesystem gid", [](struct cred *c) { c->fsgid = 5; }, true},
		{"raise permitted", [](struct cred *c) { cap_raise(c->cap_permitted, CAP_KILL); }, true},
	};
	for (const auto &c : cases) {
		// Comes before the two settings below, because this commit may itself change sensitive ids
		// left by the previous row and would wipe them.
		become({1000, 1000, 1000, 1000}, {100, 100, 100, 100}, caps_of({CAP_CHOWN}));
		mm_dumpable_set(cur()->addr_space, 1);
		cur()->parent_death_signal = 9;
		struct cred *n = prepare_creds();
		c.edit(n);
		EXPECT_EQ(commit_creds(n), 0);
		// A reset does not simply switch dumping off: it installs the system-wide suid_dumpable
		// value.
		EXPECT_EQ(mm_dumpable_get(cur()->addr_space), c.resets ? suid_dumpable : 1) << c.what;
		EXPECT_EQ(cur()->parent_death_signal, c.resets ? 0u : 9u) << c.what;
	}
}

TEST_F(CredTest, commit_moves_the_process_count_between_users)
{
	struct user_struct *other = user_struct_get_or_alloc(&init_user_namespace, 4242);
	struct user_struct *mine = cred()->user;
	int before = atomic_read(&mine->processes);
	struct cred *n = prepare_creds();
	// The copy holds its own reference to the old user, which is dropped before the pointer is
	// replaced. The reference from the lookup above passes to the set, so it needs no put of its
	// own.
	user_struct_put(n->user);
	n->user = other;
	commit_creds(n);
	EXPECT_EQ(atomic_read(&other->processes), 1);
	EXPECT_EQ(atomic_read(&mine->processes), before - 1);
	// Back, so the fixture's count holds.
	n = prepare_creds();
	user_struct_put(n->user);
	// The pointer in mine was only borrowed, so the set needs a reference taken for it.
	n->user = get_uid(mine);
	commit_creds(n);
	EXPECT_EQ(atomic_read(&other->processes), 0);
}

TEST_F(CredTest, override_replaces_only_the_subjective_set)
{
	const struct cred *mine = cred();
	// Without a task to copy from, the new set has root's uid and its capabilities, and the caller
	// holds the single reference.
	struct cred *alt = prepare_kernel_cred(nullptr);
	ASSERT_NE(alt, nullptr);
	EXPECT_EQ(alt->uid, 0u);
	EXPECT_TRUE(cap_raised(alt->cap_effective, CAP_SYS_ADMIN));
	const struct cred *old = override_creds(alt);
	EXPECT_EQ(old, mine);
	EXPECT_EQ(cur()->cred, alt);
	EXPECT_EQ(cur()->real_cred, mine);
	// The override takes a reference of its own beside the test's. Reverting drops that one, and
	// the abort then gives up the last.
	EXPECT_EQ(cred_usage(alt), 2);
	revert_creds(old);
	EXPECT_EQ(cur()->cred, mine);
	EXPECT_EQ(cred_usage(alt), 1);
	abort_creds(alt);
}

TEST_F(CredTest, another_tasks_objective_set_is_taken_with_a_reference)
{
	const struct cred *c = task_cred_get_ref(cur());
	EXPECT_EQ(c, cur()->real_cred);
	// Two references belong to the task's own pointers and the third is the one just taken.
	EXPECT_EQ(cred_usage(c), 3);
	put_cred(c);
	// Given a task, the new set copies that task's ids instead of root's.
	struct cred *k = prepare_kernel_cred(cur());
	EXPECT_EQ(k->uid, 1000u);
	EXPECT_EQ(cred_usage(k), 1);
	abort_creds(k);
}

TEST_F(CredTest, the_boot_set_keeps_setpcap_out_of_its_effective_and_bounding_sets)
{
	// CAP_SETPCAP is 8, and a word of ones without bit 8 is 0xfffffeff. The permitted set keeps
	// the bit.
	EXPECT_EQ(boot_cred.cap_effective.cap[0], 0xfffffeffu);
	EXPECT_EQ(boot_cred.cap_bset.cap[0], 0xfffffeffu);
	EXPECT_EQ(boot_cred.cap_bset.cap[1], 0xffffffffu);
	EXPECT_EQ(boot_cred.cap_permitted.cap[0], 0xffffffffu);
	EXPECT_TRUE(cap_isclear(boot_cred.cap_inheritable));

	struct cred *helper = usermode_helper_cred_prepare();
	ASSERT_NE(helper, nullptr);
	EXPECT_EQ(cred_usage(helper), 1);
	EXPECT_EQ(helper->group_info, &boot_group_list);
	// The prctl calls below read the current task's subjective set, so the helper's set has to be
	// in place while they run.
	const struct cred *old = override_creds(helper);
	EXPECT_EQ(sys_prctl(23, CAP_SETPCAP, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(23, CAP_SYS_ADMIN, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(23, CAP_MAC_ADMIN, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(23, 34, 0, 0, 0), -EINVAL);
	revert_creds(old);
	abort_creds(helper);
}

TEST_F(CredTest, capability_bounding_set_reads_the_subjective_set)
{
	struct cred *n = prepare_creds();
	// CAP_MAC_OVERRIDE is 32, the lowest bit of the second word, so one capability from each word
	// is tried.
	n->cap_bset = caps_of({CAP_KILL, CAP_MAC_OVERRIDE});
	commit_creds(n);
	EXPECT_EQ(sys_prctl(23, CAP_KILL, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(23, CAP_MAC_OVERRIDE, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(23, CAP_CHOWN, 0, 0, 0), 0);
	// The argument is checked at full width, so a huge value is refused as invalid.
	EXPECT_EQ(sys_prctl(23, (unsigned long)-1, 0, 0, 0), -EINVAL);
}

TEST_F(CredTest, per_user_records_are_hashed_once_and_freed_with_the_last_reference)
{
	// The uid is above the signed range and must still hash and compare as unsigned. The second
	// call finds the first one's record and adds a reference.
	struct user_struct *a = user_struct_get_or_alloc(&init_user_namespace, 0x80000123u);
	struct user_struct *b = user_struct_get_or_alloc(&init_user_namespace, 0x80000123u);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_EQ(atomic_read(&a->__count), 2);
	EXPECT_EQ(a->user_ns, &init_user_namespace);
	// A lookup takes a reference too, so three puts are needed before the record goes and the next
	// lookup finds nothing.
	struct user_struct *c = user_struct_lookup(0x80000123u);
	EXPECT_EQ(c, a);
	user_struct_put(c);
	user_struct_put(b);
	user_struct_put(a);
	EXPECT_EQ(user_struct_lookup(0x80000123u), nullptr);
	EXPECT_EQ(user_struct_lookup(0), &root_user_record);
	user_struct_put(&root_user_record);
	user_struct_put(nullptr);
}

TEST_F(CredTest, files_created_as_an_inode_take_its_owner)
{
	struct inode ino = {};
	ino.i_uid = 12;
	ino.i_gid = 34;
	struct cred *n = prepare_creds();
	EXPECT_EQ(set_create_files_as(n, &ino), 0);
	EXPECT_EQ(n->fsuid, 12u);
	EXPECT_EQ(n->fsgid, 34u);
	EXPECT_EQ(set_security_override_from_ctx(n, "x"), -EOPNOTSUPP);
	abort_creds(n);
}

// A released task drops one reference per pointer, whether both point at
// one set or an override keeps a second; a set whose last references these
// were goes after a grace period, its user record's reference with it.
TEST_F(CredTest, a_released_task_drops_a_reference_per_pointer)
{
	struct cred *a = prepare_creds(), *b = prepare_creds(); // usage 1 each, kept by the test
	struct {
		const char *what;
		struct cred *real, *cur;
		int a_after, b_after;
	} cases[] = {
		{"one set for both", a, a, 1, 1},
		{"an override", a, b, 1, 1},
		{"no subjective set", a, nullptr, 1, 1},
	};
	// Each row takes exactly the references its pointers stand for, so after the release both
	// counts are back at the test's own 1.
	for (const auto &c : cases) {
		struct task_struct t = {};
		get_cred(c.real);
		if (c.cur)
			get_cred(c.cur);
		t.real_cred = c.real;
		t.cred = c.cur;
		task_creds_release(&t);
		EXPECT_EQ(t.real_cred, nullptr) << c.what;
		EXPECT_EQ(t.cred, nullptr) << c.what;
		EXPECT_EQ(cred_usage(a), c.a_after) << c.what;
		EXPECT_EQ(cred_usage(b), c.b_after) << c.what;
	}
	put_cred(b);
	// Waits until b is really freed. Its reference to the user record goes with it, and if that
	// happened later it would disturb the count read below.
	rcu_barrier();

	// The task's two references are a's last: it is freed after a grace
	// period, and its user record's reference goes with it.
	struct user_struct *u = a->user;
	int users = atomic_read(&u->__count);
	// With the test's own reference this makes two, one for each pointer of the task. Both pass to
	// the task, so the test must not put the set again.
	get_cred(a);
	struct task_struct t = {};
	t.real_cred = t.cred = a;
	task_creds_release(&t);
	EXPECT_EQ(atomic_read(&u->__count), users); // not before the grace period
	// The record can still be read after this, as the fixture's current set refers to the same
	// user.
	rcu_barrier();
	EXPECT_EQ(atomic_read(&u->__count), users - 1);
}
