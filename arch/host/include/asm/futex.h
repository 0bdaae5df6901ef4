// asm/futex.h (host): a user futex word against the host's user-memory
// model. One host thread runs at a time, so a load and a store are atomic.
#pragma once
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>

// Stores newval in the aligned user word at uaddr when it holds expected;
// the caller has checked the address and disabled page faults. 0 with the
// value found in *found, or -EFAULT.
static inline int arch_futex_cmpxchg_user(u32 __user *uaddr, u32 expected, u32 newval, u32 *found)
{
	u32 prev = 0;
	if (__copy_tofrom_user((void __user *)&prev, uaddr, sizeof(prev)))
		return -EFAULT;
	if (prev == expected && __copy_tofrom_user(uaddr, (const void __user *)&newval, sizeof(newval)))
		return -EFAULT;
	*found = prev;
	return 0;
}
