// asm/div64.h: 64-by-32-bit division without the 64-bit divide helpers.
#pragma once
#include <orvane/types.h>

extern "C" {
// *dividend /= divisor; returns the remainder.
u32 __div64_32(u64 *dividend, u32 divisor);
}

// n /= base (n a u64 lvalue); evaluates to the remainder.
#define do_div(n, base) __div64_32(&(n), (base))
