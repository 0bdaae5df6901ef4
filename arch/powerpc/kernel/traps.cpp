// orvane:host-build
// The exception handlers the vectors call. Each one absorbs the event (an
// emulated instruction, a debugger hook or die notifier that takes it, a
// handled machine check), sends the interrupted user task its signal, or
// reports a kernel fault through die.
#include <asm/debug_ctl.h>
#include <asm/traps.h>
#include <asm/emulators.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <asm/processor.h>
#include <asm/machdep.h>
#include <asm/cputable.h>
#include <asm/trap-hw.h>
#include <asm/pmc.h>
#include <asm/pci-bridge.h>
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/extable.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/notifier.h>
#include <orvane/irqflags.h>
#include <orvane/uaccess.h>
#include <orvane/kernel.h>
#include <orvane/watchdog.h>
#include <orvane/export.h>

extern "C" {
// Debugger hooks, null until a debugger installs them, so the handlers here test each one before
// calling it. A nonzero return means the debugger has taken the event and, for most of these
// hooks, the handler stops there; zero passes the event on towards a signal or an oops.
int (*__debugger_ipi)(struct trap_frame *f);
int (*__debugger_bpt)(struct trap_frame *f);
int (*__debugger_sstep)(struct trap_frame *f);
int (*__debugger_iabr_match)(struct trap_frame *f);
int (*__debugger_dabr_match)(struct trap_frame *f);
}
EXPORT_SYMBOL(__debugger_ipi);
EXPORT_SYMBOL(__debugger_bpt);
EXPORT_SYMBOL(__debugger_sstep);
EXPORT_SYMBOL(__debugger_iabr_match);
EXPORT_SYMBOL(__debugger_dabr_match);

// Codes of the fault class, in the kernel's form.
#define KSI_ILL_ILLOPC (SI_CLASS_FAULT | ILL_ILLOPC)
#define KSI_ILL_PRVOPC (SI_CLASS_FAULT | ILL_PRVOPC)
#define KSI_BUS_ADRALN (SI_CLASS_FAULT | BUS_ADRALN)
#define KSI_BUS_ADRERR (SI_CLASS_FAULT | BUS_ADRERR)
#define KSI_TRAP_BRKPT (SI_CLASS_FAULT | TRAP_BRKPT)
#define KSI_TRAP_TRACE (SI_CLASS_FAULT | TRAP_TRACE)
#define KSI_TRAP_HWBKPT (SI_CLASS_FAULT | TRAP_HWBKPT)

#define ESR_PFP 0x01000000u // floating-point enabled exception
#define ESR_PUO 0x00040000u // unimplemented operation
#define DBSR_IC 0x08000000u
#define DBSR_BT 0x04000000u
#define DBSR_DAC1R 0x00080000u
#define DBSR_DAC1W 0x00040000u
#define DBCR0_DAC_MASK 0xbff3ffffu // clears IDM, DAC1R and DAC1W
#define MSR_SE_BE 0x600u

namespace {

// A reinterpretation of the same memory, not a copy: it holds only while both structs share one
// layout, and whatever a callee changes through it changes the live frame.
inline struct pt_regs *as_regs(struct trap_frame *f) { return (struct pt_regs *)f; }

// A die notifier took the event.
bool die_event_stopped(unsigned long event, const char *str, struct trap_frame *f, long err, int trapnr,
		       int sig)
{
	// Only NOTIFY_STOP counts as taken; whatever else the chain returns lets the handler carry on
	// with the debugger hook or the signal.
	return die_notifiers_call(event, str, as_regs(f), err, trapnr, sig) == NOTIFY_STOP;
}

// Reads the status saved in the thread, not the live register, so program_check_exception calls
// fp_state_sync first.
int fp_signal_code(void)
{
	return fp_status_signal_code((u32)current->thread.fp_status);
}

// The words machine_check_io_fixup looks for when it walks back from the faulting address to the
// port access.
constexpr u32 INSN_NOP = 0x60000000, INSN_ISYNC = 0x4c00012c, INSN_SYNC = 0x7c0004ac;

} // namespace

