// Exit and wait over real forked processes: the status words and reasons,
// zombies and their reaping, a parent that ignores SIGCHLD, stops and
// continues, reparenting to the reaper and the orphaned-group rule, group
// exits, the option checks; and personality and strict secure computing.
#include "../tasks/task_fixture.h"
#include "../../kernel/exit_core.h"
#include <orvane/personality.h>
#include <orvane/seccomp.h>
#include <orvane/seq_file.h>
#include <orvane/signal.h>
#include <orvane/mm_lifetime.h>
#include <orvane/hrtimer.h>
#include <orvane/livedump.h>
#include <orvane/slab.h>
#include <asm/host-user.h>
#include "fake_module.h"


namespace {

// The codes as user space reads them, without the class.
constexpr int USER_CLD_EXITED = 1, USER_CLD_KILLED = 2, USER_CLD_DUMPED = 3, USER_CLD_STOPPED = 5, USER_CLD_CONTINUED = 6;

// A user address standing for a handler.
constexpr u32 catcher = 0x10000000u;

bool pending(const struct sigpending *p, int sig) { return p->signal[(sig - 1) / 32] & (1u << ((sig - 1) % 32)); }

struct ExitTest : TasksTest {
	test_process *reaper = nullptr;
	struct task_struct *saved_reaper = nullptr;
	struct user_area {
		int status;
		struct siginfo info;
	} *user = nullptr;

	void SetUp() override
	{
		TasksTest::SetUp();
		static bool timers_ready;
		if (!timers_ready) {
			hrtimer_boot_init(); // the group's interval timer is cancelled at exit
			sigqueue_cache_init();
			timers_ready = true;
		}
		reaper = make_process();
		init_waitqueue_head(&reaper->task->group_signals->child_exit_wait);
		init_waitqueue_head(&cur()->group_signals->child_exit_wait);
		saved_reaper = init_pid_ns.child_reaper;
		init_pid_ns.child_reaper = reaper->task;
		user = (user_area *)host_user_map(4096);
		// A handler, so SIGCHLD is queued rather than dropped as ignored.
		sighand_actions_private(cur()->handlers)[SIGCHLD - 1] = {catcher, 0, 0, {0, 0}};
	}
	void TearDown() override
	{
		// What the tests left behind: zombies of the reaper go with it.
		reap_all(reaper->task);
		reap_all(cur());
		flush_signals(reaper->task); // the SIGCHLD entries the tests left
		flush_signals(cur());
		sighand_actions_private(cur()->handlers)[SIGCHLD - 1] = {};
		rcu_barrier(); // reaped records go while their parents' users live
		init_pid_ns.child_reaper = saved_reaper;
		host_user_unmap();
		destroy_process(reaper);
		TasksTest::TearDown();
	}
	void reap_all(struct task_struct *parent)
	{
		struct task_struct *saved = fake_current;
		fake_current = parent;
		while (sys_wait4(-1, nullptr, WNOHANG | __WALL, nullptr) > 0)
			;
		fake_current = saved;
	}

