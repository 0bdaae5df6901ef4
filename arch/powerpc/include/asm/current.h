// asm/current.h: r2 holds the running task at all times. The 32-bit ELF ABI
// reserves r2 (clang never allocates it for powerpc-none-elf), so reading
// it is enough; only the entry code and the stack switch write it.
#pragma once
#include <orvane/compiler.h>

struct task_struct;

// As a register variable the compiler uses r2 itself (a store of the
// owner is one stw 2), where an asm's output would be copied first.
register struct task_struct *current_task_reg __asm__("r2");

static __always_inline struct task_struct *get_current(void) { return current_task_reg; }
#define current get_current()