extern "C" {

// The signal of a user-mode fault or trap; a kernel-mode one is an oops.
void trap_signal_deliver(int sig, struct trap_frame *f, int code, unsigned long addr)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// A kernel-mode frame never becomes a signal, so handlers may call this without testing the
	// mode themselves; code and addr are dropped on that path.
	if (!user_mode(f)) {
		die("Exception in kernel mode", f, sig);
		return;
	}
	struct task_struct *me = current;
	// The rate limit is asked last, so faults that would not be logged anyway do not use up its
	// budget.
	if (exception_trace_enabled && signal_would_kill_unhandled(me, sig) && printk_ratelimit())
		printk(KERN_INFO "%s[%d]: unhandled signal %d at %08lx nip %08lx lr %08lx code %x\n", me->comm,
		       task_pid_nr(me), sig, addr, (unsigned long)f->nip, (unsigned long)f->lr, (unsigned)code);

	// Zeroed first, so that fields not set below carry no stale stack contents to the signal's
	// receiver.
	struct siginfo info = {};
	info.si_signo = sig;
	info.si_code = code;
	info.fields.fault.addr = (u32)addr;
	signal_force_deliver(sig, &info, me);

	// init has no default action for a fault: without a handler it ends
	// here, rather than looping on the same instruction.
	if (task_pid_nr(me) == 1) {
		u32 flags;
		struct sighand_cache *sh = task_sighand_lock(me, &flags);
		// Null means there is no handler table left to inspect and no lock was taken, so nothing
		// is to be released.
		if (!sh)
			return;
		// Signals count from 1 and the table from 0: SIGSEGV, 11, is entry 10. The handler is
		// copied out under the lock, which must be dropped before do_exit, since that does not
		// return to release it.
		u32 handler = sh->action[sig - 1].handler;
		spin_unlock_irqrestore(&sh->siglock, flags);
		if (handler == SIG_DFL) {
			printk(KERN_CRIT "init has generated signal %d but has no handler for it\n", sig);
			do_exit(sig);
		}
	}
}

// Everything below KERNEL_BASE is user space, where a trap word must not be taken for a kernel BUG
// or warning.
bool bug_addr_in_kernel(unsigned long addr) { return addr >= KERNEL_BASE; }

// An emulated instruction does not complete on the core, so a pending single step gets no debug
// event of its own; this raises the trap in its place. Call it after nip has reached the next
// instruction, because that is where the tracer sees the task stop. DBCR0_IC is cleared first, so
// one step request gives one trap.
void trap_single_step_finish(struct trap_frame *f)
{
	struct arch_thread_state *t = &current->thread;
	if (t->debug_ctl0 & DBCR0_IC) {
		debug_ctl0_set(&current->thread, task_stack_info_of(current), t->debug_ctl0 & ~DBCR0_IC);
		trap_signal_deliver(SIGTRAP, f, KSI_TRAP_TRACE, 0);
	}
}

// Builds the same signal and code that a real step delivers, with the current nip as address; the
// memset keeps the remaining fields zero.
void ptrace_step_siginfo_fill(struct task_struct *, struct trap_frame *f, struct siginfo *info)
{
	__builtin_memset(info, 0, sizeof(*info));
	info->si_signo = SIGTRAP;
	info->si_code = KSI_TRAP_TRACE;
	info->fields.fault.addr = f->nip;
}

void unknown_exception_report(struct trap_frame *f)
{
	printk("Bad trap at PC: %lx, SR: %lx, vector=%lx\n", (unsigned long)f->nip, (unsigned long)f->msr,
	       (unsigned long)f->trap);
	trap_signal_deliver(SIGTRAP, f, 0, 0);
}

// A user task's classic FP instruction through the emulator: false when
// the word is none (the kernel itself is built without floating point).
static bool fp_emulation_done(struct trap_frame *f)
{
	// Kernel frames take -ENOSYS without running the emulator, match no case and return false. On
	// 0 the frame's nip stays as fp_emulate_insn left it; the +4 in program_check_exception
	// belongs to emulate_instruction only.
	switch (user_mode(f) ? fp_emulate_insn(f) : -ENOSYS) {
	case 0:
		trap_single_step_finish(f);
		return true;
	case 1:
		trap_signal_deliver(SIGFPE, f, fp_signal_code(), f->nip);
		return true;
	case -EFAULT:
		trap_signal_deliver(SIGSEGV, f, KSI_SEGV_MAPERR, f->nip);
		return true;
	}
	return false;
}

