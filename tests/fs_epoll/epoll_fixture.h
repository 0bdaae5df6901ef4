// The VFS with pipefs and anonymous inodes over the real scheduler, for
// the event files: descriptors of the boot task, a test file whose
// readiness a test sets, and a clock the test moves.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "host_tasks.h"
#include "kheaders_prep.h"
#include <orvane/poll.h>
#include <orvane/eventpoll.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/wait.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "../fs_poll/fd_helpers.h"
#include <deque>

// A file whose poll answers mask and registers on wq.
struct pollable {
	struct waitqueue_head wq;
	u32 mask = 0;
	pollable() { init_waitqueue_head(&wq); }
	// Changes the readiness and wakes the queue with it as the key.
	void set(u32 m)
	{
		mask = m;
		__wake_up(&wq, TASK_NORMAL, 0, (void *)(unsigned long)m);
	}
};

struct EventFiles : ::testing::Test {
	struct files_struct *files = nullptr;
	struct files_struct *saved_files = nullptr;
	struct sighand_cache sighand{};
	struct sighand_cache *saved_sighand = nullptr;

	void SetUp() override;
	void TearDown() override;
	// Gives a task created by the test the boot task's descriptors.
	void adopt(struct task_struct *t)
	{
		t->files = files;
		t->group_signals = get_current()->group_signals;
		t->handlers = &sighand;
		t->cred = t->real_cred = get_current()->cred;
		if (!t->private_pending.list.next)
			INIT_LIST_HEAD(&t->private_pending.list);
	}
	// Test files outlive the descriptors the tear-down closes.
	std::deque<pollable> pollables;
	pollable &new_pollable() { return pollables.emplace_back(); }
	int open_pollable(struct pollable *p, bool with_poll = true);
	void close_fd(int fd);
	struct file *file_of(int fd) { return files->table->slots[fd]; }
	// n zeroed records in the simulated user memory.
	template <typename T> T *user(size_t n) { return user_mem.take<T>(n); }
	user_records user_mem;
	static void settle() { ASSERT_TRUE(host_sched_run_until_idle()); }
	// Moves the clock and runs one tick: expired timers and sleeps end.
	static void advance_ms(u64 ms);

	// The 64-bit word calls.
	ssize_t read_u64(int fd, u64 *out);
	ssize_t write_u64(int fd, u64 v);
	int pipe(int fds[2], int flags = 0);
	int epoll_ctl(int ep, int op, int fd, u32 events, u64 data = 0);
	int epoll_wait(int ep, struct epoll_event *ev, int max, int timeout = 0);
};
