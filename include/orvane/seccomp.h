// include/orvane/seccomp.h: secure computing mode of a task.
#pragma once
#include <orvane/types.h>

extern "C" {
// prctl's get and set of the caller's mode.
long seccomp_mode_get(void);
long seccomp_mode_set(unsigned long mode);
}
