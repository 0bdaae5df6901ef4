// include/orvane/abi/elf.h: the 32-bit ELF records and values user space
// reads, and the auxiliary-vector tags.
#pragma once
#include <orvane/abi/types.h>

struct elf32_hdr {
	abi_u8 e_ident[16];
	abi_u16 e_type;
	abi_u16 e_machine;
	abi_u32 e_version;
	abi_u32 e_entry;
	abi_u32 e_phoff;
	abi_u32 e_shoff;
	abi_u32 e_flags;
	abi_u16 e_ehsize;
	abi_u16 e_phentsize;
	abi_u16 e_phnum;
	abi_u16 e_shentsize;
	abi_u16 e_shnum;
	abi_u16 e_shstrndx;
};

struct elf32_shdr {
	abi_u32 sh_name;
	abi_u32 sh_type;
	abi_u32 sh_flags;
	abi_u32 sh_addr; // where the loader placed the section
	abi_u32 sh_offset;
	abi_u32 sh_size;
	abi_u32 sh_link;
	abi_u32 sh_info;
	abi_u32 sh_addralign;
	abi_u32 sh_entsize;
};

struct elf32_sym {
	abi_u32 st_name;
	abi_u32 st_value;
	abi_u32 st_size;
	abi_u8 st_info;
	abi_u8 st_other;
	abi_u16 st_shndx;
};

struct elf32_rela {
	abi_u32 r_offset;
	abi_u32 r_info; // symbol index << 8 | type
	abi_s32 r_addend;
};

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

struct elf32_phdr {
	abi_u32 p_type;
	abi_u32 p_offset;
	abi_u32 p_vaddr;
	abi_u32 p_paddr;
	abi_u32 p_filesz;
	abi_u32 p_memsz;
	abi_u32 p_flags;
	abi_u32 p_align;
};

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

// What a reader of the vDSO image needs beyond the loader's names: the
// dynamic segment, its tags and the symbol-version records.
#define PT_DYNAMIC 2
#define DT_NULL 0
#define DT_HASH 4
#define DT_STRTAB 5
#define DT_SYMTAB 6
#define DT_VERSYM 0x6ffffff0
#define DT_VERDEF 0x6ffffffc
#define VER_FLG_BASE 0x1

struct elf32_verdef {
	abi_u16 vd_version;
	abi_u16 vd_flags;
	abi_u16 vd_ndx;
	abi_u16 vd_cnt;
	abi_u32 vd_hash;
	abi_u32 vd_aux; // byte offset of the first auxiliary record
	abi_u32 vd_next; // byte offset of the next definition, 0 at the end
};
ABI_ASSERT(sizeof(struct elf32_verdef) == 20);

struct elf32_verdaux {
	abi_u32 vda_name;
	abi_u32 vda_next;
};
ABI_ASSERT(sizeof(struct elf32_verdaux) == 8);
