// asm/mul.h: the high word of a 32 x 32-bit product, which the processor
// gives in one multiply.
#pragma once
#include <orvane/types.h>

static inline u32 mul_u32_u32_hi(u32 a, u32 b) { return __builtin_ppc_mulhwu(a, b); }
