// ktypes.h: the kernel's scalar types and kernel.h helpers for host tests.
// Include this before any kernel header in a test.
// - The kernel's __u64 family is uint64_t (unsigned long here) while the
//   host's <linux/types.h>, which GoogleTest pulls in, makes them unsigned
//   long long: the kernel's are included under other names.
// - kernel.h and compiler.h define limits and attributes the host headers
//   define too; the host's are read first and give way, so neither side
//   redefines the other's.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#define __u64 orvane___u64
#define __s64 orvane___s64
#define __le64 orvane___le64
#define __be64 orvane___be64
#include <orvane/types.h>
#undef __u64
#undef __s64
#undef __le64
#undef __be64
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
