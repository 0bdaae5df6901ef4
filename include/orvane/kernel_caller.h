// include/orvane/kernel_caller.h: the boot's own calls into the system-call
// layer (unpacking rootfs, mounting the root) hand it kernel buffers: for
// the scope's life the running task's user accesses accept every address.
#pragma once
#include <orvane/types.h>

#ifdef ORVANE_TARGET
#include <orvane/sched.h>

struct kernel_caller_scope {
	u32 saved;
	kernel_caller_scope() : saved(get_current()->thread.user_limit) { get_current()->thread.user_limit = 0xffffffffu; }
	~kernel_caller_scope() { get_current()->thread.user_limit = saved; }
	kernel_caller_scope(const kernel_caller_scope &) = delete;
	kernel_caller_scope &operator=(const kernel_caller_scope &) = delete;
};
#else
// The host plays SPRG3 with host_sprg3.
#include <asm/uaccess.h>

struct kernel_caller_scope {
	u32 saved;
	kernel_caller_scope() : saved((u32)host_sprg3->user_limit) { host_sprg3->user_limit = 0xffffffffu; }
	~kernel_caller_scope() { host_sprg3->user_limit = saved; }
	kernel_caller_scope(const kernel_caller_scope &) = delete;
	kernel_caller_scope &operator=(const kernel_caller_scope &) = delete;
};
#endif
