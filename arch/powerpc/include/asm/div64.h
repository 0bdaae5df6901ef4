// asm/div64.h: the e500's 64-by-32-bit division; orvane/div64.h builds
// do_div and the other helpers on it.
#pragma once
#include <orvane/types.h>

extern "C" {
// *dividend /= divisor; returns the remainder.
u32 __div64_32(u64 *dividend, u32 divisor);
}
