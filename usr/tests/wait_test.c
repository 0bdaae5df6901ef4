/* Process exit and wait through real system calls: the status words of
 * exits, signal deaths, stops and continues, waitid's records, zombies,
 * orphans handed to the first process (this program), automatic reaping
 * and the orphaned-group rule. */
#include "rt_sig.h"

static int waitpid_st(int pid, int options) {
	int st = -1;
	return waitpid(pid, &st, options) == pid ? st : -1;
}

/* A child that waits for signals forever. */
static int idle_child(void)
{
	int pid = fork();
	if (pid == 0)
		for (;;)
			pause_();
	return pid;
}

/* Runs fn in a child that reports n words through a pipe; 0 when all came. */
static int in_subparent(void (*fn)(int *out), int *out, int n)
{
	int fds[2];
	if (pipe_(fds) < 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		int r[16];
		memset(r, 0xff, sizeof(r));
		fn(r);
		write(fds[1], r, n * sizeof(int));
		_exit(0);
	}
	close(fds[1]);
	long got = 0, k;
	while (got < (long)(n * sizeof(int)) && (k = read(fds[0], (char *)out + got, n * sizeof(int) - got)) > 0)
		got += k;
	close(fds[0]);
	int st = waitpid_st(pid, 0);
	return got == (long)(n * sizeof(int)) && st == 0 ? 0 : -1;
}

static int exit_child(int code)
{
	int pid = fork();
	if (pid == 0)
		_exit(code);
	return pid;
}

static void exit_codes(void)
{
	static const struct {
		int code, status;
	} t[] = {{0, 0}, {3, 0x300}, {255, 0xff00}, {256, 0}, {257, 0x100}};
	for (unsigned i = 0; i < sizeof(t) / sizeof(t[0]); i++) {
		int st = waitpid_st(exit_child(t[i].code), 0);
		char name[32];
		snprintf(name, sizeof(name), "exit-%d", t[i].code);
		ut_case(name, st == t[i].status && WIFEXITED(st) && WEXITSTATUS(st) == (t[i].code & 0xff),
			"status 0x%x, want 0x%x", st, t[i].status);
	}
	/* exit (1) rather than exit_group ends the single thread the same way */
	int pid = fork();
	if (pid == 0)
		for (;;)
			__rt_syscall(SYS_exit, 9, 0, 0, 0, 0, 0);
	int st = waitpid_st(pid, 0);
	ut_case("exit-thread-call", st == 0x900, "status 0x%x", st);
}

/* Default actions that end the process: the status is the signal alone.
 * The core-dump class reports no core flag: no core file is written. */
static void signal_deaths(void)
{
	static const struct {
		const char *name;
		int sig;
	} t[] = {{"term", SIGTERM}, {"kill", SIGKILL}, {"usr1", SIGUSR1}, {"hup", SIGHUP},
		 {"rt", SIGRTMIN + 3}, {"rtmax", 64}, {"core-quit", SIGQUIT}, {"core-segv", SIGSEGV},
		 {"core-alrm", SIGALRM}, {"core-abrt", SIGABRT}};
	for (unsigned i = 0; i < sizeof(t) / sizeof(t[0]); i++) {
		int pid = idle_child();
		msleep(5);
		int k = kill(pid, t[i].sig);
		int st = waitpid_st(pid, 0);
		char name[32];
		snprintf(name, sizeof(name), "death-%s", t[i].name);
		ut_case(name, k == 0 && st == t[i].sig && WIFSIGNALED(st) && WTERMSIG(st) == t[i].sig && !WCOREDUMP(st),
			"kill %d errno=%d status 0x%x", k, errno, st);
	}
}

/* Signals ignored by default leave a sleeping child alone: its sleep is
 * not even interrupted. */
static void ignored_by_default(void)
{
	int pid = fork();
	if (pid == 0) {
		struct timespec t = {0, 300 * 1000000};
		_exit(nanosleep(&t, NULL) == 0 ? 7 : 8);
	}
	msleep(30);
	int k = kill(pid, SIGCHLD) | kill(pid, SIGURG) | kill(pid, SIGWINCH) | kill(pid, SIGCONT);
	int st = waitpid_st(pid, 0);
	ut_case("ignored-by-default", k == 0 && st == 0x700, "kill %d status 0x%x", k, st);
}

