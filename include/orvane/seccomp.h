// include/orvane/seccomp.h: secure computing mode, a task's irrevocable
// restriction to a fixed set of system calls.
#pragma once
#include <orvane/types.h>

#include <orvane/abi/seccomp.h>

extern "C" {
// The calls strict mode allows: read, write, exit, rt_sigreturn; ended by 0.
extern const int seccomp_strict_allowed[5];
// The caller's mode (prctl 21).
long seccomp_mode_get(void);
// Sets the caller's mode once (prctl 22): 0, -EPERM when a mode is set
// already, -EINVAL for a mode other than strict.
long seccomp_mode_set(unsigned long mode);
// On the system-call entry of a restricted task: returns only when the
// call is allowed, else the task dies as if by SIGKILL.
void seccomp_strict_check(int nr);
}
