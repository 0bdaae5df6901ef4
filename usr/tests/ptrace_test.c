/* Process tracing through real system calls: a tracer stops its children
 * (TRACEME with a self-sent SIGSTOP, or ATTACH to a sleeping child), reads
 * and writes their registers and memory, single-steps them, follows their
 * system calls, and is refused where the access rules say so. */
#include "rt_ptrace.h"
#include <orvane/abi/wait.h>

static volatile uint32_t shared_word = 0x1234;

/* Straight-line code the single-step case points the tracee at. */
extern char step_sled[];
__asm__(".text\n"
	".globl step_sled\n"
	"step_sled:\n"
	"\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n"
	"\tb step_sled\n");

static int wait_status(int pid)
{
	int st = -1;
	return waitpid(pid, &st, 0) == pid ? st : -1;
}

/* A child that asks to be traced and stops itself; it then runs body. */
static int traced_child(int (*body)(int stop_result))
{
	int pid = fork();
	if (pid == 0) {
		if (ptrace_(PTRACE_TRACEME, 0, 0, 0) < 0)
			_exit(100);
		int r = kill(getpid(), SIGSTOP);
		_exit(body(r));
	}
	return pid;
}

static int report_back(int stop_result)
{
	/* What the tracer wrote while we were stopped: kill's result in r3
	 * and shared_word. */
	return (stop_result == 77 ? 1 : 0) | (shared_word == 42 ? 2 : 0);
}

static void registers_and_memory(void)
{
	int pid = traced_child(report_back);
	int st = wait_status(pid);
	ut_case("traceme-stop", WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP, "status=0x%x", st);

	uint32_t regs[PT_WORDS], nip = 0, msr = 0, w = 0;
	int ok = ptrace_(PTRACE_GETREGS, pid, 0, (unsigned long)regs) == 0 &&
		 ptrace_peek(PTRACE_PEEKUSR, pid, PT_NIP * 4, &nip) == 0 && nip == regs[PT_NIP] &&
		 ptrace_peek(PTRACE_PEEKUSR, pid, PT_MSR * 4, &msr) == 0 && (msr & MSR_PR) && regs[PT_R0] == SYS_kill;
	ut_case("getregs-peekusr", ok, "nip=0x%x/0x%x msr=0x%x r0=%u errno=%d", regs[PT_NIP], nip, msr, regs[PT_R0],
		errno);

	/* The MSR word takes no writes: the task stays in user mode. */
	uint32_t msr2 = 0;
	ok = ptrace_(PTRACE_POKEUSR, pid, PT_MSR * 4, 0) == 0 &&
	     ptrace_peek(PTRACE_PEEKUSR, pid, PT_MSR * 4, &msr2) == 0 && msr2 == msr;
	ut_case("msr-not-writable", ok, "msr=0x%x after=0x%x", msr, msr2);

	uint32_t trap = regs[PT_TRAP], t2 = 0;
	ok = ptrace_(PTRACE_POKEUSR, pid, PT_TRAP * 4, 0x1234) == 0 &&
	     ptrace_peek(PTRACE_PEEKUSR, pid, PT_TRAP * 4, &t2) == 0 && t2 == 0x1230 &&
	     ptrace_(PTRACE_POKEUSR, pid, PT_TRAP * 4, trap) == 0;
	ut_case("trap-word-masked", ok, "trap=0x%x", t2);

	struct {
		const char *name;
		long req;
		unsigned long addr;
		int err;
	} bad[] = {
		{"peekusr-past-frame", PTRACE_PEEKUSR, 44 * 4, EIO},
		{"peekusr-unaligned", PTRACE_PEEKUSR, 2, EIO},
		{"peekusr-past-fp", PTRACE_PEEKUSR, 114 * 4, EIO},
		{"peekdata-unmapped", PTRACE_PEEKDATA, 0x10, EIO},
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		long r = ptrace_peek(bad[i].req, pid, bad[i].addr, &w);
		ut_case(bad[i].name, r < 0 && errno == bad[i].err, "r=%ld errno=%d", r, errno);
	}

	ok = ptrace_peek(PTRACE_PEEKDATA, pid, (unsigned long)&shared_word, &w) == 0 && w == 0x1234 &&
	     ptrace_(PTRACE_POKEDATA, pid, (unsigned long)&shared_word, 42) == 0 && shared_word == 0x1234;
	ut_case("peek-poke-data", ok, "word=0x%x errno=%d", w, errno);

	regs[PT_R3] = 77;
	ok = ptrace_(PTRACE_SETREGS, pid, 0, (unsigned long)regs) == 0 && ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	st = wait_status(pid);
	ut_case("child-sees-writes", ok && WIFEXITED(st) && WEXITSTATUS(st) == 3, "status=0x%x", st);
}

