// orvane:host-build
// Module relocation: the branch-stub sections and the RELA types a module
// object may carry. A 24-bit branch reaches 32 MB; farther targets go
// through a 16-byte stub that loads the target into CTR.
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/sort.h>

namespace {

// Sizes a module's two branch-stub sections before its memory is laid out, then patches its RELA
// entries once the section addresses are known. module_size_plt_sections counts the distinct
// 24-bit branches into .plt and .init.plt sizes and leaves both section indices in the module.
// module_apply_rela later uses those indices to pick the section in which stub_for finds or writes
// a stub. Sizing therefore has to come first, and the stub memory must start out zeroed, because a
// zero word marks a free slot.
int rela_cmp(const void *a, const void *b)
{
	const elf32_rela *x = (const elf32_rela *)a, *y = (const elf32_rela *)b;
	// Larger first; equal (symbol, type, addend) entries become adjacent.
	if (x->r_info != y->r_info)
		return x->r_info < y->r_info ? 1 : -1;
	if (x->r_addend != y->r_addend)
		return x->r_addend < y->r_addend ? 1 : -1;
	return 0;
}

unsigned int count_stubs(elf32_rela *rela, unsigned int num)
{
	// Sorting puts equal entries side by side, so comparing with the previous REL24 entry is
	// enough to count distinct targets. Calls to A, B and A again sort to A, A, B and need two
	// stubs. The table is reordered in place.
	sort(rela, num, sizeof(*rela), rela_cmp, nullptr);
	unsigned int stubs = 0;
	const elf32_rela *prev = nullptr;
	for (unsigned int i = 0; i < num; i++) {
		if (ELF32_R_TYPE(rela[i].r_info) != R_PPC_REL24)
			continue;
		if (!prev || prev->r_info != rela[i].r_info || prev->r_addend != rela[i].r_addend)
			stubs++;
		prev = &rela[i];
	}
	return stubs;
}

int find_section(const elf32_hdr *hdr, const elf32_shdr *sechdrs, const char *secstrings, const char *name)
{
	for (unsigned int i = 1; i < hdr->e_shnum; i++)
		if (!strcmp(secstrings + sechdrs[i].sh_name, name))
			return (int)i;
	// Section 0 is ELF's reserved null entry, so 0 can mean "not found".
	return 0;
}

void put_be32(void *p, u32 v)
{
	u8 *b = (u8 *)p;
	b[0] = (u8)(v >> 24);
	b[1] = (u8)(v >> 16);
	b[2] = (u8)(v >> 8);
	b[3] = (u8)v;
}

u32 get_be32(const void *p)
{
	const u8 *b = (const u8 *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

void put_be16(void *p, u16 v)
{
	u8 *b = (u8 *)p;
	b[0] = (u8)(v >> 8);
	b[1] = (u8)v;
}

// The stub for target in the given stub section (reused or the first free);
// 0 when the section is full.
u32 stub_for(const elf32_shdr *plt, u32 target)
{
	// The addi in w1 sign-extends its low half, so the high half is rounded up to compensate.
	// Target 0xC0128000 gives high 0xC013 and low 0x8000: 0xC0130000 - 0x8000 is the target again.
	u32 w0 = 0x3d600000u | (((target + 0x8000u) >> 16) & 0xffffu);
	u32 w1 = 0x396b0000u | (target & 0xffffu);
	u8 *base = (u8 *)(unsigned long)plt->sh_addr;
	for (u32 off = 0; off + 16 <= plt->sh_size; off += 16) {
		u8 *s = base + off;
		if (get_be32(s) == w0 && get_be32(s + 4) == w1)
			return plt->sh_addr + off;
		// A used slot cannot look free, since w0 has the lis opcode bits set. Slots fill from the
		// front, so a matching stub is met before the first free slot.
		if (get_be32(s) == 0) {
			put_be32(s, w0);
			put_be32(s + 4, w1);
			put_be32(s + 8, 0x7d6903a6u);  // mtctr r11
			put_be32(s + 12, 0x4e800420u); // bctr
			return plt->sh_addr + off;
		}
	}
	return 0;
}

} // namespace

extern "C" int module_size_plt_sections(const struct elf32_hdr *hdr, struct elf32_shdr *sechdrs,
					const char *secstrings, struct module *mod)
{
	int core = find_section(hdr, sechdrs, secstrings, ".plt");
	int init = find_section(hdr, sechdrs, secstrings, ".init.plt");
	if (!core || !init) {
		printk("Module doesn't contain .plt or .init.plt sections.\n");
		return -ENOEXEC;
	}
	u32 core_stubs = 0, init_stubs = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		const char *name = secstrings + sechdrs[i].sh_name;
		if (sechdrs[i].sh_type != SHT_RELA || strstr(name, ".debug"))
			continue;
		// Every distinct REL24 target is counted, near or far, because distances are unknown
		// before layout. The result is an upper bound. A RELA entry is 12 bytes.
		u32 n = count_stubs((elf32_rela *)((u8 *)hdr + sechdrs[i].sh_offset), sechdrs[i].sh_size / 12);
		if (strstr(name, ".init"))
			init_stubs += n;
		else
			core_stubs += n;
	}
	// Filled at relocation time; nothing of them is read from the object.
	sechdrs[core].sh_type = sechdrs[init].sh_type = SHT_NOBITS;
	sechdrs[core].sh_size = core_stubs * 16;
	sechdrs[init].sh_size = init_stubs * 16;
	mod->core_branch_table_index = (u32)core;
	mod->init_branch_table_index = (u32)init;
	return 0;
}

extern "C" int module_apply_rela(struct elf32_shdr *sechdrs, const char *, unsigned int symindex,
				 unsigned int relsec, struct module *mod)
{
	const elf32_shdr *rs = &sechdrs[relsec];
	const elf32_rela *rela = (const elf32_rela *)(unsigned long)rs->sh_addr;
	const elf32_sym *syms = (const elf32_sym *)(unsigned long)sechdrs[symindex].sh_addr;
	u32 nsyms = sechdrs[symindex].sh_size / sizeof(elf32_sym);
	const elf32_shdr *target = &sechdrs[rs->sh_info];
	for (u32 i = 0; i < rs->sh_size / 12; i++) {
		u32 type = ELF32_R_TYPE(rela[i].r_info);
		// The 16-bit types patch a halfword, the others a whole word. The check below tests
		// sh_size against this width first, so that its subtraction cannot wrap.
		u32 width = type == R_PPC_ADDR16_LO || type == R_PPC_ADDR16_HI || type == R_PPC_ADDR16_HA ? 2 : 4;
		// A corrupt object must not make us write outside its own sections.
		if (ELF32_R_SYM(rela[i].r_info) >= nsyms || target->sh_size < width ||
		    rela[i].r_offset > target->sh_size - width) {
			printk(KERN_ERR "%s: relocation %u outside its section\n", mod->name, i);
			return -ENOEXEC;
		}
		u32 loc = target->sh_addr + rela[i].r_offset;
		void *p = (void *)(unsigned long)loc;
		u32 value = syms[ELF32_R_SYM(rela[i].r_info)].st_value + (u32)rela[i].r_addend;
		switch (type) {
		case R_PPC_ADDR32:
			put_be32(p, value);
			break;
		case R_PPC_ADDR16_LO:
			put_be16(p, (u16)value);
			break;
		case R_PPC_ADDR16_HI:
			put_be16(p, (u16)(value >> 16));
			break;
		case R_PPC_ADDR16_HA:
			put_be16(p, (u16)((value + 0x8000u) >> 16));
			break;
		case R_PPC_REL24: {
			// The signed distance must fit 26 bits, from -0x2000000 to 0x1ffffff; beyond that the
			// branch is pointed at a stub.
			s32 delta = (s32)(value - loc);
			if (delta < -0x2000000 || delta > 0x1ffffff) {
				u32 init = (u32)(unsigned long)mod->init_area;
				// One unsigned comparison covers both ends: a loc below init wraps to a huge value
				// and fails it. Init code takes its stubs from .init.plt, matching the ".init"
				// split made when the sections were sized.
				bool in_init = init && loc - init < mod->init_area_size;
				u32 stub = stub_for(&sechdrs[in_init ? mod->init_branch_table_index
								     : mod->core_branch_table_index],
						    value);
				if (!stub) {
					printk("%s: no branch stub left\n", mod->name);
					return -ENOEXEC;
				}
				value = stub;
			}
			// Only the displacement field is replaced; the opcode and the two low bits (absolute
			// and link) stay as assembled, so a call remains a call.
			put_be32(p, (get_be32(p) & ~0x03fffffcu) | ((value - loc) & 0x03fffffcu));
			break;
		}
		case R_PPC_REL32:
			put_be32(p, value - loc);
			break;
		default:
			printk("%s: unknown ADD relocation: %u\n", mod->name, type);
			return -ENOEXEC;
		}
	}
	return 0;
}

extern "C" int module_apply_rel(struct elf32_shdr *, const char *, unsigned int, unsigned int, struct module *mod)
{
	printk(KERN_ERR "%s: Non-ADD RELOCATION unsupported\n", mod->name);
	return -ENOEXEC;
}
