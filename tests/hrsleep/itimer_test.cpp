// Interval timers and the process CPU-time checks of the tick: the real
// timer's remaining time and rounding for alarm, argument errors, PROF
// arming and reload with the error carried, RLIMIT_CPU, and the resolution
// of every clock.
#include "../time/hrtimer_fixture.h"
#include "fake_time_services.h"
#include <asm/host-user.h>
#include <orvane/itimer.h>
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>

#include <orvane/pid.h>
#include <orvane/timekeeping.h>
#include <algorithm>
#include <vector>
#include <cstdlib>

static constexpr s64 MS = 1000000, SEC = 1000000000;

// The process's leader and the clocks the clock table reads, from the
// fake tick device's time.
static struct task_struct *fake_leader;
static struct timespec now_ts() { return {(s32)(ftd.now_ns / SEC), (s32)(ftd.now_ns % SEC)}; }
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
struct task_struct *pid_task(struct pid *, enum pid_type) { return fake_leader; }
struct task_struct *find_task_by_vpid(s32) { return nullptr; }
void getnstimeofday(struct timespec *ts) { *ts = now_ts(); }
void ktime_get_ts(struct timespec *ts) { *ts = now_ts(); }
void getrawmonotonic(struct timespec *ts) { *ts = now_ts(); }
void monotonic_coarse_get(struct timespec *ts) { *ts = now_ts(); }
struct timespec current_kernel_time(void) { return now_ts(); }
int settime_and_zone(const struct timespec *, const struct timezone *) { return -EPERM; }
// The timers' signals, marked where the tests look for them.
static int mark_pending(struct task_struct *t, int sig)
{
	t->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	return 0;
}
int kill_pid(struct pid *, int sig, int) { return mark_pending(fake_leader, sig); }
int group_signal_send_locked(int sig, struct siginfo *, struct task_struct *t) { return mark_pending(t, sig); }

// The POSIX timers' signal entries: one queue of sent entries, with the
// overrun counting of a still-queued entry.
struct timer_sends {
	std::vector<struct sigqueue *> queued;
	int sent = 0, ignored = 0;
} tsends;
static bool sig_is_ignored;
struct sigqueue *sigqueue_alloc_prealloc(void)
{
	auto *q = (struct sigqueue *)calloc(1, sizeof(struct sigqueue));
	INIT_LIST_HEAD(&q->list);
	q->flags = SIGQUEUE_PREALLOC;
	return q;
}
void sigqueue_release_prealloc(struct sigqueue *q)
{
	std::erase(tsends.queued, q);
	free(q);
}
int sigqueue_send_timer(struct sigqueue *q, struct task_struct *, int)
{
	if (sig_is_ignored) {
		tsends.ignored++;
		return 1;
	}
	tsends.sent++;
	if (std::find(tsends.queued.begin(), tsends.queued.end(), q) != tsends.queued.end()) {
		q->info.fields.timer.overrun++;
		return 0;
	}
	q->info.fields.timer.overrun = 0;
	tsends.queued.push_back(q);
	return 0;
}
void put_pid(struct pid *) {}
u64 task_sched_runtime_now(struct task_struct *p) { return p->se.sum_exec_runtime; }
u64 group_sched_runtime_now(struct task_struct *p)
{
	struct task_cputime t;
	group_cpu_times_total(p, &t);
	return t.sum_exec_runtime;
}
}

