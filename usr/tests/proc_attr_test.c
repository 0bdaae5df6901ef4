/* Process attributes through real system calls: resource limits, sessions
 * and process groups, prctl, the file-creation mask, the system's names,
 * scheduling policy and priorities, and the CPU time of children. Checks
 * that change what this process keeps run in forked children. */
#include "rt_proc.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/signal.h>

/* A pid the checks expect no process, group or session to have. Were it in use, the lookups below
   would not fail with ESRCH. */
#define NO_PID 99999

/* Splits the time because tv_nsec must stay below one second: 4000 gives {4, 0} and 200 gives {0,
   200000000}. A sleep cut short by a signal is not resumed. */
static void sleep_ms(int ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	nanosleep(&t, NULL);
}

/* Resource limits. */

static void rlimit_values(void)
{
	/* Both records start at 1, so the large values checked below can only have been written by the
	   calls. */
	struct rlimit l = {1, 1}, o = {1, 1};
	int a = getrlimit(RLIMIT_CPU, &l), b = old_getrlimit(RLIMIT_CPU, &o);
	/* The old call reports no limit as 0x7fffffff, the largest signed 32-bit value, where the new
	   one gives RLIM_INFINITY. */
	ut_case("getrlimit-infinity", a == 0 && b == 0 && l.rlim_cur == RLIM_INFINITY && l.rlim_max == RLIM_INFINITY &&
					      o.rlim_cur == 0x7fffffffu && o.rlim_max == 0x7fffffffu,
		"new %x/%x old %x/%x", l.rlim_cur, l.rlim_max, o.rlim_cur, o.rlim_max);
	/* A soft limit above the hard one, which setrlimit must refuse with EINVAL. */
	struct rlimit bad = {10, 5};
	a = getrlimit(RLIM_NLIMITS, &l);
	/* Each errno is saved before the next call, which may overwrite it. Only the last failure can
	   be read from errno directly in the check. */
	int ea = errno;
	b = old_getrlimit(RLIM_NLIMITS, &l);
	int eb = errno;
	int c = setrlimit(RLIM_NLIMITS, &l);
	int ec = errno;
	int d = setrlimit(RLIMIT_NOFILE, &bad);
	int ed = errno;
	/* Address 0x10 lies in the first page, which is expected to be unmapped, so the kernel's copy
	   must fail with EFAULT. The later cases use the same address for the same purpose. */
	int e = getrlimit(RLIMIT_NOFILE, (struct rlimit *)0x10);
	int ee = errno;
	int f = setrlimit(RLIMIT_NOFILE, (struct rlimit *)0x10);
	ut_case("rlimit-errors", a < 0 && ea == EINVAL && b < 0 && eb == EINVAL && c < 0 && ec == EINVAL && d < 0 &&
					 ed == EINVAL && e < 0 && ee == EFAULT && f < 0 && errno == EFAULT,
		"%d/%d %d/%d %d/%d %d/%d %d/%d %d/%d", a, ea, b, eb, c, ec, d, ed, e, ee, f, errno);
}

/* Without privilege the soft limit moves up to the hard one, and a lowered
 * hard limit stays lowered. */
static int rlimit_unprivileged(void)
{
	/* The limits are set while still root; setresuid then gives up the real, effective and saved
	   ids together, so there is no way back. That is why this runs in a child. */
	struct rlimit l = {64, 128}, g;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0 && setresuid(1000, 1000, 1000) == 0, "setup errno=%d", errno);
	l.rlim_cur = 128;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0, "soft up to hard errno=%d", errno);
	l.rlim_cur = 64;
	l.rlim_max = 100;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0, "lower hard errno=%d", errno);
	l.rlim_max = 128;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) < 0 && errno == EPERM, "raise hard again errno=%d", errno);
	/* The refused call must have changed nothing: the limits are still the 64/100 of the last
	   successful one. */
	PCHECK(getrlimit(RLIMIT_NOFILE, &g) == 0 && g.rlim_cur == 64 && g.rlim_max == 100, "limit %u/%u", g.rlim_cur, g.rlim_max);
	return 1;
}

static int rlimit_root(void)
{
	/* 1048577 is one above the highest hard limit the kernel takes for open files, so even root
	   gets EPERM; 1048576 itself is accepted. */
	struct rlimit l = {64, 1048577}, g;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) < 0 && errno == EPERM, "above nr_open errno=%d", errno);
	l.rlim_max = 1048576;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0, "at nr_open errno=%d", errno);
	l.rlim_max = 200;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0, "lower errno=%d", errno);
	l.rlim_max = 300;
	PCHECK(setrlimit(RLIMIT_NOFILE, &l) == 0, "root raises the hard limit: errno=%d", errno);
	/* A CPU limit of 0 would never fire: it is stored as 1 second. */
	l.rlim_cur = 0;
	l.rlim_max = RLIM_INFINITY;
	PCHECK(setrlimit(RLIMIT_CPU, &l) == 0 && getrlimit(RLIMIT_CPU, &g) == 0 && g.rlim_cur == 1 &&
		       g.rlim_max == RLIM_INFINITY,
	       "cpu limit %u/%u errno=%d", g.rlim_cur, g.rlim_max, errno);
	return 1;
}

/* The limits their users enforce: open files and processes per user. */
static int rlimit_enforced(void)
{
	struct rlimit files = {8, 8}, procs = {1, 1};
	PCHECK(setrlimit(RLIMIT_NOFILE, &files) == 0, "setrlimit errno=%d", errno);
	int n = 0, fd, last = -1;
	/* The count bounds the loop if the limit is not enforced. In that case fd is still a valid
	   descriptor when the loop ends and the check below fails. */
	while ((fd = open("/tests/proc_attr_test", O_RDONLY, 0)) >= 0 && n < 20) {
		last = fd;
		n++;
	}
	/* A limit of 8 allows descriptors 0 to 7, so the last open that works must return 7, however
	   many were open at the start. */
	PCHECK(fd < 0 && errno == EMFILE && last == 7, "open stopped at fd %d (last %d) errno=%d", fd, last, errno);
	/* Root is not held to the process limit, so the user id goes first. Lowering one's own limit
	   to 1 needs no privilege, and this process already uses up that one place. */
	PCHECK(setresuid(1000, 1000, 1000) == 0 && setrlimit(RLIMIT_NPROC, &procs) == 0, "drop errno=%d", errno);
	/* If the fork does succeed, the child leaves at once and the parent's check reports the pid. */
	int pid = fork();
	if (pid == 0)
		_exit(0);
	PCHECK(pid < 0 && errno == EAGAIN, "fork at the process limit: %d errno=%d", pid, errno);
	return 1;
}