static int step_body(int r) { return r; }

static void single_step(void)
{
	int pid = traced_child(step_body);
	int st = wait_status(pid);
	uint32_t regs[PT_WORDS];
	int ok = WIFSTOPPED(st) && ptrace_(PTRACE_GETREGS, pid, 0, (unsigned long)regs) == 0;
	regs[PT_NIP] = (uint32_t)(unsigned long)step_sled;
	ok = ok && ptrace_(PTRACE_SETREGS, pid, 0, (unsigned long)regs) == 0;
	uint32_t nip = 0;
	int steps = 0;
	for (; ok && steps < 5; steps++) {
		ok = ptrace_(PTRACE_SINGLESTEP, pid, 0, 0) == 0;
		st = wait_status(pid);
		ok = ok && WIFSTOPPED(st) && WSTOPSIG(st) == SIGTRAP &&
		     ptrace_peek(PTRACE_PEEKUSR, pid, PT_NIP * 4, &nip) == 0 &&
		     nip == (uint32_t)(unsigned long)step_sled + 4 * (steps + 1);
	}
	ut_case("singlestep-advances", ok, "step %d status=0x%x nip=0x%x sled=%p", steps, st, nip, step_sled);
	/* A branch step runs to the sled's closing branch back to its start;
	 * the trap comes after the first instruction there. */
	ok = ptrace_(PTRACE_SINGLEBLOCK, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && WSTOPSIG(st) == SIGTRAP && ptrace_peek(PTRACE_PEEKUSR, pid, PT_NIP * 4, &nip) == 0 &&
	     nip == (uint32_t)(unsigned long)step_sled + 4;
	ut_case("branch-step", ok, "status=0x%x nip=0x%x sled=%p", st, nip, step_sled);
	ok = ptrace_(PTRACE_KILL, pid, 0, 0) == 0;
	st = wait_status(pid);
	ut_case("kill", ok && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "status=0x%x", st);
}

static int syscall_body(int r)
{
	(void)r;
	return getpid() == (int)SC0(SYS_getpid) ? 0 : 1;
}

static void syscall_stops(void)
{
	int pid = traced_child(syscall_body);
	int st = wait_status(pid);
	int ok = WIFSTOPPED(st) && ptrace_(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD) == 0;
	uint32_t regs[PT_WORDS];
	/* Entry and exit of the child's first call, getpid. */
	ok = ok && ptrace_(PTRACE_SYSCALL, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && WSTOPSIG(st) == (SIGTRAP | 0x80) &&
	     ptrace_(PTRACE_GETREGS, pid, 0, (unsigned long)regs) == 0;
	ut_case("syscall-entry", ok && regs[PT_R0] == SYS_getpid, "status=0x%x r0=%u", st, regs[PT_R0]);

	struct siginfo si;
	ok = ptrace_(PTRACE_GETSIGINFO, pid, 0, (unsigned long)&si) == 0 && si.si_signo == SIGTRAP && si.si_code == 0x85;
	ut_case("syscall-siginfo", ok, "signo=%d code=0x%x errno=%d", si.si_signo, si.si_code, errno);

	ok = ptrace_(PTRACE_SYSCALL, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && WSTOPSIG(st) == (SIGTRAP | 0x80) &&
	     ptrace_(PTRACE_GETREGS, pid, 0, (unsigned long)regs) == 0;
	ut_case("syscall-exit", ok && regs[PT_R3] == (uint32_t)pid, "status=0x%x r3=%u pid=%d", st, regs[PT_R3], pid);

	ok = ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	st = wait_status(pid);
	ut_case("syscall-cont", ok && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
}

static void attach_sleeper(void)
{
	int pid = fork();
	if (pid == 0)
		for (;;)
			pause_();
	int ok = ptrace_(PTRACE_ATTACH, pid, 0, 0) == 0;
	int st = wait_status(pid);
	ut_case("attach-stops", ok && WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP, "status=0x%x errno=%d", st, errno);
	uint32_t w = 0;
	ok = ptrace_peek(PTRACE_PEEKDATA, pid, (unsigned long)&shared_word, &w) == 0 && w == shared_word;
	ut_case("attach-peek", ok, "word=0x%x errno=%d", w, errno);
	errno = 0;
	ok = ptrace_(PTRACE_ATTACH, pid, 0, 0) < 0 && errno == EPERM;
	ut_case("attach-twice", ok, "errno=%d", errno);
	errno = 0;
	ok = ptrace_(PTRACE_DETACH, pid, 0, 65) < 0 && errno == EIO && ptrace_(PTRACE_DETACH, pid, 0, 0) == 0;
	/* Untraced again: requests find no tracee. */
	ok = ok && ptrace_peek(PTRACE_PEEKDATA, pid, (unsigned long)&shared_word, &w) < 0 && errno == ESRCH;
	ut_case("detach", ok, "errno=%d", errno);
	kill(pid, SIGKILL);
	st = wait_status(pid);
	ut_case("detached-child-reaped", WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "status=0x%x", st);
}

static void refusals(void)
{
	errno = 0;
	int ok = ptrace_(PTRACE_ATTACH, getpid(), 0, 0) < 0 && errno == EPERM;
	ut_case("attach-self", ok, "errno=%d", errno);
	/* Another user may not attach to the first process. */
	int pid = fork();
	if (pid == 0) {
		if (setuid_(1000) < 0)
			_exit(100);
		errno = 0;
		long r = ptrace_(PTRACE_ATTACH, 1, 0, 0);
		_exit(r < 0 && errno == EPERM ? 0 : 1);
	}
	int st = wait_status(pid);
	ut_case("attach-init-other-user", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	errno = 0;
	ok = ptrace_(PTRACE_CONT, 1, 0, 0) < 0 && errno == ESRCH;
	ut_case("request-untraced", ok, "errno=%d", errno);
}

static int fork_body(int r)
{
	(void)r;
	int pid = fork();
	if (pid == 0)
		_exit(5);
	int st = 0;
	return waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 5 ? 0 : 1;
}

static void event_stops(void)
{
	int pid = traced_child(fork_body);
	int st = wait_status(pid);
	/* Unknown option bits are refused, the known ones still apply. */
	errno = 0;
	int ok = WIFSTOPPED(st) && ptrace_(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEFORK | 0x80) < 0 && errno == EINVAL &&
		 ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && (st >> 8) == (SIGTRAP | (1 << 8));
	uint32_t msg = 0;
	ok = ok && ptrace_(PTRACE_GETEVENTMSG, pid, 0, (unsigned long)&msg) == 0 && msg > 0;
	ut_case("fork-event", ok, "status=0x%x msg=%u errno=%d", st, msg, errno);

	/* The new child is traced too and starts stopped. */
	int gst = -1;
	ok = msg && waitpid((int)msg, &gst, __WALL) == (int)msg && WIFSTOPPED(gst) && WSTOPSIG(gst) == SIGSTOP;
	ut_case("fork-child-traced", ok, "status=0x%x", gst);

	/* PTRACE_SYSCALL from the event stop reports the fork's exit at once. */
	uint32_t r3 = 0;
	ok = ptrace_(PTRACE_SYSCALL, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && WSTOPSIG(st) == SIGTRAP &&
	     ptrace_peek(PTRACE_PEEKUSR, pid, PT_R3 * 4, &r3) == 0 && r3 == msg;
	ut_case("syscall-after-event", ok, "status=0x%x r3=%u", st, r3);

	/* The tracer hears of the new child's exit first, then its parent. */
	ok = ptrace_(PTRACE_CONT, (int)msg, 0, 0) == 0 && ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	ok = ok && waitpid((int)msg, &gst, __WALL) == (int)msg && WIFEXITED(gst) && WEXITSTATUS(gst) == 5;
	/* Its SIGCHLD stops the traced parent like any signal: pass it on. */
	st = wait_status(pid);
	int sigchld_stop = WIFSTOPPED(st) && WSTOPSIG(st) == SIGCHLD;
	ok = ok && sigchld_stop && ptrace_(PTRACE_CONT, pid, 0, SIGCHLD) == 0;
	st = wait_status(pid);
	ut_case("fork-event-cont", ok && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x sigchld=%d", st,
		sigchld_stop);
}

static int exec_body(int r)
{
	(void)r;
	char *argv[] = {"/tests/echo_args", NULL};
	char *envp[] = {NULL};
	execve(argv[0], argv, envp);
	return 100;
}

static void exec_trap(void)
{
	int pid = traced_child(exec_body);
	int st = wait_status(pid);
	int ok = WIFSTOPPED(st) && ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	st = wait_status(pid);
	ut_case("exec-sigtrap", ok && WIFSTOPPED(st) && WSTOPSIG(st) == SIGTRAP, "status=0x%x", st);
	ok = ptrace_(PTRACE_CONT, pid, 0, 0) == 0;
	st = wait_status(pid);
	ut_case("exec-runs-program", ok && WIFEXITED(st) && WEXITSTATUS(st) == 9, "status=0x%x", st);
}

static int sleeper(void)
{
	int pid = fork();
	if (pid == 0)
		for (;;)
			pause_();
	return pid;
}

/* The status of pid within about a second, or -1. */
static int wait_bounded(int pid)
{
	for (int i = 0; i < 100; i++) {
		int st = 0;
		if (waitpid(pid, &st, WNOHANG) == pid)
			return st;
		msleep(10);
	}
	return -1;
}

static void detaching(void)
{
	/* A signal given to DETACH at a signal stop is delivered. */
	int pid = sleeper();
	int ok = ptrace_(PTRACE_ATTACH, pid, 0, 0) == 0;
	int st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && ptrace_(PTRACE_DETACH, pid, 0, SIGTERM) == 0;
	st = wait_bounded(pid);
	ut_case("detach-with-signal", ok && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM, "status=0x%x", st);

	/* SIGKILL ends a traced stop. */
	pid = sleeper();
	ok = ptrace_(PTRACE_ATTACH, pid, 0, 0) == 0;
	st = wait_status(pid);
	ok = ok && WIFSTOPPED(st) && kill(pid, SIGKILL) == 0;
	st = wait_bounded(pid);
	ut_case("sigkill-ends-traced-stop", ok && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "status=0x%x", st);

	/* A tracer that exits leaves its tracee running and untraced. */
	pid = sleeper();
	int tracer = fork();
	if (tracer == 0) {
		int s = -1;
		if (ptrace_(PTRACE_ATTACH, pid, 0, 0) < 0 || waitpid(pid, &s, __WALL) != pid || !WIFSTOPPED(s) ||
		    ptrace_(PTRACE_CONT, pid, 0, 0) < 0)
			_exit(1);
		_exit(0);
	}
	st = wait_status(tracer);
	ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && kill(pid, SIGTERM) == 0;
	st = wait_bounded(pid);
	ut_case("tracer-exit-untraces", ok && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM, "status=0x%x", st);
	if (st < 0) {
		kill(pid, SIGKILL);
		wait_status(pid);
	}
}

int main(void)
{
	ut_begin("ptrace_test");
	registers_and_memory();
	single_step();
	syscall_stops();
	attach_sleeper();
	event_stops();
	exec_trap();
	detaching();
	refusals();
	ut_end();
	ut_finish();
}