	struct task_struct *fork_from(struct task_struct *parent, unsigned long flags = SIGCHLD)
	{
		struct task_struct *saved = fake_current;
		fake_current = parent;
		struct task_struct *p = fork_copy_task(flags, 0, nullptr, 0, nullptr, nullptr, 0);
		fake_current = saved;
		EXPECT_FALSE(IS_ERR(p));
		p->process_flags &= ~PF_STARTING;
		return p;
	}
	// The task runs do_exit up to its last switch; the switch's part (the
	// lazy address space and the scheduler's reference) is done here.
	void exit_as(struct task_struct *p, long code)
	{
		struct task_struct *saved = fake_current;
		fake_current = p;
		exit_task_teardown(code);
		fake_current = saved;
		if (struct mm_struct *mm = p->active_addr_space) {
			p->active_addr_space = nullptr;
			mmdrop(mm);
		}
		p->run_state = TASK_DEAD;
		put_task_struct(p);
	}
	long wait4(s32 pid, int options) { return sys_wait4(pid, &user->status, options, nullptr); }
	long waitid(int which, s32 id, int options) { return sys_waitid(which, id, &user->info, options, nullptr); }
};

struct status_case {
	const char *name;
	long code;
	u32 status;
	int why, value;
};
const status_case status_cases[] = {
	{"exit(1)", 1 << 8, 0x100, USER_CLD_EXITED, 1},
	{"exit(256) keeps the low byte", (256 & 0xff) << 8, 0, USER_CLD_EXITED, 0},
	{"killed by SIGKILL", SIGKILL, 9, USER_CLD_KILLED, 9},
	{"SIGSEGV with a core", SIGSEGV | 0x80, 0x8b, USER_CLD_DUMPED, SIGSEGV},
};

TEST_F(ExitTest, status_words_and_reasons)
{
	for (const auto &c : status_cases) {
		struct task_struct *p = fork_from(cur());
		s32 pid = p->thread_id;
		exit_as(p, c.code);
		EXPECT_EQ(p->exit_phase, (u32)EXIT_ZOMBIE) << c.name;
		EXPECT_TRUE(pending(&cur()->group_signals->group_pending, SIGCHLD)) << c.name;

		// WNOWAIT reports the zombie twice and leaves it.
		for (int i = 0; i < 2; i++) {
			memset(&user->info, 0x5a, sizeof(user->info));
			EXPECT_EQ(waitid(1, pid, WEXITED | WNOWAIT | WNOHANG), 0) << c.name;
			EXPECT_EQ(user->info.si_signo, SIGCHLD) << c.name;
			EXPECT_EQ(user->info.si_errno, 0) << c.name;
			EXPECT_EQ(user->info.si_code, c.why) << c.name;
			EXPECT_EQ(user->info.fields.child.pid, pid) << c.name;
			EXPECT_EQ(user->info.fields.child.uid, 1000u) << c.name;
			EXPECT_EQ(user->info.fields.child.status, c.value) << c.name;
		}
		EXPECT_EQ(find_task_by_vpid(pid), p) << c.name;
		user->status = -1;
		EXPECT_EQ(wait4(pid, 0), pid) << c.name;
		EXPECT_EQ((u32)user->status, c.status) << c.name;
		EXPECT_EQ(find_task_by_vpid(pid), nullptr) << c.name;
		EXPECT_EQ(wait4(pid, WNOHANG), -ECHILD) << c.name;
		cur()->group_signals->group_pending.signal[0] = 0;
	}
	rcu_barrier();
}

TEST_F(ExitTest, nohang_with_running_children_and_with_none)
{
	EXPECT_EQ(wait4(-1, WNOHANG), -ECHILD);
	struct task_struct *p = fork_from(cur());
	EXPECT_EQ(wait4(-1, WNOHANG), 0);
	EXPECT_EQ(wait4(p->thread_id + 1000, WNOHANG), -ECHILD); // no such pid
	memset(&user->info, 0x5a, sizeof(user->info));
	EXPECT_EQ(waitid(0, 0, WEXITED | WNOHANG), 0);
	EXPECT_EQ(user->info.si_signo, 0); // nothing to report: the record is cleared
	EXPECT_EQ(user->info.fields.child.pid, 0);
	exit_as(p, 0);
	EXPECT_EQ(wait4(0, WNOHANG), p->thread_id); // the caller's process group
}

TEST_F(ExitTest, a_blocking_wait_sleeps_until_a_child_exits)
{
	struct task_struct *p = fork_from(cur());
	int passes = 0;
	fake_schedule_hook = [&] {
		if (passes++ == 0)
			exit_as(p, 7 << 8);
	};
	s32 pid = p->thread_id;
	EXPECT_EQ(wait4(-1, 0), pid);
	EXPECT_EQ(user->status, 0x700);
	EXPECT_EQ(passes, 1);
	fake_schedule_hook = nullptr;
}

void *woken_for; // the key a child-exit waiter was woken with

TEST_F(ExitTest, a_parent_that_ignores_sigchld_never_sees_zombies)
{
	struct {
		u32 flags; // ignore, or the no-wait flag
		bool waiter;
	} cases[] = {{0u, false}, {0u, true}, {0x2u, false}, {0x2u, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", waiter " << c.waiter);
		struct k_sigaction *ka = &sighand_actions_private(cur()->handlers)[SIGCHLD - 1];
		*ka = {c.flags ? catcher : 1u, c.flags, 0, {0, 0}};
		struct wait_queue_entry e = {};
		e.wake_fn = [](struct wait_queue_entry *, unsigned int, int, void *key) {
			woken_for = key;
			return 1;
		};
		woken_for = nullptr;
		if (c.waiter)
			add_wait_queue(&cur()->group_signals->child_exit_wait, &e);
		struct task_struct *p = fork_from(cur());
		s32 pid = p->thread_id;
		exit_as(p, 0);
		EXPECT_EQ(find_task_by_vpid(pid), nullptr);
		EXPECT_EQ(wait4(-1, WNOHANG), -ECHILD);
		// Ignoring sends nothing; the no-wait flag still signals. A waiter
		// is woken either way, to find it has no children left.
		EXPECT_EQ(pending(&cur()->group_signals->group_pending, SIGCHLD), c.flags != 0);
		EXPECT_EQ(woken_for, c.waiter ? (void *)p : nullptr);
		if (c.waiter)
			remove_wait_queue(&cur()->group_signals->child_exit_wait, &e);
		cur()->group_signals->group_pending.signal[0] = 0;
		*ka = {catcher, 0, 0, {0, 0}};
	}
	rcu_barrier();
}

// A task whose parent ignores SIGCHLD is released in its exit, whether
// in the hold that tells the parent or after it: with /proc directories
// made for its pid, or with a zombie child reaped on the way (which goes
// first). Either way its pid and its count of the user's processes go.
TEST_F(ExitTest, a_self_reaping_exit_releases_the_task_on_every_path)
{
	enum { plain, proc_dirs, zombie_child };
	for (int kind : {plain, proc_dirs, zombie_child}) {
		sighand_actions_private(cur()->handlers)[SIGCHLD - 1] = {1u, 0, 0, {0, 0}};
		struct task_struct *p = fork_from(cur());
		struct user_struct *u = p->real_cred->user;
		int processes = atomic_read(&u->processes);
		s32 pid = p->thread_id, child_pid = 0;
		if (kind == proc_dirs)
			p->pid_links[PIDTYPE_PID].pid->proc_dirs = 1; // as /proc marks it
		if (kind == zombie_child) {
			sighand_actions_private(reaper->task->handlers)[SIGCHLD - 1] = {1u, 0, 0, {0, 0}};
			sighand_actions_private(p->handlers)[SIGCHLD - 1] = {catcher, 0, 0, {0, 0}};
			struct task_struct *c = fork_from(p);
			child_pid = c->thread_id;
			exit_as(c, 0);
			EXPECT_EQ(c->exit_phase, (u32)EXIT_ZOMBIE);
			processes = atomic_read(&u->processes);
		}
		exit_as(p, 0);
		EXPECT_EQ(find_task_by_vpid(pid), nullptr) << kind;
		if (child_pid) {
			EXPECT_EQ(find_task_by_vpid(child_pid), nullptr);
		}
		EXPECT_EQ(atomic_read(&u->processes), processes - 1 - (kind == zombie_child)) << kind;
		EXPECT_EQ(wait4(-1, WNOHANG), -ECHILD) << kind;
		sighand_actions_private(cur()->handlers)[SIGCHLD - 1] = {catcher, 0, 0, {0, 0}};
		sighand_actions_private(reaper->task->handlers)[SIGCHLD - 1] = {};
	}
	rcu_barrier();
}

// The exit's rare first steps are tested as one word: a live dump's copy
// thread (it holds the request) tells nobody and is released in its exit,
// dropping its hold; a plain child beside it becomes a zombie its parent
// hears of.
TEST_F(ExitTest, a_live_dump_copy_thread_leaves_without_a_notice)
{
	for (bool copy : {false, true}) {
		SCOPED_TRACE(copy ? "copy thread" : "plain child");
		auto *req = (struct livedump_request *)kzalloc(sizeof(struct livedump_request), GFP_KERNEL);
		ASSERT_NE(req, nullptr);
		kref_init(&req->refs);
		req->target_leader = reaper->task; // another process: no snapshot to start
		struct task_struct *p = fork_from(cur());
		s32 pid = p->thread_id;
		if (copy)
			p->transient.livedump = livedump_request_get(req);
		exit_as(p, 0);
		EXPECT_EQ(find_task_by_vpid(pid) == nullptr, copy);
		EXPECT_EQ(pending(&cur()->group_signals->group_pending, SIGCHLD), !copy);
		EXPECT_EQ(atomic_read(&req->refs.refcount), 1);
		livedump_request_put(req);
		reap_all(cur());
		flush_signals(cur());
	}
	rcu_barrier();
}

// The last thread's exit leaves the group's interval timer stopped, armed
// or not, before the zombie's records wait for their reaper.
TEST_F(ExitTest, the_last_thread_stops_the_interval_timer)
{
	for (bool armed : {true, false}) {
		struct task_struct *p = fork_from(cur());
		struct hrtimer *t = &p->group_signals->real_timer;
		if (armed)
			hrtimer_start(t, ktime_set(100, 0), HRTIMER_MODE_REL);
		EXPECT_EQ(hrtimer_active(t), armed);
		s32 pid = p->thread_id;
		exit_as(p, 0);
		EXPECT_FALSE(hrtimer_active(t)) << armed;
		EXPECT_EQ(wait4(pid, WNOHANG), pid) << armed;
		flush_signals(cur());
	}
	rcu_barrier();
}

// Signals still queued when a process is reaped go with it: their owner's
// pending count comes back, or RLIMIT_SIGPENDING would fill up for good.
TEST_F(ExitTest, reaping_frees_the_signals_left_queued)
{
	struct task_struct *p = fork_from(cur());
	struct user_struct *u = p->real_cred->user;
	ASSERT_NE(u, nullptr);
	int before = atomic_read(&u->sigpending);
	p->blocked_set.sig[1] = ~0u; // blocked: they stay queued
	struct siginfo info;
	memset(&info, 0, sizeof(info));
	info.si_code = SI_QUEUE;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(send_sig_info(SIGRTMIN + 2, &info, p), 0); // the thread's queue
		EXPECT_EQ(signal_send_locked_task(SIGRTMIN + 3, &info, p, 1), 0); // the group's
	}
	EXPECT_EQ(atomic_read(&u->sigpending), before + 6);
	s32 pid = p->thread_id;
	exit_as(p, 0);
	EXPECT_EQ(wait4(pid, WNOHANG), pid);
	flush_signals(cur()); // the parent's SIGCHLD counts for the same user
	EXPECT_EQ(atomic_read(&u->sigpending), before);
	rcu_barrier();
}

