// No image loader yet, so no hand-off reaches the copy; were one to, every
// word branches to itself and the processor stops where it landed rather
// than run into an image that is not there.
#include <asm/kexec.h>

#define SELF 0x48000000u // b .
#define SELF4 SELF, SELF, SELF, SELF
#define SELF16 SELF4, SELF4, SELF4, SELF4

extern "C" {
// 316 bytes, the size of the real code.
alignas(4) const u32 kexec_relocation_stub[79] = {SELF16, SELF16, SELF16, SELF16, SELF4, SELF4, SELF4, SELF, SELF, SELF};
const u32 kexec_relocation_stub_size = sizeof(kexec_relocation_stub);
}
