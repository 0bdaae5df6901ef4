// Tests hand their own memory to calls and operations that take user
// pointers: for the scope, the running task's user limit spans every
// address. Only tests do this; the kernel reaches its own memory through
// kernel functions.
#pragma once
#include <asm/uaccess.h>

// Sets the running task's limit; the old one.
static inline unsigned long test_user_limit_set(unsigned long limit)
{
	unsigned long old = host_sprg3->user_limit;
	host_sprg3->user_limit = limit;
	return old;
}

struct test_kernel_buffers {
	unsigned long saved;
	test_kernel_buffers() : saved(test_user_limit_set(~0UL)) {}
	~test_kernel_buffers() { test_user_limit_set(saved); }
	test_kernel_buffers(const test_kernel_buffers &) = delete;
	test_kernel_buffers &operator=(const test_kernel_buffers &) = delete;
};
