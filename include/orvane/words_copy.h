// include/orvane/words_copy.h: short copies and clears of whole words in
// line, for the records copied on the fast paths. memcpy's and memset's set-up (the
// alignment, overlap and line tests) costs about as much as a hundred
// bytes' words, so for spans that short the loads and stores themselves
// are the cheaper way.
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>
#include <asm/cache-insn.h>

// The words alias whatever the record's fields are, as memcpy's bytes do.
typedef u32 __attribute__((__may_alias__)) u32_any;

template <size_t... I> struct word_indices {};
template <size_t N, size_t... I> struct word_indices_upto : word_indices_upto<N - 1, N - 1, I...> {};
template <size_t... I> struct word_indices_upto<0, I...> {
	using type = word_indices<I...>;
};

template <size_t... I> static __always_inline void words_copy_each(u32_any *d, const u32_any *s, word_indices<I...>)
{
	((d[I] = s[I]), ...);
}

template <size_t... I> static __always_inline void words_clear_each(u32_any *d, word_indices<I...>)
{
	((d[I] = 0), ...);
}

// N bytes, a multiple of 4, from s to d (both word-aligned, not overlapping).
template <size_t N> static __always_inline void words_copy_short(void *d, const void *s)
{
	static_assert(N % sizeof(u32) == 0, "whole words only");
	words_copy_each((u32_any *)d, (const u32_any *)s, typename word_indices_upto<N / sizeof(u32)>::type{});
}

// N bytes, a multiple of 4, at d (word-aligned) cleared.
template <size_t N> static __always_inline void words_clear_short(void *d)
{
	static_assert(N % sizeof(u32) == 0, "whole words only");
	words_clear_each((u32_any *)d, typename word_indices_upto<N / sizeof(u32)>::type{});
}

// A record copied whole in line, the same as an assignment: the compiler
// calls memcpy for one of more than eight words, whose set-up costs about
// what the copy of a record of a few lines does.
template <typename T> static __always_inline void record_copy_inline(T *d, const T *s)
{
	static_assert(alignof(T) >= sizeof(u32) && sizeof(T) % sizeof(u32) == 0, "whole words");
	words_copy_short<sizeof(T)>(d, s);
}

// A record cleared whole, the same as an assignment of {}: where it starts
// on a line (a record its allocator aligns to lines), its whole lines one
// instruction each and what is left by stores; anywhere else by memset.
// Lines of cacheable memory only, as cache_lines_zero says.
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
