// asm/syscall.h: the system-call table. The dispatch bounds the number in r0
// against NR_syscalls and calls the slot with (r3..r8, frame).
#pragma once
#include <orvane/types.h>

#define NR_syscalls 327

#ifndef __ASSEMBLY__
extern "C" {
struct trap_frame;
typedef long (*syscall_handler_t)(unsigned long, unsigned long, unsigned long, unsigned long,
				  unsigned long, unsigned long, struct trap_frame *);
extern const syscall_handler_t syscall_table[NR_syscalls];
// The handler of every slot nothing implements.
long syscall_not_implemented(unsigned long, unsigned long, unsigned long, unsigned long,
			     unsigned long, unsigned long, struct trap_frame *);
}
#endif
