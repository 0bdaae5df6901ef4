// Process creation: what each clone flag shares, copies or refuses, the
// limits, the pending-signal restart and the undo of a partial copy.
#include "task_fixture.h"
#include <orvane/livedump.h>
#include <asm/ptrace.h>
#include <orvane/bitops.h>
#include <orvane/slab.h>

namespace {

struct share_case {
	// Printed with each failed expectation, since one test body runs all the rows.
	const char *name;
	unsigned long flags;
	// Also used as numbers: the table test adds a flag to the count read before the fork, so true
	// stands for one more reference and false for none.
	bool fs, files, sighand, signal, mm, thread; // shared with the caller
	// With CLONE_PARENT the child becomes the caller's sibling, so its birth_parent is the
	// caller's own.
	bool parent_is_grandparent;
	// Comes from the low bits of the clone flags: the "fs+files" row passes 5 and expects 5. A
	// thread is the exception, as its row passes SIGCHLD and still expects -1.
	int death_signal;
};

const share_case share_cases[] = {
	{"fork", SIGCHLD, false, false, false, false, false, false, false, SIGCHLD},
	{"vfork", CLONE_VFORK | CLONE_VM | SIGCHLD, false, false, false, false, true, false, false, SIGCHLD},
	{"fs+files", CLONE_FS | CLONE_FILES | 5, true, true, false, false, false, false, false, 5},
	{"vm+sighand", CLONE_VM | CLONE_SIGHAND, false, false, true, false, true, false, false, 0},
	{"thread", CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | SIGCHLD, true, true, true, true,
	 true, true, true, -1},
	{"parent", CLONE_PARENT | SIGCHLD, false, false, false, false, false, false, true, SIGCHLD},
};

using ForkShares = TasksTest;

// Forks once per row and compares pointers to tell a share from a copy, then reference counts to
// tell that a share was counted. The release at the end of each pass must bring the counts back,
// or the next row would start from shifted ones.
TEST_F(ForkShares, table)
{
	for (const auto &c : share_cases) {
		struct task_struct *me = cur();
		int files_before = atomic_read(&me->files->users);
		int sighand_before = atomic_read(&me->handlers->ref_count);
		int users_before = atomic_read(&me->addr_space->mm_user_count);
		int fs_before = me->fs->users;

		// Makes the task but does not start it, which is why the flags below still show
		// PF_STARTING. Errors come back encoded in the pointer, so IS_ERR has to be checked before
		// p is used.
		struct task_struct *p = fork_copy_task(c.flags, 0, nullptr, 0, nullptr, nullptr, 0);
		ASSERT_FALSE(IS_ERR(p)) << c.name << " " << PTR_ERR(p);
		EXPECT_EQ(p->fs == me->fs, c.fs) << c.name;
		EXPECT_EQ(p->files == me->files, c.files) << c.name;
		EXPECT_EQ(p->handlers == me->handlers, c.sighand) << c.name;
		EXPECT_EQ(p->group_signals == me->group_signals, c.signal) << c.name;
		EXPECT_EQ(p->addr_space == me->addr_space, c.mm) << c.name;
		EXPECT_EQ(p->active_addr_space, p->addr_space) << c.name;
		EXPECT_EQ(p->thread_group_leader == me, c.thread) << c.name;
		EXPECT_EQ(thread_group_leader(p), !c.thread) << c.name;
		EXPECT_EQ(p->birth_parent, c.parent_is_grandparent ? me->birth_parent : me) << c.name;
		EXPECT_EQ(p->death_signal, c.death_signal) << c.name;
		// A thread keeps the caller's group number, while a new process leads a group of its own,
		// numbered by its own thread_id.
		EXPECT_EQ(p->group_id, c.thread ? me->group_id : p->thread_id) << c.name;
		EXPECT_NE(p->thread_id, me->thread_id) << c.name;
		EXPECT_EQ(find_task_by_vpid(p->thread_id), p) << c.name;

		// A share is one more reference; a copy leaves the caller's alone.
		EXPECT_EQ(atomic_read(&me->files->users), files_before + c.files) << c.name;
		EXPECT_EQ(atomic_read(&me->handlers->ref_count), sighand_before + c.sighand) << c.name;
		EXPECT_EQ(atomic_read(&me->addr_space->mm_user_count), users_before + c.mm) << c.name;
		EXPECT_EQ(me->fs->users, fs_before + c.fs) << c.name;
		// With a shared signal record the caller and the new thread make two live threads.
		// Otherwise the child has a record of its own, with one reference and its own pid as
		// leader.
		if (c.signal) {
			EXPECT_EQ(atomic_read(&me->group_signals->live_threads), 2) << c.name;
		} else {
			EXPECT_EQ(atomic_read(&p->group_signals->ref_count), 1) << c.name;
			EXPECT_EQ(p->group_signals->leader_pid, task_pid(p)) << c.name;
			// A new process joins the caller's process group and session.
			EXPECT_EQ(p->pid_links[PIDTYPE_PGID].pid, me->pid_links[PIDTYPE_PGID].pid) << c.name;
		}
		// The action array starts at signal 1, so index 1 is signal 2. A child with its own record
		// must still show the handler the caller has there.
		if (!c.sighand) {
			EXPECT_EQ(p->handlers->action[1].handler, 0x1234u) << c.name;
		}

		// Both references are dropped by the release_task below.
		EXPECT_EQ(p->ref_count.counter, 2);
		EXPECT_TRUE(p->process_flags & PF_STARTING);
		EXPECT_TRUE(p->process_flags & PF_FORKNOEXEC);
		EXPECT_EQ(p->big_lock_depth, -1);
		EXPECT_EQ(task_stack_info_of(p)->task, p);
		// The word right after the stack info is the last one a growing stack reaches before it
		// runs into that info, so the marker there shows an overflow.
		EXPECT_EQ(*(u32 *)(task_stack_info_of(p) + 1), STACK_END_MAGIC);

		// The thread is released without having gone through an exit, so the test takes it off the
		// live count itself.
		if (c.signal)
			atomic_dec(&me->group_signals->live_threads);
		release_task(p);
		EXPECT_EQ(atomic_read(&me->files->users), files_before) << c.name;
		EXPECT_EQ(atomic_read(&me->addr_space->mm_user_count), users_before) << c.name;
		EXPECT_EQ(me->fs->users, fs_before) << c.name;
	}
}

// Signal numbers start at 1 and the array at 0: SIGUSR1, which is 10, is action[9]. Reads through
// the action pointer, so it gives the right answer whether the record uses its own table or a
// borrowed one.
u32 handler_of(struct task_struct *t, int sig) { return t->handlers->action[sig - 1].handler; }

// A fork without CLONE_SIGHAND lends the caller's table: every kind of
// writer (sigaction, exec's reset, a forced signal) changes its own side
// only, while a record shared by CLONE_SIGHAND sees its sharers' changes.
TEST_F(ForkShares, action_changes_stay_on_the_writers_side)
{
	struct task_struct *me = cur();
	const struct k_sigaction handled = {0x10000100, 0, 0, {0, 0}};
	const struct k_sigaction ignored = {SIG_IGN, 0, 0, {0, 0}};
	// Installed before the forks, so that both tasks below begin with this handler.
	ASSERT_EQ(sigaction_install(SIGUSR1, &handled, nullptr), 0);
	// The two differ in kind: child has a record of its own that borrows the caller's actions,
	// while sharer points to the caller's very record.
	struct task_struct *child = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	struct task_struct *sharer = fork_copy_task(CLONE_VM | CLONE_SIGHAND, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(child));
	ASSERT_FALSE(IS_ERR(sharer));
	EXPECT_EQ(handler_of(child, SIGUSR1), 0x10000100u);

	// The child is the writer here. Its handlers fall back to the default, and the caller must
	// still have its own for both signals.
	signal_handlers_reset(child, 0);
	EXPECT_EQ(handler_of(child, SIGUSR1), SIG_DFL);
	EXPECT_EQ(handler_of(child, 2), SIG_DFL);
	EXPECT_EQ(handler_of(me, SIGUSR1), 0x10000100u);
	EXPECT_EQ(handler_of(me, 2), 0x1234u);

	// Forked before the caller's next change, so it borrows a table in which SIGUSR2 is still the
	// default. The caller then becomes the writer: sharer must see SIG_IGN, while second and child
	// must not.
	struct task_struct *second = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(second));
	ASSERT_EQ(sigaction_install(SIGUSR2, &ignored, nullptr), 0);
	EXPECT_EQ(handler_of(sharer, SIGUSR2), SIG_IGN);
	EXPECT_EQ(handler_of(second, SIGUSR2), SIG_DFL);
	EXPECT_EQ(handler_of(second, SIGUSR1), 0x10000100u);
	EXPECT_EQ(handler_of(child, SIGUSR2), SIG_DFL);

