// asm/emulators.h: the software completions of instructions the e500 core
// hands to the kernel: unaligned accesses, the classic floating-point
// instructions it lacks, and the special cases of its SPE floating point.
// The trap handlers call them with the exception's frame.
#pragma once

extern "C" {
struct trap_frame;

// Unaligned access at the frame's DEAR: 1 emulated (nip not advanced),
// 0 not handled, -EFAULT, or -EINVAL for an SPE form it does not know.
int fix_alignment(struct trap_frame *regs);

// A classic floating-point instruction on the task's saved FP state:
// 0 done (nip advanced), 1 done with an enabled FP exception signalled,
// -EFAULT, or -ENOSYS when the word is no emulated FP instruction.
int fp_emulate_insn(struct trap_frame *regs);

// Completes an SPE floating-point instruction the hardware refused:
// 0 done (nip not advanced; moved back by 4 to re-issue), -EFAULT,
// -EINVAL (no SPE instruction), -ENOSYS (unsupported).
int spe_fp_emulate(struct trap_frame *regs);
// Rounds the truncated result of the instruction at nip in the directed
// rounding modes: 0, -EFAULT, -EINVAL, or -ENOSYS for compares.
int spe_round_fixup(struct trap_frame *regs);
// The operand class of an SPE floating-point instruction word.
int spe_insn_class(unsigned long insn);
// Set at start-up on core revisions that need an SPE instruction the
// emulation cannot complete re-issued to the hardware.
extern int spe_reissue_erratum;
}

// spe_insn_class results.
#define SPE_CLASS_NONE 0
#define SPE_CLASS_AB 1
#define SPE_CLASS_A 2
#define SPE_CLASS_B 3
#define SPE_CLASS_CMP 4
