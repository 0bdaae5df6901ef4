// asm/signal.h: the 32-bit signal frames and the architecture's signal
// entry points.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/sigcontext.h>
#include <asm/ucontext.h>
#include <orvane/syscalls.h>

// The frames, their records and the gaps below them: abi/sigcontext.h.

// The trampoline's two instructions: li r0, N and sc.
#define TRAMP_LI_R0 0x38000000u
#define TRAMP_SC 0x44000002u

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

}
