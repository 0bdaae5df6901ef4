/* What the trap test needs beyond rt.h: the fault signals and their
 * codes, the signal-information record as the kernel fills it, and an
 * SA_SIGINFO handler installed with rt_sigaction. */
#ifndef RT_TRAP_H
#define RT_TRAP_H
#include "rt.h"
#include <orvane/abi/signal.h>

#define ILL_ILLOPC 1
#define ILL_PRVOPC 5
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define TRAP_BRKPT 1

/* 128 bytes; for the fault signals the word after the code is the address. */
struct rt_siginfo {
	int32_t si_signo;
	int32_t si_errno;
	int32_t si_code;
	uint32_t si_addr;
	int32_t pad[28];
};

struct rt_sigaction_rec {
	uint32_t handler;
	uint32_t flags;
	uint32_t restorer;
	uint32_t mask[2];
};

typedef void (*rt_siginfo_handler)(int sig, struct rt_siginfo *info, void *ucontext);

static inline int trap_sigaction(int sig, rt_siginfo_handler fn)
{
	struct rt_sigaction_rec act = {(uint32_t)(uintptr_t)fn, SA_SIGINFO, 0, {0, 0}};
	return (int)SC4(SYS_rt_sigaction, sig, &act, 0, 8);
}

static inline int trap_pipe(int fds[2]) { return (int)SC1(SYS_pipe, fds); }

#endif
