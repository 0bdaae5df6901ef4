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
#include <orvane/idr.h>
#include <orvane/resource.h>
#include <vector>
#include <functional>
#include <cstdlib>

// Drives interval timers, CPU-time limits, clock calls and POSIX timers against a single fake
// process on a hand-moved clock. Wall time comes from ftd.now_ns and CPU time from counters the
// tests write into the task, so nothing elapses unless a test makes it. A test arms a timer, moves
// one of these times, runs the tick or the CPU-timer check itself, then looks at what was
// signalled. The stubs stand in for signal delivery: plain signals become bits in the task's
// pending set, while POSIX timer signals are kept in tsends. The second fixture builds on the
// first and adds the timer calls through mapped user memory.
static constexpr s64 US = 1000, MS = 1000000, SEC = 1000000000;

// The process's leader and the clocks the clock table reads, from the
// fake tick device's time.
static struct task_struct *fake_leader;
static struct timespec now_ts() { return {(s32)(ftd.now_ns / SEC), (s32)(ftd.now_ns % SEC)}; }
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
// Whichever pid is asked for, the answer is the fixture's task, so SetUp must set fake_leader
// before a timer can expire.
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
	// Signal numbers start at 1, so signal n is bit (n - 1) % 32 of word (n - 1) / 32: signal 14
	// is bit 13 of word 0, and signal 33 is bit 0 of word 1.
	t->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	return 0;
}
int kill_pid(struct pid *, int sig, int) { return mark_pending(fake_leader, sig); }
int group_signal_send_locked(int sig, struct siginfo *, struct task_struct *t) { return mark_pending(t, sig); }

// The POSIX timers' signal entries: one queue of sent entries, with the
// overrun counting of a still-queued entry.
struct timer_sends {
	// These pointers are borrowed. The timer that allocated an entry has it released through
	// sigqueue_release_prealloc, which also drops it from here.
	std::vector<struct sigqueue *> queued;
	int sent = 0, ignored = 0;
} tsends;
static bool sig_is_ignored;
struct sigqueue *sigqueue_alloc_prealloc(void)
{
	// Zeroed memory gives the entry an overrun and a sys_private of 0 before its first use.
	auto *q = (struct sigqueue *)calloc(1, sizeof(struct sigqueue));
	INIT_LIST_HEAD(&q->list);
	q->flags = SIGQUEUE_PREALLOC;
	return q;
}
void sigqueue_release_prealloc(struct sigqueue *q)
{
	// The entry leaves the queue before it is freed; otherwise a test that deletes a timer with
	// its signal still queued would leave a dangling pointer in the vector.
	std::erase(tsends.queued, q);
	free(q);
}
int sigqueue_send_timer(struct sigqueue *q, struct task_struct *, int)
{
	if (sig_is_ignored) {
		tsends.ignored++;
		// The result 1 tells the caller that the signal was dropped, so no dequeue will follow to
		// re-arm a periodic timer.
		return 1;
	}
	// Counts each send that is not ignored, also those that only raise the overrun of an entry
	// already queued.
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
	// The fixture's thread list holds one thread, so the group total is that task's own time.
	group_cpu_times_total(p, &t);
	return t.sum_exec_runtime;
}
}

// The clock table, the timer cache and the id allocator, as at boot: once,
// the id allocator keeps its spare layers across tests.
static void boot_posix_once()
{
	static bool booted;
	if (booted)
		return;
	idr_cache_boot_init();
	// On failure the macro returns from this helper only, leaving booted false, so the calling
	// test goes on and the next test tries again.
	ASSERT_EQ(posix_timers_boot_init(), 0);
	booted = true;
}

