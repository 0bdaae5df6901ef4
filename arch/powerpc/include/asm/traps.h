// asm/traps.h (powerpc): what the exception entry and exit paths call.
#pragma once

extern "C" {
struct trap_frame;

// 0 when the fault is resolved, else the signal it raises.
int page_fault_resolve(struct trap_frame *f, unsigned long address, unsigned long error);
// Reports a kernel-mode fault that nothing resolved.
void page_fault_kernel_report(struct trap_frame *f, unsigned long address, int sig);
// The oops report of a kernel fault or trap.
int die(const char *msg, struct trap_frame *f, long sig);
// Pending work (signals, notifications) before a return to user mode.
void notify_resume_work(struct trap_frame *f, unsigned long flags);
// Tracing around a system call: the number to run, and the exit report.
long syscall_trace_entry_hook(struct trap_frame *f);
void syscall_trace_exit_hook(struct trap_frame *f);
// The "exception-trace" switch: report user faults and bad signal frames.
extern int exception_trace_enabled;
}
