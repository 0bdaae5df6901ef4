/* Clocks and timers through real system calls: every clock's reading and
 * resolution, sleeps that a signal interrupts or that go on after a stop,
 * POSIX timers with their signals, overruns and errors, the interval
 * timers and alarm, timers on the process CPU clock and the CPU-time limit. */
#include "rt_timers.h"
#include "rt_proc.h"
#include <orvane/abi/signal.h>

#define MS 1000000LL

static volatile int got_sig, got_code, got_value, got_count, got_overrun;

static void count_handler(int sig) { got_sig = sig, got_count++; }

static void info_handler(int sig, struct siginfo *si, void *uc)
{
	got_sig = sig;
	got_code = si->si_code;
	got_value = si->fields.timer.value;
	got_overrun = (int)si->fields.timer.overrun;
	got_count++;
}

static void reset_seen(void) { got_sig = got_code = got_value = got_count = got_overrun = 0; }

static void reap(int pid)
{
	int st;
	waitpid(pid, &st, 0);
}

/* Spins in user mode until the flag is set or ms of wall time passed. */
static int spin_until(volatile int *flag, int ms)
{
	int64_t end = clock_ns(CLOCK_MONOTONIC) + ms * MS;
	for (;;) {
		for (volatile int i = 0; i < 20000; i++)
			if (*flag)
				return 1;
		if (clock_ns(CLOCK_MONOTONIC) > end)
			return *flag;
	}
}

/* --- clocks -------------------------------------------------------------- */

static void test_clocks(void)
{
	static const struct {
		int id;
		int32_t res_min, res_max;
	} clocks[] = {
		{CLOCK_REALTIME, 1, 1000000},
		{CLOCK_MONOTONIC, 1, 1000000},
		{CLOCK_PROCESS_CPUTIME_ID, 1, 1},
		{CLOCK_THREAD_CPUTIME_ID, 1, 1},
		{CLOCK_MONOTONIC_RAW, 1, 1000000},
		{CLOCK_REALTIME_COARSE, 1000000, 1000000},
		{CLOCK_MONOTONIC_COARSE, 1000000, 1000000},
		{-6, 1, 1},      /* this process's SCHED clock */
		{-2, 1, 1},      /* this thread's SCHED clock */
		{-8, 1000000, 1000000}, /* this process's PROF clock */
		{-7, 1000000, 1000000}, /* this process's VIRT clock */
	};
	int ok = 1;
	char why[128] = "";
	for (unsigned i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
		struct timespec t = {-1, -1}, r = {-1, -1};
		int a = clock_gettime_(clocks[i].id, &t), b = clock_getres_(clocks[i].id, &r);
		if (a || b || t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000 || r.tv_sec ||
		    r.tv_nsec < clocks[i].res_min || r.tv_nsec > clocks[i].res_max) {
			ok = 0;
			snprintf(why, sizeof(why), "clock %d: get %d res %d (%d.%09d res %d)", clocks[i].id, a, b,
				 t.tv_sec, t.tv_nsec, r.tv_nsec);
			break;
		}
	}
	ut_case("clocks_read_with_their_resolution", ok, "%s", why);

	int64_t m0 = clock_ns(CLOCK_MONOTONIC);
	msleep(20);
	int64_t m1 = clock_ns(CLOCK_MONOTONIC), raw = clock_ns(CLOCK_MONOTONIC_RAW);
	int64_t coarse = clock_ns(CLOCK_MONOTONIC_COARSE);
	ut_case("monotonic_clocks_advance", m1 - m0 >= 20 * MS && raw > 0 && coarse <= m1 + MS && coarse >= m1 - 10 * MS,
		"d=%d ms", ns_ms(m1 - m0));

	struct timespec t;
	int e1 = clock_gettime_(16, &t) < 0 ? errno : 0;
	int e2 = clock_getres_(-5, &t) < 0 ? errno : 0; /* kind 3 */
	int e3 = clock_settime_(CLOCK_MONOTONIC, &t) < 0 ? errno : 0;
	int e4 = clock_settime_(-6, &t) < 0 ? errno : 0;
	int e5 = clock_getres_(CLOCK_REALTIME, NULL);
	int e6 = clock_gettime_(CLOCK_REALTIME, (struct timespec *)0x10) < 0 ? errno : 0;
	struct timespec rq = {0, 1000};
	int e7 = clock_nanosleep_(CLOCK_MONOTONIC_RAW, 0, &rq, NULL) < 0 ? errno : 0;
	int e8 = clock_nanosleep_(CLOCK_THREAD_CPUTIME_ID, 0, &rq, NULL) < 0 ? errno : 0;
	struct timespec bad = {0, 1000000000};
	int e9 = clock_nanosleep_(CLOCK_MONOTONIC, 0, &bad, NULL) < 0 ? errno : 0;
	ut_case("clock_errors",
		e1 == EINVAL && e2 == EINVAL && e3 == EINVAL && e4 == EPERM && e5 == 0 && e6 == EFAULT &&
			e7 == EOPNOTSUPP && e8 == EINVAL && e9 == EINVAL,
		"%d %d %d %d %d %d %d %d %d", e1, e2, e3, e4, e5, e6, e7, e8, e9);
}

