// Host stand-in for the kernel's symbol lookup: a small table that tests
// fill.
#include <cstdio>
#include <cstring>
#include "fake_kallsyms.h"

namespace {
fake_symbol table[16];
int count;

const fake_symbol *find(unsigned long addr)
{
	// The end is exclusive: start 0x1000 with size 0x100 matches 0x10ff but not 0x1100. Where
	// symbols overlap, the first in the table wins.
	for (int i = 0; i < count; i++)
		if (addr >= table[i].start && addr < table[i].start + table[i].size)
			return &table[i];
	return nullptr;
}
}

void fake_kallsyms_set(const fake_symbol *syms, int n)
{
	// Entries past the 16th are dropped. Only the name pointers are copied, so the strings must
	// outlive the table's use.
	count = n < 16 ? n : 16;
	for (int i = 0; i < count; i++)
		table[i] = syms[i];
}

extern "C" {
const char *kallsyms_resolve_address(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				     char **modname, char *namebuf)
{
	// The caller's buffer must hold 128 bytes; it is left an empty string when nothing matches.
	namebuf[0] = 0;
	namebuf[127] = 0;
	const fake_symbol *s = find(addr);
	if (!s)
		return nullptr;
	if (symbolsize)
		*symbolsize = s->size;
	if (offset)
		*offset = addr - s->start;
	if (modname)
		*modname = const_cast<char *>(s->module);
	std::snprintf(namebuf, 128, "%s", s->name);
	return namebuf;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	const fake_symbol *s = find(address);
	if (!s)
		return std::sprintf(buffer, "0x%lx", address);
	// Address 0x1010 in that symbol prints +0x10/0x100; at its very start the offset prints as
	// plain 0.
	int n = std::sprintf(buffer, "%s+%#lx/%#lx", s->name, address - s->start, s->size);
	if (s->module)
		n += std::sprintf(buffer + n, " [%s]", s->module);
	return n;
}
}
