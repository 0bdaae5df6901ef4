// The process-attribute calls: resource limits, process groups and
// sessions, priorities, names, the file-creation mask and prctl.
#include "cred_fixture.h"
#include <orvane/utsname.h>
#include <orvane/nsproxy.h>
#include <orvane/fs_struct.h>
#include <orvane/fs.h>
#include <orvane/reboot.h>
#include "host_tasks.h"

namespace {
// Calls the process-attribute entry points directly, then compares their results with the fields
// of the current task, its signal group, its namespaces or the user buffer. The scheduler is
// booted before the base fixture builds the process, because the priority tests change nice values
// on a real run queue. Capabilities are granted just where a test needs them, which lets one test
// show both the refusal and the success. State shared beyond a single process, such as the host
// name, is put back at the end.
struct Sys : CredTest {
	// The scheduler as the boot leaves it: the priority calls change nice
	// values on the real run queue.
	void SetUp() override
	{
		host_sched_boot();
		CredTest::SetUp();
	}
	struct rlimit *rl() { return (struct rlimit *)user; }
	// Reaches the stored limit itself, past the checks and conversions of the calls.
	struct rlimit &limit(int r) { return cur()->group_signals->rlimits[r]; }
};
} // namespace

TEST_F(Sys, limits_are_read_written_and_checked)
{
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	*rl() = {100, 200};
	ASSERT_EQ(sys_setrlimit(RLIMIT_NOFILE, rl()), 0);
	*rl() = {};
	// The buffer was cleared first, so the values must come from the stored limit and not from the
	// earlier input.
	ASSERT_EQ(sys_ugetrlimit(RLIMIT_NOFILE, rl()), 0);
	EXPECT_EQ(rl()->rlim_cur, 100u);
	EXPECT_EQ(rl()->rlim_max, 200u);

	*rl() = {300, 200};
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, rl()), -EINVAL); // current above maximum
	*rl() = {100, 201};
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, rl()), -EPERM); // raising the maximum
	EXPECT_EQ(sys_setrlimit(16, rl()), -EINVAL);
	EXPECT_EQ(sys_ugetrlimit(16, rl()), -EINVAL);
	EXPECT_EQ(sys_getrlimit(16, rl()), -EINVAL);
	struct rlimit *bad = (struct rlimit *)(HOST_USER_BASE + 64 * HOST_USER_PAGE);
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, bad), -EFAULT);
	EXPECT_EQ(sys_ugetrlimit(RLIMIT_NOFILE, bad), -EFAULT);
	// The failed calls above must leave the stored limit as it was.
	EXPECT_EQ(limit(RLIMIT_NOFILE).rlim_max, 200u);

	// With CAP_SYS_RESOURCE the maximum may rise, but open files never
	// above nr_open.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_RESOURCE}));
	*rl() = {100, 4000};
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, rl()), 0);
	*rl() = {100, (u32)nr_open + 1};
	// One above nr_open is refused even with the capability that allowed 4000.
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, rl()), -EPERM);
}

TEST_F(Sys, a_cpu_limit_of_zero_becomes_one)
{
	*rl() = {0, RLIM_INFINITY};
	ASSERT_EQ(sys_setrlimit(RLIMIT_CPU, rl()), 0);
	EXPECT_EQ(limit(RLIMIT_CPU).rlim_cur, 1u);
	*rl() = {RLIM_INFINITY, RLIM_INFINITY};
	ASSERT_EQ(sys_setrlimit(RLIMIT_CPU, rl()), 0);
	// Infinity is stored unchanged; only zero is replaced.
	EXPECT_EQ(limit(RLIMIT_CPU).rlim_cur, RLIM_INFINITY);
}