	// A forced signal on a child that shares an ignored action.
	struct task_struct *third = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(third));
	EXPECT_EQ(handler_of(third, SIGUSR2), SIG_IGN);
	// Forcing an ignored signal puts its action back to the default, which is a write to the
	// target's table. SIGUSR1 keeps its handler, so the other actions were carried over and not
	// wiped.
	EXPECT_EQ(signal_force_deliver(SIGUSR2, SIG_INFO_PRIVATE, third), 0);
	EXPECT_EQ(handler_of(third, SIGUSR2), SIG_DFL);
	EXPECT_EQ(handler_of(third, SIGUSR1), 0x10000100u);
	EXPECT_EQ(handler_of(me, SIGUSR2), SIG_IGN);
	EXPECT_EQ(handler_of(sharer, SIGUSR2), SIG_IGN);
	EXPECT_EQ(handler_of(second, SIGUSR2), SIG_DFL);

	for (struct task_struct *t : {third, second, sharer, child})
		release_task(t);
}

// Without memory for a frozen table the new record gets its own copy.
TEST_F(ForkShares, no_memory_for_a_frozen_table_copies_the_actions)
{
	// The record is built by hand, as a fork would do it. Its count has to be 1 for the
	// sighand_put at the end to drop the last reference.
	auto *to = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	ASSERT_NE(to, nullptr);
	atomic_set(&to->ref_count, 1);
	// 0 makes the very next slab allocation fail and -1 turns the failing off again. The record
	// itself is therefore allocated before this line.
	fake_slab_fail_after = 0;
	sighand_share_actions(to, cur()->handlers);
	fake_slab_fail_after = -1;
	// The fallback leaves the record on its own array, with no frozen table on either side, and
	// the actions are already copied into it.
	EXPECT_EQ(to->action, to->own_action);
	EXPECT_EQ(to->frozen, nullptr);
	EXPECT_EQ(to->action[1].handler, 0x1234u);
	EXPECT_EQ(cur()->handlers->frozen, nullptr);
	sighand_put(to);
}