/* --- sleeps and signals -------------------------------------------------- */

/* A 2 s sleep that a handled SIGUSR1 ends after about 100 ms: EINTR with
 * the time left. */
static void sleep_interrupted(const char *name, int clock, int flags, uint32_t sa_flags)
{
	reset_seen();
	handle(SIGUSR1, (void (*)())count_handler, sa_flags, 0);
	struct timespec rq = {2, 0}, rem = {-1, -1};
	if (flags & TIMER_ABSTIME)
		rq = ns_ts(clock_ns(clock) + 2000 * MS);
	int pid = send_later(SIGUSR1, 100);
	int64_t t0 = clock_ns(CLOCK_MONOTONIC);
	int r = clock < 0 ? nanosleep(&rq, &rem) : clock_nanosleep_(clock, flags, &rq, &rem);
	int err = r < 0 ? errno : 0;
	int64_t took = clock_ns(CLOCK_MONOTONIC) - t0;
	reap(pid);
	int64_t left = ts_ns(&rem);
	int rem_ok = (flags & TIMER_ABSTIME) ? rem.tv_sec == -1 : left > 1000 * MS && left < 1950 * MS;
	ut_case(name, r == -1 && err == EINTR && got_count == 1 && took < 1500 * MS && rem_ok,
		"r=%d errno=%d count=%d took=%d ms left=%d ms", r, err, got_count, ns_ms(took), ns_ms(left));
}

/* A stop and continue without a handler: the sleep goes on to its end.
 * The first process ignores stops, so a child sleeps and reports. */
static void sleep_restarted(const char *name, int clock, int flags)
{
	int pid = fork();
	if (pid == 0) {
		struct timespec rq = {0, 400 * MS}, rem = {-1, -1};
		int64_t t0 = clock_ns(CLOCK_MONOTONIC);
		if (flags & TIMER_ABSTIME)
			rq = ns_ts(clock_ns(clock) + 400 * MS);
		int r = clock < 0 ? nanosleep(&rq, &rem) : clock_nanosleep_(clock, flags, &rq, &rem);
		int took = ns_ms(clock_ns(CLOCK_MONOTONIC) - t0);
		/* the status tells the result and how long it took, in 10 ms */
		_exit(r != 0 ? 255 : took / 10 > 200 ? 200 : took / 10);
	}
	msleep(100);
	kill(pid, SIGSTOP);
	msleep(50);
	kill(pid, SIGCONT);
	int st = -1;
	waitpid(pid, &st, 0);
	int code = (st >> 8) & 0xff;
	/* in tens of milliseconds, truncated: 39 is 390 to 399 ms */
	ut_case(name, (st & 0x7f) == 0 && code >= 39 && code < 70, "status=0x%x (took about %d0 ms)", st, code);
}