TEST_F(Sys, the_old_getrlimit_clamps_infinity)
{
	limit(RLIMIT_AS) = {RLIM_INFINITY, RLIM_INFINITY};
	ASSERT_EQ(sys_getrlimit(RLIMIT_AS, rl()), 0);
	// The old call reports at most 0x7fffffff, the largest signed 32-bit value, while the newer
	// one passes infinity through as 0xffffffff.
	EXPECT_EQ(rl()->rlim_cur, 0x7fffffffu);
	EXPECT_EQ(rl()->rlim_max, 0x7fffffffu);
	ASSERT_EQ(sys_ugetrlimit(RLIMIT_AS, rl()), 0);
	EXPECT_EQ(rl()->rlim_cur, 0xffffffffu);
}

TEST_F(Sys, a_new_session_leads_its_own_group)
{
	struct task_struct *me = cur();
	s32 pid = task_pid_vnr(me);
	// The fixture's process already leads its group: it may not start a
	// session while the group exists.
	EXPECT_EQ(sys_setsid(), -EPERM);
	struct pid *other = pid_alloc(&init_pid_ns);
	// Moving the task to another group and session empties the group named after its own pid,
	// which is what blocked the first setsid.
	pid_link_change(me, PIDTYPE_PGID, other);
	pid_link_change(me, PIDTYPE_SID, other);
	EXPECT_EQ(sys_getpgrp(), pid_nr(other));
	// The new session and group both take the caller's pid, as the next four reads confirm.
	EXPECT_EQ(sys_setsid(), pid);
	EXPECT_EQ(sys_getsid(0), pid);
	EXPECT_EQ(sys_getpgid(0), pid);
	EXPECT_EQ(sys_getpgrp(), pid);
	EXPECT_EQ(sys_getsid(pid), pid);
	EXPECT_TRUE(me->group_signals->session_leader);
	EXPECT_EQ(sys_setsid(), -EPERM); // already a leader
	EXPECT_EQ(sys_getpgid(30000), -ESRCH);
	EXPECT_EQ(sys_getsid(30000), -ESRCH);
	// A session leader cannot change its group.
	EXPECT_EQ(sys_setpgid(0, 0), -EPERM);
	// The other record went with its last task.
}

TEST_F(Sys, setpgid_moves_a_child_or_oneself)
{
	struct task_struct *me = cur();
	s32 mypid = task_pid_vnr(me);
	test_process *kid = make_process(0);
	struct task_struct *k = kid->task;
	// setpgid accepts only the caller or one of its children, so the link is made by hand.
	k->birth_parent = me;
	// The child starts in the parent's group and session.
	pid_link_change(k, PIDTYPE_PGID, task_pid(me));
	pid_link_change(k, PIDTYPE_SID, task_pid(me));
	s32 kpid = task_pid_vnr(k);

	// A group of 0 means the target's own pid.
	EXPECT_EQ(sys_setpgid(kpid, 0), 0); // its own group
	EXPECT_EQ(sys_getpgid(kpid), kpid);
	EXPECT_EQ(sys_setpgid(kpid, mypid), 0); // and back
	EXPECT_EQ(sys_getpgid(kpid), mypid);
	EXPECT_EQ(sys_setpgid(kpid, 29999), -EPERM); // no such group
	EXPECT_EQ(sys_setpgid(kpid, -1), -EINVAL);
	EXPECT_EQ(sys_setpgid(30000, 0), -ESRCH);

	k->bit_flags |= TBIT_DID_EXEC;
	// A child that has already run exec can no longer be moved by its parent, and this has its own
	// error code.
	EXPECT_EQ(sys_setpgid(kpid, 0), -EACCES);
	k->bit_flags &= ~TBIT_DID_EXEC;
	// Not a child: only oneself may be moved.
	k->birth_parent = &init_task;
	// A process that is not a child is reported as if it did not exist.
	EXPECT_EQ(sys_setpgid(kpid, 0), -ESRCH);
	// A child in another session.
	k->birth_parent = me;
	struct pid *elsewhere = pid_alloc(&init_pid_ns);
	pid_link_change(k, PIDTYPE_SID, elsewhere);
	// The parent link is right again, so the differing session alone causes this refusal.
	EXPECT_EQ(sys_setpgid(kpid, 0), -EPERM);

	fake_current = me;
	destroy_process(kid);
}

