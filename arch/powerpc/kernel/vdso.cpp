// orvane:host-build
// The vDSO's kernel side that needs no board: the data page itself, the
// state the exec and the signal frames read, the system-call map, the
// placement rule of the area and the walk of the image's dynamic symbols.
// The start-up and the mapping are in vdso_setup.cpp.
#include <asm/vdso.h>
#include <asm/vdso_datapage.h>
#include <orvane/elf.h>
#include <orvane/mm_types.h>
#include <orvane/printk.h>
#include <orvane/string.h>

extern "C" {

// Holds the data page and the state that start-up fills in, and reads the ELF image through
// bounds-checked lookups. vdso_image_open must succeed before vdso_image_symbol is used, since it
// sets the symbol and string tables that the symbol walk relies on. The pointers handed back lie
// inside the image itself, so a caller that writes through them patches the image.
struct vdso_data vdso_data_page __attribute__((aligned(4096)));
unsigned int vdso_text_pages;
struct page **vdso_page_list;
int vdso_ready;
u32 vdso32_sigtramp;
u32 vdso32_rt_sigtramp;

// Bits count from the most significant end: call 33 is map[1], bit 0x40000000. Bits are only ever
// set here, so the map must start out zeroed.
void vdso_syscall_map_fill(u32 *map, const void *const *table, unsigned int count, const void *stub)
{
	for (unsigned int n = 0; n < count; n++)
		if (table[n] != stub)
			map[n >> 5] |= 0x80000000u >> (n & 31);
}

unsigned long vdso_area_base(unsigned long start)
{
	// Rounds up, leaving an aligned start alone; the mask works only for a power-of-two alignment.
	// The result may lie up to VDSO_AREA_ALIGN - 1 bytes higher, so the caller must reserve that
	// slack.
	return (start + VDSO_AREA_ALIGN - 1) & ~(unsigned long)(VDSO_AREA_ALIGN - 1);
}

const char *vdso_vma_label(struct vm_area_struct *vma)
{
	if (vma->vm_mm && vma->vm_start == vma->vm_mm->vdso_base)
		return "[vdso]";
	return nullptr;
}

int addr_in_gate_page(unsigned long) { return 0; }

int task_addr_in_gate_page(struct task_struct *, unsigned long) { return 0; }

struct vm_area_struct *task_gate_vma_lookup(struct task_struct *) { return nullptr; }

// --- the image ---------------------------------------------------------------

static const struct elf32_shdr *section_find(const u8 *base, unsigned long size, const char *name)
{
	auto *eh = (const struct elf32_hdr *)base;
	// The size test comes first because the later tests read the header. Each offset is compared
	// with size before it is subtracted, so the remaining room cannot wrap.
	if (size < sizeof(*eh) || eh->e_shentsize != sizeof(struct elf32_shdr) || eh->e_shoff > size ||
	    (unsigned long)eh->e_shnum * sizeof(struct elf32_shdr) > size - eh->e_shoff || eh->e_shstrndx >= eh->e_shnum)
		return nullptr;
	auto *sh = (const struct elf32_shdr *)(base + eh->e_shoff);
	const struct elf32_shdr *strs = &sh[eh->e_shstrndx];
	if (strs->sh_offset > size || strs->sh_size > size - strs->sh_offset)
		return nullptr;
	const char *names = (const char *)base + strs->sh_offset;
	unsigned long len = strlen(name);
	// Entry 0 is the reserved null section in ELF.
	for (unsigned int i = 1; i < eh->e_shnum; i++) {
		// The name needs len + 1 bytes inside the string table, as the comparison below includes
		// the NUL; that is also what keeps ".text" from matching ".text.x".
		if (sh[i].sh_name >= strs->sh_size || strs->sh_size - sh[i].sh_name <= len ||
		    sh[i].sh_offset > size || sh[i].sh_size > size - sh[i].sh_offset)
			continue;
		if (memcmp(names + sh[i].sh_name, name, len + 1) == 0)
			return &sh[i];
	}
	return nullptr;
}

void *vdso_image_section(const struct vdso_image *img, const char *name, unsigned long *size)
{
	const struct elf32_shdr *sh = section_find(img->base, img->size, name);
	if (!sh)
		return nullptr;
	// Left unwritten when the section is missing, so callers must test the returned pointer first.
	if (size)
		*size = sh->sh_size;
	return img->base + sh->sh_offset;
}

int vdso_image_open(struct vdso_image *img, u8 *base, unsigned long size)
{
	img->base = base;
	img->size = size;
	const struct elf32_shdr *sym = section_find(base, size, ".dynsym");
	const struct elf32_shdr *str = section_find(base, size, ".dynstr");
	if (!sym || !str) {
		printk(KERN_ERR "vDSO32: required symbol section not found\n");
		return -1;
	}
	img->dynsym = (struct elf32_sym *)(base + sym->sh_offset);
	img->nsyms = sym->sh_size / sizeof(struct elf32_sym);
	img->dynstr = (const char *)base + str->sh_offset;
	img->dynstr_size = str->sh_size;
	img->has_text = section_find(base, size, ".text") != nullptr;
	if (!img->has_text) {
		printk(KERN_ERR "vDSO32: the .text section was not found\n");
		return -1;
	}
	return 0;
}

// Names compare up to their version suffix; longer than 63 is cut.
struct elf32_sym *vdso_image_symbol(const struct vdso_image *img, const char *name)
{
	for (unsigned int i = 0; i < img->nsyms; i++) {
		struct elf32_sym *s = &img->dynsym[i];
		// Name offset 0 means a nameless symbol, which is also how alternatives_apply hides one.
		if (s->st_name == 0 || s->st_name >= img->dynstr_size)
			continue;
		char buf[64];
		const char *p = img->dynstr + s->st_name;
		unsigned long room = img->dynstr_size - s->st_name, n = 0;
		// Stops at '@', so "name@VERSION" is compared as "name"; room keeps an unterminated last
		// string from being read past the table.
		while (n < sizeof(buf) - 1 && n < room && p[n] && p[n] != '@') {
			buf[n] = p[n];
			n++;
		}
		buf[n] = 0;
		if (strcmp(buf, name) == 0)
			return s;
	}
	return nullptr;
}
}
