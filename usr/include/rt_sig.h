/* Signals and waits for the guest programs: the numbers, the records the
 * kernel reads and writes (32-bit PowerPC layouts, big-endian words) and
 * thin wrappers over the calls. A plain return from a handler goes through
 * the trampoline the kernel writes into the frame, which needs an
 * executable stack; sig_return and sig_return_rt return from text. */
#ifndef RT_SIG_H
#define RT_SIG_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ptrace.h>
#include <orvane/abi/reg.h>
#include <orvane/abi/resource.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/sigcontext.h>
#include <orvane/abi/wait.h>

#define NSIG_WORDS 2


/* The records are the ABI set's: struct sigset_words, struct siginfo,
 * struct k_sigaction and struct user_altstack (<orvane/abi/signal.h>), the
 * machine and user contexts, the frames and the gaps below them
 * (<orvane/abi/sigcontext.h>). */
#define SIGBIT(s, n) ((s)->sig[((n) - 1) / 32] & (1u << (((n) - 1) % 32)))
static inline void sigset_add(struct sigset_words *s, int n) { s->sig[(n - 1) / 32] |= 1u << ((n - 1) % 32); }

/* The register words of a machine context are <orvane/abi/ptrace.h>'s PT_*,
 * the MSR bits <orvane/abi/reg.h>'s. */

/* The end of a handler (usr/lib/sig.c): return through the frame the
 * kernel built, given its address (r4 of the handler). */
__attribute__((noreturn)) void sig_return(struct sigcontext *sc);
__attribute__((noreturn)) void sig_return_rt(struct siginfo *si);

/* A thread of this process on the given stack (usr/lib/sig_thread.c): its
 * id, or -errno. */
int thread_spawn(void *stack_top, void (*fn)(void *), void *arg);
/* The same with CLONE_CHILD_CLEARTID on ctid. */
int thread_spawn_ctid(void *stack_top, void (*fn)(void *), void *arg, volatile uint32_t *ctid);
static inline int set_tid_address_(volatile uint32_t *addr) { return (int)SC1(SYS_set_tid_address, addr); }

static inline int sigaction_(int sig, const struct k_sigaction *act, struct k_sigaction *old)
{
	return (int)SC4(SYS_rt_sigaction, sig, act, old, 8);
}
/* A handler with flags and a mask given as a low word of classic signals. */
static inline int handle(int sig, void (*fn)(), uint32_t flags, uint32_t mask_low)
{
	struct k_sigaction a = {(uint32_t)(uintptr_t)fn, flags, 0, {mask_low, 0}};
	return sigaction_(sig, &a, NULL);
}
static inline int handle_default(int sig, uint32_t how)
{
	struct k_sigaction a = {how, 0, 0, {0, 0}};
	return sigaction_(sig, &a, NULL);
}
static inline int sigprocmask_(int how, const struct sigset_words *set, struct sigset_words *old)
{
	return (int)SC4(SYS_rt_sigprocmask, how, set, old, 8);
}
static inline int block_one(int how, int sig)
{
	struct sigset_words s = {{0, 0}};
	sigset_add(&s, sig);
	return sigprocmask_(how, &s, NULL);
}
static inline int sigpending_(struct sigset_words *s) { return (int)SC2(SYS_rt_sigpending, s, 8); }
static inline int sigsuspend_(const struct sigset_words *s) { return (int)SC2(SYS_rt_sigsuspend, s, 8); }
static inline int sigtimedwait_(const struct sigset_words *s, struct siginfo *si, const struct timespec *t)
{
	return (int)SC4(SYS_rt_sigtimedwait, s, si, t, 8);
}
static inline int sigqueueinfo_(int pid, int sig, const struct siginfo *si)
{
	return (int)SC3(SYS_rt_sigqueueinfo, pid, sig, si);
}
static inline int sigaltstack_(const struct user_altstack *n, struct user_altstack *o) { return (int)SC2(SYS_sigaltstack, n, o); }
static inline int pause_(void) { return (int)SC0(SYS_pause); }
static inline int tkill_(int tid, int sig) { return (int)SC2(SYS_tkill, tid, sig); }
static inline int tgkill_(int tgid, int tid, int sig) { return (int)SC3(SYS_tgkill, tgid, tid, sig); }
static inline int gettid_(void) { return (int)SC0(SYS_gettid); }
static inline int getppid_(void) { return (int)SC0(SYS_getppid); }
static inline int getuid_(void) { return (int)SC0(SYS_getuid); }
static inline int setuid_(int uid) { return (int)SC1(SYS_setuid, uid); }
static inline int setpgid_(int pid, int pgid) { return (int)SC2(SYS_setpgid, pid, pgid); }
static inline int pipe_(int fds[2]) { return (int)SC1(SYS_pipe, fds); }
static inline int waitid_(int type, int id, struct siginfo *si, int options)
{
	return (int)SC6(SYS_waitid, type, id, si, options, 0, 0);
}

static inline void msleep(int ms)
{
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
	while (nanosleep(&t, &t) < 0 && errno == EINTR)
		;
}

/* Forks a child that sends sig to its parent after ms milliseconds; the
 * child's pid. */
static inline int send_later(int sig, int ms)
{
	int pid = fork();
	if (pid == 0) {
		msleep(ms);
		kill(getppid_(), sig);
		_exit(0);
	}
	return pid;
}

/* waitpid that gives up after ms milliseconds: 0 then, the pid or -1 else. */
static inline int wait_ms(int pid, int *st, int options, int ms)
{
	for (int i = 0;; i += 10) {
		int r = waitpid(pid, st, options | WNOHANG);
		if (r != 0 || i >= ms)
			return r;
		msleep(10);
	}
}

/* A child that ran fn: its end as a wait status (-1 when it did not end
 * within five seconds; it is killed then). */
static inline int child_status(void (*fn)(void))
{
	int pid = fork();
	if (pid == 0) {
		fn();
		_exit(0);
	}
	if (pid < 0)
		return -1;
	int st = -1;
	if (wait_ms(pid, &st, 0, 5000) != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
		return -1;
	}
	return st;
}

#endif