TEST_F(ExitTest, stops_and_continues)
{
	struct task_struct *p = fork_from(cur());
	s32 pid = p->thread_id;
	struct signal_cache *sig = p->group_signals;
	p->run_state = TASK_STOPPED;
	sig->group_flags = SIGNAL_STOP_STOPPED;
	sig->group_exit_status = SIGSTOP;

	EXPECT_EQ(wait4(pid, WNOHANG), 0); // stops need WUNTRACED
	EXPECT_EQ(waitid(1, pid, WSTOPPED | WNOWAIT | WNOHANG), 0);
	EXPECT_EQ(user->info.si_code, USER_CLD_STOPPED);
	EXPECT_EQ(user->info.fields.child.status, SIGSTOP);
	EXPECT_EQ(wait4(pid, WUNTRACED | WNOHANG), pid);
	EXPECT_EQ(user->status, 0x137f);
	EXPECT_EQ(wait4(pid, WUNTRACED | WNOHANG), 0); // reported once

	p->run_state = TASK_RUNNING;
	sig->group_flags = SIGNAL_STOP_CONTINUED;
	EXPECT_EQ(wait4(pid, WNOHANG), 0);
	EXPECT_EQ(waitid(1, pid, WCONTINUED | WNOWAIT | WNOHANG), 0);
	EXPECT_EQ(user->info.si_code, USER_CLD_CONTINUED);
	EXPECT_EQ(user->info.fields.child.status, SIGCONT);
	EXPECT_EQ(wait4(pid, WCONTINUED | WNOHANG), pid);
	EXPECT_EQ(user->status, 0xffff);
	EXPECT_EQ(wait4(pid, WCONTINUED | WNOHANG), 0);
	exit_as(p, 0);
}

