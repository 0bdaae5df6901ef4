// Tests hand their own memory to calls and operations that take user
// pointers: for the scope, the host model's highest user address spans
// every address. Only tests do this; the kernel reaches its own memory
// through kernel functions.
#pragma once
#include <asm/host-user.h>

struct test_kernel_buffers {
	unsigned long saved;
	test_kernel_buffers() : saved(host_user_limit_set(~0UL)) {}
	~test_kernel_buffers() { host_user_limit_set(saved); }
	test_kernel_buffers(const test_kernel_buffers &) = delete;
	test_kernel_buffers &operator=(const test_kernel_buffers &) = delete;
};
