// include/orvane/signal.h: signal numbers and the signal calls of tasks.
#pragma once
#include <orvane/types.h>
#ifdef ORVANE_TARGET
#include <asm/current.h>
#endif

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
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27

extern "C" {
struct task_struct;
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
