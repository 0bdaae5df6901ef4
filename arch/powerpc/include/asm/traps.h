// asm/traps.h (powerpc): what the exception entry and exit paths call, the
// trap handlers and the oops machinery behind them.
#pragma once
#include <orvane/types.h>
#include <orvane/extable.h>

extern "C" {
struct trap_frame;
struct task_struct;
struct siginfo;

// 0 when the fault is resolved, else the signal it raises.
int page_fault_resolve(struct trap_frame *f, unsigned long address, unsigned long error);
// Reports a kernel-mode fault that nothing resolved.
void page_fault_kernel_report(struct trap_frame *f, unsigned long address, int sig);
// Pending work (signals, notifications) before a return to user mode.
void notify_resume_work(struct trap_frame *f, unsigned long flags);
// Tracing around a system call: the number to run, and the exit report.
long syscall_trace_entry_hook(struct trap_frame *f);
void syscall_trace_exit_hook(struct trap_frame *f);

// The oops report of a kernel fault or trap; ends the task or panics.
// Returns 1 only when a debugger took the event.
int die(const char *msg, struct trap_frame *f, long sig);
extern s32 die_counter;
// The "exception-trace" switch: report user faults and bad signal frames.
extern int exception_trace_enabled;

// A user task gets sig with code and address (forced); a kernel-mode
// frame goes to die instead.
void trap_signal_deliver(int sig, struct trap_frame *f, int code, unsigned long addr);
// After an emulated instruction: a task single-stepping gets its SIGTRAP.
void trap_single_step_finish(struct trap_frame *f);
// The signal information of a finished single step, for ptrace.
void ptrace_step_siginfo_fill(struct task_struct *tsk, struct trap_frame *f, struct siginfo *info);
// bug_addr_in_kernel and show_regs are declared with the bug table
// (orvane/extable.h), whose reports call them.

// The handlers the vectors call.
void program_check_exception(struct trap_frame *f);
// The FP-unavailable vector: a user task's classic FP instruction goes to
// the emulator, as from a program check; anything else is a bad trap.
void fp_unavailable_exception(struct trap_frame *f);
void alignment_exception(struct trap_frame *f);
void debug_exception_handler(struct trap_frame *f, unsigned long dbsr);
void machine_check_exception(struct trap_frame *f);
void spe_fp_data_exception(struct trap_frame *f);
void spe_fp_round_exception(struct trap_frame *f);
void cache_locking_exception(struct trap_frame *f, unsigned long address, unsigned long esr);
void perf_monitor_exception(struct trap_frame *f);
void watchdog_exception(struct trap_frame *f);
void unknown_exception_report(struct trap_frame *f);
void kernel_stack_overflow(struct trap_frame *f);
void nonrecoverable_exception(struct trap_frame *f);
void spe_kernel_use_report(struct trap_frame *f);
// Handlers no vector of this core enters.
void single_step_exception(struct trap_frame *f);
void instruction_breakpoint_match(struct trap_frame *f);
void bad_kernel_stack_pointer(struct trap_frame *f);
void unrecoverable_exception_report(struct trap_frame *f);
void fp_unavailable_in_kernel(struct trap_frame *f);
void smi_exception(struct trap_frame *f);
void vsx_unavailable_exception(struct trap_frame *f);
void altivec_unavailable_exception(struct trap_frame *f);
void sigtrap_plain(struct trap_frame *f);
void thermal_assist_report(struct trap_frame *f);
void syscall_trace_print(struct trap_frame *f);
void watchdog_interrupt_off(void);
int trap_hook_zero(struct trap_frame *f);
void data_breakpoint_hit(struct trap_frame *f, unsigned long address, unsigned long status);
// A machine check on an I/O access with a fix-up resumes there: 1 when
// it did.
int machine_check_io_fixup(struct trap_frame *f);

// The handful of user instructions the core lacks: 0 emulated (the caller
// advances nip), -EFAULT when the word or an operand cannot be read or
// written, -EINVAL when not emulated.
int emulate_instruction(struct trap_frame *f);
// The SIGFPE code of an FP status word under its enable bits (0 for none).
int fp_status_signal_code(u32 fpscr);
// The SIGFPE code of an SPE status word under the task's exception mode.
int spe_status_signal_code(u32 spefscr, u32 mode);

// The oops output.
struct msr_bit_name {
	u32 mask;
	const char *name;
};
extern const struct msr_bit_name msr_bit_names[];
// The call trace of tsk (null: current) from sp (0: the current stack
// pointer, or the task's saved one).
void print_call_trace(struct task_struct *tsk, unsigned long sp);
// The walk itself, over an 8 KB kernel stack whose lowest address is base
// and whose bytes are readable at mem (the stack itself on the board).
void call_trace_walk(u32 base, const void *mem, u32 sp);

// Debugger hooks, null until a debugger sets them; nonzero: consumed.
extern int (*__debugger)(struct trap_frame *f);
extern int (*__debugger_ipi)(struct trap_frame *f);
extern int (*__debugger_bpt)(struct trap_frame *f);
extern int (*__debugger_sstep)(struct trap_frame *f);
extern int (*__debugger_iabr_match)(struct trap_frame *f);
extern int (*__debugger_dabr_match)(struct trap_frame *f);
// Also offered every page fault first (address and error word then).
extern int (*__debugger_fault_handler)(struct trap_frame *f, unsigned long address, unsigned long error);
// The board's machine-check hook: bits of VESK_MCHK_*.
extern int (*vesk_mchk)(struct trap_frame *f, int arg);
}

#define VESK_MCHK_SIGUSR1 0x1
#define VESK_MCHK_KILL 0x2
#define VESK_MCHK_HANDLED 0x8

// Die notifier events.
#define DIE_IABR_MATCH 2
#define DIE_DABR_MATCH 3
#define DIE_BPT 4
#define DIE_SSTEP 5
