// A descriptor set and signal limits on the boot task over the real
// scheduler, and a file type whose readiness a test sets and signals.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "host_tasks.h"
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/wait.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "fd_helpers.h"

// What a test file answers, and the queue its changes are signalled on.
struct pollable {
	struct waitqueue_head wq;
	u32 mask = 0;
	int calls = 0;
	u32 last_interest = 0;
	struct sigset_words blocked_seen{};
	pollable() { init_waitqueue_head(&wq); }
};

struct PollTest : ::testing::Test {
	struct files_struct *files = nullptr;
	struct signal_cache *sig = nullptr;
	struct files_struct *saved_files = nullptr;
	struct signal_cache *saved_sig = nullptr;

	void SetUp() override;
	void TearDown() override;
	// Gives a task created by the test the boot task's descriptors and limits.
	void adopt(struct task_struct *t) const
	{
		t->files = files;
		t->group_signals = sig;
	}
	// A descriptor on a pollable file; with_poll false: no poll operation.
	int open_pollable(struct pollable *p, bool with_poll = true);
	void close_fd(int fd);
	// n zeroed records in the simulated user memory.
	template <typename T> T *user(size_t n) { return user_mem.take<T>(n); }
	user_records user_mem;
	// Runs the other tasks until they all sleep or exit.
	static void settle() { ASSERT_TRUE(host_sched_run_until_idle()); }
};