TEST_F(Sys, priorities_report_twenty_minus_nice)
{
	cur()->static_nice_prio = NICE_TO_PRIO(19);
	// The result is 20 minus nice, so the range -20 to 19 becomes 40 to 1 and never looks like a
	// negative error.
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0), 1);
	cur()->static_nice_prio = NICE_TO_PRIO(-20);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, task_pid_vnr(cur())), 40);
	EXPECT_EQ(sys_getpriority(PRIO_PGRP, 0), 40);
	EXPECT_EQ(sys_getpriority(3, 0), -EINVAL);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 30000), -ESRCH);
	EXPECT_EQ(sys_getpriority(PRIO_USER, 31337), -ESRCH); // no such user
	// Starts the setting half from nice 0, so that 5 is a lowering of priority and -5 a raise.
	cur()->static_nice_prio = NICE_TO_PRIO(0);

	// Lowering nice needs the limit or CAP_SYS_NICE; another user's task
	// needs CAP_SYS_NICE.
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, 5), 0);
	// Raising one's own priority gives -EACCES, while touching another user's task below gives
	// -EPERM.
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0, -5), -EACCES);
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 30000, 5), -ESRCH);
	EXPECT_EQ(sys_setpriority(7, 0, 5), -EINVAL);
	test_process *other = make_process(0);
	// The other process's credentials are edited in place because become acts on the current task
	// only.
	const_cast<struct cred *>(other->task->real_cred)->uid = 4000;
	const_cast<struct cred *>(other->task->real_cred)->euid = 4000;
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, task_pid_vnr(other->task), 5), -EPERM);
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_NICE}));
	// A value below -20 is accepted and not refused.
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, task_pid_vnr(other->task), -30), 0);
	fake_current = cur();
	destroy_process(other);
}

TEST_F(Sys, host_and_domain_names)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_ADMIN}));
	struct new_utsname *uts = &cur()->namespaces->uts_ns->name;
	// The names belong to the namespace, not to the test's process, so a full copy is kept for
	// restoring.
	struct new_utsname saved = *uts;
	EXPECT_STREQ(uts->sysname, "Orvane");
	EXPECT_STREQ(uts->machine, "ppc");

	memset(user, 'h', 65);
	EXPECT_EQ(sys_sethostname((char *)user, 65), -EINVAL);
	EXPECT_EQ(sys_sethostname((char *)user, -1), -EINVAL);
	ASSERT_EQ(sys_sethostname((char *)user, 64), 0);
	// All 64 bytes are kept and the string still ends, so the field has room for a terminator
	// beyond the limit.
	EXPECT_EQ(strlen(uts->nodename), 64u);
	memcpy(user, "edge", 4);
	// The length alone ends the name: the buffer still holds the letter h after these four bytes.
	ASSERT_EQ(sys_sethostname((char *)user, 4), 0);
	EXPECT_STREQ(uts->nodename, "edge");
	EXPECT_EQ(uts->nodename[5], 0); // the rest is cleared
	EXPECT_EQ(sys_sethostname((char *)(HOST_USER_BASE + 64 * HOST_USER_PAGE), 4), -EFAULT);
	// A faulting copy leaves the previous name whole.
	EXPECT_STREQ(uts->nodename, "edge");

	memcpy(user, "vrf.example", 11);
	ASSERT_EQ(sys_setdomainname((char *)user, 11), 0);
	EXPECT_STREQ(uts->domainname, "vrf.example");

	memset(user + 100, 'x', 10);
	ASSERT_EQ(uts_gethostname_copy((char *)user + 100, 3), 0);
	// With length 3 no terminator is written, so the filler x follows directly.
	EXPECT_EQ(memcmp(user + 100, "edgx", 4), 0); // only len bytes
	ASSERT_EQ(uts_gethostname_copy((char *)user + 100, 64), 0);
	EXPECT_STREQ((char *)user + 100, "edge");
	EXPECT_EQ(uts_gethostname_copy((char *)user, -1), -EINVAL);
	*uts = saved;
}

