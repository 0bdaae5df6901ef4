// ktypes.h: kernel.h and the kernel's scalar types for host tests.
// Include it before any kernel header in a test: kernel.h and compiler.h
// define limits and attributes the host headers define too; the host's are
// read first and give way, so neither side redefines the other's.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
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
#include <orvane/kernel.h>