// One single-threaded process made current for the test. The task, its signal record and its
// handlers are members of the fixture, so everything that points at them must be unhooked before
// the test ends.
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
		// A byte copy gives a plausible task, but the list heads in it still point into the saved
		// task. They are therefore initialised again below, before anything walks them.
		std::memcpy((void *)&me, (const void *)saved, sizeof(me));
		std::memset((void *)&sig, 0, sizeof(sig));
		std::memset((void *)&sh, 0, sizeof(sh));
		spin_lock_init(&sh.siglock);
		sh.action = sh.own_action;
		spin_lock_init(&sig.cputimer.lock);
		hrtimer_init(&sig.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		sig.real_timer.function = itimer_real_expire;
		for (auto &l : sig.cpu_timers)
			INIT_LIST_HEAD(&l);
		// With no limit set, the only signals a test sees from the CPU checks are those of its own
		// timers, unless it lowers a limit itself.
		for (auto &r : sig.rlimits)
			r = {RLIM_INFINITY, RLIM_INFINITY};
		me.group_signals = &sig;
		me.handlers = &sh;
		me.thread_group_leader = &me;
		// A self-linked thread list makes this a group of one.
		INIT_LIST_HEAD(&me.thread_link);
		for (auto &l : me.cpu_timers)
			INIT_LIST_HEAD(&l);
		me.acct.cputime_expires = {};
		INIT_LIST_HEAD(&sig.posix_timers);
		me.acct.utime = me.acct.stime = 0;
		me.se.sum_exec_runtime = 0;
		me.process_flags = 0;
		me.private_pending.signal[0] = me.private_pending.signal[1] = 0;
		host_current_task = &me;
		fake_leader = &me;
		// Only a non-null token: the kill_pid and pid_task stubs ignore the pid they are given,
		// and nothing here reads through it.
		sig.leader_pid = (struct pid *)&sig;
		ftd.now_ns = 1000 * SEC;
		user = (u8 *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		// The timer lives inside the fixture, so it must be off the timer base before the fixture
		// is destroyed.
		hrtimer_cancel(&sig.real_timer);
		host_user_unmap();
		host_current_task = saved;
		hrtimer_env::TearDown();
	}
	bool pending(int s) { return me.private_pending.signal[(s - 1) / 32] & (1u << ((s - 1) % 32)); }
	void clear_pending() { me.private_pending.signal[0] = me.private_pending.signal[1] = 0; }
	// The interval comes first in struct itimerval, so the arguments are interval seconds and
	// microseconds, then value seconds and microseconds.
	static struct itimerval val(s32 isec, s32 iusec, s32 sec, s32 usec) { return {{isec, iusec}, {sec, usec}}; }
};

TEST_F(itimer, real_reports_remaining_and_interval)
{
	struct itimerval set = val(0, 500000, 1, 0), got;
	ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
	// Time moves without a tick here: the remaining time is worked out from the clock when asked,
	// 1 s less 1 ms being 999000 us.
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
	// Although an interval of 500000 us was set, the expiry itself does not put the timer back on
	// its base.
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
	// Past the expiry the one-shot is spent; a null new value disarms and
	// returns the old setting.
	ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
	// Filled with ones so that the old setting checked below can only have come from the call.
	std::memset(user, 0xff, sizeof(got));
	ASSERT_EQ(sys_setitimer(ITIMER_REAL, nullptr, (struct itimerval *)user), 0);
	std::memcpy(&got, user, sizeof(got));
	EXPECT_EQ(got.it_value.tv_sec, 1);
	EXPECT_EQ(got.it_interval.tv_usec, 500000);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
	ASSERT_EQ(itimer_get(ITIMER_REAL, &got), 0);
	EXPECT_EQ(got.it_value.tv_sec | got.it_value.tv_usec | got.it_interval.tv_usec, 0);
}

TEST_F(itimer, bad_arguments)
{
	// 1000000 is the first microsecond count out of range. The second setting has a valid value
	// and a bad interval, so both halves have to be checked.
	struct itimerval bad_usec = val(0, 0, 0, 1000000), neg = val(0, -1, 1, 0), got;
	EXPECT_EQ(itimer_set(ITIMER_REAL, &bad_usec, nullptr), -EINVAL);
	EXPECT_EQ(itimer_set(ITIMER_PROF, &neg, nullptr), -EINVAL);
	EXPECT_EQ(itimer_get(3, &got), -EINVAL);
	EXPECT_EQ(sys_getitimer(ITIMER_REAL, nullptr), -EFAULT);
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 1);
	EXPECT_EQ(sys_setitimer(ITIMER_REAL, (struct itimerval *)user, nullptr), -EFAULT);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
}

TEST_F(itimer, alarm_rounds_what_remains)
{
	// The time left is rounded to the nearest second, but a pending alarm never reads as 0, since
	// 0 means that none was set: 2.6 s gives 3, 2.4 s gives 2 and 0.2 s gives 1.
	struct {
		s64 left_ns;
		u32 want;
	} cases[] = {{2600 * MS, 3}, {200 * MS, 1}, {2400 * MS, 2}, {0, 0}};
	for (const auto &c : cases) {
		// Each round ends with a 5 s alarm armed. Without the cancel, the case with nothing
		// pending would report that alarm instead of 0.
		hrtimer_cancel(&sig.real_timer);
		if (c.left_ns) {
			struct itimerval set = val(0, 0, (s32)(c.left_ns / SEC), (s32)(c.left_ns % SEC / 1000));
			ASSERT_EQ(itimer_set(ITIMER_REAL, &set, nullptr), 0);
		}
		EXPECT_EQ(alarm_set_seconds(5), c.want) << c.left_ns;
	}
	// The clock has not moved since the last round armed 5 s, so all of it is returned, and the 0
	// disarms.
	EXPECT_EQ(alarm_set_seconds(0), 5u);
	EXPECT_FALSE(hrtimer_active(&sig.real_timer));
}

