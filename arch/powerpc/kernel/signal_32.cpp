// orvane:host-build
// Signal frames of 32-bit programs: the return-to-user check, system-call
// restarts, building the handler's frame on the user stack, and the calls
// that return from a handler or switch user contexts. Whatever comes back
// from user memory is untrusted: only the registers a program may set
// itself are taken from it.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/utrace.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/printk.h>
#include <orvane/ratelimit.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <asm/debug_ctl.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <asm/trap-hw.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/cacheflush.h>
#include <asm/traps.h>
#include <asm/signal.h>
#include <asm/vdso.h>
#include <orvane/mm_types.h>
#include <asm/syscall-nr.h>

// The MSR bits of FP and SPE ownership, cleared on restore so the next use
// reloads the state from the thread.
#define MSR_LAZY_STATE_CLEAR 0xfdffd6ffu
#define TRACE_PTRACED 0x1u

namespace {

// User addresses are held as 32-bit numbers here, and sums on them wrap at 32 bits before they
// become pointers.
template <typename T> inline T __user *uptr(u32 addr) { return (T __user *)(unsigned long)addr; }

inline bool uput32(u32 v, u32 addr) { return copy_to_user(uptr<void>(addr), &v, 4) == 0; }
inline bool uget32(u32 *v, u32 addr) { return copy_from_user(v, uptr<const void>(addr), 4) == 0; }

inline struct task_stack_info *my_stack_info() { return task_stack_info_of(current); }

DEFINE_RATELIMIT_WINDOW(bad_frame_rs, 5 * 1000, 10);

// Only logs, and within a rate limit, so a program that keeps failing cannot flood the log.
// Sending the signal is left to the caller.
void bad_frame_report(const char *where, u32 frame, const struct trap_frame *regs)
{
	if (exception_trace_enabled && __ratelimit(&bad_frame_rs))
		printk(KERN_INFO "%s[%d]: bad frame in %s: %p nip %08lx lr %08lx\n", current->comm,
		       task_pid_nr(current), where, (void *)(unsigned long)frame, (unsigned long)regs->nip,
		       (unsigned long)regs->lr);
}

// The stack grows down from base + size, so that end counts as on the stack and the base does not.
// With base 0x1000 and size 0x2000, 0x3000 is on it and 0x1000 is not.
bool on_alt_stack(u32 sp)
{
	struct task_struct *me = current;
	return sp > me->inherited.altstack_base && sp - me->inherited.altstack_base <= me->inherited.altstack_size;
}

// Where a handler returns: the vDSO's trampoline at that offset when the
// address space has the vDSO; 0 when the frame must carry its own.
u32 vdso_return_address(u32 offset)
{
	struct mm_struct *mm = current->addr_space;
	if (!mm || !mm->vdso_base || !offset)
		return 0;
	return (u32)mm->vdso_base + offset;
}

} // namespace

