// The scheduler's entries in the kernel tunable table, written as
// /proc/sys would: limits, the derived task count and the real-time budget.
#include "fixture.h"
#include <orvane/sysctl.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <cstring>
#include <string>

namespace {

// Writes and reads the scheduler tunables through their sysctl handlers and checks both the result
// and the state derived from it. entry() finds a table row by name, and write() and read() pass
// text through a mapped user page, as a system call would. The tests then inspect the kernel
// variables, or run tasks through the sched_env helpers to see a new value take effect. SetUp maps
// the page after the base fixture has reset the tunables.
class tunables : public sched_env {
protected:
	char *ubuf = nullptr;
	void SetUp() override
	{
		sched_env::SetUp();
		ubuf = (char *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		sched_env::TearDown();
	}
	static sysctl_table *entry(const char *name)
	{
		// Both table levels end at an entry with a null name. The search goes on past a "kernel"
		// directory without a match, so the name may occur more than once.
		for (sysctl_table *t = sysctl_top_table; t->name; t++) {
			if (std::strcmp(t->name, "kernel"))
				continue;
			for (sysctl_table *e = t->child; e->name; e++)
				if (!std::strcmp(e->name, name))
					return e;
		}
		return nullptr;
	}
	int write(const char *name, const std::string &text)
	{
		sysctl_table *e = entry(name);
		EXPECT_NE(e, nullptr) << name;
		// EXPECT_NE records the failure but does not return, so a null entry needs its own exit.
		if (!e)
			return -ENOENT;
		EXPECT_EQ(e->mode, 0644u) << name;
		// No terminator is copied: len alone tells the handler where the text ends.
		std::memcpy(ubuf, text.data(), text.size());
		size_t len = text.size();
		loff_t pos = 0;
		return e->handler(e, 1, io_buf::user(ubuf), &len, &pos);
	}
	std::string read(const char *name)
	{
		sysctl_table *e = entry(name);
		// Goes in as the room in the buffer and comes back as the bytes produced, which sets the
		// returned string's length.
		size_t len = 64;
		loff_t pos = 0;
		if (!e || e->handler(e, 0, io_buf::user(ubuf), &len, &pos))
			return "error";
		return std::string(ubuf, len);
	}
};

struct write_case {
	const char *name;
	const char *text;
	int rc;
};

TEST_F(tunables, writes_are_checked_against_the_limits)
{
	const write_case cases[] = {
		{"sched_latency_ns", "99999", -EINVAL},
		{"sched_latency_ns", "1000000001", -EINVAL},
		{"sched_latency_ns", "100000", 0},
		{"sched_min_granularity_ns", "99999", -EINVAL},
		{"sched_min_granularity_ns", "1000000000", 0},
		{"sched_wakeup_granularity_ns", "0", 0},
		{"sched_wakeup_granularity_ns", "-1", -EINVAL},
		{"sched_wakeup_granularity_ns", "1000000001", -EINVAL},
		{"timer_migration", "2", -EINVAL},
		{"sched_shares_thresh", "-1", -EINVAL},
		{"sched_child_runs_first", "0", 0},
		{"sched_compat_yield", "1", 0},
	};
	for (const auto &c : cases) {
		SetUp();
		EXPECT_EQ(write(c.name, c.text), c.rc) << c.name << "=" << c.text;
		TearDown();
	}
	SetUp();
	EXPECT_EQ(write("sched_latency_ns", "99999"), -EINVAL);
	EXPECT_EQ(sysctl_sched_latency, 100000000u) << "a refused value is not stored";
	EXPECT_EQ(read("sched_latency_ns"), "100000000\n");
	EXPECT_EQ(read("sched_rt_runtime_us"), "950000\n");
	EXPECT_EQ(read("sched_rt_period_us"), "1000000\n");
}

// The spread statistic's limit follows every latency the handler leaves
// in force, a refused write included: three latencies from the queue's
// minimum either way is within it, a nanosecond more is spread over.
TEST_F(tunables, the_spread_limit_follows_the_latency)
{
	struct {
		const char *text;
		int rc;
		s64 latency;
	} cases[] = {
		{"200000000", 0, 200000000}, {"1000000000", 0, 1000000000}, {"99999", -EINVAL, 1000000000},
		{"100000", 0, 100000},
	};
	task_struct *p = new_task(SCHED_NORMAL);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(write("sched_latency_ns", c.text), c.rc);
		// After the refused 99999 the latency is still 1000000000, so the limit stays 3000000000,
		// too large for a signed 32-bit key.
		const s64 limit = 3 * c.latency;
		struct {
			s64 key;
			u32 counted;
		} keys[] = {{limit, 0}, {limit + 1, 1}, {-limit, 0}, {-limit - 1, 1}};
		for (auto k : keys) {
			SCOPED_TRACE(k.key);
			u32 before = cfs()->nr_spread_over;
			// The signed key is added modulo 2^64, so a negative one lands below the minimum and a
			// positive one may wrap past zero.
			p->se.vruntime = cfs()->min_vruntime + (u64)k.key;
			activate(p);
			EXPECT_EQ(cfs()->nr_spread_over - before, k.counted);
			deactivate(p, 0);
		}
	}
}

TEST_F(tunables, latency_and_minimum_granularity_set_the_task_count)
{
	EXPECT_EQ(write("sched_latency_ns", "200000000"), 0);
	EXPECT_EQ(latency_task_count, 10u);
	EXPECT_EQ(write("sched_min_granularity_ns", "30000000"), 0);
	EXPECT_EQ(latency_task_count, 7u); // ceil(200 / 30)
	EXPECT_EQ(write("sched_wakeup_granularity_ns", "0"), 0);
	EXPECT_EQ(latency_task_count, 7u);
	// With more tasks than the count, the period grows with them.
	for (int i = 0; i < 8; i++)
		activate(new_task(SCHED_NORMAL));
	// Eight tasks exceed the count of 7, so the period is 8 * 30 = 240 ms and each equal share 30
	// ms; the bare 200 ms latency would give 25.
	EXPECT_NEAR((double)fair_slice_ns(&tasks.back()->t.se), 30.0 * MS, 30.0 * MS * 1e-3);
}

TEST_F(tunables, real_time_limits_refuse_zero_and_apply_at_once)
{
	EXPECT_EQ(write("sched_rt_runtime_us", "0"), -EBUSY);
	EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	EXPECT_EQ(write("sched_rt_period_us", "0"), -EINVAL);
	EXPECT_EQ(sysctl_sched_rt_period, 1000000u);
	EXPECT_EQ(rq()->rt_queue.rt_runtime, 950000000u);

	// Microseconds become nanoseconds, 500000 * 1000, in both rt_b and the queue's own copy.
	EXPECT_EQ(write("sched_rt_runtime_us", "500000"), 0);
	EXPECT_EQ(rq()->rt_queue.rt_runtime, 500000000u);
	EXPECT_EQ(rt_b.rt_runtime, 500000000u);
	EXPECT_EQ(write("sched_rt_period_us", "2000000"), 0);
	EXPECT_EQ(ktime_to_ns(rt_b.period_length), 2000000000);
	EXPECT_EQ(write("sched_rt_runtime_us", "-1"), 0);
	EXPECT_EQ(rq()->rt_queue.rt_runtime, RT_RUNTIME_INF);
	EXPECT_EQ(rt_b.rt_runtime, RT_RUNTIME_INF);

	// The new budget is what throttles.
	EXPECT_EQ(write("sched_rt_runtime_us", "100000"), 0);
	task_struct *fifo = new_task(SCHED_FIFO, 10), *normal = new_task(SCHED_NORMAL);
	activate(normal);
	activate(fifo);
	pass();
	// At 1 ms a tick, 100 ticks use exactly the 100 ms budget, which is still allowed; the 101st
	// exceeds it and the fair task takes over.
	run_ticks(100);
	EXPECT_EQ(rq()->curr, fifo);
	run_ticks(1);
	EXPECT_EQ(rq()->curr, normal);
	EXPECT_TRUE(rq()->rt_queue.rt_throttled);
}

}
