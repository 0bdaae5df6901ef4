// asm/thread_info.h: the record at the base of every 8 KB kernel stack,
// found by masking the stack pointer. The entry code relies on its order.
#pragma once
#include <orvane/types.h>
#include <asm/processor.h>

extern "C" {
struct task_struct;
struct exec_domain;

struct restart_record {
	long (*fn)(struct restart_record *);
	unsigned long arg[6];
};

struct task_stack_info {
	struct task_struct *task;
	struct exec_domain *exec_domain;
	u32 cpu;
	s32 preempt_count;
	struct restart_record restart;
	u32 local_flags;
	u32 work_flags; // changed atomically: interrupt handlers set bits too
};
}

#define STACK_END_MAGIC 0x57ac6e9du

// Work flags.
#define TIF_SYSCALL_TRACE 0x1u
#define TIF_SIGPENDING 0x2u
#define TIF_NEED_RESCHED 0x4u
#define TIF_POLLING 0x8u // the idle loop polls need-resched: no wake-up interrupt needed
#define TIF_KERNEL_TRACE 0x20u
// The stack top's frame header (marker) or the thread's user register set
// pointer may be stale (after a level exception from user mode, or a new
// program started from a frame elsewhere): the next system call takes the
// common path, which sets both up again.
#define TIF_FRAME_SETUP 0x10u
// The thread's DBCR0 image has internal debug mode (asm/debug_ctl.h keeps
// it so): the system-call fast path tests it with the work flags.
#define TIF_OWN_DBCR0 0x40u
#define TIF_SLOWPATH 0x80u
#define TIF_SINGLESTEP 0x100u
#define TIF_SECCOMP 0x400u
#define TIF_RESTOREALL 0x800u
#define TIF_NOERROR 0x1000u
#define TIF_NOTIFY_RESUME 0x2000u
// Chosen by the out-of-memory killer: may use every reserve while it exits.
#define TASK_OOM_VICTIM 0x10000u
#define TIF_SYSCALL_ENTRY_WORK 0x4a1u
#define TIF_SYSCALL_EXIT_WORK 0x3da7u
#define TIF_EXIT_HOOK_WORK 0x5a1u
#define TIF_USER_WORK 0x2006u
#define TIF_ONESHOT 0x1800u

// Local flags.
#define TLF_NAPPING 0x1u
#define TLF_SLEEPING 0x2u
#define TLF_RESTORE_SIGMASK 0x4u

// Preemption-count fields.
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x03ff0000
#define HARDIRQ_OFFSET 0x00010000
#define IN_INTERRUPT_MASK 0x07ffff00
#define PREEMPT_ACTIVE 0x10000000
