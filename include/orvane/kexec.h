// include/orvane/kexec.h: the crash kernel. Optional: weak references that
// read null in an image without it.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>

// An entry of an image's list: a page-aligned physical address and what it
// is. The architecture's relocation code walks the list.
typedef u32 kexec_entry;
#define KEXEC_ENTRY_DESTINATION 0x1u // following sources are copied here on
#define KEXEC_ENTRY_INDIRECTION 0x2u // the list goes on in this page
#define KEXEC_ENTRY_DONE 0x4u
#define KEXEC_ENTRY_SOURCE 0x8u // one page to the destination, which advances
#define KEXEC_SEGMENT_MAX 16

extern "C" {
struct page;

struct kexec_segment {
	const void __user *buf;
	u32 bufsz;
	u32 mem; // physical
	u32 memsz;
};

// A loaded image, normal or crash.
struct kexec_image {
	kexec_entry entry_head;
	kexec_entry *entry_cursor; // the last written entry
	kexec_entry *entry_last;   // the last usable slot of the list page
	u32 destination;
	u32 entry_point; // physical
	struct page *control_code_page; // for the architecture's relocation code
	struct page *swap_page;
	u32 segment_count;
	struct kexec_segment segments[KEXEC_SEGMENT_MAX];
	struct list_head control_pages;
	struct list_head destination_pages;
	struct list_head unusable_pages;
	u32 next_control_address;
	unsigned int is_crash : 1;
};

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
