// include/orvane/signal.h: signal numbers and the signal calls of tasks.
#pragma once
#include <orvane/types.h>
#ifdef ORVANE_TARGET
#include <asm/current.h>
#endif

#define SIGINT 2
#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGSEGV 11
#define SIGPIPE 13
#define SIGALRM 14
#define SIGCHLD 17
#define SIGSTOP 19
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGIO 29

// The class of a kernel-made signal code, in its high 16 bits; only the
// low 16 bits reach user space.
#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_CLASS_KILL (0 << 16)
#define SI_CLASS_TIMER (1 << 16)
#define SI_CLASS_POLL (2 << 16)
#define SI_CLASS_FAULT (3 << 16)
#define SI_CLASS_CHLD (4 << 16)
#define SI_CLASS_RT (5 << 16)
#define SI_CLASS_MESGQ (6 << 16)
#define SI_CLASS_MASK 0xffff0000u

// The poll class's reasons.
#define POLL_IN (SI_CLASS_POLL | 1)
#define POLL_OUT (SI_CLASS_POLL | 2)
#define POLL_MSG (SI_CLASS_POLL | 3)
#define POLL_ERR (SI_CLASS_POLL | 4)
#define POLL_PRI (SI_CLASS_POLL | 5)
#define POLL_HUP (SI_CLASS_POLL | 6)

extern "C" {
struct task_struct;
struct sigset_words;
struct sigpending;

// The signal information record, 128 bytes in the user layout: what the
// words after the code mean depends on the code's class.
struct siginfo {
	s32 si_signo;
	s32 si_errno;
	s32 si_code;
	union {
		s32 words[29];
		struct {
			s32 pid;
			u32 uid;
		} kill;
		struct {
			s32 tid;
			s32 overrun;
			s32 value;
		} timer;
		struct {
			s32 band;
			s32 fd;
		} poll;
		struct {
			u32 addr;
		} fault;
		struct {
			s32 pid;
			u32 uid;
			s32 status;
			s32 utime;
			s32 stime;
		} child;
		struct {
			s32 pid;
			u32 uid;
			s32 value;
		} rt;
	} fields;
};
static_assert(sizeof(struct siginfo) == 128 && __builtin_offsetof(struct siginfo, fields) == 12);

// Markers passed instead of a record: none (a user send by the caller),
// private (made by the kernel), forced (only the pending bit is set).
#define SIG_INFO_NONE ((struct siginfo *)0)
#define SIG_INFO_PRIVATE ((struct siginfo *)1)
#define SIG_INFO_FORCED ((struct siginfo *)2)

// Sends sig to the task, or to its thread group when group is set; info
// is a record or a marker. -ESRCH when the task has no action table.
int signal_send_locked_task(int sig, struct siginfo *info, struct task_struct *t, int group);

// The lowest signal of the pending set that mask leaves out; 0 when none.
int sigpending_first_unblocked(const struct sigpending *pending, const struct sigset_words *mask);
// Takes the next signal outside mask, from the task's private set and then
// its group's shared one, and describes it in info; 0 when none. The
// caller holds the task's siglock.
int dequeue_signal(struct task_struct *tsk, const struct sigset_words *mask, struct siginfo *info);
#ifndef ORVANE_TARGET
struct task_struct *get_current(void);
#endif
// True when the task has a signal waiting to be delivered.
bool task_signal_pending(struct task_struct *p);

void sigqueue_cache_init(void);
// Signals that other tasks send and the task does not handle leave it.
void current_signal_unkillable_set(void);
int force_sig(int sig, struct task_struct *p);
// Sends sig to p; priv 1: from the kernel. 0 or an error.
int send_sig(int sig, struct task_struct *p, int priv);
// Every action ignored and the pending signals flushed.
void signals_ignore_all(struct task_struct *t);
void signal_handlers_reset(struct task_struct *t, int force_default);
int allow_signal(int sig);
}