/* A CPU limit of one second: the spinning child gets SIGXCPU. */
static void cpu_limit_fires(void)
{
	int pid = fork();
	if (pid == 0) {
		/* The soft limit of 1 second sends SIGXCPU, whose default action ends the process. The
		   hard limit of 3 lies well above it, so its SIGKILL should not come first. */
		struct rlimit l = {1, 3};
		if (setrlimit(RLIMIT_CPU, &l) < 0)
			_exit(2);
		uint32_t start = times(NULL);
		volatile uint32_t spin = 0;
		/* The bound is elapsed time, about 4 seconds at 100 ticks a second. A child that never
		   gets the signal exits with 3 and the parent is not left waiting. */
		while (times(NULL) - start < 400)
			spin++;
		_exit(3);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("rlimit-cpu-fires", w == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGXCPU, "status 0x%x", st);
}

/* Sessions and process groups. */

static int setsid_new_session(void)
{
	int me = getpid();
	PCHECK(setsid() == me, "setsid errno=%d", errno);
	PCHECK(getsid(0) == me && getpgrp() == me && getpgid(0) == me && getsid(me) == me, "sid %d pgrp %d",
	       getsid(0), getpgrp());
	/* The first setsid made this process a group leader, so a second one must fail; a session
	   leader may not change its group either. */
	PCHECK(setsid() < 0 && errno == EPERM, "second setsid errno=%d", errno);
	PCHECK(setpgid(0, 0) < 0 && errno == EPERM, "setpgid of a session leader errno=%d", errno);
	return 1;
}

static int setsid_group_leader(void)
{
	int me = getpid(), sid = getsid(0);
	/* Leading a group without a new session is allowed, but it then rules out setsid, and the
	   session must stay as it was. */
	PCHECK(setpgid(0, 0) == 0 && getpgrp() == me, "setpgid errno=%d pgrp %d", errno, getpgrp());
	PCHECK(setsid() < 0 && errno == EPERM && getsid(0) == sid, "setsid of a group leader errno=%d", errno);
	return 1;
}

static int setpgid_not_child(void)
{
	/* setpgid reaches only the caller and its children, so the parent's pid, though it exists,
	   gives the same ESRCH as a missing one. */
	PCHECK(setpgid(getppid(), 0) < 0 && errno == ESRCH, "parent errno=%d", errno);
	PCHECK(setpgid(0, -1) < 0 && errno == EINVAL, "negative group errno=%d", errno);
	PCHECK(setpgid(NO_PID, 0) < 0 && errno == ESRCH, "missing pid errno=%d", errno);
	return 1;
}

static void pgid_lookups(void)
{
	/* The declarators are evaluated from left to right, so ea takes errno after the call that
	   fills a. Many cases below rely on this order. */
	int a = getpgid(NO_PID), ea = errno;
	int b = getsid(NO_PID), eb = errno;
	ut_case("pgid-sid-missing-pid", a < 0 && ea == ESRCH && b < 0 && eb == ESRCH, "%d/%d %d/%d", a, ea, b, eb);
	/* A pid of 0 stands for the caller, so each pair must agree. */
	ut_case("getpgrp-is-getpgid", getpgrp() == getpgid(0) && getpgid(0) == getpgid(getpid()) &&
					      getsid(0) == getsid(getpid()),
		"pgrp %d pgid %d sid %d", getpgrp(), getpgid(0), getsid(0));
}

/* A child that waits for the end of file on a pipe. */
static int held_child(int *hold)
{
	int fds[2];
	if (pipe(fds) < 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		char c;
		/* Without this close the child would hold a write end itself, and its read would never see
		   the end of file. */
		close(fds[1]);
		while (read(fds[0], &c, 1) > 0)
			;
		_exit(0);
	}
	close(fds[0]);
	*hold = fds[1];
	return pid;
}

/* True only if the child was reaped and left by its own exit with status 0; death by a signal or
   another exit code gives 0. */
static int release_child(int pid, int hold)
{
	int st = -1;
	/* The close has to come before the wait: the child is blocked on this pipe, and waiting first
	   would hang both. */
	close(hold);
	return waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

/* Two children: one leads a group of its own, the other joins it. */
static void setpgid_child(void)
{
	int hold1, hold2;
	int one = held_child(&hold1), two = held_child(&hold2);
	if (one < 0 || two < 0) {
		ut_case("setpgid-child", 0, "fork errno=%d", errno);
		return;
	}
	int a = setpgid(one, one), g1 = getpgid(one);
	/* A group of 0 means the target's own pid, so this repeats the call before it and must succeed
	   without changing anything. */
	int b = setpgid(one, 0);
	/* A process can join only a group that exists in its session; NO_PID is none, hence EPERM. */
	int c = setpgid(two, NO_PID), ec = errno;
	int d = setpgid(two, one), g2 = getpgid(two);
	/* The second child now sits in the first one's group and no group bears its own pid, so there
	   is nothing for the first to join. */
	int e = setpgid(one, two), ee = errno;
	/* the second child holds the first one's pipe too: it goes first */
	int reaped = release_child(two, hold2);
	/* The &= calls release_child whatever the first result was, so both children are reaped even
	   after a failure. */
	reaped &= release_child(one, hold1);
	ut_case("setpgid-child", a == 0 && g1 == one && b == 0 && c < 0 && ec == EPERM && d == 0 && g2 == one &&
					 e < 0 && ee == EPERM && reaped,
		"%d pgid %d %d %d/%d %d pgid %d %d/%d", a, g1, b, c, ec, d, g2, e, ee);
}

/* The exec'd form of this program: report on fd argv[2], wait for the end
 * of file on argv[3]. */
static void hold_mode(char **argv)
{
	int out = argv[2][0] - '0', in = argv[3][0] - '0';
	char c = 'x';
	/* This byte tells the parent that the exec has taken place; its setpgid must not come earlier. */
	write(out, &c, 1);
	while (read(in, &c, 1) > 0)
		;
	_exit(0);
}

static void setpgid_after_exec(void)
{
	int ready[2], hold[2];
	if (pipe(ready) < 0 || pipe(hold) < 0 || ready[1] > 9 || hold[0] > 9) {
		ut_case("setpgid-after-exec", 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		/* Descriptors travel as one-character strings, 4 as "4". They are still open after execve,
		   since pipe does not mark them close-on-exec. */
		char out[2] = {(char)('0' + ready[1]), 0}, in[2] = {(char)('0' + hold[0]), 0};
		char *argv[] = {"/tests/proc_attr_test", "hold", out, in, NULL};
		close(ready[0]);
		/* The new program inherits whatever is left open, so an unclosed write end here would keep
		   it waiting for itself. */
		close(hold[1]);
		execve(argv[0], argv, environ);
		/* Reached only if execve fails. The status is then not 0, so release_child reports the
		   failure. */
		_exit(100 + errno);
	}
	/* With the parent's copy closed, a child that dies before reporting gives a read of 0 bytes
	   instead of a hang. */
	close(ready[1]);
	close(hold[0]);
	char c = 0;
	long n = read(ready[0], &c, 1);
	/* A parent may move its child to another group only until the child calls exec; from then on
	   the answer is EACCES. */
	int r = setpgid(pid, pid), er = errno;
	int reaped = release_child(pid, hold[1]);
	close(ready[0]);
	ut_case("setpgid-after-exec", n == 1 && r < 0 && er == EACCES && reaped, "read %ld r=%d errno=%d reaped %d",
		n, r, er, reaped);
}

/* A child that made its own session is out of reach. */
static void setpgid_other_session(void)
{
	int fds[2], hold[2];
	if (pipe(fds) < 0 || pipe(hold) < 0) {
		ut_case("setpgid-other-session", 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		/* The letter carries the result of setsid, and sending it makes sure the session exists
		   before the parent tries setpgid. */
		char c = setsid() > 0 ? 'y' : 'n';
		close(hold[1]);
		write(fds[1], &c, 1);
		while (read(hold[0], &c, 1) > 0)
			;
		_exit(0);
	}
	close(fds[1]);
	close(hold[0]);
	char c = 0;
	read(fds[0], &c, 1);
	close(fds[0]);
	/* Asking for the session of a process in another session is allowed; only moving it is
	   refused, with EPERM. */
	int sid = getsid(pid);
	int r = setpgid(pid, pid), er = errno;
	int reaped = release_child(pid, hold[1]);
	ut_case("setpgid-other-session", c == 'y' && sid == pid && r < 0 && er == EPERM && reaped,
		"setsid %c sid %d r=%d errno=%d", c, sid, r, er);
}

/* prctl. */

static void prctl_name(void)
{
	char saved[16], got[20];
	/* The call writes 16 bytes into this 20-byte buffer. The fill value must survive at index 16,
	   which shows that nothing was written past the name. */
	memset(got, 0x55, sizeof(got));
	int a = prctl(PR_GET_NAME, (long)saved, 0, 0, 0);
	int b = prctl(PR_SET_NAME, (long)"abcdefghijklmnopqrstuvwxyz", 0, 0, 0);
	int c = prctl(PR_GET_NAME, (long)got, 0, 0, 0);
	/* The 26 letters are cut to 15 and a terminator; comparing 16 bytes covers the terminator as
	   well. The name at the start comes from the program's file name, so the check depends on how
	   the program is called. */
	int ok = a == 0 && !strcmp(saved, "proc_attr_test") && b == 0 && c == 0 &&
		 !memcmp(got, "abcdefghijklmno", 16) && got[16] == 0x55;
	ut_case("prctl-name", ok, "saved '%s' got '%.16s' %d %d %d", saved, got, a, b, c);
	int d = prctl(PR_SET_NAME, 0x10, 0, 0, 0), ed = errno;
	int e = prctl(PR_GET_NAME, 0x10, 0, 0, 0), ee = errno;
	/* The first name is put back for the rest of the run, and the read after it checks that it
	   took. */
	prctl(PR_SET_NAME, (long)saved, 0, 0, 0);
	prctl(PR_GET_NAME, (long)got, 0, 0, 0);
	ut_case("prctl-name-faults", d < 0 && ed == EFAULT && e < 0 && ee == EFAULT && !strcmp(got, saved),
		"%d/%d %d/%d '%s'", d, ed, e, ee, got);
}

static void prctl_pdeathsig(void)
{
	int sig = -1, sig0 = -1;
	/* 64 is the highest signal number, so 65 is just out of range and 64 must be stored and read
	   back. */
	int a = prctl(PR_SET_PDEATHSIG, 65, 0, 0, 0), ea = errno;
	int b = prctl(PR_SET_PDEATHSIG, 64, 0, 0, 0);
	int c = prctl(PR_GET_PDEATHSIG, (long)&sig, 0, 0, 0);
	/* 0 clears the setting, so this process does not go on with a death signal after the case. */
	int d = prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
	int e = prctl(PR_GET_PDEATHSIG, (long)&sig0, 0, 0, 0);
	int f = prctl(PR_GET_PDEATHSIG, 0x10, 0, 0, 0), ef = errno;
	ut_case("prctl-pdeathsig", a < 0 && ea == EINVAL && b == 0 && c == 0 && sig == 64 && d == 0 && e == 0 &&
					   sig0 == 0 && f < 0 && ef == EFAULT,
		"%d/%d %d %d sig %d %d %d sig %d %d/%d", a, ea, b, c, sig, d, e, sig0, f, ef);
}

/* The grandchild asks for SIGTERM when its parent dies; the parent then
 * exits and the grandchild, handed to this process, dies of the signal
 * instead of ending by itself after a few seconds. */
static void pdeathsig_parent_dies(void)
{
	int fds[2];
	if (pipe(fds) < 0) {
		ut_case("pdeathsig-parent-dies", 0, "pipe errno=%d", errno);
		return;
	}
	int mid = fork();
	if (mid == 0) {
		close(fds[0]);
		/* A second pipe between parent and grandchild holds back the parent's exit until the
		   signal has been asked for. If the parent died earlier, no signal would be sent. */
		int ready[2];
		if (pipe(ready) < 0)
			_exit(2);
		int gc = fork();
		if (gc == 0) {
			close(ready[0]);
			char c = prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) == 0 ? 'y' : 'n';
			write(ready[1], &c, 1);
			sleep_ms(4000);
			/* Ends with 7 if the signal never comes, so a failure shows as a normal exit and not
			   as a hang. */
			_exit(7);
		}
		close(ready[1]);
		char c = 'n';
		read(ready[0], &c, 1);
		if (c != 'y')
			gc = -gc;
		write(fds[1], &gc, sizeof(gc));
		_exit(0);
	}
	close(fds[1]);
	int gc = 0, st = -1, mst = -1;
	long n = read(fds[0], &gc, sizeof(gc));
	close(fds[0]);
	/* Once the middle process can be reaped it has exited, and its child has a new parent. Waiting
	   for the grandchild before that could fail because it is not yet a child of this process. */
	int wm = waitpid(mid, &mst, 0);
	int w = gc > 0 ? waitpid(gc, &st, 0) : -1;
	ut_case("pdeathsig-parent-dies", n == sizeof(gc) && gc > 0 && wm == mid && w == gc && WIFSIGNALED(st) &&
						 WTERMSIG(st) == SIGTERM,
		"grandchild %d wait %d status 0x%x errno=%d", gc, w, st, errno);
}

static void prctl_flags(void)
{
	long d0 = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
	/* prctl takes only 0 and 1 here. Refusing 2 must leave the value alone, and the last call puts
	   back the 1 found at the start. */
	long a = prctl(PR_SET_DUMPABLE, 2, 0, 0, 0);
	int ea = errno;
	long b = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), d1 = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
	long c = prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), d2 = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
	ut_case("prctl-dumpable", d0 == 1 && a < 0 && ea == EINVAL && b == 0 && d1 == 0 && c == 0 && d2 == 1,
		"%ld %ld/%d %ld %ld %ld %ld", d0, a, ea, b, d1, c, d2);

	long t0 = prctl(PR_GET_TIMING, 0, 0, 0, 0);
	/* Only mode 0 is supported: setting it succeeds and setting 1 gives EINVAL. */
	long t1 = prctl(PR_SET_TIMING, 1, 0, 0, 0);
	int e1 = errno;
	long t2 = prctl(PR_SET_TIMING, 0, 0, 0, 0);
	ut_case("prctl-timing", t0 == 0 && t1 < 0 && e1 == EINVAL && t2 == 0, "%ld %ld/%d %ld", t0, t1, e1, t2);

	ut_case("prctl-seccomp-mode", prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0, "errno=%d", errno);
}

/* The machine-check kill policy: a table of requests and the policy read
 * back after each (2 = no policy, 1 = early, 0 = late); -1 = EINVAL. */
static void prctl_mce_kill(void)
{
	/* The rows build on each other. Row three asks for policy 3, is refused, and must leave the 0
	   of row two; row four, all zeros, clears the policy back to 2. Non-zero spare arguments are
	   refused too. The last row leaves 2, the value at the start. */
	static const struct {
		long a2, a3, a4, a5;
		int result, after;
	} steps[] = {
		{1, 1, 0, 0, 0, 1},  {1, 0, 0, 0, 0, 0},  {1, 3, 0, 0, -1, 0}, {0, 0, 0, 0, 0, 2},
		{1, 1, 0, 0, 0, 1},  {1, 2, 0, 0, 0, 2},  {0, 1, 0, 0, -1, 2}, {1, 1, 1, 0, -1, 2},
		{1, 1, 0, 1, -1, 2}, {2, 0, 0, 0, -1, 2},
	};
	int ok = prctl(PR_MCE_KILL_GET, 0, 0, 0, 0) == 2 && prctl(PR_MCE_KILL_GET, 1, 0, 0, 0) < 0 && errno == EINVAL;
	int bad = -1;
	/* Stops at the first wrong row, because the later ones expect the policy that the earlier ones
	   left. */
	for (int i = 0; ok && i < (int)(sizeof(steps) / sizeof(steps[0])); i++) {
		long r = prctl(PR_MCE_KILL, steps[i].a2, steps[i].a3, steps[i].a4, steps[i].a5);
		int want_err = steps[i].result < 0;
		if ((want_err ? !(r < 0 && errno == EINVAL) : r != 0) ||
		    prctl(PR_MCE_KILL_GET, 0, 0, 0, 0) != steps[i].after) {
			ok = 0;
			bad = i;
		}
	}
	ut_case("prctl-mce-kill", ok, "step %d", bad);
}

static void prctl_unknown(void)
{
	static const int options[] = {0, 9, 10, 24, 25, 28, 35, 1000};
	int ok = 1, bad = -1;
	/* Goes through the whole table even after a failure, so the option printed is the last one
	   that was not refused with EINVAL. */
	for (int i = 0; i < (int)(sizeof(options) / sizeof(options[0])); i++)
		if (!(prctl(options[i], 0, 0, 0, 0) < 0 && errno == EINVAL)) {
			ok = 0;
			bad = options[i];
		}
	ut_case("prctl-unknown-options", ok, "option %d", bad);
}

/* A child's default slack is its parent's slack at the fork: setting 0
 * goes back to it. */
static int timer_slack(void)
{
	/* Set before the fork so that the child starts with 7777 both as its slack and as its default. */
	PCHECK(prctl(PR_SET_TIMERSLACK, 7777, 0, 0, 0) == 0 && prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 7777,
	       "set 7777: %ld", prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
	int gc = fork();
	if (gc == 0) {
		/* The && chain fixes the order: inherit 7777, change to 12345, then set 0 and find 7777
		   again. */
		int ok = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 7777 && prctl(PR_SET_TIMERSLACK, 12345, 0, 0, 0) == 0 &&
			 prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 12345 && prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0) == 0 &&
			 prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) == 7777;
		_exit(ok ? 0 : 1);
	}
	int st = -1;
	PCHECK(gc > 0 && waitpid(gc, &st, 0) == gc && st == 0, "child status 0x%x", st);
	return 1;
}

