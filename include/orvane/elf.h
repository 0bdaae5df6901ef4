// include/orvane/elf.h: the 32-bit ELF headers, as the module loader finds
// them in a module image and the program loader in an executable.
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

extern "C" {
struct elf32_sym {
	u32 st_name;
	u32 st_value;
	u32 st_size;
	u8 st_info;
	u8 st_other;
	u16 st_shndx;
};

struct elf32_rela {
	u32 r_offset;
	u32 r_info; // symbol index << 8 | type
	s32 r_addend;
};
}

static_assert(sizeof(struct elf32_sym) == 16);
static_assert(sizeof(struct elf32_rela) == 12);

#define ET_REL 1
#define EM_PPC 20
#define SHT_SYMTAB 2
#define SHT_STRTAB 3
#define SHT_RELA 4
#define SHT_NOTE 7
#define SHT_NOBITS 8
#define SHT_REL 9
#define SHF_WRITE 0x1u
#define SHF_ALLOC 0x2u
#define SHF_EXECINSTR 0x4u
#define SHN_UNDEF 0
#define SHN_LORESERVE 0xff00
#define SHN_ABS 0xfff1
#define SHN_COMMON 0xfff2
#define STB_WEAK 2
#define STT_OBJECT 1
#define ELF32_ST_BIND(i) ((i) >> 4)
#define ELF32_ST_TYPE(i) ((i) & 0xf)
#define ELF32_R_SYM(i) ((i) >> 8)
#define ELF32_R_TYPE(i) ((i) & 0xff)

#define R_PPC_ADDR32 1
#define R_PPC_ADDR16_LO 4
#define R_PPC_ADDR16_HI 5
#define R_PPC_ADDR16_HA 6
#define R_PPC_REL24 10
#define R_PPC_REL32 26

// Program headers of executables.
extern "C" {
struct elf32_phdr {
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};
}
static_assert(sizeof(struct elf32_phdr) == 32);

#define ET_EXEC 2
#define ET_DYN 3
#define ET_CORE 4
#define PT_LOAD 1
#define PT_INTERP 3
#define PT_NOTE 4
#define PT_GNU_STACK 0x6474e551u
#define PF_X 0x1u
#define PF_W 0x2u
#define PF_R 0x4u
#define ELF_MAX_PHNUM 2048
// Note types of a core file.
#define NT_PRSTATUS 1
#define NT_PRPSINFO 3
#define NT_TASKSTRUCT 4

// Auxiliary-vector tags.
#define AT_NULL 0
#define AT_EXECFD 2
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_DCACHEBSIZE 19
#define AT_ICACHEBSIZE 20
#define AT_UCACHEBSIZE 21
#define AT_IGNOREPPC 22
#define AT_SECURE 23
#define AT_BASE_PLATFORM 24
#define AT_RANDOM 25
#define AT_EXECFN 31
#define AT_SYSINFO_EHDR 33
// Words of the saved auxiliary vector.
#define AT_VECTOR_WORDS 52

extern "C" {
// The loader's checks of what it reads, shared with the tests. Each is 0 or
// the error the loader returns.
// An executable or shared object for this processor with a usable
// program-header table.
int elf_header_check(const struct elf32_hdr *hdr);
// The program-interpreter name's size.
int elf_interp_size_check(u32 filesz);
// A loadable segment that lies below the kernel, does not wrap, maps its
// file bytes from a page-congruent offset and stays inside a file of
// file_size bytes.
int elf_segment_check(const struct elf32_phdr *ph, u32 bias, loff_t file_size);
}
