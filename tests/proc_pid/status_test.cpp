// /proc/<pid>/stat, statm and status of the task tests' processes, field
// by field.
#include "proc_pid_fixture.h"
#include <orvane/sched_signal.h>
#include <orvane/resource.h>
#include <cstring>

namespace {

struct StatusTest : ProcPidTest {
	struct mm_struct *mm() { return cur()->addr_space; }
	void fill_mm()
	{
		struct mm_struct *m = mm();
		m->total_vm = 100;
		m->hiwater_vm = 120;
		m->locked_vm = 3;
		m->file_rss = 10;
		m->anon_rss = 20;
		m->hiwater_rss = 25;
		m->shared_vm = 5;
		m->stack_vm = 7;
		m->exec_vm = 9;
		m->nr_ptes = 2;
		m->start_code = 0x10000000;
		m->end_code = 0x10003001; // four pages once aligned
		m->start_stack = 0x7fff0000;
	}
};

} // namespace

TEST_F(StatusTest, statm_counts_pages_and_a_kernel_thread_shows_zeros)
{
	fill_mm();
	EXPECT_EQ(show(proc_statm_show, cur()), "100 30 10 4 0 95 0\n");
	test_process *kt = make_process(0);
	mmput(kt->task->addr_space);
	kt->task->addr_space = nullptr;
	EXPECT_EQ(show(proc_statm_show, kt->task), "0 0 0 0 0 0 0\n");
	destroy_process(kt);
}

TEST_F(StatusTest, stat_fields_of_the_process_form)
{
	fill_mm();
	own_ids(cur());
	struct task_struct *t = cur();
	strcpy(t->comm, "a b)c");
	t->run_state = TASK_INTERRUPTIBLE;
	t->acct.min_flt = 11;
	t->acct.maj_flt = 12;
	t->acct.utime = 1000; // ticks of 1 ms: 100 clock ticks
	t->acct.stime = 2000;
	t->group_signals->cmin_flt = 5;
	t->group_signals->cmaj_flt = 6;
	t->group_signals->min_flt = 100; // exited threads
	t->group_signals->cutime = 300;
	t->group_signals->rlimits[RLIMIT_RSS].rlim_cur = 4096;
	t->private_pending.signal[0] = 0x80000001u; // signal 32 is past the field
	t->blocked_set.sig[0] = 0x4;
	sighand_actions_private(t->handlers)[9].handler = SIG_IGN; // signal 10
	t->death_signal = 17;
	t->rt_priority_value = 3;
	t->policy = SCHED_FIFO;
	t->process_flags = 0x40;

	auto f = stat_fields(show(proc_tgid_stat_show, t));
	ASSERT_EQ(f.size(), 44u) << "field count";
	EXPECT_EQ(f[0], std::to_string(task_pid_nr(t)));
	EXPECT_EQ(f[1], "a b)c");
	EXPECT_EQ(f[2], "S");
	EXPECT_EQ(f[3], "0"); // the parent is the boot task, pid 0
	EXPECT_EQ(f[4], std::to_string(task_pid_nr(t))); // own process group
	EXPECT_EQ(f[5], std::to_string(task_pid_nr(t)));
	EXPECT_EQ(f[6], "0");  // no terminal
	EXPECT_EQ(f[7], "-1"); // no foreground group
	EXPECT_EQ(f[8], "64");
	EXPECT_EQ(f[9], "111"); // own faults plus those of exited threads
	EXPECT_EQ(f[10], "5");
	EXPECT_EQ(f[11], "12");
	EXPECT_EQ(f[12], "6");
	EXPECT_EQ(f[15], "30");
	EXPECT_EQ(f[19], "1"); // threads
	EXPECT_EQ(f[20], "0");
	EXPECT_EQ(f[22], "409600"); // mapped bytes
	EXPECT_EQ(f[23], "30");
	EXPECT_EQ(f[24], "4096");
	EXPECT_EQ(f[25], std::to_string(0x10000000));
	EXPECT_EQ(f[26], std::to_string(0x10003001));
	EXPECT_EQ(f[27], std::to_string(0x7fff0000));
	EXPECT_EQ(f[30], "1"); // signal 1 pending, signal 32 cut off
	EXPECT_EQ(f[31], "4");
	EXPECT_EQ(f[32], std::to_string(1 << 9));
	EXPECT_EQ(f[33], "2"); // the fixture's handler for signal 2
	EXPECT_EQ(f[35], "0");
	EXPECT_EQ(f[36], "0");
	EXPECT_EQ(f[37], "17");
	EXPECT_EQ(f[38], "0");
	EXPECT_EQ(f[39], "3");
	EXPECT_EQ(f[40], "1");
	EXPECT_EQ(f[41], "0");
}

TEST_F(StatusTest, thread_form_shows_the_tasks_own_counts)
{
	struct task_struct *t = cur();
	t->acct.min_flt = 11;
	t->group_signals->min_flt = 100;
	t->acct.utime = 1000;
	auto f = stat_fields(show(proc_tid_stat_show, t));
	ASSERT_EQ(f.size(), 44u);
	EXPECT_EQ(f[9], "11");
	EXPECT_EQ(f[13], "100");
}

TEST_F(StatusTest, a_reader_without_access_sees_masked_addresses)
{
	test_process *other = make_other();
	struct mm_struct *m = other->task->addr_space;
	m->start_code = 0x10000000;
	m->end_code = 0x10001000;
	m->start_stack = 0x7fff0000;
	auto f = stat_fields(show(proc_tgid_stat_show, other->task));
	ASSERT_EQ(f.size(), 44u);
	EXPECT_EQ(f[25], "1");
	EXPECT_EQ(f[26], "1");
	EXPECT_EQ(f[27], "0");
	EXPECT_EQ(f[28], "0");
	EXPECT_EQ(f[29], "0");
	EXPECT_EQ(f[34], "4294967295");
	destroy_process(other);
}

