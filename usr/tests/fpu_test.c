/* Classic FPU instructions on a core without an FPU: built for a
 * classic-FPU PowerPC, every floating-point instruction here traps and
 * runs in the kernel's emulator. The table of fpu_cases.h comes from the
 * host (tests/math_emu/gen_cases.py); each instruction's results and FPSCR
 * must match it bit for bit. Then the signals: an enabled invalid
 * operation is SIGFPE, a faulting load SIGSEGV, a word of the FP opcode
 * space that is no instruction SIGILL; and the FPSCR survives a signal
 * handler and a task switch. */
#include "rt_trap.h"
#include "rt_proc.h"
#include "fpu_cases.h"

/* io: fA, fB, fC, fD, FPSCR image; the instruction runs with FPSCR set from
 * io[4], then fD and FPSCR come back in io[3] and io[4]. */
#define FP_RUN(text)                                                                            \
	static uint32_t run_##text##_fn(uint64_t *io)                                           \
	{                                                                                       \
		uint32_t cr;                                                                    \
		__asm__ __volatile__("lfd 1,0(%1)\n\tlfd 2,8(%1)\n\tlfd 4,16(%1)\n\tlfd 3,24(%1)\n\t" \
				     "lfd 0,32(%1)\n\tmtfsf 0xff,0\n\t" INSN_##text "\n\t"      \
				     "mffs 0\n\tstfd 3,24(%1)\n\tstfd 0,32(%1)\n\tmfcr %0"      \
				     : "=r"(cr)                                                 \
				     : "b"(io)                                                  \
				     : "memory", "fr0", "fr1", "fr2", "fr3", "fr4", "cr5");     \
		return cr;                                                                      \
	}

#define INSN_fadd "fadd 3,1,2"
#define INSN_fsub "fsub 3,1,2"
#define INSN_fmul "fmul 3,1,4"
#define INSN_fdiv "fdiv 3,1,2"
#define INSN_fsqrt "fsqrt 3,2"
#define INSN_fmadd "fmadd 3,1,4,2"
#define INSN_fmsub "fmsub 3,1,4,2"
#define INSN_fnmadd "fnmadd 3,1,4,2"
#define INSN_fnmsub "fnmsub 3,1,4,2"
#define INSN_fadds "fadds 3,1,2"
#define INSN_fsubs "fsubs 3,1,2"
#define INSN_fmuls "fmuls 3,1,4"
#define INSN_fdivs "fdivs 3,1,2"
#define INSN_fsqrts "fsqrts 3,2"
#define INSN_fmadds "fmadds 3,1,4,2"
#define INSN_fnmsubs "fnmsubs 3,1,4,2"
#define INSN_frsp "frsp 3,2"
#define INSN_fctiw "fctiw 3,2"
#define INSN_fctiwz "fctiwz 3,2"
#define INSN_fcmpu "fcmpu 5,1,2"
#define INSN_fcmpo "fcmpo 5,1,2"
#define INSN_fsel "fsel 3,1,4,2"
#define INSN_fneg "fneg 3,2"
#define INSN_fabs "fabs 3,2"
#define INSN_fnabs "fnabs 3,2"
#define INSN_fmr "fmr 3,2"

FP_RUN(fadd) FP_RUN(fsub) FP_RUN(fmul) FP_RUN(fdiv) FP_RUN(fsqrt) FP_RUN(fmadd) FP_RUN(fmsub)
FP_RUN(fnmadd) FP_RUN(fnmsub) FP_RUN(fadds) FP_RUN(fsubs) FP_RUN(fmuls) FP_RUN(fdivs) FP_RUN(fsqrts)
FP_RUN(fmadds) FP_RUN(fnmsubs) FP_RUN(frsp) FP_RUN(fctiw) FP_RUN(fctiwz) FP_RUN(fcmpu) FP_RUN(fcmpo)
FP_RUN(fsel) FP_RUN(fneg) FP_RUN(fabs) FP_RUN(fnabs) FP_RUN(fmr)

