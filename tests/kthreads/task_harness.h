// tests/kthreads/task_harness.h: cooperative host tasks for the kernel
// thread and sleeping-lock tests. Each task runs on its own stack; a task
// runs until it sleeps (schedule with a sleeping state) or yields, and the
// next runnable task follows in FIFO order. When nothing is runnable the
// idle step advances jiffies one tick and runs the timer wheel; a sleeper
// that nothing can wake ends the program.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct task_struct;

namespace harness {
// A fresh world: the test body becomes the running task "test".
void reset();
// Frees every task; the test body must be the only one left running.
void teardown();
// A runnable task running fn(arg), as kernel_thread makes it; its pid.
int spawn(int (*fn)(void *), void *arg, unsigned long clone_flags = 0);
struct task_struct *task_of(int pid);
// Lets every other runnable task run until all of them sleep; no time
// passes. Returns how many switches that took.
int settle();
// Sleeps the test body for n ticks, letting everything else run meanwhile.
void sleep_ticks(unsigned n);
// Marks a signal pending on a task (9 for SIGKILL) and wakes it, as
// signal delivery would.
void send_signal(struct task_struct *t, int sig);
// An error the next kernel_thread returns instead of starting a task.
extern int fork_error;
// What the fake program loader saw and does: a run of path ends with exit
// status word exit_status (kernel_execve never returns then), unless
// exec_error is set, which kernel_execve returns instead.
struct exec_call {
	std::string path;
	std::vector<std::string> argv, envp;
};
extern std::vector<exec_call> execs;
extern int exec_error;
extern int exec_exit_status;
// Runs inside the executed "program" before it exits.
extern std::function<void()> exec_hook;
}