static void test_sleeps(void)
{
	sleep_interrupted("nanosleep_eintr_with_time_left", -1, 0, 0);
	/* a handler ran: even SA_RESTART does not restart a sleep */
	sleep_interrupted("nanosleep_eintr_despite_sa_restart", -1, 0, SA_RESTART);
	sleep_interrupted("clock_nanosleep_relative_eintr", CLOCK_MONOTONIC, 0, 0);
	sleep_interrupted("clock_nanosleep_realtime_eintr", CLOCK_REALTIME, 0, SA_RESTART);
	sleep_interrupted("clock_nanosleep_abstime_eintr", CLOCK_MONOTONIC, TIMER_ABSTIME, SA_RESTART);
	sleep_restarted("nanosleep_restarts_after_stop", -1, 0);
	sleep_restarted("clock_nanosleep_restarts_after_stop", CLOCK_MONOTONIC, 0);
	sleep_restarted("clock_nanosleep_abstime_restarts_after_stop", CLOCK_REALTIME, TIMER_ABSTIME);
	handle_default(SIGUSR1, SIG_DFL);
}

/* --- POSIX timers -------------------------------------------------------- */

static int make_timer(int clock, int notify, int sig, int value, int *id)
{
	struct timer_sigevent ev;
	memset(&ev, 0, sizeof(ev));
	ev.sigev_notify = notify;
	ev.sigev_signo = sig;
	ev.sigev_value = value;
	return timer_create_(clock, &ev, id);
}

static int arm(int id, int flags, int64_t value, int64_t interval, struct itimerspec *old)
{
	struct itimerspec it = {ns_ts(interval), ns_ts(value)};
	return timer_settime_(id, flags, &it, old);
}

static void test_timer_signal(void)
{
	reset_seen();
	handle(SIGUSR1, (void (*)())info_handler, SA_SIGINFO, 0);
	int id = -1;
	int c = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1, 0x1234, &id);
	int s = arm(id, 0, 20 * MS, 0, NULL);
	int fired = spin_until(&got_count, 1000);
	ut_case("timer_signal_carries_si_timer_and_value",
		c == 0 && s == 0 && fired && got_sig == SIGUSR1 && got_code == SI_TIMER && got_value == 0x1234,
		"create=%d set=%d fired=%d sig=%d code=%d value=0x%x", c, s, fired, got_sig, got_code, got_value);
	timer_delete_(id);

	/* An absolute expiry on the wall clock. */
	reset_seen();
	c = make_timer(CLOCK_REALTIME, SIGEV_SIGNAL, SIGUSR1, 7, &id);
	s = arm(id, TIMER_ABSTIME, clock_ns(CLOCK_REALTIME) + 30 * MS, 0, NULL);
	fired = spin_until(&got_count, 1000);
	ut_case("timer_absolute_realtime", c == 0 && s == 0 && fired && got_value == 7, "c=%d s=%d fired=%d", c, s,
		fired);
	timer_delete_(id);

	/* Without a sigevent: SIGALRM with the timer id as its value. */
	block_one(SIG_BLOCK, SIGALRM);
	c = timer_create_(CLOCK_MONOTONIC, NULL, &id);
	s = arm(id, 0, 5 * MS, 0, NULL);
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, SIGALRM);
	struct siginfo si;
	struct timespec wait = {2, 0};
	int got = sigtimedwait_(&set, &si, &wait);
	ut_case("timer_default_sigalrm_with_id", c == 0 && got == SIGALRM && si.si_code == SI_TIMER && si.fields.timer.value == id,
		"c=%d got=%d code=%d value=%d id=%d", c, got, si.si_code, si.fields.timer.value, id);
	timer_delete_(id);
	block_one(SIG_UNBLOCK, SIGALRM);

	/* A periodic timer handled as it goes. */
	reset_seen();
	c = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1, 1, &id);
	s = arm(id, 0, 5 * MS, 5 * MS, NULL);
	int64_t end = clock_ns(CLOCK_MONOTONIC) + 2000 * MS;
	while (got_count < 5 && clock_ns(CLOCK_MONOTONIC) < end)
		msleep(2);
	int d = timer_delete_(id);
	int after = got_count;
	msleep(30);
	ut_case("timer_periodic_until_deleted", c == 0 && s == 0 && after >= 5 && d == 0 && got_count == after,
		"count=%d then %d", after, got_count);
	handle_default(SIGUSR1, SIG_DFL);
}

