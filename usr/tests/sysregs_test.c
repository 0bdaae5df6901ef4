/* What a system call does to the caller's registers, as programs built for
 * this processor rely on: every general register, CTR, LR, XER and CR is
 * loaded with a known value, sc runs, and every register is compared.
 * Across sc r0 and r3-r8 may change (r3 and CR0[SO] carry the result),
 * r9-r12 may change but only back to the caller's value or to 0, and all
 * the others (r1, r2, r13-r31, LR, CTR, XER, CR1-CR7) are kept. No register
 * may come back holding a kernel address (0xc0000000 and up): none of the
 * values put in is one. The calls cover each way in and out of the kernel:
 * the fast path, the table's ENOSYS slot and numbers past the table, the
 * no-error exit, the slow entry (strict secure computing), fork's child,
 * a handler run on the way out, a blocking call interrupted and restarted,
 * a traced call stopped at entry and exit, and execve, whose new program
 * starts with none of the old image's or the kernel's values. */
#include "rt_ptrace.h"
#include "rt_proc.h"
#include <orvane/abi/seccomp.h>

#define KERNEL_BASE 0xc0000000u

/* gpr[], then the special registers. */
struct regset {
	uint32_t gpr[32];
	uint32_t cr, xer, ctr, lr;
};
_Static_assert(__builtin_offsetof(struct regset, cr) == 128, "regset");
_Static_assert(sizeof(struct regset) == 144, "regset");

/* regs_sc(in, out, set): loads every register from *in except r1, records
 * in *set the special registers as they read back once loaded (XER keeps
 * only its implemented bits) and r1, runs sc (at regs_sc_insn) and stores
 * every register as sc left it in *out. The caller's r2, r13-r31, CR and
 * LR come back from the frame. Frame: 0 back chain, 8 CR, 12 out, 16-159
 * the registers after sc, 160-235 r13-r31, 236 r2. */
void regs_sc(const struct regset *in, struct regset *out, struct regset *set);
extern char regs_sc_insn[];
__asm__(".text\n"
	".globl regs_sc\n"
	".type regs_sc,@function\n"
	"regs_sc:\n"
	"	stwu 1,-240(1)\n"
	"	mflr 0\n"
	"	stw 0,244(1)\n"
	"	mfcr 0\n"
	"	stw 0,8(1)\n"
	"	stw 4,12(1)\n"
	"	stmw 13,160(1)\n"
	"	stw 2,236(1)\n"
	"	lwz 6,128(3)\n"
	"	mtcrf 0xff,6\n"
	"	lwz 6,132(3)\n"
	"	mtxer 6\n"
	"	lwz 6,136(3)\n"
	"	mtctr 6\n"
	"	lwz 6,140(3)\n"
	"	mtlr 6\n"
	"	mfcr 6\n"
	"	stw 6,128(5)\n"
	"	mfxer 6\n"
	"	stw 6,132(5)\n"
	"	mfctr 6\n"
	"	stw 6,136(5)\n"
	"	mflr 6\n"
	"	stw 6,140(5)\n"
	"	stw 1,4(5)\n"
	"	lwz 0,0(3)\n"
	"	lwz 2,8(3)\n"
	"	lmw 4,16(3)\n"
	"	lwz 3,12(3)\n"
	".globl regs_sc_insn\n"
	"regs_sc_insn:\n"
	"	sc\n"
	"	stw 0,16(1)\n"
	"	stmw 2,24(1)\n"
	"	mfcr 0\n"
	"	stw 0,144(1)\n"
	"	mfxer 0\n"
	"	stw 0,148(1)\n"
	"	mfctr 0\n"
	"	stw 0,152(1)\n"
	"	mflr 0\n"
	"	stw 0,156(1)\n"
	"	stw 1,20(1)\n"
	"	lwz 3,12(1)\n"
	"	addi 4,1,12\n"
	"	li 5,36\n"
	"	mtctr 5\n"
	"1:	lwzu 6,4(4)\n"
	"	stw 6,0(3)\n"
	"	addi 3,3,4\n"
	"	bdnz 1b\n"
	"	lwz 2,236(1)\n"
	"	lmw 13,160(1)\n"
	"	lwz 0,8(1)\n"
	"	mtcrf 0xff,0\n"
	"	addi 1,1,240\n"
	"	lwz 0,4(1)\n"
	"	mtlr 0\n"
	"	blr\n"
	".size regs_sc,.-regs_sc\n");

