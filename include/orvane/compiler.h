// include/orvane/compiler.h: attributes and section placement.
#pragma once

#define __user
#define __iomem
#define __force
#ifndef __always_inline // the host C library's agrees
#define __always_inline inline __attribute__((always_inline))
#endif
#define noinline __attribute__((noinline))
// An external function whose calls inside its own file are all inlined;
// callers elsewhere still call it. GCC (the host build) takes the attribute
// only on inline functions: there it is left out.
#ifdef __clang__
#define __inline_in_file __attribute__((always_inline))
#else
#define __inline_in_file
#endif
#define __noreturn __attribute__((noreturn))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __weak __attribute__((weak))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __section(s) __attribute__((section(s)))
#define __printf(a, b) __attribute__((format(printf, a, b)))
// Unroll the loop that follows n times, in each compiler's own words (an
// unknown pragma would only be warned of and dropped).
#ifdef __clang__
#define loop_unroll(n) _Pragma(__stringify(clang loop unroll_count(n)))
#else
#define loop_unroll(n) _Pragma(__stringify(GCC unroll n))
#endif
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
// A barrier after which the compiler must assume ptr's memory was read.
#define barrier_data(ptr) __asm__ __volatile__("" : : "r"(ptr) : "memory")
// A body of its own for a function told apart by its address, so no
// identical-code folding merges it with another empty one.
#define distinct_body(tag) __asm__ __volatile__("# " tag)
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)

// Lock annotations for clang's thread-safety analysis, which the target
// build runs as errors: a lock type is a CAPABILITY, data it protects is
// GUARDED_BY it, a function called with it held REQUIRES it, the lock
// operations ACQUIRE and RELEASE it, and a guard is a SCOPED_CAPABILITY.
// The primitives' own bodies opt out (NO_THREAD_SAFETY_ANALYSIS). Other
// compilers see nothing.
#ifdef __clang__
#define __thread_safety(x) __attribute__((x))
#else
#define __thread_safety(x)
#endif
#define CAPABILITY(name) __thread_safety(capability(name))
#define SCOPED_CAPABILITY __thread_safety(scoped_lockable)
#define GUARDED_BY(x) __thread_safety(guarded_by(x))
#define PT_GUARDED_BY(x) __thread_safety(pt_guarded_by(x))
#define REQUIRES(...) __thread_safety(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) __thread_safety(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) __thread_safety(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) __thread_safety(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) __thread_safety(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) __thread_safety(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) __thread_safety(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) __thread_safety(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) __thread_safety(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) __thread_safety(assert_capability(x))
#define RETURN_CAPABILITY(x) __thread_safety(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS __thread_safety(no_thread_safety_analysis)
