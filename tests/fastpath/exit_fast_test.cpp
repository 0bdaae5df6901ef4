// The fast path's release steps against the plain ones: two children of
// the same parent, one released each way, must end in the same state; a
// release the fast path does not serve is refused by its precondition and
// still gives the plain result.
#include "../tasks/task_fixture.h"
#include "../../kernel/fastpath/fastpath.h"
#include <asm/ptrace.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/wait.h>

namespace {

struct FastExit : TasksTest {
	struct trap_frame regs = {};
	void SetUp() override
	{
		TasksTest::SetUp();
		// The fixture's process has never forked: its wait queue for
		// children is set up here, as fork sets up a new one's.
		init_waitqueue_head(&cur()->group_signals->child_exit_wait);
	}
	struct task_struct *fork_child()
	{
		regs.gpr[1] = 0x1000;
		const unsigned long flags = CLONE_VM | CLONE_UNTRACED | CLONE_FS | CLONE_FILES | SIGCHLD;
		struct task_struct *p = fork_copy_task(flags, user_stack_pointer(&regs), &regs, 0, nullptr, nullptr, 0);
		EXPECT_FALSE(IS_ERR(p)) << PTR_ERR(p);
		return IS_ERR(p) ? nullptr : p;
	}
	void ignore_sigchld(bool ignore)
	{
		struct k_sigaction a = {ignore ? SIG_IGN : 0u, 0, 0, {0, 0}};
		ASSERT_EQ(sigaction_install(SIGCHLD, &a, nullptr), 0);
	}
	static bool lock_free(const spinlock_t *l)
	{
		return l->rlock.lock_word == 1 && l->rlock.owner_word == LOCK_OWNER_NONE;
	}
};

// The pid's state after the reaped task's unlink, the same either way.
struct unlink_result {
	struct pid *returned;
	bool link_cleared, still_found, number_hashed;
};

unlink_result unlink_one(struct task_struct *t, bool fast)
{
	struct pid *pid = task_pid(t);
	s32 nr = pid_nr(pid);
	write_lock_irq(&tasklist_lock);
	struct pid *r = fast ? pid_unlink_task_reaped_fast(t) : pid_unlink_task_reaped(t);
	write_unlock_irq(&tasklist_lock);
	return {r == pid ? pid : r, !task_pid(t) && hlist_unhashed(&t->pid_links[PIDTYPE_PID].node),
		find_pid_ns(nr, &init_pid_ns) == pid, !hlist_unhashed(&pid->numbers[0].pid_chain)};
}

TEST_F(FastExit, reaped_pid_unlinks_agree)
{
	struct task_struct *fast = fork_child(), *plain = fork_child();
	ASSERT_TRUE(fast && plain);
	ASSERT_TRUE(pid_unlink_reaped_fast_applies(fast));
	struct pid *fp = task_pid(fast), *pp = task_pid(plain);
	int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
	unlink_result f = unlink_one(fast, true), p = unlink_one(plain, false);
	EXPECT_EQ(f.returned, fp);
	EXPECT_EQ(p.returned, pp);
	EXPECT_TRUE(f.link_cleared && p.link_cleared);
	EXPECT_FALSE(f.still_found || p.still_found);
	EXPECT_FALSE(f.number_hashed || p.number_hashed);
	EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before + 2);
	EXPECT_TRUE(lock_free(&pidmap_lock));
	put_pid(fp);
	put_pid(pp);
	release_task(fast);
	release_task(plain);
}

// A pid the task's own group still uses stays hashed; only the link goes.
TEST_F(FastExit, reaped_pid_still_used_stays_either_way)
{
	struct task_struct *fast = fork_child(), *plain = fork_child();
	ASSERT_TRUE(fast && plain);
	write_lock_irq(&tasklist_lock);
	pid_link_change(fast, PIDTYPE_PGID, task_pid(fast));
	pid_link_change(plain, PIDTYPE_PGID, task_pid(plain));
	write_unlock_irq(&tasklist_lock);
	int free_before = atomic_read(&init_pid_ns.pidmap[0].nr_free);
	unlink_result f = unlink_one(fast, true), p = unlink_one(plain, false);
	EXPECT_EQ(f.returned, nullptr);
	EXPECT_EQ(p.returned, nullptr);
	EXPECT_TRUE(f.link_cleared && p.link_cleared);
	EXPECT_TRUE(f.still_found && p.still_found);
	EXPECT_TRUE(f.number_hashed && p.number_hashed);
	EXPECT_EQ(atomic_read(&init_pid_ns.pidmap[0].nr_free), free_before);
	EXPECT_TRUE(lock_free(&pidmap_lock));
	release_task(fast);
	release_task(plain);
}

