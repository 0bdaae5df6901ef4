// lib/parse_int.h: the digit scanner behind every parser of lib/, private.
#pragma once
#include <orvane/types.h>

// Applies the base rules (base 0 guesses from a "0x" or "0" prefix; base 16
// skips a "0x" either way) and returns the text after any prefix, with the
// chosen base in *base.
const char *parse_base_prefix(const char *s, unsigned *base);

// Whether acc * base + d still fits in 64 bits, given q = (2^64 - 1) / base
// and r = (2^64 - 1) % base: a multiply-free test, with one division per
// number rather than per digit.
static inline bool digit_fits(u64 acc, unsigned d, u64 q, unsigned r) { return acc < q || (acc == q && d <= r); }

// Accumulates digits of base from s; returns the first character not used.
// *overflow tells whether the value left 64 bits (the value then wraps).
const char *parse_digits(const char *s, unsigned base, u64 *value, bool *overflow);
