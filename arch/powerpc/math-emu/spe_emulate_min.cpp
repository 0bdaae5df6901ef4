// orvane:host-build
// No SPE floating-point emulation yet: every instruction is unsupported,
// so the SPE handlers send SIGFPE instead of claiming a result.
#include <asm/emulators.h>
#include <orvane/errno.h>

extern "C" {
int spe_fp_emulate(struct trap_frame *) { return -ENOSYS; }
int spe_round_fixup(struct trap_frame *) { return -ENOSYS; }
int spe_insn_class(unsigned long) { return SPE_CLASS_NONE; }
}