static void test_timer_overrun(void)
{
	/* Blocked while it expires many times: one signal, the rest counted. */
	block_one(SIG_BLOCK, SIGUSR2);
	int id = -1;
	int c = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR2, 9, &id);
	int s = arm(id, 0, 2 * MS, 2 * MS, NULL);
	msleep(100);
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, SIGUSR2);
	struct siginfo si;
	struct timespec wait = {1, 0};
	int got = sigtimedwait_(&set, &si, &wait);
	int ov = timer_getoverrun_(id);
	ut_case("timer_overrun_counted_while_blocked",
		c == 0 && s == 0 && got == SIGUSR2 && (int)si.fields.timer.overrun >= 20 && (int)si.fields.timer.overrun <= 200 &&
			ov == (int)si.fields.timer.overrun,
		"got=%d si_overrun=%d getoverrun=%d", got, (int)si.fields.timer.overrun, ov);

	/* A one-shot timer that expired reads as disarmed, its signal still
	 * queued. */
	struct itimerspec cur;
	int id2 = -1;
	make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR2, 1, &id2);
	timer_delete_(id);
	arm(id2, 0, 1 * MS, 0, NULL);
	msleep(20);
	int g = timer_gettime_(id2, &cur);
	struct sigset_words pend = {{0, 0}};
	sigpending_(&pend);
	ut_case("timer_expired_one_shot_reads_zero",
		g == 0 && cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec == 0 && SIGBIT(&pend, SIGUSR2),
		"g=%d %d.%09d", g, cur.it_value.tv_sec, cur.it_value.tv_nsec);
	sigtimedwait_(&set, &si, &wait);
	timer_delete_(id2);
	block_one(SIG_UNBLOCK, SIGUSR2);
}

