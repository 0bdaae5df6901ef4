// asm/uaccess.h (host): user access against the host's user-memory model
// (host-user.h). host_sprg3 plays SPRG3: the running task's
// arch_thread_state, whose user_limit bounds every access: the kernel keeps
// it at USER_LIMIT_DEFAULT, the tests move it to model their buffers.
#pragma once
#include <orvane/types.h>
#include <orvane/errno.h>
#include <asm/processor.h>

extern "C" struct arch_thread_state *host_sprg3;

static inline unsigned long uaccess_user_limit(void)
{
	return host_sprg3->user_limit;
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