static int fault_notify_root(void)
{
	/* Runs in a child, so the setting does not stay with the main process. */
	PCHECK(prctl(PR_SET_FAULT_NOTIFY, 0, 0, 0, 0) == 0, "errno=%d", errno);
	return 1;
}

/* The file-creation mask and the system's names. */

static void umask_calls(void)
{
	/* umask returns the mask it replaces and keeps only the nine permission bits, so 07777 comes
	   back as 0777. The third call also restores the first mask. */
	int a = umask(022), b = umask(07777), c = umask(a);
	ut_case("umask", b == 022 && c == 0777, "old %o then %o then %o", a, b, c);
}

static void uname_names(void)
{
	struct new_utsname u;
	/* With the record filled beforehand, a name left unwritten or without its terminator fails the
	   comparisons below. */
	memset(&u, 0x55, sizeof(u));
	int r = uname(&u);
	ut_case("uname", r == 0 && !strcmp(u.sysname, "Orvane") && !strcmp(u.machine, "ppc") &&
				 !strcmp(u.nodename, "(none)") && !strcmp(u.domainname, "(none)") &&
				 !strcmp(u.release, ORVANE_RELEASE) && u.version[0],
		"r=%d '%s' '%s' '%s' '%s' '%s' '%s'", r, u.sysname, u.nodename, u.release, u.version, u.machine,
		u.domainname);

	char name[66];
	memset(name, 'h', sizeof(name));
	/* 64 characters is the longest name, so 65 is refused. A negative length must be refused as
	   well and not be taken for a huge unsigned one. */
	int a = sethostname(name, 65), ea = errno;
	int b = sethostname(name, -1), eb = errno;
	int c = sethostname((const char *)0x10, 4), ec = errno;
	int d = sethostname(name, 64);
	uname(&u);
	/* The longest name fills 64 bytes and still needs its terminator at index 64. */
	int full = !memcmp(u.nodename, name, 64) && u.nodename[64] == 0;
	int e = sethostname("short", 5);
	uname(&u);
	/* Holds only if a terminator follows the five letters; otherwise the rest of the long name
	   would show behind them. */
	int shortened = !strcmp(u.nodename, "short");
	/* The host name belongs to the whole system, not to this process, so it is put back by hand.
	   The same goes for the domain name below. */
	sethostname("(none)", 6);
	ut_case("sethostname", a < 0 && ea == EINVAL && b < 0 && eb == EINVAL && c < 0 && ec == EFAULT && d == 0 &&
				       full && e == 0 && shortened,
		"%d/%d %d/%d %d/%d %d %d '%s'", a, ea, b, eb, c, ec, d, e, u.nodename);
	int f = setdomainname("lan", 3);
	uname(&u);
	int dom = !strcmp(u.domainname, "lan");
	setdomainname("(none)", 6);
	ut_case("setdomainname", f == 0 && dom, "%d '%s'", f, u.domainname);
}

