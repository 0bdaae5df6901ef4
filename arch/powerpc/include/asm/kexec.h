// asm/kexec.h (powerpc): the relocation code an image's hand-off copies
// into its control page. It runs from there at its physical address with
// (list head, control page's physical address, entry point), copies the
// image's pages into place and enters the new kernel.
#pragma once
#include <orvane/types.h>

extern "C" {
// The code, position-independent; its length in bytes follows it.
extern const u32 kexec_relocation_stub[];
extern const u32 kexec_relocation_stub_size;
}