/* Known values: each register its own, none a kernel address. CR0 is
 * clear so that a set SO can only be the kernel's. */
static void known_values(struct regset *r, long nr, uint32_t a0, uint32_t a1, uint32_t a2)
{
	for (int i = 0; i < 32; i++)
		r->gpr[i] = 0x3a000000u + (uint32_t)i * 0x10101u;
	r->gpr[0] = (uint32_t)nr;
	r->gpr[3] = a0;
	r->gpr[4] = a1;
	r->gpr[5] = a2;
	r->cr = 0x02468ace;
	r->xer = 0xa000005bu; /* SO, CA and a byte count */
	r->ctr = 0x3c7a1234;
	r->lr = 0x1e5b5678;
}

/* Compares what sc left (out) with what went in; 0 when the rule holds,
 * else a description of the first faults in why. */
static int check_regs(const struct regset *in, const struct regset *set, const struct regset *out,
		      uint32_t r3, int error, char *why, size_t size)
{
	int bad = 0;
	size_t n = 0;
#define FAULT(...)                                                                  \
	do {                                                                        \
		if (bad++ < 4 && n < size)                                          \
			n += (size_t)snprintf(why + n, size - n, __VA_ARGS__);      \
	} while (0)
	for (int i = 0; i < 32; i++) {
		uint32_t want = i == 1 ? set->gpr[1] : in->gpr[i];
		uint32_t got = out->gpr[i];
		if (got >= KERNEL_BASE)
			FAULT("r%d=0x%08x (kernel) ", i, got);
		else if (i == 3 && got != r3)
			FAULT("r3=0x%08x want 0x%08x ", got, r3);
		else if (i >= 9 && i <= 12 && got != want && got != 0)
			FAULT("r%d=0x%08x neither 0x%08x nor 0 ", i, got, want);
		else if ((i == 1 || i == 2 || i >= 13) && got != want)
			FAULT("r%d=0x%08x want 0x%08x ", i, got, want);
	}
	static const char *const names[] = {"cr", "xer", "ctr", "lr"};
	const uint32_t *s = &set->cr, *o = &out->cr;
	for (int i = 0; i < 4; i++) {
		uint32_t want = s[i], got = o[i];
		if (i == 0) {
			want = (want & 0x0fffffffu) | (error ? 0x10000000u : 0);
			got &= 0x1fffffffu;
		}
		if (o[i] >= KERNEL_BASE && i >= 2)
			FAULT("%s=0x%08x (kernel) ", names[i], o[i]);
		else if (got != want)
			FAULT("%s=0x%08x want 0x%08x ", names[i], got, want);
	}
#undef FAULT
	return bad;
}

/* One call with known values and its check; the result r3 must be want. */
static int run_checked(long nr, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t want, int error, char *why,
		       size_t size, struct regset *outp)
{
	struct regset in, set, out;
	known_values(&in, nr, a0, a1, a2);
	regs_sc(&in, &out, &set);
	if (outp)
		*outp = out;
	return check_regs(&in, &set, &out, want, error, why, size);
}

static void plain_case(const char *name, long nr, uint32_t a0, uint32_t want, int error)
{
	char why[200] = "";
	int bad = run_checked(nr, a0, 0x3a040404u, 0x3a050505u, want, error, why, sizeof(why), NULL);
	ut_case(name, bad == 0, "%s", why);
}

/* Numbers no handler serves give ENOSYS: slots of the table nothing
 * implements (the last one among them), the first numbers past it and the
 * largest ones. */
static void enosys_cases(void)
{
	static const uint32_t numbers[] = {SYS_break, 31, 224, 326, 327, 328, 1000, 0x7fffffffu, 0xffffffffu};
	for (size_t i = 0; i < sizeof(numbers) / sizeof(numbers[0]); i++) {
		char name[32];
		snprintf(name, sizeof(name), "enosys-%u", numbers[i]);
		plain_case(name, (long)numbers[i], 0x3a030303u, ENOSYS, 1);
	}
}

/* time(NULL) returns seconds, which the check cannot know before: it is
 * taken from the registers and compared with the runtime's view. */
static void time_case(void)
{
	char why[200] = "";
	struct regset in, set, out;
	known_values(&in, SYS_time, 0, 0x3a040404u, 0x3a050505u);
	long before = SC1(SYS_time, 0);
	regs_sc(&in, &out, &set);
	long after = SC1(SYS_time, 0);
	int ok_time = (long)out.gpr[3] >= before && (long)out.gpr[3] <= after;
	int bad = check_regs(&in, &set, &out, out.gpr[3], 0, why, sizeof(why));
	ut_case("time-no-error-exit", bad == 0 && ok_time, "%s time %u not in %ld..%ld", why, out.gpr[3], before,
		after);
}

