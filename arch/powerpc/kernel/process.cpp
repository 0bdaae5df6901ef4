// Thread state of the e500: the child's kernel stack at fork, a new
// program's registers at exec, the architecture's part of a task switch,
// lazy SPE ownership, the data breakpoint and the fork, clone, vfork and
// execve system-call bodies, and kernel_thread's fork.
#include <orvane/types.h>
#include <orvane/string.h>
#include <orvane/words_copy.h>
#include <asm/tail_branch.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/fork.h>
#include <orvane/mm_types.h>
#include <orvane/namei.h>
#include <asm/debug_ctl.h>
#include <asm/mmu_context.h>
#include <asm/reg.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/switch-task.h>
#include <asm/machdep.h>
#include <asm/cache.h>
#include <asm/cache-insn.h>
#include <asm/copy-thread.h>
#include <asm/syscall.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/random.h>
#include <orvane/mm.h>
#include <orvane/personality.h>
#include <orvane/signal.h>

extern "C" {
struct task_struct *fpu_owner;
u32 loaded_dabr;
}


static unsigned long stack_base(const struct task_struct *p) { return (unsigned long)p->kernel_stack; }

// 0, for copy_thread to return after the report.
noinline int partial_frame_report(const char *who)
{
	printk(KERN_CRIT "%s: partial register set\n", who);
	return 0;
}

static void warn_partial(const struct trap_frame *regs, const char *who)
{
	if (!frame_is_full(regs))
		partial_frame_report(who);
}

extern "C" noinline int copy_thread(unsigned long clone_flags, unsigned long usp, unsigned long, struct task_struct *p,
			   struct trap_frame *regs)
{
	copy_thread_frames(clone_flags, usp, p, p->kernel_stack, &p->thread, regs);
	// A frameless leaf: a partial parent frame is reported last, by a
	// branch (nothing the copy does shows before the report).
	if (unlikely(!frame_is_full(regs)))
		tail_branch1(partial_frame_report, (const char *)"copy_thread");
	return 0;
}

extern "C" void start_thread(struct trap_frame *regs, unsigned long nip, unsigned long sp)
{
	struct arch_thread_state *t = &current->thread;
	if (!t->user_frame)
		t->user_frame =
			&((struct stack_trap_frame *)(stack_base(current) + THREAD_SIZE - INT_FRAME_SIZE))->regs;
	memset(regs->gpr, 0, sizeof(regs->gpr));
	regs->gpr[1] = (u32)sp;
	regs->nip = (u32)nip;
	regs->msr = MSR_USER_START;
	regs->trap &= ~TRAP_PARTIAL;
	regs->ctr = regs->lr = regs->xer = regs->cr = regs->reserved = 0;
	// The whole frame is the new program's: the system-call exit loads every
	// register from it, so no value of the old image or of the kernel (an
	// exec from kernel mode) reaches the program.
	set_tsk_thread_flag(current, TIF_RESTOREALL);
	// Started from a frame below the stack top (an exec from kernel mode):
	// the first system call sets up the top frame's header.
	if (regs != t->user_frame)
		set_tsk_thread_flag(current, TIF_FRAME_SETUP);
	discard_lazy_state();
	memset(t->fp_regs, 0, sizeof(t->fp_regs));
	t->fp_status &= 0xffffffff00000000ull; // the FPSCR is the second word
	memset(t->spe_high, 0, sizeof(t->spe_high));
	t->spe_acc = 0;
	t->spe_status = 0;
	// The register too: the task runs on without a switch, which is where
	// the register is loaded, and it may have come from a kernel thread
	// whose switches left another task's value there.
	mtspr(SPRN_SPEFSCR, 0);
	t->spe_used = 0;
}

// The incoming task's own address space: the miss handlers walk its page
// directory, and a space other than the one in use gets its MMU context.
// A leaf: the context's switch is a branch, not a call in a frame.
extern "C" noinline void sched_mm_activate(struct mm_struct *prev_active, struct task_struct *next)
{
	struct mm_struct *mm = next->addr_space;
	next->thread.pgdir = (u32)(unsigned long)mm->pgd;
	if (mm != prev_active)
		tail_branch2(switch_mmu_context, prev_active ? &prev_active->context : nullptr, &mm->context);
}

extern "C" struct task_struct *arch_switch_task(struct task_struct *prev, struct task_struct *next)
{
	return arch_switch_task_inline(prev, &prev->thread, next, &next->thread);
}

extern "C" void fp_state_sync(struct task_struct *tsk)
{
	struct trap_frame *f = tsk->thread.user_frame;
	if (f && (f->msr & MSR_FP))
		giveup_fpu(tsk);
}

extern "C" void spe_state_sync(struct task_struct *tsk)
{
	struct trap_frame *f = tsk->thread.user_frame;
	if (f && (f->msr & MSR_SPE))
		giveup_spe(tsk);
}
EXPORT_SYMBOL(fp_state_sync);
EXPORT_SYMBOL(spe_state_sync);

static noinline void fork_copy_state_sync(struct task_struct *tsk)
{
	fp_state_sync(tsk);
	spe_state_sync(tsk);
}

