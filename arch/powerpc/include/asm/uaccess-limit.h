// asm/uaccess-limit.h: moving the running task's user limit. Its one
// caller is the kernel-buffer path of a file's own plain read or write
// (fs/read_write.cpp), which takes user pointers only.
#pragma once
#include <asm/uaccess.h>

// Sets the running task's limit; the old one.
static inline unsigned long uaccess_user_limit_set(unsigned long limit)
{
	struct arch_thread_state *ts;
	__asm__ __volatile__("mfspr %0," __stringify(SPRN_SPRG3) : "=r"(ts));
	unsigned long old = ts->user_limit;
	ts->user_limit = limit;
	return old;
}
