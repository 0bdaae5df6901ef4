// asm/math64.h (host): multiply helpers from the 64-bit product.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// The high word of a x b.
static __always_inline u32 mul_u32_u32_hi(u32 a, u32 b) { return (u32)(((u64)a * b) >> 32); }