// The release's free of a last reference, with interrupts off: a table
// still lent to another record keeps its actions for it; the last
// borrower's free leaves the table to a grace period.
TEST_F(ForkShares, a_released_record_gives_back_its_share_of_the_frozen_table)
{
	struct sighand_cache *from = cur()->handlers;
	struct sighand_cache *to[2];
	for (auto &t : to) {
		t = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
		ASSERT_NE(t, nullptr);
		atomic_set(&t->ref_count, 1);
		sighand_share_actions(t, from);
	}
	struct sigaction_frozen *f = from->frozen;
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(to[1]->frozen, f);
	// One reference for the lender and one for each of the two borrowers. The steps below take
	// them away one by one: 3, 2, 1, 0.
	EXPECT_EQ(atomic_read(&f->ref_count), 3);
	// The second share took the count with interrupts off and on again.
	EXPECT_FALSE(irqs_disabled());
	{
		// The scope keeps interrupts off just for the call, whose contract asks for it, and turns
		// them back on at the closing brace.
		irqsave_scope irqs_off;
		sighand_free_irqs_off(to[0]);
	}
	EXPECT_EQ(atomic_read(&f->ref_count), 2);
	EXPECT_EQ(to[1]->action[1].handler, 0x1234u);
	// The lender leaves the shared table for its own copy, so that to[1] is the last holder. The
	// final check relies on this too: from must still have its handler once the table is gone.
	sighand_unfreeze(from); // the caller's own side changes
	EXPECT_EQ(atomic_read(&f->ref_count), 1);
	{
		irqsave_scope irqs_off;
		sighand_free_irqs_off(to[1]);
	}
	EXPECT_EQ(atomic_read(&f->ref_count), 0); // queued, not freed yet
	// Waits until the queued RCU callbacks have run, so the table has really been freed before the
	// caller's actions are read again.
	rcu_barrier();
	EXPECT_EQ(from->action[1].handler, 0x1234u);
}

// One refused clone: the flags, the first word of the caller's effective capabilities, and the
// error expected.
struct refuse_case {
	const char *name;
	unsigned long flags;
	u32 caps;
	int err;
};

// Most rows grant CAP_SYS_ADMIN so that -EINVAL can only come from the flags, not from a lack of
// rights. CLONE_NEWPID appears both ways: with the capability it is -EINVAL, without it -EPERM, so
// the permission is checked first.
const refuse_case refuse_cases[] = {
	{"newns with fs", CLONE_NEWNS | CLONE_FS, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"thread without sighand", CLONE_THREAD | CLONE_VM, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"sighand without vm", CLONE_SIGHAND, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"new uts", CLONE_NEWUTS, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"new ipc", CLONE_NEWIPC, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"new pid", CLONE_NEWPID, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"new pid unprivileged", CLONE_NEWPID, 0, -EPERM},
	{"new net unprivileged", CLONE_NEWNET, 0, -EPERM},
	{"new ipc with sysvsem", CLONE_NEWIPC | CLONE_SYSVSEM, cap_bit(CAP_SYS_ADMIN), -EINVAL},
	{"new user", CLONE_NEWUSER, cap_bit(CAP_SYS_ADMIN), -EINVAL},
};

