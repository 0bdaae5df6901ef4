// asm/math64.h: multiply helpers by the processor's own instructions.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// The high word of a x b: one mulhwu, where the 64-bit product would take
// two multiplies.
static __always_inline u32 mul_u32_u32_hi(u32 a, u32 b) { return __builtin_ppc_mulhwu(a, b); }
