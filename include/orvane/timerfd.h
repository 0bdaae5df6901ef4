// include/orvane/timerfd.h: expirations of a high-resolution timer as a
// readable, pollable file.
#pragma once
#include <orvane/types.h>
#include <orvane/time.h>

#define TFD_TIMER_ABSTIME 1
#define TFD_CLOEXEC 0x80000
#define TFD_NONBLOCK 0x800

extern "C" {

long syscall_timerfd_create(int clockid, int flags);
long syscall_timerfd_settime(int fd, int flags, const struct itimerspec __user *utmr,
			     struct itimerspec __user *otmr);
long syscall_timerfd_gettime(int fd, struct itimerspec __user *otmr);
}