TEST_F(itimer, prof_arms_a_tick_late_and_reloads_with_its_error)
{
	me.acct.stime = 100;
	struct itimerval one_us = val(0, 0, 0, 1), got;
	ASSERT_EQ(itimer_set(ITIMER_PROF, &one_us, nullptr), 0);
	// 1 us rounds up to one tick, and one more is added because the current tick is already partly
	// gone: 100 + 1 + 1 = 102. The remaining time is then two ticks, or 2000 us.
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
		me.acct.stime++;
		clear_pending();
		local_irq_disable();
		run_cpu_timers(&me);
		local_irq_enable();
		if (pending(SIGPROF))
			fired.push_back(t);
	}
	// Two ticks plus the extra one give the first expiry at 3. Adding two gives 5, but the carried
	// error reaches 0.5 + 0.5 = 1 ms, so one tick is given back and the next is 4. From there the
	// error is 0.5 ms again and the next is 6, then 7, and so on: steps of 1 and 2 that average
	// 1.5 ms.
	EXPECT_EQ(fired, (std::vector<int>{3, 4, 6, 7, 9, 10, 12}));
	// Disarmed, the totals stop.
	struct itimerval off = {};
	ASSERT_EQ(itimer_set(ITIMER_PROF, &off, nullptr), 0);
	me.acct.stime++;
	run_cpu_timers(&me);
	EXPECT_EQ(sig.cputimer.running, 0);
}

TEST_F(itimer, virtual_counts_user_time_only)
{
	struct itimerval v = val(0, 0, 0, 3000);
	ASSERT_EQ(itimer_set(ITIMER_VIRTUAL, &v, nullptr), 0);
	int fired = 0;
	// Ten ticks of system time, more than the 3 ms asked for, must leave the virtual timer
	// untouched.
	for (int t = 0; t < 10; t++) {
		me.acct.stime++;
		run_cpu_timers(&me);
	}
	EXPECT_FALSE(pending(SIGVTALRM));
	for (int t = 1; t <= 10 && !fired; t++) {
		me.acct.utime++;
		run_cpu_timers(&me);
		if (pending(SIGVTALRM))
			fired = t;
	}
	// 3000 us is three ticks, plus the one added when arming.
	EXPECT_EQ(fired, 4);
	EXPECT_EQ(sig.it[CPUCLOCK_VIRT].expires, 0u);
}

TEST_F(itimer, rlimit_cpu_signals_each_second_then_kills)
{
	sig.rlimits[RLIMIT_CPU] = {1, 3};
	// No timer is armed here, so the test sets the group's expiry and starts its totals by hand.
	// The expiry held in stime covers user and system time together, which is why raising utime
	// alone reaches it.
	sig.cputime_expires.stime = 1000;
	sig.cputimer.running = 1;
	std::vector<std::pair<u64, int>> seen;
	for (u64 ms = 999; ms <= 3000; ms++) {
		me.acct.utime = ms;
		clear_pending();
		run_cpu_timers(&me);
		if (pending(SIGXCPU))
			seen.push_back({ms, SIGXCPU});
		if (pending(SIGKILL))
			seen.push_back({ms, SIGKILL});
	}
	// The loop starts one tick early to show that nothing comes before the limit. Past the soft
	// limit the warning comes once a second and not at every tick, and at the hard limit only the
	// kill is sent.
	EXPECT_EQ(seen, (std::vector<std::pair<u64, int>>{{1000, SIGXCPU}, {2000, SIGXCPU}, {3000, SIGKILL}}));
}

TEST_F(itimer, every_clock_has_its_resolution)
{
	boot_posix_once();
	struct timespec hres;
	ASSERT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &hres), 0);
	// Negative ids are CPU clocks. The low two bits choose the kind: 0 profiling, 1 virtual, 2 run
	// time, 3 invalid. Bit 2 picks the thread instead of the process, and the bits above hold the
	// inverted pid, 0 being the caller. So -8 is the caller's process profiling clock, counted in
	// 1 ms ticks; -2 is the thread's run time in nanoseconds; -5 has the invalid kind.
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
		EXPECT_EQ(sys_clock_getres(c.clock, (struct timespec *)user), c.ret) << c.clock;
		if (c.ret)
			continue;
		struct timespec ts;
		std::memcpy(&ts, user, sizeof(ts));
		EXPECT_EQ(ts.tv_sec, 0) << c.clock;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.clock;
	}
	// Asking with no place for the result is allowed and still checks the clock id.
	EXPECT_EQ(sys_clock_getres(CLOCK_MONOTONIC, nullptr), 0);
	struct timespec t = {1, 0};
	std::memcpy(user, &t, sizeof(t));
	EXPECT_EQ(sys_clock_settime(CLOCK_MONOTONIC, (struct timespec *)user), -EINVAL);
	EXPECT_EQ(sys_clock_settime(-6, (struct timespec *)user), -EPERM);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, (struct timespec *)user, nullptr), -EOPNOTSUPP);
	// A thread cannot sleep on its own CPU clock, as that clock stands still while it sleeps.
	EXPECT_EQ(sys_clock_nanosleep(-2, 0, (struct timespec *)user, nullptr), -EINVAL);
	// The two reads below use different counters: -2 returns the run time of 1500 ns as it is, and
	// -7 turns 7 user ticks into 7 ms.
	me.se.sum_exec_runtime = 1500;
	me.acct.utime = 7;
	EXPECT_EQ(sys_clock_gettime(-2, (struct timespec *)user), 0);
	std::memcpy(&t, user, sizeof(t));
	EXPECT_EQ(t.tv_nsec, 1500);
	EXPECT_EQ(sys_clock_gettime(-7, (struct timespec *)user), 0);
	std::memcpy(&t, user, sizeof(t));
	EXPECT_EQ(t.tv_nsec, 7 * 1000000);
}

