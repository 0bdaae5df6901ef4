// asm/kexec.h (powerpc): the machine half of kexec. The relocation code an
// image's hand-off copies into its control page runs from there at its
// physical address with (list head, control page's physical address, entry
// point), copies the image's pages into place and enters the new kernel
// with this boot's tree and board record. The crash shutdown runs the
// handlers drivers registered, stepping over one that faults.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct trap_frame;
struct kexec_image;

// The code, position-independent; its length in bytes follows it.
extern const u32 kexec_relocation_stub[];
extern const u32 kexec_relocation_stub_size;

typedef void (*crash_shutdown_t)(void);
#define CRASH_HANDLER_MAX 2
// 0 when registered (or removed), 1 when the table is full (or the
// handler was not there).
int crash_shutdown_register(crash_shutdown_t handler);
int crash_shutdown_unregister(crash_shutdown_t handler);
// True when [start, start + size) meets the crash-kernel region.
bool crashk_overlaps(u64 start, u64 size);
// Quiets every interrupt line before a jump.
void kexec_mask_irqs(void);
void default_crash_shutdown(struct trap_frame *regs);
__noreturn void default_kexec_jump(struct kexec_image *image);

// Return address, r1, r2, CR, r13-r31.
#define CRASH_JMP_WORDS 23
int setjmp(long *buf) __attribute__((returns_twice));
__noreturn void longjmp(long *buf, int value);
}
