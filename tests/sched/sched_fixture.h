// Every scheduler test boots a fresh run queue with the FIFO test class.
#pragma once
#include "fifo_class.h"
#include <orvane/loadavg.h>
#include <orvane/sched_tunables.h>
#include <orvane/perf_event.h>
#include "host_tasks.h"
#include <gtest/gtest.h>
#include <string>

class sched_test : public ::testing::Test {
protected:
	std::string trace;
	void SetUp() override
	{
		fifo_class_reset();
		host_sched_boot(&test_fifo_class);
	}
	void TearDown() override { host_sched_release(); }
	struct task_struct *spawn(const char *name, std::function<void()> fn)
	{
		return host_task_create(name, std::move(fn), &test_fifo_class);
	}
	void run() { ASSERT_TRUE(host_sched_run_until_idle()); }
	// Sleeps in the state until woken; the task's pass does the switch.
	static void sleep_in(long state)
	{
		set_task_state(get_current(), state);
		schedule();
	}
};
