// orvane:host-build
// The signal of a user-mode fault or trap; a kernel-mode one is an oops.
// Its own file: the page-fault path uses it without the trap handlers.
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/kernel.h>

extern "C" {

void trap_signal_deliver(int sig, struct trap_frame *f, int code, unsigned long addr)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!user_mode(f)) {
		die("Exception in kernel mode", f, sig);
		return;
	}
	struct task_struct *me = current;
	if (exception_trace_enabled && signal_would_kill_unhandled(me, sig) && printk_ratelimit())
		printk(KERN_INFO "%s[%d]: unhandled signal %d at %08lx nip %08lx lr %08lx code %x\n", me->comm,
		       task_pid_nr(me), sig, addr, (unsigned long)f->nip, (unsigned long)f->lr, (unsigned)code);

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
		if (!sh)
			return;
		u32 handler = sh->action[sig - 1].handler;
		spin_unlock_irqrestore(&sh->siglock, flags);
		if (handler == SIG_DFL) {
			printk(KERN_CRIT "init has generated signal %d but has no handler for it\n", sig);
			do_exit(sig);
		}
	}
}
}
