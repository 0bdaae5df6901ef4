// nanosleep and the sleep core: argument checks, slack, the remaining time
// and restart record of an interrupted sleep, the restart to the same end
// time, absolute sleeps, and the kernel's nanosecond timeout.
#include "../time/hrtimer_fixture.h"
#include "fake_time_services.h"
#include <asm/host-user.h>
#include <orvane/sched.h>
#include <asm/thread_info.h>

static constexpr s64 MS = 1000000, SEC = 1000000000;

class hrsleep : public hrtimer_env {
protected:
	alignas(16) static inline unsigned char stack[4096];
	struct task_struct me;
	struct task_struct *saved = nullptr;
	int schedules = 0;
	void SetUp() override
	{
		hrtimer_env::SetUp();
		fake_time_services_reset();
		saved = host_current_task;
		std::memcpy((void *)&me, (const void *)saved, sizeof(me));
		std::memset(stack, 0, sizeof(stack));
		me.kernel_stack = stack;
		me.prio = 120;
		me.inherited.timer_slack_ns = 50000;
		host_current_task = &me;
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		ftd.now_ns = 1000 * SEC;
		// The other tasks: time moves by step each time the sleeper
		// schedules, and the tick runs what has expired.
		fake_schedule_hook = [this] {
			schedules++;
			if (signal_at && schedules == signal_at)
				fake_time_signal_pending = 1;
			ftd.now_ns += step;
			tick();
		};
	}
	void TearDown() override
	{
		host_user_unmap();
		host_current_task = saved;
		fake_schedule_hook = nullptr;
		hrtimer_env::TearDown();
	}
	u8 *user = nullptr;
	// The request and the remaining time in user memory; bad() faults.
	struct timespec *req_at(struct timespec v)
	{
		std::memcpy(user, &v, sizeof(v));
		return (struct timespec *)user;
	}
	struct timespec *rem_at() { return (struct timespec *)(user + 64); }
	struct timespec *bad()
	{
		host_user_set_fault((unsigned long)(user + HOST_USER_PAGE), HOST_USER_PAGE, 1);
		return (struct timespec *)(user + HOST_USER_PAGE);
	}
	s64 step = MS;
	int signal_at = 0;
	struct restart_record &restart() { return task_stack_info_of(&me)->restart; }
};

TEST_F(hrsleep, bad_requests_are_refused)
{
	struct timespec req[] = {{0, (s32)1000000000}, {-1, 0}, {0, -1}};
	for (auto &r : req)
		EXPECT_EQ(sys_nanosleep(req_at(r), nullptr), -EINVAL) << r.tv_sec << " " << r.tv_nsec;
	EXPECT_EQ(sys_nanosleep(bad(), nullptr), -EFAULT);
	EXPECT_EQ(schedules, 0);
}

// A normal task may wake up to its slack late; a real-time one never.
TEST_F(hrsleep, sleep_ends_between_request_and_slack)
{
	step = 10000; // 10 us
	struct timespec req = {0, (s32)(2 * MS)};
	s64 start = ftd.now_ns;
	EXPECT_EQ(sys_nanosleep(req_at(req), nullptr), 0);
	EXPECT_GE(ftd.now_ns - start, 2 * MS);
	EXPECT_LE(ftd.now_ns - start, 2 * MS + 50000 + 2 * step); // the low-resolution tick is step-grained
	EXPECT_EQ(fake_task_state, TASK_RUNNING);

	me.prio = 50;
	me.inherited.timer_slack_ns = 900 * 1000;
	start = ftd.now_ns;
	EXPECT_EQ(hrtimer_nanosleep_core(&req, nullptr, HRTIMER_MODE_REL, CLOCK_MONOTONIC), 0);
	EXPECT_LE(ftd.now_ns - start, 2 * MS + step);

	// Nothing to wait for: done at the first look.
	struct timespec zero = {0, 0};
	EXPECT_EQ(sys_nanosleep(req_at(zero), nullptr), 0);
}