// Sorts the event by the reason bits in esr, and the order matters: FP exceptions and trap words
// are settled first, then kernel fix-ups, and only then the emulators. What nobody claims ends as
// SIGILL for a user task or an oops for the kernel.
void program_check_exception(struct trap_frame *f)
{
	u32 reason = f->esr;

	if (reason & ESR_PFP) {
		// Must come before fp_signal_code, which would otherwise derive the code from an outdated
		// saved status.
		fp_state_sync(current);
		trap_signal_deliver(SIGFPE, f, fp_signal_code(), f->nip);
		return;
	}
	if (reason & ESR_PTR) {
		if (die_event_stopped(DIE_BPT, "breakpoint", f, 5, 5, SIGTRAP))
			return;
		if (__debugger_bpt && __debugger_bpt(f))
			return;
		// Only a result of 1, a warning, resumes the kernel. With nip at 0xc0001000 it goes on at
		// 0xc0001004; without the step the same trap word would run again. Other results fall
		// through to the oops.
		if (!user_mode(f) && bug_trap_report(f->nip, f) == 1) {
			f->nip += 4; // a warning goes on after its trap word
			return;
		}
		trap_signal_deliver(SIGTRAP, f, KSI_TRAP_BRKPT, f->nip);
		return;
	}

	// A kernel instruction the core may lack (a probe of optional
	// registers) continues at its fix-up.
	if ((reason & ESR_PIL) && !user_mode(f)) {
		// Without a table entry the kernel fault falls through both emulators, which serve user
		// mode only, and ends in die.
		const struct exception_table_entry *e = exception_table_lookup(f->nip);
		if (e) {
			f->nip = e->fixup;
			return;
		}
	}

	// Emulation reads user memory and may have to sleep for a page, so interrupts come back on,
	// but only if the interrupted code had them on.
	if (f->msr & MSR_EE)
		local_irq_enable();
	if (fp_emulation_done(f))
		return;

	// The integer emulator runs for big-endian user code only; a frame with MSR_LE set goes
	// straight to SIGILL.
	if ((reason & (ESR_PIL | ESR_PPR | ESR_PUO)) && user_mode(f) && !(f->msr & MSR_LE)) {
		int r = emulate_instruction(f);
		// The instruction's effect is complete, so nip must pass it before the step trap is
		// reported. Results other than 0 and -EFAULT fall through to SIGILL.
		if (r == 0) {
			f->nip += 4;
			trap_single_step_finish(f);
			return;
		}
		if (r == -EFAULT) {
			trap_signal_deliver(SIGSEGV, f, KSI_SEGV_MAPERR, f->nip);
			return;
		}
	}
	trap_signal_deliver(SIGILL, f, (reason & ESR_PPR) ? KSI_ILL_PRVOPC : KSI_ILL_ILLOPC, f->nip);
}

// The e500 has no FPU; the emulated board reports a classic FP
// instruction as FP unavailable rather than as a program check.
void fp_unavailable_exception(struct trap_frame *f)
{
	if (!user_mode(f)) {
		unknown_exception_report(f);
		return;
	}
	if (f->msr & MSR_EE)
		local_irq_enable();
	if (!fp_emulation_done(f))
		trap_signal_deliver(SIGILL, f, KSI_ILL_ILLOPC, f->nip);
}

// Emulates the misaligned access where allowed. A result of 1 means done, -EFAULT means the memory
// itself was bad and gives SIGSEGV, anything else gives SIGBUS. Kernel frames go to
// page_fault_kernel_report, where an exception table entry can still rescue them.
void alignment_exception(struct trap_frame *f)
{
	int fixed = 0;
	// The fix-up touches user memory, which may have to be paged in.
	if (f->msr & MSR_EE)
		local_irq_enable();
	// A task that asked for SIGBUS skips the fix-up; fixed stays 0 and selects the SIGBUS defaults
	// below.
	if (!(current->thread.unaligned_mode & PR_UNALIGN_SIGBUS))
		fixed = fix_alignment(f);
	if (fixed == 1) {
		f->nip += 4;
		trap_single_step_finish(f);
		return;
	}
	int sig = SIGBUS, code = KSI_BUS_ADRALN;
	if (fixed == -EFAULT) {
		sig = SIGSEGV;
		code = KSI_SEGV_ACCERR;
	}
	if (user_mode(f))
		trap_signal_deliver(sig, f, code, f->dear);
	else
		page_fault_kernel_report(f, f->dear, sig);
}