/* fork: the parent gets the child's pid, the child 0, each with the rule
 * held; the child's first return leaves through the fork return path. */
static void fork_case(void)
{
	char why[200] = "";
	struct regset in, set, out;
	known_values(&in, SYS_fork, 0x3a030303u, 0x3a040404u, 0x3a050505u);
	regs_sc(&in, &out, &set);
	if (out.gpr[3] == 0) {
		int bad = check_regs(&in, &set, &out, 0, 0, why, sizeof(why));
		if (bad)
			printf("sysregs_test: fork child: %s\n", why);
		_exit(bad ? 1 : 0);
	}
	int pid = (int)out.gpr[3];
	int bad = check_regs(&in, &set, &out, (uint32_t)pid, 0, why, sizeof(why));
	int st = -1;
	if (pid > 0 && wait_ms(pid, &st, 0, 5000) != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	ut_case("fork-parent", bad == 0, "%s", why);
	ut_case("fork-child", pid > 0 && st == 0, "pid %d status 0x%x", pid, st);
}

/* Strict secure computing sends every call through the slow entry, which
 * saves the whole frame and runs the entry check first. Only read, write,
 * exit and sigreturn are left, so the child reports by its exit status. */
static void slow_entry_case(void)
{
	int fds[2];
	if (pipe_(fds) < 0) {
		ut_case("slow-entry-seccomp", 0, "pipe errno %d", errno);
		return;
	}
	static const char byte = 'x';
	int pid = fork();
	if (pid == 0) {
		char why[200] = "";
		if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT, 0, 0, 0) != 0)
			_exit(2);
		struct regset out;
		int bad = run_checked(SYS_write, (uint32_t)fds[1], (uint32_t)(uintptr_t)&byte, 1, 1, 0, why,
				      sizeof(why), &out);
		if (bad)
			(void)__rt_syscall(SYS_write, fds[1], (long)why, (long)strlen(why), 0, 0, 0);
		(void)__rt_syscall(SYS_exit, bad ? 1 : 0, 0, 0, 0, 0, 0);
		for (;;)
			;
	}
	close(fds[1]);
	int st = -1;
	if (pid > 0 && wait_ms(pid, &st, 0, 5000) != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	char got[201] = "";
	long n = read(fds[0], got, sizeof(got) - 1);
	close(fds[0]);
	int wrote = n >= 1 && got[0] == 'x';
	ut_case("slow-entry-seccomp", pid > 0 && st == 0 && wrote, "status 0x%x report '%s'",
		st, n > 1 ? got + 1 : "");
}

/* A frame word the handler or tracer sees that holds a kernel address:
 * its index, or -1. */
static int kernel_word(const uint32_t *w, int n)
{
	for (int i = 0; i < n; i++)
		if (w[i] >= KERNEL_BASE)
			return i;
	return -1;
}

static struct {
	volatile int runs;
	uint32_t nip, r0, r3, word, value, dear, esr;
} seen;

static void record_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	const uint32_t *g = uc->uc_mcontext.gregs;
	seen.runs++;
	seen.nip = g[PT_NIP];
	seen.r0 = g[0];
	seen.r3 = g[3];
	int k = kernel_word(g, PT_WORDS);
	seen.word = (uint32_t)k;
	seen.value = k >= 0 ? g[k] : 0;
	seen.dear = g[PT_DEAR];
	seen.esr = g[PT_ESR];
	sig_return_rt(si);
}

static void set_recorder(int sig, uint32_t flags)
{
	memset(&seen, 0, sizeof(seen));
	seen.word = ~0u;
	handle(sig, (void (*)())record_handler, SA_SIGINFO | flags, 0);
}

/* kill to itself: the signal is pending when the call ends, so its handler
 * runs before the return to the caller and comes back by sigreturn. */
static void handler_case(void)
{
	char why[200] = "";
	set_recorder(SIGUSR1, 0);
	int bad = run_checked(SYS_kill, (uint32_t)getpid(), SIGUSR1, 0x3a050505u, 0, 0, why, sizeof(why), NULL);
	handle_default(SIGUSR1, SIG_DFL);
	int after_sc = seen.nip == (uint32_t)(uintptr_t)regs_sc_insn + 4;
	ut_case("handler-on-return", bad == 0 && seen.runs == 1 && after_sc && seen.word == ~0u,
		"%s runs %d nip 0x%x context word %d = 0x%x", why, seen.runs, seen.nip, (int)seen.word,
		seen.value);
}

