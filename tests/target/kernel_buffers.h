// Checks hand their own buffers to calls that take user pointers: for the
// scope, the running task's user limit spans every address. Only tests do
// this; the kernel reaches its own memory through kernel functions.
#pragma once
#include <orvane/sched.h>

// Sets the running task's limit; the old one.
static inline unsigned long ktest_user_limit_set(unsigned long limit)
{
	unsigned long old = get_current()->thread.user_limit;
	get_current()->thread.user_limit = limit;
	return old;
}

struct ktest_kernel_buffers {
	unsigned long saved;
	ktest_kernel_buffers() : saved(ktest_user_limit_set(~0UL)) {}
	~ktest_kernel_buffers() { ktest_user_limit_set(saved); }
	ktest_kernel_buffers(const ktest_kernel_buffers &) = delete;
	ktest_kernel_buffers &operator=(const ktest_kernel_buffers &) = delete;
};