TEST_F(StatusTest, a_zombie_shows_its_state_and_no_memory)
{
	fill_mm();
	test_process *z = make_process(0);
	mmput(z->task->addr_space);
	z->task->addr_space = nullptr;
	z->task->exit_phase = EXIT_ZOMBIE;
	auto f = stat_fields(show(proc_tgid_stat_show, z->task));
	ASSERT_EQ(f.size(), 44u);
	EXPECT_EQ(f[2], "Z");
	for (int i : {22, 23, 25, 26, 27, 28, 29})
		EXPECT_EQ(f[i], "0") << "field " << i + 1;
	EXPECT_NE(show(proc_status_show, z->task).find("State:\tZ (zombie)\n"), std::string::npos);
	EXPECT_EQ(show(proc_statm_show, z->task), "0 0 0 0 0 0 0\n");
	z->task->exit_phase = 0;
	destroy_process(z);
}

TEST_F(StatusTest, state_names_follow_the_highest_bit)
{
	struct {
		s32 run;
		u32 exit;
		const char *name;
	} cases[] = {
		{TASK_RUNNING, 0, "R (running)"},
		{TASK_RUNNING_MUTEX, 0, "M (running-mutex)"},
		{TASK_INTERRUPTIBLE, 0, "S (sleeping)"},
		{TASK_UNINTERRUPTIBLE, 0, "D (disk sleep)"},
		{TASK_STOPPED, 0, "T (stopped)"},
		{TASK_TRACED, 0, "t (tracing stop)"},
		{TASK_INTERRUPTIBLE | __TASK_STOPPED, 0, "T (stopped)"},
		{TASK_RUNNING, EXIT_ZOMBIE, "Z (zombie)"},
		{TASK_RUNNING, EXIT_DEAD, "X (dead)"},
	};
	struct task_struct t = {};
	for (auto &c : cases) {
		t.run_state = c.run;
		t.exit_phase = c.exit;
		EXPECT_STREQ(task_state_name(&t), c.name) << c.run << "/" << c.exit;
	}
}

TEST_F(StatusTest, status_lines_in_order)
{
	fill_mm();
	struct task_struct *t = cur();
	strcpy(t->comm, "x\\y\nz");
	t->acct.nvcsw = 7;
	t->acct.nivcsw = 8;
	t->private_pending.signal[1] = 0x80000000u; // signal 64
	t->private_pending.signal[0] = 0x1u;        // signal 1
	t->group_signals->group_pending.signal[0] = 0x10u;
	sighand_actions_private(t->handlers)[9].handler = SIG_IGN;
	struct cred *c = prepare_creds();
	c->uid = 1;
	c->euid = 2;
	c->suid = 3;
	c->fsuid = 4;
	c->gid = 5;
	c->egid = 6;
	c->sgid = 7;
	c->fsgid = 8;
	c->cap_effective.cap[0] = 0x21;
	c->cap_effective.cap[1] = 0x3;
	ASSERT_EQ(commit_creds(c), 0);
	std::string s = show(proc_status_show, t);
	int pid = task_pid_nr(t);
	std::string want = "Name:\tx\\\\y\\nz\n"
			   "State:\tR (running)\n"
			   "Tgid:\t" + std::to_string(pid) + "\n"
			   "Pid:\t" + std::to_string(pid) + "\n"
			   "PPid:\t0\nTracerPid:\t0\n"
			   "Uid:\t1\t2\t3\t4\nGid:\t5\t6\t7\t8\n"
			   "Utrace:\t0\n"
			   "FDSize:\t32\nGroups:\t\n"
			   "VmPeak:\t     480 kB\nVmSize:\t     400 kB\nVmLck:\t      12 kB\nVmHWM:\t     120 kB\n"
			   "VmRSS:\t     120 kB\nVmData:\t     352 kB\nVmStk:\t      28 kB\nVmExe:\t      16 kB\n"
			   "VmLib:\t      20 kB\nVmPTE:\t       8 kB\n"
			   "Threads:\t1\n"
			   "SigQ:\t0/" + std::to_string(t->group_signals->rlimits[RLIMIT_SIGPENDING].rlim_cur) + "\n"
			   "SigPnd:\t8000000000000001\n"
			   "ShdPnd:\t0000000000000010\n"
			   "SigBlk:\t0000000000000000\n"
			   "SigIgn:\t0000000000000200\n"
			   "SigCgt:\t0000000000000002\n"
			   "CapInh:\t0000000000000000\n"
			   "CapPrm:\t0000000000000000\n"
			   "CapEff:\t0000000300000021\n";
	ASSERT_GE(s.size(), want.size());
	EXPECT_EQ(s.substr(0, want.size()), want);
	std::string tail = s.substr(want.size());
	EXPECT_EQ(tail.substr(0, 8), "CapBnd:\t");
	EXPECT_NE(tail.find("\nvoluntary_ctxt_switches:\t7\nnonvoluntary_ctxt_switches:\t8\n"), std::string::npos);
	// stat keeps the name as it is
	EXPECT_EQ(stat_fields(show(proc_tid_stat_show, t))[1], "x\\y\nz");
}

TEST_F(StatusTest, vmlib_does_not_wrap_when_the_code_range_passes_the_executable_areas)
{
	fill_mm();
	mm()->exec_vm = 3; // 12 kB of executable areas against 16 kB of code range
	std::string s = show(proc_status_show, cur());
	EXPECT_NE(s.find("\nVmExe:\t      16 kB\nVmLib:\t       0 kB\n"), std::string::npos) << s;
}