// Compares the free pid numbers, the file table's users, the thread count and the child list
// around each refused call. A reference or number taken before the refusal and not given back
// would show up as a difference.
TEST_F(ForkShares, refused_combinations_leave_nothing_behind)
{
	for (const auto &c : refuse_cases) {
		parent->cred->cap_effective.cap[0] = c.caps;
		int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
		int files_before = atomic_read(&cur()->files->users);
		int threads_before = thread_count;
		struct task_struct *p = fork_copy_task(c.flags, 0, nullptr, 0, nullptr, nullptr, 0);
		// Stops the test if a clone is wrongly allowed, because PTR_ERR of a real task would mean
		// nothing.
		ASSERT_TRUE(IS_ERR(p)) << c.name;
		EXPECT_EQ(PTR_ERR(p), c.err) << c.name;
		EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before) << c.name;
		EXPECT_EQ(atomic_read(&cur()->files->users), files_before) << c.name;
		EXPECT_EQ(thread_count, threads_before) << c.name;
		EXPECT_TRUE(list_empty(&cur()->child_list)) << c.name;
	}
}

TEST_F(ForkShares, the_filesystem_context_is_shared_or_copied)
{
	struct fs_struct *fs = cur()->fs;
	// While this is set, another user of the context must not be added, so CLONE_FS answers
	// -EAGAIN and users stays 1. A plain fork takes a copy and is not held up.
	fs->exec_pending = 1; // a sibling is executing a new program
	struct task_struct *p = fork_copy_task(CLONE_FS | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_TRUE(IS_ERR(p));
	EXPECT_EQ(PTR_ERR(p), -EAGAIN);
	EXPECT_EQ(fs->users, 1);
	struct task_struct *copy = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(copy)) << "a copy does not wait for the exec";
	fs->exec_pending = 0;

	struct task_struct *shared = fork_copy_task(CLONE_FS | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(shared));
	EXPECT_EQ(shared->fs, fs);
	EXPECT_EQ(fs->users, 2);
	EXPECT_NE(copy->fs, fs);
	// The copy was made while the mask was 0022 and keeps that value. The sharer reads the same
	// structure and sees 027.
	fs->umask = 027; // seen by the sharer, not by the copy
	EXPECT_EQ(shared->fs->umask, 027u);
	EXPECT_EQ(copy->fs->umask, 0022u);
	release_task(shared);
	EXPECT_EQ(fs->users, 1);
	release_task(copy);
}

// CLONE_SIGHAND without CLONE_VM is -EINVAL in the table of refusals; CLONE_LIVEDUMP lifts that
// rule. It also sets death_signal to -1, although the signal bits in the flags are 0 and the
// "vm+sighand" row gets 0 from the same bits.
TEST_F(ForkShares, livedump_flag_lets_sighand_go_without_vm)
{
	struct task_struct *p = fork_copy_task(CLONE_SIGHAND | CLONE_LIVEDUMP, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p)) << PTR_ERR(p);
	EXPECT_EQ(p->handlers, cur()->handlers);
	EXPECT_EQ(p->death_signal, -1);
	EXPECT_EQ(p->thread_id, 0); // no pid given: the copy has none of its own
	release_task(p);
}

// CLONE_PARENT would make the child a sibling of the caller. For a caller marked SIGNAL_UNKILLABLE
// that is refused with -EINVAL.
TEST_F(ForkShares, parent_flag_refused_for_unkillable_init)
{
	cur()->group_signals->group_flags |= SIGNAL_UNKILLABLE;
	EXPECT_EQ(PTR_ERR(fork_copy_task(CLONE_PARENT | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0)), -EINVAL);
	cur()->group_signals->group_flags = 0;
}

// do_fork_task gives its errors as plain negative numbers, not as encoded pointers. With no
// capabilities at all, the CLONE_THREAD combination still answers -EINVAL and not -EPERM, so the
// flags are checked before the rights.
TEST_F(ForkShares, new_user_namespace_in_do_fork)
{
	parent->cred->cap_effective.cap[0] = 0;
	EXPECT_EQ(do_fork_task(CLONE_NEWUSER | SIGCHLD, 0, nullptr, 0, nullptr, nullptr), -EPERM);
	EXPECT_EQ(do_fork_task(CLONE_NEWUSER | CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, 0, nullptr, 0, nullptr, nullptr),
		  -EINVAL);
	// All three capabilities are granted so that the permission check passes and the refusal comes
	// from a later step.
	parent->cred->cap_effective.cap[0] = cap_bit(CAP_SYS_ADMIN) | cap_bit(CAP_SETUID) | cap_bit(CAP_SETGID);
	// Permitted, but no user namespace can be made.
	EXPECT_EQ(do_fork_task(CLONE_NEWUSER | SIGCHLD, 0, nullptr, 0, nullptr, nullptr), -EINVAL);
}

