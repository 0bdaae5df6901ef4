// include/orvane/abi/sigcontext.h: what a signal handler finds on its stack.
// User space on this kernel is 32-bit PowerPC only, so these are that
// processor's layouts, one set: the machine context, the context records of
// both handler kinds and the two frames. Words are big-endian on the board.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/signal.h>

// Machine context: the 48-word register image (words 0-43 are the
// exception frame, 33 the MSR word), the FP area, the return trampoline
// and the SPE area.
#define MCTX_NGREG 48
#define MCTX_FP_BYTES 264
#define MCTX_SPE_BYTES 136
#define MCTX_MSR 33
struct mcontext {
	abi_u32 gregs[MCTX_NGREG];
	abi_u64 fpregs[33]; // 32 registers, then the FP status (FPSCR in its second word)
	abi_u32 tramp[2];
	abi_u32 spe_high[32];
	abi_u64 spe_acc;
	abi_u32 spefscr;
	abi_u32 vreserved[97];
};
ABI_ASSERT(sizeof(struct mcontext) == 992);
ABI_ASSERT(__builtin_offsetof(struct mcontext, fpregs) == 192);
ABI_ASSERT(__builtin_offsetof(struct mcontext, tramp) == 456);
ABI_ASSERT(__builtin_offsetof(struct mcontext, spe_high) == 464);
ABI_ASSERT(__builtin_offsetof(struct mcontext, spefscr) == 600);

// What a handler without SA_SIGINFO gets in r4.
struct sigcontext {
	abi_u32 reserved[3];
	abi_u32 oldmask_high;
	abi_s32 signal;
	abi_u32 handler;
	abi_u32 oldmask;
	abi_u32 regs; // address of the machine context
};
ABI_ASSERT(sizeof(struct sigcontext) == 32);
ABI_ASSERT(__builtin_offsetof(struct sigcontext, oldmask) == 24);

// The user context of SA_SIGINFO handlers and swapcontext.
struct ucontext {
	abi_u32 uc_flags;
	abi_u32 uc_link;
	struct user_altstack uc_stack;
	abi_u32 pad[7];
	abi_u32 uc_regs; // address of the machine context
	abi_u32 uc_sigmask[2];
	abi_u32 sigmask_rest[30];
	abi_u32 pad2[3];
	struct mcontext uc_mcontext; // 16-byte aligned
};
ABI_ASSERT(sizeof(struct ucontext) == 1184);
ABI_ASSERT(__builtin_offsetof(struct ucontext, uc_regs) == 48);
ABI_ASSERT(__builtin_offsetof(struct ucontext, uc_sigmask) == 52);
ABI_ASSERT(__builtin_offsetof(struct ucontext, uc_mcontext) == 192);

// The frame of a handler without SA_SIGINFO.
struct classic_signal_frame {
	struct sigcontext sctx;
	struct mcontext mctx;
	abi_u32 spare[56];
};
ABI_ASSERT(sizeof(struct classic_signal_frame) == 1248);

// The frame of an SA_SIGINFO handler.
struct rt_signal_frame {
	struct siginfo info;
	struct ucontext uc;
	abi_u32 spare[56];
};
ABI_ASSERT(sizeof(struct rt_signal_frame) == 1536);
ABI_ASSERT(__builtin_offsetof(struct rt_signal_frame, uc.uc_mcontext) == 320);

// Stack room the handler gets below its frame for its own call frame.
#define SIGNAL_FRAME_GAP 64
#define RT_SIGNAL_FRAME_GAP 80
