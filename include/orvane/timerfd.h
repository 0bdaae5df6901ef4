// include/orvane/timerfd.h: expirations of a high-resolution timer as a
// readable, pollable file.
#pragma once
#include <orvane/types.h>
#include <orvane/time.h>
#include <orvane/syscalls.h>

#define TFD_TIMER_ABSTIME 1
#define TFD_CLOEXEC 0x80000
#define TFD_NONBLOCK 0x800

extern "C" {

}
