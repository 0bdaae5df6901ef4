// include/orvane/export.h: the exported-symbol tables that modules link against.
#pragma once
#include <orvane/compiler.h>
#include <asm/sections.h>

extern "C" {
struct exported_symbol {
	unsigned long value;
	const char *name;
};
}

// The interface checksum of an export: a CRC-32 of its name and of its
// type as the compiler spells it, so a module built against another
// declaration of the symbol is refused.
template <typename T> constexpr unsigned int __export_checksum(const char *name)
{
	unsigned int c = 0xffffffffu;
	auto step = [&c](char ch) {
		c ^= (unsigned char)ch;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
	};
	for (const char *p = name; *p; p++)
		step(*p);
	for (const char *p = __PRETTY_FUNCTION__; *p; p++)
		step(*p);
	return ~c;
}

// One section per export ("__ksymtab+name", "__kcrctab+name"): the link
// sorts both by name, so entry i of each table belongs to one symbol.
#define __EXPORT_SYMBOL(sym, sec)                                                                       \
	static const char __kstrtab_##sym[] __link_table("__ksymtab_strings") = #sym;                 \
	static const struct exported_symbol __ksymtab_##sym __link_table("__ksymtab" sec "+" #sym) =    \
		{ (unsigned long)&sym, __kstrtab_##sym };                                               \
	static constexpr unsigned int __kcrctab_##sym __link_table("__kcrctab" sec "+" #sym) =         \
		__export_checksum<decltype(sym)>(#sym)
#define EXPORT_SYMBOL(sym) __EXPORT_SYMBOL(sym, "")
#define EXPORT_SYMBOL_GPL(sym) __EXPORT_SYMBOL(sym, "_gpl")
