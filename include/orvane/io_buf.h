// include/orvane/io_buf.h: the buffer a plain file operation reads into or
// writes from, in user memory (a system call's) or in kernel memory (a
// kernel caller's: splice, sendfile, kernel_write). It is made only by
// naming which, and its copies pick the checked user copy or memcpy, so one
// operation serves both without lifting the task's user limit.
#pragma once
#include <orvane/types.h>
#include <orvane/uaccess.h>

// A read's destination.
class io_buf {
public:
	static io_buf user(void __user *p) { return io_buf((char *)p, false); }
	static io_buf kernel(void *p) { return io_buf((char *)p, true); }

	// A write's source handed on through a routine that serves both
	// directions (a sysctl handler), which only reads it when writing.
	static io_buf writable(class const_io_buf b);

	bool is_kernel() const { return kernel_; }
	explicit operator bool() const { return p_ != nullptr; }
	// The address, for a routine that takes one of its space; the other
	// space's accessor answers nullptr.
	char __user *user_addr() const { return kernel_ ? nullptr : (char __user *)p_; }
	char *kernel_addr() const { return kernel_ ? p_ : nullptr; }

	io_buf operator+(size_t n) const { return io_buf(p_ + n, kernel_); }
	io_buf &operator+=(size_t n) { p_ += n; return *this; }
	io_buf &operator++() { return *this += 1; }
	io_buf operator++(int) { io_buf old = *this; *this += 1; return old; }
	// Bytes between two places in one buffer.
	friend long operator-(io_buf a, io_buf b) { return a.p_ - b.p_; }
	friend bool operator==(io_buf a, io_buf b) { return a.p_ == b.p_ && a.kernel_ == b.kernel_; }

private:
	io_buf(char *p, bool kernel) : p_(p), kernel_(kernel) {}
	char *p_;
	bool kernel_;
	friend class const_io_buf;
	friend unsigned long copy_to_iobuf(io_buf to, const void *from, unsigned long n);
	friend unsigned long clear_iobuf(io_buf to, unsigned long n);
};

// A write's source. A read's destination converts to it.
class const_io_buf {
public:
	static const_io_buf user(const void __user *p) { return const_io_buf((const char *)p, false); }
	static const_io_buf kernel(const void *p) { return const_io_buf((const char *)p, true); }
	const_io_buf(io_buf b) : p_(b.p_), kernel_(b.kernel_) {}

	bool is_kernel() const { return kernel_; }
	explicit operator bool() const { return p_ != nullptr; }
	const char __user *user_addr() const { return kernel_ ? nullptr : (const char __user *)p_; }
	const char *kernel_addr() const { return kernel_ ? p_ : nullptr; }

	const_io_buf operator+(size_t n) const { return const_io_buf(p_ + n, kernel_); }
	const_io_buf &operator+=(size_t n) { p_ += n; return *this; }
	const_io_buf &operator++() { return *this += 1; }
	const_io_buf operator++(int) { const_io_buf old = *this; *this += 1; return old; }
	friend long operator-(const_io_buf a, const_io_buf b) { return a.p_ - b.p_; }

private:
	const_io_buf(const char *p, bool kernel) : p_(p), kernel_(kernel) {}
	const char *p_;
	bool kernel_;
	friend unsigned long copy_from_iobuf(void *to, const_io_buf from, unsigned long n);
	friend bool iobuf_access_ok(const_io_buf b, unsigned long n);
	friend class io_buf;
};

inline io_buf io_buf::writable(const_io_buf b)
{
	return io_buf(const_cast<char *>(b.p_), b.kernel_);
}

// As access_ok: a kernel buffer is the caller's to vouch for.
inline bool iobuf_access_ok(const_io_buf b, unsigned long n)
{
	return b.kernel_ || access_ok((const void __user *)b.p_, n);
}

// As copy_to_user: the bytes not copied.
[[nodiscard]] inline unsigned long copy_to_iobuf(io_buf to, const void *from, unsigned long n)
{
	if (to.kernel_) {
		__builtin_memcpy(to.p_, from, n);
		return 0;
	}
	return copy_to_user((void __user *)to.p_, from, n);
}

// As copy_from_user: the bytes not copied, zeroed in the destination.
[[nodiscard]] inline unsigned long copy_from_iobuf(void *to, const_io_buf from, unsigned long n)
{
	if (from.kernel_) {
		__builtin_memcpy(to, from.p_, n);
		return 0;
	}
	return copy_from_user(to, (const void __user *)from.p_, n);
}

// As clear_user: the bytes not cleared.
[[nodiscard]] inline unsigned long clear_iobuf(io_buf to, unsigned long n)
{
	if (to.kernel_) {
		__builtin_memset(to.p_, 0, n);
		return 0;
	}
	return clear_user((void __user *)to.p_, n);
}

// As put_user and get_user of one byte: 0 or -EFAULT (c is then 0).
[[nodiscard]] __always_inline long put_iobuf(u8 c, io_buf to)
{
	return copy_to_iobuf(to, &c, 1) ? -EFAULT : 0;
}

template <typename T> [[nodiscard]] __always_inline long get_iobuf(T &c, const_io_buf from)
{
	static_assert(sizeof(T) == 1);
	return copy_from_iobuf(&c, from, 1) ? -EFAULT : 0;
}