/* Only the faults that set DEAR and ESR write them into the frame: a system
 * call leaves what the last entry put there (on a busy board an interrupt
 * that found a kernel access's address in DEAR; here a value a handler's
 * sigreturn planted). A signal on the call's way out sees 0 in both. */
static void planting_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	uc->uc_mcontext.gregs[PT_DEAR] = KERNEL_BASE + 0xe0a0u;
	uc->uc_mcontext.gregs[PT_ESR] = 0x00800000u;
	sig_return_rt(si);
}

static void stale_fault_words_case(void)
{
	handle(SIGUSR2, (void (*)())planting_handler, SA_SIGINFO, 0);
	kill(getpid(), SIGUSR2);
	handle_default(SIGUSR2, SIG_DFL);
	set_recorder(SIGUSR1, 0);
	kill(getpid(), SIGUSR1);
	handle_default(SIGUSR1, SIG_DFL);
	ut_case("handler-no-stale-fault-words", seen.runs == 1 && seen.word == ~0u && seen.dear == 0 && seen.esr == 0,
		"runs %d context word %d = 0x%x, dear 0x%x esr 0x%x", seen.runs, (int)seen.word, seen.value,
		seen.dear, seen.esr);
}

/* A read from an empty pipe, interrupted by a signal whose action has
 * SA_RESTART: the handler sees the call backed up to its sc with its
 * first argument back in r3, the call runs again and gets the byte a child
 * writes later. A signal that came before the read started shows another
 * address: then the turn is tried again with a longer delay. */
static void restart_case(void)
{
	char why[200] = "";
	int bad = -1, restarted = 0;
	uint32_t result = 0;
	for (int delay = 100; delay <= 1600 && !restarted; delay *= 2) {
		int fds[2];
		if (pipe_(fds) < 0)
			break;
		set_recorder(SIGUSR2, SA_RESTART);
		int parent = getpid();
		int pid = fork();
		if (pid == 0) {
			msleep(delay);
			kill(parent, SIGUSR2);
			msleep(delay / 2);
			write(fds[1], "r", 1);
			_exit(0);
		}
		char c = 0;
		struct regset out;
		why[0] = 0;
		bad = run_checked(SYS_read, (uint32_t)fds[0], (uint32_t)(uintptr_t)&c, 1, 1, 0, why, sizeof(why),
				  &out);
		result = out.gpr[3];
		int st;
		waitpid(pid, &st, 0);
		close(fds[0]);
		close(fds[1]);
		restarted = seen.runs == 1 && seen.nip == (uint32_t)(uintptr_t)regs_sc_insn &&
			    seen.r3 == (uint32_t)fds[0] && seen.r0 == SYS_read && c == 'r';
	}
	handle_default(SIGUSR2, SIG_DFL);
	ut_case("restarted-after-signal", bad == 0 && restarted && seen.word == ~0u,
		"%s restarted %d result %u nip 0x%x r0 %u context word %d = 0x%x", why, restarted, result,
		seen.nip, seen.r0, (int)seen.word, seen.value);
}

/* getpid stopped at entry and at exit by PTRACE_SYSCALL: the tracer sees
 * the known values (r0 the number at entry, r3 the pid at exit) and no
 * kernel address in any frame word; the child checks its own registers. */
static int tracer_view(int pid, int entry, struct regset *in, char *why, size_t size)
{
	uint32_t w[PT_WORDS];
	if (ptrace_(PTRACE_GETREGS, pid, 0, (unsigned long)w) < 0) {
		snprintf(why, size, "GETREGS errno %d", errno);
		return 1;
	}
	int k = kernel_word(w, PT_WORDS);
	if (k >= 0) {
		snprintf(why, size, "%s stop: word %d = 0x%08x", entry ? "entry" : "exit", k, w[k]);
		return 1;
	}
	for (int i = 0; i < 32; i++) {
		uint32_t want = i == 3 && !entry ? (uint32_t)pid : in->gpr[i];
		if (i == 1)
			continue;
		if (w[i] != want) {
			snprintf(why, size, "%s stop: r%d = 0x%08x want 0x%08x", entry ? "entry" : "exit", i, w[i], want);
			return 1;
		}
	}
	if (w[PT_CTR] != in->ctr || w[PT_LNK] != in->lr) {
		snprintf(why, size, "%s stop: ctr 0x%08x lr 0x%08x", entry ? "entry" : "exit", w[PT_CTR], w[PT_LNK]);
		return 1;
	}
	return 0;
}