TEST_F(Sys, umask_exchanges_the_mask)
{
	cur()->fs->umask = 022;
	// Bits above 0777 are dropped, and the old mask is returned.
	EXPECT_EQ(sys_umask(0777777), 022);
	EXPECT_EQ(cur()->fs->umask, 0777u);
	EXPECT_EQ(sys_umask(0), 0777);
}

TEST_F(Sys, getcpu_and_usage)
{
	u32 *w = (u32 *)user;
	// Preset to 9 so that the zeros below prove a write.
	w[0] = w[1] = 9;
	EXPECT_EQ(sys_getcpu(w, w + 1, nullptr), 0);
	EXPECT_EQ(w[0], 0u);
	EXPECT_EQ(w[1], 0u);
	// Each output is optional, and null skips it.
	EXPECT_EQ(sys_getcpu(nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(sys_getcpu((u32 *)(HOST_USER_BASE + 64 * HOST_USER_PAGE), nullptr, nullptr), -EFAULT);

	// 2.5 s of run time, all sampled as user ticks (jiffies)
	cur()->acct.utime = 2500;
	// The precise run time is in nanoseconds, 2500 times one million, and matches the 2500 ticks
	// of one millisecond above.
	cur()->se.sum_exec_runtime = 2500ull * 1000000;
	cur()->acct.nvcsw = 3;
	cur()->group_signals->cutime = 1000;
	struct rusage *ru = (struct rusage *)user;
	ASSERT_EQ(sys_getrusage(RUSAGE_SELF, ru), 0);
	EXPECT_EQ(ru->ru_utime_sec, 2);
	EXPECT_EQ(ru->ru_utime_usec, 500000);
	EXPECT_EQ(ru->ru_nvcsw, 3);
	ASSERT_EQ(sys_getrusage(RUSAGE_CHILDREN, ru), 0);
	EXPECT_EQ(ru->ru_utime_sec, 1);
	// The task's own 3 switches must not appear in the children's figures.
	EXPECT_EQ(ru->ru_nvcsw, 0);
	ASSERT_EQ(sys_getrusage(RUSAGE_THREAD, ru), 0);
	EXPECT_EQ(ru->ru_utime_sec, 2);
	EXPECT_EQ(sys_getrusage(2, ru), -EINVAL);
	EXPECT_EQ(sys_getrusage(RUSAGE_BOTH, ru), -EINVAL); // the kernel's own
	struct rusage both;
	task_rusage_collect(cur(), RUSAGE_BOTH, &both);
	// Own and children's time add up: 2.5 s plus 1 s is 3.5 s, hence 3 whole seconds.
	EXPECT_EQ(both.ru_utime_sec, 3);

	struct tms *t = (struct tms *)user;
	sys_times(t);
	// 2500 ms divided by 10 ms gives 250, and the children's 1000 ms gives 100.
	EXPECT_EQ(t->tms_utime, 250); // clock ticks of 10 ms
	EXPECT_EQ(t->tms_cutime, 100);
	EXPECT_EQ(sys_times((struct tms *)(HOST_USER_BASE + 64 * HOST_USER_PAGE)), -EFAULT);
}

// The times follow the precise run time, split as the tick samples are;
// the resident maximum is at least what is resident now.
TEST_F(Sys, usage_times_are_scaled_and_rss_current)
{
	struct task_struct *me = cur();
	me->acct.utime = 3;
	me->acct.stime = 1;
	// Earlier reported times are cleared so that they cannot influence the split.
	me->acct.prev_utime = me->acct.prev_stime = 0;
	me->group_signals->prev_utime = me->group_signals->prev_stime = 0;
	// Three of the four sampled ticks were user time, so 8 ms splits into 6 ms user and 2 ms
	// system.
	me->se.sum_exec_runtime = 8 * 1000000; // 8 ms, 8 ticks
	struct rusage r;
	task_rusage_collect(me, RUSAGE_SELF, &r);
	EXPECT_EQ(r.ru_utime_usec, 6000);
	EXPECT_EQ(r.ru_stime_usec, 2000);
	task_rusage_collect(me, RUSAGE_THREAD, &r);
	EXPECT_EQ(r.ru_utime_usec, 6000);
	EXPECT_EQ(r.ru_stime_usec, 2000);

	struct mm_struct *mm = me->addr_space;
	unsigned long file = mm->file_rss, anon = mm->anon_rss, mark = mm->hiwater_rss;
	mm->file_rss = 5;
	mm->anon_rss = 7;
	mm->hiwater_rss = 3;
	task_rusage_collect(me, RUSAGE_SELF, &r);
	// The 5 file and 7 anonymous pages exceed the recorded mark of 3, so 12 pages of 4 KB are
	// reported; once the mark is 20 it wins.
	EXPECT_EQ(r.ru_maxrss, 12 * 4);
	mm->hiwater_rss = 20;
	task_rusage_collect(me, RUSAGE_SELF, &r);
	EXPECT_EQ(r.ru_maxrss, 20 * 4);
	task_rusage_collect(me, RUSAGE_CHILDREN, &r);
	EXPECT_EQ(r.ru_maxrss, 0);
	// The memory counters are restored because the address space is still to be torn down with its
	// real values.
	mm->file_rss = file;
	mm->anon_rss = anon;
	mm->hiwater_rss = mark;
}

TEST_F(Sys, prctl_options)
{
	// Options are passed as plain numbers here. Option 1 stores a signal number, option 2 writes
	// it to user memory, and 65 is out of range.
	EXPECT_EQ(sys_prctl(1, 65, 0, 0, 0), -EINVAL);
	ASSERT_EQ(sys_prctl(1, 15, 0, 0, 0), 0);
	u32 *w = (u32 *)user;
	ASSERT_EQ(sys_prctl(2, (unsigned long)w, 0, 0, 0), 0);
	EXPECT_EQ(w[0], 15u);
	EXPECT_EQ(sys_prctl(2, HOST_USER_BASE + 64 * HOST_USER_PAGE, 0, 0, 0), -EFAULT);

	// Option 4 accepts only 0 or 1, and option 3 returns the stored value directly.
	EXPECT_EQ(sys_prctl(4, 2, 0, 0, 0), -EINVAL);
	ASSERT_EQ(sys_prctl(4, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(3, 0, 0, 0, 0), 0);
	ASSERT_EQ(sys_prctl(4, 1, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(3, 0, 0, 0, 0), 1);

	EXPECT_EQ(sys_prctl(13, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(14, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(14, 1, 0, 0, 0), -EINVAL);

	strcpy((char *)user, "a-very-long-command-name");
	ASSERT_EQ(sys_prctl(15, (unsigned long)user, 0, 0, 0), 0);
	// The name is cut to 15 characters plus a terminator, from the 24 given.
	EXPECT_STREQ(cur()->comm, "a-very-long-com");
	memset(user + 100, 0x55, 16);
	ASSERT_EQ(sys_prctl(16, (unsigned long)user + 100, 0, 0, 0), 0);
	EXPECT_STREQ((char *)user + 100, "a-very-long-com");
	EXPECT_EQ(sys_prctl(15, HOST_USER_BASE + 64 * HOST_USER_PAGE, 0, 0, 0), -EFAULT);

	cur()->default_timer_slack_ns = 50000;
	ASSERT_EQ(sys_prctl(29, 1234, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(30, 0, 0, 0, 0), 1234);
	// Setting 0 does not store 0 but returns to the task's default, 50000.
	ASSERT_EQ(sys_prctl(29, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(30, 0, 0, 0, 0), 50000);

	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1});
	EXPECT_EQ(sys_prctl(18, 0, 0, 0, 0), -EPERM);
	// The refused call must not have set the flag.
	EXPECT_EQ(cur()->inherited.fault_notify, 0);
	become({1000, 1000, 1000, 1000}, {1, 1, 1, 1}, caps_of({CAP_SYS_ADMIN}));
	EXPECT_EQ(sys_prctl(18, 0, 0, 0, 0), 0);
	EXPECT_EQ(cur()->inherited.fault_notify, 1);

	// Unsupported options share one error; the number is printed because the loop hides which one
	// failed.
	for (int bad : {0, 9, 10, 24, 25, 26, 27, 28, 35, 1000})
		EXPECT_EQ(sys_prctl(bad, 0, 0, 0, 0), -EINVAL) << bad;
}

TEST_F(Sys, machine_check_kill_policy)
{
	// The rows build on each other: each starts from the policy the previous one left, so the
	// order matters. A failing row repeats the policy before it, as when mode 7 leaves 0 in place.
	struct {
		unsigned long a2, a3, a4;
		long result;
		long policy; // read back by option 34
	} steps[] = {
		{1, 1, 0, 0, 1},       // early
		{1, 0, 0, 0, 0},       // late
		{1, 7, 0, -EINVAL, 0}, // bad mode keeps the policy bit
		{1, 2, 0, 0, 2},       // default again
		{1, 1, 0, 0, 1},
		{0, 1, 0, -EINVAL, 1},
		{0, 0, 0, 0, 2},       // clear
		{2, 0, 0, -EINVAL, 2},
		{1, 1, 1, -EINVAL, 2}, // a4 must be 0
	};
	// With neither flag set the policy reads 2, the default.
	cur()->process_flags &= ~(PF_MCE_PROCESS | PF_MCE_EARLY);
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 2);
	for (const auto &s : steps) {
		EXPECT_EQ(sys_prctl(33, s.a2, s.a3, s.a4, 0), s.result) << s.a2 << "," << s.a3;
		EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), s.policy) << s.a2 << "," << s.a3;
	}
	EXPECT_EQ(sys_prctl(34, 1, 0, 0, 0), -EINVAL);
}

TEST_F(Sys, reboot_checks_privilege_before_the_magic_numbers)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_ADMIN}));
	// The magic numbers are wrong too, so -EPERM proves that the capability is checked first.
	EXPECT_EQ(sys_reboot(0, 0, REBOOT_CMD_RESTART, nullptr), -EPERM);
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_BOOT}));
	EXPECT_EQ(sys_reboot(0xfee1deae, REBOOT_MAGIC2, REBOOT_CMD_RESTART, nullptr), -EINVAL);
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, 0x28121968, REBOOT_CMD_RESTART, nullptr), -EINVAL);
	// The magic constants are the defined ones from here on, so the command itself is what gets
	// refused.
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2C, 0x12345678, nullptr), -EINVAL);
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_KEXEC, nullptr), -EINVAL);
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2A, REBOOT_CMD_CAD_OFF, nullptr), 0);
	EXPECT_EQ(c_a_d, 0);
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2B, REBOOT_CMD_CAD_ON, nullptr), 1 - 1);
	EXPECT_EQ(c_a_d, 1);
	// This command reads a string from user memory, and the fault returns before any restart, so
	// the test program survives.
	EXPECT_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2,
				 (void *)(HOST_USER_BASE + 64 * HOST_USER_PAGE)),
		  -EFAULT);
}

TEST_F(Sys, a_power_off_without_a_hook_halts)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, caps_of({CAP_SYS_BOOT}));
	// The call runs in a child process because it never returns. Status 3 is what
	// machine_halt_stop exits with, while machine_power_off would give 4, so the code shows that
	// the request fell back to a halt.
	EXPECT_EXIT(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_POWER_OFF, nullptr),
		    ::testing::ExitedWithCode(3), "System halted");
}
