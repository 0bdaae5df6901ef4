// asm/sigcontext.h: the register image a signal handler finds on its stack.
// User-visible layout: offsets are fixed, words big-endian on the board.
#pragma once
#include <orvane/types.h>

// Machine context: the 48-word register image (words 0-43 are the
// trap_frame, 33 the MSR word), the FP area, the return trampoline and the
// SPE area.
#define MCTX_NGREG 48
#define MCTX_FP_BYTES 264
#define MCTX_SPE_BYTES 136
struct mcontext {
	u32 gregs[MCTX_NGREG];
	u64 fpregs[33]; // 32 registers, then the FP status (FPSCR in its second word)
	u32 tramp[2];
	u32 spe_high[32];
	u64 spe_acc;
	u32 spefscr;
	u32 vreserved[97];
};
static_assert(sizeof(struct mcontext) == 992);
static_assert(__builtin_offsetof(struct mcontext, fpregs) == 192);
static_assert(__builtin_offsetof(struct mcontext, tramp) == 456);
static_assert(__builtin_offsetof(struct mcontext, spe_high) == 464);
static_assert(__builtin_offsetof(struct mcontext, spefscr) == 600);

#define MCTX_MSR 33

struct sigcontext {
	u32 reserved[3];
	u32 oldmask_high;
	s32 signal;
	u32 handler;
	u32 oldmask;
	u32 regs; // address of the machine context
};
static_assert(sizeof(struct sigcontext) == 32);
static_assert(__builtin_offsetof(struct sigcontext, oldmask) == 24);
