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
[[nodiscard]] unsigned long __strnlen_user(const char __user *s, unsigned long n, unsigned long top);

// Kernel copies of user memory: error pointers -ENOMEM, -EFAULT, and for a
// string with no NUL within n bytes -EINVAL.
[[nodiscard]] void *memdup_user(const void __user *src, size_t len);
[[nodiscard]] char *strndup_user(const char __user *s, long n);
// Copies from or to kernel addresses that may not be mapped: 0 or -EFAULT,
// never an oops; safe with locks held.
[[nodiscard]] long probe_kernel_read(void *dst, const void *src, size_t size);
[[nodiscard]] long probe_kernel_write(void *dst, const void *src, size_t size);
}

// uaccess_user_limit(), __get_user_size(), __put_user_size().
#include <asm/uaccess.h>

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
[[nodiscard]] static inline unsigned long strnlen_user(const char __user *s, unsigned long n)
{
	return __strnlen_user(s, n, uaccess_user_limit());
}

template <typename T> struct __uaccess_unqual { typedef T type; };
template <typename T> struct __uaccess_unqual<const T> { typedef T type; };
template <typename T> struct __uaccess_unqual<volatile T> { typedef T type; };
template <typename T> struct __uaccess_unqual<const volatile T> { typedef T type; };
template <typename T> struct __uaccess_elem_size { static constexpr long value = sizeof(T); };
template <> struct __uaccess_elem_size<void> { static constexpr long value = 1; };
template <> struct __uaccess_elem_size<const void> { static constexpr long value = 1; };

// x = *ptr for a scalar of 1, 2, 4 or 8 bytes: 0 or -EFAULT (x is then 0).
template <typename X, typename T> [[nodiscard]] static inline long __get_user_checked(X &x, const T __user *p)
{
	typename __uaccess_unqual<T>::type v{};
	long err = -EFAULT;
	if (access_ok(p, sizeof(*p)))
		err = __get_user_size(&v, p);
	x = (X)v;
	return err;
}

// *ptr = x: 0 or -EFAULT.
template <typename X, typename T> [[nodiscard]] static inline long __put_user_checked(const X &x, T __user *p)
{
	typename __uaccess_unqual<T>::type v = (typename __uaccess_unqual<T>::type)x;
	if (!access_ok(p, sizeof(*p)))
		return -EFAULT;
	return __put_user_size(&v, p);
}

#define get_user(x, ptr) __get_user_checked((x), (ptr))
#define put_user(x, ptr) __put_user_checked((x), (ptr))

// A user-space address of T, kept apart from kernel pointers: it converts
// to a plain pointer only through get(), and is reached only through the
// checked copies below. Arithmetic counts elements (bytes for void).
template <typename T> class user_ptr {
public:
	constexpr user_ptr() = default;
	constexpr user_ptr(decltype(nullptr)) {}
	constexpr user_ptr(T __user *p) : p_(p) {}
	// From a register value, as system calls receive their arguments.
	explicit user_ptr(unsigned long addr) : p_((T __user *)addr) {}
	// A pointer to T converts to a pointer to const T.
	template <typename U, typename = decltype(static_cast<T __user *>((U __user *)nullptr))>
	constexpr user_ptr(user_ptr<U> other) : p_(other.get()) {}

	constexpr T __user *get() const { return p_; }
	unsigned long addr() const { return (unsigned long)p_; }
	explicit constexpr operator bool() const { return p_ != nullptr; }

	user_ptr operator+(long n) const { return user_ptr(addr() + (unsigned long)(n * step)); }
	user_ptr operator-(long n) const { return user_ptr(addr() - (unsigned long)(n * step)); }
	user_ptr &operator+=(long n) { return *this = *this + n; }
	user_ptr &operator-=(long n) { return *this = *this - n; }
	user_ptr &operator++() { return *this += 1; }
	friend bool operator==(user_ptr a, user_ptr b) { return a.p_ == b.p_; }

private:
	static constexpr long step = __uaccess_elem_size<T>::value;
	T __user *p_ = nullptr;
};

static inline bool access_ok(user_ptr<const void> p, unsigned long size) { return access_ok(p.get(), size); }

[[nodiscard]] static inline unsigned long copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	return copy_from_user(to, from.get(), n);
}

[[nodiscard]] static inline unsigned long copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	return copy_to_user(to.get(), from, n);
}

[[nodiscard]] static inline unsigned long clear_user(user_ptr<void> to, unsigned long n)
{
	return clear_user(to.get(), n);
}

[[nodiscard]] static inline long strncpy_from_user(char *dst, user_ptr<const char> src, long count)
{
	return strncpy_from_user(dst, src.get(), count);
}

// A whole record: 0 or -EFAULT.
template <typename T, typename U> [[nodiscard]] static inline long copy_from_user(T *to, user_ptr<U> from)
{
	static_assert(__is_same(T, typename __uaccess_unqual<U>::type));
	return copy_from_user(to, from.get(), sizeof(T)) ? -EFAULT : 0;
}

template <typename T, typename U> [[nodiscard]] static inline long copy_to_user(user_ptr<T> to, const U *from)
{
	static_assert(__is_same(T, typename __uaccess_unqual<U>::type));
	return copy_to_user(to.get(), from, sizeof(T)) ? -EFAULT : 0;
}

template <typename X, typename T> [[nodiscard]] static inline long __get_user_checked(X &x, user_ptr<T> p)
{
	return __get_user_checked(x, (const T __user *)p.get());
}

template <typename X, typename T> [[nodiscard]] static inline long __put_user_checked(const X &x, user_ptr<T> p)
{
	return __put_user_checked(x, p.get());
}