TEST_F(ExitTest, orphans_go_to_the_reaper_and_a_stopped_orphaned_group_is_woken)
{
	// mid is a child of the test process in its group and session; its
	// children: one that led its own group (stopped), one already a zombie.
	struct task_struct *mid = fork_from(cur());
	struct task_struct *stopped = fork_from(mid);
	struct task_struct *zombie = fork_from(mid);
	write_lock_irq(&tasklist_lock);
	pid_link_change(stopped, PIDTYPE_PGID, task_pid(stopped));
	write_unlock_irq(&tasklist_lock);
	stopped->run_state = TASK_STOPPED;
	exit_as(zombie, 3 << 8);
	s32 zpid = zombie->thread_id;

	// Handlers, so both signals are queued where the test can see them.
	sighand_actions_private(reaper->task->handlers)[SIGCHLD - 1] = {catcher, 0, 0, {0, 0}};
	sighand_actions_private(stopped->handlers)[SIGCONT - 1] = {catcher, 0, 0, {0, 0}};
	exit_as(mid, 0);
	struct task_struct *r = reaper->task;
	EXPECT_EQ(stopped->birth_parent, r);
	EXPECT_EQ(stopped->report_parent, r);
	EXPECT_EQ(zombie->birth_parent, r);
	EXPECT_TRUE(list_empty(&mid->child_list));
	// The zombie was told to the reaper at once; the lone stopped member
	// of a group left without a parent in the session gets SIGHUP, SIGCONT.
	EXPECT_TRUE(pending(&r->group_signals->group_pending, SIGCHLD));
	EXPECT_TRUE(pending(&stopped->group_signals->group_pending, SIGHUP));
	EXPECT_TRUE(pending(&stopped->group_signals->group_pending, SIGCONT));

	struct task_struct *saved = fake_current;
	fake_current = r;
	EXPECT_EQ(sys_wait4(zpid, &user->status, WNOHANG, nullptr), zpid);
	EXPECT_EQ(user->status, 0x300);
	fake_current = saved;
	EXPECT_EQ(wait4(mid->thread_id, WNOHANG), mid->thread_id);
	stopped->run_state = TASK_RUNNING;
	exit_as(stopped, 0);
	rcu_barrier();
}

