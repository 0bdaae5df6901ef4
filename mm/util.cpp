// Small helpers many subsystems share: zeroed arrays, copies of strings
// and buffers into kmalloc memory, copies in from user space, resizing and
// clearing frees.
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/export.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>

// Hands out kmalloc memory that the caller frees, passing on the return address so that
// allocations are booked to the calling code and not to these helpers. kcalloc divides before it
// multiplies, so a product that would overflow gives null and not a short block. The user-space
// copies report errors as ERR_PTR values, the kernel-side ones as null, and strndup_user builds on
// memdup_user.
extern "C" void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > (size_t)-1 / size)
		return nullptr;
	return kmalloc_caller_tracked(n * size, flags | __GFP_ZERO, __builtin_return_address(0));
}
EXPORT_SYMBOL(kcalloc);

extern "C" char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = (char *)kmalloc_caller_tracked(len, gfp, __builtin_return_address(0));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}
EXPORT_SYMBOL(kstrdup);

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	// The scan stops at max, so s needs no terminator within its first max bytes; the copy gets
	// its own.
	size_t len = strnlen(s, max);
	char *buf = (char *)kmalloc_caller_tracked(len + 1, gfp, __builtin_return_address(0));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}
EXPORT_SYMBOL(kstrndup);

extern "C" void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc_caller_tracked(len, gfp, __builtin_return_address(0));
	if (p)
		memcpy(p, src, len);
	return p;
}
EXPORT_SYMBOL(kmemdup);

extern "C" void *memdup_user(const void __user *src, size_t len)
{
	void *p = kmalloc_caller_tracked(len, GFP_KERNEL, __builtin_return_address(0));
	if (!p)
		return ERR_PTR(-ENOMEM);
	// A nonzero result is the number of bytes left uncopied, so a partial copy fails as a whole.
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}
EXPORT_SYMBOL(memdup_user);

extern "C" char *strndup_user(const char __user *s, long n)
{
	if ((unsigned long)s > uaccess_user_limit())
		return (char *)ERR_PTR(-EFAULT);
	unsigned long length = strnlen_user(s, (unsigned long)n);
	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	// The count includes the terminator: with n = 4, "abc" gives 4 and passes, while "abcd" gives
	// more than 4 and is refused.
	if (length > (unsigned long)n)
		return (char *)ERR_PTR(-EINVAL);
	char *p = (char *)memdup_user(s, length);
	if (IS_ERR(p))
		return p;
	// The string may have changed meanwhile: it still ends here.
	p[length - 1] = '\0';
	return p;
}
EXPORT_SYMBOL(strndup_user);

// Leaves p allocated even when a new block is returned, so freeing the old one stays with the
// caller.
extern "C" void *__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size)
		return ZERO_SIZE_PTR;
	size_t have = ksize(p);
	if (have >= new_size)
		return const_cast<void *>(p);
	void *ret = kmalloc_caller_tracked(new_size, flags, __builtin_return_address(0));
	if (ret && !ZERO_OR_NULL_PTR(p))
		memcpy(ret, p, have);
	return ret;
}
EXPORT_SYMBOL(__krealloc);

extern "C" void kzfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	// Secrets must not linger in freed slab memory.
	memset(const_cast<void *>(p), 0, ksize(p));
	kfree(p);
}
EXPORT_SYMBOL(kzfree);
