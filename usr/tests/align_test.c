/* Unaligned multiple-word, reserved and SPE accesses of user code. The
 * moves complete and the program goes on (this board's core does them
 * itself; the kernel's fix-up of them is checked by the align_fixups
 * ktest); an unaligned lwarx raises the alignment exception and, as no
 * form the kernel completes, ends in SIGBUS with its address; unaligned
 * accesses to an unmapped page end in SIGSEGV. Each case runs in a child;
 * a handler sends the signal information to the parent through a pipe. */
#include "rt_trap.h"

static uint8_t buf[64] __attribute__((aligned(16)));

static int report_fd = -1;

static void report_handler(int sig, struct siginfo *info, void *uc)
{
	uint32_t rec[4] = {(uint32_t)sig, (uint32_t)info->si_signo, (uint32_t)info->si_code, info->fields.fault.addr};
	write(report_fd, rec, sizeof(rec));
	_exit(0);
}

/* Runs fn in a child with handlers for SIGBUS and SIGSEGV. Returns the
 * child's wait status (its exit code is fn's result when no signal came),
 * or -1; rec gets the signal a handler saw. */
static int in_child(int (*fn)(void), uint32_t rec[4])
{
	int fds[2];
	if (trap_pipe(fds) != 0)
		return -1;
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		report_fd = fds[1];
		if (trap_sigaction(SIGBUS, report_handler) != 0 || trap_sigaction(SIGSEGV, report_handler) != 0)
			_exit(100);
		_exit(fn() ? 101 : 102);
	}
	close(fds[1]);
	int st = -1;
	if (pid > 0 && read(fds[0], rec, 16) != 16)
		rec[0] = 0;
	close(fds[0]);
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return -1;
	return st;
}

static void fill(void)
{
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i + 1);
}

/* lmw r28,1(buf): four words from an odd address. */
static int lmw_odd(void)
{
	fill();
	uint32_t w[4];
	__asm__ __volatile__("lmw 28,1(%4)\n\t"
			     "mr %0,28\n\tmr %1,29\n\tmr %2,30\n\tmr %3,31"
			     : "=&r"(w[0]), "=&r"(w[1]), "=&r"(w[2]), "=&r"(w[3])
			     : "b"(buf)
			     : "r28", "r29", "r30", "r31", "memory");
	return w[0] == 0x02030405 && w[1] == 0x06070809 && w[2] == 0x0a0b0c0d && w[3] == 0x0e0f1011;
}

/* stmw r29,3(buf): three words to an odd address, the bytes around kept. */
static int stmw_odd(void)
{
	fill();
	__asm__ __volatile__("lis 29,0x1122\n\tori 29,29,0x3344\n\t"
			     "lis 30,0x5566\n\tori 30,30,0x7788\n\t"
			     "lis 31,0x99aa\n\tori 31,31,0xbbcc\n\t"
			     "stmw 29,3(%0)"
			     :
			     : "b"(buf)
			     : "r29", "r30", "r31", "memory");
	static const uint8_t want[] = {3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 16};
	return memcmp(buf + 2, want, sizeof(want)) == 0;
}

static int lwarx_odd(void)
{
	uint32_t v;
	__asm__ __volatile__("lwarx %0,0,%1" : "=r"(v) : "r"(buf + 2) : "memory");
	return 0;
}

/* evldd r5,0(r9) at buf + 4, then the upper half through evmergehi. */
static int evldd_unaligned(void)
{
	fill();
	register uint8_t *a __asm__("r9") = buf + 4;
	register uint32_t lo __asm__("r5"), hi __asm__("r6");
	__asm__ __volatile__(".long 0x10a90301\n\t" /* evldd r5,0(r9) */
			     ".long 0x10c42a2c"     /* evmergehi r6,r4,r5: r6 = upper half of r5 */
			     : "=&r"(lo), "=&r"(hi)
			     : "r"(a)
			     : "r4", "memory");
	return hi == 0x05060708 && lo == 0x090a0b0c;
}

/* evstdd r5,0(r9) at buf + 4. */
static int evstdd_unaligned(void)
{
	fill();
	register uint8_t *a __asm__("r9") = buf + 4;
	__asm__ __volatile__("lis 5,0xa1a2\n\tori 5,5,0xa3a4\n\t"
			     "lis 4,0xb1b2\n\tori 4,4,0xb3b4\n\t"
			     ".long 0x10a42a2d\n\t" /* evmergelo r5,r4,r5 */
			     ".long 0x10a90321"     /* evstdd r5,0(r9) */
			     :
			     : "r"(a)
			     : "r4", "r5", "memory");
	static const uint8_t want[] = {4, 0xb1, 0xb2, 0xb3, 0xb4, 0xa1, 0xa2, 0xa3, 0xa4, 13};
	return memcmp(buf + 3, want, sizeof(want)) == 0;
}

static uint32_t unmapped_odd;

static int lmw_unmapped(void)
{
	register uint32_t a __asm__("r9") = unmapped_odd;
	__asm__ __volatile__("lmw 28,0(%0)" ::"b"(a) : "r28", "r29", "r30", "r31", "memory");
	return 0;
}

static int evldd_unmapped(void)
{
	register uint32_t a __asm__("r9") = unmapped_odd;
	__asm__ __volatile__(".long 0x10a90301" ::"r"(a) : "r5", "memory");
	return 0;
}

static void emulated_case(const char *name, int (*fn)(void))
{
	uint32_t rec[4] = {0, 0, 0, 0};
	int st = in_child(fn, rec);
	ut_case(name, st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 101, "status=0x%x sig=%u code=%u addr=%x", st,
		rec[0], rec[2], rec[3]);
}

static void signal_case(const char *name, int (*fn)(void), int sig, int code, uint32_t addr)
{
	uint32_t rec[4] = {0, 0, 0, 0};
	int st = in_child(fn, rec);
	ut_case(name, st == 0 && rec[0] == (uint32_t)sig && rec[2] == (uint32_t)code && rec[3] == addr,
		"status=0x%x sig=%u code=%u addr=%x (want %d %d %x)", st, rec[0], rec[2], rec[3], sig, code, addr);
}

int main(void)
{
	ut_begin("align_test");
	/* An unmapped page: one mapped and released again. */
	void *p = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED || munmap(p, 4096) != 0)
		ut_case("unmapped-page", 0, "mmap/munmap failed");
	unmapped_odd = (uint32_t)(uintptr_t)p + 0x101;

	emulated_case("lmw-odd-address", lmw_odd);
	emulated_case("stmw-odd-address", stmw_odd);
	emulated_case("evldd-unaligned", evldd_unaligned);
	emulated_case("evstdd-unaligned", evstdd_unaligned);
	signal_case("lwarx-odd-sigbus", lwarx_odd, SIGBUS, BUS_ADRALN, (uint32_t)(uintptr_t)(buf + 2));
	signal_case("lmw-unmapped-sigsegv", lmw_unmapped, SIGSEGV, SEGV_MAPERR, unmapped_odd);
	signal_case("evldd-unmapped-sigsegv", evldd_unmapped, SIGSEGV, SEGV_MAPERR, unmapped_odd);
	ut_finish();
}
