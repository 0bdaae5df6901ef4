// include/orvane/compiler.h: attributes and section placement.
#pragma once

#define __user
#define __iomem
#define __force
#ifndef __always_inline // the host C library's agrees
#define __always_inline inline __attribute__((always_inline))
#endif
#define noinline __attribute__((noinline))
#define __noreturn __attribute__((noreturn))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __weak __attribute__((weak))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __section(s) __attribute__((section(s)))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// Boot-only code and data live in an area freed after start-up. The host
// build has no such area; there they are ordinary code and data.
#ifdef ORVANE_TARGET
#define __init __section(".init.text")
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
#else
#define __init
#define __initdata
#define __initconst
#endif

#define barrier() __asm__ __volatile__("" ::: "memory")
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)
