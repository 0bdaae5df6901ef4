// orvane:host-build
// No floating-point emulator yet: no word is an emulated FP instruction,
// so the program-check handler goes on to its own emulation and then to
// SIGILL.
#include <asm/emulators.h>
#include <orvane/errno.h>

extern "C" int fp_emulate_insn(struct trap_frame *) { return -ENOSYS; }
