// asm/syscall.h: the system-call table. The dispatch bounds the number in r0
// against NR_syscalls and calls the slot with (r3..r8, frame).
#pragma once

#define NR_syscalls 327
#define __NR_exit 1
#define __NR_execve 11
#define __NR_clone 120

#ifndef __ASSEMBLY__
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct trap_frame;
struct timeval;
typedef long (*syscall_handler_t)(unsigned long, unsigned long, unsigned long, unsigned long,
				  unsigned long, unsigned long, struct trap_frame *);
extern const syscall_handler_t syscall_table[NR_syscalls];
// The handler of every slot nothing implements: -ENOSYS.
long sys_ni_syscall(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		    struct trap_frame *);

// Handlers of the architecture.
long sys_fork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
	      struct trap_frame *regs);
long sys_vfork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
	       struct trap_frame *regs);
long sys_clone(unsigned long clone_flags, unsigned long newsp, unsigned long parent_tidptr, unsigned long tls,
	       unsigned long child_tidptr, unsigned long, struct trap_frame *regs);
long execve_syscall(unsigned long filename, unsigned long argv, unsigned long envp, unsigned long,
		    unsigned long, unsigned long, struct trap_frame *regs);
// The architecture's adapters of the 32-bit calling conventions.
long ipc_multiplex_syscall(unsigned int call, int first, unsigned long second, unsigned long third,
			   void __user *ptr, long fifth);
long oldold_uname_syscall(void __user *name);
long old_uname_syscall(void __user *name);
long uname_syscall(void __user *name);
long arch_select_syscall(unsigned long n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
			 struct timeval __user *tvp);
unsigned long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags, unsigned long fd,
		       u32 offset);
unsigned long mmap2_syscall(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
			    unsigned long fd, unsigned long pgoff);
long fadvise_syscall(int fd, int advice, u32 offset_high, u32 offset_low, u32 len_high, u32 len_low);
// Full-register wrappers (entry.S): r13..r31 go into the frame first.
long full_sys_fork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		   struct trap_frame *);
long full_sys_clone(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		    struct trap_frame *);
long full_sys_vfork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		    struct trap_frame *);
long full_syscall_exit(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		       struct trap_frame *);
long full_syscall_ptrace(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			 struct trap_frame *);
long full_syscall_exit_group(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			     unsigned long, struct trap_frame *);
// What those three wrappers call once the frame is whole.
long full_frame_exit(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		     struct trap_frame *);
long full_frame_ptrace(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		       struct trap_frame *);
long full_frame_exit_group(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			   unsigned long, struct trap_frame *);

// Handlers of other subsystems the table names.
// (syscall_set_tid_address and syscall_unshare: fork.h; sys_join_namespace:
// nsproxy.h.)
long syscall_exit(int error_code);
// Tells the return path that a large result is not an error number.
void syscall_return_never_error(void);
}
#endif