// A frameless leaf for the running task: a task without user registers
// (every kernel thread) has nothing to write back; one with them hands the
// child its SPEFSCR, live in the register since its switch, and only one
// with registers in the FP or SPE unit takes the call.
extern "C" noinline void arch_prepare_fork_copy(struct task_struct *tsk)
{
	struct trap_frame *f = tsk->thread.user_frame;
	if (!f)
		return;
	tsk->thread.spe_status = (u32)mfspr(SPRN_SPEFSCR);
	if (unlikely(f->msr & (MSR_FP | MSR_SPE)))
		tail_branch1(fork_copy_state_sync, tsk);
}

extern "C" void enable_kernel_fp(void) { giveup_fpu(fpu_owner); }
extern "C" void enable_kernel_spe(void) { giveup_spe(spe_owner); }
EXPORT_SYMBOL(enable_kernel_fp);
EXPORT_SYMBOL(enable_kernel_spe);

extern "C" void arch_thread_exit(struct task_struct *tsk)
{
	if (fpu_owner == tsk)
		fpu_owner = nullptr;
	if (spe_owner == tsk)
		spe_owner = nullptr;
}

extern "C" void discard_lazy_state(void) { arch_thread_exit(current); }

extern "C" int dabr_load(unsigned long dabr)
{
	loaded_dabr = (u32)dabr;
	if (ppc_md.data_breakpoint_set)
		return ppc_md.data_breakpoint_set(dabr);
	mtspr(SPRN_DAC1, dabr);
	return 0;
}

extern "C" void arch_thread_flush_on_exec(void)
{
	discard_lazy_state();
	struct arch_thread_state *t = &current->thread;
	// A kernel thread's fork left these unwritten; from here on the task
	// can fault into a dump or be attached before start_thread runs.
	if (!t->user_frame) {
		memset(t->fp_regs, 0, sizeof(t->fp_regs));
		memset(t->spe_high, 0, sizeof(t->spe_high));
		t->spe_acc = 0;
		t->spe_status = 0;
		t->spe_used = 0;
	}
	if (t->dabr) {
		t->dabr = 0;
		dabr_load(0);
		debug_ctl0_set(&current->thread, task_stack_info_of(current),
			       t->debug_ctl0 & ~(u32)(DBCR0_DAC1R | DBCR0_DAC1W));
	}
}

extern "C" void arch_release_thread(struct task_struct *) {}

// The full-register wrappers saved r13..r31, so the frame is complete here.
extern "C" long sys_fork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			 unsigned long, struct trap_frame *regs)
{
	warn_partial(regs, "sys_fork");
	return do_fork_task(SIGCHLD, regs->gpr[1], regs, 0, nullptr, nullptr);
}

extern "C" long sys_vfork(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			  unsigned long, struct trap_frame *regs)
{
	warn_partial(regs, "sys_vfork");
	return do_fork_task(CLONE_VFORK | CLONE_VM | SIGCHLD, regs->gpr[1], regs, 0, nullptr, nullptr);
}

// (flags, new stack, parent tid address, TLS, child tid address); the TLS
// reaches copy_thread through the frame's r6.
extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, unsigned long parent_tidptr,
			  unsigned long, unsigned long child_tidptr, unsigned long, struct trap_frame *regs)
{
	warn_partial(regs, "sys_clone");
	if (!newsp)
		newsp = regs->gpr[1];
	return do_fork_task(clone_flags, newsp, regs, 0, (int __user *)parent_tidptr, (int __user *)child_tidptr);
}

extern "C" long sys_execve(unsigned long filename, unsigned long argv, unsigned long envp, unsigned long,
			       unsigned long, unsigned long, struct trap_frame *regs)
{
	char *name = getname((const char __user *)filename);
	if (IS_ERR(name))
		return PTR_ERR(name);
	fp_state_sync(current);
	spe_state_sync(current);
	int err = exec_binary_file(name, (char __user *__user *)argv, (char __user *__user *)envp, regs);
	putname(name);
	return err;
}

// The fork of the clone call from kernel mode, without the system-call
// entry and exit around it: the frame is the one that entry would have
// made (kernel mode, full, the clone flags as the entry's r3) with the
// child's start in place of the return address, and fn and arg in r30 and
// r31, which the fork return path restores. Nothing else of the caller's
// registers reaches the child: copy_thread knows the frame by its start
// address, takes just those words and clears the rest of the child's
// copy, so they are not written here. A kernel-mode call has no entry or
// exit work of its own (the kernel does not preempt at the return, tracing
// and secure computing are about user calls), so the caller's own system
// call keeps its one-shot flags and trace stops.
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	unsigned long clone_flags = flags | CLONE_VM | CLONE_UNTRACED;
	struct trap_frame regs;
	regs.gpr[1] = (u32)(unsigned long)__builtin_frame_address(0);
	regs.gpr[30] = (u32)(unsigned long)fn;
	regs.gpr[31] = (u32)(unsigned long)arg;
	regs.nip = (u32)(unsigned long)&kernel_thread_start;
	regs.msr = (u32)arch_local_save_flags() & ~(u32)MSR_WE;
	regs.entry_r3 = (u32)clone_flags;
	regs.trap = 0xc00;
	return do_fork_kernel(clone_flags, &regs);
}
EXPORT_SYMBOL(kernel_thread);