static void getcpu_call(void)
{
	/* Both start at 7, so a 0 shows that the call wrote it. Null pointers are skipped without an
	   error, while a bad address gives EFAULT. */
	uint32_t cpu = 7, node = 7;
	int r = (int)SC3(SYS_getcpu, &cpu, &node, NULL);
	int n = (int)SC3(SYS_getcpu, NULL, NULL, NULL);
	int f = (int)SC3(SYS_getcpu, 0x10, NULL, NULL);
	ut_case("getcpu", r == 0 && cpu == 0 && node == 0 && n == 0 && f < 0 && errno == EFAULT, "%d %u %u %d %d", r,
		cpu, node, n, f);
}

/* sysinfo's 64-byte record: memory in bytes (unit 1) while it fits. */
static void sysinfo_record(void)
{
	/* Follows the kernel's layout field by field: 4 + 12 + 24 + 4 + 12 + 8 bytes make 64. A
	   changed size or order would shift the values behind it. */
	struct {
		int32_t uptime;
		uint32_t loads[3];
		uint32_t totalram, freeram, sharedram, bufferram, totalswap, freeswap;
		uint16_t procs, pad;
		uint32_t totalhigh, freehigh, mem_unit;
		char reserved[8];
	} si;
	/* The padding and reserved bytes must come back as 0, which shows that the kernel clears them
	   and does not leave them unset. */
	memset(&si, 0xa5, sizeof(si));
	int r = (int)SC1(SYS_sysinfo, &si);
	int f = (int)SC1(SYS_sysinfo, 0x10);
	/* 16u << 20 is 16 MiB, comparable with totalram only because the unit is checked to be 1
	   first. */
	ut_case("sysinfo", r == 0 && si.uptime >= 0 && si.mem_unit == 1 && si.totalram >= (16u << 20) &&
		si.freeram > 0 && si.freeram < si.totalram && si.procs >= 2 && si.freehigh <= si.totalhigh &&
		si.pad == 0 && si.reserved[0] == 0 && si.reserved[7] == 0 && f < 0 && errno == EFAULT,
		"%d up=%d ram=%u free=%u unit=%u procs=%u f=%d", r, si.uptime, si.totalram, si.freeram, si.mem_unit,
		si.procs, f);
}

