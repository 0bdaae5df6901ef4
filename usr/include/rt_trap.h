/* What the trap test needs beyond rt.h: the fault signals and their
 * codes come from the ABI set; an SA_SIGINFO handler installed with
 * rt_sigaction. */
#ifndef RT_TRAP_H
#define RT_TRAP_H
#include "rt.h"
#include <orvane/abi/signal.h>

/* struct siginfo and struct k_sigaction: <orvane/abi/signal.h>. */
typedef void (*rt_siginfo_handler)(int sig, struct siginfo *info, void *ucontext);

static inline int trap_sigaction(int sig, rt_siginfo_handler fn)
{
	struct k_sigaction act = {(uint32_t)(uintptr_t)fn, SA_SIGINFO, 0, {0, 0}};
	return (int)SC4(SYS_rt_sigaction, sig, &act, 0, 8);
}

static inline int trap_pipe(int fds[2]) { return (int)SC1(SYS_pipe, fds); }

#endif
