// A process to fork from: a group leader with its own pid, signal record,
// action table, filesystem context, open files, address space and
// credentials, running as the current task.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/iocontext.h>
#include <orvane/fork.h>
#include <orvane/mm_lifetime.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/rcupdate.h>
#include <net/net_namespace.h>
#include <orvane/mnt_namespace.h>
#include <orvane/dcache.h>

extern "C" int fake_slab_fail_after;
#include "../support/fake_sched.h"

void tasks_boot_once();

struct test_process {
	struct task_struct *task;
	struct cred *cred;
	struct user_struct user;
};

// Builds a leader with a fresh pid; caps are the effective capability bits.
test_process *make_process(u32 caps = 0);
// Tears down a task made by make_process or fork_copy_task, as exit and
// reaping would: the pid links, the shared records, then both references.
void release_task(struct task_struct *p);
void destroy_process(test_process *tp);
static inline u32 cap_bit(int cap) { return 1u << cap; }

struct TasksTest : ::testing::Test {
	test_process *parent = nullptr;
	void SetUp() override
	{
		tasks_boot_once();
		parent = make_process(cap_bit(CAP_SYS_ADMIN));
		fake_current = parent->task;
	}
	void TearDown() override
	{
		fake_current = &init_task; // a task never frees its own record
		destroy_process(parent);
		rcu_barrier();
	}
	struct task_struct *cur() { return parent->task; }
};
