// No image loader yet: no image is ever installed, and the VMCOREINFO note
// stays empty until a crash image could read it.
#include <orvane/kexec.h>
#include <asm/page.h>

extern "C" {
struct kexec_image *kexec_loaded_image;
struct kexec_image *kexec_crash_loaded_image;
u8 vmcoreinfo_elf_note[VMCOREINFO_NOTE_BYTES] __attribute__((aligned(4)));

unsigned long vmcoreinfo_note_phys(void) { return (unsigned long)__pa(vmcoreinfo_elf_note); }
u8 crash_notes[CRASH_NOTE_BYTES] __attribute__((aligned(4)));

unsigned long crash_notes_phys(void) { return (unsigned long)__pa(crash_notes); }
}
