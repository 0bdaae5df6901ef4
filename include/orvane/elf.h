// include/orvane/elf.h: the 32-bit ELF file and section headers, as the
// module loader finds them in a module image.
#pragma once
#include <orvane/types.h>

extern "C" {
struct elf32_hdr {
	u8 e_ident[16];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};

struct elf32_shdr {
	u32 sh_name;
	u32 sh_type;
	u32 sh_flags;
	u32 sh_addr; // where the loader placed the section
	u32 sh_offset;
	u32 sh_size;
	u32 sh_link;
	u32 sh_info;
	u32 sh_addralign;
	u32 sh_entsize;
};
}

static_assert(sizeof(struct elf32_hdr) == 52);
static_assert(sizeof(struct elf32_shdr) == 40);
