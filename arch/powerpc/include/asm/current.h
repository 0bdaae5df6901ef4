// asm/current.h: r2 holds the running task at all times. The 32-bit ELF ABI
// reserves r2 (clang never allocates it for powerpc-none-elf), so reading
// it is enough; only the entry code and the stack switch write it.
#pragma once
#include <orvane/compiler.h>

struct task_struct;

static __always_inline struct task_struct *get_current(void)
{
	struct task_struct *t;
	__asm__("mr %0,2" : "=r"(t));
	return t;
}
#define current get_current()
