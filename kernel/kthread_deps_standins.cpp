// Weak stand-ins for the task, signal, credential and file services that
// kernel threads, work queues and user-mode helpers call, until their
// owners land (each real definition replaces its stand-in).
#include "kthread_deps.h"
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {

__weak void signals_ignore_all(struct task_struct *) {}
__weak void signal_handlers_reset(struct task_struct *, int) {}
__weak int allow_signal(int) { return 0; }
__weak long syscall_wait4(s32, int *, int, void *) { return -ECHILD; }

// No credential preparation yet: a helper is given none of its own.
__weak struct cred *usermode_helper_cred_prepare(void) { return nullptr; }
__weak int commit_creds(struct cred *) { return 0; }
__weak void abort_creds(struct cred *) {}

// No filesystem yet: nothing can be executed and no pipe made.
__weak int kernel_execve(const char *, char *const[], char *const[]) { return -ENOENT; }
__weak struct file *pipe_write_end_create(int) { return (struct file *)ERR_PTR(-ENFILE); }
__weak struct file *pipe_read_end_file(struct file *, int) { return (struct file *)ERR_PTR(-ENFILE); }
__weak void pipe_write_end_free(struct file *) {}
__weak int umh_install_stdin(struct file *) { return -EBADF; }
__weak void umh_clear_core_limit(void) {}

}
