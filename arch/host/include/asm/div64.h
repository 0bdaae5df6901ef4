// asm/div64.h (host): the 64-by-32-bit division, by the host's own divide
// (arch/host/checksum.cpp).
#pragma once
#include <orvane/types.h>

extern "C" {
// *dividend /= divisor; returns the remainder.
u32 __div64_32(u64 *dividend, u32 divisor);
}
