// What the entry and exit paths call into code that does not exist yet: the
// page-fault handler, signal delivery and system-call tracing. Each is weak,
// so the real one replaces it by being linked in; until then each does the
// least that keeps the path sound and says so when it is reached
// unexpectedly.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/extable.h>
#include <orvane/compiler.h>
#include <orvane/sched.h>
#include <asm/ptrace.h>
#include <asm/reg.h>

#define SIGSEGV 11

extern "C" void page_fault_kernel_report(struct trap_frame *f, unsigned long address, int sig);

// No page-fault handling yet: a kernel-mode fault in a user-access routine
// resumes at its fix-up; any other fault goes back to the entry as SIGSEGV,
// which reports it.
extern "C" __weak int page_fault_resolve(struct trap_frame *f, unsigned long address, unsigned long error)
{
	if (!user_mode(f)) {
		const struct exception_table_entry *e = exception_table_lookup(f->nip);
		if (e) {
			f->nip = e->fixup;
			return 0;
		}
	}
	return SIGSEGV;
}

// No signals yet: a pending-work flag would repeat the exit loop forever.
extern "C" __weak void notify_resume_work(struct trap_frame *f, unsigned long flags)
{
	printk(KERN_WARNING "notify_resume_work: no signal delivery yet (flags %#lx)\n", flags);
	__atomic_and_fetch(&stack_info_of((unsigned long)__builtin_frame_address(0))->work_flags,
			   ~(TIF_SIGPENDING | TIF_NOTIFY_RESUME), __ATOMIC_SEQ_CST);
}

// No tracer: the call goes ahead with the number the caller gave.
extern "C" __weak long syscall_trace_entry_hook(struct trap_frame *f) { return (long)f->gpr[0]; }
extern "C" __weak void syscall_trace_exit_hook(struct trap_frame *f) {}
