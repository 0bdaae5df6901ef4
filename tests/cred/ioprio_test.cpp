// I/O priorities and I/O contexts: the two calls by process, group and
// user with their checks, the merge rule, and the context's reference and
// task counts driving the schedulers' hooks.
#include "cred_fixture.h"
#include <orvane/ioprio.h>
#include <orvane/iocontext.h>

namespace {
// Checks I/O priorities from the set and get calls down to the shared context that stores them.
// The fixture puts its task, and any extra process made by a test, on the global task list, so
// that lookups by user can find them. Priorities pack a class and a level into one int, which the
// constexpr helpers build. The last test leaves the calls aside and follows one context through
// attach, share, task exit and final release, with counters standing in for the scheduler hooks.
constexpr int BE(int l) { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, l); }
constexpr int RT(int l) { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, l); }
constexpr int IDLE(int l) { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, l); }
constexpr int NONE(int l) { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, l); }

struct Ioprio : CredTest {
	std::vector<test_process *> made;
	void SetUp() override
	{
		CredTest::SetUp();
		// The list head is init_task, and the walk over a user's tasks has to meet the current
		// task too.
		list_add_tail(&cur()->all_tasks_link, &init_task.all_tasks_link);
	}
	void TearDown() override
	{
		// Current goes back to the fixture's own task before the extra processes are destroyed.
		fake_current = cur();
		for (auto *tp : made)
			destroy_process(tp);
		CredTest::TearDown();
	}
	// Another process on the task list, owned by uid.
	test_process *other(u32 uid)
	{
		test_process *tp = make_process(0);
		tp->cred->uid = tp->cred->euid = uid;
		list_add_tail(&tp->task->all_tasks_link, &init_task.all_tasks_link);
		made.push_back(tp);
		return tp;
	}
	s32 pid_of(test_process *tp) { return task_pid_vnr(tp->task); }
};
} // namespace

TEST_F(Ioprio, a_task_without_context_reads_four_and_set_makes_one)
{
	EXPECT_EQ(cur()->io_context, nullptr);
	// Reading does not create a context: the answer is the default, level 4 with no class set.
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 0), 4);
	ASSERT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, BE(3)), 0);
	ASSERT_NE(cur()->io_context, nullptr);
	EXPECT_EQ(cur()->io_context->ioprio_changed, 1);
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, pid_of(parent)), BE(3));
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 30000), -ESRCH);
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 30000, BE(1)), -ESRCH);
}

TEST_F(Ioprio, priorities_are_validated_by_class)
{
	struct vcase {
		int prio;
		bool admin;
		long want;
	};
	// Level 8 is out of range for best-effort and real-time, and class none takes only level 0,
	// while idle accepts even level 100. Real-time also needs the capability, so RT(0) fails
	// without it and RT(7) passes with it. Class 4 and -1 fail even for a privileged caller.
	const vcase cases[] = {
		{BE(7), false, 0},        {BE(8), false, -EINVAL},  {NONE(0), false, 0},
		{NONE(1), false, -EINVAL}, {IDLE(100), false, 0},    {RT(0), false, -EPERM},
		{RT(7), true, 0},         {RT(8), true, -EINVAL},   {4 << IOPRIO_CLASS_SHIFT, true, -EINVAL},
		{-1, true, -EINVAL},
	};
	for (const auto &c : cases) {
		// Credentials are set afresh for every row, so a capability from one row cannot leak into
		// the next.
		become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, c.admin ? caps_of({CAP_SYS_ADMIN}) : CAP_EMPTY_SET);
		EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, c.prio), c.want) << std::hex << c.prio;
	}
	EXPECT_EQ(sys_ioprio_set(7, 0, BE(1)), -EINVAL);
	EXPECT_EQ(sys_ioprio_get(7, 0), -EINVAL);
}

TEST_F(Ioprio, another_users_process_needs_cap_sys_nice)
{
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	test_process *o = other(4000);
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, pid_of(o), BE(2)), -EPERM);
	EXPECT_EQ(o->task->io_context, nullptr); // refused before anything was made
	// Matching the target by the caller's real id is enough.
	become({4000, 1000, 1000, 1000}, {1, 1, 1, 1});
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, pid_of(o), BE(2)), 0);
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_NICE}));
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, pid_of(o), BE(5)), 0);
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, pid_of(o)), BE(5));
}