static void test_timer_none_and_set(void)
{
	int id = -1;
	int c = make_timer(CLOCK_MONOTONIC, SIGEV_NONE, 0, 0, &id);
	int s = arm(id, 0, 100 * MS, 0, NULL);
	struct itimerspec cur, old;
	timer_gettime_(id, &cur);
	int64_t v1 = ts_ns(&cur.it_value);
	msleep(150);
	timer_gettime_(id, &cur);
	int64_t v2 = ts_ns(&cur.it_value);
	struct sigset_words pend = {{0, 0}};
	sigpending_(&pend);
	ut_case("timer_sigev_none_counts_down_to_zero",
		c == 0 && s == 0 && v1 > 50 * MS && v1 <= 100 * MS && v2 == 0 && !pend.sig[0] && !pend.sig[1],
		"v1=%d ms v2=%d ns", ns_ms(v1), (int)v2);

	/* A periodic SIGEV_NONE timer keeps its phase. */
	s = arm(id, 0, 10 * MS, 10 * MS, NULL);
	msleep(35);
	timer_gettime_(id, &cur);
	int64_t v3 = ts_ns(&cur.it_value);
	ut_case("timer_sigev_none_periodic", s == 0 && v3 > 0 && v3 <= 10 * MS && ts_ns(&cur.it_interval) == 10 * MS,
		"v3=%d us", (int)ns_ms(v3 * 1000));

	/* Setting 0 disarms and returns the old setting. */
	s = arm(id, 0, 500 * MS, 0, NULL);
	struct itimerspec zero = {{0, 0}, {0, 0}};
	int z = timer_settime_(id, 0, &zero, &old);
	timer_gettime_(id, &cur);
	ut_case("timer_disarm_returns_old",
		z == 0 && ts_ns(&old.it_value) > 400 * MS && ts_ns(&old.it_value) <= 500 * MS && ts_ns(&cur.it_value) == 0,
		"z=%d old=%d ms", z, ns_ms(ts_ns(&old.it_value)));

	struct itimerspec bad = {{0, 0}, {0, 1000000000}};
	int e1 = timer_settime_(id, 0, &bad, NULL) < 0 ? errno : 0;
	int e2 = timer_settime_(id, 0, NULL, NULL) < 0 ? errno : 0;
	int d1 = timer_delete_(id);
	int e3 = timer_delete_(id) < 0 ? errno : 0;
	int e4 = timer_gettime_(id, &cur) < 0 ? errno : 0;
	int e5 = timer_getoverrun_(12345) < 0 ? errno : 0;
	int e6 = arm(-1, 0, MS, 0, NULL) < 0 ? errno : 0;
	int x;
	int e7 = timer_create_(16, NULL, &x) < 0 ? errno : 0;
	int e8 = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, 9, 0, &x) < 0 ? errno : 0;
	int e9 = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, 14, 0, &x) < 0 ? errno : 0;
	int e10 = make_timer(CLOCK_MONOTONIC, SIGEV_SIGNAL, 0, 0, &x) < 0 ? errno : 0;
	struct timer_sigevent ev = {0, SIGUSR1, SIGEV_THREAD_ID, 99999, {0}};
	int e11 = timer_create_(CLOCK_MONOTONIC, &ev, &x) < 0 ? errno : 0;
	int e12 = make_timer(CLOCK_MONOTONIC_RAW, SIGEV_SIGNAL, SIGUSR1, 0, &x) < 0 ? errno : 0;
	int e13 = timer_create_(CLOCK_MONOTONIC, NULL, (int *)0x10) < 0 ? errno : 0;
	ut_case("timer_errors",
		e1 == EINVAL && e2 == EINVAL && d1 == 0 && e3 == EINVAL && e4 == EINVAL && e5 == EINVAL && e6 == EINVAL &&
			e7 == EINVAL && e8 == EINVAL && e9 == EINVAL && e10 == EINVAL && e11 == EINVAL &&
			e12 == EOPNOTSUPP && e13 == EFAULT,
		"%d %d %d %d %d %d %d %d %d %d %d %d %d %d", e1, e2, d1, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12,
		e13);

	/* Ids are the lowest free ones, and another process cannot use ours. */
	int a = -1, b = -1, cc = -1;
	make_timer(CLOCK_MONOTONIC, SIGEV_NONE, 0, 0, &a);
	make_timer(CLOCK_MONOTONIC, SIGEV_NONE, 0, 0, &b);
	timer_delete_(a);
	make_timer(CLOCK_MONOTONIC, SIGEV_NONE, 0, 0, &cc);
	int pid = fork();
	if (pid == 0) {
		struct itimerspec t;
		_exit(timer_gettime_(b, &t) < 0 && errno == EINVAL ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("timer_ids_lowest_and_private", cc == a && b != a && st == 0, "a=%d b=%d c=%d st=0x%x", a, b, cc, st);
	timer_delete_(b);
	timer_delete_(cc);
}

/* --- interval timers and alarm ------------------------------------------- */

static void test_itimers(void)
{
	struct itimerval set = {{0, 500000}, {1, 0}}, cur, old;
	int s = setitimer_(ITIMER_REAL, &set, NULL);
	int g = getitimer_(ITIMER_REAL, &cur);
	ut_case("itimer_real_reads_back",
		s == 0 && g == 0 && cur.it_value.tv_sec == 0 && cur.it_value.tv_usec > 900000 &&
			cur.it_interval.tv_sec == 0 && cur.it_interval.tv_usec == 500000,
		"value %d.%06d interval %d.%06d", cur.it_value.tv_sec, cur.it_value.tv_usec, cur.it_interval.tv_sec,
		cur.it_interval.tv_usec);
	int d = setitimer_(ITIMER_REAL, NULL, &old);
	getitimer_(ITIMER_REAL, &cur);
	ut_case("itimer_null_disarms_and_returns_old",
		d == 0 && old.it_interval.tv_usec == 500000 && old.it_value.tv_usec > 800000 && !cur.it_value.tv_sec &&
			!cur.it_value.tv_usec,
		"d=%d old %d.%06d", d, old.it_value.tv_sec, old.it_value.tv_usec);

	/* A periodic ITIMER_REAL sends SIGALRM again and again. */
	reset_seen();
	handle(SIGALRM, (void (*)())count_handler, 0, 0);
	struct itimerval per = {{0, 10000}, {0, 10000}};
	setitimer_(ITIMER_REAL, &per, NULL);
	int64_t end = clock_ns(CLOCK_MONOTONIC) + 2000 * MS;
	while (got_count < 3 && clock_ns(CLOCK_MONOTONIC) < end)
		msleep(5);
	setitimer_(ITIMER_REAL, NULL, NULL);
	ut_case("itimer_real_periodic_sigalrm", got_count >= 3 && got_sig == SIGALRM, "count=%d", got_count);

	/* The CPU ones: user time, and user plus system time. */
	static const struct {
		const char *name;
		int which, sig;
	} cpu[] = {{"itimer_virtual_fires_on_user_time", ITIMER_VIRTUAL, SIGVTALRM},
		   {"itimer_prof_fires_on_cpu_time", ITIMER_PROF, SIGPROF}};
	for (int i = 0; i < 2; i++) {
		reset_seen();
		handle(cpu[i].sig, (void (*)())count_handler, 0, 0);
		struct itimerval v = {{0, 0}, {0, 30000}}, rd, o;
		int r = setitimer_(cpu[i].which, &v, NULL);
		getitimer_(cpu[i].which, &rd);
		int64_t c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
		int fired = spin_until(&got_count, 3000);
		int64_t used = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - c0;
		getitimer_(cpu[i].which, &o);
		ut_case(cpu[i].name,
			r == 0 && rd.it_value.tv_usec > 20000 && rd.it_value.tv_usec <= 32000 && fired &&
				got_sig == cpu[i].sig && used >= 25 * MS && !o.it_value.tv_sec && !o.it_value.tv_usec,
			"r=%d read=%d us fired=%d used=%d ms", r, rd.it_value.tv_usec, fired, ns_ms(used));
		handle_default(cpu[i].sig, SIG_DFL);
	}

	/* setitimer on PROF returns the old PROF setting. */
	struct itimerval p1 = {{0, 2000}, {5, 0}}, p0;
	setitimer_(ITIMER_PROF, &p1, NULL);
	setitimer_(ITIMER_PROF, NULL, &p0);
	ut_case("itimer_prof_old_value", p0.it_value.tv_sec == 4 || p0.it_value.tv_sec == 5,
		"old %d.%06d interval %d.%06d", p0.it_value.tv_sec, p0.it_value.tv_usec, p0.it_interval.tv_sec,
		p0.it_interval.tv_usec);

	struct itimerval badv = {{0, 0}, {0, 1000000}};
	int e1 = setitimer_(ITIMER_REAL, &badv, NULL) < 0 ? errno : 0;
	int e2 = getitimer_(3, &cur) < 0 ? errno : 0;
	int e3 = getitimer_(ITIMER_REAL, NULL) < 0 ? errno : 0;
	int e4 = setitimer_(3, &set, NULL) < 0 ? errno : 0;
	ut_case("itimer_errors", e1 == EINVAL && e2 == EINVAL && e3 == EFAULT && e4 == EINVAL, "%d %d %d %d", e1, e2, e3,
		e4);

	int a0 = alarm_(5);
	int a1 = alarm_(3);
	msleep(600);
	int a2 = alarm_(0);
	int a3 = alarm_(0);
	ut_case("alarm_returns_seconds_left", a0 == 0 && a1 == 5 && a2 == 2 && a3 == 0, "%d %d %d %d", a0, a1, a2, a3);
	handle_default(SIGALRM, SIG_DFL);
}

/* --- timers on the process CPU clock --------------------------------------- */

static void test_cpu_timer(void)
{
	reset_seen();
	handle(SIGUSR1, (void (*)())info_handler, SA_SIGINFO, 0);
	int id = -1;
	int c = make_timer(CLOCK_PROCESS_CPUTIME_ID, SIGEV_SIGNAL, SIGUSR1, 0x55, &id);
	int64_t c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	int s = arm(id, 0, 20 * MS, 0, NULL);
	struct itimerspec cur;
	timer_gettime_(id, &cur);
	int64_t left = ts_ns(&cur.it_value);
	int fired = spin_until(&got_count, 3000);
	int64_t used = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - c0;
	ut_case("cpu_timer_fires_after_process_cpu_time",
		c == 0 && s == 0 && left > 10 * MS && left <= 20 * MS && fired && got_code == SI_TIMER &&
			got_value == 0x55 && used >= 20 * MS,
		"c=%d s=%d left=%d us fired=%d used=%d ms", c, s, (int)ns_ms(left * 1000), fired, ns_ms(used));

	/* Periodic on the process clock while the signal is blocked: the
	 * overruns are counted, then the timer is re-armed by the dequeue. */
	block_one(SIG_BLOCK, SIGUSR1);
	s = arm(id, 0, 2 * MS, 2 * MS, NULL);
	int64_t end = clock_ns(CLOCK_PROCESS_CPUTIME_ID) + 30 * MS;
	while (clock_ns(CLOCK_PROCESS_CPUTIME_ID) < end)
		;
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, SIGUSR1);
	struct siginfo si;
	struct timespec wait = {1, 0};
	int got = sigtimedwait_(&set, &si, &wait);
	int ov = timer_getoverrun_(id);
	timer_gettime_(id, &cur);
	ut_case("cpu_timer_periodic_overrun",
		s == 0 && got == SIGUSR1 && (int)si.fields.timer.overrun >= 5 && ov == (int)si.fields.timer.overrun &&
			ts_ns(&cur.it_value) > 0 && ts_ns(&cur.it_value) <= 2 * MS,
		"got=%d overrun=%d getoverrun=%d value=%d us", got, (int)si.fields.timer.overrun, ov,
		(int)ns_ms(ts_ns(&cur.it_value) * 1000));
	int d = timer_delete_(id);
	block_one(SIG_UNBLOCK, SIGUSR1);
	ut_case("cpu_timer_deleted", d == 0 && timer_delete_(id) < 0 && errno == EINVAL, "d=%d", d);
	handle_default(SIGUSR1, SIG_DFL);
}