void data_breakpoint_hit(struct trap_frame *f, unsigned long address, unsigned long status)
{
	if (die_event_stopped(DIE_DABR_MATCH, "dabr_match", f, (long)status, 11, SIGSEGV))
		return;
	if (__debugger_dabr_match && __debugger_dabr_match(f))
		return;
	// One hit: the breakpoint is disarmed; the task's own setting stays.
	trap_hw_dbcr0_write(trap_hw_dbcr0() & DBCR0_DAC_MASK);
	// Disarming comes before the signal: the interrupted access runs again on return and would
	// otherwise hit the same breakpoint.
	dabr_load(0);
	trap_signal_deliver(SIGTRAP, f, KSI_TRAP_HWBKPT, address);
}

// Handles one event per call, testing branch taken, then instruction complete, then data access.
// MSR_DE is cleared in the saved frame so that the return does not run straight into another debug
// event.
void debug_exception_handler(struct trap_frame *f, unsigned long dbsr)
{
	struct arch_thread_state *t = &current->thread;
	if (dbsr & DBSR_BT) {
		f->msr &= ~MSR_DE;
		trap_hw_dbcr0_write(trap_hw_dbcr0() & ~DBCR0_BT);
		trap_hw_dbsr_clear(DBSR_BT);
		if (!user_mode(f)) {
			if (die_event_stopped(DIE_SSTEP, "block_step", f, 5, 5, SIGTRAP))
				return;
			if (__debugger_sstep)
				__debugger_sstep(f);
			// A kernel branch event ends here whether or not the debugger claims it, so it never
			// turns into an oops.
			return;
		}
		// The branch is reported when the instruction after it completes.
		debug_ctl0_set(&current->thread, task_stack_info_of(current),
			       (t->debug_ctl0 & ~DBCR0_BT) | DBCR0_IDM | DBCR0_IC);
		// The completion event just armed needs debug events enabled, which undoes the clearing at
		// the top of this branch.
		f->msr |= MSR_DE;
		return;
	}
	if (dbsr & DBSR_IC) {
		f->msr &= ~MSR_DE;
		trap_hw_dbcr0_write(trap_hw_dbcr0() & ~DBCR0_IC);
		trap_hw_dbsr_clear(DBSR_IC);
		if (die_event_stopped(DIE_SSTEP, "single_step", f, 5, 5, SIGTRAP))
			return;
		if (__debugger_sstep && __debugger_sstep(f))
			return;
		// The task's own copy must lose the bit as well, or loading its debug state again would
		// re-arm the step. The kernel has only the hardware register, already cleared above.
		if (user_mode(f))
			debug_ctl0_set(&current->thread, task_stack_info_of(current), t->debug_ctl0 & ~DBCR0_IC);
		trap_signal_deliver(SIGTRAP, f, KSI_TRAP_TRACE, f->nip);
		return;
	}
	if (dbsr & (DBSR_DAC1R | DBSR_DAC1W)) {
		f->msr &= ~MSR_DE;
		if (user_mode(f)) {
			debug_ctl0_set(&current->thread, task_stack_info_of(current), t->debug_ctl0 & DBCR0_DAC_MASK);
		} else {
			trap_hw_dbcr0_write(trap_hw_dbcr0() & DBCR0_DAC_MASK);
			trap_hw_dbsr_clear(DBSR_DAC1R | DBSR_DAC1W);
		}
		data_breakpoint_hit(f, trap_hw_dac1(), dbsr);
	}
}

