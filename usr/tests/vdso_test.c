/* The vDSO as a program finds it: its image through AT_SYSINFO_EHDR and
 * its versioned symbols, the time queries against the system calls, the
 * system-call map, the time-base frequency, the cache helper, its pages
 * read-only, and handlers that end with a plain return coming back
 * through its trampolines on this program's non-executable stack. */
#include "rt_sig.h"
#include "rt_vdso.h"

static struct rt_vdso vd;
static uintptr_t f_gtod, f_gettime, f_getres, f_map, f_tbfreq, f_sync, f_sigtramp, f_sigtramp_rt;

static int64_t us_of(const struct timeval *t) { return (int64_t)t->tv_sec * 1000000 + t->tv_usec; }
static int64_t ns_of(const struct timespec *t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static void image(void)
{
	const char *why = rt_vdso_open(&vd);
	/* on a 64 KB boundary, and the image's own addresses start at 1 MB */
	ut_case("found", why == NULL && (vd.base & 0xffff) == 0 && vd.bias == vd.base - 0x100000, "%s base %x",
		why ? why : "", (unsigned)vd.base);
	if (why)
		ut_finish();
	static const char *const names[] = {"__kernel_gettimeofday", "__kernel_clock_gettime", "__kernel_clock_getres",
					    "__kernel_get_syscall_map", "__kernel_get_tbfreq", "__kernel_sync_dicache",
					    "__kernel_sync_dicache_p5", "__kernel_sigtramp32", "__kernel_sigtramp_rt32",
					    "__kernel_datapage_offset"};
	uintptr_t a[10];
	int missing = -1;
	for (int i = 0; i < 10; i++) {
		a[i] = rt_vdso_sym(&vd, names[i], VDSO_VERSION);
		if (!a[i] || a[i] < vd.base || a[i] >= vd.base + 4096)
			missing = i;
	}
	ut_case("symbols-versioned", missing < 0, "missing %s", missing >= 0 ? names[missing] : "");
	ut_case("other-version-refused", rt_vdso_sym(&vd, "__kernel_gettimeofday", "ORVANE_2.6.14") == 0 &&
						 rt_vdso_sym(&vd, "__kernel_no_such", NULL) == 0, NULL);
	f_gtod = a[0], f_gettime = a[1], f_getres = a[2], f_map = a[3], f_tbfreq = a[4], f_sync = a[5];
	f_sigtramp = a[7], f_sigtramp_rt = a[8];
	/* the distance the kernel stored leads to the page after the text */
	uintptr_t dp = a[9] ? a[9] + *(const int32_t *)a[9] : 0;
	ut_case("datapage-offset", dp == vd.base + 4096, "data page %x base %x", (unsigned)dp, (unsigned)vd.base);
	const uint32_t *tr = (const uint32_t *)f_sigtramp, *trr = (const uint32_t *)f_sigtramp_rt;
	ut_case("trampolines", tr && trr && tr[0] == 0x38000000u + 119 && tr[1] == 0x44000002u &&
				       trr[0] == 0x38000000u + 172 && trr[1] == 0x44000002u,
		NULL);
}

static void time_queries(void)
{
	struct timeval s1, v, s2;
	struct timezone tz = {-1, -1}, stz = {-2, -2};
	int so = 1;
	SC2(SYS_gettimeofday, &s1, &stz);
	long r = rt_vdso_call(f_gtod, (long)&v, (long)&tz, &so, NULL);
	SC2(SYS_gettimeofday, &s2, NULL);
	/* the two clocks agree up to the rounding of either (a few microseconds) */
	ut_case("gettimeofday", r == 0 && !so && us_of(&v) + 10 >= us_of(&s1) && us_of(&v) <= us_of(&s2) + 10 &&
					v.tv_usec >= 0 && v.tv_usec < 1000000 && tz.tz_minuteswest == stz.tz_minuteswest &&
					tz.tz_dsttime == stz.tz_dsttime,
		"r %ld so %d sys %d.%06d vdso %d.%06d sys %d.%06d tz %d/%d", r, so, s1.tv_sec, s1.tv_usec, v.tv_sec,
		v.tv_usec, s2.tv_sec, s2.tv_usec, tz.tz_minuteswest, stz.tz_minuteswest);
	r = rt_vdso_call(f_gtod, 0, 0, &so, NULL);
	ut_case("gettimeofday-null", r == 0 && !so, "r %ld so %d", r, so);

	for (int clock = 0; clock < 2; clock++) {
		struct timespec k1, t, k2;
		SC2(SYS_clock_gettime, clock, &k1);
		r = rt_vdso_call(f_gettime, clock, (long)&t, &so, NULL);
		SC2(SYS_clock_gettime, clock, &k2);
		int ok = r == 0 && !so && t.tv_nsec >= 0 && t.tv_nsec < 1000000000 && ns_of(&t) + 10000 >= ns_of(&k1) &&
			 ns_of(&t) <= ns_of(&k2) + 10000;
		ut_case(clock ? "clock-monotonic" : "clock-realtime", ok, "r %ld so %d sys %d.%09d vdso %d.%09d sys %d.%09d",
			r, so, k1.tv_sec, k1.tv_nsec, t.tv_sec, t.tv_nsec, k2.tv_sec, k2.tv_nsec);
	}

	/* clock 2 goes to the kernel: the same answer as the call itself */
	struct timespec t = {-1, -1}, k = {-1, -1};
	long kr = __rt_syscall(SYS_clock_gettime, 2, (long)&k, 0, 0, 0, 0);
	r = rt_vdso_call(f_gettime, 2, (long)&t, &so, NULL);
	ut_case("clock-2-system-call", kr < 0 ? (so && r == -kr) : (!so && r == 0 && t.tv_sec >= k.tv_sec),
		"kernel %ld vdso %ld so %d", kr, r, so);
	r = rt_vdso_call(f_gettime, 99, (long)&t, &so, NULL);
	ut_case("clock-bad-is-einval", so && r == EINVAL, "r %ld so %d", r, so);

	struct timespec res = {-1, -1};
	r = rt_vdso_call(f_getres, 1, (long)&res, &so, NULL);
	long r0 = rt_vdso_call(f_getres, 0, 0, &so, NULL);
	ut_case("clock-getres", r == 0 && r0 == 0 && !so && res.tv_sec == 0 && res.tv_nsec == 1, "r %ld %ld res %d.%d",
		r, r0, res.tv_sec, res.tv_nsec);
	r = rt_vdso_call(f_getres, 99, (long)&res, &so, NULL);
	ut_case("clock-getres-bad", so && r == EINVAL, "r %ld so %d", r, so);
}

/* Monotonic time never steps back (beyond the rounding of the two
 * readings at an update) and its nanoseconds stay in range,
 * also after the wall clock moves (the offset to it changes then). */
static void monotonic_carry(void)
{
	int bad = 0, so;
	struct timespec last = {0, 0}, t;
	struct timeval now;
	for (int round = 0; round < 4 && !bad; round++) {
		SC2(SYS_gettimeofday, &now, NULL);
		/* a wall time with a large sub-second part each round */
		struct timeval set = {now.tv_sec + 1, 999999 - round * 250000};
		if (SC2(SYS_settimeofday, &set, NULL) < 0)
			bad = -1;
		for (int i = 0; i < 3000 && !bad; i++) {
			rt_vdso_call(f_gettime, 1, (long)&t, &so, NULL);
			if (so || t.tv_nsec < 0 || t.tv_nsec >= 1000000000 || ns_of(&t) + 1000 < ns_of(&last))
				bad = i + 1;
			last = t;
		}
	}
	SC2(SYS_gettimeofday, &now, NULL);
	ut_case("monotonic-in-range", bad == 0, "bad at %d: %d.%09d", bad, t.tv_sec, t.tv_nsec);
}

static uint32_t tb_low(void)
{
	uint32_t v;
	__asm__ volatile("mfspr %0,268" : "=r"(v));
	return v;
}

static void map_and_page(void)
{
	uint32_t count = 0;
	int so;
	const uint32_t *map = (const uint32_t *)rt_vdso_call(f_map, (long)&count, 0, &so, NULL);
	const uint32_t *map2 = (const uint32_t *)rt_vdso_call(f_map, 0, 0, &so, NULL);
#define HAS(n) ((map[(n) / 32] & (0x80000000u >> ((n) % 32))) != 0)
	ut_case("syscall-map", map == (const uint32_t *)(vd.base + 4096 + VDSO_SYSCALL_MAP) && map2 == map &&
				       count == NR_syscalls && HAS(0) && HAS(SYS_getpid) && HAS(SYS_clock_gettime) &&
				       HAS(SYS_rt_sigreturn) && !HAS(325) && !HAS(326) && (map[10] & 0x01ffffff) == 0,
		"map %p count %u", (const void *)map, count);
	/* a call the map calls absent answers ENOSYS */
	ut_case("map-absent-is-enosys", __rt_syscall(326, 0, 0, 0, 0, 0, 0) == -ENOSYS, NULL);

	uint32_t lo = 0;
	uint32_t hi = (uint32_t)rt_vdso_call(f_tbfreq, 0, 0, &so, &lo);
	uint64_t freq = ((uint64_t)hi << 32) | lo;
	uint32_t sys = *(volatile uint32_t *)(SYSPAGE_UADDR + 16);
	const uint32_t *dp = (const uint32_t *)(vd.base + 4096);
	uint32_t t0 = tb_low();
	msleep(50);
	uint32_t ticks = tb_low() - t0;
	/* 50 ms of sleep: at least that many ticks, not ten times more */
	ut_case("tbfreq", !so && freq && freq == sys && dp[VDSO_TB_TICKS_PER_SEC / 4 + 1] == lo &&
				  ticks >= lo / 20 && ticks < lo / 2,
		"freq %u syspage %u ticks %u", lo, sys, ticks);
	ut_case("cache-block-sizes", dp[VDSO_DCACHE_BLOCK_SIZE / 4] == 32 && dp[VDSO_DCACHE_BLOCK_SIZE / 4 + 1] == 32 &&
					     dp[VDSO_DCACHE_BLOCK_SIZE / 4 + 2] == 5 && dp[VDSO_DCACHE_BLOCK_SIZE / 4 + 3] == 5,
		NULL);
}

/* Code written at run time runs after the cache helper. */
static void cache_helper(void)
{
	uint32_t *code = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int so, ok = code != MAP_FAILED;
	long got[2] = {0, 0};
	for (int i = 0; ok && i < 2; i++) {
		code[100] = 0x38600000u + 42 + i; /* li r3, 42 + i */
		code[101] = 0x4e800020u;          /* blr */
		long r = rt_vdso_call(f_sync, (long)&code[100], (long)&code[102], &so, NULL);
		ok = r == 0 && !so;
		got[i] = rt_vdso_call((uintptr_t)&code[100], 0, 0, NULL, NULL);
	}
	long empty = rt_vdso_call(f_sync, (long)code, (long)code, &so, NULL);
	ut_case("sync-dicache", ok && got[0] == 42 && got[1] == 43 && empty == 0 && !so, "got %ld %ld", got[0], got[1]);
	munmap(code, 4096);
}

/* Neither page takes a store. */
static uintptr_t poke_at;
static void poke(void) { *(volatile uint32_t *)poke_at = 0; }

static void read_only(void)
{
	poke_at = vd.base;
	int st_text = child_status(poke);
	poke_at = vd.base + 4096 + VDSO_SYSCALL_MAP;
	int st_data = child_status(poke);
	ut_case("pages-read-only", WIFSIGNALED(st_text) && WTERMSIG(st_text) == SIGSEGV && WIFSIGNALED(st_data) &&
					   WTERMSIG(st_data) == SIGSEGV,
		"text 0x%x data 0x%x", st_text, st_data);
}

/* Handlers that simply return: the kernel points them at the vDSO. */
static volatile int plain_hits;
static volatile uintptr_t plain_lr, rt_lr;
static volatile uint32_t plain_sp, rt_sp;

static void plain_handler(int sig, struct sigcontext *sc)
{
	plain_lr = (uintptr_t)__builtin_return_address(0);
	plain_sp = (uint32_t)(uintptr_t)sc;
	plain_hits += sig == SIGUSR1;
}

static void plain_rt_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	rt_lr = (uintptr_t)__builtin_return_address(0);
	rt_sp = (uint32_t)(uintptr_t)si;
	plain_hits += sig == SIGUSR2 && si->si_signo == SIGUSR2 && uc->uc_regs == (uint32_t)(uintptr_t)si + 320;
}