static const struct {
	const char *name;
	uint32_t (*run)(uint64_t *io);
} runners[] = {
#define R(n) {#n, run_##n##_fn}
	R(fadd), R(fsub), R(fmul), R(fdiv), R(fsqrt), R(fmadd), R(fmsub), R(fnmadd), R(fnmsub),
	R(fadds), R(fsubs), R(fmuls), R(fdivs), R(fsqrts), R(fmadds), R(fnmsubs), R(frsp), R(fctiw),
	R(fctiwz), R(fcmpu), R(fcmpo), R(fsel), R(fneg), R(fabs), R(fnabs), R(fmr),
#undef R
};

#define NCASES (sizeof(fpu_cases) / sizeof(fpu_cases[0]))
#define NRUNNERS (sizeof(runners) / sizeof(runners[0]))

/* One report line per instruction: its first mismatch, if any. */
static void table_cases(void)
{
	for (unsigned r = 0; r < NRUNNERS; r++) {
		unsigned n = 0, bad = 0;
		const struct fpu_case *first = 0;
		uint64_t got = 0;
		uint32_t got_fpscr = 0, got_cr = 0;
		for (unsigned i = 0; i < NCASES; i++) {
			const struct fpu_case *c = &fpu_cases[i];
			if (strcmp(c->name, runners[r].name) != 0)
				continue;
			n++;
			uint64_t io[5] = {c->a, c->b, c->c, 0x5a5a5a5a5a5a5a5aull, c->mode};
			uint32_t cr = runners[r].run(io);
			uint32_t fpscr = (uint32_t)io[4];
			uint32_t crf = (cr >> 8) & 0xf;
			int ok = fpscr == c->fpscr && (c->crf >= 0 ? crf == (uint32_t)c->crf : io[3] == c->result);
			if (!ok && !bad++) {
				first = c;
				got = io[3];
				got_fpscr = fpscr;
				got_cr = crf;
			}
		}
		if (bad)
			ut_case(runners[r].name, 0,
				"%u of %u differ; first: mode %u a=%08x%08x b=%08x%08x c=%08x%08x got %08x%08x fpscr %08x cr %x, want %08x%08x fpscr %08x",
				bad, n, first->mode, (uint32_t)(first->a >> 32), (uint32_t)first->a,
				(uint32_t)(first->b >> 32), (uint32_t)first->b, (uint32_t)(first->c >> 32),
				(uint32_t)first->c, (uint32_t)(got >> 32), (uint32_t)got, got_fpscr, got_cr,
				(uint32_t)(first->result >> 32), (uint32_t)first->result, first->fpscr);
		else
			ut_case(runners[r].name, n > 0, "no cases");
	}
}

/* --- signals ------------------------------------------------------------------------- */

extern const uint32_t insn_fadd_inv[], insn_lfd_bad[], insn_not_fp[];
__asm__(".text\n"
	".globl fadd_inv\n"
	"fadd_inv: mtfsb1 24\n"          /* VE */
	"	lis 9,0x7ff0\n"
	"	li 10,0\n"
	"	stw 9,-16(1)\n"
	"	stw 10,-12(1)\n"
	"	lis 9,0xfff0\n"
	"	stw 9,-8(1)\n"
	"	stw 10,-4(1)\n"
	"	lfd 1,-16(1)\n"
	"	lfd 2,-8(1)\n"
	".globl insn_fadd_inv\n"
	"insn_fadd_inv: fadd 3,1,2\n"    /* inf - inf */
	"	blr\n"
	".globl lfd_bad\n"
	"lfd_bad: lis 9,1\n"             /* 0x00010000: nothing mapped */
	".globl insn_lfd_bad\n"
	"insn_lfd_bad: lfd 1,0(9)\n"
	"	blr\n"
	".globl not_fp\n"
	"not_fp:\n"
	".globl insn_not_fp\n"
	"insn_not_fp: .long 0xfc2017d0\n" /* primary 63, extended opcode 1000: nothing */
	"	blr\n");
