// include/orvane/words_copy.h: short copies of whole words in line, for the
// records the fast paths copy. memcpy's set-up (the alignment, overlap and
// line tests) costs about as much as a hundred bytes' words, so for records
// that short the loads and stores themselves are the cheaper way.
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

// N bytes, a multiple of 4, from s to d (both word-aligned, not overlapping).
template <size_t N> static __always_inline void words_copy_short(void *d, const void *s)
{
	static_assert(N % sizeof(u32) == 0, "whole words only");
	words_copy_each((u32_any *)d, (const u32_any *)s, typename word_indices_upto<N / sizeof(u32)>::type{});
}

// A record copied whole in line, the same as an assignment: the compiler
// calls memcpy for one of more than eight words, whose set-up costs about
// what the copy of a record of a few lines does.
template <typename T> static __always_inline void record_copy_inline(T *d, const T *s)
{
	static_assert(alignof(T) >= sizeof(u32) && sizeof(T) % sizeof(u32) == 0, "whole words");
	words_copy_short<sizeof(T)>(d, s);
}