// A zombie child handed to a reaper that ignores SIGCHLD is reaped in its
// parent's exit, which still leaves the parent a zombie told to its own.
TEST_F(ExitTest, a_zombie_handed_to_a_reaper_that_ignores_sigchld_goes_in_the_exit)
{
	struct task_struct *mid = fork_from(cur());
	struct task_struct *zombie = fork_from(mid);
	exit_as(zombie, 0);
	s32 zpid = zombie->thread_id;
	sighand_actions_private(reaper->task->handlers)[SIGCHLD - 1] = {1u, 0, 0, {0, 0}};
	exit_as(mid, 2 << 8);
	EXPECT_EQ(find_task_by_vpid(zpid), nullptr);
	EXPECT_TRUE(list_empty(&reaper->task->child_list));
	EXPECT_EQ(mid->exit_phase, (u32)EXIT_ZOMBIE);
	EXPECT_TRUE(pending(&cur()->group_signals->group_pending, SIGCHLD));
	EXPECT_EQ(wait4(mid->thread_id, WNOHANG), mid->thread_id);
	EXPECT_EQ(user->status, 0x200);
	rcu_barrier();
}

TEST_F(ExitTest, a_group_exit_reports_the_group_status_once_the_last_thread_is_gone)
{
	struct task_struct *leader = fork_from(cur());
	struct task_struct *thread =
		fork_from(leader, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | SIGCHLD);
	struct signal_cache *sig = leader->group_signals;
	struct sighand_cache *sh = leader->handlers;
	ASSERT_EQ(atomic_read(&sh->ref_count), 2);
	sig->group_flags = SIGNAL_GROUP_EXIT;
	sig->group_exit_status = 1 << 8;
	s32 pid = leader->thread_id;

	exit_as(leader, SIGKILL);
	EXPECT_EQ(leader->exit_phase, (u32)EXIT_ZOMBIE);
	EXPECT_EQ(wait4(pid, WNOHANG), 0); // its thread still runs
	EXPECT_FALSE(pending(&cur()->group_signals->group_pending, SIGCHLD));

	exit_as(thread, SIGKILL); // a thread reaps itself and reports its leader
	EXPECT_EQ(atomic_read(&sh->ref_count), 1); // the zombie leader's is left
	EXPECT_TRUE(pending(&cur()->group_signals->group_pending, SIGCHLD));
	EXPECT_EQ(wait4(pid, WNOHANG), pid);
	EXPECT_EQ(user->status, 0x100);
	rcu_barrier();
}

