// include/orvane/elf.h: the 32-bit ELF headers, as the module loader finds
// them in a module image and the program loader in an executable.
#pragma once
#include <orvane/types.h>

extern "C" {
#include <orvane/abi/elf.h>

}

static_assert(sizeof(struct elf32_hdr) == 52);
static_assert(sizeof(struct elf32_shdr) == 40);

extern "C" {

}

static_assert(sizeof(struct elf32_sym) == 16);
static_assert(sizeof(struct elf32_rela) == 12);

// Program headers of executables.
extern "C" {
}
static_assert(sizeof(struct elf32_phdr) == 32);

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
