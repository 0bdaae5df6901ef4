// asm/syscall.h: the system-call table. The dispatch bounds the number in r0
// against NR_syscalls and calls the slot with (r3..r8, frame). The slots,
// NR_syscalls and the handlers' declarations come from
// arch/powerpc/kernel/syscalls.list (<orvane/syscalls.h>, generated).
#pragma once

#include <orvane/syscalls.h>

#ifndef __ASSEMBLY__
extern "C" {
struct trap_frame;
typedef long (*syscall_handler_t)(unsigned long, unsigned long, unsigned long, unsigned long,
				  unsigned long, unsigned long, struct trap_frame *);
extern const syscall_handler_t syscall_table[NR_syscalls];
// The handler of every slot nothing implements: -ENOSYS.
long sys_ni_syscall(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		    struct trap_frame *);

// Tells the return path that a large result is not an error number.
void syscall_return_never_error(void);
}
#endif
