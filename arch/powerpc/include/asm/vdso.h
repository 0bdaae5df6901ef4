// asm/vdso.h: the vDSO, the shared object every 32-bit program gets at
// exec: its text pages (an image prelinked at VDSO32_LBASE, carried in the
// kernel image) followed by the data page (asm/vdso_datapage.h).
#pragma once
#include <orvane/abi/vdso.h>

#define VDSO32_LBASE 0x100000u
// The area asked for at exec is this much larger than the pages, so that
// its start can be rounded up to the alignment.
#define VDSO_AREA_ALIGN 0x10000u
// read, exec, may-read, may-write, may-exec, always dump
#define VDSO_AREA_FLAGS 0x04000075u

#ifndef __ASSEMBLY__
#include <orvane/types.h>

extern "C" {
struct binprm;
struct page;
struct vm_area_struct;
struct task_struct;
struct mm_struct;
struct elf32_sym;

// 1, or 0 when the image could not be prepared (no vDSO then).
extern unsigned int vdso_text_pages;
// The text pages, the data page, then null: the special mapping's pages.
extern struct page **vdso_page_list;
extern int vdso_ready;
// Offsets of the signal-return trampolines from the vDSO base; 0 when the
// image has none, and the frames then carry their own.
extern u32 vdso32_sigtramp;
extern u32 vdso32_rt_sigtramp;

// Start-up: prepares the image and the data page (architecture level).
int vdso_start_up(void);
// Maps the vDSO into the new address space and records its base (the
// AT_SYSINFO_EHDR value): 0 or an error; 0 without a vDSO.
int vdso_map_into_process(struct binprm *bprm, int has_interp);
// "[vdso]" for the area at the address space's vDSO base, else null.
const char *vdso_vma_label(struct vm_area_struct *vma);
// No gate page on this platform.
int addr_in_gate_page(unsigned long addr);
int task_addr_in_gate_page(struct task_struct *task, unsigned long addr);
struct vm_area_struct *task_gate_vma_lookup(struct task_struct *task);

// The pieces of the start-up that need no board, for the host tests.
// Sets bit n of the map when slot n of the table is not the stub.
void vdso_syscall_map_fill(u32 *map, const void *const *table, unsigned int count, const void *stub);
// The vDSO base in an area found at start: its start rounded up.
unsigned long vdso_area_base(unsigned long start);

// An image in kernel memory and its dynamic symbols.
struct vdso_image {
	u8 *base;
	unsigned long size;
	struct elf32_sym *dynsym;
	unsigned int nsyms;
	const char *dynstr;
	unsigned long dynstr_size;
	bool has_text;
};
// Finds the sections the start-up needs: 0, or -1 after its message.
int vdso_image_open(struct vdso_image *img, u8 *base, unsigned long size);
// The dynamic symbol of that name (compared up to a version suffix).
struct elf32_sym *vdso_image_symbol(const struct vdso_image *img, const char *name);
// The section's contents in the image, or null.
void *vdso_image_section(const struct vdso_image *img, const char *name, unsigned long *size);
}
#endif
