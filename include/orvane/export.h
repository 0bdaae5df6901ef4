// include/orvane/export.h: the exported-symbol tables that modules link against.
#pragma once
#include <orvane/compiler.h>

extern "C" {
struct exported_symbol {
	unsigned long value;
	const char *name;
};
}

#ifdef ORVANE_TARGET
#define __EXPORT_SYMBOL(sym, sec)                                                         \
	static const char __kstrtab_##sym[] __section("__ksymtab_strings") __used = #sym; \
	static const struct exported_symbol __ksymtab_##sym __section("__ksymtab" sec) __used = \
		{ (unsigned long)&sym, __kstrtab_##sym }
#else
#define __EXPORT_SYMBOL(sym, sec) static_assert(sizeof(&sym) != 0, "")
#endif
#define EXPORT_SYMBOL(sym) __EXPORT_SYMBOL(sym, "")
#define EXPORT_SYMBOL_GPL(sym) __EXPORT_SYMBOL(sym, "_gpl")