static void stop_continue(void)
{
	int pid = idle_child();
	msleep(5);
	kill(pid, SIGSTOP);
	int st = -1, r = wait_ms(pid, &st, WUNTRACED, 2000);
	ut_case("stop-sigstop", r == pid && st == 0x137f && WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP,
		"wait %d status 0x%x", r, st);
	/* the stop is reported once; without WUNTRACED not at all */
	int again = waitpid(pid, &st, WUNTRACED | WNOHANG);
	int plain = waitpid(pid, &st, WNOHANG);
	ut_case("stop-reported-once", again == 0 && plain == 0, "again %d plain %d", again, plain);
	kill(pid, SIGCONT);
	st = -1;
	r = wait_ms(pid, &st, WCONTINUED, 2000);
	ut_case("continue", r == pid && st == 0xffff && WIFCONTINUED(st), "wait %d status 0x%x", r, st);
	again = waitpid(pid, &st, WCONTINUED | WNOHANG);
	ut_case("continue-reported-once", again == 0, "again %d", again);
	/* stopped, a SIGTERM waits until SIGCONT, then it ends the child */
	kill(pid, SIGSTOP);
	r = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGTERM);
	msleep(30);
	int still = waitpid(pid, &st, WNOHANG);
	kill(pid, SIGCONT);
	st = -1;
	int end = wait_ms(pid, &st, 0, 2000);
	ut_case("stopped-then-term", r == pid && still == 0 && end == pid && st == SIGTERM, "stop %d still %d end %d status 0x%x",
		r, still, end, st);
	/* SIGKILL ends a stopped child at once */
	pid = idle_child();
	kill(pid, SIGSTOP);
	r = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGKILL);
	st = -1;
	end = wait_ms(pid, &st, 0, 2000);
	ut_case("stopped-then-kill", r == pid && end == pid && st == SIGKILL, "stop %d end %d status 0x%x", r, end, st);
}

/* SIGCONT continues a stopped child even when the child ignores it. */
static void ignored_sigcont(void)
{
	int pid = fork();
	if (pid == 0) {
		handle_default(SIGCONT, SIG_IGN);
		for (;;)
			pause_();
	}
	msleep(10);
	kill(pid, SIGSTOP);
	int st = -1;
	int r1 = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGCONT);
	st = -1;
	int r2 = wait_ms(pid, &st, WCONTINUED, 2000);
	int st2 = st;
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
	ut_case("ignored-sigcont-continues", r1 == pid && r2 == pid && st2 == 0xffff, "stop %d cont %d status 0x%x", r1, r2,
		st2);
}

/* The job-control stops other than SIGSTOP need a group that is not
 * orphaned: a grandchild in its own group under a child of ours. */