/* Scheduling policy and priorities. */

static void priority_range(void)
{
	/* Indexed by policy number; -1 marks number 4, which is no policy. The real-time policies 1
	   and 2 range from 1 to 99, and the others have only priority 0. */
	static const int max[6] = {0, 99, 99, 0, -1, 0}, min[6] = {0, 1, 1, 0, -1, 0};
	int ok = 1, bad = -1;
	for (int p = 0; p < 6; p++) {
		int a = sched_get_priority_max(p), b = sched_get_priority_min(p);
		if (max[p] < 0 ? !(a < 0 && errno == EINVAL && b < 0) : a != max[p] || b != min[p]) {
			ok = 0;
			bad = p;
		}
	}
	int x = sched_get_priority_max(6), y = sched_get_priority_max(-1), z = sched_get_priority_min(-1);
	ut_case("priority-range", ok && x < 0 && y < 0 && z < 0 && errno == EINVAL, "policy %d %d %d %d", bad, x, y,
		z);
}

static void sched_queries(void)
{
	int prio = -1;
	int a = sched_getscheduler(0), b = sched_getparam(0, &prio);
	ut_case("sched-defaults", a == SCHED_NORMAL && b == 0 && prio == 0, "%d %d %d", a, b, prio);
	int c = sched_getscheduler(-1), ec = errno;
	int d = sched_getscheduler(NO_PID), ed = errno;
	/* A null pointer is refused as an invalid argument (EINVAL), while an address that cannot be
	   written gives EFAULT. */
	int e = sched_getparam(0, NULL), ee = errno;
	int f = sched_getparam(NO_PID, &prio), ef = errno;
	int g = sched_getparam(0, (int *)0x10), eg = errno;
	ut_case("sched-query-errors", c < 0 && ec == EINVAL && d < 0 && ed == ESRCH && e < 0 && ee == EINVAL &&
					      f < 0 && ef == ESRCH && g < 0 && eg == EFAULT,
		"%d/%d %d/%d %d/%d %d/%d %d/%d", c, ec, d, ed, e, ee, f, ef, g, eg);
	ut_case("sched-yield", sched_yield() == 0, "errno=%d", errno);
}

static void setscheduler_errors(void)
{
	/* Real-time policies take 1 to 99, so 0 and 100 are the nearest wrong values; the fair
	   policies take only 0. A negative pid is invalid by itself, while the last row is valid apart
	   from its missing process. */
	static const struct {
		int pid, policy, prio, err;
	} bad[] = {
		{0, 4, 0, EINVAL},	    {0, 6, 0, EINVAL},	 {0, SCHED_FIFO, 0, EINVAL},   {0, SCHED_FIFO, 100, EINVAL},
		{0, SCHED_RR, -1, EINVAL},  {0, SCHED_NORMAL, 5, EINVAL}, {0, SCHED_BATCH, 1, EINVAL},
		{0, -1, 5, EINVAL},	    {-1, SCHED_NORMAL, 0, EINVAL}, {NO_PID, SCHED_NORMAL, 0, ESRCH},
	};
	int ok = 1, which = -1, got = 0;
	for (int i = 0; i < (int)(sizeof(bad) / sizeof(bad[0])); i++) {
		int p = bad[i].prio;
		if (!(sched_setscheduler(bad[i].pid, bad[i].policy, &p) < 0 && errno == bad[i].err)) {
			ok = 0;
			which = i;
			got = errno;
		}
	}
	int a = sched_setscheduler(0, SCHED_NORMAL, NULL), ea = errno;
	int b = sched_setscheduler(0, SCHED_NORMAL, (int *)0x10), eb = errno;
	int p = 5;
	/* The caller runs under a fair policy, for which 5 is out of range. The check then makes sure
	   that none of the refused calls changed the policy. */
	int c = sched_setparam(0, &p), ec = errno;
	ut_case("setscheduler-errors", ok && a < 0 && ea == EINVAL && b < 0 && eb == EFAULT && c < 0 && ec == EINVAL &&
					       sched_getscheduler(0) == SCHED_NORMAL,
		"row %d errno=%d null %d/%d fault %d/%d setparam %d/%d", which, got, a, ea, b, eb, c, ec);
}

static int fifo_reset_on_fork(void)
{
	int p = 10, got = -1;
	struct timespec t = {-1, -1};
	PCHECK(sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0, "FIFO 10 errno=%d", errno);
	/* The flag travels in the policy word and is reported back together with it. */
	PCHECK(sched_getscheduler(0) == (SCHED_FIFO | SCHED_RESET_ON_FORK), "policy %x", sched_getscheduler(0));
	PCHECK(sched_getparam(0, &got) == 0 && got == 10, "param %d", got);
	/* A FIFO task has no time slice, which the call reports as zero. */
	PCHECK(sched_rr_get_interval(0, &t) == 0 && t.tv_sec == 0 && t.tv_nsec == 0, "FIFO interval %d.%09d",
	       t.tv_sec, t.tv_nsec);
	int gc = fork();
	if (gc == 0) {
		int q = -1;
		/* The parent runs as FIFO 10, but the flag makes its child start as an ordinary task with
		   priority 0. */
		_exit(sched_getscheduler(0) == SCHED_NORMAL && sched_getparam(0, &q) == 0 && q == 0 ? 0 : 1);
	}
	int st = -1;
	PCHECK(gc > 0 && waitpid(gc, &st, 0) == gc && WIFEXITED(st) && WEXITSTATUS(st) == 0,
	       "child of a reset-on-fork task: status 0x%x", st);
	/* sched_setparam changes only the priority; policy and flag have to stay. */
	p = 20;
	PCHECK(sched_setparam(0, &p) == 0 && sched_getparam(0, &got) == 0 && got == 20 &&
		       sched_getscheduler(0) == (SCHED_FIFO | SCHED_RESET_ON_FORK),
	       "setparam 20: %d policy %x", got, sched_getscheduler(0));
	/* Given without the flag, the new policy also clears it, which root may do. */
	p = 5;
	PCHECK(sched_setscheduler(0, SCHED_RR, &p) == 0 && sched_getscheduler(0) == SCHED_RR, "RR 5: policy %x",
	       sched_getscheduler(0));
	PCHECK(sched_rr_get_interval(0, &t) == 0 && t.tv_sec == 0 && t.tv_nsec == 100000000, "RR interval %d.%09d",
	       t.tv_sec, t.tv_nsec);
	/* the nice value of a real-time task waits for a fair policy */
	PCHECK(nice(5) == 0 && getpriority(PRIO_PROCESS, 0) == 15, "nice of RR: %d", getpriority(PRIO_PROCESS, 0));
	p = 0;
	PCHECK(sched_setscheduler(0, SCHED_NORMAL, &p) == 0 && sched_getscheduler(0) == SCHED_NORMAL, "back errno=%d",
	       errno);
	/* The nice value of 5 set under RR is still there after the change of policy: 20 - 5 = 15. */
	PCHECK(getpriority(PRIO_PROCESS, 0) == 15, "nice after RR: %d", getpriority(PRIO_PROCESS, 0));
	return 1;
}

/* Without CAP_SYS_NICE and with RLIMIT_RTPRIO 0 a FIFO task may only keep
 * or lower its priority; leaving the idle policy is refused. */