// POSIX timers over the same process: ids, arming, expiry signals and
// their overruns, SIGEV_NONE, the CPU clocks' timers and the errors.
class ptimer : public itimer {
protected:
	struct pid leader_pid_rec = {};
	void SetUp() override
	{
		itimer::SetUp();
		tsends = {};
		sig_is_ignored = false;
		me.pid_links[PIDTYPE_PID].pid = &leader_pid_rec;
		boot_posix_once();
	}
	void TearDown() override
	{
		// Must come while the signal record and task still exist. Deleting the timers also
		// releases their signal entries, which takes them out of tsends.
		posix_timers_delete_all(&sig);
		for (auto *q : tsends.queued)
			list_del_init(&q->list);
		itimer::TearDown();
	}
	// A timer of the caller's process: its id, or the error.
	long create(s32 clock, int notify = SIGEV_SIGNAL, int signo = SIGUSR1, s32 value = 0x55)
	{
		struct timer_sigevent ev = {};
		ev.sigev_notify = notify;
		ev.sigev_signo = signo;
		ev.sigev_value = value;
		// Each helper has its own offset in the user page: the id at 0, the sigevent at 64, the
		// new setting at 256, the old one at 512 and the read-back at 768. A call thus cannot
		// overwrite another's data.
		std::memcpy(user + 64, &ev, sizeof(ev));
		long r = sys_timer_create(clock, (struct timer_sigevent *)(user + 64), (s32 *)user);
		// Ids start at 0 and errors are negative, so one return value can carry either.
		if (r)
			return r;
		s32 id;
		std::memcpy(&id, user, sizeof(id));
		return id;
	}
	long settime(s32 id, int flags, s64 value_ns, s64 interval_ns, struct itimerspec *old = nullptr)
	{
		struct itimerspec it = {{(s32)(interval_ns / SEC), (s32)(interval_ns % SEC)},
					{(s32)(value_ns / SEC), (s32)(value_ns % SEC)}};
		std::memcpy(user + 256, &it, sizeof(it));
		long r = sys_timer_settime(id, flags, (struct itimerspec *)(user + 256),
					       old ? (struct itimerspec *)(user + 512) : nullptr);
		// The old setting is copied out only on success; on an error the caller's struct keeps
		// what it had.
		if (!r && old)
			std::memcpy(old, user + 512, sizeof(*old));
		return r;
	}
	s64 remaining(s32 id)
	{
		EXPECT_EQ(sys_timer_gettime(id, (struct itimerspec *)(user + 768)), 0);
		struct itimerspec it;
		std::memcpy(&it, user + 768, sizeof(it));
		return (s64)it.it_value.tv_sec * SEC + it.it_value.tv_nsec;
	}
	void advance(s64 ns)
	{
		// However large the step, it is followed by one tick only, so a long step acts as a late
		// tick and not as many regular ones.
		ftd.now_ns += ns;
		tick();
		if (softirq_pending())
			run_softirq();
	}
	// Takes the queued signal of the timer as dequeueing would.
	struct siginfo take(size_t i = 0)
	{
		struct sigqueue *q = tsends.queued.at(i);
		tsends.queued.erase(tsends.queued.begin() + (long)i);
		// The record is copied before the re-arm, which writes the final overrun into the copy. A
		// non-zero sys_private marks a periodic timer waiting for this moment; a one-shot carries
		// 0 and is left alone.
		struct siginfo info = q->info;
		if (info.fields.timer.sys_private)
			posix_timer_rearm_on_dequeue(&info);
		return info;
	}
	void cpu_tick()
	{
		// Moves no time itself: the test raises the task's CPU counters first.
		local_irq_disable();
		run_cpu_timers(&me);
		local_irq_enable();
	}
};