TEST_F(hrsleep, interrupted_sleep_reports_remaining_and_restarts_to_the_same_end)
{
	step = 3 * SEC;
	signal_at = 1;
	struct timespec req = {10, 0};
	struct timespec &rem = *rem_at();
	rem = {-1, -1};
	s64 start = ftd.now_ns;
	EXPECT_EQ(sys_nanosleep(req_at(req), &rem), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(rem.tv_sec, 7);
	EXPECT_EQ(rem.tv_nsec, 50000); // the hard expiry, slack included
	struct restart_record &r = restart();
	EXPECT_EQ(r.fn, nanosleep_restart_resume);
	EXPECT_EQ(r.arg[0], (unsigned long)CLOCK_MONOTONIC);
	EXPECT_EQ(r.arg[1], (unsigned long)&rem);
	s64 end = start + 10 * SEC + 50000;
	EXPECT_EQ(ktime_to_ns(ktime_set((s32)r.arg[2], (s32)r.arg[3])), end);

	// Interrupted again on the restart: the record stands, the time left shrinks.
	struct restart_record copy = r;
	schedules = 0;
	EXPECT_EQ(r.fn(&r), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(rem.tv_sec, 4);
	EXPECT_EQ(std::memcmp(&copy, &r, sizeof(r)), 0);

	// Restarted without a signal: ends at the first end time, not later.
	fake_time_signal_pending = 0;
	signal_at = 0;
	step = SEC;
	EXPECT_EQ(r.fn(&r), 0);
	EXPECT_GE(ftd.now_ns, end);
	EXPECT_LT(ftd.now_ns, end + SEC);
}

TEST_F(hrsleep, no_remaining_pointer_and_absolute_sleeps)
{
	step = SEC;
	signal_at = 1;
	struct timespec req = {5, 0};
	EXPECT_EQ(sys_nanosleep(req_at(req), nullptr), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(restart().arg[1], 0ul);
	// With no pointer a restart interrupted again only asks to restart.
	EXPECT_EQ(restart().fn(&restart()), -ERESTART_RESTARTBLOCK);

	// An absolute sleep is restarted as it stands; the record is not used.
	restart().fn = nullptr;
	struct timespec until = {(s32)(ftd.now_ns / SEC + 5), 0};
	struct timespec rem = {-1, -1};
	EXPECT_EQ(hrtimer_nanosleep_core(&until, &rem, HRTIMER_MODE_ABS, CLOCK_MONOTONIC), -ERESTARTNOHAND);
	EXPECT_EQ(rem.tv_sec, -1);
	EXPECT_EQ(restart().fn, nullptr);

	// The remaining time cannot be stored: the fault is the result.
	fake_time_signal_pending = 0;
	schedules = 0;
	signal_at = 1;
	EXPECT_EQ(sys_nanosleep(req_at(req), bad()), -EFAULT);
}

TEST_F(hrsleep, kernel_timeout_zero_null_and_expiry)
{
	ktime_t zero = {0, 0};
	set_current_state(TASK_INTERRUPTIBLE);
	EXPECT_EQ(schedule_hrtimeout_range(&zero, 0, HRTIMER_MODE_REL), 0);
	EXPECT_EQ(schedules, 0);
	EXPECT_EQ(fake_task_state, TASK_RUNNING);

	EXPECT_EQ(schedule_hrtimeout_range(nullptr, 0, HRTIMER_MODE_REL), -EINTR);
	EXPECT_EQ(schedules, 1);

	schedules = 0;
	step = 5 * MS;
	ktime_t t = ns(3 * MS);
	set_current_state(TASK_INTERRUPTIBLE);
	EXPECT_EQ(schedule_hrtimeout(&t, HRTIMER_MODE_REL), 0);
	EXPECT_EQ(schedules, 1);

	// Woken by something else before the expiry.
	fake_schedule_hook = [this] { schedules++; };
	ktime_t far = ns(10 * SEC);
	EXPECT_EQ(schedule_hrtimeout_range(&far, 1000, HRTIMER_MODE_REL), -EINTR);
	EXPECT_FALSE(hrtimer_base_cpu0.clock_base[CLOCK_MONOTONIC].first);
}
