// asm/ptrace.h: the register frame of an exception or system call. Its 44
// words are what ptrace and the signal frames show user space, so the order
// is fixed; the entry code reaches the fields through asm-offsets.
#pragma once
#include <orvane/types.h>

extern "C" {
struct trap_frame {
	u32 gpr[32];        // r13..r31 valid only in a full frame (trap bit 0 clear)
	u32 nip;            // interrupted instruction
	u32 msr;            // MSR at the interruption, WE cleared
	u32 entry_r3;       // r3 at system-call entry, for restarts
	u32 ctr;
	u32 lr;
	u32 xer;
	u32 cr;             // CR0[SO] carries a system call's error flag
	u32 reserved;
	u32 trap;           // vector number | level bits; bit 0: partial frame
	u32 dear;
	u32 esr;
	u32 syscall_result; // raw result of the last system call
};

// State a critical, debug or machine-check prologue keeps after the frame,
// so the interrupted normal-level sequence continues unharmed.
struct level_frame_state {
	u32 mas0, mas1, mas2, mas3, mas6, mas7;
	u32 srr0, srr1, csrr0, csrr1, dsrr0, dsrr1;
	u32 stack_limit; // the interrupted thread's kernel-stack limit
};

struct level_trap_frame {
	struct trap_frame regs;
	struct level_frame_state level;
};
}

static_assert(sizeof(struct trap_frame) == 44 * 4);
static_assert(__builtin_offsetof(struct trap_frame, nip) == 32 * 4);
static_assert(__builtin_offsetof(struct trap_frame, cr) == 38 * 4);
static_assert(__builtin_offsetof(struct trap_frame, trap) == 40 * 4);
static_assert(__builtin_offsetof(struct trap_frame, syscall_result) == 43 * 4);
static_assert(__builtin_offsetof(struct level_trap_frame, level) == 44 * 4);

// A frame follows a 16-byte stack-frame header (back chain, link word,
// the "regs" marker the call-trace walker looks for, padding).
#define STACK_FRAME_OVERHEAD 16
#define STACK_FRAME_REGS_MARKER 0x72656773u
#define INT_FRAME_SIZE 192
#define LEVEL_FRAME_SIZE 256
static_assert(STACK_FRAME_OVERHEAD + sizeof(struct trap_frame) <= INT_FRAME_SIZE);
static_assert(STACK_FRAME_OVERHEAD + sizeof(struct level_trap_frame) <= LEVEL_FRAME_SIZE);

// Trap codes: vector number plus level bits.
#define TRAP_PARTIAL 0x1u
#define TRAP_LEVEL_CRIT 0x2u
#define TRAP_LEVEL_MCHECK 0x4u
#define TRAP_LEVEL_DEBUG 0x8u

#define CR0_SO 0x10000000u

// What portable code reads of a frame, by meaning rather than register.
static inline unsigned long user_stack_pointer(const struct trap_frame *regs) { return regs->gpr[1]; }
static inline unsigned long instruction_pointer(const struct trap_frame *regs) { return regs->nip; }
// Whether the frame is a system call's (vector 0xc00, whatever the level
// bits), then its number and its arguments (r0; r3 up).
static inline bool trap_is_syscall(const struct trap_frame *regs) { return (regs->trap & ~0xfu) == 0xc00u; }
static inline long syscall_get_nr(const struct trap_frame *regs) { return (s32)regs->gpr[0]; }
static inline unsigned long syscall_get_arg(const struct trap_frame *regs, unsigned int i) { return regs->gpr[3 + i]; }

// Word i of a frame as user space sees it (signal contexts, the tracer,
// core dumps). Only a storage or alignment fault sets DEAR for its own
// entry, and only those and a program check set ESR; every other entry (a
// system call, an interrupt) finds older values in the two words, maybe a
// kernel access's, so they read 0 there.
static inline u32 frame_user_word(const struct trap_frame *f, unsigned int i)
{
	u32 vector = f->trap & ~0xfu;
	if (i == __builtin_offsetof(struct trap_frame, dear) / 4)
		return vector == 0x300 || vector == 0x400 || vector == 0x600 ? f->dear : 0;
	if (i == __builtin_offsetof(struct trap_frame, esr) / 4)
		return vector == 0x300 || vector == 0x600 || vector == 0x700 ? f->esr : 0;
	return ((const u32 *)f)[i];
}

static inline bool user_mode(const struct trap_frame *f) { return (f->msr & 0x4000u) != 0; }
static inline bool frame_is_full(const struct trap_frame *f) { return !(f->trap & TRAP_PARTIAL); }