/* --- the CPU-time limit ----------------------------------------------------- */

static int xcpu_fd;

/* Reports the CPU time at each warning to the nearest second. The limit is
 * checked on the tick-sampled times; the tick charges every interval a
 * loaded host coalesced into one late tick, so they keep up with the
 * precise clock times() reads. */
static void xcpu_handler(int sig)
{
	struct tms t;
	times(&t);
	char secs = (char)((t.tms_utime + t.tms_stime + 50) / 100);
	write(xcpu_fd, &secs, 1);
}

/* Soft 1 s, hard 3 s, SIGXCPU handled: a warning at 1 s and at 2 s of CPU
 * time, then SIGKILL at the hard limit. */
static void test_cpu_limit(void)
{
	int fds[2];
	if (pipe_(fds) < 0) {
		ut_case("rlimit_cpu_warns_each_second_then_kills", 0, "pipe %d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		close(fds[0]);
		xcpu_fd = fds[1];
		handle(SIGXCPU, (void (*)())xcpu_handler, 0, 0);
		struct rlimit l = {1, 3};
		if (setrlimit(RLIMIT_CPU, &l) < 0)
			_exit(2);
		/* Bounded by CPU time, not by the clock: a loaded host
		 * stretches the wall time a second of it takes. Twice the hard
		 * limit is a missed kill. */
		for (;;) {
			struct tms t;
			times(&t);
			if (t.tms_utime + t.tms_stime >= 600)
				_exit(3);
			for (volatile int i = 0; i < 20000; i++)
				;
		}
	}
	close(fds[1]);
	int st = -1;
	int w = waitpid(pid, &st, 0);
	char secs[8] = {0};
	long n = read(fds[0], secs, sizeof(secs));
	close(fds[0]);
	ut_case("rlimit_cpu_warns_each_second_then_kills",
		w == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL && n == 2 && secs[0] == 1 && secs[1] == 2,
		"status 0x%x warnings %ld at %d %d s", st, n, secs[0], secs[1]);
}

int main(void)
{
	ut_begin("timers_test");
	test_clocks();
	test_sleeps();
	test_timer_signal();
	test_timer_overrun();
	test_timer_none_and_set();
	test_itimers();
	test_cpu_timer();
	test_cpu_limit();
	ut_finish();
}
