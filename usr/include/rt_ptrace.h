/* Process tracing for the guest programs: the request numbers, the
 * user area's register words (<orvane/abi/ptrace.h>) and a raw wrapper. */
#ifndef RT_PTRACE_H
#define RT_PTRACE_H
#include "rt_sig.h"
#include <orvane/abi/ptrace.h>

static inline long ptrace_(long req, int pid, unsigned long addr, unsigned long data)
{
	return SC4(SYS_ptrace, req, pid, addr, data);
}

/* A word of the tracee's memory or user area; errno tells a failure. */
static inline long ptrace_peek(long req, int pid, unsigned long addr, uint32_t *out)
{
	return ptrace_(req, pid, addr, (unsigned long)out);
}
#endif
