// asm/futex.h: the e500's atomic access to a user futex word. The word is
// changed by a reserved load and a conditional store; both carry an
// exception-table entry whose fix-up loads -EFAULT and leaves the loop.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>

// Stores newval in the aligned user word at uaddr when it holds expected;
// the caller has checked the address and disabled page faults. 0 with the
// value found in *found, or -EFAULT.
static inline int arch_futex_cmpxchg_user(u32 __user *uaddr, u32 expected, u32 newval, u32 *found)
{
	long err = 0;
	u32 prev = 0;
	__asm__ __volatile__("1:	lwarx %1,0,%2\n"
			     "	cmpw 0,%1,%3\n"
			     "	bne- 3f\n"
			     "2:	stwcx. %4,0,%2\n"
			     "	bne- 1b\n"
			     "3:\n"
			     ".section .fixup,\"ax\"\n"
			     "4:	li %0,%5\n"
			     "	b 3b\n"
			     ".previous\n"
			     ".pushsection __ex_table,\"a\"\n"
			     ".balign 4\n"
			     ".long 1b,4b\n"
			     ".long 2b,4b\n"
			     ".popsection\n"
			     : "+r"(err), "=&r"(prev)
			     : "r"(uaddr), "r"(expected), "r"(newval), "i"(-EFAULT)
			     : "cc", "memory");
	if (err)
		return -EFAULT;
	*found = prev;
	return 0;
}