TEST_F(ForkShares, process_limit_spares_admin_resource_and_root)
{
	// Sets the limit to exactly the present count. If the user has 3 processes the limit is 3, and
	// a fourth must be refused: reaching the limit is enough, it need not be exceeded.
	cur()->group_signals->rlimits[RLIMIT_NPROC].rlim_cur = (u32)atomic_read(&parent->user.processes);
	struct {
		u32 caps;
		bool root;
		bool ok;
	} cases[] = {
		{0, false, false},
		{cap_bit(CAP_SYS_ADMIN), false, true},
		{cap_bit(CAP_SYS_RESOURCE), false, true},
		{0, true, true},
	};
	for (const auto &c : cases) {
		parent->cred->cap_effective.cap[0] = c.caps;
		// The last row has no capabilities, so the switch to the root user's record is what lets
		// that fork through.
		parent->cred->user = c.root ? &root_user_record : &parent->user;
		struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
		if (c.ok) {
			ASSERT_FALSE(IS_ERR(p)) << c.caps << " " << c.root;
			// Released at once, so the next row starts from the same process count and meets the
			// limit in the same place.
			release_task(p);
		} else {
			EXPECT_EQ(PTR_ERR(p), -EAGAIN) << c.caps;
		}
	}
	// Undoes the switch made by the root row, which is the last one and would otherwise leave the
	// credentials on the root record.
	parent->cred->user = &parent->user;
}

TEST_F(ForkShares, thread_limit)
{
	int saved = thread_limit;
	// With the limit equal to the count there is no room for one more, and the fork must answer
	// -EAGAIN.
	thread_limit = thread_count;
	EXPECT_EQ(PTR_ERR(fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0)), -EAGAIN);
	thread_limit = saved;
}

// Numbers run out like a limit: -EAGAIN, and nothing of the copy is kept.
TEST_F(ForkShares, no_free_pid_number_is_eagain)
{
	int saved_max = pid_max, saved_last = init_pid_ns.last_pid;
	// pid_max 301 leaves the one number 300 once the numbers have wrapped.
	pid_max = 301;
	// The search goes on from the last number given out, so 299 makes 300 the next candidate.
	init_pid_ns.last_pid = 299;
	struct task_struct *held = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(held));
	EXPECT_EQ(held->thread_id, 300);
	// Read while held is alive, so both values include it. The fork that fails next must leave
	// them exactly as they are.
	int threads = thread_count;
	int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
	EXPECT_EQ(PTR_ERR(fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0)), -EAGAIN);
	EXPECT_EQ(thread_count, threads);
	EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before);
	release_task(held);
	// The number is free again.
	struct task_struct *again = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(again->thread_id, 300);
	release_task(again);
	pid_max = saved_max;
	init_pid_ns.last_pid = saved_last;
}

TEST_F(ForkShares, pending_signal_restarts_and_child_is_never_seen)
{
	int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
	// Signal 10 is bit 9, or 0x200, in the first word. The thread flag is not set along with it,
	// so the fork has to look at the pending sets themselves. -ERESTARTNOINTR makes the system
	// call run again once the signal has been handled.
	cur()->private_pending.signal[0] = 1u << (10 - 1); // SIGUSR1
	struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	EXPECT_EQ(PTR_ERR(p), -ERESTARTNOINTR);
	// The signal is noticed after the child has been largely built, so the refusal must also
	// return its number and leave it off the caller's list.
	EXPECT_TRUE(list_empty(&cur()->child_list));
	EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before);
	// A blocked signal does not stop the fork.
	cur()->blocked_set.sig[0] = 1u << (10 - 1);
	p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	release_task(p);
	cur()->private_pending.signal[0] = 0;
	cur()->blocked_set.sig[0] = 0;
	clear_tsk_thread_flag(cur(), TIF_SIGPENDING);
}

