// Exception handlers the vectors call. For now each reports what happened
// (exception, address, MSR, DEAR/ESR, registers) and a kernel-mode fault
// stops the machine after an oops report; the signal, debugger, emulation
// and machine-check logic replaces these bodies behind the same names.
#include <orvane/module.h>
#include <orvane/signal.h>
#include <asm/traps.h>
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/extable.h>
#include <orvane/sched.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <asm/processor.h>


extern "C" {
s32 die_counter;
}

static __noreturn void machine_stop(const char *why)
{
	printk(KERN_EMERG "%s: machine stopped\n", why);
	__asm__ __volatile__("wrteei 0" ::: "memory");
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

extern "C" bool bug_addr_in_kernel(unsigned long addr) { return addr >= KERNEL_BASE; }

struct msr_bit_name {
	u32 mask;
	const char *name;
};
extern "C" const struct msr_bit_name msr_bit_names[] = {
	{0x8000, "EE"}, {0x4000, "PR"}, {0x2000, "FP"}, {0x2000000, "VEC"}, {0x800000, "VSX"},
	{0x1000, "ME"}, {0x20000, "CE"}, {0x200, "DE"},  {0x20, "IR"},       {0x10, "DR"},
	{0, nullptr},
};

extern "C" void show_regs(struct trap_frame *f)
{
	printk("NIP: %08lx LR: %08lx CTR: %08lx\n", (unsigned long)f->nip, (unsigned long)f->lr,
	       (unsigned long)f->ctr);
	printk("REGS: %p TRAP: %04lx\n", f, (unsigned long)f->trap);
	printk("MSR: %08lx <", (unsigned long)f->msr);
	const char *sep = "";
	for (const struct msr_bit_name *b = msr_bit_names; b->mask; b++)
		if (f->msr & b->mask) {
			printk("%s%s", sep, b->name);
			sep = ",";
		}
	printk(">  CR: %08lx  XER: %08lx\n", (unsigned long)f->cr, (unsigned long)f->xer);
	u32 vec = f->trap & ~0xfu;
	if (vec == 0x300 || vec == 0x600)
		printk("DEAR: %08lx, ESR: %08lx\n", (unsigned long)f->dear, (unsigned long)f->esr);
	struct task_struct *t = current;
	printk("TASK = %p[%d] '%s' THREAD: %p", t, t->thread_id, t->comm, t->kernel_stack);
	unsigned last = frame_is_full(f) ? 31 : 12;
	for (unsigned i = 0; i <= last; i++) {
		if (i % 8 == 0)
			printk("\nGPR%02d: ", i);
		printk("%08lx ", (unsigned long)f->gpr[i]);
	}
	printk("\n");
	printk("NIP [%08lx] %pS\n", (unsigned long)f->nip, (void *)(unsigned long)f->nip);
	printk("LR [%08lx] %pS\n", (unsigned long)f->lr, (void *)(unsigned long)f->lr);
}

// The oops report; with no task exit or panic yet, it ends the run.
extern "C" int die(const char *msg, struct trap_frame *f, long sig)
{
	printk("Oops: %s, sig: %ld [#%d]\n", msg, sig, ++die_counter);
	oops_list_modules();
	show_regs(f);
	add_taint(TAINT_DIE);
	machine_stop(msg);
}

// Signals cannot be delivered yet: a user-mode fault is reported and stops
// the machine as well, rather than being dropped.
static void trap_signal_deliver(int sig, struct trap_frame *f, int code, unsigned long addr)
{
	if (!user_mode(f)) {
		die("Exception in kernel mode", f, sig);
		return;
	}
	printk(KERN_ERR "user-mode exception: signal %d code %#x at %08lx nip %08lx lr %08lx\n", sig, code,
	       addr, (unsigned long)f->nip, (unsigned long)f->lr);
	show_regs(f);
	machine_stop("signal delivery not available");
}

extern "C" void unknown_exception_report(struct trap_frame *f)
{
	printk("Bad trap at PC: %lx, SR: %lx, vector=%lx\n", (unsigned long)f->nip, (unsigned long)f->msr,
	       (unsigned long)f->trap);
	trap_signal_deliver(SIGTRAP, f, 0, 0);
}

extern "C" void machine_check_exception(struct trap_frame *f)
{
	unsigned long mcsr = mfspr(SPRN_MCSR);
	printk("Machine check in kernel mode.\n");
	printk("Caused by (from MCSR=%lx): \n", mcsr);
	printk("MCAR 0x%08lx MCSR 0x%lx MSR 0x%lx \n", (unsigned long)mfspr(SPRN_MCAR), mcsr,
	       (unsigned long)f->msr);
	if (user_mode(f))
		trap_signal_deliver(SIGBUS, f, 0x30002, f->nip);
	else
		die("Machine check", f, SIGBUS);
}


extern "C" void alignment_exception(struct trap_frame *f)
{
	if (user_mode(f))
		trap_signal_deliver(SIGBUS, f, 0x30001, f->dear);
	else
		page_fault_kernel_report(f, f->dear, SIGBUS);
}

extern "C" void program_check_exception(struct trap_frame *f)
{
	if (f->esr & ESR_PTR) {
		if (!user_mode(f) && bug_trap_report(f->nip, f) == 1) {
			f->nip += 4; // a warning continues after its trap word
			return;
		}
		trap_signal_deliver(SIGTRAP, f, 0x30001, f->nip);
		return;
	}
	printk(KERN_ERR "Program check at %08lx, ESR %08lx\n", (unsigned long)f->nip, (unsigned long)f->esr);
	trap_signal_deliver(SIGILL, f, (f->esr & ESR_PPR) ? 0x30005 : 0x30001, f->nip);
}

extern "C" void cache_locking_exception(struct trap_frame *f, unsigned long address, unsigned long esr)
{
	if (esr & (ESR_DLK | ESR_ILK))
		trap_signal_deliver(SIGILL, f, 0x30005, f->nip);
}

extern "C" void watchdog_exception(struct trap_frame *f)
{
	printk(KERN_EMERG "Watchdog timer exception at %08lx\n", (unsigned long)f->nip);
	show_regs(f);
	machine_stop("watchdog");
}

extern "C" void debug_exception_handler(struct trap_frame *f, unsigned long dbsr)
{
	printk(KERN_EMERG "Debug exception at %08lx, DBSR %08lx\n", (unsigned long)f->nip, dbsr);
	show_regs(f);
	machine_stop("unexpected debug exception");
}

extern "C" void spe_fp_data_exception(struct trap_frame *f)
{
	printk(KERN_ERR "SPE floating-point data exception at %08lx\n", (unsigned long)f->nip);
	trap_signal_deliver(SIGFPE, f, 0, f->nip);
}

extern "C" void spe_fp_round_exception(struct trap_frame *f)
{
	printk(KERN_ERR "SPE floating-point round exception at %08lx\n", (unsigned long)f->nip);
	trap_signal_deliver(SIGFPE, f, 0, f->nip);
}

extern "C" void perf_monitor_exception(struct trap_frame *f)
{
	printk(KERN_EMERG "Performance monitor interrupt at %08lx with no counter handler\n",
	       (unsigned long)f->nip);
	machine_stop("unexpected performance monitor interrupt");
}

extern "C" void kernel_stack_overflow(struct trap_frame *f)
{
	printk(KERN_CRIT "Kernel stack overflow in process %p, r1=%lx\n", current, (unsigned long)f->gpr[1]);
	show_regs(f);
	machine_stop("kernel stack overflow");
}

extern "C" void nonrecoverable_exception(struct trap_frame *f)
{
	printk(KERN_ERR "Non-recoverable exception at PC=%lx MSR=%lx\n", (unsigned long)f->nip,
	       (unsigned long)f->msr);
	die("nonrecoverable exception", f, SIGKILL);
}

extern "C" void page_fault_kernel_report(struct trap_frame *f, unsigned long address, int sig)
{
	const struct exception_table_entry *e = exception_table_lookup(f->nip);
	if (e) {
		f->nip = e->fixup;
		return;
	}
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
extern "C" void spe_kernel_use_report(struct trap_frame *f)
{
	f->msr |= MSR_SPE;
	printk("SPE used in kernel  (task=%p, pc=%x)  \n", current, (unsigned)f->nip);
}