void fadd_inv_fn(void) __asm__("fadd_inv");
void lfd_bad_fn(void) __asm__("lfd_bad");
void not_fp_fn(void) __asm__("not_fp");

static int report_fd = -1;

static void report_handler(int sig, struct siginfo *info, void *uc)
{
	uint32_t rec[4] = {(uint32_t)sig, (uint32_t)info->si_signo, (uint32_t)info->si_code, info->fields.fault.addr};
	write(report_fd, rec, sizeof(rec));
	_exit(0);
}

static void fault_case(const char *name, void (*fn)(void), int sig, int code, uint32_t addr)
{
	int fds[2];
	uint32_t rec[4] = {0, 0, 0, 0};
	if (trap_pipe(fds) != 0) {
		ut_case(name, 0, "pipe");
		return;
	}
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		report_fd = fds[1];
		if (trap_sigaction(sig, report_handler) != 0)
			_exit(100);
		fn();
		_exit(101);
	}
	close(fds[1]);
	int st = -1;
	if (pid > 0 && read(fds[0], rec, 16) != 16)
		rec[0] = 0;
	close(fds[0]);
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		st = -1;
	ut_case(name, st == 0 && rec[0] == (uint32_t)sig && rec[2] == (uint32_t)code && rec[3] == addr,
		"status=0x%x sig=%u code=%u addr=%x (want %d %d %x)", st, rec[0], rec[2], rec[3], sig, code, addr);
}

static uint32_t fpscr_read(void)
{
	uint64_t v;
	__asm__ __volatile__("mffs 0\n\tstfd 0,0(%0)" : : "b"(&v) : "memory", "fr0");
	return (uint32_t)v;
}

static void fpscr_rn(unsigned rn)
{
	uint64_t v = rn;
	__asm__ __volatile__("lfd 0,0(%0)\n\tmtfsf 0x01,0" : : "b"(&v) : "memory", "fr0");
}

static volatile uint32_t handler_fpscr = ~0u;

static void usr1_handler(int sig, struct siginfo *info, void *uc)
{
	handler_fpscr = fpscr_read(); /* a handler starts with a clear FPSCR */
	fpscr_rn(2);
}

/* The FPSCR is the task's own: kept across a handler and across switches
 * to a child that uses another rounding mode. */
static void fpscr_state_cases(void)
{
	fpscr_rn(1);
	trap_sigaction(SIGUSR1, usr1_handler);
	kill(getpid(), SIGUSR1);
	uint32_t after = fpscr_read();
	ut_case("fpscr-kept-across-handler", handler_fpscr == 0 && after == 1, "handler saw %x, after %x",
		handler_fpscr, after);

	int pid = fork();
	if (pid == 0) {
		fpscr_rn(3);
		for (int i = 0; i < 50; i++) {
			sched_yield();
			if (fpscr_read() != 3)
				_exit(1);
		}
		_exit(0);
	}
	int bad = 0;
	for (int i = 0; i < 50; i++) {
		sched_yield();
		bad |= fpscr_read() != 1;
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("fpscr-per-task", pid > 0 && !bad && st == 0, "parent changed %d, child status 0x%x", bad, st);
}

int main(void)
{
	ut_begin("fpu_test");
	table_cases();
	fault_case("invalid-enabled-sigfpe", fadd_inv_fn, SIGFPE, FPE_FLTINV, (uint32_t)(uintptr_t)insn_fadd_inv);
	fault_case("faulting-load-sigsegv", lfd_bad_fn, SIGSEGV, SEGV_MAPERR, (uint32_t)(uintptr_t)insn_lfd_bad);
	fault_case("not-fp-sigill", not_fp_fn, SIGILL, ILL_ILLOPC, (uint32_t)(uintptr_t)insn_not_fp);
	fpscr_state_cases();
	ut_finish();
}