// Each way the parent can have a signal to take stops the fork (the
// flag clear before each), and a stale flag with nothing pending is
// cleared and lets it go on.
TEST_F(ForkShares, every_kind_of_pending_signal_restarts_and_a_stale_flag_is_cleared)
{
	struct task_struct *me = cur();
	struct signal_cache *sig = me->group_signals;
	// Each row plants a value in one word and resets it to 0 afterwards. A signal word holds 32
	// signals, so signal 40 lies in the second one at bit 40 - 33 = 7. The last row is no signal
	// mask but a count of threads that still have to stop.
	const struct {
		const char *what;
		u32 *word;
		u32 value;
	} cases[] = {
		{"shared", &sig->group_pending.signal[0], 1u << (10 - 1)},
		{"private, second word", &me->private_pending.signal[1], 1u << (40 - 33)},
		{"shared, second word", &sig->group_pending.signal[1], 1u << (40 - 33)},
		{"group stop", &sig->group_stop_remaining, 1},
	};
	for (const auto &c : cases) {
		clear_tsk_thread_flag(me, TIF_SIGPENDING);
		*c.word = c.value;
		EXPECT_EQ(PTR_ERR(fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0)), -ERESTARTNOINTR)
			<< c.what;
		*c.word = 0;
	}
	// All the words are 0 again here, so the flag has nothing behind it. The fork must recompute
	// it rather than trust it.
	set_tsk_thread_flag(me, TIF_SIGPENDING);
	struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_FALSE(test_tsk_thread_flag(me, TIF_SIGPENDING));
	release_task(p);
}

// The group record's free drops the hang-up group's reference it holds,
// and a record that holds none frees without touching a pid.
TEST_F(ForkShares, signal_record_free_drops_the_hang_up_group_it_holds)
{
	struct pid *pgrp = cur()->pid_links[PIDTYPE_PGID].pid;
	ASSERT_NE(pgrp, nullptr);
	// The base value for both passes. A reference that the record's free failed to drop would
	// leave the count one higher after the second pass.
	int refs = atomic_read(&pgrp->ref_count);
	for (bool holds : {false, true}) {
		struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
		ASSERT_FALSE(IS_ERR(p));
		ASSERT_EQ(p->group_signals->tty_old_pgrp, nullptr);
		// The record owns the reference it holds, so one is taken for it here; release_task must
		// give it back.
		if (holds)
			p->group_signals->tty_old_pgrp = get_pid(pgrp);
		release_task(p);
		EXPECT_EQ(atomic_read(&pgrp->ref_count), refs) << holds;
	}
}

// Every allocation of the copy failing in turn: each failure is -ENOMEM
// and leaves the caller's counts and the pid map as they were.
TEST_F(ForkShares, failed_allocation_undoes_every_step)
{
	// Three sets for three undo paths: one copies everything, one shares everything as a thread,
	// one makes new mount and network namespaces.
	const unsigned long flag_sets[] = {SIGCHLD, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD,
					   CLONE_NEWNS | CLONE_NEWNET | SIGCHLD};
	for (unsigned long flags : flag_sets) {
		bool succeeded = false;
		// n is the number of allocations that succeed before one fails. If a fork makes 12, then n
		// from 0 to 11 fails at each of them in turn and n = 12 succeeds, which ends the loop. 40
		// is only a ceiling; reaching it without a success fails the check after the loop.
		for (int n = 0; n < 40 && !succeeded; n++) {
			struct task_struct *me = cur();
			int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
			int files = atomic_read(&me->files->users), users = atomic_read(&me->addr_space->mm_user_count);
			int sig = atomic_read(&me->group_signals->ref_count), fs = me->fs->users;
			int ns = atomic_read(&boot_nsproxy.ref_count), net = atomic_read(&init_net.count);
			int threads = thread_count;
			// Set right before the fork and cleared right after it, so that no allocation of the
			// test itself is hit.
			fake_slab_fail_after = n;
			struct task_struct *p = fork_copy_task(flags, 0, nullptr, 0, nullptr, nullptr, 0);
			fake_slab_fail_after = -1;
			if (!IS_ERR(p)) {
				succeeded = true;
				// As in the table test, a thread released without an exit has to be taken off the
				// live count by hand.
				if (flags & CLONE_THREAD)
					atomic_dec(&me->group_signals->live_threads);
				release_task(p);
				continue;
			}
			EXPECT_EQ(PTR_ERR(p), -ENOMEM) << flags << " at " << n;
			EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before) << n;
			EXPECT_EQ(atomic_read(&me->files->users), files) << n;
			EXPECT_EQ(atomic_read(&me->addr_space->mm_user_count), users) << n;
			EXPECT_EQ(atomic_read(&me->group_signals->ref_count), sig) << n;
			EXPECT_EQ(me->fs->users, fs) << n;
			EXPECT_EQ(atomic_read(&boot_nsproxy.ref_count), ns) << n;
			EXPECT_EQ(atomic_read(&init_net.count), net) << n;
			EXPECT_EQ(thread_count, threads) << n;
		}
		EXPECT_TRUE(succeeded) << flags;
	}
}