static int rt_unprivileged(void)
{
	int p = 10, got = -1;
	/* The FIFO priority is gained as root and survives the change of user; from then on it can
	   only go down. */
	PCHECK(sched_setscheduler(0, SCHED_FIFO, &p) == 0 && setresuid(1000, 1000, 1000) == 0, "setup errno=%d", errno);
	p = 5;
	PCHECK(sched_setscheduler(0, SCHED_FIFO, &p) == 0 && sched_getparam(0, &got) == 0 && got == 5,
	       "lower to 5: errno=%d param %d", errno, got);
	p = 6;
	PCHECK(sched_setparam(0, &p) < 0 && errno == EPERM, "raise to 6: errno=%d", errno);
	/* The priority stays at 5, so it is the change to another real-time policy that is refused. */
	p = 5;
	PCHECK(sched_setscheduler(0, SCHED_RR, &p) < 0 && errno == EPERM, "switch to RR: errno=%d", errno);
	p = 0;
	/* Giving up real time needs no privilege, and neither does entering the idle policy next. */
	PCHECK(sched_setscheduler(0, SCHED_NORMAL, &p) == 0, "to normal errno=%d", errno);
	PCHECK(sched_setscheduler(0, SCHED_IDLE, &p) == 0 && sched_getscheduler(0) == SCHED_IDLE, "to idle errno=%d",
	       errno);
	PCHECK(sched_setscheduler(0, SCHED_BATCH, &p) < 0 && errno == EPERM, "out of idle errno=%d", errno);
	return 1;
}

/* The soft RLIMIT_NICE and RLIMIT_RTPRIO lend an unprivileged task a
 * lower nice value (down to 20 - limit) and real-time priorities. */
static int limits_lend_priority(void)
{
	/* 30 allows nice values down to 20 - 30 = -10, which getpriority reports as 20 + 10 = 30. The
	   real-time limit of 10 allows priorities up to 10. */
	struct rlimit nl = {30, 30}, rl = {10, 10};
	PCHECK(setrlimit(RLIMIT_NICE, &nl) == 0 && setrlimit(RLIMIT_RTPRIO, &rl) == 0 &&
		       setresuid(1000, 1000, 1000) == 0,
	       "setup errno=%d", errno);
	PCHECK(nice(-10) == 0 && getpriority(PRIO_PROCESS, 0) == 30, "nice(-10): %d errno=%d",
	       getpriority(PRIO_PROCESS, 0), errno);
	/* One step further is refused by both calls but with different codes: nice gives EPERM and
	   setpriority gives EACCES. */
	PCHECK(nice(-1) < 0 && errno == EPERM && getpriority(PRIO_PROCESS, 0) == 30, "nice(-1) errno=%d", errno);
	PCHECK(setpriority(PRIO_PROCESS, 0, -11) < 0 && errno == EACCES, "setpriority(-11) errno=%d", errno);
	int p = 11;
	PCHECK(sched_setscheduler(0, SCHED_FIFO, &p) < 0 && errno == EPERM, "FIFO 11 errno=%d", errno);
	p = 10;
	PCHECK(sched_setscheduler(0, SCHED_FIFO, &p) == 0 && sched_getscheduler(0) == SCHED_FIFO, "FIFO 10 errno=%d",
	       errno);
	p = 0;
	PCHECK(sched_setscheduler(0, SCHED_NORMAL, &p) == 0, "back errno=%d", errno);
	return 1;
}

static int reset_on_fork_unprivileged(void)
{
	int p = 0;
	/* The flag is set while root. Afterwards an unprivileged task may still change its policy, but
	   only if it passes the flag again. */
	PCHECK(sched_setscheduler(0, SCHED_NORMAL | SCHED_RESET_ON_FORK, &p) == 0 && setresuid(1000, 1000, 1000) == 0,
	       "setup errno=%d", errno);
	PCHECK(sched_setscheduler(0, SCHED_BATCH, &p) < 0 && errno == EPERM, "dropping the bit errno=%d", errno);
	PCHECK(sched_setscheduler(0, SCHED_BATCH | SCHED_RESET_ON_FORK, &p) == 0 &&
		       sched_getscheduler(0) == (SCHED_BATCH | SCHED_RESET_ON_FORK),
	       "keeping the bit: errno=%d policy %x", errno, sched_getscheduler(0));
	return 1;
}

/* Root sets another process's policy and nice value. */
static void sched_other_process(void)
{
	/* The child sleeps on its pipe throughout, so it stays alive and its real-time policy takes no
	   CPU from this process. */
	int hold, pid = held_child(&hold);
	if (pid < 0) {
		ut_case("sched-other-process", 0, "fork errno=%d", errno);
		return;
	}
	int p = 0, q = -1;
	int a = sched_setscheduler(pid, SCHED_BATCH, &p), pa = sched_getscheduler(pid);
	p = 7;
	int b = sched_setscheduler(pid, SCHED_RR, &p), pb = sched_getscheduler(pid);
	int c = sched_getparam(pid, &q);
	struct timespec t = {-1, -1};
	int d = sched_rr_get_interval(pid, &t);
	/* Back to a fair policy before the nice value is set: 12 must then read as 20 - 12 = 8. */
	p = 0;
	int e = sched_setscheduler(pid, SCHED_NORMAL, &p);
	int f = setpriority(PRIO_PROCESS, pid, 12), pf = getpriority(PRIO_PROCESS, pid);
	/* This process must still be at 20, which shows that the calls acted on the pid given and not
	   on the caller. */
	int mine = getpriority(PRIO_PROCESS, 0);
	int reaped = release_child(pid, hold);
	ut_case("sched-other-process", a == 0 && pa == SCHED_BATCH && b == 0 && pb == SCHED_RR && c == 0 && q == 7 &&
					       d == 0 && t.tv_sec == 0 && t.tv_nsec == 100000000 && e == 0 && f == 0 &&
					       pf == 8 && mine == 20 && reaped,
		"%d %d %d %d %d/%d %d %d.%09d %d %d %d mine %d", a, pa, b, pb, c, q, d, t.tv_sec, t.tv_nsec, e, f, pf,
		mine);
}

static void rr_interval(void)
{
	struct timespec t = {-1, -1};
	int a = sched_rr_get_interval(0, &t);
	int b = sched_rr_get_interval(-1, &t), eb = errno;
	int c = sched_rr_get_interval(NO_PID, &t), ec = errno;
	int d = sched_rr_get_interval(0, (struct timespec *)0x10), ed = errno;
	/* A fresh record, because the calls with errors were given t. The length of a fair slice is
	   not fixed, so it only has to be a positive whole number of milliseconds. */
	struct timespec u = {-1, -1};
	sched_rr_get_interval(0, &u);
	ut_case("rr-interval-fair", a == 0 && u.tv_sec == 0 && u.tv_nsec > 0 && u.tv_nsec % 1000000 == 0 && b < 0 &&
					    eb == EINVAL && c < 0 && ec == ESRCH && d < 0 && ed == EFAULT,
		"%d %d.%09d %d/%d %d/%d %d/%d", a, u.tv_sec, u.tv_nsec, b, eb, c, ec, d, ed);
}