static void job_stops(int *out)
{
	int pid = fork();
	if (pid == 0) {
		setpgid_(0, 0);
		for (;;)
			pause_();
	}
	setpgid_(pid, pid);
	static const int sigs[] = {SIGTSTP, SIGTTIN, SIGTTOU};
	for (int i = 0; i < 3; i++) {
		int st = -1;
		kill(pid, sigs[i]);
		out[2 * i] = wait_ms(pid, &st, WUNTRACED, 2000) == pid ? st : -1;
		kill(pid, SIGCONT);
		st = -1;
		out[2 * i + 1] = wait_ms(pid, &st, WCONTINUED, 2000) == pid ? st : -1;
	}
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

static void job_control_stops(void)
{
	int r[6];
	int ok = in_subparent(job_stops, r, 6) == 0;
	ut_case("stop-tstp", ok && r[0] == 0x147f && r[1] == 0xffff, "0x%x 0x%x", r[0], r[1]);
	ut_case("stop-ttin", ok && r[2] == 0x157f && r[3] == 0xffff, "0x%x 0x%x", r[2], r[3]);
	ut_case("stop-ttou", ok && r[4] == 0x167f && r[5] == 0xffff, "0x%x 0x%x", r[4], r[5]);

	/* a child of ours in a group of its own is orphaned (its parent is
	 * the first process): SIGTSTP does nothing, SIGSTOP still stops */
	int pid = fork();
	if (pid == 0) {
		setpgid_(0, 0);
		for (;;)
			pause_();
	}
	setpgid_(pid, pid);
	int st = -1;
	kill(pid, SIGTSTP);
	int tstp = wait_ms(pid, &st, WUNTRACED, 200);
	kill(pid, SIGSTOP);
	int stop = wait_ms(pid, &st, WUNTRACED, 2000);
	ut_case("orphaned-tstp-ignored", tstp == 0 && stop == pid && st == 0x137f, "tstp %d stop %d status 0x%x", tstp,
		stop, st);
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

static void nohang(void)
{
	int st;
	int none = waitpid(-1, &st, WNOHANG);
	int e1 = errno;
	int pid = idle_child();
	int running = waitpid(-1, &st, WNOHANG);
	int bad = waitpid(-1, &st, 0x10000);
	int e2 = errno;
	int nowait = waitpid(-1, &st, WNOWAIT);
	int e3 = errno;
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
	int after = waitpid(pid, &st, 0);
	int e4 = errno;
	ut_case("nohang-no-children", none == -1 && e1 == ECHILD, "%d errno=%d", none, e1);
	ut_case("nohang-running", running == 0, "%d", running);
	ut_case("wait4-bad-options", bad == -1 && e2 == EINVAL && nowait == -1 && e3 == EINVAL, "%d/%d %d/%d", bad, e2,
		nowait, e3);
	ut_case("reaped-gone", after == -1 && e4 == ECHILD, "%d errno=%d", after, e4);
	/* a status or record that cannot be stored: -EFAULT */
	pid = exit_child(1);
	msleep(20);
	int f1 = waitpid(pid, (int *)8, 0);
	int e5 = errno;
	pid = exit_child(1);
	msleep(20);
	int f2 = waitid_(P_PID, pid, (struct siginfo *)8, WEXITED);
	int e6 = errno;
	while (waitpid(-1, NULL, WNOHANG) > 0)
		;
	ut_case("wait-efault", f1 == -1 && e5 == EFAULT && f2 == -1 && e6 == EFAULT, "%d/%d %d/%d", f1, e5, f2, e6);
}

static int si_is(const struct siginfo *si, int code, int pid, int status)
{
	return si->si_signo == SIGCHLD && si->si_errno == 0 && si->si_code == code && si->fields.child.pid == pid &&
	       si->fields.child.uid == 0 && si->fields.child.status == status;
}

static void waitid_cases(void)
{
	struct siginfo si, si2;
	int pid = exit_child(5);
	memset(&si, 0x5a, sizeof(si));
	memset(&si2, 0x5a, sizeof(si2));
	int r1 = waitid_(P_PID, pid, &si, WEXITED | WNOWAIT);
	int r2 = waitid_(P_PID, pid, &si2, WEXITED | WNOWAIT);
	ut_case("waitid-nowait-twice", r1 == 0 && r2 == 0 && si_is(&si, CLD_EXITED, pid, 5) && si_is(&si2, CLD_EXITED, pid, 5),
		"r %d %d code %d pid %d status %d", r1, r2, si.si_code, si.fields.child.pid, si.fields.child.status);
	int st = waitpid_st(pid, 0);
	ut_case("waitid-nowait-then-reap", st == 0x500, "status 0x%x", st);

	pid = exit_child(6);
	memset(&si, 0x5a, sizeof(si));
	r1 = waitid_(P_ALL, 0, &si, WEXITED);
	r2 = waitid_(P_PID, pid, &si2, WEXITED | WNOHANG);
	ut_case("waitid-exited", r1 == 0 && si_is(&si, CLD_EXITED, pid, 6) && r2 == -1 && errno == ECHILD,
		"r %d code %d pid %d/%d status %d; again %d", r1, si.si_code, si.fields.child.pid, pid, si.fields.child.status, r2);

	pid = idle_child();
	kill(pid, SIGTERM);
	memset(&si, 0x5a, sizeof(si));
	r1 = waitid_(P_PID, pid, &si, WEXITED);
	ut_case("waitid-killed", r1 == 0 && si_is(&si, CLD_KILLED, pid, SIGTERM), "r %d code %d status %d", r1,
		si.si_code, si.fields.child.status);
	/* no core file is written, so a core-dump signal reads as killed */
	pid = idle_child();
	kill(pid, SIGQUIT);
	memset(&si, 0x5a, sizeof(si));
	r1 = waitid_(P_PID, pid, &si, WEXITED);
	ut_case("waitid-killed-no-core", r1 == 0 && si_is(&si, CLD_KILLED, pid, SIGQUIT), "r %d code %d status %d", r1,
		si.si_code, si.fields.child.status);

	pid = idle_child();
	kill(pid, SIGSTOP);
	memset(&si, 0x5a, sizeof(si));
	r1 = -1;
	for (int i = 0; i < 200 && r1 != 0; i++) {
		r1 = waitid_(P_PID, pid, &si, WSTOPPED | WNOHANG);
		if (r1 == 0 && si.fields.child.pid == 0) {
			r1 = -1;
			msleep(10);
		}
	}
	ut_case("waitid-stopped", r1 == 0 && si_is(&si, CLD_STOPPED, pid, SIGSTOP), "r %d code %d status %d", r1,
		si.si_code, si.fields.child.status);
	kill(pid, SIGCONT);
	memset(&si, 0x5a, sizeof(si));
	r1 = waitid_(P_PID, pid, &si, WCONTINUED);
	ut_case("waitid-continued", r1 == 0 && si_is(&si, CLD_CONTINUED, pid, SIGCONT), "r %d code %d status %d", r1,
		si.si_code, si.fields.child.status);
	/* nothing to report under WNOHANG: 0 and the record cleared */
	memset(&si, 0x5a, sizeof(si));
	r1 = waitid_(P_PID, pid, &si, WEXITED | WNOHANG);
	ut_case("waitid-nohang-clears", r1 == 0 && si.si_signo == 0 && si.si_code == 0 && si.fields.child.pid == 0 &&
		si.fields.child.status == 0, "r %d signo %d code %d pid %d", r1, si.si_signo, si.si_code, si.fields.child.pid);
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);

	int e[4], rr[4];
	rr[0] = waitid_(P_ALL, 0, &si, 0), e[0] = errno;
	rr[1] = waitid_(3, 0, &si, WEXITED), e[1] = errno;
	rr[2] = waitid_(P_PID, 0, &si, WEXITED), e[2] = errno;
	rr[3] = waitid_(P_ALL, 0, &si, WEXITED | 0x10000), e[3] = errno;
	int ok = 1;
	for (int i = 0; i < 4; i++)
		ok &= rr[i] == -1 && e[i] == EINVAL;
	ut_case("waitid-einval", ok, "%d/%d %d/%d %d/%d %d/%d", rr[0], e[0], rr[1], e[1], rr[2], e[2], rr[3], e[3]);
}

/* Waiting by process group: pid 0 is our group, -g another one. */
static void wait_by_group(void)
{
	int pid = fork();
	if (pid == 0) {
		setpgid_(0, 0);
		msleep(50);
		_exit(4);
	}
	setpgid_(pid, pid);
	int st;
	int own = waitpid(0, &st, WNOHANG);
	int e = errno;
	st = -1;
	int grp = waitpid(-pid, &st, 0);
	struct siginfo si;
	int pid2 = fork();
	if (pid2 == 0) {
		setpgid_(0, 0);
		_exit(2);
	}
	setpgid_(pid2, pid2);
	memset(&si, 0x5a, sizeof(si));
	int byid = waitid_(P_PGID, pid2, &si, WEXITED);
	ut_case("wait-own-group", own == -1 && e == ECHILD, "%d errno=%d", own, e);
	ut_case("wait-other-group", grp == pid && st == 0x400, "%d status 0x%x", grp, st);
	ut_case("waitid-pgid", byid == 0 && si_is(&si, CLD_EXITED, pid2, 2), "%d errno=%d pid %d/%d", byid, errno, si.fields.child.pid, pid2);
}

/* A zombie stays (it can still be signalled) until its parent reaps it. */
static void zombie(void)
{
	int pid = exit_child(1);
	msleep(50);
	int alive = kill(pid, 0);
	int st = waitpid_st(pid, 0);
	int gone = kill(pid, 0);
	int e = errno;
	ut_case("zombie-until-reaped", alive == 0 && st == 0x100 && gone == -1 && e == ESRCH, "kill %d status 0x%x gone %d errno=%d",
		alive, st, gone, e);
}

/* A grandchild outliving its parent becomes ours: we are the first process. */
static void reparent(void)
{
	int fds[2];
	pipe_(fds);
	int pid = fork();
	if (pid == 0) {
		int g = fork();
		if (g == 0) {
			int me = getppid_();
			for (int i = 0; i < 300 && getppid_() != 1; i++)
				msleep(10);
			int now = getppid_();
			write(fds[1], &now, sizeof(now));
			_exit(now == 1 && me != 1 ? 42 : 43);
		}
		write(fds[1], &g, sizeof(g));
		msleep(20);
		_exit(0);
	}
	close(fds[1]);
	int g = -1, ppid = -1;
	read(fds[0], &g, sizeof(g));
	int st1 = waitpid_st(pid, 0);
	read(fds[0], &ppid, sizeof(ppid));
	close(fds[0]);
	int st2 = -1;
	int r = wait_ms(g, &st2, 0, 5000);
	ut_case("reparent-to-init", st1 == 0 && ppid == 1 && r == g && st2 == 0x2a00,
		"parent 0x%x grandchild's parent %d wait %d errno=%d grandchild 0x%x", st1, ppid, r, errno, st2);
}

/* With SIGCHLD ignored, or SA_NOCLDWAIT, children reap themselves and a
 * wait finds none; run in a child so our own SIGCHLD stays as it is. */
static void autoreap_ignore(void)
{
	handle_default(SIGCHLD, SIG_IGN);
	int g = exit_child(3);
	int r = waitpid(-1, NULL, 0);
	_exit(r == -1 && errno == ECHILD && kill(g, 0) == -1 ? 0 : 1);
}

/* SA_NOCLDWAIT with a handler: the child reaps itself, SIGCHLD still comes */
static volatile int chld_seen;
static void on_chld(int sig, struct sigcontext *sc)
{
	chld_seen++;
	sig_return(sc);
}

static void autoreap_nocldwait(void)
{
	struct k_sigaction a = {(uint32_t)(uintptr_t)on_chld, SA_NOCLDWAIT | SA_RESTART, 0, {0, 0}};
	sigaction_(SIGCHLD, &a, NULL);
	int g = exit_child(3);
	int r = waitpid(-1, NULL, 0);
	int e = errno;
	for (int i = 0; i < 100 && !chld_seen; i++)
		msleep(5);
	_exit(r == -1 && e == ECHILD && kill(g, 0) == -1 ? (chld_seen == 1 ? 0 : 2) : 1);
}

static void autoreap(void)
{
	int st = child_status(autoreap_ignore);
	ut_case("sigchld-ignored-autoreap", st == 0, "status 0x%x", st);
	st = child_status(autoreap_nocldwait);
	ut_case("nocldwait-autoreap", st == 0, "status 0x%x", st);
}

/* A group whose last outside parent leaves while a member is stopped
 * gets SIGHUP then SIGCONT: the stopped grandchild runs its SIGHUP
 * handler and ends. */
static volatile int got_hup;
static void on_hup(int sig, struct sigcontext *sc)
{
	got_hup = sig;
	sig_return(sc);
}

/* own: the grandchild leads a group of its own, left without an outside
 * parent when the middle process (in ours) exits; otherwise both are in
 * the middle's group, which that exit orphans. */
static void orphaned_group(int own)
{
	int fds[2];
	pipe_(fds);
	got_hup = 0;
	int pid = fork();
	if (pid == 0) {
		if (!own)
			setpgid_(0, 0);
		int g = fork();
		if (g == 0) {
			if (own)
				setpgid_(0, 0);
			handle(SIGHUP, on_hup, 0, 0);
			kill(getpid(), SIGSTOP);
			for (int i = 0; i < 300 && !got_hup; i++)
				msleep(10);
			_exit(got_hup == SIGHUP ? 0x55 : 0x56);
		}
		if (own)
			setpgid_(g, g);
		int st = -1;
		int r = wait_ms(g, &st, WUNTRACED, 2000);
		write(fds[1], &g, sizeof(g));
		_exit(r == g && st == 0x137f ? 0 : 1);
	}
	close(fds[1]);
	int g = -1;
	read(fds[0], &g, sizeof(g));
	close(fds[0]);
	int st1 = waitpid_st(pid, 0);
	int st2 = -1;
	int r = wait_ms(g, &st2, 0, 5000);
	if (r != g) {
		kill(g, SIGKILL);
		waitpid(g, NULL, 0);
	}
	ut_case(own ? "orphaned-child-group-hup-cont" : "orphaned-group-hup-cont", st1 == 0 && r == g && st2 == 0x5500,
		"middle 0x%x wait %d grandchild 0x%x", st1, r, st2);
}

/* Threads: exit_group from any thread ends them all with one status; a
 * leader that leaves first is reported once its last thread is gone. */
static char tstacks[3][8192] __attribute__((aligned(16)));
#define STACK_TOP(i) ((void *)(tstacks[i] + sizeof(tstacks[i])))

static void sleeper(void *arg)
{
	for (;;)
		pause_();
}

static void group_exiter(void *arg)
{
	msleep(30);
	__rt_syscall(SYS_exit_group, (long)arg, 0, 0, 0, 0, 0);
}

static void late_leaver(void *arg) { msleep(100); }

static void main_exits_group(void)
{
	if (thread_spawn(STACK_TOP(0), sleeper, NULL) <= 0 || thread_spawn(STACK_TOP(1), sleeper, NULL) <= 0)
		_exit(90);
	msleep(20);
	_exit(1);
}

static void thread_exits_group(void)
{
	if (thread_spawn(STACK_TOP(0), sleeper, NULL) <= 0 || thread_spawn(STACK_TOP(1), group_exiter, (void *)3) <= 0)
		_exit(90);
	for (;;)
		pause_();
}

static void threads_signalled(void)
{
	if (thread_spawn(STACK_TOP(0), sleeper, NULL) <= 0 || thread_spawn(STACK_TOP(1), sleeper, NULL) <= 0)
		_exit(90);
	kill(getpid(), SIGTERM);
	for (;;)
		pause_();
}

/* a core-dump signal is taken by one thread, which ends the group */
static void threads_core_signal(void)
{
	if (thread_spawn(STACK_TOP(0), sleeper, NULL) <= 0 || thread_spawn(STACK_TOP(1), sleeper, NULL) <= 0)
		_exit(90);
	kill(getpid(), SIGQUIT);
	for (;;)
		pause_();
}

static void threads(void)
{
	int st = child_status(main_exits_group);
	ut_case("exit-group-three-threads", st == 0x100, "status 0x%x", st);
	st = child_status(thread_exits_group);
	ut_case("exit-group-from-thread", st == 0x300, "status 0x%x", st);
	st = child_status(threads_signalled);
	ut_case("signal-ends-all-threads", st == SIGTERM, "status 0x%x", st);

	st = child_status(threads_core_signal);
	ut_case("core-signal-ends-all-threads", st == SIGQUIT, "status 0x%x", st);

	/* SIGKILL to any one thread ends the process */
	int fds[2];
	pipe_(fds);
	int pid = fork();
	if (pid == 0) {
		int t = thread_spawn(STACK_TOP(0), sleeper, NULL);
		write(fds[1], &t, sizeof(t));
		for (;;)
			pause_();
	}
	int t = -1;
	read(fds[0], &t, sizeof(t));
	close(fds[0]);
	close(fds[1]);
	int k = tkill_(t, SIGKILL);
	st = -1;
	int r = wait_ms(pid, &st, 0, 3000);
	ut_case("sigkill-to-thread-ends-process", t > 0 && t != pid && k == 0 && r == pid && st == SIGKILL,
		"thread %d kill %d wait %d status 0x%x", t, k, r, st);

	pid = fork();
	if (pid == 0) {
		if (thread_spawn(STACK_TOP(0), late_leaver, NULL) <= 0)
			_exit(90);
		for (;;)
			__rt_syscall(SYS_exit, 5, 0, 0, 0, 0, 0);
	}
	msleep(40);
	int early = waitpid(pid, &st, WNOHANG);
	st = -1;
	r = wait_ms(pid, &st, 0, 3000);
	ut_case("leader-first-reported-last", early == 0 && r == pid && st == 0x500, "early %d wait %d status 0x%x", early,
		r, st);
}

/* A child made with another exit signal: waits see it only with __WCLONE
 * or __WALL, and its parent gets that signal, not SIGCHLD. */
static volatile int usr1_seen;
static void on_usr1(int sig, struct sigcontext *sc)
{
	usr1_seen++;
	sig_return(sc);
}

static int clone_child(int code)
{
	int pid = (int)SC2(SYS_clone, SIGUSR1, 0);
	if (pid == 0)
		_exit(code);
	return pid;
}

static void clone_children(void)
{
	usr1_seen = 0;
	handle(SIGUSR1, on_usr1, SA_RESTART, 0);
	int pid = clone_child(6);
	for (int i = 0; i < 100 && !usr1_seen; i++)
		msleep(5);
	int st = -1;
	int plain = waitpid(pid, &st, WNOHANG);
	int e = errno;
	int cl = waitpid(pid, &st, __WCLONE);
	int st1 = st;
	int pid2 = clone_child(7);
	st = -1;
	int all = waitpid(pid2, &st, __WALL);
	int st2 = st;
	ut_case("wclone-child", pid > 0 && usr1_seen >= 1 && plain == -1 && e == ECHILD && cl == pid && st1 == 0x600,
		"usr1 %d plain %d/%d wclone %d status 0x%x", usr1_seen, plain, e, cl, st1);
	ut_case("wall-child", all == pid2 && st2 == 0x700, "%d status 0x%x", all, st2);

	/* one that ran a new program dies with SIGCHLD instead: an ordinary wait sees it */
	usr1_seen = 0;
	int pid3 = (int)SC2(SYS_clone, SIGUSR1, 0);
	if (pid3 == 0) {
		char *argv[] = {"/tests/echo_args", NULL}, *envp[] = {NULL};
		execve(argv[0], argv, envp);
		_exit(1);
	}
	st = -1;
	int ex = wait_ms(pid3, &st, 0, 3000);
	ut_case("exec-makes-exit-signal-sigchld", ex == pid3 && st == 0x900 && usr1_seen == 0, "%d status 0x%x usr1 %d", ex,
		st, usr1_seen);
	handle_default(SIGUSR1, SIG_DFL);
}

/* The parent-death signal comes when the parent goes. */
static volatile int pdeath;
static void on_pdeath(int sig, struct sigcontext *sc)
{
	pdeath = sig;
	sig_return(sc);
}

static void parent_death_signal(void)
{
	int fds[2], ready[2];
	pipe_(fds);
	pipe_(ready);
	int pid = fork();
	if (pid == 0) {
		int g = fork();
		if (g == 0) {
			handle(SIGUSR2, on_pdeath, 0, 0);
			SC2(SYS_prctl, 1, SIGUSR2);
			write(ready[1], "r", 1);
			for (int i = 0; i < 300 && !pdeath; i++)
				msleep(10);
			_exit(pdeath == SIGUSR2 ? 0x66 : 0x67);
		}
		char c;
		read(ready[0], &c, 1);
		write(fds[1], &g, sizeof(g));
		_exit(0);
	}
	close(ready[0]);
	close(ready[1]);
	close(fds[1]);
	int g = -1;
	read(fds[0], &g, sizeof(g));
	close(fds[0]);
	int st1 = waitpid_st(pid, 0);
	int st = -1;
	int r = wait_ms(g, &st, 0, 5000);
	ut_case("parent-death-signal", st1 == 0 && r == g && st == 0x6600, "parent 0x%x wait %d status 0x%x", st1, r, st);
}

int main(void)
{
	ut_begin("wait_test");
	exit_codes();
	signal_deaths();
	ignored_by_default();
	stop_continue();
	ignored_sigcont();
	job_control_stops();
	nohang();
	waitid_cases();
	wait_by_group();
	zombie();
	reparent();
	autoreap();
	orphaned_group(0);
	orphaned_group(1);
	threads();
	clone_children();
	parent_death_signal();
	ut_finish();
}
