/* Faults and traps of user code: each runs in a child with an SA_SIGINFO
 * handler that sends the signal information to the parent through a pipe,
 * and again without a handler, where the wait status shows the signal's
 * default action. The instructions the core lacks are emulated and the
 * program goes on after them. */
#include "rt_trap.h"

#define BAD_ADDR 0x00010000u

/* The faulting instructions, at addresses the checks compare with. */
extern const uint32_t insn_illegal[], insn_priv[], insn_trap[], insn_lswx_bad[];
__asm__(".text\n"
	".globl insn_illegal\n"
	"insn_illegal: .long 0\n"          /* primary opcode 0: illegal */
	"	blr\n"
	".globl insn_priv\n"
	"insn_priv: mfmsr 3\n"             /* privileged in user mode */
	"	blr\n"
	".globl insn_trap\n"
	"insn_trap: trap\n"                /* tw 31,0,0 */
	"	blr\n"
	".globl lswx_bad\n"
	"lswx_bad: li 0,4\n"
	"	mtxer 0\n"
	"	mr 9,1\n"
	"	li 10,0\n"
	".globl insn_lswx_bad\n"
	"insn_lswx_bad: .long 0x7d29542a\n" /* lswx r9,r9,r10: target is the base */
	"	blr\n");
void insn_illegal_fn(void) __asm__("insn_illegal");
void insn_priv_fn(void) __asm__("insn_priv");
void insn_trap_fn(void) __asm__("insn_trap");
void lswx_bad_fn(void) __asm__("lswx_bad");

static void bad_load(void) { (void)*(volatile uint32_t *)BAD_ADDR; }
static void syspage_store(void) { *(volatile uint32_t *)SYSPAGE_UADDR = 1; }

static int report_fd = -1;

static void report_handler(int sig, struct siginfo *info, void *uc)
{
	uint32_t rec[4] = {(uint32_t)sig, (uint32_t)info->si_signo, (uint32_t)info->si_code, info->fields.fault.addr};
	write(report_fd, rec, sizeof(rec));
	_exit(0);
}

/* Runs fn in a child; with a handler for sig, rec gets what it was told.
 * Returns the child's wait status, or -1. */
static int in_child(void (*fn)(void), int sig, int handle, uint32_t rec[4])
{
	int fds[2];
	if (trap_pipe(fds) != 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		report_fd = fds[1];
		if (handle && trap_sigaction(sig, report_handler) != 0)
			_exit(100);
		fn();
		_exit(101); /* no signal came */
	}
	close(fds[1]);
	int st = -1;
	if (pid > 0 && handle && read(fds[0], rec, 16) != 16)
		rec[0] = 0;
	close(fds[0]);
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

static void fault_case(const char *name, void (*fn)(void), int sig, int code, uint32_t addr)
{
	uint32_t rec[4] = {0, 0, 0, 0};
	int st = in_child(fn, sig, 1, rec);
	ut_case(name, st == 0 && rec[0] == (uint32_t)sig && rec[1] == (uint32_t)sig && rec[2] == (uint32_t)code &&
		rec[3] == addr, "status=0x%x sig=%u signo=%u code=%u addr=%x (want %d %d %x)", st, rec[0], rec[1],
		rec[2], rec[3], sig, code, addr);
}

static void default_case(const char *name, void (*fn)(void), int sig)
{
	int st = in_child(fn, sig, 0, 0);
	ut_case(name, st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == sig, "status=0x%x (want signal %d)", st, sig);
}

/* Emulated instructions: results checked in a child, so that a missing
 * emulation (a SIGILL) cannot end the first process. */
static int emulated_results(void)
{
	uint32_t pvr;
	__asm__ __volatile__("mfpvr %0" : "=r"(pvr));
	if (pvr >> 16 != 0x8021)
		return 1;

	uint32_t counts;
	register uint32_t bytes __asm__("r3") = 0x01030f00;
	register uint32_t out __asm__("r4");
	__asm__ __volatile__(".long 0x7c6400f4" : "=r"(out) : "r"(bytes)); /* popcntb r4,r3 */
	counts = out;
	if (counts != 0x01020400)
		return 2;

	static const uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	register const uint8_t *a __asm__("r9") = src;
	register uint32_t r5 __asm__("r5"), r6 __asm__("r6"), r7 __asm__("r7");
	r7 = 0xffffffff;
	/* lswi r5,r9,9: two whole words and one byte, the rest of r7 cleared */
	__asm__ __volatile__(".long 0x7ca94caa" : "=r"(r5), "=r"(r6), "+r"(r7) : "r"(a) : "memory");
	if (r5 != 0x01020304 || r6 != 0x05060708 || r7 != 0x09000000)
		return 3;
	return 0;
}

static void emulated_child(void) { _exit(emulated_results()); }

int main(void)
{
	ut_begin("trap_test");
	fault_case("illegal-sigill", insn_illegal_fn, SIGILL, ILL_ILLOPC, (uint32_t)(uintptr_t)insn_illegal);
	fault_case("privileged-sigill", insn_priv_fn, SIGILL, ILL_PRVOPC, (uint32_t)(uintptr_t)insn_priv);
	fault_case("unmapped-sigsegv", bad_load, SIGSEGV, SEGV_MAPERR, BAD_ADDR);
	fault_case("syspage-write-sigsegv", syspage_store, SIGSEGV, SEGV_ACCERR, SYSPAGE_UADDR);
	fault_case("lswx-target-is-base-sigill", lswx_bad_fn, SIGILL, ILL_ILLOPC, (uint32_t)(uintptr_t)insn_lswx_bad);
	fault_case("trap-sigtrap", insn_trap_fn, SIGTRAP, TRAP_BRKPT, (uint32_t)(uintptr_t)insn_trap);
	default_case("illegal-default-kills", insn_illegal_fn, SIGILL);
	default_case("unmapped-default-kills", bad_load, SIGSEGV);
	default_case("trap-default-kills", insn_trap_fn, SIGTRAP);

	int st = in_child(emulated_child, 0, 0, 0);
	ut_case("emulated-continue", st == 0, "status=0x%x", st);
	ut_finish();
}