static void affinity(void)
{
	/* The pattern shows how much is written: with 8 bytes offered the call returns 4, fills the
	   first word and leaves the second alone. Sizes 2, 0 and 6 are not usable multiples of a
	   4-byte word. */
	uint32_t m[2] = {0xaaaaaaaau, 0xaaaaaaaau};
	int a = sched_getaffinity(0, 2, m), ea = errno;
	int b = sched_getaffinity(0, 0, m), eb = errno;
	int c = sched_getaffinity(0, 6, m), ec = errno;
	int d = sched_getaffinity(0, 8, m);
	int e = sched_getaffinity(NO_PID, 4, m), ee = errno;
	ut_case("getaffinity", a < 0 && ea == EINVAL && b < 0 && eb == EINVAL && c < 0 && ec == EINVAL && d == 4 &&
				       m[0] == 1 && m[1] == 0xaaaaaaaau && e < 0 && ee == ESRCH,
		"%d/%d %d/%d %d/%d %d %x %x %d/%d", a, ea, b, eb, c, ec, d, m[0], m[1], e, ee);
	/* Only CPU 0 exists. Mask 2 names none that does and is refused like an empty one; mask 3 is
	   cut down to CPU 0 and reads back as 1. */
	uint32_t two = 2, three = 3, none = 0, got = 0;
	int f = sched_setaffinity(0, 4, &two), ef = errno;
	int g = sched_setaffinity(0, 4, &none), eg = errno;
	int h = sched_setaffinity(0, 4, &three);
	int i = sched_setaffinity(NO_PID, 4, &three), ei = errno;
	int j = sched_setaffinity(0, 4, (void *)0x10), ej = errno;
	sched_getaffinity(0, 4, &got);
	ut_case("setaffinity", f < 0 && ef == EINVAL && g < 0 && eg == EINVAL && h == 0 && got == 1 && i < 0 &&
				       ei == ESRCH && j < 0 && ej == EFAULT,
		"%d/%d %d/%d %d mask %x %d/%d %d/%d", f, ef, g, eg, h, got, i, ei, j, ej);
}

/* nice and the priority calls; the raw getpriority answers 20 - nice. */
static int nice_values(void)
{
	PCHECK(getpriority(PRIO_PROCESS, 0) == 20, "start %d", getpriority(PRIO_PROCESS, 0));
	/* nice adds to the current value: 0 + 5 reads as 15. Adding 100 stops at 19, read as 1, and
	   taking off 100 stops at -20, read as 40. The answers stay positive, so none looks like an
	   error. */
	PCHECK(nice(5) == 0 && getpriority(PRIO_PROCESS, 0) == 15, "nice(5): %d", getpriority(PRIO_PROCESS, 0));
	PCHECK(nice(100) == 0 && getpriority(PRIO_PROCESS, 0) == 1, "nice(100): %d", getpriority(PRIO_PROCESS, 0));
	PCHECK(nice(-100) == 0 && getpriority(PRIO_PROCESS, 0) == 40, "nice(-100): %d", getpriority(PRIO_PROCESS, 0));
	/* setpriority sets the value itself and clamps it in the same way: 100 becomes 19 and -21
	   becomes -20. */
	PCHECK(setpriority(PRIO_PROCESS, 0, 100) == 0 && getpriority(PRIO_PROCESS, getpid()) == 1, "clamp up: %d",
	       getpriority(PRIO_PROCESS, 0));
	PCHECK(setpriority(PRIO_PROCESS, 0, -21) == 0 && getpriority(PRIO_PROCESS, 0) == 40, "clamp down: %d",
	       getpriority(PRIO_PROCESS, 0));
	return 1;
}

static void priority_errors(void)
{
	/* 3 is none of the three kinds (process, group, user), so it is refused before anyone is
	   looked up. The other calls name a valid kind with no member and give ESRCH. */
	int a = getpriority(3, 0), ea = errno;
	int b = setpriority(3, 0, 0), eb = errno;
	int c = getpriority(PRIO_PROCESS, NO_PID), ec = errno;
	int d = setpriority(PRIO_PROCESS, NO_PID, 0), ed = errno;
	int e = getpriority(PRIO_USER, 4321), ee = errno;
	int f = getpriority(PRIO_PGRP, NO_PID), ef = errno;
	ut_case("priority-errors", a < 0 && ea == EINVAL && b < 0 && eb == EINVAL && c < 0 && ec == ESRCH && d < 0 &&
					   ed == ESRCH && e < 0 && ee == ESRCH && f < 0 && ef == ESRCH,
		"%d/%d %d/%d %d/%d %d/%d %d/%d %d/%d", a, ea, b, eb, c, ec, d, ed, e, ee, f, ef);
}

/* A process group of two, and a user of two processes. */
static int priority_groups(void)
{
	/* The new group must exist before the fork so that the child is born into it. It also keeps
	   the group-wide change below away from the test's other processes. */
	PCHECK(setpgid(0, 0) == 0, "setpgid errno=%d", errno);
	int hold, gc = held_child(&hold);
	PCHECK(gc > 0, "fork errno=%d", errno);
	PCHECK(setpriority(PRIO_PGRP, 0, 7) == 0 && getpriority(PRIO_PROCESS, gc) == 13 &&
		       getpriority(PRIO_PROCESS, 0) == 13,
	       "group nice 7: %d %d", getpriority(PRIO_PROCESS, gc), getpriority(PRIO_PROCESS, 0));
	/* For a group the best member counts: the caller reads 13 and the child, at nice 3, reads 17,
	   so the answer is 17. */
	PCHECK(setpriority(PRIO_PROCESS, gc, 3) == 0 && getpriority(PRIO_PGRP, getpid()) == 17,
	       "group best: %d", getpriority(PRIO_PGRP, 0));
	PCHECK(setresuid(3333, 3333, 3333) == 0, "setresuid errno=%d", errno);
	/* The child was forked earlier and keeps its old user, so the call for user 3333 moves only
	   the caller, to 20 - 15 = 5, and the child stays at 17. Raising a nice value needs no
	   privilege. */
	PCHECK(getpriority(PRIO_USER, 0) == 13 && setpriority(PRIO_USER, 3333, 15) == 0 &&
		       getpriority(PRIO_PROCESS, 0) == 5 && getpriority(PRIO_PROCESS, gc) == 17,
	       "user 3333: %d %d %d", getpriority(PRIO_USER, 0), getpriority(PRIO_PROCESS, 0),
	       getpriority(PRIO_PROCESS, gc));
	PCHECK(release_child(gc, hold), "child not reaped");
	return 1;
}

/* CPU time. */

static uint32_t cpu_ticks(void)
{
	struct tms t;
	times(&t);
	return (uint32_t)(t.tms_utime + t.tms_stime);
}

static void times_ticks(void)
{
	/* 200 ms are 20 ticks at 100 a second. The lower bound of 18 allows for rounding, and the wide
	   upper one for a busy machine. */
	uint32_t t0 = times(NULL);
	sleep_ms(200);
	uint32_t t1 = times(NULL);
	struct tms t;
	/* Made as a raw system call, so that the bad address reaches the kernel and its EFAULT can be
	   seen. */
	long r = SC1(SYS_times, 0x10);
	ut_case("times-ticks", t1 - t0 >= 18 && t1 - t0 <= 100 && r < 0 && errno == EFAULT && times(&t) >= t1,
		"%u -> %u r=%ld errno=%d", t0, t1, r, errno);
}

static int64_t usage_us(const struct rusage *u);

