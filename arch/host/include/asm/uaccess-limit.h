// asm/uaccess-limit.h (host): moving the running task's user limit. Its one
// caller is the kernel-buffer path of a file's own plain read or write
// (fs/read_write.cpp), which takes user pointers only.
#pragma once
#include <asm/uaccess.h>

// Sets the running task's limit; the old one.
static inline unsigned long uaccess_user_limit_set(unsigned long limit)
{
	unsigned long old = host_sprg3->user_limit;
	host_sprg3->user_limit = limit;
	return old;
}
