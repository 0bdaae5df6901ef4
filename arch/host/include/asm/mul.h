// asm/mul.h (host): the high word of a 32 x 32-bit product.
#pragma once
#include <orvane/types.h>

static inline u32 mul_u32_u32_hi(u32 a, u32 b) { return (u32)(((u64)a * b) >> 32); }
