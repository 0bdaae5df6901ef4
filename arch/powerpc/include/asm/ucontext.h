// asm/ucontext.h: the user context of SA_SIGINFO handlers and swapcontext.
#pragma once
#include <orvane/types.h>
#include <asm/sigcontext.h>

struct user_altstack {
	u32 ss_sp;
	s32 ss_flags;
	u32 ss_size;
};
static_assert(sizeof(struct user_altstack) == 12);

struct ucontext {
	u32 uc_flags;
	u32 uc_link;
	struct user_altstack uc_stack;
	u32 pad[7];
	u32 uc_regs; // address of the machine context
	u32 uc_sigmask[2];
	u32 sigmask_rest[30];
	u32 pad2[3];
	struct mcontext uc_mcontext; // 16-byte aligned
};
static_assert(sizeof(struct ucontext) == 1184);
static_assert(__builtin_offsetof(struct ucontext, uc_regs) == 48);
static_assert(__builtin_offsetof(struct ucontext, uc_sigmask) == 52);
static_assert(__builtin_offsetof(struct ucontext, uc_mcontext) == 192);