TEST_F(ptimer, ids_are_the_lowest_free_and_private_to_the_process)
{
	EXPECT_EQ(create(CLOCK_MONOTONIC), 0);
	EXPECT_EQ(create(CLOCK_MONOTONIC), 1);
	EXPECT_EQ(sys_timer_delete(0), 0);
	EXPECT_EQ(sys_timer_delete(0), -EINVAL);
	EXPECT_EQ(create(CLOCK_REALTIME), 0);
	// Another process knows none of them.
	struct signal_cache other = {};
	struct task_struct *saved_current = host_current_task;
	struct task_struct them;
	// Same task contents but a different signal record, which is enough to make it another
	// process, as timers belong to that record.
	std::memcpy((void *)&them, (const void *)&me, sizeof(them));
	them.group_signals = &other;
	host_current_task = &them;
	EXPECT_EQ(sys_timer_gettime(1, (struct itimerspec *)user), -EINVAL);
	EXPECT_EQ(sys_timer_getoverrun(1), -EINVAL);
	EXPECT_EQ(sys_timer_delete(1), -EINVAL);
	host_current_task = saved_current;
	// Still there for its owner: the refused delete above had no effect.
	EXPECT_EQ(sys_timer_getoverrun(1), 0);
}

TEST_F(ptimer, bad_clocks_sigevents_settings_and_ids)
{
	// For a creation that succeeds, want is the id. The two good rows come last and get 0 and 1,
	// which also shows that the failures before them used up no ids.
	struct {
		s32 clock;
		int notify, signo;
		long want;
	} cases[] = {
		{16, SIGEV_SIGNAL, SIGUSR1, -EINVAL},  {-5, SIGEV_SIGNAL, SIGUSR1, -EINVAL},
		{CLOCK_MONOTONIC_RAW, SIGEV_SIGNAL, SIGUSR1, -EOPNOTSUPP},
		{CLOCK_REALTIME_COARSE, SIGEV_SIGNAL, SIGUSR1, -EOPNOTSUPP},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGKILL, -EINVAL}, {CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGALRM, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, 0, -EINVAL},      {CLOCK_MONOTONIC, SIGEV_SIGNAL, 65, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_THREAD_ID | SIGEV_SIGNAL, SIGUSR1, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_NONE, 0, 0},              {CLOCK_MONOTONIC, SIGEV_SIGNAL, 40, 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(create(c.clock, c.notify, c.signo), c.want) << c.clock << " " << c.signo;
	// A failed creation gave its id back.
	EXPECT_EQ(create(CLOCK_MONOTONIC), 2);
	// Here the timer is valid but its id cannot be stored, so the creation is undone and the id is
	// free for the next one.
	EXPECT_EQ(sys_timer_create(CLOCK_MONOTONIC, nullptr, (s32 *)(HOST_USER_BASE - 4096)), -EFAULT);
	EXPECT_EQ(create(CLOCK_MONOTONIC), 3);
	EXPECT_EQ(settime(0, 0, SEC, 0), 0);
	EXPECT_EQ(settime(0, 0, 1000000000, 0) == 0 ? 0 : -1, 0);
	// Written by hand because settime splits nanoseconds into seconds and a rest, so it would turn
	// this same count into a valid 1 s.
	struct itimerspec bad = {{0, 0}, {0, 1000000000}};
	std::memcpy(user + 256, &bad, sizeof(bad));
	EXPECT_EQ(sys_timer_settime(0, 0, (struct itimerspec *)(user + 256), nullptr), -EINVAL);
	bad = {{0, -1}, {1, 0}};
	std::memcpy(user + 256, &bad, sizeof(bad));
	EXPECT_EQ(sys_timer_settime(0, 0, (struct itimerspec *)(user + 256), nullptr), -EINVAL);
	EXPECT_EQ(sys_timer_settime(0, 0, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(settime(9, 0, SEC, 0), -EINVAL);
	EXPECT_EQ(settime(-1, 0, SEC, 0), -EINVAL);
	EXPECT_EQ(sys_timer_gettime(9, (struct itimerspec *)user), -EINVAL);
}

TEST_F(ptimer, relative_and_absolute_expiry_queue_the_timer_signal)
{
	s32 rel = (s32)create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1, 0x1234);
	s32 abs = (s32)create(CLOCK_REALTIME, SIGEV_SIGNAL, SIGUSR2, 7);
	ASSERT_EQ(settime(rel, 0, 5 * MS, 0), 0);
	// The realtime clock is the fake clock plus an offset, and an absolute expiry must be given on
	// that scale.
	ASSERT_EQ(settime(abs, TIMER_ABSTIME, ftd.now_ns + ftd.real_offset_ns + 8 * MS, 0), 0);
	EXPECT_EQ(remaining(rel), 5 * MS);
	EXPECT_EQ(remaining(abs), 8 * MS);
	// A tick runs what expired before it.
	advance(5 * MS + US);
	ASSERT_EQ(tsends.queued.size(), 1u);
	struct siginfo i = tsends.queued[0]->info;
	EXPECT_EQ(i.si_signo, SIGUSR1);
	EXPECT_EQ((u32)i.si_code, 0x1fffeu);
	EXPECT_EQ(i.fields.timer.tid, rel);
	EXPECT_EQ(i.fields.timer.value, 0x1234);
	EXPECT_EQ(i.fields.timer.sys_private, 0);
	// Expired with its signal still queued: a one-shot reads as disarmed.
	EXPECT_EQ(remaining(rel), 0);
	advance(3 * MS);
	ASSERT_EQ(tsends.queued.size(), 2u);
	EXPECT_EQ(tsends.queued[1]->info.fields.timer.value, 7);
	// No sigevent: SIGALRM with the id as the value.
	s32 plain = (s32)sys_timer_create(CLOCK_MONOTONIC, nullptr, (s32 *)user);
	ASSERT_EQ(plain, 0);
	// The variable first held the call's result; the id is what the call stored in user memory.
	std::memcpy(&plain, user, sizeof(plain));
	ASSERT_EQ(settime(plain, 0, MS, 0), 0);
	advance(MS + US);
	ASSERT_EQ(tsends.queued.size(), 3u);
	EXPECT_EQ(tsends.queued[2]->info.si_signo, SIGALRM);
	EXPECT_EQ(tsends.queued[2]->info.fields.timer.value, plain);
}

TEST_F(ptimer, periodic_expiries_while_queued_become_the_overrun)
{
	s32 id = (s32)create(CLOCK_MONOTONIC);
	ASSERT_EQ(settime(id, 0, MS, MS), 0);
	advance(MS + US);
	ASSERT_EQ(tsends.queued.size(), 1u);
	// Not re-armed until the signal is taken.
	advance(9 * MS + MS / 2 - US);
	EXPECT_EQ(tsends.sent, 1);
	struct siginfo i = take();
	// The clock is 10.5 ms past arming and the signal was for the expiry at 1 ms. Those at 2 to 10
	// ms make 9 overruns, and the next falls at 11 ms, half a millisecond away.
	EXPECT_EQ(i.fields.timer.overrun, 9);
	EXPECT_EQ(sys_timer_getoverrun(id), 9);
	EXPECT_EQ(remaining(id), MS / 2);
	advance(MS / 2 + US);
	ASSERT_EQ(tsends.queued.size(), 1u);
	i = take();
	EXPECT_EQ(i.fields.timer.overrun, 0);
	EXPECT_EQ(sys_timer_getoverrun(id), 0);
	// A new setting makes an old queued signal stale: it re-arms nothing.
	advance(MS);
	ASSERT_EQ(tsends.queued.size(), 1u);
	ASSERT_EQ(settime(id, 0, 0, 0), 0);
	take();
	EXPECT_EQ(remaining(id), 0);
	advance(5 * MS);
	EXPECT_TRUE(tsends.queued.empty());
}

TEST_F(ptimer, ignored_periodic_signal_keeps_the_timer_running_a_tick_apart)
{
	s32 id = (s32)create(CLOCK_MONOTONIC);
	sig_is_ignored = true;
	ASSERT_EQ(settime(id, 0, 100000, 100000), 0);
	// Each expiry moves it past a tick from now: with ticks 1 ms apart
	// it fires on every other one.
	for (int i = 0; i < 5; i++)
		advance(MS);
	// The first tick, at 1 ms, moves the expiry past 2 ms, so the tick at 2 ms finds nothing due.
	// It fires again at 3 and 5 ms: three times in five ticks.
	EXPECT_EQ(tsends.ignored, 3);
	EXPECT_TRUE(tsends.queued.empty());
	EXPECT_GT(remaining(id), 0);
}

TEST_F(ptimer, sigev_none_counts_down_and_disarms_cleanly)
{
	s32 id = (s32)create(CLOCK_MONOTONIC, SIGEV_NONE, 0);
	ASSERT_EQ(settime(id, 0, 5 * MS, 0), 0);
	advance(2 * MS);
	EXPECT_EQ(remaining(id), 3 * MS);
	advance(5 * MS);
	EXPECT_EQ(remaining(id), 0);
	EXPECT_EQ(tsends.sent, 0);
	// Periodic: it keeps its phase; disarming returns the old setting and
	// leaves nothing that reads as armed.
	ASSERT_EQ(settime(id, 0, 4 * MS, 4 * MS), 0);
	advance(10 * MS);
	// With a 4 ms period the expiries fall at 4, 8 and 12 ms, so 2 ms are left at 10 ms.
	EXPECT_EQ(remaining(id), 2 * MS);
	struct itimerspec old;
	ASSERT_EQ(settime(id, 0, 0, 0, &old), 0);
	EXPECT_EQ(old.it_value.tv_nsec, 2 * MS);
	EXPECT_EQ(old.it_interval.tv_nsec, 4 * MS);
	EXPECT_EQ(remaining(id), 0);
}

TEST_F(ptimer, cpu_timer_fires_on_the_process_run_time)
{
	s32 id = (s32)create(CLOCK_PROCESS_CPUTIME_ID);
	ASSERT_GE(id, 0);
	ASSERT_EQ(settime(id, 0, 5 * MS, 0), 0);
	EXPECT_EQ(remaining(id), 5 * MS);
	me.se.sum_exec_runtime += 4 * MS;
	// The run time goes both to the task and to the group's running totals, so that a process
	// clock sees the same time whichever of them is read.
	group_cputimer_charge(&me, 4 * MS);
	cpu_tick();
	EXPECT_TRUE(tsends.queued.empty());
	EXPECT_EQ(remaining(id), MS);
	me.se.sum_exec_runtime += MS;
	group_cputimer_charge(&me, MS);
	cpu_tick();
	ASSERT_EQ(tsends.queued.size(), 1u);
	EXPECT_EQ(tsends.queued[0]->info.fields.timer.tid, id);
	EXPECT_EQ(remaining(id), 0);
	EXPECT_EQ(sys_timer_delete(id), 0);
}

TEST_F(ptimer, cpu_timers_fire_in_expiry_order_at_most_19_a_tick)
{
	std::vector<s32> ids;
	// Armed in reverse order of expiry on the process PROF clock.
	for (int i = 0; i < 25; i++) {
		s32 id = (s32)create(-8);
		ASSERT_GE(id, 0);
		ASSERT_EQ(settime(id, 0, (s64)(25 - i) * MS, 0), 0);
		ids.push_back(id);
	}
	// 30 ticks pass all 25 expiries at once, leaving the limit per check as the only thing that
	// holds timers back.
	me.acct.utime += 30;
	cpu_tick();
	ASSERT_EQ(tsends.queued.size(), 19u);
	// ids[i] expires at 25 - i ms, so the last one created is due first. The first check takes
	// ids[24] down to ids[6], and the second takes the other six, ending with ids[0].
	for (size_t k = 0; k < 19; k++)
		EXPECT_EQ(tsends.queued[k]->info.fields.timer.tid, ids[24 - k]) << k;
	cpu_tick();
	ASSERT_EQ(tsends.queued.size(), 25u);
	EXPECT_EQ(tsends.queued[24]->info.fields.timer.tid, ids[0]);
}

TEST_F(ptimer, periodic_cpu_timer_counts_skipped_periods_when_rearmed)
{
	s32 id = (s32)create(-8);
	ASSERT_EQ(settime(id, 0, 2 * MS, 2 * MS), 0);
	me.acct.utime = 11;
	cpu_tick();
	ASSERT_EQ(tsends.queued.size(), 1u);
	struct siginfo i = take();
	// Due at 2, missed 4, 6, 8 and 10; next at 12.
	EXPECT_EQ(i.fields.timer.overrun, 4);
	EXPECT_EQ(sys_timer_getoverrun(id), 4);
	EXPECT_EQ(remaining(id), MS);
	// The timer is due again as soon as the time equals its expiry, without an extra tick.
	me.acct.utime = 12;
	cpu_tick();
	EXPECT_EQ(tsends.queued.size(), 1u);
}

TEST_F(ptimer, thread_clock_timer_and_its_errors)
{
	s32 id = (s32)create(CLOCK_THREAD_CPUTIME_ID);
	ASSERT_GE(id, 0);
	ASSERT_EQ(settime(id, 0, 3 * MS, 0), 0);
	me.se.sum_exec_runtime += 3 * MS;
	cpu_tick();
	EXPECT_EQ(tsends.queued.size(), 1u);
	// A process clock of a pid that is not ours, and the invalid kind.
	EXPECT_EQ(create(~(77 << 3)), -EINVAL);
	EXPECT_EQ(create(-5), -EINVAL);
}

// The count of queued CPU-timer entries, which lets a release skip its
// list tests, matches the lists through every change: arming, a set of an
// armed timer, a periodic timer's trip through the firing list and its
// re-arm at the signal's dequeue, a delete, a one-shot fire, the exit's
// detach, and a set after the detach.
TEST_F(ptimer, queued_cpu_timer_count_follows_the_lists)
{
	// Walks the three lists of the thread and the three of the process. The braces hold pointers
	// to the real arrays, which matters because each walk ends on the address of its own list
	// head.
	auto on_lists = [&] {
		int n = 0;
		for (auto *lists : {me.cpu_timers, sig.cpu_timers})
			for (int k = 0; k < 3; k++)
				for (struct list_head *l = lists[k].next; l != &lists[k]; l = l->next)
					n++;
		return n;
	};
	ASSERT_EQ(on_lists(), 0);
	// The counter is global, so the steps compare its change from here and not its absolute value.
	const int base = atomic_read(&cpu_timers_queued);
	s32 a = (s32)create(CLOCK_THREAD_CPUTIME_ID);
	s32 b = (s32)create(-8);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	// Each step starts from the state the one before it left, so their order matters. A failed
	// assertion inside a step ends that step only, and the counts are still compared after it.
	struct step {
		const char *what;
		std::function<void()> run;
		int entries;
	} steps[] = {
		{"thread timer armed", [&] { ASSERT_EQ(settime(a, 0, 3 * MS, 0), 0); }, 1},
		{"periodic process timer armed", [&] { ASSERT_EQ(settime(b, 0, 2 * MS, 2 * MS), 0); }, 2},
		{"armed timer set again", [&] { ASSERT_EQ(settime(a, 0, 5 * MS, 0), 0); }, 2},
		{"periodic timer fired, its signal queued", [&] {
			 me.acct.utime += 2;
			 cpu_tick();
			 ASSERT_EQ(tsends.queued.size(), 1u);
		 }, 1},
		{"its signal taken, re-armed", [&] { take(); }, 2},
		{"periodic timer deleted", [&] { ASSERT_EQ(sys_timer_delete(b), 0); }, 1},
		{"one-shot fired", [&] {
			 me.se.sum_exec_runtime += 5 * MS;
			 cpu_tick();
			 ASSERT_EQ(tsends.queued.size(), 1u);
		 }, 0},
		{"armed again", [&] { ASSERT_EQ(settime(a, 0, 4 * MS, 0), 0); }, 1},
		{"detached at exit", [&] {
			 local_irq_disable();
			 cpu_timers_detach_thread(&me);
			 local_irq_enable();
		 }, 0},
		{"disarmed after the detach", [&] { ASSERT_EQ(settime(a, 0, 0, 0), 0); }, 0},
	};
	for (auto &st : steps) {
		st.run();
		EXPECT_EQ(on_lists(), st.entries) << st.what;
		EXPECT_EQ(atomic_read(&cpu_timers_queued) - base, st.entries) << st.what;
	}
}

TEST_F(itimer, rt_watchdog_warns_each_second_past_the_soft_limit_then_kills)
{
	sig.rlimits[RLIMIT_RTTIME] = {2000000, 5000000};
	std::vector<std::pair<u32, int>> seen;
	for (u32 t = 1; t <= 5001; t++) {
		me.rt.rt_watchdog_ticks = t;
		me.se.sum_exec_runtime += MS;
		// What the real-time class does once the count passes the limit.
		u32 soft = sig.rlimits[RLIMIT_RTTIME].rlim_cur;
		if (t > (soft + 999) / 1000)
			me.acct.cputime_expires.sched_exp = me.se.sum_exec_runtime;
		clear_pending();
		local_irq_disable();
		run_cpu_timers(&me);
		local_irq_enable();
		if (pending(SIGXCPU))
			seen.push_back({t, SIGXCPU});
		if (pending(SIGKILL))
			seen.push_back({t, SIGKILL});
	}
	// Each warning moves the soft limit on by one second, from 2 to 3, 4 and then 5 s, where it
	// meets the hard limit. Tick 5001 is past both and only the kill is sent.
	EXPECT_EQ(seen, (std::vector<std::pair<u32, int>>{{2001, SIGXCPU}, {3001, SIGXCPU}, {4001, SIGXCPU},
							    {5001, SIGKILL}}));
	EXPECT_EQ(sig.rlimits[RLIMIT_RTTIME].rlim_cur, 5000000u);
}

// A real-time thread still runs, and takes ticks, after its release has
// cleared its group records: it counts against no limit then.
TEST_F(itimer, rt_watchdog_limit_of_a_released_thread_is_none)
{
	sig.rlimits[RLIMIT_RTTIME] = {2000000, 5000000};
	u32 soft = 0, hard = 0;
	task_rttime_limits(&me, &soft, &hard);
	EXPECT_EQ(soft, 2000000u);
	EXPECT_EQ(hard, 5000000u);
	// With no signal record there are no limits to read, so both results must be all ones, meaning
	// no limit, in place of the values left by the first call.
	me.group_signals = nullptr;
	task_rttime_limits(&me, &soft, &hard);
	me.group_signals = &sig;
	EXPECT_EQ(soft, ~0u);
	EXPECT_EQ(hard, ~0u);
}