TEST_F(ExitTest, clone_children_match_only_wclone_or_wall)
{
	struct task_struct *p = fork_from(cur(), 5); // exit signal SIGTRAP, not SIGCHLD
	s32 pid = p->thread_id;
	exit_as(p, 0);
	EXPECT_EQ(wait4(pid, WNOHANG), -ECHILD);
	EXPECT_EQ(wait4(pid, WNOHANG | __WCLONE), pid);
	EXPECT_TRUE(pending(&cur()->group_signals->group_pending, 5)); // its own exit signal
	cur()->group_signals->group_pending.signal[0] = 0; // or the next fork restarts for it
	struct task_struct *q = fork_from(cur());
	s32 qpid = q->thread_id;
	exit_as(q, 0);
	EXPECT_EQ(wait4(qpid, WNOHANG | __WCLONE), -ECHILD);
	EXPECT_EQ(wait4(qpid, WNOHANG | __WALL), qpid);
	rcu_barrier();
}

TEST_F(ExitTest, orphans_stay_in_the_group_when_another_thread_lives)
{
	struct task_struct *leader = fork_from(cur());
	struct task_struct *thread =
		fork_from(leader, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | SIGCHLD);
	struct task_struct *child = fork_from(leader);
	exit_as(leader, 0);
	EXPECT_EQ(child->birth_parent, thread);
	EXPECT_EQ(child->death_signal, SIGCHLD);
	exit_as(child, 4 << 8);
	struct task_struct *saved = fake_current;
	fake_current = thread;
	EXPECT_EQ(sys_wait4(-1, &user->status, WNOHANG, nullptr), child->thread_id);
	EXPECT_EQ(user->status, 0x400);
	fake_current = saved;
	s32 pid = leader->thread_id;
	exit_as(thread, 0);
	EXPECT_EQ(wait4(pid, WNOHANG), pid);
	rcu_barrier();
}

// An exiting reaper hands its part to a live thread of its group with
// children to hand on or without; a later exit by a thread that is not the
// reaper leaves the reaper as it is.
TEST_F(ExitTest, a_reaper_hands_its_part_to_a_live_thread_with_or_without_children)
{
	for (bool with_child : {false, true}) {
		struct task_struct *leader = fork_from(cur());
		struct task_struct *thread =
			fork_from(leader, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | SIGCHLD);
		struct task_struct *child = with_child ? fork_from(leader) : nullptr;
		init_pid_ns.child_reaper = leader;
		exit_as(leader, 0);
		EXPECT_EQ(init_pid_ns.child_reaper, thread) << with_child;
		init_pid_ns.child_reaper = reaper->task;
		struct task_struct *saved = fake_current;
		if (child) {
			EXPECT_EQ(child->birth_parent, thread);
			exit_as(child, 0);
			fake_current = thread;
			EXPECT_EQ(sys_wait4(-1, &user->status, WNOHANG, nullptr), child->thread_id);
			fake_current = saved;
		}
		s32 pid = leader->thread_id;
		exit_as(thread, 0);
		EXPECT_EQ(init_pid_ns.child_reaper, reaper->task) << with_child;
		EXPECT_EQ(wait4(pid, WNOHANG), pid) << with_child;
		flush_signals(cur()); // its SIGCHLD, or the next fork restarts for it
		rcu_barrier();
	}
}

