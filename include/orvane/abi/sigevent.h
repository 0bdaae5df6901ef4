// include/orvane/abi/sigevent.h: how a POSIX timer tells of its expiry.
#pragma once
#include <orvane/abi/types.h>

#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD_ID 4

// The user's sigevent: 64 bytes, the thread id after the kind.
struct timer_sigevent {
	abi_s32 sigev_value;
	abi_s32 sigev_signo;
	abi_s32 sigev_notify;
	abi_s32 sigev_tid;
	abi_s32 reserved[12];
};
ABI_ASSERT(sizeof(struct timer_sigevent) == 64 && __builtin_offsetof(struct timer_sigevent, sigev_tid) == 12);