class itimer : public hrtimer_env {
protected:
	struct task_struct me;
	struct task_struct *saved = nullptr;
	struct signal_cache sig;
	struct sighand_cache sh;
	u8 *user = nullptr;
	void SetUp() override
	{
		hrtimer_env::SetUp();
		fake_time_services_reset();
		saved = host_current_task;
		std::memcpy((void *)&me, (const void *)saved, sizeof(me));
		std::memset((void *)&sig, 0, sizeof(sig));
		std::memset((void *)&sh, 0, sizeof(sh));
		spin_lock_init(&sh.siglock);
		spin_lock_init(&sig.cputimer.lock);
		hrtimer_init(&sig.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		sig.real_timer.function = itimer_real_expire;
		for (auto &l : sig.cpu_timers)
			INIT_LIST_HEAD(&l);
		for (auto &r : sig.rlimits)
			r = {RLIM_INFINITY, RLIM_INFINITY};
		me.group_signals = &sig;
		me.handlers = &sh;
		me.thread_group_leader = &me;
		INIT_LIST_HEAD(&me.thread_link);
		for (auto &l : me.cpu_timers)
			INIT_LIST_HEAD(&l);
		me.cputime_expires = {};
		INIT_LIST_HEAD(&sig.posix_timers);
		me.utime = me.stime = 0;
		me.se.sum_exec_runtime = 0;
		me.process_flags = 0;
		me.private_pending.signal[0] = me.private_pending.signal[1] = 0;
		host_current_task = &me;
		fake_leader = &me;
		sig.leader_pid = (struct pid *)&sig;
		ftd.now_ns = 1000 * SEC;
		user = (u8 *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		hrtimer_cancel(&sig.real_timer);
		host_user_unmap();
		host_current_task = saved;
		hrtimer_env::TearDown();
	}
	bool pending(int s) { return me.private_pending.signal[(s - 1) / 32] & (1u << ((s - 1) % 32)); }
	void clear_pending() { me.private_pending.signal[0] = me.private_pending.signal[1] = 0; }
	static struct itimerval val(s32 isec, s32 iusec, s32 sec, s32 usec) { return {{isec, iusec}, {sec, usec}}; }
};

TEST_F(itimer, real_reports_remaining_and_interval)
{
	struct itimerval set = val(0, 500000, 1, 0), got;
	ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
	ftd.now_ns += 1 * MS;
	ASSERT_EQ(itimer_get(ITIMER_REAL, &got), 0);
	EXPECT_EQ(got.it_value.tv_sec, 0);
	EXPECT_EQ(got.it_value.tv_usec, 999000);
	EXPECT_EQ(got.it_interval.tv_sec, 0);
	EXPECT_EQ(got.it_interval.tv_usec, 500000);
	ftd.now_ns += 1000 * MS;
	tick();
	if (softirq_pending())
		run_softirq();
	EXPECT_TRUE(pending(SIGALRM));
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
	// Past the expiry the one-shot is spent; a null new value disarms and
	// returns the old setting.
	ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
	std::memset(user, 0xff, sizeof(got));
	ASSERT_EQ(syscall_setitimer(ITIMER_REAL, nullptr, (struct itimerval *)user), 0);
	std::memcpy(&got, user, sizeof(got));
	EXPECT_EQ(got.it_value.tv_sec, 1);
	EXPECT_EQ(got.it_interval.tv_usec, 500000);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
	ASSERT_EQ(itimer_get(ITIMER_REAL, &got), 0);
	EXPECT_EQ(got.it_value.tv_sec | got.it_value.tv_usec | got.it_interval.tv_usec, 0);
}

TEST_F(itimer, bad_arguments)
{
	struct itimerval bad_usec = val(0, 0, 0, 1000000), neg = val(0, -1, 1, 0), got;
	EXPECT_EQ(itimer_set(ITIMER_REAL, &bad_usec, nullptr), -EINVAL);
	EXPECT_EQ(itimer_set(ITIMER_PROF, &neg, nullptr), -EINVAL);
	EXPECT_EQ(itimer_get(3, &got), -EINVAL);
	EXPECT_EQ(syscall_getitimer(ITIMER_REAL, nullptr), -EFAULT);
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 1);
	EXPECT_EQ(syscall_setitimer(ITIMER_REAL, (struct itimerval *)user, nullptr), -EFAULT);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
}

TEST_F(itimer, alarm_rounds_what_remains)
{
	struct {
		s64 left_ns;
		u32 want;
	} cases[] = {{2600 * MS, 3}, {200 * MS, 1}, {2400 * MS, 2}, {0, 0}};
	for (const auto &c : cases) {
		hrtimer_cancel(&sig.real_timer);
		if (c.left_ns) {
			struct itimerval set = val(0, 0, (s32)(c.left_ns / SEC), (s32)(c.left_ns % SEC / 1000));
			ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
		}
		EXPECT_EQ(alarm_set_seconds(5), c.want) << c.left_ns;
	}
	EXPECT_EQ(alarm_set_seconds(0), 5u);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
}

TEST_F(itimer, prof_arms_a_tick_late_and_reloads_with_its_error)
{
	me.stime = 100;
	struct itimerval one_us = val(0, 0, 0, 1), got;
	ASSERT_EQ(itimer_set(ITIMER_PROF, &one_us, nullptr), 0);
	EXPECT_EQ(sig.it[CPUCLOCK_PROF].expires, 102u);
	ASSERT_EQ(itimer_get(ITIMER_PROF, &got), 0);
	EXPECT_EQ(got.it_value.tv_usec, 2000);

	// 1.5 ms: two ticks, one given back each time 0.5 ms of error per
	// period (the first value's too) adds up to a tick.
	struct itimerval p = val(0, 1500, 0, 1500);
	ASSERT_EQ(itimer_set(ITIMER_PROF, &p, &got), 0);
	EXPECT_EQ(got.it_value.tv_usec, 2000);
	std::vector<int> fired;
	for (int t = 1; t <= 12; t++) {
		me.stime++;
		clear_pending();
		local_irq_disable();
		run_cpu_timers(&me);
		local_irq_enable();
		if (pending(SIGPROF))
			fired.push_back(t);
	}
	EXPECT_EQ(fired, (std::vector<int>{3, 4, 6, 7, 9, 10, 12}));
	// Disarmed, the totals stop.
	struct itimerval off = {};
	ASSERT_EQ(itimer_set(ITIMER_PROF, &off, nullptr), 0);
	me.stime++;
	run_cpu_timers(&me);
	EXPECT_EQ(sig.cputimer.running, 0);
}

TEST_F(itimer, virtual_counts_user_time_only)
{
	struct itimerval v = val(0, 0, 0, 3000);
	ASSERT_EQ(itimer_set(ITIMER_VIRTUAL, &v, nullptr), 0);
	int fired = 0;
	for (int t = 0; t < 10; t++) {
		me.stime++;
		run_cpu_timers(&me);
	}
	EXPECT_FALSE(pending(SIGVTALRM));
	for (int t = 1; t <= 10 && !fired; t++) {
		me.utime++;
		run_cpu_timers(&me);
		if (pending(SIGVTALRM))
			fired = t;
	}
	EXPECT_EQ(fired, 4);
	EXPECT_EQ(sig.it[CPUCLOCK_VIRT].expires, 0u);
}

TEST_F(itimer, rlimit_cpu_signals_each_second_then_kills)
{
	sig.rlimits[RLIMIT_CPU] = {1, 3};
	sig.cputime_expires.stime = 1000;
	sig.cputimer.running = 1;
	std::vector<std::pair<u64, int>> seen;
	for (u64 ms = 999; ms <= 3000; ms++) {
		me.utime = ms;
		clear_pending();
		run_cpu_timers(&me);
		if (pending(SIGXCPU))
			seen.push_back({ms, SIGXCPU});
		if (pending(SIGKILL))
			seen.push_back({ms, SIGKILL});
	}
	EXPECT_EQ(seen, (std::vector<std::pair<u64, int>>{{1000, SIGXCPU}, {2000, SIGXCPU}, {3000, SIGKILL}}));
}

TEST_F(itimer, every_clock_has_its_resolution)
{
	ASSERT_EQ(posix_timers_boot_init(), 0);
	struct timespec hres;
	ASSERT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &hres), 0);
	struct {
		s32 clock;
		long ret;
		s32 nsec;
	} cases[] = {
		{0, 0, hres.tv_nsec},  {1, 0, hres.tv_nsec}, {2, 0, 1},        {3, 0, 1},
		{4, 0, hres.tv_nsec},  {5, 0, 1000000},      {6, 0, 1000000},  {7, -EINVAL, 0},
		{16, -EINVAL, 0},      {-8, 0, 1000000},     {-7, 0, 1000000}, {-6, 0, 1},
		{-2, 0, 1},            {-5, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		std::memset(user, 0xff, 8);
		EXPECT_EQ(syscall_clock_getres(c.clock, (struct timespec *)user), c.ret) << c.clock;
		if (c.ret)
			continue;
		struct timespec ts;
		std::memcpy(&ts, user, sizeof(ts));
		EXPECT_EQ(ts.tv_sec, 0) << c.clock;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.clock;
	}
	EXPECT_EQ(syscall_clock_getres(CLOCK_MONOTONIC, nullptr), 0);
	struct timespec t = {1, 0};
	std::memcpy(user, &t, sizeof(t));
	EXPECT_EQ(syscall_clock_settime(CLOCK_MONOTONIC, (struct timespec *)user), -EINVAL);
	EXPECT_EQ(syscall_clock_settime(-6, (struct timespec *)user), -EPERM);
	EXPECT_EQ(syscall_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, (struct timespec *)user, nullptr), -EOPNOTSUPP);
	EXPECT_EQ(syscall_clock_nanosleep(-2, 0, (struct timespec *)user, nullptr), -EINVAL);
	me.se.sum_exec_runtime = 1500;
	me.utime = 7;
	EXPECT_EQ(syscall_clock_gettime(-2, (struct timespec *)user), 0);
	std::memcpy(&t, user, sizeof(t));
	EXPECT_EQ(t.tv_nsec, 1500);
	EXPECT_EQ(syscall_clock_gettime(-7, (struct timespec *)user), 0);
	std::memcpy(&t, user, sizeof(t));
	EXPECT_EQ(t.tv_nsec, 7 * 1000000);
}