TEST_F(Ioprio, by_user_reaches_every_task_of_that_user_only)
{
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	test_process *mine = other(1000), *theirs = other(4000);
	// An id of 0 stands for the caller's own user.
	ASSERT_EQ(sys_ioprio_set(IOPRIO_WHO_USER, 0, BE(6)), 0);
	EXPECT_EQ(get_task_ioprio(cur()), BE(6));
	EXPECT_EQ(get_task_ioprio(mine->task), BE(6));
	EXPECT_EQ(get_task_ioprio(theirs->task), 4);
	// The get side keeps the best of the user's tasks.
	ASSERT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, pid_of(mine), BE(1)), 0);
	// The user's tasks now hold BE(6) and BE(1), and the lower level wins.
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_USER, 0), BE(1));
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_USER, 31337), -ESRCH); // no such user
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_USER, 31337, BE(1)), -ESRCH);
}

TEST_F(Ioprio, by_group_sets_each_member_and_reads_the_best)
{
	test_process *a = other(1000), *b = other(1000);
	struct pid *grp = cur()->pid_links[PIDTYPE_PGID].pid;
	// Only a joins the caller's group; b stays outside as the control.
	pid_link_change(a->task, PIDTYPE_PGID, grp);
	ASSERT_EQ(sys_ioprio_set(IOPRIO_WHO_PGRP, 0, IDLE(0)), 0);
	EXPECT_EQ(get_task_ioprio(a->task), IDLE(0));
	EXPECT_EQ(get_task_ioprio(b->task), 4); // another group
	ASSERT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, pid_of(a), BE(4)), 0);
	// The caller still has IDLE(0), so the best-effort value of a is the better one.
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, pid_nr(grp)), BE(4));
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, 30000), -ESRCH);
	// Puts a back into the group of its own pid before teardown.
	pid_link_change(a->task, PIDTYPE_PGID, a->task->pid_links[PIDTYPE_PID].pid);
}

TEST(ioprio_pick_best, classes_then_levels)
{
	struct pcase {
		int a, b, want;
	};
	// The class decides first, so RT(7) beats IDLE(0); within one class the smaller level wins.
	// Mixed-class pairs appear in different argument orders because the result must not depend on
	// position.
	const pcase cases[] = {
		{NONE(4), BE(2), BE(2)}, // none counts as best-effort of its level
		{BE(2), NONE(4), BE(2)}, {RT(7), IDLE(0), RT(7)}, {IDLE(0), BE(7), BE(7)},
		{BE(5), BE(3), BE(3)},   {RT(1), RT(0), RT(0)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ioprio_pick_best(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;
}

namespace {
// Exits and destructors are counted apart because they must fire at different moments.
int aic_dtors, aic_exits, cic_dtors, cic_exits;
void aic_dtor(struct as_io_context *) { aic_dtors++; }
void aic_exit(struct as_io_context *) { aic_exits++; }
void cic_dtor(struct io_context *) { cic_dtors++; }
void cic_exit(struct io_context *) { cic_exits++; }
} // namespace

TEST_F(Ioprio, last_task_runs_exit_hooks_and_last_reference_the_destructors)
{
	// The counters are globals, so they are zeroed here for runs that repeat the test.
	aic_dtors = aic_exits = cic_dtors = cic_exits = 0;
	struct io_context *ioc = get_io_context(GFP_KERNEL, -1); // attaches and references
	ASSERT_NE(ioc, nullptr);
	EXPECT_EQ(cur()->io_context, ioc);
	EXPECT_EQ(io_context_current(GFP_KERNEL, -1), ioc);
	// One reference belongs to the task and one to this caller.
	EXPECT_EQ(atomic_read(&ioc->refcount), 2);
	// These hook records can live on the stack because the counting hooks free nothing.
	struct as_io_context aic = {aic_dtor, aic_exit};
	struct cfq_io_context cic = {};
	cic.dtor = cic_dtor;
	cic.exit = cic_exit;
	ioc->aic = &aic;
	list_add(&cic.cic_list, &ioc->cic_list);

	// A second holder shares it through copy_io_context.
	struct io_context *slot = nullptr;
	copy_io_context(&slot, &cur()->io_context);
	EXPECT_EQ(slot, ioc);
	EXPECT_EQ(atomic_read(&ioc->refcount), 3);

	// Drops the task's reference, 3 to 2, and ends its use as a task. Sharing through the slot
	// added a reference but no task, so the exit hooks run now although two references remain.
	io_context_exit_task(cur());
	EXPECT_EQ(cur()->io_context, nullptr);
	EXPECT_EQ(aic_exits, 1);
	EXPECT_EQ(cic_exits, 1);
	EXPECT_EQ(aic_dtors + cic_dtors, 0);
	// The return value tells whether the context is gone: 2 to 1 gives 0, then 1 to 0 gives 1 and
	// runs the destructors.
	EXPECT_EQ(put_io_context(slot), 0);
	EXPECT_EQ(put_io_context(ioc), 1);
	EXPECT_EQ(aic_dtors, 1);
	EXPECT_EQ(cic_dtors, 1);
	// Null is accepted and reported like a final release.
	EXPECT_EQ(put_io_context(nullptr), 1);
}
