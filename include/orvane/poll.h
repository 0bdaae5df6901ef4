// include/orvane/poll.h: readiness events, the poll hook every poll
// operation is written against, the wait set of select and poll, and the
// readiness system calls.
#pragma once
#include <orvane/types.h>
#include <orvane/wait.h>
#include <orvane/ktime.h>
#include <orvane/time.h>
#include <orvane/syscalls.h>

#include <orvane/abi/poll.h>

// What select counts as readable, writable and exceptional.
#define POLLIN_SET (POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR)
#define POLLOUT_SET (POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR)
#define POLLEX_SET (POLLPRI)

// Entries that fit inline in a wait set, and the stack argument buffer.
#define POLL_INLINE_ENTRIES 18
#define POLL_STACK_BYTES 256

// The personality bit that keeps a select time-out as the caller gave it.
#define STICKY_TIMEOUTS 0x4000000u

extern "C" {
struct file;
struct task_struct;
struct poll_hook;
struct restart_record;

typedef void (*poll_queue_proc)(struct file *, struct waitqueue_head *, struct poll_hook *);

struct poll_hook {
	poll_queue_proc queue;
	u32 interest;
};

struct poll_waitset;

struct poll_waitset_entry {
	struct file *file;
	u32 interest;
	struct wait_queue_entry wait;
	struct waitqueue_head *head;
	struct poll_waitset *owner; // what the wake callback marks triggered
};

struct poll_waitset_page {
	struct poll_waitset_page *next;
	struct poll_waitset_entry *free_entry;
	struct poll_waitset_entry entries[];
};

struct poll_waitset {
	struct poll_hook hook;
	struct poll_waitset_page *pages;
	struct task_struct *task;
	s32 triggered;
	s32 error;
	s32 inline_index;
	struct poll_waitset_entry inline_entries[POLL_INLINE_ENTRIES];
};

// Registers the caller's wait set on a wait queue of a poll operation.
static inline void poll_wait(struct file *filp, struct waitqueue_head *head, struct poll_hook *p)
{
	if (p && head)
		p->queue(filp, head, p);
}

void poll_initwait(struct poll_waitset *pwq);
void poll_wait_set_exclusive(struct poll_hook *p);
// 0 when the end time passed, -EINTR when woken or already triggered.
int poll_schedule_timeout(struct poll_waitset *pwq, int state, ktime_t *expires, unsigned long slack);
void poll_freewait(struct poll_waitset *pwq);

// The absolute monotonic end time of a relative time-out; {0, 0} for a
// zero time-out. -EINVAL for a negative or unnormalised one.
int select_timeout_from_relative(struct timespec *to, long sec, long nsec);
unsigned long select_timer_slack(const struct timespec *end);
// Writes what is left of the time-out back to the caller when it may.
int select_copy_time_left(struct timespec *end, void __user *p, bool as_timeval, int ret);

// The cores of select and poll; end is null for no time-out.
int select_sets_core(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp, struct timespec *end);
int poll_syscall_core(struct pollfd __user *ufds, u32 nfds, struct timespec *end);
long poll_restart(struct restart_record *r);

// The temporary signal mask of a wait: installs the user's set (less
// SIGKILL and SIGSTOP), keeping the old one; -EINVAL or -EFAULT. When the
// wait was interrupted the old set comes back on the way out to user
// space, so the signal is delivered under the temporary one; else at once.
struct sigset_words;
int sigmask_swap_in(const void __user *sigmask, u32 size, struct sigset_words *old);
void sigmask_swap_out(const struct sigset_words *old, bool interrupted);

long syscall_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp, struct timeval __user *tvp);
}
