// asm/cache-insn.h: the cache instructions that C++ code issues inline, so
// that the patching logic above them also builds for the host (which has
// its own version of this header).
#pragma once

// Makes one freshly stored instruction word visible to instruction fetch.
static inline void icache_sync_word(void *addr)
{
	__asm__ __volatile__("dcbst 0,%0\n\tsync\n\ticbi 0,%0\n\tsync\n\tisync" ::"r"(addr) : "memory");
}

// Zeroes the lines from base + From up to base + To (line-aligned, in
// cacheable memory: dcbz faults on memory that is not), one instruction a
// line. The operand names the whole span from base, so every line takes
// the one address register and stores elsewhere keep their order.
template <unsigned long From, unsigned long To> static inline void cache_lines_zero(void *base)
{
	static_assert(From % 32 == 0 && To % 32 == 0 && From < To, "whole lines");
	struct span {
		unsigned char b[To];
	};
	for (unsigned long off = From; off < To; off += 32) {
		if (off == 0)
			__asm__ __volatile__("dcbz 0,%1" : "+m"(*(struct span *)base) : "r"(base));
		else
			__asm__ __volatile__("dcbz %1,%2" : "+m"(*(struct span *)base) : "b"(base), "r"(off));
	}
}
