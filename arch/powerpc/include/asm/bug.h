// asm/bug.h (powerpc): an unconditional trap with an 8-byte bug-table entry
// (address, flags: bit 0 = warning).
#pragma once

#define __arch_bug_entry(flags)                                               \
	__asm__ __volatile__("1: twi 31,0,0\n"                                \
			     ".section __bug_table,\"aw\"\n"                  \
			     ".long 1b\n.short %0\n.short 0\n.previous" ::"i"(flags))
#define __arch_bug() do { __arch_bug_entry(0); __builtin_unreachable(); } while (0)
#define __arch_warn() __arch_bug_entry(1)
