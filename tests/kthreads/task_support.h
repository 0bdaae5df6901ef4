// tests/kthreads/task_support.h: what the kernel-thread tests add to the
// host task harness: kernel_thread and do_exit over its tasks, wait4, and a
// program loader that records what it is asked to run.
#pragma once
#include "host_tasks.h"
#include <functional>
#include <string>
#include <vector>

namespace kts {
// Forgets the tasks of the last test; call after host_sched_boot.
void reset();
struct task_struct *task_of(int pid);
// An error the next kernel_thread returns instead of starting a task.
extern int fork_error;
// Each kernel_execve call. A run ends the "program" with the status word
// exit_status (it never returns then), unless exec_error is set, which
// kernel_execve returns instead.
struct exec_call {
	std::string path;
	std::vector<std::string> argv, envp;
};
extern std::vector<exec_call> execs;
extern int exec_error;
extern int exec_exit_status;
}