// Tasks the fast unlink leaves to the plain one: nothing is changed before
// the branch, so the result is the plain one's.
TEST_F(FastExit, reaped_pid_preconditions)
{
	struct task_struct *t = fork_child();
	ASSERT_TRUE(t);
	struct pid *pid = task_pid(t);
	// The boot pid (an idle task's) is never hashed: the link stays.
	t->pid_links[PIDTYPE_PID].pid = &boot_pid;
	EXPECT_FALSE(pid_unlink_reaped_fast_applies(t)) << "the boot pid";
	EXPECT_EQ(pid_unlink_task_reaped_fast(t), nullptr);
	EXPECT_EQ(task_pid(t), &boot_pid);
	EXPECT_FALSE(hlist_unhashed(&t->pid_links[PIDTYPE_PID].node));
	t->pid_links[PIDTYPE_PID].pid = pid;
	pid->level = 1;
	EXPECT_FALSE(pid_unlink_reaped_fast_applies(t)) << "a pid of a nested namespace";
	pid->level = 0;
	t->pid_links[PIDTYPE_PID].pid = nullptr;
	EXPECT_FALSE(pid_unlink_reaped_fast_applies(t)) << "no pid";
	EXPECT_EQ(pid_unlink_task_reaped_fast(t), nullptr);
	t->pid_links[PIDTYPE_PID].pid = pid;
	release_task(t);
}

// The death notice: what the child is told and what the parent gets.
struct notice_result {
	int ret, death_signal;
	bool parent_pending;
};

notice_result notify_one(struct task_struct *parent, struct task_struct *t, int sig, bool fast)
{
	write_lock_irq(&tasklist_lock);
	int r = fast ? parent_notify_death_fast(t, sig) : parent_notify_death(t, sig);
	write_unlock_irq(&tasklist_lock);
	spin_lock_irq(&parent->handlers->siglock);
	struct sigpending *q = &parent->group_signals->group_pending;
	bool pending = q->signal[0] & (1u << (SIGCHLD - 1));
	pending_flush(q);
	q->signal[0] &= ~(1u << (SIGCHLD - 1));
	spin_unlock_irq(&parent->handlers->siglock);
	return {r, t->death_signal, pending};
}

struct notice_case {
	const char *name;
	bool ignored, waiter, traced;
	bool applies;
};

const notice_case notice_cases[] = {
	{"ignored, nobody waits", true, false, false, true},
	{"default action", false, false, false, false},
	{"ignored, a waiter queued", true, true, false, false},
	{"ignored, traced child", true, false, true, false},
};

TEST_F(FastExit, death_notices_agree)
{
	for (const auto &c : notice_cases) {
		SCOPED_TRACE(c.name);
		ignore_sigchld(c.ignored);
		struct task_struct *fast = fork_child(), *plain = fork_child();
		ASSERT_TRUE(fast && plain);
		struct wait_queue_entry w;
		init_waitqueue_entry(&w, cur());
		if (c.waiter)
			add_wait_queue(&cur()->group_signals->child_exit_wait, &w);
		if (c.traced) {
			fast->trace_flags |= PT_PTRACED;
			plain->trace_flags |= PT_PTRACED;
		}
		EXPECT_EQ(parent_notify_death_fast_applies(fast, SIGCHLD), c.applies);
		notice_result f = notify_one(cur(), fast, SIGCHLD, true);
		notice_result p = notify_one(cur(), plain, SIGCHLD, false);
		EXPECT_EQ(f.ret, p.ret);
		EXPECT_EQ(f.death_signal, p.death_signal);
		EXPECT_EQ(f.parent_pending, p.parent_pending);
		if (c.applies) {
			EXPECT_EQ(f.ret, -1);
		}
		EXPECT_TRUE(lock_free(&cur()->handlers->siglock));
		if (c.waiter)
			remove_wait_queue(&cur()->group_signals->child_exit_wait, &w);
		fast->trace_flags &= ~PT_PTRACED;
		plain->trace_flags &= ~PT_PTRACED;
		release_task(fast);
		release_task(plain);
	}
	ignore_sigchld(false);
	clear_tsk_thread_flag(cur(), TIF_SIGPENDING);
}

} // namespace