// Recognises a failed port access in kernel code and resumes at its fix-up, returning 1; 0 means
// the fault is something else. Both an exception table entry and the expected instruction sequence
// are required.
int machine_check_io_fixup(struct trap_frame *f)
{
	u32 msr = f->msr;
	// Goes on when the upper half of msr is zero or has a bit of 0x000c0000 set: 0x00080000
	// passes, 0x00100000 alone does not.
	if ((msr & 0xffff0000u) && !(msr & 0x000c0000u))
		return 0;
	const struct exception_table_entry *e = exception_table_lookup(f->nip);
	if (!e)
		return 0;
	u32 pc = f->nip, insn;
	// Code is read through probe_kernel_read, so an unreadable address yields 0 here instead of a
	// second fault.
	if (probe_kernel_read(&insn, (const void *)(unsigned long)pc, 4))
		return 0;
	// Steps back to the sync or trap word after the access. With nip at 0x100, a nop leads to 0xf8
	// and an isync to 0xfc; a sync or trap word at nip itself needs no step.
	if (insn == INSN_NOP)
		pc -= 8;
	else if (insn == INSN_ISYNC)
		pc -= 4;
	if (pc != f->nip && probe_kernel_read(&insn, (const void *)(unsigned long)pc, 4))
		return 0;
	// Primary opcode 3 is twi, the trap word that may stand in place of the sync.
	if (insn != INSN_SYNC && (insn >> 26) != 3)
		return 0;
	pc -= 4;
	if (probe_kernel_read(&insn, (const void *)(unsigned long)pc, 4))
		return 0;
	// The index register is in bits 11 to 15 and holds the port's address; 0x100 tells a store
	// from a load. For lbzx r3,0,r5 this gives rb 5 and "IN from", for stbx "OUT to".
	unsigned rb = (insn >> 11) & 0x1f;
	printk(KERN_DEBUG "%s bad port %lx at %p\n", (insn & 0x100) ? "OUT to" : "IN from",
	       (unsigned long)(f->gpr[rb] - isa_io_base), (void *)(unsigned long)pc);
	f->msr |= MSR_RI;
	f->nip = e->fixup;
	return 1;
}

// vesk_mchk is asked first and its flags decide the user-mode outcome at once. A kernel fault then
// passes through the board or CPU hook, the debugger and the port fix-up before the flags are
// looked at again; die and panic come last.
void machine_check_exception(struct trap_frame *f)
{
	int result = 0;
	if (vesk_mchk)
		result = vesk_mchk(f, 0);

	if (user_mode(f)) {
		f->msr |= MSR_RI;
		// Without the hook result is 0, so the task gets SIGBUS. A handled event without the
		// SIGUSR1 flag resumes the task silently.
		if (!(result & VESK_MCHK_HANDLED))
			trap_signal_deliver(SIGBUS, f, KSI_BUS_ADRERR, f->nip);
		else if (result & VESK_MCHK_SIGUSR1)
			trap_signal_deliver(SIGUSR1, f, KSI_BUS_ADRERR, f->nip);
		return;
	}

	int handled = 0;
	// The board's hook replaces the CPU's report, they are never both run; only a positive result
	// ends the handling.
	if (ppc_md.machine_check_hook)
		handled = ppc_md.machine_check_hook(as_regs(f));
	else if (cur_cpu_spec && cur_cpu_spec->machine_check_report)
		handled = cur_cpu_spec->machine_check_report(f);
	if (handled > 0)
		return;

	if (user_mode(f)) {
		f->msr |= MSR_RI;
		trap_signal_deliver(SIGBUS, f, KSI_BUS_ADRERR, f->nip);
		return;
	}
	if (__debugger_fault_handler && __debugger_fault_handler(f, 0, 0)) {
		f->msr |= MSR_RI;
		return;
	}
	if (machine_check_io_fixup(f))
		return;
	if (__debugger_fault_handler && __debugger_fault_handler(f, 0, 0))
		return;

	if (result) {
		f->msr |= MSR_RI;
		printk("vesk_mchk_ret 0x%x\n", result);
		if (result & VESK_MCHK_KILL)
			do_exit(10);
		if (result & VESK_MCHK_HANDLED)
			return;
	}
	printk("MCAR 0x%016llx MCHKRET 0x%x MCSR 0x%lx MSR 0x%lx \n", (unsigned long long)trap_hw_mcar(), result,
	       (unsigned long)trap_hw_mcsr(), (unsigned long)f->msr);
	die("Machine check", f, SIGBUS);
	// When die returns, the kernel may go on only if the saved state is recoverable; with MSR_RI
	// clear the interrupted context is lost.
	if (f->msr & MSR_RI)
		return;
	panic("Unrecoverable Machine check");
}