static void plain_return(void)
{
	handle(SIGUSR1, plain_handler, 0, 0);
	handle(SIGUSR2, plain_rt_handler, SA_SIGINFO, 0);
	int local = 0;
	uint32_t here = (uint32_t)(uintptr_t)&local;
	for (int i = 0; i < 3; i++) {
		kill(getpid(), SIGUSR1);
		kill(getpid(), SIGUSR2);
	}
	struct sigset_words now = {{0, 0}};
	sigprocmask_(SIG_BLOCK, NULL, &now);
	/* the frames were on this program's own stack, just below us */
	ut_case("plain-return-classic", plain_lr == f_sigtramp && plain_sp < here && here - plain_sp < 8192,
		"lr %x tramp %x frame %x", (unsigned)plain_lr, (unsigned)f_sigtramp, plain_sp);
	ut_case("plain-return-rt", rt_lr == f_sigtramp_rt && rt_sp < here && here - rt_sp < 8192,
		"lr %x tramp %x frame %x", (unsigned)rt_lr, (unsigned)f_sigtramp_rt, rt_sp);
	ut_case("plain-returns-resume", plain_hits == 6 && now.sig[0] == 0 && now.sig[1] == 0, "hits %d mask %x",
		plain_hits, now.sig[0]);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(SIGUSR2, SIG_DFL);
}

/* A forked child keeps the vDSO at the same place. */
static void child_time(void)
{
	int so;
	struct timeval v;
	_exit(rt_vdso_call(f_gtod, (long)&v, 0, &so, NULL) == 0 && !so && v.tv_sec > 0 ? 0 : 1);
}

int main(int argc, char **argv)
{
	ut_begin("vdso");
	image();
	time_queries();
	monotonic_carry();
	map_and_page();
	cache_helper();
	read_only();
	plain_return();
	int st = child_status(child_time);
	ut_case("fork-keeps-it", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status 0x%x", st);
	ut_finish();
}
