// include/orvane/kexec.h: loading a second kernel, the jump into it, and the
// crash kernel with the notes this kernel leaves for its dump. Callers that
// may run in an image without it (the oops and panic paths) test the weak
// references for null.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/gfp.h>
#include <orvane/abi/kexec.h>

// An entry of an image's list: a page-aligned physical address and what it
// is. The architecture's relocation code walks the list.
typedef u32 kexec_entry;
#define KEXEC_ENTRY_DESTINATION 0x1u // following sources are copied here on
#define KEXEC_ENTRY_INDIRECTION 0x2u // the list goes on in this page
#define KEXEC_ENTRY_DONE 0x4u
#define KEXEC_ENTRY_SOURCE 0x8u // one page to the destination, which advances
// Entries of one list page; its last slot links to the next page.
#define KEXEC_ENTRIES_PER_PAGE 1023

// Segment memory ends below this; source pages at or above
// KEXEC_SOURCE_PFN_LIMIT are never used; a normal image's control pages end
// at or below KEXEC_CONTROL_PFN_LIMIT.
#define KEXEC_DESTINATION_MEMORY_LIMIT 0x3fffffffu
#define KEXEC_SOURCE_PFN_LIMIT 0x40000ul
#define KEXEC_CONTROL_PFN_LIMIT 0x3fffeul
#define KEXEC_CRASH_CONTROL_MEMORY_LIMIT 0x3fffffffu

extern "C" {
struct page;
struct trap_frame;
struct task_struct;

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

// sys_kexec_load: <orvane/syscalls.h>.
// The reboot call's kexec command: an error, or it does not return.
int kexec_reboot_into_image(void);

// Building and freeing images; exposed for the architecture and the tests.
[[nodiscard]] int kexec_image_alloc(struct kexec_image **out, u32 entry, u32 nr_segments,
				    const struct kexec_segment __user *segments);
void kexec_image_free(struct kexec_image *image);
[[nodiscard]] int kexec_entry_add(struct kexec_image *image, kexec_entry entry);
struct page *kexec_page_for_destination(struct kexec_image *image, gfp_t gfp, u32 destination);
struct page *kexec_control_pages_alloc(struct kexec_image *image, unsigned int order);
[[nodiscard]] int kexec_segment_load(struct kexec_image *image, const struct kexec_segment *segment);

// The architecture's half.
int kexec_arch_prepare(struct kexec_image *image);
void kexec_arch_cleanup(struct kexec_image *image);
// Quiets the machine for the crash kernel and saves this processor's note.
void kexec_arch_crash_shutdown(struct trap_frame *regs);
__noreturn void kexec_arch_jump(struct kexec_image *image);
// Fills a frame with the caller's registers.
void crash_capture_regs(struct trap_frame *regs);

// The "crashkernel=" option: 0 and the region, or -EINVAL.
__weak int crashkernel_parse(char *cmdline, u64 system_ram, u64 *size, u64 *base);
// Nonzero when an oops of this task must hand over to the crash kernel.
__weak int crash_kexec_wanted(struct task_struct *tsk);
// Boots the crash kernel, when one is loaded; returns otherwise.
__weak void crash_kexec(struct trap_frame *regs);
// Appends a line to the VMCOREINFO text; what does not fit is cut.
__weak void vmcoreinfo_add_line(const char *fmt, ...) __printf(1, 2);
// The same for a line of len characters of text and a number, as
// "%s%lu\n" (or with is_signed "%s%ld\n", with hex "%s%lx\n") would give
// it: the boot's fixed lines need no formatter.
void vmcoreinfo_add_number(const char *text, size_t len, unsigned long value, bool is_signed, bool hex);
// Appends one ELF note (header, padded name, padded data); returns the
// byte after it.
u8 *elf_note_append(u8 *buf, const char *name, u32 type, const void *data, u32 len);
// At a crash: the crash time, then the note built from the text.
void vmcoreinfo_note_finish(void);
// The processor's "CORE" note for the dump; only processor 0 is kept.
void crash_note_save_cpu(struct trap_frame *regs, int cpu);
// Start-up calls.
int crash_notes_alloc(void);
int vmcoreinfo_boot_fill(void);

struct resource;
// The crash-kernel region (inclusive), reserved by the board set-up from
// "crashkernel=" or the tree; start equal to end when none.
extern struct resource crashk_res;
struct mutex;
// Held by a load; only ever tried, so a reboot or a crash during a load
// fails at once.
extern struct mutex kexec_lock;
// The installed images (null when none), swapped in whole.
extern struct kexec_image *kexec_loaded_image;
extern struct kexec_image *kexec_crash_loaded_image;

#define VMCOREINFO_BYTES 4096
#define VMCOREINFO_NOTE_NAME "VMCOREINFO"
// Header (12), "VMCOREINFO" padded (12), the text, the empty note (12).
#define VMCOREINFO_NOTE_BYTES (12 + 12 + VMCOREINFO_BYTES + 12)
static_assert(VMCOREINFO_NOTE_BYTES == 4132);
extern char vmcoreinfo_text[VMCOREINFO_BYTES];
extern u32 vmcoreinfo_text_size;
extern u8 vmcoreinfo_elf_note[VMCOREINFO_NOTE_BYTES];
// The physical address of vmcoreinfo_elf_note (/sys/kernel/vmcoreinfo).
unsigned long vmcoreinfo_note_phys(void);

// The process-status record of the "CORE" note: the process id at 24, the
// 48 register words at 72.
#define CRASH_PRSTATUS_BYTES 268
#define CRASH_PRSTATUS_PID 24
#define CRASH_PRSTATUS_REGS 72
// One "CORE" note (12 + 8 + 268) and the empty note after it.
#define CRASH_NOTE_BYTES (12 + 8 + CRASH_PRSTATUS_BYTES + 12)
// The processor's crash-notes buffer (null when the boot could not get
// one); its physical address is the CPU's "crash_notes" file.
extern u8 *crash_notes_buffer;
unsigned long crash_notes_phys(void);
}