// The SPE results: 0 done, -EFAULT, -EINVAL (not an SPE word), anything
// else an unsupported case that becomes SIGFPE with code.
static void spe_exception_finish(struct trap_frame *f, int err, int code)
{
	if (err == 0) {
		f->nip += 4;
		trap_single_step_finish(f);
		return;
	}
	if (err == -EFAULT) {
		trap_signal_deliver(SIGSEGV, f, KSI_SEGV_ACCERR, f->nip);
		return;
	}
	if (err == -EINVAL) {
		printk(KERN_ERR "unrecognized spe instruction in %s at %lx\n", current->comm, (unsigned long)f->nip);
		return;
	}
	trap_signal_deliver(SIGFPE, f, code, f->nip);
}

void spe_fp_data_exception(struct trap_frame *f)
{
	struct task_struct *me = current;
	// With SPE live in the frame the current status is still in the registers and must be saved
	// before it is read below.
	if (f->msr & MSR_SPE)
		spe_state_sync(me);
	// Computed before the emulator runs, so the code reflects the status at the time of the trap.
	int code = spe_status_signal_code(me->thread.spe_status, me->thread.fp_exception_mode);
	spe_exception_finish(f, spe_fp_emulate(f), code);
}

void spe_fp_round_exception(struct trap_frame *f)
{
	if (f->msr & MSR_SPE)
		spe_state_sync(current);
	// For a word at 0x1000 the frame says 0x1004: this sets 0x1000 for the fix-up, and success
	// adds 4 again, so execution resumes at 0x1004. On failure a signal names the rounding
	// instruction itself.
	f->nip -= 4; // the exception reports the instruction after the one that rounded
	spe_exception_finish(f, spe_round_fixup(f), 0);
}

void cache_locking_exception(struct trap_frame *f, unsigned long, unsigned long esr)
{
	if (esr & (ESR_DLK | ESR_ILK))
		trap_signal_deliver(SIGILL, f, KSI_ILL_PRVOPC, f->nip);
}

void perf_monitor_exception(struct trap_frame *f) { pmc_irq_handler(f); }

void watchdog_exception(struct trap_frame *f) { (void)booke_wdt_exception_report(f); }

void single_step_exception(struct trap_frame *f)
{
	// Cleared in the saved msr, so the interrupted code returns without tracing, whoever takes the
	// event.
	f->msr &= ~MSR_SE_BE;
	if (die_event_stopped(DIE_SSTEP, "single_step", f, 5, 5, SIGTRAP))
		return;
	if (__debugger_sstep && __debugger_sstep(f))
		return;
	trap_signal_deliver(SIGTRAP, f, KSI_TRAP_TRACE, f->nip);
}

void instruction_breakpoint_match(struct trap_frame *f)
{
	if (die_event_stopped(DIE_IABR_MATCH, "iabr_match", f, 5, 5, SIGTRAP))
		return;
	if (__debugger_iabr_match && __debugger_iabr_match(f))
		return;
	trap_signal_deliver(SIGTRAP, f, KSI_TRAP_BRKPT, f->nip);
}

void bad_kernel_stack_pointer(struct trap_frame *f)
{
	printk(KERN_EMERG "Bad kernel stack pointer %lx at %lx\n", (unsigned long)f->gpr[1], (unsigned long)f->nip);
	die("Bad kernel stack pointer", f, SIGABRT);
}

void unrecoverable_exception_report(struct trap_frame *f)
{
	printk(KERN_EMERG "Unrecoverable exception %lx at %lx\n", (unsigned long)f->trap, (unsigned long)f->nip);
	die("Unrecoverable exception", f, SIGABRT);
}

void fp_unavailable_in_kernel(struct trap_frame *f)
{
	printk(KERN_EMERG "Unrecoverable FP Unavailable Exception %lx at %lx\n", (unsigned long)f->trap,
	       (unsigned long)f->nip);
	die("Unrecoverable FP Unavailable Exception", f, SIGABRT);
}

