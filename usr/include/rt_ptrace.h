/* Process tracing for the guest programs: the request numbers, the
 * register-word indices of the user area and a raw wrapper. */
#ifndef RT_PTRACE_H
#define RT_PTRACE_H
#include "rt_sig.h"
#include <orvane/abi/ptrace.h>

#define PT_R0 0
#define PT_R3 3
#define PT_NIP 32
#define PT_MSR 33
#define PT_TRAP 40
#define PT_WORDS 44
#define MSR_PR 0x4000u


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
