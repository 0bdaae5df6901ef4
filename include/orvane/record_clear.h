// include/orvane/record_clear.h: a record cleared whole, its whole cache
// lines one instruction each, for the records the fast paths clear.
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>
#include <asm/cache-insn.h>

// The same as an assignment of {}: where the record starts on a line (one
// its allocator aligns to lines), its whole lines by the line clear and
// what is left by stores; anywhere else by memset. Cacheable memory only,
// as cache_lines_zero says.
template <typename T> static __always_inline void record_clear_lines(T *r)
{
	constexpr size_t line = 32; // cache_lines_zero's unit
	constexpr size_t lines = sizeof(T) / line * line;
	if (lines && likely(((uintptr_t)r & (line - 1)) == 0)) {
		cache_lines_zero<0, lines ? lines : line>(r);
		if constexpr (sizeof(T) > lines)
			__builtin_memset((char *)r + lines, 0, sizeof(T) - lines);
	} else {
		__builtin_memset(r, 0, sizeof(T));
	}
}