TEST_F(ForkShares, child_state_reset_and_tid_addresses)
{
	// Gives the caller a distinct value in every field checked below, so that a field the fork
	// forgot to reset cannot pass by being zero already.
	cur()->inherited.altstack_base = 0x7000;
	cur()->inherited.altstack_size = 0x1000;
	cur()->process_flags |= PF_SUPERPRIV;
	cur()->extra_flags = XF_LIVEDUMP;
	cur()->acct.utime = 55;
	cur()->transient.syspage_slot = 3;
	cur()->inherited.fault_notify = 1;
	int tid;
	struct task_struct *t = fork_copy_task(CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_CHILD_SETTID, 0, nullptr, 0,
					       &tid, nullptr, 0);
	ASSERT_FALSE(IS_ERR(t));
	EXPECT_EQ(t->inherited.altstack_size, 0u); // own stack, no alternate stack
	// Just CLONE_CHILD_SETTID was given, so the address to set is recorded and the one to clear
	// stays null. The vfork child below asks for the other.
	EXPECT_EQ(t->child_tid_set_addr, &tid);
	EXPECT_EQ(t->child_tid_clear_addr, nullptr);
	EXPECT_FALSE(t->process_flags & PF_SUPERPRIV);
	EXPECT_EQ(t->extra_flags, 0u);
	EXPECT_EQ(t->acct.utime, 0u);
	EXPECT_EQ(t->transient.syspage_slot, 0);
	// Set to 1 in the caller like the rest, but this one is meant to be inherited.
	EXPECT_EQ(t->inherited.fault_notify, 1);
	struct task_struct *v = fork_copy_task(CLONE_VM | CLONE_VFORK | CLONE_CHILD_CLEARTID | SIGCHLD, 0, nullptr, 0,
					       &tid, nullptr, 0);
	ASSERT_FALSE(IS_ERR(v));
	EXPECT_EQ(v->inherited.altstack_size, 0x1000u); // a vfork child keeps it
	EXPECT_EQ(v->child_tid_clear_addr, &tid);
	// Counts off t, the one thread made here; v has a signal record of its own and needs no such
	// step.
	atomic_dec(&cur()->group_signals->live_threads);
	release_task(t);
	release_task(v);
	cur()->extra_flags = 0;
}

// The parts a child starts with clear, whatever the parent holds in them
// and whatever the record's memory held (the fork clears them whole; the
// host's allocator fills new memory with a pattern).
TEST_F(ForkShares, a_child_starts_with_its_accounting_and_work_under_way_clear)
{
	const unsigned long flags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD;
	// Saved whole because the caller's own structures are about to be filled with made-up values.
	const struct task_acct acct = cur()->acct;
	const struct task_transient transient = cur()->transient;
	cur()->acct.nvcsw = cur()->acct.min_flt = 7;
	cur()->acct.prev_stime = 9;
	cur()->acct.cputime_expires.prof_exp = 11;
	cur()->transient.dirty_prop_events = 13;
	// The parent's own say nothing about the child's.
	cur()->transient.pagefault_disabled = 1;
	// These addresses point to nothing. They may be copied or cleared but not followed, so they
	// must be gone from the caller before anything else uses it.
	cur()->transient.mutex_waiting_on = (struct mutex_wait_record *)0x9abc;
	cur()->transient.reclaim_record = (struct reclaim_progress *)0xdef0;
	cur()->transient.bio_tail = (struct bio **)0x4444;
	struct task_struct *t = fork_copy_task(flags, 0, nullptr, 0, nullptr, nullptr, 0);
	// Put back before the assertion, which may leave the test early.
	cur()->acct = acct;
	cur()->transient = transient;
	ASSERT_FALSE(IS_ERR(t));
	const struct task_acct clear_acct = {};
	const struct task_transient clear_transient = {};
	// Comparing the whole structure also covers fields that the test does not name, including any
	// added later.
	EXPECT_EQ(memcmp(&t->acct, &clear_acct, sizeof(clear_acct)), 0);
	EXPECT_EQ(memcmp(&t->transient, &clear_transient, sizeof(clear_transient)), 0);
	atomic_dec(&cur()->group_signals->live_threads);
	release_task(t);
}

TEST_F(ForkShares, stopped_child_has_sigstop_pending)
{
	struct task_struct *me = cur();
	// Returns the new task's number, not its address, so the task is looked up by it afterwards.
	long nr = do_fork_task(CLONE_STOPPED | SIGCHLD, 0, nullptr, 0, nullptr, nullptr);
	ASSERT_GT(nr, 0);
	struct task_struct *p = find_task_by_vpid((s32)nr);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->run_state, TASK_STOPPED);
	// SIGSTOP is 19, so it is bit 18 of the first word. PF_STARTING is clear by now, unlike after
	// a bare fork_copy_task.
	EXPECT_TRUE(p->private_pending.signal[0] & (1u << (SIGSTOP - 1)));
	EXPECT_FALSE(p->process_flags & PF_STARTING);
	EXPECT_EQ(p->birth_parent, me);
	// Its previous link is the list head itself, so the child stands first in the caller's list.
	EXPECT_EQ(p->sibling_link.prev, &me->child_list);
	release_task(p);
}

