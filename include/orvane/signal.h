// include/orvane/signal.h: signal numbers, sets, the information record,
// and the calls that generate, queue and deliver signals.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <asm/current.h>
#include <orvane/syscalls.h>

#ifdef _SIGNAL_H
// A host test has the C library's names already: ours replace them.
#undef SIGIO
#undef SIGRTMIN
#undef SIGRTMAX
#undef SIG_DFL
#undef SIG_IGN
#undef SA_NOCLDSTOP
#undef SA_NOCLDWAIT
#undef SA_SIGINFO
#undef SA_ONSTACK
#undef SA_RESTART
#undef SA_NODEFER
#undef SA_RESETHAND
#undef SS_ONSTACK
#undef SS_DISABLE
#undef MINSIGSTKSZ
#undef SI_USER
#undef SI_KERNEL
#undef SI_QUEUE
#undef SI_TKILL
#undef SI_TIMER
#undef POLL_IN
#undef POLL_OUT
#undef POLL_MSG
#undef POLL_ERR
#undef POLL_PRI
#undef POLL_HUP
#undef CLD_EXITED
#undef CLD_KILLED
#undef CLD_DUMPED
#undef CLD_TRAPPED
#undef CLD_STOPPED
#undef CLD_CONTINUED
#undef SEGV_MAPERR
#undef SEGV_ACCERR
#undef FPE_INTDIV
#undef FPE_INTOVF
#undef FPE_FLTDIV
#undef FPE_FLTOVF
#undef FPE_FLTUND
#undef FPE_FLTRES
#undef FPE_FLTINV
#undef FPE_FLTSUB
#undef ILL_ILLOPC
#undef ILL_PRVOPC
#undef BUS_ADRALN
#undef BUS_ADRERR
#undef TRAP_BRKPT
#undef TRAP_TRACE
#undef TRAP_HWBKPT
#endif

#include <orvane/abi/signal.h>

// Classes of classic signals, as masks over bit (n - 1).
#define SIG_KERNEL_ONLY_MASK 0x00040100u
#define SIG_KERNEL_STOP_MASK 0x003c0000u
#define SIG_KERNEL_IGNORE_MASK 0x08430000u
#define SIG_NOT_FATAL_MASK 0x087f0000u
#define SIG_KERNEL_COREDUMP_MASK 0x418024fcu

// Handler values of an action.
#define SIG_KTHREAD 2u

// The class of a kernel-made signal code, in its high 16 bits; only the
// low 16 bits (the user-space codes of abi/signal.h) reach user space.
#define SI_CLASS_KILL (0 << 16)
#define SI_CLASS_TIMER (1 << 16)
#define SI_CLASS_POLL (2 << 16)
#define SI_CLASS_FAULT (3 << 16)
#define SI_CLASS_CHLD (4 << 16)
#define SI_CLASS_RT (5 << 16)
#define SI_CLASS_MESGQ (6 << 16)
#define SI_CLASS_MASK 0xffff0000u

// The kernel's own forms of the codes it makes: class bits over the user
// code, so the copy-out knows which words of the record are meaningful.
#define KSI_TIMER (SI_CLASS_TIMER | (SI_TIMER & 0xffff))

#define KSI_POLL_IN (SI_CLASS_POLL | POLL_IN)
#define KSI_POLL_OUT (SI_CLASS_POLL | POLL_OUT)
#define KSI_POLL_MSG (SI_CLASS_POLL | POLL_MSG)
#define KSI_POLL_ERR (SI_CLASS_POLL | POLL_ERR)
#define KSI_POLL_PRI (SI_CLASS_POLL | POLL_PRI)
#define KSI_POLL_HUP (SI_CLASS_POLL | POLL_HUP)

#define KSI_CLD_EXITED (SI_CLASS_CHLD | CLD_EXITED)
#define KSI_CLD_KILLED (SI_CLASS_CHLD | CLD_KILLED)
#define KSI_CLD_DUMPED (SI_CLASS_CHLD | CLD_DUMPED)
#define KSI_CLD_TRAPPED (SI_CLASS_CHLD | CLD_TRAPPED)
#define KSI_CLD_STOPPED (SI_CLASS_CHLD | CLD_STOPPED)
#define KSI_CLD_CONTINUED (SI_CLASS_CHLD | CLD_CONTINUED)

