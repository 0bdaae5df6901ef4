// include/orvane/kallsyms.h: the kernel's symbol table. Optional: an image
// without it has weak references that read null, and every address is one
// without a known symbol.
#pragma once
#include <orvane/compiler.h>

extern "C" {
__weak int sprint_symbol(char *buffer, unsigned long address);
__weak const char *kallsyms_resolve_address(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
					    char **modname, char *namebuf);
}
