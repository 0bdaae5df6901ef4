// include/orvane/math64.h: multiply helpers whose best form is the
// architecture's (asm/math64.h): mul_u32_u32_hi(a, b), the high word of
// the 64-bit product a x b.
#pragma once
#include <asm/math64.h>
