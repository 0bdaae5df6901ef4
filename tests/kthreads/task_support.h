// tests/kthreads/task_support.h: what the kernel-thread tests add to the
// host task harness: kernel_thread and do_exit over its tasks, wait4, and a
// program loader that records what it is asked to run.
#pragma once
#include "host_tasks.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/capability.h>

namespace kts {
// Forgets the tasks of the last test; call after host_sched_boot.
void reset();
// Drops the credentials of the threads still running; call before
// host_sched_release, which frees them without.
void release();
struct task_struct *task_of(int pid);
// An error the next kernel_thread returns instead of starting a task.
extern int fork_error;
// Each kernel_execve call. A run ends the "program" with the status word
// exit_status (it never returns then), unless exec_error is set, which
// kernel_execve returns instead.
struct exec_call {
	std::string path;
	std::vector<std::string> argv, envp;
	u32 euid = ~0u; // of the set the program would run on
	kernel_cap_t cap_effective = {};
};
extern std::vector<exec_call> execs;
extern int exec_error;
extern int exec_exit_status;
// A fresh run queue whose highest class is the test class, the boot
// task's credentials, and kthreadd started and idle.
void boot_with_kthreadd();
// Runs body in a task of the test class to its end; time passes (timer
// ticks) only while all tasks sleep.
void drive(std::function<void()> body, unsigned max_ticks);
// The same in a task with the caller's open files, root, namespaces and
// credentials (a test that set up a mount runs its calls there).
void drive_as_caller(std::function<void()> body, unsigned max_ticks);
// For a program whose tests share one run queue and kthreadd: a test
// environment that releases them at the program's end.
::testing::Environment *scheduler_end();
}
