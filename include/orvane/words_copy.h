// include/orvane/words_copy.h: short copies and clears of whole words in
// line, for the fork's records. memcpy's and memset's set-up (the
// alignment, overlap and line tests) costs about as much as a hundred
// bytes' words, so for spans that short the loads and stores themselves
// are the cheaper way.
#pragma once
#include <orvane/compiler.h>
#include <orvane/types.h>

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
