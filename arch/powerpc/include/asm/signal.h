// asm/signal.h: the 32-bit signal frames and the architecture's signal
// entry points.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/signal.h>
#include <asm/sigcontext.h>
#include <asm/ucontext.h>

// The frames, their records and the gaps below them: abi/sigcontext.h.

// The trampoline's two instructions: li r0, N and sc.
#define TRAMP_LI_R0 0x38000000u
#define TRAMP_SC 0x44000002u
#define NR_sigreturn 119
#define NR_rt_sigreturn 172

extern "C" {
struct trap_frame;
struct k_sigaction;
struct sigset_words;

int signal_deliver_pending(struct trap_frame *regs);
u32 signal_frame_alloc(const struct k_sigaction *ka, const struct trap_frame *regs, u32 frame_size);
void signal_mask_set(const struct sigset_words *mask);
int user_regs_save(struct trap_frame *regs, struct mcontext __user *frame, int sigret);
int user_regs_restore(struct trap_frame *regs, const struct mcontext __user *sr, int sig);
int context_restore(const struct ucontext __user *ucp, struct trap_frame *regs, int sig);

long sys_sigreturn(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		   struct trap_frame *regs);
long sys_rt_sigreturn(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		      struct trap_frame *regs);
long swapcontext_syscall(unsigned long old_ctx, unsigned long new_ctx, unsigned long ctx_size, unsigned long,
			 unsigned long, unsigned long, struct trap_frame *regs);
long full_swapcontext_syscall(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			      unsigned long, struct trap_frame *);
long sys_debug_setcontext(unsigned long ctx, unsigned long ndbg, unsigned long dbg, unsigned long, unsigned long,
			  unsigned long, struct trap_frame *regs);
long old_sigaction_syscall(unsigned long sig, unsigned long act, unsigned long oact, unsigned long,
			   unsigned long, unsigned long, struct trap_frame *regs);
long sigsuspend_syscall(unsigned long mask, unsigned long, unsigned long, unsigned long, unsigned long,
			unsigned long, struct trap_frame *regs);
long sigaltstack_syscall(unsigned long uss, unsigned long uoss, unsigned long, unsigned long, unsigned long,
			 unsigned long, struct trap_frame *regs);
}
