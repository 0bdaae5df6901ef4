// asm/processor.h: the per-task processor state kept while a task is
// switched out, and the settings the exception handlers consult. SPRG3
// points at the running task's copy; the assembly reaches its fields
// through asm-offsets.
#pragma once
#include <orvane/types.h>

extern "C" {
struct trap_frame;

struct arch_thread_state {
	u32 saved_ksp;                 // kernel stack pointer saved by the switch
	u32 stack_limit;               // stack base + 64: lowest usable address
	struct trap_frame *user_frame; // user registers at the stack top; null for kernel threads
	u32 user_limit;                // highest address user accesses accept
	u32 scratch[4];                // r11, r12, r13 and CR parked by the prologues
	u32 pgdir;                     // page directory the TLB-miss handlers walk for user addresses
	u32 dump_word;                 // set by the live-dump paths
	u32 debug_ctl0;                // DBCR0 image
	u32 pad0;
	u64 fp_regs[32];               // registers of the emulated FPU
	u64 fp_status;                 // FPSCR is the second word
	u32 fp_exception_mode;
	u32 unaligned_mode;
	u32 dabr;
	u32 spe_high[32];              // upper halves of the SPE registers
	u32 pad1;
	u64 spe_acc;
	u32 spe_status;                // SPEFSCR image
	s32 spe_used;
};
}

// Highest user address the access routines accept for user programs.
#define USER_LIMIT_DEFAULT 0xbfffffffu
#define KERNEL_BASE 0xc0000000u
#define THREAD_SIZE 8192u
