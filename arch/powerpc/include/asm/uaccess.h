// asm/uaccess.h: the e500 half of user access. Every task's user accesses
// stop at USER_LIMIT_DEFAULT, the top of user space: the kernel reaches its
// own memory through kernel functions, never through the user copies.
// Single loads and stores to user memory each carry an exception-table
// entry whose fix-up loads -EFAULT and continues after the access.
#pragma once
#include <orvane/types.h>
#include <orvane/errno.h>
#include <asm/processor.h>
#include <asm/reg.h>

static inline unsigned long uaccess_user_limit(void)
{
	return USER_LIMIT_DEFAULT;
}

#define __uaccess_fixup(insn)                                                  \
	"1: " insn "\n"                                                        \
	"2:\n"                                                                 \
	".section .fixup,\"ax\"\n"                                             \
	"3: li %0,%3\n"                                                        \
	"   b 2b\n"                                                            \
	".previous\n"                                                          \
	".pushsection __ex_table,\"a\"\n"                                      \
	".balign 4\n"                                                          \
	".long 1b,3b\n"                                                        \
	".popsection\n"

// Loads size bytes; on a fault the value is 0 and the result -EFAULT.
static inline long __get_user_word(u32 *v, const void __user *p, unsigned size)
{
	long err = 0;
	u32 val = 0;
	if (size == 1)
		__asm__ __volatile__(__uaccess_fixup("lbz %1,0(%2)") : "+r"(err), "+r"(val) : "b"(p), "i"(-EFAULT));
	else if (size == 2)
		__asm__ __volatile__(__uaccess_fixup("lhz %1,0(%2)") : "+r"(err), "+r"(val) : "b"(p), "i"(-EFAULT));
	else
		__asm__ __volatile__(__uaccess_fixup("lwz %1,0(%2)") : "+r"(err), "+r"(val) : "b"(p), "i"(-EFAULT));
	*v = err ? 0 : val;
	return err;
}

static inline long __put_user_word(u32 v, void __user *p, unsigned size)
{
	long err = 0;
	if (size == 1)
		__asm__ __volatile__(__uaccess_fixup("stb %1,0(%2)") : "+r"(err) : "r"(v), "b"(p), "i"(-EFAULT) : "memory");
	else if (size == 2)
		__asm__ __volatile__(__uaccess_fixup("sth %1,0(%2)") : "+r"(err) : "r"(v), "b"(p), "i"(-EFAULT) : "memory");
	else
		__asm__ __volatile__(__uaccess_fixup("stw %1,0(%2)") : "+r"(err) : "r"(v), "b"(p), "i"(-EFAULT) : "memory");
	return err;
}

template <typename T> static inline long __get_user_size(T *v, const T __user *p)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	long err;
	if constexpr (sizeof(T) == 8) {
		u32 w[2];
		err = __get_user_word(&w[0], p, 4);
		if (!err)
			err = __get_user_word(&w[1], (const char __user *)p + 4, 4);
		if (err)
			w[0] = w[1] = 0;
		__builtin_memcpy(v, w, 8);
	} else {
		u32 w;
		err = __get_user_word(&w, p, sizeof(T));
		// Big-endian: the value sits in the low-order bytes of the word.
		__builtin_memcpy(v, (char *)&w + 4 - sizeof(T), sizeof(T));
	}
	return err;
}

template <typename T> static inline long __put_user_size(const T *v, T __user *p)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	if constexpr (sizeof(T) == 8) {
		u32 w[2];
		__builtin_memcpy(w, v, 8);
		long err = __put_user_word(w[0], p, 4);
		return err ? err : __put_user_word(w[1], (char __user *)p + 4, 4);
	} else {
		u32 w = 0;
		__builtin_memcpy((char *)&w + 4 - sizeof(T), v, sizeof(T));
		return __put_user_word(w, p, sizeof(T));
	}
}
