// include/orvane/uaccess.h: access to user memory. Every access is checked
// against the running task's user limit first; a fault inside the access
// routines ends in their fix-ups, never in an oops.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>

extern "C" {
// The architecture's routines; they check no limit.
// Bytes NOT copied (0 on success).
[[nodiscard]] unsigned long __copy_tofrom_user(void __user *to, const void __user *from, unsigned long n);
// Bytes not cleared.
[[nodiscard]] unsigned long __clear_user(void __user *addr, unsigned long n);
// Length without the NUL, n when no NUL was met within n bytes, or -EFAULT.
[[nodiscard]] long __strncpy_from_user(char *dst, const char __user *src, long n);
// Length including the NUL within n bytes and not past top (inclusive);
// n + 1 when no NUL lies within n bytes; 0 when top ends the search first
// or on a fault.
unsigned long __strnlen_user(const char __user *s, unsigned long n, unsigned long top);

// Kernel copies of user memory: error pointers -ENOMEM, -EFAULT, and for a
// string with no NUL within n bytes -EINVAL.
void *memdup_user(const void __user *src, size_t len);
char *strndup_user(const char __user *s, long n);
// Copies from or to kernel addresses that may not be mapped: 0 or -EFAULT,
// never an oops; safe with locks held.
long probe_kernel_read(void *dst, const void *src, size_t size);
long probe_kernel_write(void *dst, const void *src, size_t size);
}

// uaccess_user_limit(), __get_user_size(), __put_user_size().
#include <asm/uaccess.h>

// The limit that lets the access routines reach kernel memory.
#define KERNEL_USER_LIMIT (~0UL)

// For the life of the scope, kernel buffers pass where user pointers are
// taken: for kernel code calling a system-call body or a file's operations.
struct kernel_caller_scope {
	unsigned long saved;
	kernel_caller_scope() : saved(uaccess_user_limit()) { uaccess_user_limit_set(KERNEL_USER_LIMIT); }
	~kernel_caller_scope() { uaccess_user_limit_set(saved); }
	kernel_caller_scope(const kernel_caller_scope &) = delete;
	kernel_caller_scope &operator=(const kernel_caller_scope &) = delete;
};

static inline bool access_ok(const void __user *addr, unsigned long size)
{
	unsigned long a = (unsigned long)addr, limit = uaccess_user_limit();
	return a <= limit && (size == 0 || size - 1 <= limit - a);
}

// Returns the bytes not copied; those bytes of the destination are zeroed,
// so a short copy never leaves stale kernel memory behind.
[[nodiscard]] static inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long left = n;
	if (likely(access_ok(from, n)))
		left = __copy_tofrom_user((void __user *)to, from, n);
	if (unlikely(left))
		__builtin_memset((char *)to + (n - left), 0, left);
	return left;
}

[[nodiscard]] static inline unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (likely(access_ok(to, n)))
		return __copy_tofrom_user(to, (const void __user *)from, n);
	return n;
}

[[nodiscard]] static inline unsigned long clear_user(void __user *addr, unsigned long n)
{
	if (likely(access_ok(addr, n)))
		return __clear_user(addr, n);
	return n;
}

// Copies a NUL-terminated string of at most count bytes: its length, count
// when it does not end within count bytes, or -EFAULT. A string that runs
// into the address limit is -EFAULT: no byte past the limit is read.
[[nodiscard]] static inline long strncpy_from_user(char *dst, const char __user *src, long count)
{
	unsigned long a = (unsigned long)src, limit = uaccess_user_limit();
	if (count <= 0)
		return 0;
	if (a > limit)
		return -EFAULT;
	unsigned long room = limit - a + 1;
	long n = count;
	if (room && room < (unsigned long)count)
		n = (long)room;
	long r = __strncpy_from_user(dst, src, n);
	if (r == n && n < count)
		return -EFAULT;
	return r;
}

// Length including the NUL; n + 1 when longer than n; 0 on a fault or when
// the string runs into the address limit.
static inline unsigned long strnlen_user(const char __user *s, unsigned long n)
{
	return __strnlen_user(s, n, uaccess_user_limit());
}

template <typename T> struct __uaccess_unqual { typedef T type; };
template <typename T> struct __uaccess_unqual<const T> { typedef T type; };
template <typename T> struct __uaccess_unqual<volatile T> { typedef T type; };
template <typename T> struct __uaccess_unqual<const volatile T> { typedef T type; };

// x = *ptr for a scalar of 1, 2, 4 or 8 bytes: 0 or -EFAULT (x is then 0).
#define get_user(x, ptr)                                                               \
	({                                                                             \
		__typeof__(ptr) __gu_p = (ptr);                                        \
		typename __uaccess_unqual<__typeof__(*__gu_p)>::type __gu_v{};          \
		long __gu_err = -EFAULT;                                               \
		if (access_ok(__gu_p, sizeof(*__gu_p)))                                \
			__gu_err = __get_user_size(&__gu_v, __gu_p);                   \
		(x) = __gu_v;                                                          \
		__gu_err;                                                              \
	})

// *ptr = x: 0 or -EFAULT.
#define put_user(x, ptr)                                                               \
	({                                                                             \
		__typeof__(ptr) __pu_p = (ptr);                                        \
		typename __uaccess_unqual<__typeof__(*__pu_p)>::type __pu_v = (x);      \
		long __pu_err = -EFAULT;                                               \
		if (access_ok(__pu_p, sizeof(*__pu_p)))                                \
			__pu_err = __put_user_size(&__pu_v, __pu_p);                   \
		__pu_err;                                                              \
	})
