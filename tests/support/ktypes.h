// ktypes.h: the kernel's scalar types for host tests. The kernel's __u64
// family is uint64_t (unsigned long here) while the host's <linux/types.h>,
// which GoogleTest pulls in, makes them unsigned long long: include the
// kernel's under other names so both can coexist. Include this before any
// kernel header in a test.
#pragma once
#define __u64 orvane___u64
#define __s64 orvane___s64
#define __le64 orvane___le64
#define __be64 orvane___be64
#include <orvane/types.h>
#undef __u64
#undef __s64
#undef __le64
#undef __be64
