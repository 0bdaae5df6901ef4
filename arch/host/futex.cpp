// The host's futex exchange. One host thread runs at a time, so a load
// and a store are atomic.
#include <asm/futex.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>

int arch_futex_cmpxchg_user(u32 __user *uaddr, u32 expected, u32 newval, u32 *found)
{
	u32 prev = 0;
	if (__copy_tofrom_user((void __user *)&prev, uaddr, sizeof(prev)))
		return -EFAULT;
	if (prev == expected && __copy_tofrom_user(uaddr, (const void __user *)&newval, sizeof(newval)))
		return -EFAULT;
	*found = prev;
	return 0;
}