void smi_exception(struct trap_frame *f) { die("System Management Interrupt", f, SIGABRT); }

void vsx_unavailable_exception(struct trap_frame *f)
{
	if (user_mode(f)) {
		trap_signal_deliver(SIGILL, f, KSI_ILL_ILLOPC, f->nip);
		return;
	}
	printk(KERN_EMERG "Unrecoverable VSX Unavailable Exception %lx at %lx\n", (unsigned long)f->trap,
	       (unsigned long)f->nip);
	die("Unrecoverable VSX Unavailable Exception", f, SIGABRT);
}

void altivec_unavailable_exception(struct trap_frame *f)
{
	if (user_mode(f)) {
		trap_signal_deliver(SIGILL, f, KSI_ILL_ILLOPC, f->nip);
		return;
	}
	printk(KERN_EMERG "Unrecoverable VMX/Altivec Unavailable Exception %lx at %lx\n", (unsigned long)f->trap,
	       (unsigned long)f->nip);
	die("Unrecoverable VMX/Altivec Unavailable Exception", f, SIGABRT);
}

// Carries neither code nor address; in kernel mode it is an oops like any other
// trap_signal_deliver call.
void sigtrap_plain(struct trap_frame *f) { trap_signal_deliver(SIGTRAP, f, 0, 0); }

void thermal_assist_report(struct trap_frame *f)
{
	printk("TAU trap at PC: %lx, MSR: %lx, vector=%lx    %s\n", (unsigned long)f->nip, (unsigned long)f->msr,
	       (unsigned long)f->trap, taint_flags_string());
}

void syscall_trace_print(struct trap_frame *f)
{
	struct task_struct *me = current;
	bool err = f->cr & CR0_SO;
	// The SO bit of CR0 marks a failed call. The result is sign-extended from 32 bits: 0xffffffff
	// prints as -1.
	printk("Task: %p(%d), PC: %08lX/%08lX, Syscall: %3ld, Result: %s%ld    %s\n", me, task_pid_nr(me),
	       (unsigned long)f->nip, (unsigned long)f->lr, (long)f->gpr[0], err ? "Error=" : "",
	       (long)(s32)f->gpr[3], taint_flags_string());
}

// Read-modify-write, so the timer control bits other than the watchdog interrupt enable keep their
// values.
void watchdog_interrupt_off(void) { trap_hw_tcr_write(trap_hw_tcr() & ~TCR_WIE); }

// Has the signature of the debugger hooks above, for which 0 means the event was not taken.
int trap_hook_zero(struct trap_frame *) { return 0; }

// Tries the exception table first, so a kernel access with a fix-up resumes there without a
// message; otherwise it names the kind of access and calls die.
void page_fault_kernel_report(struct trap_frame *f, unsigned long address, int sig)
{
	const struct exception_table_entry *e = exception_table_lookup(f->nip);
	if (e) {
		f->nip = e->fixup;
		return;
	}
	// The low four bits are not part of the vector number: 0x301 is matched as 0x300.
	switch (f->trap & ~0xfu) {
	case 0x300:
	case 0x380:
		printk(KERN_ALERT "Unable to handle kernel paging request for data at address 0x%08lx\n",
		       (unsigned long)f->dear);
		break;
	case 0x400:
	case 0x480:
		printk(KERN_ALERT "Unable to handle kernel paging request for instruction fetch\n");
		break;
	default:
		printk(KERN_ALERT "Unable to handle kernel paging request for unknown fault\n");
		break;
	}
	printk(KERN_ALERT "Faulting instruction address: 0x%08lx\n", (unsigned long)f->nip);
	die("Kernel access of bad area", f, sig);
}

// SPE in kernel code is reported and allowed.
void spe_kernel_use_report(struct trap_frame *f)
{
	// Set in the saved frame, so the instruction runs again on return with SPE enabled instead of
	// trapping once more.
	f->msr |= MSR_SPE;
	printk("SPE used in kernel  (task=%p, pc=%x)  \n", current, (unsigned)f->nip);
}
}
