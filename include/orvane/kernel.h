// include/orvane/kernel.h: small helpers every file uses.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define ALIGN(x, a) (((x) + ((a) - 1)) & ~((__typeof__(x))(a) - 1))
#define ALIGN_DOWN(x, a) ((x) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define BITS_PER_BYTE 8
#define BITS_PER_LONG (__SIZEOF_LONG__ * 8)

// Host tests may have read the C library's limits first; the values agree.
#ifndef INT_MAX
#define INT_MAX ((int)(~0U >> 1))
#endif
#ifndef INT_MIN
#define INT_MIN (-INT_MAX - 1)
#endif
#ifndef UINT_MAX
#define UINT_MAX (~0U)
#endif
#ifndef LONG_MAX
#define LONG_MAX ((long)(~0UL >> 1))
#endif
#ifndef LONG_MIN
#define LONG_MIN (-LONG_MAX - 1)
#endif
#ifndef ULONG_MAX
#define ULONG_MAX (~0UL)
#endif
#ifndef LLONG_MAX
#define LLONG_MAX ((long long)(~0ULL >> 1))
#endif
#ifndef LLONG_MIN
#define LLONG_MIN (-LLONG_MAX - 1)
#endif
#ifndef ULLONG_MAX
#define ULLONG_MAX (~0ULL)
#endif
#define U32_MAX ((u32)~0U)
#define U64_MAX ((u64)~0ULL)

template <typename T> static constexpr T min(T a, T b) { return a < b ? a : b; }
template <typename T> static constexpr T max(T a, T b) { return a > b ? a : b; }
template <typename T> static constexpr T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
#define min_t(type, a, b) min<type>((type)(a), (type)(b))
#define max_t(type, a, b) max<type>((type)(a), (type)(b))

// The record that holds a member, from a pointer to that member. Typed:
// the pointer must point to the member's own type, so naming the wrong
// member or record, or handing in an untyped pointer, does not compile;
// a pointer to const gives a pointer to a const record.
namespace container_of_detail {
template <typename T> struct unqualified { using type = T; };
template <typename T> struct unqualified<const T> { using type = T; };
template <typename T> struct unqualified<volatile T> { using type = T; };
template <typename T> struct unqualified<const volatile T> { using type = T; };
template <typename Outer, typename P> struct result { using type = Outer; };
template <typename Outer, typename P> struct result<Outer, const P> { using type = const Outer; };
template <typename Outer, typename P> struct result<Outer, const volatile P> { using type = const Outer; };
} // namespace container_of_detail

template <typename Outer, typename Member, typename P>
__always_inline typename container_of_detail::result<Outer, P>::type *container_of_checked(P *ptr,
											   unsigned long offset)
{
	static_assert(__is_same(typename container_of_detail::unqualified<P>::type,
				typename container_of_detail::unqualified<Member>::type),
		      "container_of: the pointer does not point to a member of that type");
	using result_t = typename container_of_detail::result<Outer, P>::type;
	return (result_t *)((const char *)ptr - offset);
}

// The parentheses keep the template's comma inside when the result is an
// argument of another macro.
#define container_of(ptr, type, member) \
	(container_of_checked<type, __typeof__(((type *)nullptr)->member)>((ptr), __builtin_offsetof(type, member)))

#define upper_32_bits(n) ((u32)(((u64)(n)) >> 32))
#define lower_32_bits(n) ((u32)(n))

// Taint: events that make later reports less trustworthy, one bit each.
#define TAINT_FORCED_MODULE 1u
#define TAINT_UNSAFE_SMP 2u
#define TAINT_FORCED_RMMOD 3u
#define TAINT_MACHINE_CHECK 4u
#define TAINT_BAD_PAGE 5u
#define TAINT_USER 6u
#define TAINT_DIE 7u
#define TAINT_OVERRIDDEN_ACPI_TABLE 8u
#define TAINT_WARN 9u
#define TAINT_CRAP 10u

extern "C" {
// The call chain of the caller, on the log.
void dump_stack(void);
struct trap_frame;
// Prints the user-space call chain of the frame (fatal-signal reports).
void user_stack_trace_print(struct trap_frame *regs);
extern u32 tainted_mask;
extern int panic_timeout;
// Called by panic with its message, before the restart wait.
extern struct atomic_notifier_chain panic_notifier_list;
extern int panic_on_oops;
extern int pause_on_oops;
extern long (*panic_blink)(long ms_so_far);
extern u64 oops_id;

void add_taint(unsigned flag);
int test_taint(unsigned flag);
unsigned long get_taint(void);
// "Not tainted", or "Tainted: " and one letter or blank per bit.
const char *taint_flags_string(void);

void oops_begin_report(void);
void oops_finish_report(void);
// The end-of-trace line alone (with the next oops id): a warning's report
// ends with it too.
void oops_end_trace(void);
int oops_may_print(void);
int oops_id_init(void);
}
