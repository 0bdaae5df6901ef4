// include/orvane/itimer.h: the three interval timers of a process and
// their system calls.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/time.h>
#include <orvane/syscalls.h>

#include <orvane/abi/time.h>

extern "C" {
// ovalue may be null; a null value is not accepted here (the call maps it
// to all zeros).
int itimer_set(int which, const struct itimerval *value, struct itimerval *ovalue);
int itimer_get(int which, struct itimerval *value);
// Arms ITIMER_REAL one-shot; the seconds left on the old one, rounded.
u32 alarm_set_seconds(u32 seconds);

}

static_assert(sizeof(struct itimerval) == 16);