#define KSI_SEGV_MAPERR (SI_CLASS_FAULT | SEGV_MAPERR)
#define KSI_SEGV_ACCERR (SI_CLASS_FAULT | SEGV_ACCERR)

extern "C" {
struct task_struct;
struct sigset_words;
struct sigpending;
struct sighand_cache;
struct user_struct;
struct trap_frame;
struct k_sigaction;
struct pid;
struct timespec;
struct restart_record;

// Markers passed instead of a record: none (a user send by the caller),
// private (made by the kernel), forced (only the pending bit is set).
#define SIG_INFO_NONE ((struct siginfo *)0)
#define SIG_INFO_PRIVATE ((struct siginfo *)1)
#define SIG_INFO_FORCED ((struct siginfo *)2)

// One queued signal.
#define SIGQUEUE_PREALLOC 0x1u
struct sigqueue {
	struct list_head list;
	u32 flags;
	struct siginfo info;
	struct user_struct *user;
};

// The boot option "print-fatal-signals=": report fatal signals and
// dropped ones.
extern int fatal_signal_report_setting;

// Generation. The _locked forms want the target's siglock held.
int signal_send_core(int sig, struct siginfo *info, struct task_struct *t, int group);
int group_signal_send_locked(int sig, struct siginfo *info, struct task_struct *p);
int signal_send_to_thread_locked(int sig, struct siginfo *info, struct task_struct *p);
// Sends sig to the task, or to its thread group when group is set; info
// is a record or a marker. -ESRCH when the task has no action table.
int signal_send_locked_task(int sig, struct siginfo *info, struct task_struct *t, int group);
// The task's action table locked (interrupts saved in *flags), or null
// when the task is being reaped.
struct sighand_cache *task_sighand_lock(struct task_struct *t, u32 *flags);
int send_sig_info(int sig, struct siginfo *info, struct task_struct *p);
// Sends sig to p; priv 1: from the kernel. 0 or an error.
int send_sig(int sig, struct task_struct *p, int priv);
int signal_force_deliver(int sig, struct siginfo *info, struct task_struct *t);
int force_sig(int sig, struct task_struct *p);
int force_sig_info(int sig, struct siginfo *info, struct task_struct *p);
int signal_force_deliver_forced(int sig, struct task_struct *p);
int signal_force_segv(int sig, struct task_struct *p);
int signal_kill_permission(int sig, struct siginfo *info, struct task_struct *t);
int signal_send_to_group_checked(int sig, struct siginfo *info, struct task_struct *p);
int signal_send_to_pid(int sig, struct siginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int kill_proc_info(int sig, struct siginfo *info, s32 pid);
int kill_pgrp(struct pid *pid, int sig, int priv);
int kill_pid_info_as_uid(int sig, struct siginfo *info, struct pid *pid, u32 uid, u32 euid, u32 secid);
int signal_send_to_thread_id(s32 tgid, s32 pid, int sig, struct siginfo *info);
void task_signal_wakeup(struct task_struct *t, int resume);
void sigpending_recalc_and_wake(struct task_struct *t);

// Entries a POSIX timer owns.
struct sigqueue *sigqueue_alloc_prealloc(void);
void sigqueue_release_prealloc(struct sigqueue *q);
int sigqueue_send_timer(struct sigqueue *q, struct task_struct *t, int group);

// Pending sets.
int pending_remove_set(struct sigpending *s, const struct sigset_words *mask);
int pending_remove_mask_low(struct sigpending *s, u32 mask);
void pending_flush(struct sigpending *queue);
void signals_flush_locked(struct task_struct *t);
void flush_signals(struct task_struct *t);
void pending_flush_on_release(struct task_struct *t);
void pending_flush_timer_signals(struct sigpending *pending);
void exec_flush_timer_signals(void);

// Parent notification.
void parent_notify_stop_continue(struct task_struct *tsk, int why);

// The lowest signal of the pending set that mask leaves out; 0 when none.
int sigpending_first_unblocked(const struct sigpending *pending, const struct sigset_words *mask);
// Takes the next signal outside mask, from the task's private set and then
// its group's shared one, and describes it in info; 0 when none. The
// caller holds the task's siglock.
int dequeue_signal(struct task_struct *tsk, const struct sigset_words *mask, struct siginfo *info);
// True when the task has a signal waiting to be delivered.
bool task_signal_pending(struct task_struct *p);

void sigqueue_cache_init(void);
// Signals that other tasks send and the task does not handle leave it.
void current_signal_unkillable_set(void);

// Delivery, actions and masks.
int signal_next_to_deliver(struct siginfo *info, struct k_sigaction *return_ka, struct trap_frame *regs,
			   void *cookie);
int sigaction_install(int sig, const struct k_sigaction *act, struct k_sigaction *oact);
#ifdef _SIGNAL_H
// A host test, next to the C library's own: the kernel's copy is renamed.
int k_sigprocmask(int how, const struct sigset_words *set, struct sigset_words *oldset);
#else
int sigprocmask(int how, const struct sigset_words *set, struct sigset_words *oldset);
#endif
// Every action ignored and the pending signals flushed.
void signals_ignore_all(struct task_struct *t);
void signal_handlers_reset(struct task_struct *t, int force_default);
int block_all_signals(int (*notifier)(void *priv), void *priv, struct sigset_words *mask);
void unblock_all_signals(void);
void task_signals_exit(struct task_struct *tsk);
int signal_would_kill_unhandled(struct task_struct *tsk, int sig);
int siginfo_copy_out_user(struct siginfo __user *to, const struct siginfo *from);
void ptrace_event_stop(int exit_code);
void ptrace_stop_current(int exit_code, int clear_code, struct siginfo *info);
int group_stop_current(int signr);
int sigaltstack_update(const void __user *uss, void __user *uoss, unsigned long sp);
long restart_syscall_refuse(struct restart_record *restart);

// The system calls.
int sigpending_copy_out(struct sigset_words __user *set, unsigned long sigsetsize);
// Kernel threads take the signal as delivered (allow) or ignore it
// (disallow): 0, or -EINVAL for a number outside 1..64.
int allow_signal(int sig);
int disallow_signal(int sig);
struct pid;
// Tells the parent of a dead child with sig: the signal sent, or -1 when
// the parent ignores it (the child's death signal is then -1 and the child
// reaps itself). The caller holds tasklist_lock for writing, so interrupts
// are off.
int parent_notify_death(struct task_struct *tsk, int sig);
// SIGKILL to every other live thread of the task's group.
void thread_group_kill_others(struct task_struct *p);
// sig to every member of the process group; the caller holds tasklist_lock.
// 0 when a send succeeded, else the last error (-ESRCH for no member).
int signal_send_to_pgrp_locked(int sig, struct siginfo *info, struct pid *pgrp);
}

// Set helpers over the two-word form.
static inline u32 sigmask_word(int sig) { return (u32)(sig - 1) / 32; }
static inline u32 sigmask_bit(int sig) { return 1u << ((u32)(sig - 1) % 32); }
static inline bool sig_in_words(const u32 *w, int sig) { return w[sigmask_word(sig)] & sigmask_bit(sig); }
static inline bool sig_is_classic(int sig) { return sig >= 1 && sig < SIGRTMIN; }
static inline bool sig_in_class(int sig, u32 mask) { return sig_is_classic(sig) && (mask & (1u << (sig - 1))); }
static inline bool sig_kernel_only(int sig) { return sig_in_class(sig, SIG_KERNEL_ONLY_MASK); }
static inline bool sig_kernel_stop(int sig) { return sig_in_class(sig, SIG_KERNEL_STOP_MASK); }
static inline bool sig_kernel_ignore(int sig) { return sig_in_class(sig, SIG_KERNEL_IGNORE_MASK); }
static inline bool sig_kernel_coredump(int sig) { return sig_in_class(sig, SIG_KERNEL_COREDUMP_MASK); }
static inline bool sig_fatal_default(int sig) { return !sig_in_class(sig, SIG_NOT_FATAL_MASK); }
