// The fast path's kernel-thread fork against the plain fork: both copy the
// same parent, and the children must agree field by field; a fork the
// fast path does not serve is refused by its precondition.
#include "../tasks/task_fixture.h"
#include "../../kernel/fastpath/fastpath.h"
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <orvane/sched_signal.h>
#include <cstring>

namespace {

// A kernel thread to fork from: the fixture's process without its address
// space, and a kernel-mode frame.
struct FastFork : TasksTest {
	struct mm_struct *mm = nullptr;
	struct trap_frame regs = {};
	struct task_inherited saved_inherited;
	struct task_acct saved_acct;
	void SetUp() override
	{
		TasksTest::SetUp();
		mm = cur()->addr_space;
		cur()->addr_space = nullptr;
		cur()->active_addr_space = nullptr;
		regs.gpr[1] = 0x1000;
		regs.msr = 0; // kernel mode
		// Values a copy must carry, different from a fresh record's.
		saved_inherited = cur()->inherited;
		saved_acct = cur()->acct;
		cur()->inherited.personality_word = 0x8;
		cur()->inherited.exit_status = 0x300;
		cur()->inherited.timer_slack_ns = 77777;
		cur()->inherited.altstack_base = 0x7000;
		cur()->inherited.altstack_size = 0x800;
		cur()->inherited.saved_sigmask.sig[1] = 0x5;
		cur()->inherited.last_switch_count = 41;
		cur()->inherited.fault_notify = 1;
		cur()->blocked_set.sig[0] = 0x1234;
		cur()->exec_ids[1] = 9;
		// And values a child must not take.
		cur()->acct.utime = 1000;
		cur()->acct.nvcsw = 12;
		cur()->acct.cputime_expires.sched_exp = 5;
		cur()->transient.dirty_prop_events = 3;
		cur()->transient.dirty_prop_period = 2;
		cur()->thread.dabr = 0xabc0;
		cur()->thread.debug_ctl0 = 0x40;
		cur()->thread.fp_status = 0x1122334455667788ull;
		cur()->thread.unaligned_mode = 2;
	}
	void TearDown() override
	{
		cur()->inherited = saved_inherited;
		cur()->acct = saved_acct;
		cur()->transient.dirty_prop_events = 0;
		cur()->transient.dirty_prop_period = 0;
		cur()->addr_space = mm;
		cur()->active_addr_space = mm;
		TasksTest::TearDown();
	}
};

#define SAME(f) EXPECT_EQ(fast->f, plain->f) << #f
#define SAME_ROLE(f) EXPECT_EQ(fast->f == fast, plain->f == plain) << #f

// A part of the record byte for byte: the forks copy or clear the parts
// whole, padding with them.
template <typename Part> ::testing::AssertionResult part_bytes_equal(const char *what, const Part &a, const Part &b)
{
	const auto *x = reinterpret_cast<const unsigned char *>(&a);
	const auto *y = reinterpret_cast<const unsigned char *>(&b);
	for (size_t i = 0; i < sizeof(Part); i++)
		if (x[i] != y[i])
			return ::testing::AssertionFailure() << what << " differs at byte " << i << " of " << sizeof(Part);
	return ::testing::AssertionSuccess();
}
#define SAME_PART(f) EXPECT_TRUE(part_bytes_equal(#f, fast->f, plain->f))

TEST_F(FastFork, children_agree_field_by_field)
{
	const unsigned long flags = CLONE_VM | CLONE_UNTRACED | CLONE_FS | CLONE_FILES | SIGCHLD;
	ASSERT_TRUE(fork_fast_applies(flags, &regs));
	struct task_struct *me = cur();
	int files_before = atomic_read(&me->files->users);
	int fs_before = me->fs->users;
	int threads_before = thread_count, procs_before = process_counts;
	unsigned long forks_before = fork_count;

	struct task_struct *plain = fork_copy_task(flags, regs.gpr[1], &regs, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(plain)) << PTR_ERR(plain);
	struct task_struct *fast = fork_fast_copy(flags, &regs);
	ASSERT_FALSE(IS_ERR(fast)) << PTR_ERR(fast);

	// The parts the forks take whole: what a child inherits as it stands
	// (the parent's, but the alternate stack a thread with a stack of its
	// own gives up), and the accounting and work under way a child starts
	// without.
	SAME_PART(inherited);
	SAME_PART(acct);
	SAME_PART(transient);
	EXPECT_TRUE(part_bytes_equal("acct", fast->acct, task_acct{}));
	EXPECT_TRUE(part_bytes_equal("transient", fast->transient, task_transient{}));
	struct task_inherited want = me->inherited;
	want.altstack_base = want.altstack_size = 0;
	EXPECT_TRUE(part_bytes_equal("inherited", fast->inherited, want));

	// The task record.
	SAME(run_state);
	SAME(process_flags);
	SAME(extra_flags);
	SAME(trace_flags);
	SAME(big_lock_depth);
	// prio is the scheduler's set-up's (sched_child_prepare, faked here).
	SAME(static_nice_prio);
	SAME(normal_prio_value);
	SAME(rt_priority_value);
	SAME(sched_class_ptr);
	SAME(policy);
	SAME(nr_allowed_cpus);
	EXPECT_EQ(memcmp(&fast->allowed_cpus, &plain->allowed_cpus, sizeof(fast->allowed_cpus)), 0);
	SAME(se.vruntime);
	SAME(addr_space);
	SAME(active_addr_space);
	SAME(exit_phase);
	SAME(death_signal);
	SAME(parent_death_signal);
	SAME(bit_flags);
	EXPECT_EQ(fast->group_id, fast->thread_id);
	EXPECT_EQ(plain->group_id, plain->thread_id);
	SAME(birth_parent);
	SAME(report_parent);
	SAME_ROLE(thread_group_leader);
	EXPECT_TRUE(list_empty(&fast->child_list));
	EXPECT_TRUE(list_empty(&fast->traced_children));
	EXPECT_TRUE(list_empty(&fast->thread_link));
	SAME(pid_links[PIDTYPE_PGID].pid);
	SAME(pid_links[PIDTYPE_SID].pid);
	EXPECT_EQ(find_task_by_vpid(fast->thread_id), fast);
	EXPECT_EQ(find_task_by_vpid(plain->thread_id), plain);
	SAME(child_tid_set_addr);
	SAME(child_tid_clear_addr);
	for (auto &l : fast->cpu_timers)
		EXPECT_TRUE(list_empty(&l));
	EXPECT_STREQ(fast->comm, plain->comm);
	SAME(sysvsem_undo_list);
	SAME(fs);
	SAME(files);
	SAME(namespaces);
	SAME(cached_sigqueue);
	SAME(blocked_set.sig[0]);
	SAME(blocked_set.sig[1]);
	SAME(private_pending.signal[0]);
	SAME(private_pending.signal[1]);
	EXPECT_TRUE(list_empty(&fast->private_pending.list));
	SAME(utrace);
	SAME(utrace_flags);
	SAME(exec_ids[0]);
	SAME(exec_ids[1]);
	SAME(pi_blocked_on);
	SAME(io_context);
	SAME(robust_list_head);
	EXPECT_TRUE(list_empty(&fast->pi_records));
	SAME(pi_record_cache);
	SAME(default_timer_slack_ns);
	SAME(scm_work_list);
	EXPECT_EQ(fast->scm_work_list, nullptr);
	EXPECT_EQ(atomic_read(&fast->ref_count), atomic_read(&plain->ref_count));
	EXPECT_EQ(fast->real_cred->uid, plain->real_cred->uid);
	EXPECT_EQ(fast->cred->euid, plain->cred->euid);

	// The new signal records and action tables.
	EXPECT_NE(fast->group_signals, me->group_signals);
	EXPECT_EQ(memcmp(fast->group_signals->rlimits, plain->group_signals->rlimits,
			 sizeof(fast->group_signals->rlimits)),
		  0);
	EXPECT_EQ(fast->group_signals->oom_adj, plain->group_signals->oom_adj);
	EXPECT_EQ(fast->group_signals->leader_pid, task_pid(fast));
	EXPECT_EQ(fast->group_signals->next_target, fast);
	EXPECT_EQ(atomic_read(&fast->group_signals->ref_count), atomic_read(&plain->group_signals->ref_count));
	EXPECT_EQ(atomic_read(&fast->group_signals->live_threads), atomic_read(&plain->group_signals->live_threads));
	EXPECT_NE(fast->handlers, me->handlers);
	EXPECT_EQ(fast->handlers->action[1].handler, plain->handlers->action[1].handler);
	EXPECT_EQ(atomic_read(&fast->handlers->ref_count), atomic_read(&plain->handlers->ref_count));

	// The words of the thread state a kernel-thread child keeps.
	SAME(thread.pgdir);
	SAME(thread.dump_word);
	SAME(thread.debug_ctl0);
	SAME(thread.fp_status);
	SAME(thread.fp_exception_mode);
	SAME(thread.unaligned_mode);
	SAME(thread.dabr);
	EXPECT_EQ(fast->thread.dabr, 0xabc0u);

	// The stack's record and its end mark.
	struct task_stack_info *fi = task_stack_info_of(fast), *pi = task_stack_info_of(plain);
	EXPECT_EQ(fi->task, fast);
	EXPECT_EQ(pi->task, plain);
	EXPECT_EQ(fi->work_flags, pi->work_flags);
	EXPECT_EQ(*(u32 *)(fi + 1), STACK_END_MAGIC);

	// The counts: each fork one more thread, process and fork, and one more
	// user of the shared table and context.
	EXPECT_EQ(thread_count, threads_before + 2);
	EXPECT_EQ(process_counts, procs_before + 2);
	EXPECT_EQ(fork_count, forks_before + 2);
	EXPECT_EQ(atomic_read(&me->files->users), files_before + 2);
	EXPECT_EQ(me->fs->users, fs_before + 2);

	release_task(fast);
	release_task(plain);
	EXPECT_EQ(atomic_read(&me->files->users), files_before);
	EXPECT_EQ(me->fs->users, fs_before);
}

struct precondition_case {
	const char *name;
	unsigned long flags;
	bool user_frame, has_mm, traced;
	bool applies;
};

const precondition_case precondition_cases[] = {
	{"kthreadd's", CLONE_VM | CLONE_UNTRACED | CLONE_FS | CLONE_FILES | SIGCHLD, false, false, false, true},
	{"bare", CLONE_VM | CLONE_UNTRACED, false, false, false, true},
	{"thread", CLONE_VM | CLONE_SIGHAND | CLONE_THREAD, false, false, false, false},
	{"vfork", CLONE_VM | CLONE_VFORK | CLONE_UNTRACED, false, false, false, false},
	{"new namespace", CLONE_VM | CLONE_NEWNS | CLONE_UNTRACED, false, false, false, false},
	{"stopped", CLONE_VM | CLONE_STOPPED, false, false, false, false},
	{"user frame", CLONE_VM | CLONE_UNTRACED, true, false, false, false},
	{"parent with a space", CLONE_VM | CLONE_UNTRACED, false, true, false, false},
	{"traced parent", CLONE_VM | CLONE_UNTRACED, false, false, true, false},
};

TEST_F(FastFork, preconditions_send_other_forks_to_the_plain_path)
{
	for (const auto &c : precondition_cases) {
		struct trap_frame r = regs;
		if (c.user_frame)
			r.msr = MSR_PR;
		if (c.has_mm)
			cur()->addr_space = mm;
		if (c.traced)
			cur()->trace_flags |= PT_PTRACED;
		EXPECT_EQ(fork_fast_applies(c.flags, &r), c.applies) << c.name;
		cur()->addr_space = nullptr;
		cur()->trace_flags &= ~PT_PTRACED;
	}
}

} // namespace
