// Copies from or to kernel addresses that may not be mapped: the user-copy
// routine itself (it checks no limit), with page faults disabled so that a
// fault goes straight to its fix-up. Safe with locks held; never sleeps.
#include <orvane/uaccess.h>
#include <orvane/highmem.h>
#include <orvane/export.h>

static long probe_copy(void *dst, const void *src, size_t size)
{
	pagefault_disable();
	unsigned long left = __copy_tofrom_user((void __user *)dst, (const void __user *)src, size);
	pagefault_enable();
	return left ? -EFAULT : 0;
}

extern "C" long probe_kernel_read(void *dst, const void *src, size_t size) { return probe_copy(dst, src, size); }
EXPORT_SYMBOL(probe_kernel_read);

extern "C" long probe_kernel_write(void *dst, const void *src, size_t size) { return probe_copy(dst, src, size); }
EXPORT_SYMBOL(probe_kernel_write);
