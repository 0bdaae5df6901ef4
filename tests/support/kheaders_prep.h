// kheaders_prep.h: include after the host's headers and before the kernel's
// in a test. The kernel's kernel.h and compiler.h define limits and
// attribute macros that the C library also defines; drop the host's so the
// kernel's take their place without redefinition warnings.
#pragma once
#include "ktypes.h"
#undef __always_inline
#undef INT_MAX
#undef INT_MIN
#undef UINT_MAX
#undef LONG_MAX
#undef LONG_MIN
#undef ULONG_MAX
#undef LLONG_MAX
#undef LLONG_MIN
#undef ULLONG_MAX