TEST_F(ExitTest, option_and_id_checks)
{
	struct {
		long got, want;
	} cases[] = {
		{sys_wait4(-1, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_wait4(-1, nullptr, WNOWAIT, nullptr), -EINVAL},
		{sys_waitid(0, 0, nullptr, WNOHANG, nullptr), -EINVAL},        // nothing to wait for
		{sys_waitid(0, 0, nullptr, WEXITED | __WALL, nullptr), -EINVAL}, // not a waitid option
		{sys_waitid(1, 0, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_waitid(2, -3, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_waitid(3, 1, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_waitid(0, 0, nullptr, WEXITED | WNOHANG, nullptr), -ECHILD},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		EXPECT_EQ(cases[i].got, cases[i].want) << i;
	// A status that cannot be stored faults, and the child is reaped anyway.
	struct task_struct *p = fork_from(cur());
	exit_as(p, 0);
	host_user_set_fault((unsigned long)&user->status, 4, 1);
	EXPECT_EQ(wait4(-1, WNOHANG), -EFAULT);
	host_user_set_fault((unsigned long)&user->status, 4, 0);
	EXPECT_EQ(wait4(-1, WNOHANG), -ECHILD);
	rcu_barrier();
}

TEST_F(ExitTest, personality_and_exec_domains)
{
	fake_module_reset();
	EXPECT_EQ(sys_personality(PERSONALITY_QUERY), 0);
	EXPECT_EQ(sys_personality(8), 0);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "personality-8");
	EXPECT_EQ(sys_personality(PERSONALITY_QUERY), 8);
	EXPECT_EQ(task_exec_domain(cur()), &builtin_exec_domain);

	static struct exec_domain other = {.name = "other", .pers_low = 8, .pers_high = 9};
	EXPECT_EQ(register_exec_domain(&other), 0);
	EXPECT_EQ(register_exec_domain(&other), -EBUSY);
	EXPECT_EQ(register_exec_domain(nullptr), -EINVAL);
	EXPECT_EQ(sys_personality(9), 8);
	EXPECT_EQ(task_exec_domain(cur()), &other);
	EXPECT_EQ(fake_module_request_count, 1); // found without a module

	char buf[256];
	struct seq_file m = {};
	m.buffer = buf;
	m.size = sizeof(buf);
	exec_domains_file_show(&m, nullptr);
	EXPECT_EQ(std::string(buf, m.count), "8-9\tother           \t[kernel]\n0-0\tOrvane          \t[kernel]\n");

	EXPECT_EQ(sys_personality(0), 9);
	EXPECT_EQ(task_exec_domain(cur()), &builtin_exec_domain);
	EXPECT_EQ(unregister_exec_domain(&other), 0);
	EXPECT_EQ(unregister_exec_domain(&other), -EINVAL);
	EXPECT_EQ(other.next, nullptr);
}

TEST_F(ExitTest, strict_secure_computing)
{
	EXPECT_EQ(seccomp_mode_set(2), -EINVAL);
	EXPECT_EQ(seccomp_mode_get(), 0);
	EXPECT_FALSE(test_tsk_thread_flag(cur(), TIF_SECCOMP));
	EXPECT_EQ(seccomp_mode_set(1), 0);
	EXPECT_EQ(seccomp_mode_get(), 1);
	EXPECT_TRUE(test_tsk_thread_flag(cur(), TIF_SECCOMP));
	EXPECT_EQ(seccomp_mode_set(1), -EPERM);
	EXPECT_EQ(seccomp_mode_set(0), -EPERM);
	for (int nr : {3, 4, 1, 172})
		seccomp_strict_check(nr); // returns: allowed
	cur()->inherited.seccomp_mode = 0; // the fixture's process is reused
	clear_tsk_thread_flag(cur(), TIF_SECCOMP);
}

} // namespace