static void ptrace_case(void)
{
	char why[200] = "";
	struct regset in;
	known_values(&in, SYS_getpid, 0x3a030303u, 0x3a040404u, 0x3a050505u);
	int pid = fork();
	if (pid == 0) {
		if (ptrace_(PTRACE_TRACEME, 0, 0, 0) < 0)
			_exit(100);
		kill(getpid(), SIGSTOP);
		struct regset set, out;
		regs_sc(&in, &out, &set);
		int bad = check_regs(&in, &set, &out, (uint32_t)getpid(), 0, why, sizeof(why));
		if (bad)
			printf("sysregs_test: traced child: %s\n", why);
		_exit(bad ? 1 : 0);
	}
	int st = -1, bad = 0;
	const char *step = "stop";
	if (wait_ms(pid, &st, 0, 5000) != pid || !WIFSTOPPED(st))
		goto out;
	step = "entry";
	if (ptrace_(PTRACE_SYSCALL, pid, 0, 0) < 0 || wait_ms(pid, &st, 0, 5000) != pid || !WIFSTOPPED(st))
		goto out;
	bad |= tracer_view(pid, 1, &in, why, sizeof(why));
	step = "exit";
	if (ptrace_(PTRACE_SYSCALL, pid, 0, 0) < 0 || wait_ms(pid, &st, 0, 5000) != pid || !WIFSTOPPED(st))
		goto out;
	if (!bad)
		bad |= tracer_view(pid, 0, &in, why, sizeof(why));
	step = "end";
	if (ptrace_(PTRACE_CONT, pid, 0, 0) < 0 || wait_ms(pid, &st, 0, 5000) != pid)
		goto out;
	step = "";
out:
	if (*step) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	ut_case("ptrace-syscall-stops", !*step && !bad && st == 0, "%s%s status 0x%x", *step ? "lost at " : "",
		*step ? step : why, st);
}

/* A new program starts with the registers exec set (0, r1 the stack), not
 * the kernel's nor the old image's: none is a kernel address or one of the
 * known values put in before execve. */
static int entry_fault(char *why, size_t size)
{
	const uint32_t *r = rt_entry_regs;
	for (int i = 0; i < 32; i++) {
		if (i == 1)
			continue;
		if (r[i] >= KERNEL_BASE || (r[i] & 0xff000000u) == 0x3a000000u) {
			snprintf(why, size, "r%d=0x%08x at entry", i, r[i]);
			return 1;
		}
	}
	return 0;
}

static const char self[] = "/tests/sysregs_test";

static void exec_case(void)
{
	static char arg0[] = "/tests/sysregs_test", arg1[] = "exec-entry";
	static char *argv[] = {arg0, arg1, NULL};
	static char *envp[] = {NULL};
	int pid = fork();
	if (pid == 0) {
		struct regset in, set, out;
		known_values(&in, SYS_execve, (uint32_t)(uintptr_t)self, (uint32_t)(uintptr_t)argv,
			     (uint32_t)(uintptr_t)envp);
		regs_sc(&in, &out, &set);
		_exit(99);
	}
	int st = -1;
	if (pid > 0 && wait_ms(pid, &st, 0, 5000) != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	ut_case("exec-entry", st == 0, "status 0x%x", st);
}

int main(int argc, char **argv)
{
	char why[200] = "";
	if (argc == 2 && !strcmp(argv[1], "exec-entry")) {
		int bad = entry_fault(why, sizeof(why));
		if (bad)
			printf("sysregs_test: exec: %s\n", why);
		_exit(bad);
	}
	/* The first program comes from the kernel's own execve. */
	int bad = entry_fault(why, sizeof(why));
	ut_begin("sysregs_test");
	ut_case("first-program-entry", !bad, "%s", why);
	int pid = getpid();
	plain_case("getpid-fast", SYS_getpid, 0x3a030303u, (uint32_t)pid, 0);
	plain_case("getppid-fast", SYS_getppid, 0x3a030303u, (uint32_t)getppid_(), 0);
	enosys_cases();
	plain_case("error-result", SYS_close, 0x3a030303u, EBADF, 1);
	time_case();
	fork_case();
	slow_entry_case();
	handler_case();
	stale_fault_words_case();
	restart_case();
	ptrace_case();
	exec_case();
	ut_finish();
}
