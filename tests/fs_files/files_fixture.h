// A task of its own for the open-file, descriptor-table and filesystem
// context tests: a fresh descriptor set, a signal record with its limits,
// credentials, and a small file-operation table that records its calls.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <string>
#include <vector>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/fork.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/fs_struct.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include "../support/fake_sched.h"
#include "../support/fake_printk.h"
#include "../support/fake_workqueue.h"

extern "C" int fake_slab_fail_after;

// What the recording operations saw, in order.
extern std::vector<std::string> file_calls;
extern const struct file_operations recording_fops;

struct FilesTest : ::testing::Test {
	struct task_struct *task = nullptr;
	struct task_struct *saved = nullptr;
	struct signal_cache *sig = nullptr;
	struct cred *cred = nullptr;

	void SetUp() override;
	void TearDown() override;
	struct files_struct *files() { return task->files; }
	struct fd_table *table() { return task->files->table; }
	void set_caps(u32 caps) { cred->cap_effective.cap[0] = caps; }
	// A file on the recording operations, not in any descriptor slot.
	struct file *new_file();
	// Reserves the lowest number and installs a new file there.
	int open_new(struct file **out = nullptr);
	// Runs every grace period and deferred free that is pending.
	static void settle()
	{
		rcu_barrier();
		fake_workqueue_run();
	}
};
