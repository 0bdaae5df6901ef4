// asm/uaccess.h (host): user access against the host's user-memory model
// (host-user.h). The highest address user accesses accept is the model's
// setting: USER_LIMIT_DEFAULT, as on the board, unless a test moves it
// (host_user_limit_set) to model its buffers.
#pragma once
#include <orvane/types.h>
#include <orvane/errno.h>
#include <asm/processor.h>
#include <asm/host-user.h>

static inline unsigned long uaccess_user_limit(void)
{
	return host_user_top;
}

template <typename T> static inline long __get_user_size(T *v, const T __user *p)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	if (__copy_tofrom_user((void __user *)v, p, sizeof(T))) {
		__builtin_memset((void *)v, 0, sizeof(T));
		return -EFAULT;
	}
	return 0;
}

template <typename T> static inline long __put_user_size(const T *v, T __user *p)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	return __copy_tofrom_user(p, (const void __user *)v, sizeof(T)) ? -EFAULT : 0;
}
