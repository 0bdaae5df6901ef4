// include/orvane/abi/inotify.h: the event bits and flags of the inotify
// calls, and the record read from an inotify descriptor.
#pragma once
#include <orvane/abi/types.h>

// Event bits of a watch's mask and of a record.
#define IN_ACCESS 0x1u
#define IN_MODIFY 0x2u
#define IN_ATTRIB 0x4u
#define IN_CLOSE_WRITE 0x8u
#define IN_CLOSE_NOWRITE 0x10u
#define IN_OPEN 0x20u
#define IN_MOVED_FROM 0x40u
#define IN_MOVED_TO 0x80u
#define IN_CREATE 0x100u
#define IN_DELETE 0x200u
#define IN_DELETE_SELF 0x400u
#define IN_MOVE_SELF 0x800u
#define IN_UNMOUNT 0x2000u
#define IN_Q_OVERFLOW 0x4000u
#define IN_IGNORED 0x8000u
#define IN_ISDIR 0x40000000u
#define IN_ONESHOT 0x80000000u

// Flags of inotify_add_watch's mask.
#define IN_ONLYDIR 0x01000000u
#define IN_DONT_FOLLOW 0x02000000u
#define IN_MASK_ADD 0x20000000u

// Flags of inotify_init1 (the open flags' values).
#define IN_CLOEXEC 0x80000u
#define IN_NONBLOCK 0x800u

// 16 bytes, then len bytes of name, NUL-padded to a multiple of 16.
struct inotify_event_user {
	abi_s32 wd;
	abi_u32 mask;
	abi_u32 cookie;
	abi_u32 len;
};
ABI_ASSERT(sizeof(struct inotify_event_user) == 16);
ABI_ASSERT(__builtin_offsetof(struct inotify_event_user, len) == 12);
