// tests/support/fake_kallsyms.h: fill the host's stand-in symbol table.
#pragma once

struct fake_symbol {
	unsigned long start, size;
	const char *name;
	const char *module; // null for the kernel proper
};

void fake_kallsyms_set(const fake_symbol *syms, int n);