/* This process's own time grows while it spins. */
static void self_cpu_time(void)
{
	/* Two readings of the same time are compared. About 30 ticks of spinning are expected; 20 to
	   60 are accepted, and the limits in microseconds are the same range at 10000 a tick. */
	struct tms a, b;
	struct rusage ra, rb;
	times(&a);
	getrusage(RUSAGE_SELF, &ra);
	uint32_t start = times(NULL);
	volatile uint32_t spin = 0;
	while (times(NULL) - start < 30)
		for (int i = 0; i < 10000; i++)
			spin++;
	times(&b);
	getrusage(RUSAGE_SELF, &rb);
	int32_t ticks = (b.tms_utime + b.tms_stime) - (a.tms_utime + a.tms_stime);
	int64_t us = usage_us(&rb) - usage_us(&ra);
	ut_case("self-cpu-time", ticks >= 20 && ticks <= 60 && us >= 200000 && us <= 600000 && b.tms_utime >= a.tms_utime &&
					 b.tms_stime >= a.tms_stime,
		"ticks %d usage %d us", ticks, (int)us);
}

/* The microseconds must be a proper remainder below one second, with full seconds carried over. */
static int usage_sane(const struct rusage *u)
{
	return u->ru_utime_sec >= 0 && u->ru_stime_sec >= 0 && u->ru_utime_usec >= 0 && u->ru_utime_usec < 1000000 &&
	       u->ru_stime_usec >= 0 && u->ru_stime_usec < 1000000;
}

static int64_t usage_us(const struct rusage *u)
{
	/* The cast comes before the multiplication because 2148 seconds in microseconds would already
	   overflow a signed 32-bit number. */
	return (int64_t)(u->ru_utime_sec + u->ru_stime_sec) * 1000000 + u->ru_utime_usec + u->ru_stime_usec;
}

/* A child spins for about half a second of CPU time; once it is reaped
 * its time shows in the children's times and usage. */
static void children_cpu_time(void)
{
	struct tms before, after;
	struct rusage ru0, ru, self0, self;
	/* The children's totals add up over all those reaped so far, including the earlier cases, so
	   only the difference from this reading counts. */
	times(&before);
	getrusage(RUSAGE_CHILDREN, &ru0);
	getrusage(RUSAGE_SELF, &self0);
	int pid = fork();
	if (pid == 0) {
		uint32_t start = times(NULL);
		volatile uint32_t spin = 0;
		/* Ends after 50 ticks of its own CPU time, or after 500 elapsed ticks if it gets too
		   little of the CPU. The second way out is reported as exit status 3. */
		while (cpu_ticks() < 50 && times(NULL) - start < 500)
			for (int i = 0; i < 100000; i++)
				spin++;
		_exit(cpu_ticks() >= 50 ? 0 : 3);
	}
	int st = -1;
	/* A child's time is added to its parent's totals only when it is waited for, so the readings
	   must come after this. */
	int w = waitpid(pid, &st, 0);
	times(&after);
	int g = getrusage(RUSAGE_CHILDREN, &ru);
	int s = getrusage(RUSAGE_SELF, &self);
	int32_t child_ticks = (after.tms_cutime + after.tms_cstime) - (before.tms_cutime + before.tms_cstime);
	int64_t child_us = usage_us(&ru) - usage_us(&ru0);
	ut_case("children-cpu-time", w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0 && child_ticks >= 40 &&
					     child_ticks <= 500 && g == 0 && usage_sane(&ru) && child_us >= 400000,
		"status 0x%x ticks %d (%d+%d) usage %d.%06d+%d.%06d", st, child_ticks, after.tms_cutime, after.tms_cstime,
		ru.ru_utime_sec, ru.ru_utime_usec, ru.ru_stime_sec, ru.ru_stime_usec);
	/* While it waited, the parent itself used less than the child. */
	ut_case("rusage-self", s == 0 && usage_sane(&self) && usage_us(&self) - usage_us(&self0) < child_us &&
				       self.ru_maxrss > 0 && self.ru_minflt > 0 &&
				       (after.tms_utime + after.tms_stime) - (before.tms_utime + before.tms_stime) < child_ticks,
		"self %d.%06d+%d.%06d maxrss %d minflt %d times %d+%d", self.ru_utime_sec, self.ru_utime_usec,
		self.ru_stime_sec, self.ru_stime_usec, self.ru_maxrss, self.ru_minflt, after.tms_utime, after.tms_stime);
	struct rusage th;
	/* With a single thread its usage should match that of the process, which was read a little
	   earlier; 20000 microseconds, two ticks, allow for the time in between. */
	int a = getrusage(RUSAGE_THREAD, &th);
	int b = getrusage(2, &th), eb = errno;
	int c = getrusage(-2, &th), ec = errno;
	int d = getrusage(RUSAGE_SELF, (struct rusage *)0x10), ed = errno;
	ut_case("getrusage-who", a == 0 && usage_sane(&th) && usage_us(&th) <= usage_us(&self) + 20000 && b < 0 &&
					 eb == EINVAL && c < 0 && ec == EINVAL && d < 0 && ed == EFAULT,
		"%d %d/%d %d/%d %d/%d", a, b, eb, c, ec, d, ed);
}

/* A child that spends its time in system calls shows system time. */
static void children_system_time(void)
{
	struct tms before, after;
	times(&before);
	int pid = fork();
	if (pid == 0) {
		uint32_t start = times(NULL);
		while (cpu_ticks() < 50 && times(NULL) - start < 500)
			for (int i = 0; i < 1000; i++)
				getppid();
		_exit(0);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	times(&after);
	int32_t su = after.tms_cutime - before.tms_cutime, ss = after.tms_cstime - before.tms_cstime;
	ut_case("children-system-time", w == pid && st == 0 && ss >= 10 && su + ss >= 40, "user %d system %d", su, ss);
}

int main(int argc, char **argv)
{
	/* Must come before anything else: the copy started by setpgid_after_exec only reports and
	   waits, and it would otherwise run all the cases again. */
	if (argc == 4 && !strcmp(argv[1], "hold"))
		hold_mode(argv);
	ut_begin("proc_attr_test");
	rlimit_values();
	/* Functions that drop the user id, lower limits or start a session go through a child, since
	   this process could not undo that and the later cases need root. */
	proc_case_in_child("rlimit-unprivileged", rlimit_unprivileged);
	proc_case_in_child("rlimit-root", rlimit_root);
	cpu_limit_fires();
	proc_case_in_child("rlimit-enforced", rlimit_enforced);
	proc_case_in_child("setsid-new-session", setsid_new_session);
	proc_case_in_child("setsid-group-leader", setsid_group_leader);
	proc_case_in_child("setpgid-not-child", setpgid_not_child);
	pgid_lookups();
	setpgid_child();
	setpgid_after_exec();
	setpgid_other_session();
	prctl_name();
	prctl_pdeathsig();
	pdeathsig_parent_dies();
	prctl_flags();
	prctl_mce_kill();
	prctl_unknown();
	proc_case_in_child("prctl-timerslack", timer_slack);
	proc_case_in_child("fault-notify-root", fault_notify_root);
	umask_calls();
	uname_names();
	getcpu_call();
	sysinfo_record();
	priority_range();
	sched_queries();
	setscheduler_errors();
	proc_case_in_child("fifo-reset-on-fork", fifo_reset_on_fork);
	proc_case_in_child("rt-unprivileged", rt_unprivileged);
	proc_case_in_child("limits-lend-priority", limits_lend_priority);
	proc_case_in_child("reset-on-fork-unprivileged", reset_on_fork_unprivileged);
	sched_other_process();
	rr_interval();
	affinity();
	proc_case_in_child("nice-values", nice_values);
	priority_errors();
	proc_case_in_child("priority-groups", priority_groups);
	times_ticks();
	self_cpu_time();
	children_cpu_time();
	children_system_time();
	ut_finish();
}
