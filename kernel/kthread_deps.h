// kernel/kthread_deps.h: what kernel threads, work queues and user-mode
// helpers call in task code that has no interface header yet (process
// creation and exit, signals, policies, credentials, files).
#pragma once
#include <orvane/types.h>
#include <orvane/sched.h>

#define SIGCHLD 17

extern "C" {
struct cred;
struct file;


// Starts fn(arg) in a new kernel thread; the thread id or a negative error.
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);

// Every action ignored and the pending signals flushed.
void signals_ignore_all(struct task_struct *t);
void signal_handlers_reset(struct task_struct *t, int force_default);
void recalc_sigpending(void);
int allow_signal(int sig);
long syscall_wait4(s32 pid, int *stat_addr, int options, void *ru);

extern int thread_limit;

// Credentials for programs started from the kernel: usage 1, not installed.
struct cred *usermode_helper_cred_prepare(void);
int commit_creds(struct cred *c);
void abort_creds(struct cred *c);

// Program execution from a kernel thread; returns only on failure.
int kernel_execve(const char *filename, char *const argv[], char *const envp[]);
struct file *pipe_write_end_create(int flags);
struct file *pipe_read_end_file(struct file *write_end, int flags);
void pipe_write_end_free(struct file *f);
// Puts f at descriptor 0 of the caller, open and kept across exec.
int umh_install_stdin(struct file *f);
// Core-file limit (current and maximum) of the caller set to 0.
void umh_clear_core_limit(void);
}

// The usage count is the first word of a credential set.
static inline int cred_usage(const struct cred *c) { return __atomic_load_n((const int *)c, __ATOMIC_RELAXED); }