extern "C" {

void signal_mask_set(const struct sigset_words *mask) { sigprocmask(SIG_SETMASK, mask, nullptr); }

// Picks the place for a handler's frame, or returns 0 when it does not fit in user memory. Only
// the range is checked here, so the writes that follow can still fail.
u32 signal_frame_alloc(const struct k_sigaction *ka, const struct trap_frame *regs, u32 frame_size)
{
	struct task_struct *me = current;
	u32 sp = regs->gpr[1];
	// A task already on the alternate stack stays at its current depth; starting again from the
	// top would overwrite the frames of the handler it is in.
	if ((ka->flags & SA_ONSTACK) && me->inherited.altstack_size && !on_alt_stack(sp))
		sp = me->inherited.altstack_base + me->inherited.altstack_size;
	// Rounds down to 16 bytes: sp 0x7ffff00c less 0x100 gives 0x7fffef0c, then 0x7fffef00.
	u32 frame = (sp - frame_size) & ~15u;
	// A frame above sp means the subtraction wrapped below zero.
	if (frame > sp || !access_ok(uptr<void>(frame), sp - frame))
		return 0;
	return frame;
}

// Writes the running task's registers to a user mcontext and returns 1 on any failed copy, which
// may leave the record partly written. A nonzero sigret also puts a return trampoline in it, for
// an address space without the vDSO; sys_swapcontext passes 0, as no handler returns through its
// record.
int user_regs_save(struct trap_frame *regs, struct mcontext __user *frame, int sigret)
{
	struct task_struct *me = current;
	struct arch_thread_state *th = &me->thread;
	fp_state_sync(me);
	BUG_ON(!frame_is_full(regs));
	// Zeroed, so entries the trap frame does not fill carry nothing from the kernel stack to the
	// user.
	u32 gregs[MCTX_NGREG] = {};
	for (unsigned i = 0; i < sizeof(*regs) / 4; i++)
		gregs[i] = frame_user_word(regs, i);
	u32 msr = regs->msr;
	if (copy_to_user(frame->fpregs, th->fp_regs, sizeof(th->fp_regs)) ||
	    copy_to_user(&frame->fpregs[32], &th->fp_status, sizeof(th->fp_status)))
		return 1;
	if (th->spe_used) {
		spe_state_sync(me);
		if (copy_to_user(frame->spe_high, th->spe_high, sizeof(th->spe_high)) ||
		    copy_to_user(&frame->spe_acc, &th->spe_acc, sizeof(th->spe_acc)))
			return 1;
		// Set only in the saved image: user_regs_restore reads this bit to learn whether the
		// record holds SPE words.
		msr |= MSR_SPE;
	}
	// The running task's SPEFSCR is the register's, newer than the thread
	// word after a user mtspr.
	th->spe_status = trap_hw_spefscr();
	// Copied whether or not SPE was used, because user_regs_restore reads it back in both cases.
	if (copy_to_user(&frame->spefscr, &th->spe_status, 4))
		return 1;
	gregs[MCTX_MSR] = msr;
	if (copy_to_user(frame->gregs, gregs, sizeof(gregs)))
		return 1;
	if (sigret) {
		// Two instructions: load the call number into r0, then make the system call.
		u32 tramp[2] = {TRAMP_LI_R0 + (u32)sigret, TRAMP_SC};
		if (copy_to_user(frame->tramp, tramp, sizeof(tramp)))
			return 1;
		unsigned long a = (unsigned long)frame->tramp;
		// The trampoline was written as data; without the flush the core could fetch stale
		// instructions from those addresses.
		flush_icache_range(a, a + sizeof(tramp));
	}
	return 0;
}

// Loads the registers from a user mcontext. A failure after the first copy and the address check
// can leave the frame and thread state half replaced, so callers must not let the program resume
// after a 1. A nonzero sig means a full return, which also takes r2 and the byte order from the
// record; sys_swapcontext passes 0.
int user_regs_restore(struct trap_frame *regs, const struct mcontext __user *sr, int sig)
{
	struct task_struct *me = current;
	struct arch_thread_state *th = &me->thread;
	u32 gregs[44];
	if (copy_from_user(gregs, sr->gregs, sizeof(gregs)))
		return 1;
	// Never back into the kernel: the resume address must be a user one.
	if (gregs[32] > uaccess_user_limit())
		return 1;
	u32 save_r2 = regs->gpr[2];
	u32 msr = regs->msr;
	// Copies 33 words into gpr on purpose: nip has to follow the 32 registers directly in struct
	// trap_frame.
	memcpy(regs->gpr, gregs, 33 * 4); // the registers and nip
	// Entry 33, the saved MSR, is skipped, and entries 34 to 43 fill the ten words from entry_r3
	// on. This ties the field order of struct trap_frame to the user record.
	memcpy(&regs->entry_r3, &gregs[34], 10 * 4);
	if (!sig)
		regs->gpr[2] = save_r2; // the thread pointer stays
	// The MSR stays the kernel's: a program may choose its byte order, no
	// privileged bit. The trap word keeps its vector only: the frame is
	// whole now and belongs to no other exception level.
	u32 saved_msr = gregs[MCTX_MSR];
	if (sig)
		msr = (msr & ~MSR_LE) | (saved_msr & MSR_LE);
	regs->trap &= ~0xfu;
	// Comes before the copies below, so that state still live in the core is not what the task
	// goes on with.
	discard_lazy_state();
	if (copy_from_user(th->fp_regs, sr->fpregs, sizeof(th->fp_regs)) ||
	    copy_from_user(&th->fp_status, &sr->fpregs[32], sizeof(th->fp_status)))
		return 1;
	// With the ownership bits off, the next FP or SPE instruction traps and loads the words
	// restored here instead of running on old register contents.
	regs->msr = msr & MSR_LAZY_STATE_CLEAR;
	// The saved MSR serves only as a marker here; its SPE bit does not go into the frame's MSR.
	if (saved_msr & MSR_SPE) {
		if (copy_from_user(th->spe_high, sr->spe_high, sizeof(th->spe_high)) ||
		    copy_from_user(&th->spe_acc, &sr->spe_acc, sizeof(th->spe_acc)))
			return 1;
		th->spe_used = 1;
	} else if (th->spe_used) {
		// The record has no SPE words although the task has used SPE since, so the upper halves
		// are cleared rather than left with the handler's values.
		memset(th->spe_high, 0, sizeof(th->spe_high));
		th->spe_acc = 0;
	}
	if (copy_from_user(&th->spe_status, &sr->spefscr, 4))
		return 1;
	// Live from the return on: the register is loaded only at a switch.
	trap_hw_spefscr_write(th->spe_status);
	return 0;
}

// The mcontext is found through uc_regs and need not lie inside the ucontext, so it gets a range
// check of its own. The signal mask is already replaced when the registers are restored, and stays
// so if that fails.
int context_restore(const struct ucontext __user *ucp, struct trap_frame *regs, int sig)
{
	struct sigset_words set;
	u32 mcp;
	if (copy_from_user(&set, ucp->uc_sigmask, sizeof(set)) || !uget32(&mcp, (u32)(unsigned long)&ucp->uc_regs))
		return -EFAULT;
	if (!access_ok(uptr<const void>(mcp), sizeof(struct mcontext)))
		return -EFAULT;
	signal_mask_set(&set);
	if (user_regs_restore(regs, uptr<const struct mcontext>(mcp), sig))
		return -EFAULT;
	return 0;
}

// --- building frames -------------------------------------------------------------

static int classic_frame_build(int sig, const struct k_sigaction *ka, const struct sigset_words *oldset,
			       struct trap_frame *regs)
{
	// Zero means no room. The pointer made from it is not used before the test below.
	u32 frame = signal_frame_alloc(ka, regs, sizeof(struct classic_signal_frame));
	auto *f = uptr<struct classic_signal_frame>(frame);
	// The block after this test keeps the later variables in their own scope, since C++ forbids a
	// goto that jumps over their initialisation.
	if (!frame)
		goto badframe;
	{
		struct sigcontext sc = {};
		sc.oldmask_high = oldset->sig[1];
		sc.signal = sig;
		sc.handler = ka->handler;
		sc.oldmask = oldset->sig[0];
		sc.regs = (u32)(unsigned long)&f->mctx;
		if (copy_to_user(&f->sctx, &sc, sizeof(sc)))
			goto badframe;
		u32 ret = vdso_return_address(vdso32_sigtramp);
		// Has to run before the frame is pointed at the handler, because it saves the interrupted
		// registers that sigreturn will bring back.
		if (user_regs_save(regs, &f->mctx, ret ? 0 : __NR_sigreturn))
			goto badframe;
		regs->lr = ret ? ret : (u32)(unsigned long)f->mctx.tramp;
		// The interrupted value is already in the saved record, so the handler starts with a clear
		// FP status.
		current->thread.fp_status = 0;
		u32 newsp = frame - SIGNAL_FRAME_GAP;
		// Stores the old stack pointer at the new one, which keeps the back chain unbroken. It is
		// the last user write: r1, the arguments and nip change only once it has succeeded.
		if (!uput32(regs->gpr[1], newsp))
			goto badframe;
		regs->gpr[1] = newsp;
		regs->gpr[3] = (u32)sig;
		regs->gpr[4] = frame;
		regs->nip = ka->handler;
		regs->msr &= ~MSR_LE;
		// The frame no longer counts as a system call, so syscall_restart_fixup leaves the
		// handler's registers alone if another signal is taken on the same way out.
		regs->trap = 0;
		return 1;
	}
badframe:
	bad_frame_report("handle_signal32", frame, regs);
	signal_force_segv(SIGSEGV, current);
	return 0;
}

// The counterpart of classic_frame_build for SA_SIGINFO handlers: it also saves the signal's
// details and a ucontext, and passes their addresses in r4 to r6.
static int rt_frame_build(int sig, const struct k_sigaction *ka, const struct siginfo *info,
			  const struct sigset_words *oldset, struct trap_frame *regs)
{
	struct task_struct *me = current;
	u32 frame = signal_frame_alloc(ka, regs, sizeof(struct rt_signal_frame));
	auto *f = uptr<struct rt_signal_frame>(frame);
	if (!frame || siginfo_copy_out_user(&f->info, info))
		goto badframe;
	{
		// Describes the stack as the interrupted code had it, so it must be built while r1 still
		// holds the old value.
		struct user_altstack st = {me->inherited.altstack_base,
					   me->inherited.altstack_size ? (on_alt_stack(regs->gpr[1]) ? SS_ONSTACK : 0) : SS_DISABLE,
					   me->inherited.altstack_size};
		u32 head[2] = {0, 0};
		if (copy_to_user(&f->uc.uc_flags, head, sizeof(head)) ||
		    copy_to_user(&f->uc.uc_stack, &st, sizeof(st)) ||
		    !uput32((u32)(unsigned long)&f->uc.uc_mcontext, (u32)(unsigned long)&f->uc.uc_regs) ||
		    copy_to_user(f->uc.uc_sigmask, oldset, sizeof(*oldset)))
			goto badframe;
		u32 ret = vdso_return_address(vdso32_rt_sigtramp);
		if (user_regs_save(regs, &f->uc.uc_mcontext, ret ? 0 : __NR_rt_sigreturn))
			goto badframe;
		regs->lr = ret ? ret : (u32)(unsigned long)f->uc.uc_mcontext.tramp;
		me->thread.fp_status = 0;
		u32 newsp = frame - RT_SIGNAL_FRAME_GAP;
		if (!uput32(regs->gpr[1], newsp))
			goto badframe;
		regs->gpr[1] = newsp;
		regs->gpr[3] = (u32)sig;
		regs->gpr[4] = frame;
		regs->gpr[5] = (u32)(unsigned long)&f->uc;
		regs->gpr[6] = frame;
		regs->nip = ka->handler;
		regs->msr &= ~MSR_LE;
		regs->trap = 0;
		return 1;
	}
badframe:
	bad_frame_report("handle_rt_signal32", frame, regs);
	signal_force_segv(SIGSEGV, current);
	return 0;
}

// --- the return-to-user check ---------------------------------------------------------

static void syscall_restart_fixup(struct trap_frame *regs, int signr, const struct k_sigaction *ka)
{
	// Acts only on a system call that failed: vector 0xc00 with CR0.SO set, in which case r3 holds
	// a positive error number.
	if ((regs->trap & ~0xfu) != 0xc00 || !(regs->cr & CR0_SO))
		return;
	bool eintr;
	switch (regs->gpr[3]) {
	case ERESTARTSYS:
		// With no signal to deliver, signr is 0 or less and the call restarts; with a handler it
		// restarts only under SA_RESTART.
		eintr = signr > 0 && !(ka->flags & SA_RESTART);
		break;
	case ERESTARTNOINTR:
		eintr = false;
		break;
	case ERESTARTNOHAND:
	case ERESTART_RESTARTBLOCK:
		eintr = signr > 0;
		break;
	default:
		return;
	}
	// CR0.SO is still set, so the program sees an ordinary failure with EINTR in r3.
	if (eintr) {
		regs->syscall_result = (u32)-EINTR;
		regs->gpr[3] = EINTR;
		return;
	}
	// A plain restart needs its first argument back, since r3 was overwritten by the result. The
	// restart-block case calls number 0 instead, which goes on through the saved restart record.
	if (regs->gpr[3] == ERESTART_RESTARTBLOCK)
		regs->gpr[0] = 0; // the restart call
	else
		regs->gpr[3] = regs->entry_r3;
	// Steps back over the 4-byte system-call instruction: a nip of 0x10000104 becomes 0x10000100,
	// and the call is made again.
	regs->nip -= 4;
	regs->syscall_result = 0;
}

// Takes one signal and sets up its handler. Returns 1 only when the frame now points at a handler,
// and 0 when there was nothing to deliver or the user frame could not be built.
int signal_deliver_pending(struct trap_frame *regs)
{
	struct task_struct *me = current;
	struct siginfo info;
	struct k_sigaction ka = {};
	int signr = signal_next_to_deliver(&info, &ka, regs, nullptr);
	// Must come before the frame is built: the saved registers then already hold the EINTR result
	// or the rewound nip, so the right thing happens after the handler returns.
	syscall_restart_fixup(regs, signr, &ka);
	struct task_stack_info *ti = my_stack_info();
	if (signr <= 0) {
		// No handler will run, so the mask sys_sigsuspend put aside is restored here instead of by
		// a sigreturn.
		if (ti->local_flags & TLF_RESTORE_SIGMASK) {
			ti->local_flags &= ~TLF_RESTORE_SIGMASK;
			signal_mask_set(&me->inherited.saved_sigmask);
		}
		return 0;
	}
#ifdef ORVANE_TARGET
	if (me->thread.dabr) {
		dabr_load(me->thread.dabr);
		mtspr(SPRN_DBCR0, me->thread.debug_ctl0);
	}
#endif
	// After a sigsuspend the frame records the mask from before the call, so the handler's return
	// brings that one back and not the temporary one.
	const struct sigset_words *oldset =
		(ti->local_flags & TLF_RESTORE_SIGMASK) ? &me->inherited.saved_sigmask : &me->blocked_set;
	struct sigset_words old = *oldset;
	int ret = (ka.flags & SA_SIGINFO) ? rt_frame_build(signr, &ka, &info, &old, regs)
					  : classic_frame_build(signr, &ka, &old, regs);
	// TLF_RESTORE_SIGMASK is left set, so the saved mask is still due on a later pass.
	if (!ret)
		return 0;
	// The new mask takes effect only after the frame holds the old one. The lock covers the change
	// together with the recalculation of the pending flag.
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set.sig[0] |= ka.mask[0];
	me->blocked_set.sig[1] |= ka.mask[1];
	if (!(ka.flags & SA_NODEFER))
		me->blocked_set.sig[sigmask_word(signr)] |= sigmask_bit(signr);
	// Signals that only the kernel may handle can never be blocked, even if the handler's mask
	// names them.
	me->blocked_set.sig[0] &= ~SIG_KERNEL_ONLY_MASK;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	ti->local_flags &= ~TLF_RESTORE_SIGMASK;
	if (me->utrace)
		utrace_hook_signal_handler(me, test_tsk_thread_flag(me, TIF_SINGLESTEP));
	// The frame already points at the handler, so a stepping tracer stops before its first
	// instruction.
	if (test_tsk_thread_flag(me, TIF_SINGLESTEP) && (me->trace_flags & TRACE_PTRACED))
		ptrace_event_stop(SIGTRAP);
	return 1;
}

void notify_resume_work(struct trap_frame *f, unsigned long flags)
{
	struct task_struct *me = current;
	if (flags & TIF_SIGPENDING)
		signal_deliver_pending(f);
	if (test_tsk_thread_flag(me, TIF_NOTIFY_RESUME)) {
		// Cleared before the hook runs, so a request made meanwhile stays set for another pass.
		clear_tsk_thread_flag(me, TIF_NOTIFY_RESUME);
		if (me->utrace)
			utrace_hook_resume(me, f);
	}
}

// --- returning from handlers ----------------------------------------------------------

long sys_sigreturn(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		   struct trap_frame *regs)
{
	struct task_struct *me = current;
	// The restored context has nothing to do with the call that was last interrupted, so a restart
	// call made from it must not resume that one.
	my_stack_info()->restart.fn = restart_syscall_refuse;
	// Reverses the step in classic_frame_build, so the handler must return with r1 as it was on
	// entry.
	u32 addr = regs->gpr[1] + SIGNAL_FRAME_GAP;
	struct sigcontext sc;
	if (copy_from_user(&sc, uptr<const void>(addr), sizeof(sc)))
		goto badframe;
	{
		struct sigset_words set = {{sc.oldmask, sc.oldmask_high}};
		signal_mask_set(&set);
		if (!access_ok(uptr<const void>(sc.regs), sizeof(struct mcontext)) ||
		    user_regs_restore(regs, uptr<const struct mcontext>(sc.regs), 1))
			goto badframe;
	}
	// The result of this call is the restored frame, r3 included, and not the 0 returned below;
	// the flag tells the exit path so.
	set_tsk_thread_flag(me, TIF_RESTOREALL);
	return 0;
badframe:
	bad_frame_report("sys_sigreturn", addr, regs);
	force_sig(SIGSEGV, me);
	return 0;
}

long sys_rt_sigreturn(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		      struct trap_frame *regs)
{
	struct task_struct *me = current;
	my_stack_info()->restart.fn = restart_syscall_refuse;
	u32 addr = regs->gpr[1] + RT_SIGNAL_FRAME_GAP;
	auto *f = uptr<const struct rt_signal_frame>(addr);
	// The alternate stack is updated after this because the update is given r1 as the restore left
	// it.
	if (!access_ok(f, sizeof(*f)) || context_restore(&f->uc, regs, 1))
		goto badframe;
	(void)sigaltstack_update(&f->uc.uc_stack, nullptr, regs->gpr[1]);
	set_tsk_thread_flag(me, TIF_RESTOREALL);
	return 0;
badframe:
	bad_frame_report("sys_rt_sigreturn", addr, regs);
	force_sig(SIGSEGV, me);
	return 0;
}

// Saves the current context to old_ctx, then loads new_ctx; either may be null to skip that half.
// Nothing of the new context is loaded unless the save succeeded.
long sys_swapcontext(unsigned long old_ctx, unsigned long new_ctx, unsigned long ctx_size, unsigned long,
			 unsigned long, unsigned long, struct trap_frame *regs)
{
	struct task_struct *me = current;
	if (ctx_size < sizeof(struct ucontext))
		return -EINVAL;
	if (old_ctx) {
		// The mcontext sits 192 bytes into the ucontext, rounded down to 16: old_ctx 0x1008 gives
		// 0x10c8, then 0x10c0. Its address goes into the word at offset 48, which a later restore
		// follows.
		u32 mctx = ((u32)old_ctx + 192) & ~15u;
		auto *uc = uptr<struct ucontext>((u32)old_ctx);
		if (!access_ok(uc, ctx_size) || user_regs_save(regs, uptr<struct mcontext>(mctx), 0) ||
		    copy_to_user(uc->uc_sigmask, &me->blocked_set, sizeof(me->blocked_set)) ||
		    !uput32(mctx, (u32)old_ctx + 48))
			return -EFAULT;
	}
	if (!new_ctx)
		return 0;
	// Readable at both ends, or the caller hears -EFAULT instead of dying
	// in the restore with its registers half replaced.
	auto *nc = uptr<const u8>((u32)new_ctx);
	u8 probe;
	if (!access_ok(nc, ctx_size) || copy_from_user(&probe, nc, 1) || copy_from_user(&probe, nc + ctx_size - 1, 1))
		return -EFAULT;
	// This can still fail after the probes, for instance when uc_regs points outside the range
	// they covered.
	if (context_restore(uptr<const struct ucontext>((u32)new_ctx), regs, 0)) {
		// The registers may be half replaced: nothing sane can resume.
		signal_force_segv(SIGSEGV, me);
		return 0;
	}
	set_tsk_thread_flag(me, TIF_RESTOREALL);
	return 0;
}

long sys_debug_setcontext(unsigned long ctx, unsigned long ndbg, unsigned long dbg, unsigned long,
			  unsigned long, unsigned long, struct trap_frame *regs)
{
	struct task_struct *me = current;
	// The changes gather in locals, so an unknown operation or an unreadable entry returns with
	// nothing applied. Where entries disagree, the last one wins.
	u32 new_msr = regs->msr, new_dbcr0 = me->thread.debug_ctl0;
	for (unsigned long i = 0; i < ndbg; i++) {
		u32 op[2];
		if (copy_from_user(op, uptr<const void>((u32)dbg + (u32)i * 8), sizeof(op)))
			return -EFAULT;
		if (op[0] != 1) // only single-stepping
			return -EINVAL;
		if (op[1]) {
			new_msr |= MSR_DE;
			new_dbcr0 |= DBCR0_IDM | DBCR0_IC;
		} else {
			new_msr &= ~MSR_DE;
			new_dbcr0 &= ~(DBCR0_IDM | DBCR0_IC);
		}
	}
	// Set before context_restore, which builds the final MSR from the one in the frame and so
	// keeps the DE bit chosen here.
	regs->msr = new_msr;
	debug_ctl0_set(&me->thread, task_stack_info_of(me), new_dbcr0);
	auto *uc = uptr<const struct ucontext>((u32)ctx);
	u8 probe;
	if (!access_ok(uc, sizeof(*uc)) || copy_from_user(&probe, uc, 1) ||
	    copy_from_user(&probe, (const u8 __user *)uc + sizeof(*uc) - 1, 1))
		return -EFAULT;
	if (context_restore(uc, regs, 1)) {
		bad_frame_report("sys_debug_setcontext", (u32)ctx, regs);
		signal_force_segv(SIGSEGV, me);
		return 0;
	}
	(void)sigaltstack_update(&uc->uc_stack, nullptr, regs->gpr[1]);
	set_tsk_thread_flag(me, TIF_RESTOREALL);
	return 0;
}

// --- old-style entries -------------------------------------------------------------------

long sys_sigaction(unsigned long sig, unsigned long act, unsigned long oact, unsigned long,
			   unsigned long, unsigned long, struct trap_frame *)
{
	struct k_sigaction n, o;
	if (act) {
		struct old_sigaction_record r;
		if (copy_from_user(&r, uptr<const void>((u32)act), sizeof(r)))
			return -EFAULT;
		// The old record has a single mask word, so the upper signals are never blocked through
		// this call.
		n = {r.handler, r.flags, r.restorer, {r.mask, 0}};
	}
	int ret = sigaction_install((int)sig, act ? &n : nullptr, oact ? &o : nullptr);
	if (!ret && oact) {
		// Only the first mask word fits the old record; the second is not reported.
		struct old_sigaction_record r = {o.handler, o.mask[0], o.flags, o.restorer};
		if (copy_to_user(uptr<void>((u32)oact), &r, sizeof(r)))
			return -EFAULT;
	}
	return ret;
}

// Sleeps with a temporary mask and leaves restoring the old one to signal_deliver_pending, either
// through the handler's frame or directly.
long sys_sigsuspend(unsigned long mask, unsigned long, unsigned long, unsigned long, unsigned long,
			unsigned long, struct trap_frame *)
{
	struct task_struct *me = current;
	spin_lock_irq(&me->handlers->siglock);
	me->inherited.saved_sigmask = me->blocked_set;
	me->blocked_set.sig[0] = (u32)mask & ~SIG_KERNEL_ONLY_MASK;
	me->blocked_set.sig[1] = 0;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	my_stack_info()->local_flags |= TLF_RESTORE_SIGMASK;
	// Forces the signal check on the way out even if nothing is pending, since that is where the
	// saved mask is put back.
	set_tsk_thread_flag(me, TIF_SIGPENDING);
	// With a handler, syscall_restart_fixup turns this into EINTR; without one it rewinds nip, and
	// the program waits again with the same mask argument.
	return -ERESTARTNOHAND;
}

long sys_sigaltstack(unsigned long uss, unsigned long uoss, unsigned long, unsigned long, unsigned long,
			 unsigned long, struct trap_frame *regs)
{
	return sigaltstack_update(uptr<const void>((u32)uss), uptr<void>((u32)uoss), regs->gpr[1]);
}

}
