/* Loadable modules for the guest programs: the two system calls, their
 * flags and errors, and the ELF records a test needs to damage an object. */
#ifndef RT_MODULE_H
#define RT_MODULE_H
#include "rt.h"

#define EBUSY 16
#define ENODEV 19
#define EWOULDBLOCK EAGAIN

/* delete_module flags */
#define MODULE_O_TRUNC 0x200u    /* force */
#define MODULE_O_NONBLOCK 0x800u /* do not wait for references */

static inline int init_module(const void *image, unsigned long len, const char *params)
{
	return (int)SC3(SYS_init_module, image, len, params);
}
static inline int delete_module(const char *name, unsigned int flags) { return (int)SC2(SYS_delete_module, name, flags); }
static inline int rt_setuid(uint32_t u) { return (int)SC1(SYS_setuid, u); }

/* ELF32, big-endian like the board */
struct rt_elf32_hdr {
	unsigned char e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version, e_entry, e_phoff, e_shoff, e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct rt_elf32_shdr {
	uint32_t sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign, sh_entsize;
};
struct rt_elf32_rela {
	uint32_t r_offset, r_info;
	int32_t r_addend;
};
#define RT_SHT_SYMTAB 2
#define RT_SHT_RELA 4
#endif