TEST_F(ForkShares, set_tid_address_returns_own_id)
{
	int word;
	EXPECT_EQ(sys_set_tid_address(&word), cur()->thread_id);
	EXPECT_EQ(cur()->child_tid_clear_addr, &word);
}

TEST_F(ForkShares, io_context_shared_or_copied_by_priority)
{
	// Starts with no priority class set, which is the case the first fork below needs.
	cur()->io_context = io_context_alloc(GFP_KERNEL, -1);
	struct task_struct *a = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	EXPECT_EQ(a->io_context, nullptr); // no priority class: nothing to inherit
	struct task_struct *b = fork_copy_task(CLONE_IO | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	EXPECT_EQ(b->io_context, cur()->io_context);
	// Sharing counts one more task on the same context: the caller and b.
	EXPECT_EQ(atomic_read(&cur()->io_context->nr_tasks), 2);
	// Class 2 in the upper bits and level 4 in the lower ones. With a class set, a fork without
	// CLONE_IO gets a new context that takes over just this priority.
	cur()->io_context->ioprio = (2 << IOPRIO_CLASS_SHIFT) | 4;
	struct task_struct *c = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_NE(c->io_context, nullptr);
	EXPECT_NE(c->io_context, cur()->io_context);
	EXPECT_EQ(c->io_context->ioprio, cur()->io_context->ioprio);
	release_task(a);
	release_task(b);
	release_task(c);
	// The reference b held is gone after its release, and a and c never had one here. What remains
	// is the caller's, given up on the next line.
	EXPECT_EQ(atomic_read(&cur()->io_context->refcount), 1);
	io_context_exit_task(cur());
}

TEST_F(ForkShares, last_reference_frees_the_record)
{
	struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	// The fork hands the task out with 2 references, so this one makes 3. After the put below,
	// release_task drops the rest and p must not be touched again.
	get_task_struct(p);
	EXPECT_EQ(atomic_read(&p->ref_count), 3);
	put_task_struct(p);
	release_task(p); // drops the last two; AddressSanitizer sees any leak or reuse
}

TEST_F(ForkShares, boot_pid_makes_an_idle_task)
{
	int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
	// A pid record is passed in, so no number is allocated and the free count stays the same. The
	// task is also kept off the caller's child list, and number 0 is not entered for lookup.
	struct task_struct *idle = fork_copy_task(CLONE_VM, 0, nullptr, 0, nullptr, &boot_pid, 0);
	ASSERT_FALSE(IS_ERR(idle));
	EXPECT_EQ(idle->thread_id, 0);
	EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before);
	EXPECT_TRUE(list_empty(&cur()->child_list));
	EXPECT_EQ(find_vpid(0), nullptr);
	release_task(idle);
}

} // namespace

// The first process of a namespace becomes its reaper: orphans go to it,
// not to the idle task.
TEST_F(ForkShares, number_one_becomes_the_reaper)
{
	// Number 1 may belong to an earlier test's process: lend it out.
	struct pidmap *map = &init_pid_ns.pidmap[0];
	// The bit and the free count change together, because the allocator uses both; the end of the
	// test reverses them in the same way.
	bool taken = find_vpid(1) != nullptr;
	if (taken) {
		clear_bit(1, (unsigned long *)map->page);
		atomic_inc(&map->nr_free);
	}
	struct task_struct *saved = init_pid_ns.child_reaper;
	s32 saved_last = init_pid_ns.last_pid;
	// Makes 1 the next number to be tried, and getting number 1 is what makes a process the
	// reaper.
	init_pid_ns.last_pid = 0;
	struct task_struct *one = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(one));
	EXPECT_EQ(one->thread_id, 1);
	EXPECT_EQ(init_pid_ns.child_reaper, one);
	struct task_struct *two = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(two));
	EXPECT_NE(two->thread_id, 1);
	EXPECT_EQ(init_pid_ns.child_reaper, one);
	// Put back before the releases: one is about to be freed, and the namespace must not keep
	// pointing to it.
	init_pid_ns.child_reaper = saved;
	init_pid_ns.last_pid = saved_last;
	release_task(two);
	release_task(one);
	// Releasing one has freed number 1 in the map, so it is marked as taken again for the process
	// it was borrowed from.
	if (taken) {
		set_bit(1, (unsigned long *)map->page);
		atomic_dec(&map->nr_free);
	}
}
