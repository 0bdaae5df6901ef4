// include/orvane/kexec.h: the crash kernel. Optional: weak references that
// read null in an image without it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct trap_frame;

// The "crashkernel=" option: 0 and the region, or an error.
__weak int crashkernel_parse(char *cmdline, u64 system_ram, u64 *size, u64 *base);
struct task_struct;

// Nonzero when an oops of this task must hand over to the crash kernel.
__weak int crash_kexec_wanted(struct task_struct *tsk);
// Boots the crash kernel, when one is loaded.
__weak void crash_kexec(struct trap_frame *regs);
// Adds a line to the crash kernel's note about this kernel.
__weak void vmcoreinfo_append_str(const char *fmt, ...) __printf(1, 2);

// The installed images (null when none) and the VMCOREINFO note that
// /sys/kernel shows.
struct kexec_image;
extern struct kexec_image *kexec_loaded_image;
extern struct kexec_image *kexec_crash_loaded_image;
#define VMCOREINFO_BYTES 4096
#define VMCOREINFO_NOTE_BYTES 4132
extern u8 vmcoreinfo_elf_note[VMCOREINFO_NOTE_BYTES];
// The physical address of vmcoreinfo_elf_note.
unsigned long vmcoreinfo_note_phys(void);

// The processor's crash-notes area, filled when the system crashes; its
// physical address is shown in the CPU's "crash_notes" file.
#define CRASH_NOTE_BYTES 512
extern u8 crash_notes[CRASH_NOTE_BYTES];
unsigned long crash_notes_phys(void);
}
