// include/orvane/abi/inotify.h: the record read from an inotify descriptor.
#pragma once
#include <orvane/abi/types.h>

// 16 bytes, then len bytes of name, NUL-padded to a multiple of 16.
struct inotify_event_user {
	abi_s32 wd;
	abi_u32 mask;
	abi_u32 cookie;
	abi_u32 len;
};
ABI_ASSERT(sizeof(struct inotify_event_user) == 16);
ABI_ASSERT(__builtin_offsetof(struct inotify_event_user, len) == 12);
